// The medium: every controller of one air, the links between them and the procedures that cross
// from one to another (inquiry, paging, pairing, role and mode changes, data). It runs on the
// air's loop thread only; the Air facade (air.h) posts to it.
//
// Each HCI command has a handler here, found through the command table (command_table.cpp), and
// its body in the file of its family: cmd_local.cpp (local settings and information),
// cmd_inquiry.cpp (inquiry, remote names), cmd_connect.cpp (paging, disconnection, supervision),
// cmd_link.cpp (remote information, roles, modes, policy), cmd_security.cpp (authentication,
// pairing, encryption), cmd_sync.cpp (SCO and eSCO), data_path.cpp (ACL and SCO data, flow
// control).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "platform/radio/air/air_types.h"
#include "platform/radio/air/controller.h"
#include "platform/radio/air/event_loop.h"
#include "platform/radio/air/hci_vendor.h"
#include "platform/radio/air/links.h"

namespace platform::air {

// What the controllers announce about themselves.
namespace local {
inline constexpr std::uint16_t kAclLength = 1021;
inline constexpr std::uint16_t kAclCount = 8;
inline constexpr std::uint8_t kScoLength = 64;
inline constexpr std::uint16_t kScoCount = 8;
inline constexpr std::uint8_t kHciVersion = 0x03;  // 2.0
// Bluetooth numbers the HCI and LMP versions alike, so 0x03 means 2.0 here too.
inline constexpr std::uint8_t kLmpVersion = 0x03;
inline constexpr std::size_t kMaxFilters = 8;
inline constexpr std::size_t kMaxStoredKeys = 16;
inline constexpr std::size_t kMaxIacs = 2;
inline constexpr std::size_t kMaxSyncPerController = 3;
inline constexpr std::size_t kMaxAclPerController = 7;
inline constexpr std::uint64_t kLmpResponseTimeoutMs = 30000;
hci::Features Features();
}  // namespace local

// Owns the controllers and the records of links, sync links, connection attempts, name requests
// and authentications, each in a map keyed by number. Records name a controller by its id and look
// it up when they need it, so an id that outlives its controller finds nothing where a pointer
// would dangle. Packets come in through OnReceived and fan out to OnCommand, OnAcl and OnSco;
// events go out through Emit, Complete or Status, which all end in Send.
class Medium {
 public:
  Medium(EventLoop& loop, std::uint64_t seed);
  ~Medium();
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

  // Loop thread only, all of it.
  std::uint32_t Attach(std::unique_ptr<Transport> transport);
  // Leaves the medium empty for good: the inlet stays closed, so a controller attached afterwards
  // would never hear from its transport.
  void Shutdown();
  std::size_t ControllerCount() const { return controllers_.size(); }
  // A copy of the state at the time of the call, in the order of the controllers' ids.
  std::vector<ControllerInfo> List() const;
  // Removes the controller and closes its transport, as if the device had gone out of the air.
  // False when no controller has the address.
  bool Vanish(const BdAddr& addr);
  bool SetDelay(const BdAddr& addr, std::uint32_t ms);
  // Returns false for an unknown address and also for a count below kDropAll, the lowest value it
  // takes. A change that jams or frees the radio acts on its links at once.
  bool SetDrop(const BdAddr& addr, std::int64_t frames);
  bool SetRssi(const BdAddr& addr, std::int8_t rssi);
  // Hands out a copy, so the figures do not move on after the call; empty when no controller has
  // the address.
  std::optional<AirCounters> Counters(const BdAddr& addr) const;

  using Handler = void (Medium::*)(Controller&, const hci::CommandView&);
  // One row of the dispatch table. If two rows had the same opcode, the first would win, both in
  // OnCommand's map and in Fail's search.
  struct CommandEntry {
    std::uint16_t opcode;
    int octet;  // its bit in Read Local Supported Commands (-1: none)
    int bit;
    // Fail reads this to choose the event that carries a refusal, so it must agree with the way
    // the handler answers; a host waiting for one kind may not heed the other.
    bool answersWithStatus;  // Command Status first, the outcome later
    Handler handler;
  };
  // OnCommand keeps pointers to the entries for the rest of the process, so the vector must be
  // built once and stay unchanged.
  static const std::vector<CommandEntry>& CommandTable();

