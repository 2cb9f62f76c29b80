/*
 * Converts data elements between a tree of DataElement values and their wire bytes. Reading goes
 * through ReadElementHeader, which checks type, size index and bounds, and Parse then copies the
 * data or recurses into the members. Writing first works out the size of a subtree, because a
 * header comes before the data it measures, and then appends header and content in order.
 * HeaderSizeFor serves both the size calculation and AppendHeader, so the two must keep agreeing
 * or container lengths come out wrong. The builders store values already in wire order, and the As
 * functions decode them, giving nullopt for a type that does not match.
 */
#include "platform/radio/sdp/data_element.h"

#include <utility>

#include "platform/base/bytes.h"

namespace platform::radio::sdp {

namespace {

// Indexed by the size index of a header byte, 0 to 4, when reading and when writing.
constexpr std::size_t kFixedSizes[5] = {1, 2, 4, 8, 16};

DataElement Value(ElementType type, Bytes data) {
  DataElement element;
  element.type = type;
  element.data = std::move(data);
  return element;
}

// Fills from the last byte backwards: 0x1234 in 2 bytes puts 0x34 in out[1], then 0x12 in out[0].
// Higher bytes that do not fit are dropped without notice, and size must not exceed 8, since
// shifting a 64-bit value by 64 or more is undefined.
Bytes BigEndian(std::uint64_t value, std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[size - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

DataElement Container(ElementType type, std::vector<DataElement> members) {
  DataElement element;
  element.type = type;
  element.members = std::move(members);
  return element;
}

// Refuses 16-byte integers, which are valid on the wire but do not fit the result.
std::optional<std::uint64_t> BigEndianValue(const Bytes& data) {
  if (data.empty() || data.size() > 8) return std::nullopt;
  std::uint64_t value = 0;
  for (std::uint8_t byte : data) value = (value << 8) | byte;
  return value;
}

// `level` is 1 for the outermost element and is checked before anything is read, which bounds the
// recursion. `consumed` is written only on success.
std::optional<DataElement> Parse(ByteSpan data, std::size_t* consumed, int level) {
  if (level > kMaxNesting) return std::nullopt;
  auto header = ReadElementHeader(data);
  if (!header) return std::nullopt;
  ByteSpan body = data.subspan(header->headerSize, header->dataSize);
  DataElement element;
  element.type = header->type;
  if (element.IsContainer()) {
    while (!body.empty()) {
      std::size_t used = 0;
      // The member sees only its container's body, not the rest of the input. In 35 02 09 00 01
      // the body is 09 00, so the 16-bit integer lacks a byte and the whole element is refused,
      // although another byte follows.
      auto member = Parse(body, &used, level + 1);
      if (!member) return std::nullopt;
      element.members.push_back(std::move(*member));
      // A parsed member is at least its one header byte long, so the body shrinks on each pass and
      // the loop ends.
      body = body.subspan(used);
    }
  } else {
    element.data.assign(body.begin(), body.end());
  }
  if (consumed) *consumed = header->TotalSize();
  return element;
}

// Declared ahead because DataSize and EncodedSize call each other, one level of nesting per round.
std::size_t EncodedSize(const DataElement& element);

std::size_t DataSize(const DataElement& element) {
  if (!element.IsContainer()) return element.data.size();
  std::size_t size = 0;
  for (const auto& member : element.members) size += EncodedSize(member);
  return size;
}

std::size_t HeaderSizeFor(ElementType type, std::size_t dataSize) {
  switch (type) {
    case ElementType::kText:
    case ElementType::kUrl:
    case ElementType::kSequence:
    case ElementType::kAlternative:
      // 255 bytes of data need a 2-byte header, 256 need 3 and 65536 need 5. The other types carry
      // their size in the index bits and need no length field.
      return dataSize < 0x100 ? 2 : dataSize < 0x10000 ? 3 : 5;
    default:
      return 1;
  }
}

std::size_t EncodedSize(const DataElement& element) {
  const std::size_t dataSize = DataSize(element);
  return HeaderSizeFor(element.type, dataSize) + dataSize;
}

// `dataSize` must be DataSize(element): it goes out in the header before any member is written and
// is not checked against them afterwards.
void AppendWithSize(Bytes& out, const DataElement& element, std::size_t dataSize) {
  AppendHeader(out, element.type, dataSize);
  if (!element.IsContainer()) {
    out.insert(out.end(), element.data.begin(), element.data.end());
    return;
  }
  for (const auto& member : element.members) AppendWithSize(out, member, DataSize(member));
}

}  // namespace

DataElement DataElement::Unsigned(std::uint64_t value, std::size_t size) {
  return Value(ElementType::kUnsigned, BigEndian(value, size));
}

DataElement DataElement::Signed(std::int64_t value, std::size_t size) {
  // The cast keeps the two's complement bits, so -2 in 2 bytes becomes FF FE.
  return Value(ElementType::kSigned, BigEndian(static_cast<std::uint64_t>(value), size));
}

DataElement DataElement::Uuid16(std::uint16_t value) { return Value(ElementType::kUuid, BigEndian(value, 2)); }
DataElement DataElement::Uuid32(std::uint32_t value) { return Value(ElementType::kUuid, BigEndian(value, 4)); }

DataElement DataElement::Uuid128(const Uuid& value) {
  return Value(ElementType::kUuid, Bytes(value.Bytes().begin(), value.Bytes().end()));
}

// A UUID off the base has neither short form and keeps all 16 bytes; 0x00012345 on the base is too
// large for 2 bytes and takes 4.
DataElement DataElement::ShortestUuid(const Uuid& value) {
  if (auto shortForm = value.As16()) return Uuid16(*shortForm);
  if (auto longForm = value.As32()) return Uuid32(*longForm);
  return Uuid128(value);
}

DataElement DataElement::Text(std::string_view text) { return Value(ElementType::kText, Bytes(text.begin(), text.end())); }
DataElement DataElement::Url(std::string_view url) { return Value(ElementType::kUrl, Bytes(url.begin(), url.end())); }
DataElement DataElement::Boolean(bool value) { return Value(ElementType::kBoolean, Bytes{value ? std::uint8_t{1} : std::uint8_t{0}}); }

DataElement DataElement::Sequence(std::vector<DataElement> members) {
  return Container(ElementType::kSequence, std::move(members));
}

DataElement DataElement::Alternative(std::vector<DataElement> members) {
  return Container(ElementType::kAlternative, std::move(members));
}

std::optional<std::uint64_t> DataElement::AsUnsigned() const {
  if (type != ElementType::kUnsigned) return std::nullopt;
  return BigEndianValue(data);
}

std::optional<std::int64_t> DataElement::AsSigned() const {
  if (type != ElementType::kSigned) return std::nullopt;
  auto raw = BigEndianValue(data);
  if (!raw) return std::nullopt;
  const unsigned bits = static_cast<unsigned>(8 * data.size());
  // For FF FE, raw is 0xFFFE and bits is 16; bit 15 is set, so all bits from 16 up are filled and
  // the result is -2. Eight bytes need no filling, and a shift by 64 would be undefined.
  if (bits < 64 && (*raw >> (bits - 1)) != 0) *raw |= ~std::uint64_t{0} << bits;  // sign-extend
  return static_cast<std::int64_t>(*raw);
}

std::optional<Uuid> DataElement::AsUuid() const {
  if (type != ElementType::kUuid) return std::nullopt;
  return Uuid::FromBytes(data);
}

std::optional<bool> DataElement::AsBoolean() const {
  if (type != ElementType::kBoolean || data.size() != 1) return std::nullopt;
  return data[0] != 0;
}

std::optional<std::string> DataElement::AsText() const {
  if (type != ElementType::kText && type != ElementType::kUrl) return std::nullopt;
  return std::string(data.begin(), data.end());
}

std::optional<ElementHeader> ReadElementHeader(ByteSpan data) {
  if (data.empty()) return std::nullopt;
  ElementHeader header;
  const std::uint8_t raw = data[0];
  // Five bits can hold up to 31 but the types end at 8. Checking before the cast means the switch
  // below needs no default.
  if ((raw >> 3) > static_cast<std::uint8_t>(ElementType::kUrl)) return std::nullopt;
  header.type = static_cast<ElementType>(raw >> 3);
  header.sizeIndex = raw & 0x07;
  header.headerSize = 1;
  const std::uint8_t index = header.sizeIndex;
  switch (header.type) {
    case ElementType::kNil:
      if (index != 0) return std::nullopt;
      header.dataSize = 0;
      break;
    case ElementType::kUnsigned:
    case ElementType::kSigned:
      if (index > 4) return std::nullopt;
      header.dataSize = kFixedSizes[index];
      break;
    case ElementType::kUuid:
      if (index != 1 && index != 2 && index != 4) return std::nullopt;
      header.dataSize = kFixedSizes[index];
      break;
    case ElementType::kBoolean:
      if (index != 0) return std::nullopt;
      header.dataSize = 1;
      break;
    case ElementType::kText:
    case ElementType::kUrl:
    case ElementType::kSequence:
    case ElementType::kAlternative: {
      if (index < 5) return std::nullopt;
      // Index 5, 6 or 7 means 1, 2 or 4 length bytes.
      const std::size_t lengthBytes = std::size_t{1} << (index - 5);
      if (data.size() < 1 + lengthBytes) return std::nullopt;
      std::size_t length = 0;
      for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | data[1 + i];
      header.headerSize = 1 + lengthBytes;
      header.dataSize = length;
      break;
    }
  }
  // The header is known to lie inside the span here, so the subtraction cannot wrap, whereas
  // adding a peer's 32-bit length to the header size could overflow a narrow size_t. For 0A 01 02
  // the data size 4 exceeds the 2 bytes left.
  if (header.dataSize > data.size() - header.headerSize) return std::nullopt;
  return header;
}

std::optional<DataElement> ParseElement(ByteSpan data, std::size_t* consumed) { return Parse(data, consumed, 1); }

std::optional<DataElement> ParseWholeElement(ByteSpan data) {
  std::size_t used = 0;
  auto element = Parse(data, &used, 1);
  // Bytes left over after the element make the input invalid here, while ParseElement accepts
  // them.
  if (!element || used != data.size()) return std::nullopt;
  return element;
}

void AppendHeader(Bytes& out, ElementType type, std::size_t dataSize) {
  const auto typeBits = static_cast<std::uint8_t>(static_cast<std::uint8_t>(type) << 3);
  const std::size_t headerSize = HeaderSizeFor(type, dataSize);
  if (headerSize == 1) {
    std::uint8_t index = 0;
    // Nil and boolean have index 0 only. The others take the first table size that is large
    // enough: 4 bytes give index 2, so an unsigned starts with 0x0A. A size not in the table, such
    // as 3, would be announced as the next larger one.
    if (type != ElementType::kNil && type != ElementType::kBoolean) {
      while (index < 4 && kFixedSizes[index] < dataSize) ++index;
    }
    out.push_back(static_cast<std::uint8_t>(typeBits | index));
    return;
  }
  const std::size_t lengthBytes = headerSize - 1;
  const std::uint8_t index = lengthBytes == 1 ? 5 : lengthBytes == 2 ? 6 : 7;
  out.push_back(static_cast<std::uint8_t>(typeBits | index));
  // Counts down with an unsigned index, testing before the decrement, so the most significant byte
  // goes first: 256 is written as 01 00.
  for (std::size_t i = lengthBytes; i-- > 0;) out.push_back(static_cast<std::uint8_t>(dataSize >> (8 * i)));
}

Bytes Encode(const DataElement& element) {
  Bytes out;
  out.reserve(EncodedSize(element));
  AppendEncoded(out, element);
  return out;
}

void AppendEncoded(Bytes& out, const DataElement& element) { AppendWithSize(out, element, DataSize(element)); }

std::optional<std::vector<Attribute>> AttributesOf(const DataElement& list) {
  // An empty sequence passes and gives an empty list, which is distinct from nullopt.
  if (list.type != ElementType::kSequence || list.members.size() % 2 != 0) return std::nullopt;
  std::vector<Attribute> attributes;
  for (std::size_t i = 0; i < list.members.size(); i += 2) {
    const DataElement& id = list.members[i];
    // The size check also guarantees the two bytes that the load below reads. Ids are neither
    // sorted nor checked for duplicates.
    if (id.type != ElementType::kUnsigned || id.data.size() != 2) return std::nullopt;
    attributes.push_back({bytes::LoadU16Be(id.data.data()), list.members[i + 1]});
  }
  return attributes;
}

}  // namespace platform::radio::sdp
