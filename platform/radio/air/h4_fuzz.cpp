// Feeds arbitrary bytes to a controller of the air, as a broken or hostile host would, next to a
// well-behaved radio that accepts every connection (so that links, data and security come into
// reach). The air must answer or drop whatever it gets, and never crash or leak.
#include <cstddef>
#include <cstdint>

#include "platform/base/clock.h"
#include "platform/radio/air/air.h"
#include "platform/radio/air/raw_host.h"

using namespace platform::air;
namespace hci = platform::hci;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Timers (page and supervision time-outs) run out as soon as everything waits.
  static platform::clock::VirtualClock clock(
      platform::clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = true});
  Air air(Air::Options{1});
  RawHost peer(air.AttachInProcess());
  peer.Command(hci::cmd::VendorWriteBdAddr{*BdAddr::Parse("00:00:00:00:00:0B")});
  peer.Command(hci::cmd::WriteScanEnable{hci::kScanInquiry | hci::kScanPage});
  hci::cmd::SetEventFilter accept;
  accept.filterType = hci::cmd::kFilterConnectionSetup;
  accept.condition.bytes = {hci::cmd::kConditionAll, hci::cmd::kAutoAcceptWithRoleSwitch};
  peer.Command(accept);

  RawHost host(air.AttachInProcess());
  // The first byte cuts the rest into writes of that many bytes, as a stream would arrive.
  const std::size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
  for (std::size_t at = size > 0 ? 1 : 0; at < size; at += chunk) {
    host.SendBytes(hci::ByteSpan(data + at, std::min(chunk, size - at)));
    host.Poll();
    peer.Poll();
  }
  air.ControllerCount();  // everything sent has been handled
  host.Poll();
  peer.Poll();
  return 0;
}
