/*
 * Pins down the text conversions with fixed byte and character pairs, mostly as tables of named
 * cases run in both directions. The strict calls must refuse broken input and the lenient ones
 * must replace it in a set pattern. The built-in tables for 1252 and 437 are checked against
 * themselves and against iconv, which also supplies the other code pages tried here. The machine's
 * code pages are state of the whole process: the ANSI and OEM tests expect the defaults, so a test
 * that changes them has to put them back.
 */
#include "platform/base/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/code_pages.h"

namespace {

using platform::text::AnsiToUtf16;
using platform::text::OemToUtf16;
using platform::text::Utf16ToAnsi;
using platform::text::Utf16ToOem;
using platform::text::Utf16ToUtf8;
using platform::text::Utf16ToUtf8Strict;
using platform::text::Utf8ToUtf16;
using platform::text::Utf8ToUtf16Strict;

// Restores the process's code pages after a test that changes them.
class CodePageGuard {
 public:
  CodePageGuard() : ansi_(platform::text::AnsiCodePage()), oem_(platform::text::OemCodePage()) {}
  // Runs on every way out of the test, including the early return of a failed ASSERT. Going
  // through the setter also rewrites PLATFORM_CODEPAGES, so the variable and the pages stay in
  // step.
  ~CodePageGuard() { platform::text::SetMachineCodePages(ansi_, oem_); }