 private:
  // Shared with the transports' callbacks, which may outlast the medium: after Close they still
  // have a valid object to call, and it drops what they post.
  class Inlet;
  class PacketSink;
  friend class PacketSink;

  // medium.cpp: controllers, bytes in, events out.
  Controller* Find(std::uint32_t id);
  // Both forms return null for an id whose controller has been removed, and posted tasks must test
  // for it.
  const Controller* Find(std::uint32_t id) const;
  // Searches in the order of ids and returns the first match, or null.
  Controller* FindByAddr(const BdAddr& addr);
  const Controller* FindByAddr(const BdAddr& addr) const;
  void OnReceived(std::uint32_t id, hci::Bytes bytes);
  void OnClosed(std::uint32_t id);
  void OnDrained(std::uint32_t id);
  void OnCommand(Controller& c, hci::ByteSpan packet);
  // The reference passed in is dead on return. closeTransport is false when the transport itself
  // reported that it had closed.
  void Remove(Controller& c, bool closeTransport);
  // Ends links and procedures but leaves the controller in the map; Remove erases it afterwards.
  void Detach(Controller& c);
  // Only queues the packet and never removes the controller, so the caller may go on using its
  // reference.
  void Send(Controller& c, const hci::Bytes& packet);
  // Can remove the controller when too much is left unwritten, so it runs as a task of its own and
  // takes an id.
  void Flush(std::uint32_t id);
  bool EventEnabled(const Controller& c, std::uint8_t code) const;
  template <class Event>
  void Emit(Controller& c, const Event& event);
  // An id that is gone is passed over in silence. So is 0, which Detach writes as the initiator of
  // a request whose caller has left.
  void EmitTo(std::uint32_t id, auto const& event) {
    if (Controller* c = Find(id)) Emit(*c, event);
  }
  template <class Return>
  void Complete(Controller& c, std::uint16_t opcode, const Return& ret);
  // For answers whose only return parameter is the status.
  void CompleteStatus(Controller& c, std::uint16_t opcode, std::uint8_t status);
  void Status(Controller& c, std::uint16_t opcode, std::uint8_t status);
  // Refuses a command with the kind of event that its table row calls for.
  void Fail(Controller& c, std::uint16_t opcode, std::uint8_t status);
  // The command's parameters, or nothing after answering Invalid HCI Command Parameters.
  template <class Command>
  std::optional<Command> Params(Controller& c, const hci::CommandView& cmd) {
    auto params = hci::DecodeFields<Command>(cmd.params);
    // The host has its answer once this has run, so a handler that gets nothing back must return
    // without answering again.
    if (!params) Fail(c, cmd.opcode, hci::status::kInvalidParameters);
    return params;
  }
  // Draws until the address is free on this air, so it must run before the new controller is in
  // the map with an address of its own.
  BdAddr NewAddress();
  // The handle is unique on this controller only; the two ends of one link may carry different
  // numbers.
  std::uint16_t AllocateHandle(Controller& c);
  // Takes an id because the controller may be gone already. It also drops the completed count kept
  // under the handle, which would otherwise pass to the next link that gets the same number.
  void FreeHandle(std::uint32_t controller, std::uint16_t handle);
  Random128 NewRandom();

