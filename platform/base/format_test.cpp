#include "platform/base/format.h"

#include <cstdarg>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A row holds the format, what the formatter made of it with its arguments, and what it must be.
template <typename Char>
struct Row {
  const Char* format;
  std::basic_string<Char> actual;
  std::basic_string<Char> expected;
};

template <typename... Args>
Row<char> R(const char* expected, const char* format, Args... args) {
  return {format, platform::Format(format, args...), expected};
}

template <typename... Args>
Row<char16_t> W(const char16_t* expected, const char16_t* format, Args... args) {
  return {format, platform::FormatW(format, args...), expected};
}

const void* const kPointer = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x12FF7C));

TEST(Format, NarrowSpecifiers) {
  const std::vector<Row<char>> rows = {
      // Integers and their sizes.
      R("42 -42 42", "%d %i %u", 42, -42, 42u),
      R("-1 4294967295", "%ld %lu", -1, 0xFFFFFFFFu),  // long is 32 bits, as on Windows
      R("123456789abc", "%I64x", 0x123456789ABCull),
      R("000000123456789ABC", "%018I64X", 0x123456789ABCull),
      R("0000000000ffffffff", "%018I64x", 0xFFFFFFFFull),
      R("-9223372036854775808", "%I64d", static_cast<long long>(INT64_MIN)),
      R("18446744073709551615", "%I64u", ~0ull),
      R("-5 4294967291", "%I32d %I32u", -5, -5),
      R("ffffffffffffffff", "%Ix", static_cast<std::size_t>(-1)),  // %I: pointer size
      R("7 -1 255", "%lld %hd %hhu", 7ll, 0xFFFF, 0x1FF),
      R("11 0x11 0X11 021 0", "%x %#x %#X %#o %#x", 17, 17, 17, 17, 0),
      // Flags, width and precision.
      R("[   42][42   ][00042][+42][ 42]", "[%5d][%-5d][%05d][%+d][% d]", 42, 42, 42, 42, 42),
      R("[  00042][-0042][]", "[%7.5d][%05.4d][%.0d]", 42, -42, 0),
      R("[   -42][-42   ]", "[%*d][%*d]", 6, -42, -6, -42),
      R("[hel][  he]", "[%.3s][%*.*s]", "hello", 4, 2, "hello"),
      R("[ab]", "[%.*s]", -1, "ab"),  // negative precision: none
      // Strings and characters of either width.
      R("narrow wide wide narrow", "%s %S %ls %hs", "narrow", u"wide", u"wide", "narrow"),
      R("wide", "%ws", u"wide"),
      R("caf\xE9 \x80", "%S %S", u"caf\u00E9", u"\u20AC"),  // through the ANSI code page
      R("x?", "%S", u"x\u4E2D"),
      R("(null) (null)", "%s %S", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
      R("a b c \x80", "%c %C %hc %lc", 'a', u'b', 'c', u'\u20AC'),
      R("[   x]", "[%4c]", 'x'),
      R("[000ab][ab   ][00x]", "[%05s][%-05s][%03c]", "ab", "ab", 'x'),  // '0' pads text with zeros too
      // Pointers: 16 upper-case hex digits.
      R("000000000012FF7C", "%p", kPointer),
      R("[0000000000000000  ]", "[%-18p]", static_cast<const void*>(nullptr)),
      // Floating point.
      R("3.141593 3.14 3.1416e+00 3.1416E+00", "%f %.2f %.4e %.4E", 3.14159265, 3.14159265, 3.14159265, 3.14159265),
      R("0.0001 1e+06 100000", "%g %g %g", 0.0001, 1e6, 1e5),
      R("[  1.50][1.50  ][001.50][+1.5]", "[%6.2f][%-6.2f][%06.2f][%+.1f]", 1.5, 1.5, 1.5, 1.5),
      R("2.500000", "%Lf", 2.5),  // long double is double on Windows
      // %n writes nothing and the arguments after it stay in place; %% and unknown letters.
      R("ab7", "a%nb%d", static_cast<int*>(nullptr), 7),
      R("100% y", "%d%% %y", 100),
      R("end", "end%"),
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format);
    EXPECT_EQ(row.actual, row.expected);
  }
}

TEST(Format, WideSpecifiers) {
  const std::vector<Row<char16_t>> rows = {
      W(u"wide narrow", u"%s %S", u"wide", "narrow"),  // %s is the format's own width
      W(u"narrow wide narrow wide", u"%hs %ls %hS %ws", "narrow", u"wide", "narrow", u"wide"),
      W(u"\u20AC \u00E9", u"%S %hs", "\x80", "\xE9"),  // narrow text read in the ANSI code page
      W(u"x y", u"%c %C", u'x', 'y'),
      W(u"[0000000042][  2a]", u"[%010I64d][%4x]", 42ll, 42),
      W(u"000000000012FF7C", u"%p", kPointer),
      W(u"1.25", u"%.2f", 1.25),
      W(u"[\u4E2D  ]", u"[%-3s]", u"\u4E2D"),
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::Format("%S", row.format));
    EXPECT_EQ(row.actual, row.expected);
  }
}

int CallSnprintf(char* buffer, std::size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = _vsnprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

TEST(Format, SnprintfBufferRules) {
  struct Case {
    std::size_t count;
    int result;
    std::string buffer;  // the whole 8-byte buffer after the call ('#' untouched)
  };
  const std::vector<Case> cases = {
      {8, 5, std::string("hello\0##", 8)},  // fits with its terminator
      {6, 5, std::string("hello\0##", 8)},
      {5, 5, "hello###"},                     // fits exactly: no terminator
      {3, -1, "hel#####"},                    // too long: count characters, no terminator
      {0, -1, "########"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    char buffer[8];
    std::fill(buffer, buffer + 8, '#');
    EXPECT_EQ(CallSnprintf(buffer, c.count, "%s", "hello"), c.result);
    EXPECT_EQ(std::string(buffer, 8), c.buffer);
  }
  EXPECT_EQ(CallSnprintf(nullptr, 0, "%d", 12345), 5) << "size query";
  EXPECT_EQ(CallSnprintf(nullptr, 4, "%d", 12345), -1);
  EXPECT_EQ(CallSnprintf(nullptr, 0, "%999999999d", 1), -1) << "absurd width";
}

TEST(Format, WideSnprintf) {
  WCHAR buffer[6];
  EXPECT_EQ(_snwprintf(buffer, 6, u"%S=%d", "ab", 7), 4);
  EXPECT_EQ(std::u16string(buffer), u"ab=7");
  EXPECT_EQ(_snwprintf(buffer, 3, u"%s", u"long"), -1);
  EXPECT_EQ(std::u16string(buffer, 3), u"lon");
  char narrow[4];
  EXPECT_EQ(_snprintf(narrow, sizeof narrow, "%I64u", 123ull), 3);
  EXPECT_STREQ(narrow, "123");
}

}  // namespace
