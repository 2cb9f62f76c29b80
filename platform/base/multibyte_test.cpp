/*
 * Checks the conversions between byte strings and UTF-16 by their results, error codes and output.
 * Two tables list calls, and a loop per table makes each call and compares only what is meaningful
 * for that outcome. Separate tests cover null arguments, the validity of code pages, and a damaged
 * Korean text that is first measured and then converted.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/base/text.h"

namespace {

// One MultiByteToWideChar call and what it must give.
struct ToWideCase {
  const char* name;
  UINT codePage;
  DWORD flags;
  // c_str() supplies the terminator that a length of -1 counts, so the rows need not spell it out.
  std::string input;
  int length;     // -1: NUL-terminated
  int outLength;  // room offered (0 asks for the size)
  int result;
  DWORD error;              // checked when result is 0
  std::u16string expected;  // checked when result is not 0 and room was offered
};

TEST(MultiByteToWideChar, Conventions) {
  // The size query adds one unit for the three-byte character, a surrogate pair for the four-byte
  // one and the terminator: 1 + 2 + 1 = 4. "abc" with its terminator needs 4 units and is offered
  // 3. The CP_ACP and CP_OEMCP rows depend on the machine code pages of the process: 0x80 is
  // U+20AC in 1252 but not in 1251.
  const std::vector<ToWideCase> cases = {
      {"terminator counted with -1", CP_UTF8, 0, "ab", -1, 10, 3, 0, std::u16string(u"ab\0", 3)},
      {"explicit length has no terminator", CP_UTF8, 0, "abc", 2, 10, 2, 0, u"ab"},
      {"size query", CP_UTF8, 0, "\xE2\x82\xAC\xF0\x9D\x84\x9E", -1, 0, 4, 0, u""},
      {"exact room", CP_ACP, 0, "\x80x", 2, 2, 2, 0, u"\u20ACx"},
      {"too small", CP_ACP, 0, "abc", -1, 3, 0, ERROR_INSUFFICIENT_BUFFER, u""},
      {"bad UTF-8 replaced", CP_UTF8, 0, "a\xFF", 2, 10, 2, 0, u"a\uFFFD"},
      {"bad UTF-8 refused", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, 10, 0, ERROR_NO_UNICODE_TRANSLATION, u""},
      {"refused even on a size query", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3", 1, 0, 0,
       ERROR_NO_UNICODE_TRANSLATION, u""},
      {"1252 has no invalid bytes", 1252, MB_ERR_INVALID_CHARS, "\x81\x9D", 2, 10, 2, 0, u"\u0081\u009D"},
      {"OEM code page", CP_OEMCP, 0, "\xB0", 1, 10, 1, 0, u"\u2591"},
      {"DBCS lead byte alone refused", 932, MB_ERR_INVALID_CHARS, "\x93", 1, 10, 0, ERROR_NO_UNICODE_TRANSLATION,
       u""},
      {"zero length", CP_UTF8, 0, "a", 0, 10, 0, ERROR_INVALID_PARAMETER, u""},
      {"length below -1", CP_UTF8, 0, "a", -2, 10, 0, ERROR_INVALID_PARAMETER, u""},
      {"unknown code page", 12345, 0, "a", 1, 10, 0, ERROR_INVALID_PARAMETER, u""},
      {"precomposed flag not for UTF-8", CP_UTF8, MB_PRECOMPOSED, "a", 1, 10, 0, ERROR_INVALID_FLAGS, u""},
      {"precomposed flag for 1252", 1252, MB_PRECOMPOSED, "a", 1, 10, 1, 0, u"a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The buffer is larger than the largest room offered, 10. The filler makes units that were
    // counted but not written show up in the comparison.
    std::vector<WCHAR> out(16, u'#');
    // None of the rows expects this value, so a call that fails without setting its error is
    // noticed.
    SetLastError(0xDEAD);
    const int n = MultiByteToWideChar(c.codePage, c.flags, c.input.c_str(), c.length,
                                      c.outLength ? out.data() : nullptr, c.outLength);
    EXPECT_EQ(n, c.result);
    if (n == 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    // A size query writes nothing, so there is no text to compare. Building the string from n
    // keeps a converted terminator in the comparison.
    if (n > 0 && c.outLength > 0) {
      EXPECT_EQ(std::u16string(out.data(), static_cast<std::size_t>(n)), c.expected);
    }
  }
}

TEST(MultiByteToWideChar, NullArguments) {
  WCHAR out[4];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, out, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A null output is refused because room for 4 units is claimed; with a room of 0 it would be a
  // size query.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", -1, nullptr, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// One WideCharToMultiByte call and what it must give. The error counts only when result is 0, and
// usedDefault only when the call succeeds and askUsedDefault is set.
struct ToNarrowCase {
  const char* name;
  UINT codePage;
  DWORD flags;
  std::u16string input;
  int length;
  int outLength;
  const char* defaultChar;
  bool askUsedDefault;
  int result;
  DWORD error;
  std::string expected;
  BOOL usedDefault;
};

TEST(WideCharToMultiByte, Conventions) {
  const std::vector<ToNarrowCase> cases = {
      {"terminator counted", CP_UTF8, 0, u"\u00E9", -1, 10, nullptr, false, 3, 0, std::string("\xC3\xA9\0", 3), 0},
      {"size query", CP_UTF8, 0, u"\U0001D11E", -1, 0, nullptr, false, 5, 0, "", 0},
      {"too small", CP_UTF8, 0, u"\u20AC", 1, 2, nullptr, false, 0, ERROR_INSUFFICIENT_BUFFER, "", 0},
      {"lone surrogate replaced", CP_UTF8, 0, u"\xD800", 1, 10, nullptr, false, 3, 0, "\xEF\xBF\xBD", 0},
      {"lone surrogate refused", CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, 10, nullptr, false, 0,
       ERROR_NO_UNICODE_TRANSLATION, "", 0},
      {"default char not for UTF-8", CP_UTF8, 0, u"a", 1, 10, "?", false, 0, ERROR_INVALID_PARAMETER, "", 0},
      {"used-default flag not for UTF-8", CP_UTF8, 0, u"a", 1, 10, nullptr, true, 0, ERROR_INVALID_PARAMETER, "",
       0},
      {"unmappable gets '?'", CP_ACP, 0, u"a\u4E2D", 2, 10, nullptr, true, 2, 0, "a?", TRUE},
      {"caller's default char", 1252, WC_NO_BEST_FIT_CHARS, u"\u4E2Db", 2, 10, "*", true, 2, 0, "*b", TRUE},
      {"nothing defaulted", 1252, 0, u"\u20AC", 1, 10, nullptr, true, 1, 0, "\x80", FALSE},
      {"DBCS output", 932, 0, u"\u65E5", 1, 10, nullptr, true, 2, 0, "\x93\xFA", FALSE},
      {"DBCS unmappable", 932, 0, u"\u0100", 1, 10, nullptr, true, 1, 0, "?", TRUE},
      {"invalid-chars flag only for UTF-8", 1252, WC_ERR_INVALID_CHARS, u"a", 1, 10, nullptr, false, 0,
       ERROR_INVALID_FLAGS, "", 0},
      {"unknown code page", 12345, 0, u"a", 1, 10, nullptr, false, 0, ERROR_INVALID_PARAMETER, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out(16, '#');
    // Neither TRUE nor FALSE, so a successful call that leaves the flag unwritten fails the
    // comparison.
    BOOL used = 77;
    SetLastError(0xDEAD);
    const int n = WideCharToMultiByte(c.codePage, c.flags, c.input.c_str(), c.length,
                                      c.outLength ? out.data() : nullptr, c.outLength, c.defaultChar,
                                      c.askUsedDefault ? &used : nullptr);
    EXPECT_EQ(n, c.result);
    if (n == 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    if (n > 0 && c.outLength > 0) {
      EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(n)), c.expected);
    }
    if (n > 0 && c.askUsedDefault) {
      EXPECT_EQ(used, c.usedDefault);
    }
  }
}

TEST(CodePageValidity, KnownAndUnknown) {
  EXPECT_TRUE(IsValidCodePage(CP_UTF8));
  EXPECT_TRUE(IsValidCodePage(1252));
  EXPECT_TRUE(IsValidCodePage(437));
  EXPECT_TRUE(IsValidCodePage(1251));
  // The conversions accept CP_ACP because they resolve it to a real page first; as a page number
  // of its own it is not valid.
  EXPECT_FALSE(IsValidCodePage(CP_ACP));
  EXPECT_FALSE(IsValidCodePage(12345));
}

}  // namespace

// The C library's CP949 converter reports a bad last pair only after taking it: the conversion
// ends there instead of stepping past the input.
TEST(MultiByteToWideChar, BadLastPairInKorean) {
  const std::string bytes("n\x9B\x04\xA2\xE8");
  const int length = static_cast<int>(bytes.size());
  // The length is explicit, so no terminator is counted, and the size found here is the exact room
  // used below.
  const int needed = MultiByteToWideChar(949, 0, bytes.data(), length, nullptr, 0);
  ASSERT_GT(needed, 0);
  std::u16string text(static_cast<std::size_t>(needed), u'\0');
  ASSERT_EQ(MultiByteToWideChar(949, 0, bytes.data(), length, text.data(), needed), needed);
  // 0x9B cannot pair with 0x04, so it is replaced alone and 0x04 is kept. The last pair, A2 E8,
  // becomes a single U+FFFD, which gives 4 units for 5 bytes.
  EXPECT_EQ(text, u"n\uFFFD\x04\uFFFD");
  // With the flag even a size query fails, because the whole input is decoded before the output
  // room is looked at.
  EXPECT_EQ(MultiByteToWideChar(949, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}
