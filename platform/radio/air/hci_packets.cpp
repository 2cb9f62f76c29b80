/*
 * Builds H4 packets, takes received ones apart and cuts a byte stream into packets. The builders
 * put the type byte first, whereas the parsers and the deframer's sink work on packets without it,
 * so what OnPacket receives can go straight to the parser for its type. Builders cut data that is
 * too long for the length field; parsers refuse a packet whose length field disagrees with its
 * size. The deframer keeps a partly received packet between Feed calls, so one stream needs one
 * deframer, fed in order.
 */
#include "platform/radio/air/hci_packets.h"

#include <algorithm>
#include <initializer_list>

namespace platform::hci {

namespace {

// data must not point into out, because growing out may move its bytes.
void Append(Bytes& out, ByteSpan data) { out.insert(out.end(), data.begin(), data.end()); }

// A packet: its header bytes, then its payload.
Bytes Packet(std::initializer_list<std::uint8_t> header, ByteSpan payload) {
  Bytes out(header.size() + payload.size());
  std::copy(header.begin(), header.end(), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return out;
}

}  // namespace

Bytes CommandPacket(std::uint16_t opcode, ByteSpan params) {
  // The length field is one byte. Anything beyond the limit is dropped, and the header states the
  // shortened length, so the stream stays in step.
  const std::size_t length = std::min(params.size(), kMaxCommandParams);
  // The opcode goes low byte first: 0x0C03 without parameters gives 03 0C 00 after the type byte.
  return Packet({static_cast<std::uint8_t>(PacketType::Command), static_cast<std::uint8_t>(opcode),
                 static_cast<std::uint8_t>(opcode >> 8), static_cast<std::uint8_t>(length)},
                params.first(length));
}

Bytes EventPacket(std::uint8_t code, ByteSpan params) {
  const std::size_t length = std::min<std::size_t>(params.size(), 255);
  return Packet({static_cast<std::uint8_t>(PacketType::Event), code, static_cast<std::uint8_t>(length)},
                params.first(length));
}

void AppendAclPacket(Bytes& out, std::uint16_t handle, std::uint8_t boundary, ByteSpan data) {
  // The handle fills the low 12 bits and the boundary bits 12 and 13: handle 0x02A with boundary 2
  // gives 0x202A, sent as 2A 20. The broadcast bits stay zero here.
  const std::uint16_t word = static_cast<std::uint16_t>((handle & 0x0FFF) | (boundary & 0x3) << 12);
  const std::size_t length = std::min<std::size_t>(data.size(), 0xFFFF);
  const std::uint8_t header[] = {static_cast<std::uint8_t>(PacketType::Acl), static_cast<std::uint8_t>(word),
                                 static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(length),
                                 static_cast<std::uint8_t>(length >> 8)};
  Append(out, header);
  Append(out, data.first(length));
}

Bytes AclPacket(std::uint16_t handle, std::uint8_t boundary, std::uint8_t broadcast, ByteSpan data) {
  Bytes out;
  out.reserve(1 + kAclHeader + data.size());
  AppendAclPacket(out, handle, boundary, data);
  // out began empty, so index 2 is the high byte of the handle word, after the type byte and the
  // low byte. Broadcast 1 turns 0x20 into 0x60.
  out[2] = static_cast<std::uint8_t>(out[2] | (broadcast & 0x3) << 6);
  return out;
}

Bytes ScoPacket(std::uint16_t handle, std::uint8_t packetStatus, ByteSpan data) {
  const std::uint16_t word = static_cast<std::uint16_t>((handle & 0x0FFF) | (packetStatus & 0x3) << 12);
  const std::size_t length = std::min<std::size_t>(data.size(), 255);
  return Packet({static_cast<std::uint8_t>(PacketType::Sco), static_cast<std::uint8_t>(word),
                 static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(length)},
                data.first(length));
}

std::optional<CommandView> ParseCommand(ByteSpan packet) {
  // The size test must come first, since packet[2] exists only when the header is whole.
  if (packet.size() < kCommandHeader || packet.size() != kCommandHeader + packet[2]) return std::nullopt;
  // params points into packet, so the caller's bytes must outlive the view.
  return CommandView{static_cast<std::uint16_t>(packet[0] | packet[1] << 8), packet.subspan(kCommandHeader)};
}

std::optional<EventView> ParseEvent(ByteSpan packet) {
  if (packet.size() < kEventHeader || packet.size() != kEventHeader + packet[1]) return std::nullopt;
  return EventView{packet[0], packet.subspan(kEventHeader)};
}

std::optional<AclView> ParseAcl(ByteSpan packet) {
  if (packet.size() < kAclHeader) return std::nullopt;
  // Low byte first: 05 01 means 0x0105, or 261 data bytes.
  const std::size_t length = packet[2] | packet[3] << 8;
  if (packet.size() != kAclHeader + length) return std::nullopt;
  const std::uint16_t word = static_cast<std::uint16_t>(packet[0] | packet[1] << 8);
  // Undoes the packing: 0x602A gives handle 0x02A, boundary 2 and broadcast 1.
  return AclView{static_cast<std::uint16_t>(word & 0x0FFF), static_cast<std::uint8_t>(word >> 12 & 0x3),
                 static_cast<std::uint8_t>(word >> 14 & 0x3), packet.subspan(kAclHeader)};
}

std::optional<ScoView> ParseSco(ByteSpan packet) {
  if (packet.size() < kScoHeader || packet.size() != kScoHeader + packet[2]) return std::nullopt;
  // The top two bits of the word are ignored.
  const std::uint16_t word = static_cast<std::uint16_t>(packet[0] | packet[1] << 8);
  return ScoView{static_cast<std::uint16_t>(word & 0x0FFF), static_cast<std::uint8_t>(word >> 12 & 0x3),
                 packet.subspan(kScoHeader)};
}

std::size_t HeaderSize(PacketType type) {
  switch (type) {
    case PacketType::Command:
      return kCommandHeader;
    case PacketType::Acl:
      return kAclHeader;
    case PacketType::Sco:
      return kScoHeader;
    case PacketType::Event:
      return kEventHeader;
  }
  return 0;
}

// Reads the length field unchecked, so header must hold at least HeaderSize(type) bytes. An ACL
// header of 2A 20 05 01 gives 4 + 261 = 265.
std::size_t PacketSize(PacketType type, ByteSpan header) {
  switch (type) {
    case PacketType::Command:
      return kCommandHeader + header[2];
    case PacketType::Acl:
      return kAclHeader + (header[2] | header[3] << 8);
    case PacketType::Sco:
      return kScoHeader + header[2];
    case PacketType::Event:
      return kEventHeader + header[1];
  }
  return 0;
}

// Any byte value may come in; one that matches no case falls through to false, so HeaderSize gets
// a known type from Feed.
bool H4Deframer::Accepts(std::uint8_t type) const {
  switch (static_cast<PacketType>(type)) {
    case PacketType::Acl:
    case PacketType::Sco:
      return true;
    case PacketType::Command:
      return side_ == Side::Controller;
    case PacketType::Event:
      return side_ == Side::Host;
  }
  return false;
}

void H4Deframer::Feed(ByteSpan data, Sink& sink) {
  while (!data.empty()) {
    if (!inPacket_) {
      const std::uint8_t byte = data[0];
      data = data.subspan(1);
      // Just this one byte is dropped; the next is tried as a type byte.
      if (!Accepts(byte)) {
        sink.OnBadType(byte);
        continue;
      }
      inPacket_ = true;
      type_ = static_cast<PacketType>(byte);
      need_ = HeaderSize(type_);
      headerKnown_ = false;
      // Cleared when a packet starts, not after delivery, because the sink is handed a view of
      // this buffer.
      buffer_.clear();
      // Whole packets that lie in the input are handed on without copying.
      if (data.size() >= need_) {
        const std::size_t whole = PacketSize(type_, data);
        if (data.size() >= whole) {
          inPacket_ = false;
          auto packet = data.first(whole);
          data = data.subspan(whole);
          sink.OnPacket(type_, packet);
          continue;
        }
      }
    }
    // Never takes more than the current goal, first the header and then the packet. An ACL packet
    // with 10 data bytes, cut 3 bytes after its type, takes 3, then 1 to finish the header, then
    // 10.
    const std::size_t take = std::min(need_ - buffer_.size(), data.size());
    buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    data = data.subspan(take);
    if (!headerKnown_ && buffer_.size() == need_) {
      headerKnown_ = true;
      need_ = PacketSize(type_, buffer_);
    }
    // Tested in the same pass as the header: a packet with no payload is complete already and must
    // not wait for more input.
    if (headerKnown_ && buffer_.size() == need_) {
      // Reset before the call, so Pending gives 0 inside the sink. Feeding this deframer from
      // there could overwrite the packet being delivered.
      inPacket_ = false;
      sink.OnPacket(type_, buffer_);
    }
  }
}

}  // namespace platform::hci
