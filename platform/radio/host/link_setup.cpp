// Bringing the controller up, inquiry and remote names.
#include <algorithm>
#include <memory>

#include "platform/radio/host/link_manager.h"

namespace platform::radio {

using namespace hci;

namespace {

// The events a host of this kind uses (the controller's default set).
constexpr std::uint64_t kEventMask = 0x00001FFFFFFFFFFFull;
constexpr std::uint8_t kInquiryModeWithRssi = 0x01;

struct SetupStep {
  std::uint16_t opcode;
  Bytes params;
  bool required;
  std::function<bool(const CommandResult&)> took;  // false: the answer is unusable
};

template <class Cmd>
SetupStep Step(const Cmd& command, bool required, std::function<bool(const CommandResult&)> took = {}) {
  return SetupStep{Cmd::kOpcode, EncodeFields(command), required, std::move(took)};
}

void RunSteps(HciHost& hci, std::shared_ptr<std::vector<SetupStep>> steps, std::size_t index,
              std::function<void(bool)> done) {
  if (index == steps->size()) return done(true);
  SetupStep& step = (*steps)[index];
  hci.Command(step.opcode, step.params, [&hci, steps, index, done](const CommandResult& result) {
    const SetupStep& current = (*steps)[index];
    bool ok = result.status == status::kSuccess;
    if (ok && current.took) ok = current.took(result);
    if (!ok && current.required) return done(false);
    RunSteps(hci, steps, index + 1, done);
  });
}

}  // namespace

void LinkManager::Initialize(const LocalRadioConfig& config, std::function<void(bool ok)> done) {
  auto steps = std::make_shared<std::vector<SetupStep>>();
  steps->push_back(Step(cmd::Reset{}, true));
  if (config.address) steps->push_back(Step(cmd::VendorWriteBdAddr{*config.address}, false));
  if (config.identity)
    steps->push_back(SetupStep{op::kVendorWriteIdentity, EncodeRadioIdentity(*config.identity), false, {}});
  steps->push_back(Step(cmd::ReadBufferSize{}, true, [this](const CommandResult& r) {
    auto sizes = DecodeFields<ret::BufferSize>(r.returnParameters);
    if (!sizes || sizes->aclLength == 0 || sizes->aclCount == 0) return false;
    hci_.SetAclBuffers(sizes->aclLength, sizes->aclCount);
    scoLength_ = sizes->scoLength;
    return true;
  }));
  steps->push_back(Step(cmd::ReadBdAddr{}, true, [this](const CommandResult& r) {
    auto addr = DecodeFields<ret::StatusAddr>(r.returnParameters);
    if (!addr) return false;
    local_ = addr->value;
    return true;
  }));
  steps->push_back(Step(cmd::SetEventMask{kEventMask}, false));
  if (!config.name.empty()) steps->push_back(Step(cmd::WriteLocalName{LocalName{config.name}}, false));
  steps->push_back(Step(cmd::WriteClassOfDevice{Uint24{config.classOfDevice}}, false));
  steps->push_back(Step(cmd::WriteInquiryMode{kInquiryModeWithRssi}, false));
  steps->push_back(Step(cmd::WriteDefaultLinkPolicySettings{config.defaultLinkPolicy}, false));
  steps->push_back(Step(cmd::WriteScanEnable{config.scanEnable}, false));
  RunSteps(hci_, steps, 0, std::move(done));
}

void LinkManager::StartInquiry(std::uint8_t length, std::uint8_t maxResponses,
                               std::function<void(const InquiryResponse&)> result, StatusDone complete) {
  inquiryResult_ = std::move(result);
  inquiryComplete_ = std::move(complete);
  inquirySeen_.clear();
  hci_.Command(cmd::Inquiry{Uint24{kGeneralIac}, length, maxResponses}, [this](const CommandResult& r) {
    if (r.status != status::kSuccess) EndInquiry(r.status);
  });
}

void LinkManager::EndInquiry(std::uint8_t status) {
  auto finished = std::move(inquiryComplete_);
  inquiryComplete_ = {};
  inquiryResult_ = {};
  if (finished) finished(status);
}

void LinkManager::CancelInquiry() {
  hci_.Command(cmd::InquiryCancel{}, [this](const CommandResult& r) {
    // A cancelled inquiry sends no Inquiry Complete: the cancel's answer ends it.
    if (r.status == status::kSuccess) EndInquiry(status::kSuccess);
  });
}

void LinkManager::RemoteName(const BdAddr& peer, std::function<void(std::uint8_t, const std::string&)> done) {
  auto& waiters = naming_[peer];
  waiters.push_back(std::move(done));
  if (waiters.size() > 1) return;
  cmd::RemoteNameRequest request;
  request.addr = peer;
  hci_.Command(request, [this, peer](const CommandResult& r) {
    if (r.status != status::kSuccess) Settle(naming_, peer, r.status, std::string());
  });
}

void LinkManager::OnInquiryResponse(const InquiryResponse& response) {
  classes_[response.addr] = response.classOfDevice;
  if (std::find(inquirySeen_.begin(), inquirySeen_.end(), response.addr) != inquirySeen_.end()) return;
  inquirySeen_.push_back(response.addr);
  if (inquiryResult_) inquiryResult_(response);
}

void LinkManager::SubscribeDiscovery() {
  hci_.On<evt::InquiryResult>([this](const evt::InquiryResult& ev) {
    for (const auto& r : ev.responses)
      OnInquiryResponse(InquiryResponse{r.addr, r.classOfDevice.value, std::nullopt, r.pageScanRepetitionMode,
                                        r.clockOffset});
  });
  hci_.On<evt::InquiryResultWithRssi>([this](const evt::InquiryResultWithRssi& ev) {
    for (const auto& r : ev.responses)
      OnInquiryResponse(
          InquiryResponse{r.addr, r.classOfDevice.value, r.rssi, r.pageScanRepetitionMode, r.clockOffset});
  });
  hci_.On<evt::InquiryComplete>([this](const evt::InquiryComplete& ev) { EndInquiry(ev.status); });
  hci_.On<evt::RemoteNameRequestComplete>([this](const evt::RemoteNameRequestComplete& ev) {
    Settle(naming_, ev.addr, ev.status, ev.status == status::kSuccess ? ev.name.text : std::string());
  });
}

}  // namespace platform::radio
