/*
 * Checks the element encoder, parser and walker against literal wire bytes, then the value
 * readers, the UUID short forms and the splitting of attribute lists. Valid encodings are tested
 * in both directions, while malformed ones only have to be refused. Each test builds its own data,
 * so they can run in any order.
 */
#include "platform/radio/sdp/data_element.h"

#include <gtest/gtest.h>

namespace platform::radio::sdp {
namespace {

using E = DataElement;

// One row used both ways: `element` must encode to exactly `wire`, and `wire` must parse back to
// an equal element.
struct EncodingCase {
  const char* name;
  DataElement element;
  Bytes wire;
};

TEST(DataElementTest, EncodesEachTypeAndParsesItBack) {
  // Has a 2-byte form, yet the uuid128 row expects all 16 bytes: an element keeps the width it was
  // built with, and only ShortestUuid picks a shorter one.
  const Uuid serial = Uuid::From16(0x1101);
  // The first byte of a row is the type times 8 plus the size index: a 16-bit unsigned is 1 * 8 +
  // 1 = 0x09, a short text 4 * 8 + 5 = 0x25, a short URL 8 * 8 + 5 = 0x45.
  const std::vector<EncodingCase> cases = {
      {"nil", E::Nil(), {0x00}},
      {"uint8", E::Uint8(0x7F), {0x08, 0x7F}},
      {"uint16", E::Uint16(0x1234), {0x09, 0x12, 0x34}},
      {"uint32", E::Uint32(0x01020304), {0x0A, 0x01, 0x02, 0x03, 0x04}},
      {"uint64", E::Unsigned(0x0102030405060708, 8), {0x0B, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"int16", E::Signed(-2, 2), {0x11, 0xFF, 0xFE}},
      {"uuid16", E::Uuid16(0x1101), {0x19, 0x11, 0x01}},
      {"uuid32", E::Uuid32(0x00011101), {0x1A, 0x00, 0x01, 0x11, 0x01}},
      {"uuid128", E::Uuid128(serial),
       {0x1C, 0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}},
      {"text", E::Text("COM"), {0x25, 0x03, 'C', 'O', 'M'}},
      {"boolean", E::Boolean(true), {0x28, 0x01}},
      {"url", E::Url("a"), {0x45, 0x01, 'a'}},
      {"sequence", E::Sequence({E::Uuid16(0x0100), E::Uint8(5)}), {0x35, 0x05, 0x19, 0x01, 0x00, 0x08, 0x05}},
      {"alternative", E::Alternative({E::Boolean(false)}), {0x3D, 0x02, 0x28, 0x00}},
      {"empty sequence", E::Sequence({}), {0x35, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.element), c.wire);
    auto parsed = ParseWholeElement(c.wire);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, c.element);
  }
}

TEST(DataElementTest, LengthFieldsGrowWithTheDataAndEveryFormParses) {
  // 256 is the first length that one length byte cannot hold, so the header grows to 3 bytes.
  const std::string text(256, 'x');
  Bytes wire = Encode(E::Text(text));
  ASSERT_EQ(wire.size(), 3u + 256);
  EXPECT_EQ(wire[0], 0x26);
  // Likewise the first length beyond two bytes, which moves the size index from 6 to 7.
  const std::string big(0x10000, 'y');
  EXPECT_EQ(Encode(E::Text(big))[0], 0x27);
  // A peer may use a longer length field than needed.
  for (const Bytes& form : {Bytes{0x35, 0x02, 0x08, 0x01}, Bytes{0x36, 0x00, 0x02, 0x08, 0x01},
                            Bytes{0x37, 0x00, 0x00, 0x00, 0x02, 0x08, 0x01}}) {
    auto parsed = ParseWholeElement(form);
    ASSERT_TRUE(parsed);
    // The three forms compare equal because an element does not record which length field it came
    // with. Encoding it again would give the shortest.
    EXPECT_EQ(*parsed, E::Sequence({E::Uint8(1)}));
  }
}

TEST(DataElementTest, RefusesMalformedInput) {
  // The sequence with the overrunning member has enough bytes in the input as a whole; it must
  // fail because the member crosses the end of its container.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"reserved type 9", {0x48}},
      {"nil with a size", {0x01, 0x00}},
      {"uuid of one byte", {0x18, 0x01}},
      {"boolean of two bytes", {0x29, 0x00, 0x01}},
      {"text without a length field", {0x20}},
      {"integer cut short", {0x0A, 0x01, 0x02}},
      {"length field cut short", {0x36, 0x01}},
      {"text longer than the data", {0x25, 0x05, 'a'}},
      {"huge 32-bit length", {0x27, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
      {"member runs past its sequence", {0x35, 0x02, 0x09, 0x00, 0x01}},
      {"bad member", {0x35, 0x01, 0x48}},
      {"trailing byte", {0x08, 0x01, 0x00}},
  };
  for (const auto& [name, wire] : cases) {
    EXPECT_FALSE(ParseWholeElement(wire)) << name;
  }
  // The same bytes as the trailing byte row: ParseElement takes the first element and reports its
  // 2 bytes, leaving the third to the caller.
  std::size_t used = 0;
  EXPECT_TRUE(ParseElement(Bytes{0x08, 0x01, 0x00}, &used));
  EXPECT_EQ(used, 2u);
}

// The innermost integer counts as level 1, so levels - 1 sequences are wrapped around it:
// Nested(3) is 35 04 35 02 08 01. Each wrap adds 2 bytes, so the single length byte is enough for
// the depths used here.
Bytes Nested(int levels) {
  Bytes wire = {0x08, 0x01};
  for (int i = 1; i < levels; ++i) {
    Bytes outer = {0x35, static_cast<std::uint8_t>(wire.size())};
    outer.insert(outer.end(), wire.begin(), wire.end());
    wire = std::move(outer);
  }
  return wire;
}

TEST(DataElementTest, NestingIsLimited) {
  EXPECT_TRUE(ParseWholeElement(Nested(kMaxNesting)));
  EXPECT_FALSE(ParseWholeElement(Nested(kMaxNesting + 1)));
  auto ignore = [](const Uuid&) {};
  // The walker has its own recursion and level check, so it is held to the same limit on both
  // sides as the parser.
  EXPECT_TRUE(WalkElement(Nested(kMaxNesting), ignore));
  EXPECT_FALSE(WalkElement(Nested(kMaxNesting + 1), ignore));
}

TEST(DataElementTest, ValuesReadBack) {
  EXPECT_EQ(E::Signed(-2, 2).AsSigned(), -2);
  EXPECT_EQ(E::Signed(0x7F, 1).AsSigned(), 0x7F);
  // At 8 bytes the value already fills the result, so this covers the path without sign extension.
  EXPECT_EQ(E::Signed(-1, 8).AsSigned(), -1);
  EXPECT_EQ(E::Uint32(7).AsUnsigned(), 7u);
  EXPECT_FALSE(E::Uint32(7).AsSigned());
  // Built by hand, as the integer builders cannot make 16 bytes. Such an element is valid but has
  // no 64-bit value.
  DataElement wide{ElementType::kUnsigned, Bytes(16, 0x01), {}};
  EXPECT_FALSE(wide.AsUnsigned());
  EXPECT_EQ(E::Text("abc").AsText(), "abc");
  EXPECT_EQ(E::Boolean(true).AsBoolean(), true);
  // Widths differ but the UUID is the same, so the values compare equal.
  EXPECT_EQ(E::Uuid32(0x1101).AsUuid(), Uuid::From16(0x1101));
}

TEST(UuidTest, ShortFormsNameTheSameUuidOnTheBase) {
  const Uuid serial = Uuid::From16(0x1101);
  EXPECT_EQ(Uuid::FromBytes(Bytes{0x11, 0x01}), serial);
  EXPECT_EQ(Uuid::FromBytes(Bytes{0x00, 0x00, 0x11, 0x01}), serial);
  EXPECT_EQ(serial.ToString(), "00001101-0000-1000-8000-00805F9B34FB");
  EXPECT_EQ(serial.As16(), 0x1101);
  // 0x00012345 needs more than 16 bits, so only the 32-bit form exists.
  EXPECT_EQ(Uuid::From32(0x00012345).As16(), std::nullopt);
  EXPECT_EQ(Uuid::From32(0x00012345).As32(), 0x00012345u);
  auto custom = serial.Bytes();
  custom[15] ^= 1;  // off the base
  EXPECT_FALSE(Uuid(custom).OnBase());
  EXPECT_FALSE(Uuid(custom).As32());
  EXPECT_NE(Uuid(custom), serial);
  EXPECT_EQ(E::ShortestUuid(Uuid(custom)).data.size(), 16u);
  EXPECT_EQ(E::ShortestUuid(Uuid::From32(0x00012345)).data.size(), 4u);
  EXPECT_FALSE(Uuid::FromBytes(Bytes{0x01, 0x02, 0x03}));
}

TEST(DataElementTest, AttributeListsSplitIntoPairs) {
  auto attributes = AttributesOf(E::Sequence({E::Uint16(1), E::Text("a"), E::Uint16(0x100), E::Nil()}));
  ASSERT_TRUE(attributes);
  ASSERT_EQ(attributes->size(), 2u);
  EXPECT_EQ((*attributes)[1].id, 0x100);
  // The refusals in turn: an id without a value, an id that is unsigned but 4 bytes wide, and a
  // container of the wrong type even though it is empty.
  EXPECT_FALSE(AttributesOf(E::Sequence({E::Uint16(1)})));
  EXPECT_FALSE(AttributesOf(E::Sequence({E::Uint32(1), E::Nil()})));
  EXPECT_FALSE(AttributesOf(E::Alternative({})));
}

}  // namespace
}  // namespace platform::radio::sdp
