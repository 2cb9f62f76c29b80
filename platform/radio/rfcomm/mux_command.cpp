/*
 * Turns the bytes of a control frame into messages and the message values into structs, and back
 * again. Reading takes two steps: ParseMuxMessages cuts the information field into type and value,
 * then the Parse of the matching struct decodes that value. Writing runs the other way, from a
 * struct's Encode to EncodeMuxMessage, which adds the type byte and length. The functions share no
 * state, but a parsed message is a view into its input, so that buffer must outlive it.
 */
#include "platform/radio/rfcomm/mux_command.h"

#include "platform/base/bytes.h"

namespace platform::radio::rfcomm {

namespace {

constexpr std::uint8_t kEaBit = 0x01;
constexpr std::uint8_t kCrBit = 0x02;

// Writes seven bits per byte, lowest first. 300 is 2 * 128 + 44, so it becomes 0x58 (44 << 1, more
// follows) and 0x05 (2 << 1, last byte). Two bytes hold 14 bits, so the length must not exceed
// 16383.
void AppendLength(Bytes& out, std::size_t length) {
  if (length <= 0x7F) {
    out.push_back(static_cast<std::uint8_t>((length << 1) | kEaBit));
  } else {
    out.push_back(static_cast<std::uint8_t>((length & 0x7F) << 1));
    out.push_back(static_cast<std::uint8_t>(((length >> 7) << 1) | kEaBit));
  }
}

}  // namespace

std::uint8_t MuxMessage::TypeByte() const {
  // PN (0x20) as a command gives 0x80 | 0x02 | 0x01 = 0x83, and as a response 0x81.
  return static_cast<std::uint8_t>((type << 2) | (command ? kCrBit : 0) | kEaBit);
}

std::optional<std::vector<MuxMessage>> ParseMuxMessages(ByteSpan info) {
  std::vector<MuxMessage> messages;
  std::size_t at = 0;
  while (at < info.size()) {
    const std::uint8_t typeByte = info[at++];
    // A type that runs on into further bytes is not one this protocol has.
    if ((typeByte & kEaBit) == 0) return std::nullopt;
    // The length: up to two bytes, the last with its EA bit set.
    std::size_t length = 0;
    int shift = 0;
    for (int octet = 0;; ++octet) {
      if (at >= info.size() || octet == 2) return std::nullopt;
      const std::uint8_t b = info[at++];
      // The reverse of AppendLength: 0x58 gives 44, then 0x05 adds 2 << 7, which makes 300.
      length |= static_cast<std::size_t>(b >> 1) << shift;
      shift += 7;
      if (b & kEaBit) break;
    }
    // Comparing with what is left avoids a sum that could overflow; at never exceeds the size
    // here.
    if (length > info.size() - at) return std::nullopt;
    MuxMessage message;
    message.type = static_cast<std::uint8_t>(typeByte >> 2);
    message.command = (typeByte & kCrBit) != 0;
    message.value = info.subspan(at, length);
    messages.push_back(message);
    at += length;
  }
  // An empty field counts as malformed, so a successful result holds at least one message.
  if (messages.empty()) return std::nullopt;
  return messages;
}

Bytes EncodeMuxMessage(MuxType type, bool command, ByteSpan value) {
  MuxMessage header{static_cast<std::uint8_t>(type), command, {}};
  Bytes out{header.TypeByte()};
  AppendLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes EncodeNonSupported(const MuxMessage& message) {
  // Puts the type byte together again from its parts. The span to this local is enough, since
  // EncodeMuxMessage copies the value.
  const std::uint8_t typeByte = message.TypeByte();
  return EncodeMuxMessage(MuxType::kNsc, false, ByteSpan(&typeByte, 1));
}

std::optional<ParameterNegotiation> ParameterNegotiation::Parse(ByteSpan value) {
  if (value.size() != 8) return std::nullopt;
  ParameterNegotiation pn;
  pn.dlci = value[0] & 0x3F;
  pn.frameType = value[1] & 0x0F;
  // The second byte holds two fields: 0xF0 is convergence 0xF with frame type 0.
  pn.convergence = static_cast<std::uint8_t>(value[1] >> 4);
  pn.priority = value[2] & 0x3F;
  pn.ackTimer = value[3];
  pn.maxFrameSize = bytes::LoadU16Le(&value[4]);
  pn.maxRetransmissions = value[6];
  pn.initialCredits = value[7] & 0x07;
  return pn;
}

Bytes ParameterNegotiation::Encode() const {
  Bytes value(8);
  value[0] = dlci & 0x3F;
  value[1] = static_cast<std::uint8_t>((frameType & 0x0F) | (convergence << 4));
  value[2] = priority & 0x3F;
  value[3] = ackTimer;
  bytes::StoreU16Le(&value[4], maxFrameSize);
  value[6] = maxRetransmissions;
  // Three bits are kept, so 8 would go out as 0; callers stay within kMaxInitialCredits.
  value[7] = initialCredits & 0x07;
  return value;
}

std::optional<std::uint8_t> ParseDlciByte(std::uint8_t byte) {
  if ((byte & kEaBit) == 0) return std::nullopt;
  // Drops the EA and C/R bits: 0x17 gives DLCI 5. The C/R bit is not checked.
  return static_cast<std::uint8_t>(byte >> 2);
}

std::optional<ModemStatus> ModemStatus::Parse(ByteSpan value) {
  if (value.size() < 2 || value.size() > 3) return std::nullopt;
  auto dlci = ParseDlciByte(value[0]);
  if (!dlci) return std::nullopt;
  ModemStatus msc;
  msc.dlci = *dlci;
  msc.signals = static_cast<std::uint8_t>(value[1] & ~kEaBit);
  // Unlike the signals, the break byte keeps its EA bit, so an encoded 0x02 reads back as 0x03.
  if (value.size() == 3) msc.breakSignal = value[2];
  return msc;
}

Bytes ModemStatus::Encode() const {
  Bytes value{DlciByte(dlci), static_cast<std::uint8_t>(signals | kEaBit)};
  if (breakSignal) value.push_back(static_cast<std::uint8_t>(*breakSignal | kEaBit));
  return value;
}

std::optional<LineStatus> LineStatus::Parse(ByteSpan value) {
  if (value.size() != 2) return std::nullopt;
  auto dlci = ParseDlciByte(value[0]);
  if (!dlci) return std::nullopt;
  return LineStatus{*dlci, static_cast<std::uint8_t>(value[1] & 0x0F)};
}

Bytes LineStatus::Encode() const { return Bytes{DlciByte(dlci), static_cast<std::uint8_t>(status & 0x0F)}; }

std::optional<PortNegotiation> PortNegotiation::Parse(ByteSpan value) {
  // One byte is a request for the settings and eight bytes carry them; no other size is valid.
  if (value.size() != 1 && value.size() != 8) return std::nullopt;
  auto dlci = ParseDlciByte(value[0]);
  if (!dlci) return std::nullopt;
  PortNegotiation rpn;
  rpn.dlci = *dlci;
  if (value.size() == 8) {
    PortSettings settings;
    settings.baudRate = value[1];
    settings.dataFormat = value[2];
    settings.flowControl = value[3];
    settings.xon = value[4];
    settings.xoff = value[5];
    settings.mask = bytes::LoadU16Le(&value[6]);
    rpn.settings = settings;
  }
  return rpn;
}

Bytes PortNegotiation::Encode() const {
  Bytes value{DlciByte(dlci)};
  if (settings) {
    value.resize(8);
    value[1] = settings->baudRate;
    value[2] = settings->dataFormat;
    value[3] = settings->flowControl;
    value[4] = settings->xon;
    value[5] = settings->xoff;
    bytes::StoreU16Le(&value[6], settings->mask);
  }
  return value;
}

}  // namespace platform::radio::rfcomm
