/*
 * Checks that ByteReader and ByteWriter agree on byte order, and what both do when the buffer runs
 * out. The first two tests compare known values with their bytes in both orders. The rest provoke
 * a read, write, patch or copy that does not fit, then look at the result and the state left
 * behind.
 */
#include "platform/base/bytes.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::bytes::ByteReader;
using platform::bytes::ByteWriter;
using platform::bytes::Order;

TEST(Bytes, FieldsInBothOrders) {
  const std::array<std::uint8_t, 15> record = {0x01, 0x34, 0x12, 0x12, 0x34, 0x78, 0x56, 0x34,
                                               0x12, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB};
  ByteReader r(record);
  EXPECT_EQ(r.U8(), 0x01);
  EXPECT_EQ(r.U16Le(), 0x1234);
  EXPECT_EQ(r.U16Be(), 0x1234);
  EXPECT_EQ(r.U32Le(), 0x12345678u);
  EXPECT_EQ(r.U32Be(), 0x01020304u);
  auto tail = r.Take(2);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[1], 0xBB);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.AtEnd());

  std::vector<std::uint8_t> built;
  ByteWriter w(built);
  w.U8(0x01).U16Le(0x1234).U16Be(0x1234).U32Le(0x12345678).U32Be(0x01020304).Bytes("\xAA\xBB");
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(built, std::vector<std::uint8_t>(record.begin(), record.end()));
}

TEST(Bytes, SixtyFourBits) {
  std::array<std::uint8_t, 16> buf{};
  ByteWriter w(buf);
  w.U64Le(0x0102030405060708ull).U64Be(0x0102030405060708ull);
  EXPECT_EQ(buf[0], 0x08);
  EXPECT_EQ(buf[8], 0x01);
  ByteReader r(buf);
  EXPECT_EQ(r.U64(Order::Little), 0x0102030405060708ull);
  EXPECT_EQ(r.U64(Order::Big), 0x0102030405060708ull);
  EXPECT_EQ(platform::bytes::LoadU32Be(buf.data() + 8), 0x01020304u);
}

TEST(Bytes, ReadingPastTheEndStops) {
  const std::array<std::uint8_t, 3> data = {1, 2, 3};
  struct Case {
    const char* name;
    void (*read)(ByteReader&);
  };
  // In "u16 then u16" the first read leaves one byte where the second needs two. In "huge take" an
  // end computed as position plus count would wrap round to 0 and seem to fit.
  const Case cases[] = {
      {"u32 from 3 bytes", [](ByteReader& r) { EXPECT_EQ(r.U32Le(), 0u); }},
      {"take 4", [](ByteReader& r) { EXPECT_TRUE(r.Take(4).empty()); }},
      {"skip 4", [](ByteReader& r) { EXPECT_FALSE(r.Skip(4)); }},
      {"seek past", [](ByteReader& r) { EXPECT_FALSE(r.Seek(4)); }},
      {"u16 then u16", [](ByteReader& r) { r.U16Be(); EXPECT_EQ(r.U16Be(), 0u); }},
      {"huge take", [](ByteReader& r) { r.U8(); EXPECT_TRUE(r.Take(SIZE_MAX).empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(data);
    c.read(r);
    EXPECT_FALSE(r.ok());
    // The data holds no zero byte, so a 0 here cannot be a byte that was still unread.
    EXPECT_EQ(r.U8(), 0) << "stays failed";
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(Bytes, FixedWriterDropsOverflowAndPatches) {
  std::array<std::uint8_t, 6> buf{};
  ByteWriter w(buf);
  w.U16Be(0).U16Le(0xBEEF);
  EXPECT_TRUE(w.PatchU16(0, 4, Order::Big));
  // Four bytes from offset 2 end at 6, inside the buffer but past the 4 written so far.
  EXPECT_FALSE(w.PatchU32(2, 1, Order::Big)) << "patch beyond what was written";
  // Only two bytes are free, so the value is dropped whole: the position stays at 4 and the last
  // two bytes stay zero.
  w.U32Le(0xFFFFFFFF);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.position(), 4u);
  EXPECT_EQ(buf, (std::array<std::uint8_t, 6>{0x00, 0x04, 0xEF, 0xBE, 0x00, 0x00}));
}

TEST(Bytes, CopyZeroFillsOnShortInput) {
  const std::array<std::uint8_t, 2> data = {7, 8};
  ByteReader r(data);
  // Filled with nines so that the zeros below must come from Copy, which clears even the places it
  // had input for.
  std::array<std::uint8_t, 4> out = {9, 9, 9, 9};
  EXPECT_FALSE(r.Copy(out));
  EXPECT_EQ(out, (std::array<std::uint8_t, 4>{}));
}

}  // namespace
