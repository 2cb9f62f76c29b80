#include "platform/radio/capture/capture_redaction.h"

#include <algorithm>

#include "platform/base/bytes.h"

namespace platform::radio::capture {

namespace {

constexpr std::size_t kAddrSize = 6;
constexpr std::size_t kKeySize = 16;
constexpr std::size_t kPinSize = 16;

void Zero(std::span<std::uint8_t> params, std::size_t offset, std::size_t count) {
  if (offset >= params.size()) return;
  count = std::min(count, params.size() - offset);
  std::fill_n(params.begin() + static_cast<std::ptrdiff_t>(offset), count, std::uint8_t{0});
}

// A count, then that many (address, key) pairs.
void ZeroKeyList(std::span<std::uint8_t> params) {
  if (params.empty()) return;
  for (std::size_t i = 0; i < params[0]; ++i) Zero(params, 1 + i * (kAddrSize + kKeySize) + kAddrSize, kKeySize);
}

}  // namespace

void BlankSecrets(std::span<std::uint8_t> h4Packet) {
  if (h4Packet.size() < 3) return;
  const auto type = static_cast<hci::PacketType>(h4Packet[0]);
  if (type == hci::PacketType::Command && h4Packet.size() >= 4) {
    const std::uint16_t opcode = bytes::LoadU16Le(&h4Packet[1]);
    auto params = h4Packet.subspan(4);
    if (opcode == hci::op::kLinkKeyRequestReply) Zero(params, kAddrSize, kKeySize);
    if (opcode == hci::op::kPinCodeRequestReply) Zero(params, kAddrSize + 1, kPinSize);
    if (opcode == hci::op::kWriteStoredLinkKey) ZeroKeyList(params);
  } else if (type == hci::PacketType::Event) {
    const std::uint8_t code = h4Packet[1];
    auto params = h4Packet.subspan(3);
    if (code == hci::ev::kLinkKeyNotification) Zero(params, kAddrSize, kKeySize);
    if (code == hci::ev::kReturnLinkKeys) ZeroKeyList(params);
  }
}

}  // namespace platform::radio::capture