  // Links.
  AclLink* LinkByHandle(const Controller& c, std::uint16_t handle, int* end);
  // The lookups set end to the index of this controller's own side, so the peer is 1 - end. They
  // accept a null end, and leave it untouched when nothing matches.
  AclLink* LinkByPeer(const Controller& c, const BdAddr& peer, int* end);
  AclLink* LinkById(std::uint32_t id);
  // The link with that handle on this controller, when both hosts know it as up.
  AclLink* UpLink(const Controller& c, std::uint16_t handle, int* end);
  // Skips a sync link whose ACL link is no longer there, since only the ACL link tells which
  // controllers are at its ends.
  SyncLink* SyncByHandle(const Controller& c, std::uint16_t handle, int* end);
  // True only when both ends still have a controller and neither is jammed.
  bool Reachable(const AclLink& link) const;
  // Null when the controller at that end has gone.
  Controller* EndController(const AclLink& link, int end) { return Find(link.ends[end].controller); }
  std::size_t SyncCount(const Controller& c) const;
  std::size_t AclCount(const Controller& c) const;

  // cmd_local.cpp
  void CmdReset(Controller& c, const hci::CommandView& cmd);
  void CmdSetEventMask(Controller& c, const hci::CommandView& cmd);
  void CmdSetEventFilter(Controller& c, const hci::CommandView& cmd);
  void CmdReadLocalName(Controller& c, const hci::CommandView& cmd);
  void CmdWriteLocalName(Controller& c, const hci::CommandView& cmd);
  void CmdReadSetting(Controller& c, const hci::CommandView& cmd);
  void CmdWriteSetting(Controller& c, const hci::CommandView& cmd);
  void CmdReadScanActivity(Controller& c, const hci::CommandView& cmd);
  void CmdWriteScanActivity(Controller& c, const hci::CommandView& cmd);
  void CmdReadStoredLinkKey(Controller& c, const hci::CommandView& cmd);
  void CmdWriteStoredLinkKey(Controller& c, const hci::CommandView& cmd);
  void CmdDeleteStoredLinkKey(Controller& c, const hci::CommandView& cmd);
  void CmdReadCurrentIacLap(Controller& c, const hci::CommandView& cmd);
  void CmdWriteCurrentIacLap(Controller& c, const hci::CommandView& cmd);
  void CmdSetControllerToHostFlowControl(Controller& c, const hci::CommandView& cmd);
  void CmdHostBufferSize(Controller& c, const hci::CommandView& cmd);
  void CmdHostNumberOfCompletedPackets(Controller& c, const hci::CommandView& cmd);
  void CmdReadLocalVersion(Controller& c, const hci::CommandView& cmd);
  void CmdReadLocalCommands(Controller& c, const hci::CommandView& cmd);
  void CmdReadLocalFeatures(Controller& c, const hci::CommandView& cmd);
  void CmdReadLocalExtendedFeatures(Controller& c, const hci::CommandView& cmd);
  void CmdReadBufferSize(Controller& c, const hci::CommandView& cmd);
  void CmdReadBdAddr(Controller& c, const hci::CommandView& cmd);
  void CmdVendorWriteBdAddr(Controller& c, const hci::CommandView& cmd);
  void ResetController(Controller& c);

  // cmd_vendor.cpp: the machine's identity for its radio, and the manufacturers' own commands.
  void CmdVendorWriteIdentity(Controller& c, const hci::CommandView& cmd);
  void CmdVendorText(Controller& c, const hci::CommandView& cmd);
  void CmdVendorMessage(Controller& c, const hci::CommandView& cmd);

  // cmd_inquiry.cpp
  void CmdInquiry(Controller& c, const hci::CommandView& cmd);
  void CmdInquiryCancel(Controller& c, const hci::CommandView& cmd);
  void CmdRemoteNameRequest(Controller& c, const hci::CommandView& cmd);
  void CmdRemoteNameRequestCancel(Controller& c, const hci::CommandView& cmd);
  void InquirySweep(std::uint32_t id);
  // Detach passes false for event, because the host of a radio that stops is to hear nothing more.
  void EndInquiry(Controller& c, std::uint8_t status, bool event);
  bool InquiryFilterPasses(const Controller& c, const Controller& found) const;
  void FinishNameRequest(std::uint32_t request, std::uint8_t status);
  bool PageScanning(const Controller& c) const;

