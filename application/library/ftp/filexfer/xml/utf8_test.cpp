#include <string>

#include <gtest/gtest.h>

#include "application/library/ftp/filexfer/xml/utf8.h"

namespace ashgrove {
namespace {

TEST(Utf8Test, DecodesOneToFourByteCharacters) {
  struct {
    std::string bytes;
    std::u16string text;
  } const cases[] = {
      {"A", u"A"},
      {"\xC3\xA9", u"\u00e9"},
      {"\xE4\xB8\xAD", u"\u4e2d"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
      {"\xF4\x8F\xBF\xBD", u"\U0010FFFD"},
  };
  for (const auto& c : cases) {
    std::u16string out;
    EXPECT_EQ(Utf8DecodeString(c.bytes, &out), XML_OK) << c.bytes;
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(Utf8EncodeString(c.text), c.bytes);
  }
}

TEST(Utf8Test, MalformedSequencesStopTheDecoding) {
  const std::string malformed[] = {
      "\xC0\x80",          // overlong
      "\xC1\xBF",          // overlong
      "\xE0\x80\x80",      // overlong
      "\xED\xA0\x80",      // an encoded surrogate
      "\xEF\xBF\xBE",      // U+FFFE
      "\xEF\xBF\xBF",      // U+FFFF
      "\xF0\x80\x80\x80",  // overlong
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\x80",
      "\xC3",  // cut
      "\xE4\xB8",
  };
  for (const std::string& bytes : malformed) {
    std::u16string out;
    EXPECT_EQ(Utf8DecodeString("ok" + bytes + "z", &out), XML_E_MALFORMED);
    EXPECT_EQ(out, u"ok");
    char32_t cp = 0;
    std::size_t length = 99;
    EXPECT_EQ(Utf8DecodeChar(bytes, 0, &cp, &length), XML_E_MALFORMED);
    EXPECT_EQ(length, 99u);
  }
}

TEST(Utf8Test, LoneSurrogatesAreNeverWrittenAsTheyStand) {
  EXPECT_EQ(Utf8EncodeString(std::u16string(1, u'\xD800') + u"a"), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(Utf8EncodeString(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}

TEST(Utf8StreamDecoderTest, ChunksDecodeAsIfTheStreamWereWhole) {
  const std::string document = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z\xF0\x9F\x8E\xB5";
  const std::u16string whole = u"a\u00e9\u4e2d\U0001F600z\U0001F3B5";
  for (std::size_t cut1 = 0; cut1 <= document.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= document.size(); ++cut2) {
      Utf8StreamDecoder decoder;
      std::u16string out;
      decoder.Decode(std::string_view(document).substr(0, cut1), &out);
      decoder.Decode(std::string_view(document).substr(cut1, cut2 - cut1), &out);
      decoder.Decode(std::string_view(document).substr(cut2), &out);
      decoder.Finish(&out);
      ASSERT_EQ(out, whole) << cut1 << " " << cut2;
    }
  }
}

TEST(Utf8StreamDecoderTest, EachMalformedSequenceBecomesOneReplacement) {
  Utf8StreamDecoder decoder;
  std::u16string out;
  decoder.Decode("a\xFF" "b\xED\xA0\x80" "c\xE4\xB8", &out);
  decoder.Decode("z", &out);  // the cut sequence does not complete
  decoder.Decode("\xC3", &out);
  decoder.Finish(&out);
  EXPECT_EQ(out, u"a\uFFFDb\uFFFD\uFFFD\uFFFDc\uFFFDz\uFFFD");
}

}  // namespace
}  // namespace ashgrove
