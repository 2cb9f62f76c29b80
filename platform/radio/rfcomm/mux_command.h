// The multiplexer's control messages, carried in UIH frames on DLCI 0: a type byte (EA, C/R, six
// type bits), a length (EA-extended) and the value. Parsing takes peer input: every reader checks
// lengths and gives nothing for a malformed message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/radio/l2cap_channel.h"

namespace platform::radio::rfcomm {

// The six type bits of each message.
enum class MuxType : std::uint8_t {
  kPn = 0x20,     // parameter negotiation
  kPsc = 0x10,    // power saving control (not supported: answered with NSC)
  kCld = 0x30,    // close down (not supported: answered with NSC)
  kTest = 0x08,
  kFcOn = 0x28,   // aggregate flow on
  kFcOff = 0x18,  // aggregate flow off
  kMsc = 0x38,    // modem status
  kNsc = 0x04,    // non-supported command (a response only)
  kRpn = 0x24,    // remote port negotiation
  kRls = 0x14,    // remote line status
  kSnc = 0x34,    // service negotiation (not supported: answered with NSC)
};

struct MuxMessage {
  std::uint8_t type = 0;  // the six type bits (a MuxType, or anything a peer sent)
  bool command = false;   // C/R bit: command (true) or response
  ByteSpan value;         // points into the parsed frame
  // The type byte as it stands on the wire.
  std::uint8_t TypeByte() const;
};

// Every message in the information field of a control UIH frame; nothing when any is malformed.
std::optional<std::vector<MuxMessage>> ParseMuxMessages(ByteSpan info);
Bytes EncodeMuxMessage(MuxType type, bool command, ByteSpan value);
// The NSC response to a message: its type byte as received.
Bytes EncodeNonSupported(const MuxMessage& message);

// Convergence layers in PN: 0 plain UIH, 0xF a request for credit-based flow, 0xE its acceptance.
inline constexpr std::uint8_t kConvergencePlain = 0x0;
inline constexpr std::uint8_t kConvergenceCreditRequest = 0xF;
inline constexpr std::uint8_t kConvergenceCreditAccept = 0xE;
// The initial credits in PN have three bits.
inline constexpr std::uint8_t kMaxInitialCredits = 7;

struct ParameterNegotiation {
  std::uint8_t dlci = 0;
  std::uint8_t frameType = 0;    // 0: UIH
  std::uint8_t convergence = 0;  // see above
  std::uint8_t priority = 0;
  std::uint8_t ackTimer = 0;
  std::uint16_t maxFrameSize = 0;  // N1
  std::uint8_t maxRetransmissions = 0;
  std::uint8_t initialCredits = 0;  // K (three bits)

  static std::optional<ParameterNegotiation> Parse(ByteSpan value);
  Bytes Encode() const;
};

// V.24 signal bits of MSC (the EA bit, 0x01, is always set on the wire).
inline constexpr std::uint8_t kV24FlowControl = 0x02;  // FC: the sender cannot take data
inline constexpr std::uint8_t kV24ReadyToCommunicate = 0x04;  // RTC: DTR / DSR
inline constexpr std::uint8_t kV24ReadyToReceive = 0x08;      // RTR: RTS / CTS
inline constexpr std::uint8_t kV24IncomingCall = 0x40;        // IC: RI
inline constexpr std::uint8_t kV24DataValid = 0x80;           // DV: DCD
inline constexpr std::uint8_t kBreakSignalled = 0x02;         // in the optional break byte

struct ModemStatus {
  std::uint8_t dlci = 0;
  std::uint8_t signals = 0;
  std::optional<std::uint8_t> breakSignal;

  static std::optional<ModemStatus> Parse(ByteSpan value);
  Bytes Encode() const;
};

// Line status bits of RLS: bit 0 says an error is reported, bits 1-3 which.
inline constexpr std::uint8_t kLineErrorPresent = 0x01;
inline constexpr std::uint8_t kLineOverrun = 0x02;
inline constexpr std::uint8_t kLineParity = 0x04;
inline constexpr std::uint8_t kLineFraming = 0x08;

struct LineStatus {
  std::uint8_t dlci = 0;
  std::uint8_t status = 0;

  static std::optional<LineStatus> Parse(ByteSpan value);
  Bytes Encode() const;
};

// RPN: a request for the port settings (DLCI only) or settings with the mask of those meant.
struct PortSettings {
  std::uint8_t baudRate = 0x03;     // 9600 bit/s
  std::uint8_t dataFormat = 0x03;   // 8 data bits, 1 stop bit, no parity
  std::uint8_t flowControl = 0x00;
  std::uint8_t xon = 0x11;
  std::uint8_t xoff = 0x13;
  std::uint16_t mask = 0x3F7F;      // every parameter
};

struct PortNegotiation {
  std::uint8_t dlci = 0;
  std::optional<PortSettings> settings;

  static std::optional<PortNegotiation> Parse(ByteSpan value);
  Bytes Encode() const;
};

// The DLCI byte that begins MSC, RLS and RPN values.
std::optional<std::uint8_t> ParseDlciByte(std::uint8_t byte);
constexpr std::uint8_t DlciByte(std::uint8_t dlci) { return static_cast<std::uint8_t>((dlci << 2) | 0x03); }

}  // namespace platform::radio::rfcomm
