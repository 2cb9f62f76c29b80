// Another process's application-driven L2CAP channel, named by that process's id, the channel's
// local CID and its peer together: its statistics, or its close. Nothing is answered unless the
// channel belongs to one of that process's registrations and runs to that peer.
#include <set>

#include "platform/radio/service/radio_service.h"

namespace platform::radio::service {

namespace {

constexpr std::uint64_t kForeignReadMs = 30000;

struct ForeignRead {
  L2capChannelStats stats;
  std::int8_t rssi = 0;
};

}  // namespace

bool RadioService::ForeignL2capRequest(Request code, FieldReader& in, Answer& answer) {
  if (code != Request::kForeignL2capStats && code != Request::kForeignL2capClose) return false;
  const auto owner = static_cast<pid_t>(in.U32Le());
  const std::uint16_t cid = in.U16Le();
  const BdAddr peer = in.Addr();
  if (!in.Whole()) {
    answer.status = ERROR_INVALID_PARAMETER;
    return true;
  }
  std::set<std::uint16_t> psms;  // of the owner's registrations
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [id, handle] : handles_)
      if (handle->owner == owner)
        if (auto app = std::dynamic_pointer_cast<L2capAppHandle>(handle)) psms.insert(app->psm);
  }
  const bool close = code == Request::kForeignL2capClose;
  using Answered = std::optional<ForeignRead>;  // none: no such channel of the owner's
  auto read = AwaitOnLoop<Answered>(
      stack_.loop(),
      [this, psms, cid, peer, close](std::function<void(Answered)> done) {
        L2cap& l2cap = stack_.host().l2cap();
        const std::uint16_t acl = l2cap.AclHandleOf(cid);
        const AclLinkInfo* link = acl ? stack_.host().links().Link(acl) : nullptr;
        if (!psms.count(l2cap.AppChannelPsm(cid)) || !link || link->peer != peer) return done(std::nullopt);
        if (close) {
          l2cap.DisconnectReq(cid);
          return done(ForeignRead{});
        }
        ForeignRead got;
        if (auto stats = l2cap.Stats(cid)) got.stats = *stats;
        stack_.host().links().ReadRssi(acl, [got, done](std::uint8_t status, std::int8_t rssi) mutable {
          if (status == 0) got.rssi = rssi;
          done(got);
        });
      },
      kForeignReadMs);
  if (!read) {
    answer.status = ERROR_TIMEOUT;
    return true;
  }
  if (!*read) {
    answer.status = ERROR_NOT_FOUND;
    return true;
  }
  if (close) return true;
  answer.out.U32(static_cast<std::uint32_t>((*read)->stats.bytesSent))
      .U32(static_cast<std::uint32_t>((*read)->stats.bytesReceived))
      .U32(static_cast<std::uint32_t>((*read)->stats.openMs / 1000))
      .U8(static_cast<std::uint8_t>((*read)->rssi));
  return true;
}

}  // namespace platform::radio::service
