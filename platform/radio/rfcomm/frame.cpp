/*
 * Turns one L2CAP SDU into an RFCOMM frame and back. Parsing checks the address, type, length and
 * check byte in turn and gives nullopt at the first mismatch; encoding writes the same layout.
 * Both sides must agree on which bytes the check covers and where the optional credit byte sits.
 */
#include "platform/radio/rfcomm/frame.h"

#include "platform/radio/rfcomm/fcs.h"

namespace platform::radio::rfcomm {

namespace {

constexpr std::uint8_t kEaBit = 0x01;
constexpr std::uint8_t kCrBit = 0x02;

bool KnownType(std::uint8_t control) {
  switch (static_cast<FrameType>(control & ~kPollFinalBit)) {
    case FrameType::kSabm:
    case FrameType::kUa:
    case FrameType::kDm:
    case FrameType::kDisc:
    case FrameType::kUih:
      return true;
  }
  return false;
}

}  // namespace

std::optional<Frame> ParseFrame(ByteSpan sdu) {
  if (sdu.size() < 4) return std::nullopt;
  const std::uint8_t address = sdu[0];
  const std::uint8_t control = sdu[1];
  if ((address & kEaBit) == 0 || !KnownType(control)) return std::nullopt;

  std::size_t header = 3;
  std::size_t length = sdu[2] >> 1;
  if ((sdu[2] & kEaBit) == 0) {
    header = 4;
    // A two-byte length needs five bytes at least, which also keeps the subtraction for `body`
    // from wrapping.
    if (sdu.size() < 5) return std::nullopt;
    length |= static_cast<std::size_t>(sdu[3]) << 7;
  }

  Frame frame;
  frame.dlci = static_cast<std::uint8_t>(address >> 2);
  frame.commandResponse = (address & kCrBit) != 0;
  frame.type = static_cast<FrameType>(control & ~kPollFinalBit);
  frame.pollFinal = (control & kPollFinalBit) != 0;

  const std::size_t body = sdu.size() - header - 1;
  std::size_t infoAt = header;
  // One byte more than the length says is a credit count, accepted only in a UIH frame with the
  // poll/final bit set, off the control DLCI.
  if (body == length + 1 && frame.type == FrameType::kUih && frame.pollFinal && frame.dlci != kControlDlci) {
    frame.credits = sdu[header];
    infoAt = header + 1;
  } else if (body != length) {
    return std::nullopt;
  }

  // UIH frames are checked over address and control only, so damage to the length, credits or data
  // does not show here.
  const std::size_t covered = frame.type == FrameType::kUih ? 2 : header;
  if (!FcsMatches(sdu.first(covered), sdu.back())) return std::nullopt;
  // The info is a view into `sdu`, valid only as long as the caller's buffer.
  frame.info = sdu.subspan(infoAt, length);
  return frame;
}

Bytes EncodeFrame(const Frame& frame) {
  // Longer info is cut to kMaxInfoLength without telling the caller.
  const std::size_t length = frame.info.size() > kMaxInfoLength ? kMaxInfoLength : frame.info.size();
  const bool pollFinal = frame.pollFinal || frame.credits.has_value();
  Bytes out;
  out.reserve(length + kMaxFrameOverhead);
  out.push_back(static_cast<std::uint8_t>((frame.dlci << 2) | (frame.commandResponse ? kCrBit : 0) | kEaBit));
  out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(frame.type) | (pollFinal ? kPollFinalBit : 0)));
  if (length <= 0x7F) {
    out.push_back(static_cast<std::uint8_t>((length << 1) | kEaBit));
  } else {
    // A length of 300 goes out as 0x58, 0x02: the low seven bits (44) shifted left with the EA bit
    // clear, then 300 >> 7. ParseFrame gets back 44 | 256.
    out.push_back(static_cast<std::uint8_t>((length & 0x7F) << 1));
    out.push_back(static_cast<std::uint8_t>(length >> 7));
  }
  // Taken before credits and info are appended, while out.size() is still the header's size.
  const std::size_t covered = frame.type == FrameType::kUih ? 2 : out.size();
  const std::uint8_t fcs = ComputeFcs(ByteSpan(out.data(), covered));
  if (frame.credits) out.push_back(*frame.credits);
  out.insert(out.end(), frame.info.begin(), frame.info.begin() + static_cast<std::ptrdiff_t>(length));
  out.push_back(fcs);
  return out;
}

}  // namespace platform::radio::rfcomm
