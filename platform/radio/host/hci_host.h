// The HCI host: speaks H4 to one controller over a HostLink. A dedicated reader thread takes the
// controller's bytes and hands them to the stack's event loop, where everything else runs:
// commands go out as the controller's Num_HCI_Command_Packets allows and each gets its answer
// (Command Complete or Command Status); events reach whoever subscribed to their code; ACL data
// goes out in fragments no longer than the controller's buffers, only while it has buffers free
// (given back by Number Of Completed Packets), and comes in reassembled into L2CAP packets.
//
// Controllers differ: some answer a command they do not know with "unknown command" in either
// event, some put an opcode in Command Status that matches nothing sent. A command that never gets
// an answer ends with kCommandTimedOut after kCommandTimeoutMs and the queue moves on.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/radio/air/event_loop.h"
#include "platform/radio/air/hci_packets.h"
#include "platform/radio/air/platform_thread.h"
#include "platform/radio/air/transport.h"
#include "platform/radio/host/acl_reassembler.h"

namespace platform::radio {

// Status of a command that got no answer in time (not a controller code: those stop at 0x45).
inline constexpr std::uint8_t kCommandTimedOut = 0xFF;
inline constexpr std::uint64_t kCommandTimeoutMs = 5000;

struct CommandResult {
  std::uint8_t status = 0;  // Command Status's, or the first return parameter of Command Complete
  bool completed = false;   // answered by Command Complete: returnParameters holds its parameters
  Bytes returnParameters;
};

struct HciCounters {
  std::uint64_t commands = 0;
  std::uint64_t events = 0;
  std::uint64_t aclOut = 0;  // ACL packets to the controller
  std::uint64_t aclIn = 0;
  std::uint64_t aclBytesOut = 0;
  std::uint64_t aclBytesIn = 0;
  std::uint64_t scoOut = 0;
  std::uint64_t scoIn = 0;
  std::uint64_t unmatchedAnswers = 0;  // Command Complete/Status for nothing sent
  std::uint64_t timedOutCommands = 0;
  std::uint64_t malformed = 0;  // packets that do not parse, bytes that start no packet
};

class HciHost : private hci::H4Deframer::Sink {
 public:
  using CommandDone = std::function<void(const CommandResult&)>;
  using EventHandler = std::function<void(ByteSpan params)>;

  HciHost(air::EventLoop& loop, std::unique_ptr<air::HostLink> link);
  ~HciHost() override;
  HciHost(const HciHost&) = delete;
  HciHost& operator=(const HciHost&) = delete;

  // Any thread but the loop's. Start begins reading: on the loop itself when the link says when
  // bytes arrive, else on a reader thread that hands them to the loop. Stop closes the link and
  // ends the reading.
  void Start();
  void Stop();

  // Everything below: loop thread only.
  void Command(std::uint16_t opcode, Bytes params, CommandDone done = {});
  template <class Cmd>
  void Command(const Cmd& command, CommandDone done = {}) {
    Command(Cmd::kOpcode, hci::EncodeFields(command), std::move(done));
  }
  // Every event of that code (Command Complete/Status and Number Of Completed Packets excepted,
  // which the host itself consumes). Handlers run in the order subscribed.
  void Subscribe(std::uint8_t code, EventHandler handler);
  template <class Ev>
  void On(std::function<void(const Ev&)> handler) {
    Subscribe(Ev::kCode, [this, handler = std::move(handler)](ByteSpan params) {
      if (auto ev = hci::DecodeFields<Ev>(params))
        handler(*ev);
      else
        ++counters_.malformed;
    });
  }

