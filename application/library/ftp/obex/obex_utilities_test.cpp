// The utility module: byte order, the list, the output cursor, the hex formatter and the decoder
// with its ring of result texts.
#include "application/library/ftp/obex/obex_utilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace obexutil {
namespace {

// The 32-bit writers are compared over all four bytes, the 16-bit ones by their first byte, which
// alone tells the two orders apart.
TEST(ObexUtilities, ByteOrderReadersAndWriters) {
  const std::uint8_t be[] = {0x12, 0x34, 0x56, 0x78};
  const std::uint8_t le[] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(GetBE16(be), 0x1234);
  EXPECT_EQ(GetBE32(be), 0x12345678u);
  EXPECT_EQ(GetLE16(le), 0x5678);
  EXPECT_EQ(GetLE32(le), 0x12345678u);
  std::uint8_t out[4];
  PutBE32(out, 0x12345678);
  EXPECT_EQ(std::memcmp(out, be, 4), 0);
  PutLE32(out, 0x12345678);
  EXPECT_EQ(std::memcmp(out, le, 4), 0);
  PutBE16(out, 0xABCD);
  EXPECT_EQ(out[0], 0xAB);
  PutLE16(out, 0xABCD);
  EXPECT_EQ(out[0], 0xCD);
}

TEST(ObexUtilities, ListOperations) {
  LIST_LINK head, other, a, b, c;
  ListInit(&head);
  ListInit(&other);
  EXPECT_EQ(ListRemoveHead(&head), &head);
  EXPECT_TRUE(ListEmpty(&head));
  // The links of a are still uninitialised here; ListContains compares addresses and never follows
  // the node it looks for.
  EXPECT_EQ(ListContains(&head, &a), 0);
  ListInsertTail(&head, &a);
  ListInsertTail(&head, &b);
  // The order is now c, a, b; with b removed, c and a are left to move.
  ListInsertHead(&head, &c);
  EXPECT_EQ(ListContains(&head, &b), 1);
  EXPECT_EQ(ListRemove(&b), 1);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(ListContains(&head, &b), 0);
  // The source comes back because it had nodes. In the last check both lists are empty, so the
  // destination is returned instead.
  EXPECT_EQ(ListMove(&other, &head), &head);
  EXPECT_TRUE(ListEmpty(&head));
  EXPECT_EQ(ListRemoveHead(&other), &c);
  EXPECT_EQ(ListRemoveHead(&other), &a);
  EXPECT_TRUE(ListEmpty(&other));
  EXPECT_EQ(ListMove(&other, &head), &other);
}

TEST(ObexUtilities, DrainOutputInPieces) {
  const std::uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  PENDING_OUTPUT cursor{data, 0, 10, 0};
  std::uint8_t buffer[10] = {};
  std::uint8_t* write = buffer;
  std::uint16_t free = 4;
  EXPECT_EQ(DrainOutput(&cursor, &write, &free), kStillPending);
  EXPECT_EQ(write, buffer + 4);
  EXPECT_EQ(free, 0);
  free = 4;
  EXPECT_EQ(DrainOutput(&cursor, &write, &free), kStillPending);
  free = 4;
  EXPECT_EQ(DrainOutput(&cursor, &write, &free), kDrained);
  // The third call had room for 4 but only 2 of the 10 bytes were left.
  EXPECT_EQ(free, 2);
  EXPECT_EQ(std::memcmp(buffer, data, 10), 0);
  EXPECT_EQ(DrainOutput(&cursor, &write, &free), kDrained);
  // Discarded bytes are counted, not copied.
  PENDING_OUTPUT dropped{data, 0, 3, 1};
  std::uint8_t untouched[3] = {0xEE, 0xEE, 0xEE};
  write = untouched;
  free = 8;
  EXPECT_EQ(DrainOutput(&dropped, &write, &free), kDrained);
  EXPECT_EQ(untouched[0], 0xEE);
  // Three of the eight free bytes are used up although nothing was written.
  EXPECT_EQ(free, 5);
}

TEST(ObexUtilities, FormatHexWidthsAndMagnitudes) {
  // Covers padding to the width, values too large for it (0x1234 at 8 bits), a zero width that
  // leaves only the prefix, and a width of 64 cut to 32 bits.
  struct Case {
    std::uint32_t value;
    unsigned width;
    const char* text;
  } cases[] = {{5, 8, "0x05"},           {5, 16, "0x0005"},       {0x1234, 8, "0x1234"},
               {0x12345, 8, "0x00012345"}, {7, 0, "0x"},           {0xAB, 64, "0x000000AB"}};
  for (auto& c : cases) {
    char out[12];
    FormatHex(c.value, c.width, out);
    EXPECT_STREQ(out, c.text) << c.value << " " << c.width;
  }
}

TEST(ObexUtilities, DecoderTablesAndRing) {
  static const char kOk[] = "OK";
  // Static, because registration keeps the pointers and the slots outlast this test.
  static const DECODE_ENTRY kTable[] = {{0x80, kDecodeMask}, {0x20, reinterpret_cast<std::uintptr_t>(kOk)}};
  static const DECODE_ENTRY kHex[] = {{16, kDecodeHex}};
  RegisterDecodeTable(kTable, 2, "ResponseCodes");
  RegisterDecodeTable(kHex, 1, "Widths");
  EXPECT_STREQ(ZQD_Decode(0xA0, "ResponseCodes"), "OK");
  // The temporary string has another address than the registered name, which forces the comparison
  // by content. Clearing 0x80 from 0xC4 leaves 0x44, which no entry names.
  EXPECT_STREQ(ZQD_Decode(0xC4, std::string("ResponseCodes").c_str()), "Unknown: 0x44");
  EXPECT_STREQ(ZQD_Decode(5, "Widths"), "0x0005");
  const char* first = ZQD_Decode(300, "BtStatus");
  // No table has this name. 300 is 0x12C, above 0xFF, so four digits appear despite the 8-bit
  // width.
  EXPECT_STREQ(first, "Unknown type: 0x012C");
  // These compare pointers, not text: nine further results must use the other nine buffers. Two
  // earlier results already took buffers, so the ring also wraps within this loop.
  for (int i = 0; i < 9; ++i) EXPECT_NE(ZQD_Decode(static_cast<std::uint32_t>(i), "BtStatus"), first);
  EXPECT_EQ(ZQD_Decode(1, "BtStatus"), first);  // the eleventh reuses the first buffer
}

}  // namespace
}  // namespace obexutil