  // cmd_connect.cpp
  void CmdCreateConnection(Controller& c, const hci::CommandView& cmd);
  void CmdCreateConnectionCancel(Controller& c, const hci::CommandView& cmd);
  void CmdAcceptConnectionRequest(Controller& c, const hci::CommandView& cmd);
  void CmdRejectConnectionRequest(Controller& c, const hci::CommandView& cmd);
  void CmdDisconnect(Controller& c, const hci::CommandView& cmd);
  void PageTimedOut(std::uint32_t pending);
  void AcceptTimedOut(std::uint32_t pending);
  PendingConnect* PendingFor(const Controller& acceptor, const BdAddr& from, bool sync);
  // Takes its own copy of the record, so it stays valid when the entry in pending_ is erased.
  void AcceptAcl(PendingConnect pending, std::uint8_t role);
  void RejectAcl(const PendingConnect& pending, std::uint8_t reason);
  void CompleteAclSetup(std::uint32_t link, std::uint8_t status);
  void DropLink(std::uint32_t link, std::uint8_t reasonForEnd0, std::uint8_t reasonForEnd1);
  // Detach calls this for each end the leaving controller holds, and finds the link anew by id
  // every time.
  void EndGone(AclLink& link, int end);
  // SetDrop starts supervision on the links of a radio that becomes jammed, and calls the next
  // method when it is freed.
  void StartSupervision(AclLink& link);
  void StopSupervisionIfHeard(AclLink& link);
  const EventFilter* ConnectionFilter(const Controller& acceptor, const Controller& initiator, bool* rejected) const;

  // cmd_link.cpp
  void CmdReadRemoteFeatures(Controller& c, const hci::CommandView& cmd);
  void CmdReadRemoteExtendedFeatures(Controller& c, const hci::CommandView& cmd);
  void CmdReadRemoteVersion(Controller& c, const hci::CommandView& cmd);
  void CmdReadClockOffset(Controller& c, const hci::CommandView& cmd);
  void CmdChangePacketType(Controller& c, const hci::CommandView& cmd);
  void CmdHoldMode(Controller& c, const hci::CommandView& cmd);
  void CmdSniffMode(Controller& c, const hci::CommandView& cmd);
  void CmdExitSniffMode(Controller& c, const hci::CommandView& cmd);
  void CmdParkState(Controller& c, const hci::CommandView& cmd);
  void CmdExitParkState(Controller& c, const hci::CommandView& cmd);
  void CmdRoleDiscovery(Controller& c, const hci::CommandView& cmd);
  void CmdSwitchRole(Controller& c, const hci::CommandView& cmd);
  void CmdReadLinkPolicy(Controller& c, const hci::CommandView& cmd);
  void CmdWriteLinkPolicy(Controller& c, const hci::CommandView& cmd);
  void CmdLinkValue(Controller& c, const hci::CommandView& cmd);
  void CmdWriteLinkSupervisionTimeout(Controller& c, const hci::CommandView& cmd);
  void CmdWriteAutomaticFlushTimeout(Controller& c, const hci::CommandView& cmd);
  void CmdFlush(Controller& c, const hci::CommandView& cmd);
  void ChangeMode(AclLink& link, int end, std::uint16_t opcode, std::uint8_t mode, std::uint16_t interval,
                  std::uint16_t policyBit);
  void SetMode(AclLink& link, std::uint8_t mode, std::uint16_t interval);

  // cmd_security.cpp
  void CmdAuthenticationRequested(Controller& c, const hci::CommandView& cmd);
  void CmdLinkKeyRequestReply(Controller& c, const hci::CommandView& cmd);
  void CmdLinkKeyRequestNegativeReply(Controller& c, const hci::CommandView& cmd);
  void CmdPinCodeRequestReply(Controller& c, const hci::CommandView& cmd);
  void CmdPinCodeRequestNegativeReply(Controller& c, const hci::CommandView& cmd);
  void CmdSetConnectionEncryption(Controller& c, const hci::CommandView& cmd);
  void StartAuthentication(AclLink& link, int verifier, AuthSession::Purpose purpose);
  AuthSession* SessionWaitingOn(const Controller& c, const BdAddr& peer, bool pin);
  void AskKey(AuthSession& session, int end);
  void AskPin(AuthSession& session, int end);
  void KeyAnswered(AuthSession& session, std::optional<hci::LinkKey> key);
  void PinAnswered(AuthSession& session, std::optional<hci::Bytes> pin);
  void FinishAuthentication(std::uint32_t link, std::uint8_t status);
  void AuthTimedOut(std::uint32_t link);

