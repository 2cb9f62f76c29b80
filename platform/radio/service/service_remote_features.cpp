// The remote LMP features of a link (HCI Read_Remote_Supported_Features, answered by the peer's
// controller): read as each link comes up and kept by peer, so that the device events' link
// report gets them even when the link is gone by the time it asks.
#include "platform/radio/service/radio_service.h"

namespace platform::radio::service {

namespace {

using namespace hci;
using FeaturesRead = evt::ReadRemoteSupportedFeaturesComplete;

constexpr std::uint32_t kFeaturesWaitMs = 60000;

}  // namespace

void RadioService::SettleRemoteFeatures(std::uint16_t handle, const FeaturesRead& result) {
  auto found = remoteFeatures_.find(handle);
  if (found == remoteFeatures_.end()) return;
  auto waiters = std::move(found->second);
  remoteFeatures_.erase(found);
  for (auto& waiter : waiters) waiter(result);
}

void RadioService::WatchRemoteFeatures() {
  stack_.host().links().hci().On<FeaturesRead>(
      [this](const FeaturesRead& ev) { SettleRemoteFeatures(ev.handle, ev); });
}

void RadioService::ReadRemoteFeatures(std::uint16_t handle, const BdAddr& peer,
                                      std::function<void(FeaturesRead)> done) {
  auto& waiters = remoteFeatures_[handle];
  waiters.push_back([this, peer, done](const FeaturesRead& read) {
    if (read.status == status::kSuccess) featuresOf_[peer] = read.value;
    if (done) done(read);
  });
  if (waiters.size() > 1) return;
  stack_.host().hci().Command(cmd::ReadRemoteSupportedFeatures{handle}, [this, handle](const CommandResult& r) {
    if (r.status != status::kSuccess) SettleRemoteFeatures(handle, FeaturesRead{r.status, handle, {}});
  });
}

bool RadioService::RemoteFeaturesRequest(Request code, FieldReader& in, Answer& answer) {
  if (code != Request::kRemoteFeatures) return false;
  const BdAddr peer = in.Addr();
  if (!in.Whole()) {
    answer.status = ERROR_INVALID_PARAMETER;
    return true;
  }
  auto read = AwaitOnLoop<FeaturesRead>(
      stack_.loop(),
      [this, peer](std::function<void(FeaturesRead)> done) {
        const AclLinkInfo* link = stack_.host().links().LinkTo(peer);
        const auto known = featuresOf_.find(peer);
        // A read under way (started at link up) is awaited; a peer read before answers at once.
        if (link && (remoteFeatures_.count(link->handle) || known == featuresOf_.end()))
          return ReadRemoteFeatures(link->handle, peer, done);
        if (known != featuresOf_.end()) return done(FeaturesRead{status::kSuccess, 0, known->second});
        done(FeaturesRead{status::kUnknownConnection, 0, {}});
      },
      kFeaturesWaitMs);
  if (!read) {
    answer.status = ERROR_TIMEOUT;
    return true;
  }
  answer.out.U8(read->status).Raw(ByteSpan(read->value));
  return true;
}

}  // namespace platform::radio::service
