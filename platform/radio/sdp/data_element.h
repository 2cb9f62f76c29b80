// Data elements, the typed values of service records and of the service discovery requests and
// responses: a header byte (type in the high five bits, size index in the low three), optional
// length bytes, then the data, every number most significant byte first. Sequences and
// alternatives hold further elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/radio/sdp/uuid.h"

namespace platform::radio::sdp {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

enum class ElementType : std::uint8_t {
  kNil = 0,
  kUnsigned = 1,
  kSigned = 2,
  kUuid = 3,
  kText = 4,
  kBoolean = 5,
  kSequence = 6,
  kAlternative = 7,
  kUrl = 8,
};

// How deep sequences may nest inside one element (the outermost element is level 1). Deeper
// input is refused, so that nothing a peer sends can exhaust the stack.
inline constexpr int kMaxNesting = 16;

struct DataElement {
  ElementType type = ElementType::kNil;
  // The data of a value type as on the wire: integers and UUIDs big-endian (1, 2, 4, 8 or 16
  // bytes; UUIDs 2, 4 or 16), the bytes of texts and URLs, one byte of a boolean.
  Bytes data;
  // The members of a sequence or an alternative.
  std::vector<DataElement> members;

  static DataElement Nil() { return {}; }
  // An unsigned or signed integer of 1, 2, 4 or 8 bytes.
  static DataElement Unsigned(std::uint64_t value, std::size_t size);
  static DataElement Signed(std::int64_t value, std::size_t size);
  static DataElement Uint8(std::uint8_t value) { return Unsigned(value, 1); }
  static DataElement Uint16(std::uint16_t value) { return Unsigned(value, 2); }
  static DataElement Uint32(std::uint32_t value) { return Unsigned(value, 4); }
  static DataElement Uuid16(std::uint16_t value);
  static DataElement Uuid32(std::uint32_t value);
  static DataElement Uuid128(const Uuid& value);
  // A UUID in its shortest form.
  static DataElement ShortestUuid(const Uuid& value);
  static DataElement Text(std::string_view text);
  static DataElement Url(std::string_view url);
  static DataElement Boolean(bool value);
  static DataElement Sequence(std::vector<DataElement> members);
  static DataElement Alternative(std::vector<DataElement> members);

  bool IsContainer() const { return type == ElementType::kSequence || type == ElementType::kAlternative; }
  // The value of an unsigned integer of at most 8 bytes.
  std::optional<std::uint64_t> AsUnsigned() const;
  // The value of a signed integer of at most 8 bytes.
  std::optional<std::int64_t> AsSigned() const;
  std::optional<Uuid> AsUuid() const;
  std::optional<bool> AsBoolean() const;
  // The bytes of a text or URL.
  std::optional<std::string> AsText() const;

  friend bool operator==(const DataElement&, const DataElement&) = default;
};

// One attribute of a record: its id and its value.
struct Attribute {
  std::uint16_t id = 0;
  DataElement value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// The header of the element that starts a span: its type, where its data starts and how long the
// data is. Nullopt when the header is malformed (reserved type, a size index the type does not
// allow) or the data runs past the end of the span.
struct ElementHeader {
  ElementType type = ElementType::kNil;
  std::uint8_t sizeIndex = 0;
  std::size_t headerSize = 0;
  std::size_t dataSize = 0;
  std::size_t TotalSize() const { return headerSize + dataSize; }
};
std::optional<ElementHeader> ReadElementHeader(ByteSpan data);

// Parses the element at the start of data; `consumed` gets its whole size. Nullopt for a
// malformed element, one that runs past the span, or one nested deeper than kMaxNesting.
std::optional<DataElement> ParseElement(ByteSpan data, std::size_t* consumed = nullptr);
// Parses data that must be exactly one element.
std::optional<DataElement> ParseWholeElement(ByteSpan data);

// Checks the element at the start of data as ParseElement does, without building it; returns its
// size. Calls onUuid for each UUID inside it, when given.
template <class OnUuid>
std::optional<std::size_t> WalkElement(ByteSpan data, OnUuid&& onUuid, int level = 1);

// The encoding, with the shortest length field for texts, URLs, sequences and alternatives. A
// value's data must have a size its type allows, as the builders and the parser make them.
Bytes Encode(const DataElement& element);
void AppendEncoded(Bytes& out, const DataElement& element);
// A header for an element of the given type whose data is `dataSize` bytes long.
void AppendHeader(Bytes& out, ElementType type, std::size_t dataSize);

// The attributes of an attribute list (a sequence of id, value pairs, ids unsigned 16-bit);
// nullopt when the element is not one.
std::optional<std::vector<Attribute>> AttributesOf(const DataElement& list);

// ---- template body ----

template <class OnUuid>
std::optional<std::size_t> WalkElement(ByteSpan data, OnUuid&& onUuid, int level) {
  if (level > kMaxNesting) return std::nullopt;
  auto header = ReadElementHeader(data);
  if (!header) return std::nullopt;
  ByteSpan body = data.subspan(header->headerSize, header->dataSize);
  if (header->type == ElementType::kUuid) {
    if (auto uuid = Uuid::FromBytes(body)) onUuid(*uuid);
  } else if (header->type == ElementType::kSequence || header->type == ElementType::kAlternative) {
    while (!body.empty()) {
      auto size = WalkElement(body, onUuid, level + 1);
      if (!size) return std::nullopt;
      body = body.subspan(*size);
    }
  }
  return header->TotalSize();
}

}  // namespace platform::radio::sdp
