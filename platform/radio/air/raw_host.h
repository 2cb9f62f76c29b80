// A host that speaks raw HCI to one controller: tests, fuzzing and benchmarks drive the air with
// it before (and beside) the real host stack. It keeps what the controller sends in queues and
// waits, through the platform clock, for the event or data a caller wants.
//
//   RawHost host(air.AttachInProcess());
//   host.Command(hci::cmd::WriteScanEnable{hci::kScanPage});
//   auto request = host.Wait<hci::evt::ConnectionRequest>();
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/clock.h"
#include "platform/radio/air/transport.h"

namespace platform::air {

class RawHost : private hci::H4Deframer::Sink {
 public:
  struct Event {
    std::uint8_t code = 0;
    hci::Bytes params;
    hci::EventView view() const { return {code, params}; }
  };
  struct Data {
    std::uint16_t handle = 0;
    std::uint8_t flags = 0;  // packet boundary (ACL) or packet status (SCO)
    hci::Bytes bytes;
  };

  explicit RawHost(std::unique_ptr<HostLink> link, std::uint64_t timeoutMs = 10000);
  ~RawHost() override;

  // Raw bytes, well formed or not.
  bool SendBytes(hci::ByteSpan bytes);

  // Sends a command and waits for its Command Complete or Command Status.
  std::optional<Event> Command(std::uint16_t opcode, hci::ByteSpan params);
  template <class Cmd>
  std::optional<Event> Command(const Cmd& command) {
    return Command(Cmd::kOpcode, hci::EncodeFields(command));
  }
  // The status a command got: from its Command Status, or the first return parameter of its
  // Command Complete; 0xFF when nothing came.
  template <class Cmd>
  std::uint8_t Status(const Cmd& command) {
    return StatusOf(Command(command));
  }
  // The return parameters of a command, when it completed with them.
  template <class Return, class Cmd>
  std::optional<Return> Query(const Cmd& command) {
    auto event = Command(command);
    if (!event) return std::nullopt;
    return hci::DecodeReturn<Return>(event->view(), Cmd::kOpcode);
  }

  // The first event of that type (matching the predicate, when given), waiting up to the
  // timeout; other events stay queued.
  template <class Ev>
  std::optional<Ev> Wait(const std::function<bool(const Ev&)>& match = {}, std::uint64_t timeoutMs = 0) {
    auto event = WaitFor(
        [&](const Event& e) {
          auto decoded = hci::DecodeEvent<Ev>(e.view());
          return decoded && (!match || match(*decoded));
        },
        timeoutMs);
    if (!event) return std::nullopt;
    return hci::DecodeEvent<Ev>(event->view());
  }
  std::optional<Event> WaitFor(const std::function<bool(const Event&)>& match, std::uint64_t timeoutMs = 0);
  // Whether an event of that code arrives within the time (virtual time passes quickly).
  bool Quiet(std::uint8_t code, std::uint64_t withinMs);

  bool SendAcl(std::uint16_t handle, std::uint8_t boundary, hci::ByteSpan data);
  bool SendSco(std::uint16_t handle, hci::ByteSpan data);
  std::optional<Data> WaitAcl(std::uint64_t timeoutMs = 0);
  std::optional<Data> WaitSco(std::uint64_t timeoutMs = 0);
  // Takes whatever has arrived, without waiting.
  void Poll();

  std::deque<Event>& events() { return events_; }
  std::deque<Data>& acl() { return acl_; }
  std::deque<Data>& sco() { return sco_; }
  // The controller's stream has ended.
  bool closed() const { return closed_; }
  HostLink& link() { return *link_; }

 private:
  static std::uint8_t StatusOf(const std::optional<Event>& event);
  // Reads once, up to the deadline; false at the deadline or when the stream has ended.
  bool Read(std::uint64_t deadline);
  std::uint64_t Deadline(std::uint64_t timeoutMs) const;
  std::optional<Data> WaitData(std::deque<Data>& queue, std::uint64_t timeoutMs);
  void OnPacket(hci::PacketType type, hci::ByteSpan packet) override;
  void OnBadType(std::uint8_t byte) override;

  std::unique_ptr<HostLink> link_;
  std::uint64_t timeoutMs_;
  hci::H4Deframer deframer_{hci::H4Deframer::Side::Host};
  std::deque<Event> events_;
  std::deque<Data> acl_;
  std::deque<Data> sco_;
  std::vector<std::uint8_t> buffer_;
  bool closed_ = false;
};

}  // namespace platform::air
