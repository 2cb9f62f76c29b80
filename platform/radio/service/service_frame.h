// Frames of the radio service's protocol (service_protocol.h): reading and writing whole frames on
// a socket, and the field reader and writer shared by the service and its client library. Every
// field read is bounds-checked: a short or over-long frame turns the reader's ok() false.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/errors.h"
#include "platform/radio/l2cap_channel.h"
#include "platform/radio/service/service_protocol.h"

namespace platform::radio::service {

// The socket of a machine's service: <machine root>/radio/service.sock.
std::filesystem::path ServiceSocketPath(const std::filesystem::path& machineRoot);

class FieldReader : public bytes::ByteReader {
 public:
  using ByteReader::ByteReader;
  BdAddr Addr();
  std::string Text();
  // A u32-counted run of bytes, copied.
  Bytes Run();
  // ok() and nothing left over.
  bool Whole() const { return ok() && AtEnd(); }
};

class FieldWriter {
 public:
  FieldWriter& U8(std::uint8_t v) { return Put([&](bytes::ByteWriter& w) { w.U8(v); }); }
  FieldWriter& U16(std::uint16_t v) { return Put([&](bytes::ByteWriter& w) { w.U16Le(v); }); }
  FieldWriter& U32(std::uint32_t v) { return Put([&](bytes::ByteWriter& w) { w.U32Le(v); }); }
  FieldWriter& U64(std::uint64_t v) { return Put([&](bytes::ByteWriter& w) { w.U64Le(v); }); }
  FieldWriter& Addr(const BdAddr& addr);
  // Texts longer than 65535 bytes are cut.
  FieldWriter& Text(std::string_view text);
  FieldWriter& Run(ByteSpan run);
  FieldWriter& Raw(ByteSpan run);
  const Bytes& bytes() const { return out_; }
  Bytes Take() { return std::move(out_); }

 private:
  template <class F>
  FieldWriter& Put(F f) {
    bytes::ByteWriter w(out_);
    f(w);
    return *this;
  }
  Bytes out_;
};

// A request as parsed from a frame's body (the part after the length).
struct RequestFrame {
  Request code{};
  ByteSpan payload;
};
std::optional<RequestFrame> ParseRequest(ByteSpan body);
Bytes MakeRequest(Request code, ByteSpan payload);

struct AnswerFrame {
  std::uint32_t status = 0;
  ByteSpan payload;
};
std::optional<AnswerFrame> ParseAnswer(ByteSpan body);
Bytes MakeAnswer(std::uint32_t status, ByteSpan payload);

// Whole frames on a stream socket. ReadFrame gives the body (without the length); false when the
// peer went away or sent a frame over kMaxFrame. Both retry on EINTR and never raise SIGPIPE.
bool ReadFrame(int fd, Bytes& body);
bool WriteFrame(int fd, ByteSpan frame);

}  // namespace platform::radio::service
