/*
 * Checks the Base64 functions against known pairs, refused inputs and buffers that are too small,
 * then feeds encoded text back through the decoder. The size argument is tested in both its roles,
 * as the room on entry and as the length or the need on return.
 */
#include "tarnwell/sync/syncml/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell {
namespace {

std::string Encode(const std::string& in) {
  char out[256];
  DWORD size = sizeof out;
  EXPECT_EQ(smltk_Base64Encode(out, &size, reinterpret_cast<const BYTE*>(in.data()), static_cast<DWORD>(in.size())),
            SMLTK_OK);
  // The returned size leaves out the terminator, so it is also the terminator's index.
  EXPECT_EQ(out[size], '\0');
  return std::string(out, size);
}

TEST(Base64, EncodesKnownVectors) {
  // The first six end in turn with one, two and three bytes in the last group. The last has an
  // explicit length because it holds a zero byte, and its sextets 63, 63, 56, 0 reach the end of
  // the alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, coded] : cases) EXPECT_EQ(Encode(plain), coded) << plain;
}

TEST(Base64, EncodeReportsTheRoomItNeeds) {
  const BYTE in[3] = {1, 2, 3};
  char out[5];
  // Room for the 4 characters but not for the terminator, so the need comes back as 5.
  DWORD size = 4;
  EXPECT_EQ(smltk_Base64Encode(out, &size, in, 3), SMLTK_ERR_GENERAL);
  EXPECT_EQ(size, 5u);
  size = 5;
  EXPECT_EQ(smltk_Base64Encode(out, &size, in, 3), SMLTK_OK);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(out, "AQID");
}

TEST(Base64, EmptyInputTouchesNothing) {
  char out[4] = {'x', 'x', 'x', 'x'};
  // An arbitrary value that would change if an empty input were given a size.
  DWORD size = 77;
  EXPECT_EQ(smltk_Base64Encode(out, &size, reinterpret_cast<const BYTE*>(""), 0), SMLTK_OK);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(out[0], 'x');
  BYTE bytes[4] = {9, 9, 9, 9};
  EXPECT_EQ(smltk_Base64Decode(bytes, &size, "", 0), SMLTK_OK);
  EXPECT_EQ(size, 77u);
  // Line breaks alone count as nothing.
  EXPECT_EQ(smltk_Base64Decode(bytes, &size, "\r\n\n", 3), SMLTK_OK);
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(bytes[0], 9);
}

struct DecodeCase {
  const char* in;
  tSMLTK_RET rc;
  std::vector<BYTE> bytes;
};

TEST(Base64, DecodesAndRefuses) {
  const DecodeCase cases[] = {
      {"Zm9v", SMLTK_OK, {'f', 'o', 'o'}},
      {"Zm8=", SMLTK_OK, {'f', 'o'}},
      {"Zg==", SMLTK_OK, {'f'}},
      {"Zm9v\r\nYmFy", SMLTK_OK, {'f', 'o', 'o', 'b', 'a', 'r'}},
      {"Zm9v\nYmFy\n", SMLTK_OK, {'f', 'o', 'o', 'b', 'a', 'r'}},
      {"Zm9vYm", SMLTK_OK, {'f', 'o', 'o'}},  // the incomplete last group is dropped
      {"Zm9v\rYmFy", SMLTK_ERR_INVALID_BASE64, {}},
      {"Zg===", SMLTK_ERR_INVALID_BASE64, {}},
      {"Zg==Zm9v", SMLTK_ERR_INVALID_BASE64, {}},
      {"Zm9 v", SMLTK_ERR_INVALID_BASE64, {}},
      {"Zm9\xc3\xa4", SMLTK_ERR_INVALID_BASE64, {}},
      {"Zm-v", SMLTK_ERR_INVALID_BASE64, {}},
  };
  for (const DecodeCase& c : cases) {
    BYTE out[32];
    DWORD size = sizeof out;
    // The length leaves out the literal's terminator, which would be refused as a character
    // outside the alphabet.
    EXPECT_EQ(smltk_Base64Decode(out, &size, c.in, static_cast<DWORD>(std::char_traits<char>::length(c.in))), c.rc)
        << c.in;
    // Refused inputs are checked by their code alone; the output is not looked at.
    if (c.rc == SMLTK_OK) {
      EXPECT_EQ(std::vector<BYTE>(out, out + size), c.bytes) << c.in;
    }
  }
}

TEST(Base64, DecodeReportsTheRoomItNeedsCountingPadding) {
  BYTE out[8];
  DWORD size = 4;
  // Asks for (6 * 6 + 7) / 8 = 5 bytes, although the unfinished group means only 3 would be
  // written.
  EXPECT_EQ(smltk_Base64Decode(out, &size, "Zm9vYm", 6), SMLTK_ERR_GENERAL);
  EXPECT_EQ(size, 5u);
  size = 2;
  EXPECT_EQ(smltk_Base64Decode(out, &size, "Zg==", 4), SMLTK_ERR_GENERAL);
  EXPECT_EQ(size, 3u);  // "=" counts toward the need though only one byte is written
  size = 3;
  EXPECT_EQ(smltk_Base64Decode(out, &size, "Zg==", 4), SMLTK_OK);
  EXPECT_EQ(size, 1u);
}

TEST(Base64, RoundTripsEveryLength) {
  std::vector<BYTE> data;
  for (int n = 1; n < 70; ++n) {
    // Adds one byte per turn, so the lengths 1 to 69 pass through each remainder of three. The
    // cast wraps the values at 256.
    data.push_back(static_cast<BYTE>(n * 37 + 11));
    std::vector<char> text(4 * ((data.size() + 2) / 3) + 1);
    DWORD textSize = static_cast<DWORD>(text.size());
    ASSERT_EQ(smltk_Base64Encode(text.data(), &textSize, data.data(), static_cast<DWORD>(data.size())), SMLTK_OK);
    // Two bytes spare, because padding counts toward the need: one byte encodes to 4 characters,
    // which ask for 3.
    std::vector<BYTE> back(data.size() + 2);
    DWORD backSize = static_cast<DWORD>(back.size());
    ASSERT_EQ(smltk_Base64Decode(back.data(), &backSize, text.data(), textSize), SMLTK_OK);
    back.resize(backSize);
    EXPECT_EQ(back, data);
  }
}

}  // namespace
}  // namespace tarnwell