  // cmd_sync.cpp
  void CmdAddScoConnection(Controller& c, const hci::CommandView& cmd);
  void CmdSetupSynchronous(Controller& c, const hci::CommandView& cmd);
  void CmdAcceptSynchronous(Controller& c, const hci::CommandView& cmd);
  void CmdRejectSynchronous(Controller& c, const hci::CommandView& cmd);
  void RequestSync(Controller& c, std::uint16_t opcode, AclLink& link, int end, const SyncParams& params, bool legacy);
  void AcceptSync(PendingConnect pending, const SyncParams& acceptorParams, bool legacyAcceptor);
  // Detach comes here with a connection timeout when the controller that was to accept has gone.
  void FailSync(const PendingConnect& pending, std::uint8_t status, bool legacyAcceptor);
  void SyncComplete(std::uint32_t controller, bool legacy, std::uint8_t status, std::uint16_t handle,
                    const BdAddr& peer, const SyncLink* sync, std::uint8_t linkType);
  void DropSync(std::uint32_t sync, std::uint8_t reasonForEnd0, std::uint8_t reasonForEnd1);

  // data_path.cpp
  void OnAcl(Controller& c, hci::ByteSpan packet);
  void OnSco(Controller& c, hci::ByteSpan packet);
  void Pump(AclLink& link);
  // Run when the receiver's transport has drained, or when a Flush ends its stall.
  void PumpAll(const Controller& receiver);
  bool Deliverable(const Controller& receiver) const;
  bool DropOnAir(Controller& sender);
  void PacketCompleted(Controller& c, std::uint16_t handle, int count, bool sco);
  void ReportCompleted(std::uint32_t id);
  void ReleaseQueued(AclLink& link);
  std::size_t AirPayload(std::uint16_t packetTypes) const;

  // control.cpp helpers
  AclLink* LinkBetween(std::uint32_t a, std::uint32_t b);

  // Not owned. It must last at least until the inlet is closed, because the transports' threads
  // post to it.
  EventLoop& loop_;
  std::shared_ptr<Inlet> inlet_;
  // One generator serves addresses, clock offsets and random numbers, so the same seed gives the
  // same values only while the draws come in the same order.
  std::mt19937_64 random_;
  // Starts at 1, which leaves 0 free to mean no controller.
  std::uint32_t nextId_ = 1;
  std::map<std::uint32_t, std::unique_ptr<Controller>> controllers_;
  std::map<std::uint32_t, std::unique_ptr<AclLink>> links_;
  // Each entry names its ACL link by id and has no controllers of its own.
  std::map<std::uint32_t, std::unique_ptr<SyncLink>> syncs_;
  // Holds ACL and synchronous attempts together, told apart by linkType. A running timer must be
  // cancelled before its entry is erased.
  std::map<std::uint32_t, PendingConnect> pending_;
  std::map<std::uint32_t, NameRequest> names_;
  std::map<std::uint32_t, AuthSession> auth_;  // by link id
};

// An event the host has masked is neither sent nor counted.
template <class Event>
void Medium::Emit(Controller& c, const Event& event) {
  if (!EventEnabled(c, Event::kCode)) return;
  ++c.counters.events;
  Send(c, hci::EventPacket(event));
}

// Does not ask the mask, since Command Complete cannot be turned off.
template <class Return>
void Medium::Complete(Controller& c, std::uint16_t opcode, const Return& ret) {
  ++c.counters.events;
  Send(c, hci::CommandCompletePacket(opcode, ret));
}

}  // namespace platform::air
