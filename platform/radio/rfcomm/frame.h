// RFCOMM frames as they travel in one L2CAP SDU: address (DLCI, C/R), control (type, P/F), length
// (one byte up to 127, else two), an optional credit byte (UIH with P/F on a DLC with credit-based
// flow), the information field and the FCS. The FCS covers address, control and length, but only
// address and control for UIH frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/radio/l2cap_channel.h"

namespace platform::radio::rfcomm {

enum class FrameType : std::uint8_t {
  kSabm = 0x2F,
  kUa = 0x63,
  kDm = 0x0F,
  kDisc = 0x43,
  kUih = 0xEF,
};

inline constexpr std::uint8_t kPollFinalBit = 0x10;
// DLCI 0 is the multiplexer's control channel; data DLCIs run from 2 to 61.
inline constexpr std::uint8_t kControlDlci = 0;
inline constexpr std::uint8_t kFirstDataDlci = 2;
inline constexpr std::uint8_t kLastDataDlci = 61;
inline constexpr std::size_t kMaxInfoLength = 0x7FFF;
// Address, control, a two-byte length, a credit byte and the FCS: what a frame adds to its data.
inline constexpr std::size_t kMaxFrameOverhead = 6;

struct Frame {
  std::uint8_t dlci = 0;
  bool commandResponse = false;  // the address field's C/R bit
  FrameType type = FrameType::kUih;
  bool pollFinal = false;
  std::optional<std::uint8_t> credits;  // only with UIH and P/F set
  ByteSpan info;                        // points into the parsed SDU
};

// A frame from one SDU, or nothing when the SDU is not exactly one well-formed frame (unknown
// control, multi-byte address, a length that does not match the SDU, a bad FCS, credits on DLCI 0).
std::optional<Frame> ParseFrame(ByteSpan sdu);
// The SDU of a frame; `credits` set makes it a UIH with P/F. `info` at most kMaxInfoLength bytes.
Bytes EncodeFrame(const Frame& frame);

// The server channel a DLCI reaches, and the DLCI of a channel with the direction bit given.
constexpr std::uint8_t ChannelOf(std::uint8_t dlci) { return static_cast<std::uint8_t>(dlci >> 1); }
constexpr std::uint8_t DlciOf(std::uint8_t channel, bool directionBit) {
  return static_cast<std::uint8_t>((channel << 1) | (directionBit ? 1 : 0));
}

}  // namespace platform::radio::rfcomm
