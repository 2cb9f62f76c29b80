// SDP requests: the machine's records (each belongs to the process that added it) and searches
// of a peer's records.
#include "platform/radio/service/radio_service.h"

#include "platform/radio/sdp/sdp_client.h"

namespace platform::radio::service {

namespace {

constexpr std::uint8_t kMostUuids = 12;  // what one search pattern may hold

}  // namespace

bool RadioService::SdpRequest(pid_t client, Request code, FieldReader& in, Answer& answer) {
  switch (code) {
    case Request::kSdpAddRecord:
    case Request::kSdpAddServiceRecord: {
      const Bytes record = in.Run();
      const std::uint32_t bits = code == Request::kSdpAddServiceRecord ? in.U32Le() : 0;
      // Eleven bits are allowed: 0x7FF passes and 0x800 is refused before any record is added.
      if (!in.Whole() || bits > 0x7FF) break;
      std::optional<std::uint32_t> handle;
      stack_.Call([&] { handle = stack_.records().AddRecord(record); });
      if (!handle) {
        answer.status = ERROR_INVALID_DATA;
        return true;
      }
      {
        // The lock covers just the two maps and is released before the class of device is written,
        // which is done when the record brought bits.
        std::lock_guard<std::mutex> guard(lock_);
        recordsOf_[client].insert(*handle);
        if (bits) serviceBitsOf_[*handle] = bits;
      }
      if (bits) WriteEffectiveClassOfDevice();
      answer.out.U32(*handle);
      return true;
    }
    case Request::kSdpRemoveRecord: {
      const std::uint32_t handle = in.U32Le();
      if (!in.Whole()) break;
      bool hadBits = false;
      {
        std::lock_guard<std::mutex> guard(lock_);
        // A handle that another process added isn't in this client's set, so it is refused.
        // Erasing first also lets just one of two simultaneous removals go on to RemoveRecord.
        if (!recordsOf_[client].erase(handle)) {
          answer.status = ERROR_INVALID_HANDLE;
          return true;
        }
        hadBits = serviceBitsOf_.erase(handle) != 0;
      }
      stack_.Call([&] { stack_.records().RemoveRecord(handle); });
      if (hadBits) WriteEffectiveClassOfDevice();
      return true;
    }
    case Request::kSdpSearchAttributes: {
      const BdAddr peer = in.Addr();
      std::vector<sdp::Uuid> pattern(in.U8());
      // Checked before any UUID is read: a count of 13 is refused at once.
      if (pattern.size() > kMostUuids) break;
      for (auto& uuid : pattern) {
        auto parsed = sdp::Uuid::FromBytes(in.Take(16));
        if (!parsed) break;
        uuid = *parsed;
      }
      std::vector<sdp::AttributeRange> ranges(in.U8());
      for (auto& range : ranges) {
        range.first = in.U16Le();
        range.last = in.U16Le();
      }
      // One check after both loops catches input that ended early in either list.
      if (!in.Whole() || pattern.empty() || ranges.empty()) break;
      auto result = AwaitOnLoop<std::shared_ptr<sdp::SdpResult>>(
          stack_.loop(),
          [this, peer, pattern, ranges](std::function<void(std::shared_ptr<sdp::SdpResult>)> done) {
            // The callback holds a shared pointer to the client, which keeps it alive until the
            // answer comes, even if the waiting request has timed out. Pattern and ranges are
            // captured by value for the same reason.
            auto asking = std::make_shared<sdp::SdpClient>(stack_.loop(), stack_.host().l2cap(), peer);
            asking->ServiceSearchAttribute(pattern, ranges, [this, asking, done](sdp::SdpResult answered) mutable {
              done(std::make_shared<sdp::SdpResult>(std::move(answered)));
              // The client goes after its own callback has returned.
              stack_.loop().Post([gone = std::move(asking)] {});
            });
          },
          180000);
      if (!result) {
        answer.status = ERROR_TIMEOUT;
        return true;
      }
      // The search's own status travels in the answer's data; answer.status reports an error here
      // just when no result came within 180 seconds.
      answer.out.U8(static_cast<std::uint8_t>((*result)->status)).Run((*result)->raw);
      return true;
    }
    default:
      return false;
  }
  answer.status = ERROR_INVALID_PARAMETER;
  return true;
}

}  // namespace platform::radio::service
