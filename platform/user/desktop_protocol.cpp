/*
 * Turns a Frame into length-prefixed bytes and back, and cuts a received stream into frames.
 * EncodeFrame and DecodeFrame walk the same fields in the same order, so a change to one needs the
 * matching change to the other. FrameStream::Next keeps bytes until a whole frame is there and
 * hands its body to DecodeFrame, which checks each size before it allocates for it.
 */
#include "platform/user/desktop_protocol.h"

#include "platform/base/bytes.h"

namespace platform::user::desktop {

namespace {

using bytes::ByteReader;
using bytes::ByteWriter;

// The presence byte keeps an absent text apart from an empty one. The service's Find needs this:
// absent matches any window, empty only an empty text.
void WriteText(ByteWriter& out, const std::optional<std::u16string>& text) {
  out.U8(text ? 1 : 0);
  const std::u16string empty;
  const std::u16string& units = text ? *text : empty;
  out.U32Le(static_cast<std::uint32_t>(units.size()));
  for (char16_t unit : units) out.U16Le(unit);
}

bool ReadText(ByteReader& in, std::optional<std::u16string>* text) {
  const std::uint8_t present = in.U8();
  const std::uint32_t length = in.U32Le();
  // The remaining bytes are compared before the string is sized, so a short body cannot cause a
  // large allocation.
  if (!in.ok() || present > 1 || length > kMaxTextUnits || in.remaining() < 2ull * length) return false;
  std::u16string units(length, u'\0');
  for (auto& unit : units) unit = in.U16Le();
  if (present)
    *text = std::move(units);
  else if (length != 0)
    return false;
  return in.ok();
}

// A new FrameType value must be added here too, or DecodeFrame refuses its frames.
bool KnownType(std::uint8_t type) {
  return (type >= 1 && type <= 9) || type == 101 || type == 102 || type == 105;
}

}  // namespace

std::vector<std::uint8_t> EncodeFrame(const Frame& frame) {
  std::vector<std::uint8_t> data;
  ByteWriter out(data);
  out.U32Le(0);
  out.U8(static_cast<std::uint8_t>(frame.type))
      .U64Le(frame.id)
      .U64Le(frame.hwnd)
      .U32Le(frame.message)
      .U64Le(frame.wParam)
      .U64Le(frame.lParam)
      .U32Le(frame.thread)
      .U32Le(frame.flags)
      .U64Le(frame.value)
      .U8(static_cast<std::uint8_t>(frame.payloadKind))
      .U64Le(frame.payloadData)
      .U32Le(static_cast<std::uint32_t>(frame.payload.size()))
      .Bytes(frame.payload);
  WriteText(out, frame.className);
  WriteText(out, frame.title);
  out.U32Le(static_cast<std::uint32_t>(frame.results.size()));
  for (std::uint64_t result : frame.results) out.U64Le(result);
  // Fills the placeholder written first. The length leaves out its own 4 bytes, so 100 bytes of
  // data store 96.
  out.PatchU32(0, static_cast<std::uint32_t>(data.size() - 4), bytes::Order::Little);
  return data;
}

bool DecodeFrame(std::span<const std::uint8_t> body, Frame* frame) {
  ByteReader in(body);
  *frame = Frame{};
  const std::uint8_t type = in.U8();
  if (!KnownType(type)) return false;
  frame->type = static_cast<FrameType>(type);
  frame->id = in.U64Le();
  frame->hwnd = in.U64Le();
  frame->message = in.U32Le();
  frame->wParam = in.U64Le();
  frame->lParam = in.U64Le();
  frame->thread = in.U32Le();
  frame->flags = in.U32Le();
  frame->value = in.U64Le();
  const std::uint8_t kind = in.U8();
  if (kind > static_cast<std::uint8_t>(PayloadKind::kBlock)) return false;
  frame->payloadKind = static_cast<PayloadKind>(kind);
  frame->payloadData = in.U64Le();
  const std::uint32_t payloadSize = in.U32Le();
  if (!in.ok() || payloadSize > kMaxPayload) return false;
  auto payload = in.Take(payloadSize);
  if (!in.ok()) return false;
  frame->payload.assign(payload.begin(), payload.end());
  if (!ReadText(in, &frame->className) || !ReadText(in, &frame->title)) return false;
  const std::uint32_t count = in.U32Le();
  // Exact because the results end the frame: a count of 3 needs precisely 24 bytes left, and
  // trailing bytes make it invalid.
  if (!in.ok() || count > kMaxResults || in.remaining() != 8ull * count) return false;
  frame->results.resize(count);
  for (auto& result : frame->results) result = in.U64Le();
  return in.ok() && in.AtEnd();
}

bool FrameStream::Next(Frame* frame, bool* bad) {
  *bad = false;
  const std::size_t available = buffer_.size() - start_;
  if (available < 4) return false;
  const std::uint32_t length = bytes::LoadU32Le(buffer_.data() + start_);
  // Checked before the body is awaited, so the buffer does not grow toward an impossible length.
  if (length > kMaxFrame) {
    *bad = true;
    return false;
  }
  if (available - 4 < length) return false;
  const bool decoded = DecodeFrame(std::span<const std::uint8_t>(buffer_.data() + start_ + 4, length), frame);
  start_ += 4 + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > (1u << 20) && start_ > buffer_.size() / 2) {
    // Moves the rest forward only when over 1 MiB, and more than half the buffer, is consumed,
    // which keeps the copying small per frame.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  if (!decoded) *bad = true;
  return decoded;
}

}  // namespace platform::user::desktop
