// Machines whose L2CAP layers reach each other directly, on one event loop and without HCI: the
// protocols above L2CAP (RFCOMM, SDP) are tested against it alone, then over the real stack.
//
//   air::EventLoop loop;
//   LoopbackL2cap air(loop);
//   L2capProtocols& a = air.Add(addrA);  L2capProtocols& b = air.Add(addrB);
//
// Every call must be made on the loop's thread (loop.Call from a test), as on a real stack.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/radio/air/event_loop.h"
#include "platform/radio/l2cap_channel.h"

namespace platform::radio::testing {

class LoopbackL2cap {
 public:
  explicit LoopbackL2cap(air::EventLoop& loop);
  ~LoopbackL2cap();

  // A machine with that address (its L2CAP lives as long as this object).
  L2capProtocols& Add(const BdAddr& addr);
  // Closes every channel between the two machines, as a lost link would (reason 0x08, supervision
  // time-out); later opens between them still work.
  void DropLink(const BdAddr& a, const BdAddr& b);
  // Whether SDUs sent between the two machines are carried (false: they are lost silently, to test
  // time-outs).
  void SetCarrying(const BdAddr& a, const BdAddr& b, bool carrying);
  // Open channels in all machines (both ends counted).
  std::size_t OpenChannels() const;

  class Machine;
  class Channel;

 private:
  struct Link {
    std::uint16_t handle;
    std::shared_ptr<bool> carrying;
  };
  Link& LinkBetween(const BdAddr& a, const BdAddr& b);
  std::uint16_t HandleFor(const BdAddr& a, const BdAddr& b) { return LinkBetween(a, b).handle; }
  std::shared_ptr<bool> CarryingFor(const BdAddr& a, const BdAddr& b) { return LinkBetween(a, b).carrying; }

  air::EventLoop& loop_;
  std::map<BdAddr, std::unique_ptr<Machine>> machines_;
  std::map<std::pair<BdAddr, BdAddr>, Link> links_;
  friend class Machine;
};

}  // namespace platform::radio::testing
