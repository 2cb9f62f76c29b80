// A caller's HCI command passed to the controller as it is (request 285), one at a time, and the
// event that answered it: a vendor-specific event that came while it ran (a manufacturer's own
// commands answer so, before their Command Complete), else its Command Complete or Status.
#include "platform/radio/host/await_on_loop.h"
#include "platform/radio/service/radio_service.h"

namespace platform::radio::service {

namespace {

using namespace hci;

constexpr std::uint64_t kRawCommandWaitMs = kCommandTimeoutMs + 5000;
constexpr std::uint8_t kMaxParameters = 255;

struct RawAnswer {
  std::uint8_t code = 0;  // 0: no answer in time
  Bytes params;
};

}  // namespace

void RadioService::WatchVendorEvents() {
  stack_.host().hci().Subscribe(ev::kVendorSpecific, [this](ByteSpan params) {
    if (rawCommandInFlight_) rawVendorEvent_ = Bytes(params.begin(), params.end());
  });
}

bool RadioService::RawHciRequest(Request code, FieldReader& in, Answer& answer) {
  if (code != Request::kRawHciCommand) return false;
  const std::uint16_t opcode = in.U16Le();
  const Bytes params = in.Run();
  if (!in.Whole() || params.size() > kMaxParameters) {
    answer.status = ERROR_INVALID_PARAMETER;
    return true;
  }
  std::lock_guard<std::mutex> one(rawCommandLock_);
  auto raw = AwaitOnLoop<RawAnswer>(
      stack_.loop(),
      [this, opcode, params](std::function<void(RawAnswer)> done) {
        rawCommandInFlight_ = true;
        rawVendorEvent_.reset();
        stack_.host().hci().Command(opcode, params, [this, opcode, done](const CommandResult& r) {
          rawCommandInFlight_ = false;
          auto vendor = std::move(rawVendorEvent_);
          rawVendorEvent_.reset();
          if (vendor) return done(RawAnswer{ev::kVendorSpecific, std::move(*vendor)});
          if (r.status == kCommandTimedOut && !r.completed) return done(RawAnswer{});
          const auto lo = static_cast<std::uint8_t>(opcode), hi = static_cast<std::uint8_t>(opcode >> 8);
          if (!r.completed) return done(RawAnswer{ev::kCommandStatus, Bytes{r.status, 1, lo, hi}});
          Bytes complete{1, lo, hi};
          complete.insert(complete.end(), r.returnParameters.begin(), r.returnParameters.end());
          done(RawAnswer{ev::kCommandComplete, std::move(complete)});
        });
      },
      kRawCommandWaitMs);
  if (!raw || raw->code == 0) {
    answer.status = ERROR_TIMEOUT;
    return true;
  }
  answer.out.U8(raw->code).Run(raw->params);
  return true;
}

}  // namespace platform::radio::service