  // The controller's ACL buffers (from Read Buffer Size).
  void SetAclBuffers(std::uint16_t length, std::uint16_t count);
  std::uint16_t AclBufferLength() const { return aclLength_; }
  // A link whose data may flow; LinkClosed drops what it still had queued and takes back the
  // buffers its packets held.
  void LinkOpened(std::uint16_t handle);
  void LinkClosed(std::uint16_t handle);
  // Queues one L2CAP packet (header included) for the link; handedOver runs once its last fragment
  // went to the controller. False when the link is not open.
  bool SendAcl(std::uint16_t handle, Bytes packet, std::function<void()> handedOver = {});
  // Whole L2CAP packets from the controller.
  void SetAclReceiver(AclReassembler::Deliver receiver) { aclReceiver_ = std::move(receiver); }
  bool SendSco(std::uint16_t handle, ByteSpan data);
  void SetScoReceiver(std::function<void(std::uint16_t handle, ByteSpan data)> receiver) {
    scoReceiver_ = std::move(receiver);
  }
  // Every packet crossing the link, for a capture: whether the controller sent it, its type and
  // its bytes after the type byte.
  using PacketTap = std::function<void(bool fromController, hci::PacketType type, ByteSpan packet)>;
  void SetPacketTap(PacketTap tap) { tap_ = std::move(tap); }
  // The controller's stream ended (the radio is gone, or Stop closed it); handlers run in the order
  // added.
  void AddClosedHandler(std::function<void()> handler) { closedHandlers_.push_back(std::move(handler)); }
  bool closed() const { return closed_; }

  const HciCounters& counters() const { return counters_; }
  air::EventLoop& loop() { return loop_; }

 private:
  struct PendingCommand {
    std::uint16_t opcode = 0;
    Bytes params;
    CommandDone done;
    air::EventLoop::TimerId timer = 0;
  };
  struct Fragment {
    Bytes packet;  // the whole H4 ACL packet
    std::function<void()> handedOver;
  };
  struct AclQueue {
    std::deque<Fragment> fragments;
    std::size_t inController = 0;  // buffers its packets hold
  };

  // Between a link's ready handler and this host: cleared at Stop, so that a handler still
  // running on the controller's thread posts nothing afterwards.
  struct ReadyGate {
    std::mutex lock;
    HciHost* host = nullptr;  // lock
  };

  void OnBytes(Bytes bytes);
  void ScheduleRead();
  void ReadOnLoop();
  void OnTransportClosed();
  void OnPacket(hci::PacketType type, ByteSpan packet) override;
  void OnBadType(std::uint8_t byte) override;
  void OnEvent(std::uint8_t code, ByteSpan params);
  void OnCommandAnswer(std::uint16_t opcode, std::uint8_t credits, CommandResult result, bool fromStatus);
  void Finish(std::deque<PendingCommand>::iterator it, const CommandResult& result);
  void OnCommandTimeout(std::uint16_t opcode);
  void PumpCommands();
  void OnCompletedPackets(ByteSpan params);
  void PumpAcl();
  bool Write(const Bytes& packet);

  air::EventLoop& loop_;
  std::unique_ptr<air::HostLink> link_;
  air::PlatformThread reader_;
  std::shared_ptr<ReadyGate> readyGate_;  // reading on the loop
  std::atomic<bool> readPosted_{false};
  Bytes readBuffer_;
  hci::H4Deframer deframer_{hci::H4Deframer::Side::Host};

  std::uint8_t commandCredits_ = 1;
  std::deque<PendingCommand> waiting_;  // not sent yet
  std::deque<PendingCommand> sent_;     // sent, no answer yet
  std::map<std::uint8_t, std::vector<EventHandler>> subscribers_;

  std::uint16_t aclLength_ = 27;
  std::uint16_t aclCount_ = 1;
  std::uint16_t aclFree_ = 1;
  std::map<std::uint16_t, AclQueue> acl_;
  std::uint16_t lastServed_ = 0;  // round robin between links
  AclReassembler reassembler_;
  AclReassembler::Deliver aclReceiver_;
  std::function<void(std::uint16_t, ByteSpan)> scoReceiver_;
  std::vector<std::function<void()>> closedHandlers_;
  PacketTap tap_;
  bool closed_ = false;
  HciCounters counters_;
};

}  // namespace platform::radio
