// The field codec of HCI parameters. A message is a struct that lists its fields once, in wire
// order, in a Fields member; the same list both writes and reads the message:
//
//   struct Disconnect {
//     static constexpr std::uint16_t kOpcode = op::kDisconnect;
//     std::uint16_t handle = 0;
//     std::uint8_t reason = 0;
//     auto Fields() { return std::tie(handle, reason); }
//   };
//   std::vector<std::uint8_t> params = EncodeFields(Disconnect{0x0001, 0x13});
//   std::optional<Disconnect> back = DecodeFields<Disconnect>(params);   // exact length or nothing
//
// Integers are little-endian; addresses are turned (the wire holds the least significant byte
// first); names are 248 bytes padded with zeros; a vector is a counted list: a one-byte count
// followed by its entries, each entry's fields one after the other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/radio/air/bd_addr.h"

namespace platform::hci {

// A three-byte little-endian value: a class of device, an inquiry access code.
struct Uint24 {
  std::uint32_t value = 0;
  friend bool operator==(const Uint24&, const Uint24&) = default;
};
using ClassOfDevice = Uint24;
using LinkKey = std::array<std::uint8_t, 16>;
using Features = std::array<std::uint8_t, 8>;

inline constexpr std::size_t kNameLength = 248;
// A device name: UTF-8, at most 248 bytes on the wire, ended by a zero byte when shorter.
struct LocalName {
  std::string text;
  friend bool operator==(const LocalName&, const LocalName&) = default;
};

// Every byte up to the end of the parameters (the return parameters of Command Complete, a filter
// condition whose form depends on an earlier field).
struct Rest {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Rest&, const Rest&) = default;
};

// Hands every field of a message (or of a list entry) to the visitor, in order; a value without
// fields goes as it is.
template <class Visitor, class T>
void VisitMessage(Visitor& visitor, T& message) {
  if constexpr (requires { message.Fields(); })
    std::apply([&visitor](auto&... field) { (visitor(field), ...); }, message.Fields());
  else
    visitor(message);
}

class FieldWriter {
 public:
  explicit FieldWriter(std::vector<std::uint8_t>& out) : w_(out) {}

  void operator()(std::uint8_t v) { w_.U8(v); }
  void operator()(std::int8_t v) { w_.U8(static_cast<std::uint8_t>(v)); }
  void operator()(std::uint16_t v) { w_.U16Le(v); }
  void operator()(std::uint32_t v) { w_.U32Le(v); }
  void operator()(std::uint64_t v) { w_.U64Le(v); }
  void operator()(const Uint24& v) {
    w_.U8(static_cast<std::uint8_t>(v.value)).U8(static_cast<std::uint8_t>(v.value >> 8));
    w_.U8(static_cast<std::uint8_t>(v.value >> 16));
  }
  void operator()(const BdAddr& a) {
    for (std::size_t i = a.bytes.size(); i-- > 0;) w_.U8(a.bytes[i]);
  }
  template <std::size_t N>
  void operator()(const std::array<std::uint8_t, N>& a) {
    w_.Bytes(a);
  }
  void operator()(const LocalName& n) {
    const std::size_t used = n.text.size() < kNameLength ? n.text.size() : kNameLength;
    w_.Bytes(std::string_view(n.text.data(), used)).Zeros(kNameLength - used);
  }
  void operator()(const Rest& r) { w_.Bytes(r.bytes); }
  template <class T>
  void operator()(std::vector<T>& items) {
    w_.U8(static_cast<std::uint8_t>(items.size()));
    for (auto& item : items) Message(item);
  }
  template <class T>
  void Message(T& message) {
    VisitMessage(*this, message);
  }

 private:
  bytes::ByteWriter w_;
};

class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> in) : r_(in) {}

  void operator()(std::uint8_t& v) { v = r_.U8(); }
  void operator()(std::int8_t& v) { v = static_cast<std::int8_t>(r_.U8()); }
  void operator()(std::uint16_t& v) { v = r_.U16Le(); }
  void operator()(std::uint32_t& v) { v = r_.U32Le(); }
  void operator()(std::uint64_t& v) { v = r_.U64Le(); }
  void operator()(Uint24& v) {
    const std::uint32_t b0 = r_.U8(), b1 = r_.U8(), b2 = r_.U8();
    v.value = b0 | b1 << 8 | b2 << 16;
  }
  void operator()(BdAddr& a) {
    for (std::size_t i = a.bytes.size(); i-- > 0;) a.bytes[i] = r_.U8();
  }
  template <std::size_t N>
  void operator()(std::array<std::uint8_t, N>& a) {
    r_.Copy(a);
  }
  void operator()(LocalName& n) {
    auto raw = r_.Take(kNameLength);
    std::size_t used = 0;
    while (used < raw.size() && raw[used] != 0) ++used;
    n.text.assign(reinterpret_cast<const char*>(raw.data()), used);
  }
  void operator()(Rest& r) {
    auto raw = r_.Take(r_.remaining());
    r.bytes.assign(raw.begin(), raw.end());
  }
  template <class T>
  void operator()(std::vector<T>& items) {
    const std::size_t count = r_.U8();
    // Every entry takes at least one byte: a count beyond what is left cannot be honest.
    if (count > r_.remaining()) {
      r_.Skip(r_.remaining() + 1);
      return;
    }
    items.resize(count);
    for (auto& item : items) Message(item);
  }
  template <class T>
  void Message(T& message) {
    VisitMessage(*this, message);
  }

  bool ok() const { return r_.ok(); }
  bool AtEnd() const { return r_.AtEnd(); }

 private:
  bytes::ByteReader r_;
};

template <class T>
std::vector<std::uint8_t> EncodeFields(const T& message) {
  T copy = message;  // Fields() gives references, for reading and writing alike
  std::vector<std::uint8_t> out;
  FieldWriter writer(out);
  writer.Message(copy);
  return out;
}

// The message when the parameters hold exactly its fields; nothing when they are short or long.
template <class T>
std::optional<T> DecodeFields(std::span<const std::uint8_t> params) {
  T message{};
  FieldReader reader(params);
  reader.Message(message);
  if (!reader.ok() || !reader.AtEnd()) return std::nullopt;
  return message;
}

}  // namespace platform::hci
