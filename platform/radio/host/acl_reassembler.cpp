#include "platform/radio/host/acl_reassembler.h"

#include "platform/radio/air/hci_constants.h"

namespace platform::radio {

namespace {

// The whole packet's size once its header is there; 0 before.
std::size_t WholeSize(const Bytes& buffer) {
  if (buffer.size() < 2) return 0;
  return kL2capHeader + (buffer[0] | buffer[1] << 8);
}

}  // namespace

void AclReassembler::Feed(std::uint16_t handle, std::uint8_t boundary, ByteSpan fragment) {
  if (boundary == hci::kPbContinuing) {
    auto found = partial_.find(handle);
    if (found == partial_.end()) {
      ++dropped_;
      return;
    }
    found->second.insert(found->second.end(), fragment.begin(), fragment.end());
    TryDeliver(handle, found->second);
    return;
  }
  if (boundary != hci::kPbFirstFlushable && boundary != hci::kPbFirstNonFlushable) {
    ++dropped_;
    return;
  }
  auto [slot, inserted] = partial_.try_emplace(handle);
  if (!inserted && !slot->second.empty()) ++dropped_;  // the earlier packet never became whole
  slot->second.assign(fragment.begin(), fragment.end());
  TryDeliver(handle, slot->second);
}

void AclReassembler::TryDeliver(std::uint16_t handle, Bytes& buffer) {
  const std::size_t whole = WholeSize(buffer);
  if (whole == 0 || buffer.size() < whole) return;
  if (buffer.size() > whole) {
    ++dropped_;
    partial_.erase(handle);
    return;
  }
  Bytes packet = std::move(buffer);
  partial_.erase(handle);
  deliver_(handle, packet);
}

}  // namespace platform::radio
