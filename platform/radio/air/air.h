// The air: the controller emulator that carries every radio link between simulated machines.
// Each machine's radio is one virtual controller of the air, which its host drives over real HCI
// (H4 framing) on a byte stream: a Unix socket when the air is served by its own program
// (air_server.h, air_client.h), or an in-process link when a test hosts the air itself, so that
// the test's virtual clock drives every timer of the air (inquiry length, page time-out,
// supervision time-out).
//
//   platform::air::Air air;                               // hosted in this process
//   platform::air::RawHost a(air.AttachInProcess());      // two radios on it
//   platform::air::RawHost b(air.AttachInProcess());
//   a.Command(hci::cmd::Reset{});
//
// Every call may come from any thread; they run on the air's loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/radio/air/air_types.h"
#include "platform/radio/air/transport.h"

namespace platform::air {

class EventLoop;
class Medium;

class Air {
 public:
  struct Options {
    std::uint64_t seed = 0;  // randomness of addresses, keys and clocks; 0: from the host
  };
  Air();
  explicit Air(const Options& options);
  ~Air();
  Air(const Air&) = delete;
  Air& operator=(const Air&) = delete;

  // A new controller whose host is in this process; returns the host's end of its stream.
  std::unique_ptr<HostLink> AttachInProcess();
  // A new controller whose host is at the other end of a connected stream socket (taken over).
  void AttachSocket(int fd);

  std::size_t ControllerCount();
  std::vector<ControllerInfo> List();
  // The controller's radio stops at once, as when its machine dies: its host's stream ends, and
  // its links drop on the other side after their supervision time-out.
  bool Vanish(const BdAddr& addr);
  // Data frames from and to the controller cross that much later.
  bool SetDelay(const BdAddr& addr, std::uint32_t ms);
  // The next frames the controller sends are lost on the air; kDropAll: it goes silent (its links
  // time out unless it is heard again in time); 0 ends it.
  bool SetDrop(const BdAddr& addr, std::int64_t frames);
  std::optional<AirCounters> Counters(const BdAddr& addr);

  // The control protocol (one request line, the reply lines ending with "ok" or "error ..."):
  //   list | vanish ADDR | delay ADDR MS | drop ADDR COUNT|all|none | rssi ADDR DB | counters ADDR |
  //   shutdown
  // "shutdown" only sets *shutdown for the server that serves this air.
  std::string Control(std::string_view line, bool* shutdown = nullptr);

 private:
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<Medium> medium_;
};

}  // namespace platform::air