 private:
  UINT ansi_, oem_;
};

TEST(Utf, RoundTrips) {
  // The explicit lengths count UTF-16 units. The 3 keeps the NUL inside the string, where a plain
  // pointer would end it, and the 4 covers U+FFFF, the two surrogates of U+10FFFF, and U+E000, the
  // first value after the surrogate range.
  const std::vector<std::u16string> cases = {
      u"", u"plain ASCII", u"caf\u00E9", u"\u20AC 5", u"\u4E2D\u6587", u"\U0001D11E clef", std::u16string(u"a\0b", 3),
      std::u16string(u"\uFFFF\U0010FFFF\uE000", 4),
  };
  for (const auto& text : cases) {
    const auto utf8 = Utf16ToUtf8Strict(text);
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(Utf8ToUtf16Strict(*utf8), text);
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  }
  // Spelled out as bytes because a mistake made the same way in both directions would survive the
  // round trips above.
  EXPECT_EQ(Utf16ToUtf8(u"\u00E9\U0001D11E"), "\xC3\xA9\xF0\x9D\x84\x9E");
}

TEST(Utf, InvalidUtf8) {
  struct Case {
    const char* name;
    std::string input;
    std::u16string lenient;  // each maximal broken prefix is one U+FFFD
  };
  // A prefix counts as broken at the first byte that cannot continue it. E2 82 could still become
  // a character, so the pair gives one U+FFFD. After E0 the next byte must be at least A0, so E0
  // 80 80 breaks at once and each of its three bytes gives its own. ED A0 and F4 90 break the same
  // way, at the surrogates and above U+10FFFF.
  const std::vector<Case> cases = {
      {"lone continuation", "\x80", u"\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"five-byte form", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated at the end", "ab\xE2\x82", u"ab\uFFFD"},
      {"truncated in the middle", "a\xE2\x82z", u"a\uFFFDz"},
      {"truncated four bytes", "\xF0\x9D\x84x", u"\uFFFDx"},
      {"byte FF", "\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Utf8ToUtf16Strict(c.input).has_value());
    EXPECT_EQ(Utf8ToUtf16(c.input), c.lenient);
  }
}

TEST(Utf, InvalidUtf16) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string lenient;
  };
  // In the last case the first D834 has no partner and becomes EF BF BD, while the second pairs
  // with DD1E to make U+1D11E. Literals are split before "b" because it would otherwise be read as
  // another hex digit of the escape.
  const std::vector<Case> cases = {
      {"lone high at the end", u"a\xD834", "a\xEF\xBF\xBD"},
      {"lone low", u"\xDD1E" u"b", "\xEF\xBF\xBD" "b"},
      {"high before a non-low", u"\xD834x", "\xEF\xBF\xBDx"},
      {"two highs then a low", u"\xD834\xD834\xDD1E", "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Utf16ToUtf8Strict(c.input).has_value());
    EXPECT_EQ(Utf16ToUtf8(c.input), c.lenient);
  }
}

TEST(Windows1252, TypographicRange) {
  struct Case {
    unsigned char byte;
    char16_t unit;
  };
  const std::vector<Case> cases = {
      {0x80, 0x20AC}, {0x82, 0x201A}, {0x83, 0x0192}, {0x85, 0x2026}, {0x88, 0x02C6}, {0x8A, 0x0160},
      {0x8C, 0x0152}, {0x8E, 0x017D}, {0x91, 0x2018}, {0x94, 0x201D}, {0x96, 0x2013}, {0x97, 0x2014},
      {0x99, 0x2122}, {0x9C, 0x0153}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
      // Unassigned in 1252: kept as the C1 control of the same number both ways.
      {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(AnsiToUtf16(byte), std::u16string(1, c.unit));
    // Starts true so that the check below proves the conversion clears the flag, not merely that
    // it leaves it alone.
    bool lossy = true;
    EXPECT_EQ(Utf16ToAnsi(std::u16string(1, c.unit), &lossy), byte);
    EXPECT_FALSE(lossy);
  }
  // C1 controls that 1252 uses for other characters have no byte of their own.
  bool lossy = false;
  // Byte 0x80 is already the euro sign, so U+0080 has nowhere to go. U+0100 gives '?' too, not a
  // look-alike A.
  EXPECT_EQ(Utf16ToAnsi(u"\u0080\u0100\u4E2D", &lossy), "???");
  EXPECT_TRUE(lossy);
  // A surrogate pair is one character, so one '?'.
  EXPECT_EQ(Utf16ToAnsi(u"a\U0001D11Eb"), "a?b");
}

TEST(BuiltInTables, EveryByteRoundTrips) {
  for (UINT cp : {1252u, 437u}) {
    // All 256 bytes go through as one string, so getting it back also proves that no two bytes
    // decode to the same character.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const auto wide = platform::text::CodePageToUtf16(cp, all);
    ASSERT_TRUE(wide.has_value()) << cp;
    EXPECT_EQ(platform::text::Utf16ToCodePage(cp, *wide), all) << cp;
  }
}

// The C library's tables are an independent check of ours where it has them (glibc leaves the
// five unassigned bytes of 1252 out).
TEST(BuiltInTables, AgreeWithIconv) {
  for (auto [cp, charset] : {std::pair<UINT, const char*>{1252, "CP1252"}, {437, "CP437"}}) {
    for (int b = 0x80; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      std::u16string theirs;
      // Asks the iconv layer directly because CodePageToUtf16 answers nullopt both for an unknown
      // charset and for invalid input, and the two need different handling here.
      const auto outcome = platform::text::codepage::DecodeCharset(charset, byte, theirs);
      // Leaves the whole test, so when CP1252 is missing CP437 is not compared either.
      if (!outcome.known) GTEST_SKIP() << "iconv lacks " << charset;
      if (outcome.invalid) continue;
      EXPECT_EQ(platform::text::CodePageToUtf16(cp, byte), theirs) << cp << " byte " << b;
    }
  }
}

TEST(Oem437, BoxDrawingAndBack) {
  EXPECT_EQ(OemToUtf16("\xC9\xCD\xBB\xB0\x9E\xE1"), u"\u2554\u2550\u2557\u2591\u20A7\u00DF");
  bool lossy = true;
  // U+2302 is the picture 437 screens showed for byte 0x7F. It is not mapped back to that byte, so
  // it counts as lost.
  EXPECT_EQ(Utf16ToOem(u"\u00C7\u00FC\u2302", &lossy), "\x80\x81?");
  EXPECT_TRUE(lossy);
}

TEST(MachineCodePages, DefaultsAndSetting) {
  CodePageGuard guard;
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);

  EXPECT_FALSE(platform::text::SetMachineCodePages(12345, 866));
  // CP_ACP means "the machine's ANSI page", so it cannot itself say which page that is. The check
  // after it shows that neither refused call changed anything, although 866 alone would have been
  // accepted.
  EXPECT_FALSE(platform::text::SetMachineCodePages(CP_ACP, 866));
  EXPECT_EQ(GetACP(), 1252u);
  ASSERT_TRUE(platform::text::SetMachineCodePages(1251, 866));
  EXPECT_EQ(GetACP(), 1251u);
  EXPECT_EQ(GetOEMCP(), 866u);
  EXPECT_STREQ(std::getenv("PLATFORM_CODEPAGES"), "1251,866");
  EXPECT_EQ(AnsiToUtf16("\xCF\xF0\xE8"), u"\u041F\u0440\u0438");
  EXPECT_EQ(Utf16ToAnsi(u"\u041F\u0440\u0438"), "\xCF\xF0\xE8");
  // The same letter is CF in 1251 and 8F in 866, so this would fail if the two settings were
  // swapped or the old 437 were still in use.
  EXPECT_EQ(OemToUtf16("\x8F"), u"\u041F");
}

TEST(CodePages, ThroughIconv) {
  struct Case {
    const char* name;
    UINT codePage;
    std::string bytes;
    std::u16string text;
  };
  // The bytes are compared on the way back as well, so each entry must be the exact form the
  // encoder writes. In UTF-7, U+20AC is the bits 001000 001010 110000 after padding, which are I,
  // K and w in base64, and the '-' is needed because the following "b" is a base64 letter too. The
  // UTF-16BE string needs its length because it begins with a zero byte.
  const std::vector<Case> cases = {
      {"Cyrillic", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"Shift_JIS", 932, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},
      {"Latin-9 euro", 28605, "\xA4", u"\u20AC"},
      {"Latin-1", 28591, "\xE9", u"\u00E9"},
      {"UTF-16BE", 1201, std::string("\x00\x41\x20\xAC", 4), u"A\u20AC"},
      {"UTF-7", 65000, "a+IKw-b", u"a\u20ACb"},
      {"UTF-8 by number", 65001, "\xE2\x82\xAC", u"\u20AC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::text::CodePageToUtf16(c.codePage, c.bytes), c.text);
    EXPECT_EQ(platform::text::Utf16ToCodePage(c.codePage, c.text), c.bytes);
  }
}

TEST(CodePages, InvalidOrUnknown) {
  EXPECT_FALSE(platform::text::CodePageToUtf16(932, "\x93").has_value()) << "lone lead byte";
  EXPECT_FALSE(platform::text::CodePageToUtf16(65001, "\xC3").has_value());
  EXPECT_FALSE(platform::text::CodePageToUtf16(12345, "a").has_value()) << "unknown code page";
  // Unlike Utf16ToAnsi, which puts '?' for such a character, these calls give up the whole string.
  EXPECT_FALSE(platform::text::Utf16ToCodePage(1251, u"\u00E9").has_value()) << "no such character";
  EXPECT_FALSE(platform::text::Utf16ToCodePage(1252, u"\u4E2D").has_value());
  EXPECT_FALSE(platform::text::Utf16ToCodePage(65001, u"\xD800").has_value());
}

TEST(Charsets, ByName) {
  EXPECT_EQ(platform::text::CharsetToUtf16("ISO-8859-15", "\xA4"), u"\u20AC");
  EXPECT_EQ(platform::text::CharsetToUtf16("Shift_JIS", "\x82\xA0"), u"\u3042");
  EXPECT_EQ(platform::text::Utf16ToCharset("UTF-16BE", u"A"), std::string("\x00\x41", 2));
  EXPECT_FALSE(platform::text::Utf16ToCharset("ASCII", u"\u00E9").has_value());
  EXPECT_FALSE(platform::text::CharsetToUtf16("no-such-charset", "a").has_value());
  // UTF-8 asked for by name is strict as well: a bad byte gives nullopt, not U+FFFD.
  EXPECT_FALSE(platform::text::CharsetToUtf16("UTF-8", "\xFF").has_value());
}

TEST(WideStrings, LengthAndCopy) {
  EXPECT_EQ(platform::text::WideLength(u"abc"), 3u);
  EXPECT_EQ(platform::text::WideLength(nullptr), 0u);
  EXPECT_EQ(platform::text::FromWide(u"x\u00E9"), u"x\u00E9");
  EXPECT_EQ(platform::text::FromWide(nullptr), u"");
}

}  // namespace
