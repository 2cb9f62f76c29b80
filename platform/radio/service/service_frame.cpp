/*
 * Builds and splits the length-prefixed frames that carry requests and answers, and moves them
 * over a stream socket. A frame starts with a little-endian u32 counting the bytes after it; a
 * request body then opens with a u16 code, an answer body with a u32 status. MakeRequest and
 * MakeAnswer produce whole frames for WriteFrame, while ReadFrame strips the length and leaves the
 * body for ParseRequest or ParseAnswer.
 */
#include "platform/radio/service/service_frame.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/base/clock.h"

namespace platform::radio::service {

std::filesystem::path ServiceSocketPath(const std::filesystem::path& machineRoot) {
  return machineRoot / "radio" / "service.sock";
}

BdAddr FieldReader::Addr() {
  BdAddr addr;
  Copy(addr.bytes);
  return addr;
}

std::string FieldReader::Text() {
  const std::uint16_t length = U16Le();
  auto run = Take(length);
  return std::string(run.begin(), run.end());
}

Bytes FieldReader::Run() {
  const std::uint32_t length = U32Le();
  auto run = Take(length);
  return Bytes(run.begin(), run.end());
}

FieldWriter& FieldWriter::Addr(const BdAddr& addr) { return Raw(addr.bytes); }

FieldWriter& FieldWriter::Text(std::string_view text) {
  // The cut keeps count and bytes in step: a 70000-byte text would otherwise wrap the u16 count to
  // 4464.
  if (text.size() > 0xFFFF) text = text.substr(0, 0xFFFF);
  U16(static_cast<std::uint16_t>(text.size()));
  return Raw(ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

FieldWriter& FieldWriter::Run(ByteSpan run) {
  U32(static_cast<std::uint32_t>(run.size()));
  return Raw(run);
}

FieldWriter& FieldWriter::Raw(ByteSpan run) {
  out_.insert(out_.end(), run.begin(), run.end());
  return *this;
}

// The payload is a view into body, which must outlive the returned frame. The code is not checked
// against the known requests.
std::optional<RequestFrame> ParseRequest(ByteSpan body) {
  if (body.size() < 2) return std::nullopt;
  return RequestFrame{static_cast<Request>(bytes::LoadU16Le(body.data())), body.subspan(2)};
}

Bytes MakeRequest(Request code, ByteSpan payload) {
  FieldWriter w;
  // The length covers the code but not itself: a 6-byte payload gives length 8 and 12 bytes in
  // all.
  w.U32(static_cast<std::uint32_t>(2 + payload.size())).U16(static_cast<std::uint16_t>(code)).Raw(payload);
  return w.Take();
}

std::optional<AnswerFrame> ParseAnswer(ByteSpan body) {
  if (body.size() < 4) return std::nullopt;
  return AnswerFrame{bytes::LoadU32Le(body.data()), body.subspan(4)};
}

Bytes MakeAnswer(std::uint32_t status, ByteSpan payload) {
  FieldWriter w;
  w.U32(static_cast<std::uint32_t>(4 + payload.size())).U32(status).Raw(payload);
  return w.Take();
}

namespace {

bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n;
    {
      clock::ScopedOutsideBlock blocked;
      n = recv(fd, data + got, size - got, 0);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadFrame(int fd, Bytes& body) {
  std::uint8_t head[4];
  if (!ReadAll(fd, head, sizeof head)) return false;
  const std::uint32_t length = bytes::LoadU32Le(head);
  // Checked before the resize, so a length from the peer cannot cause an allocation beyond
  // kMaxFrame.
  if (length > kMaxFrame) return false;
  body.resize(length);
  return ReadAll(fd, body.data(), body.size());
}

bool WriteFrame(int fd, ByteSpan frame) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n;
    {
      clock::ScopedOutsideBlock blocked;
      n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    }
    if (n < 0 && errno == EINTR) continue;
    // Part of the frame may already be sent by now, so the stream cannot carry another frame after
    // a failure.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform::radio::service
