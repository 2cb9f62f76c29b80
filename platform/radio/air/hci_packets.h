// HCI packets on an H4 byte stream: building whole packets (with their type byte), reading the
// headers of received ones, and the deframer that splits a byte stream into packets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/radio/air/hci_events.h"

namespace platform::hci {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline constexpr std::size_t kCommandHeader = 3;
inline constexpr std::size_t kAclHeader = 4;
inline constexpr std::size_t kScoHeader = 3;
inline constexpr std::size_t kEventHeader = 2;
inline constexpr std::size_t kMaxCommandParams = 255;

// Whole H4 packets, type byte first.
Bytes CommandPacket(std::uint16_t opcode, ByteSpan params);
Bytes EventPacket(std::uint8_t code, ByteSpan params);
Bytes AclPacket(std::uint16_t handle, std::uint8_t boundary, std::uint8_t broadcast, ByteSpan data);
Bytes ScoPacket(std::uint16_t handle, std::uint8_t packetStatus, ByteSpan data);
// Appends an ACL packet to a buffer (the data path builds several into one write).
void AppendAclPacket(Bytes& out, std::uint16_t handle, std::uint8_t boundary, ByteSpan data);

template <class Command>
Bytes CommandPacket(const Command& command) {
  return CommandPacket(Command::kOpcode, EncodeFields(command));
}
template <class Event>
Bytes EventPacket(const Event& event) {
  return EventPacket(Event::kCode, EncodeFields(event));
}
// Command Complete for an opcode with its return parameters.
template <class Return>
Bytes CommandCompletePacket(std::uint16_t opcode, const Return& ret) {
  return EventPacket(evt::CommandComplete{1, opcode, Rest{EncodeFields(ret)}});
}

// Views of a received packet: the bytes after the type byte, header included. Each parser checks
// that the length in the header matches the packet exactly.
struct CommandView {
  std::uint16_t opcode = 0;
  ByteSpan params;
};
struct EventView {
  std::uint8_t code = 0;
  ByteSpan params;
};
struct AclView {
  std::uint16_t handle = 0;
  std::uint8_t boundary = 0;
  std::uint8_t broadcast = 0;
  ByteSpan data;
};
struct ScoView {
  std::uint16_t handle = 0;
  std::uint8_t packetStatus = 0;
  ByteSpan data;
};
std::optional<CommandView> ParseCommand(ByteSpan packet);
std::optional<EventView> ParseEvent(ByteSpan packet);
std::optional<AclView> ParseAcl(ByteSpan packet);
std::optional<ScoView> ParseSco(ByteSpan packet);

// Typed views of an event: the event's fields when its code matches and its length is exact.
template <class Event>
std::optional<Event> DecodeEvent(const EventView& view) {
  if (view.code != Event::kCode) return std::nullopt;
  return DecodeFields<Event>(view.params);
}
// The return parameters of a Command Complete for the given opcode.
template <class Return>
std::optional<Return> DecodeReturn(const EventView& view, std::uint16_t opcode) {
  auto complete = DecodeEvent<evt::CommandComplete>(view);
  if (!complete || complete->opcode != opcode) return std::nullopt;
  return DecodeFields<Return>(complete->returnParameters.bytes);
}

// Splits an H4 byte stream into packets. Which packet types may arrive depends on the side: a
// controller receives commands and data, a host receives events and data. A byte that cannot
// start a packet is reported and skipped; the deframer then looks for the next packet start.
class H4Deframer {
 public:
  enum class Side { Controller, Host };
  class Sink {
   public:
    virtual ~Sink() = default;
    // One whole packet, header included, type byte excluded; valid during the call.
    virtual void OnPacket(PacketType type, ByteSpan packet) = 0;
    virtual void OnBadType(std::uint8_t byte) = 0;
  };

  explicit H4Deframer(Side side) : side_(side) {}
  void Feed(ByteSpan data, Sink& sink);
  // Bytes of a packet begun but not yet whole.
  std::size_t Pending() const { return inPacket_ ? buffer_.size() + 1 : 0; }

 private:
  bool Accepts(std::uint8_t type) const;

  Side side_;
  bool inPacket_ = false;
  PacketType type_ = PacketType::Command;
  std::size_t need_ = 0;  // header size until the header is whole, then the whole packet's size
  bool headerKnown_ = false;
  Bytes buffer_;
};

// Header size and whole size of a packet whose header is at the start of bytes.
std::size_t HeaderSize(PacketType type);
std::size_t PacketSize(PacketType type, ByteSpan header);

}  // namespace platform::hci
