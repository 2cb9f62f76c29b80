#include <gtest/gtest.h>

#include "application/library/quillet/charsets.h"
#include "application/library/quillet/iconvert.h"
#include "application/library/quillet/quoted_printable.h"
#include "application/library/quillet/test_support.h"
#include "platform/base/version.h"

namespace quillet {
namespace {

using testing::U8;
using testing::W;

TEST(Charsets, NamesAndCodePagesBothWays) {
  EXPECT_EQ(CharsetToCodePage(u"uTf-8"), 65001u);
  EXPECT_EQ(CharsetToCodePage(u"iso-8859-15"), 28605u);
  EXPECT_EQ(CharsetToCodePage(u"UTF-32"), 65005u);
  EXPECT_EQ(CharsetToCodePage(u""), 65001u);
  EXPECT_EQ(CharsetToCodePage(u"NO-SUCH"), 65001u);
  EXPECT_EQ(CharsetToCodePage(u"ISO-2022-JP"), 50220u);
  EXPECT_EQ(CharsetToCodePage(u"EUC-JP"), 20932u);
  EXPECT_EQ(CodePageToCharset(50222), u"ISO-2022-JP");
  EXPECT_EQ(CodePageToCharset(51932), u"EUC-JP");
  EXPECT_EQ(CodePageToCharset(12345), u"UTF-8");
}

TEST(Charsets, ConvertThroughThePlatformAndGiveNothingForUnknownPages) {
  EXPECT_EQ(EncodeCharset(u"ISO-8859-1", W("Zoë")), "Zo\xEB");
  EXPECT_EQ(DecodeCharset("Zo\xEB", u"ISO-8859-1"), W("Zoë"));
  EXPECT_EQ(DecodeCharset("\xC6\xD0", u"KOI8-R"), W("фп"));
  // UTF-16 needs more bytes than the text's UTF-8 form: the result is owned, so nothing overruns.
  EXPECT_EQ(EncodeCharset(u"UTF-16", u"ab").size(), 4u);
  EXPECT_EQ(DecodeCharset("abc", u"UTF-32"), u"");  // 65005 is no code page the machine converts
}

TEST(Charsets, NarrowFormFollowsTheReportedWindowsVersion) {
  const auto saved = platform::version::Machine();
  EXPECT_EQ(WideToNarrow(W("é")), "\xC3\xA9");
  EXPECT_EQ(DefaultCharset(), u"UTF-8");
  auto xp = saved;
  xp.major = 5;
  platform::version::SetMachine(xp);
  EXPECT_EQ(WideToNarrow(W("é")), "\xE9");
  EXPECT_EQ(NarrowToWide("\xE9"), W("é"));
  EXPECT_EQ(DefaultCharset(), u"IBM437");
  platform::version::SetMachine(saved);
}

TEST(WideText, SubstringsPrefixesAndNumbers) {
  EXPECT_EQ(WstrMid(u"abc", 1, 5), u"");
  EXPECT_EQ(WstrMid(u"abc", 1, 2), u"bc");
  EXPECT_EQ(WstrMid(u"", 0, 0), u"");
  EXPECT_EQ(WstrMid(u"abc", -1, 2), u"");
  EXPECT_FALSE(WstrStartsWith(u"ab", u"abc"));
  EXPECT_TRUE(WstrStartsWith(u"ab", u""));
  EXPECT_EQ(WstrToInt(u" 42x"), 42);
  EXPECT_EQ(WstrToInt(u"abc"), -1);
  EXPECT_EQ(WstrToInt(u"99999999999999999999"), 2147483647);
}

TEST(WideText, Split) {
  EXPECT_EQ(WstrSplit(u";", u"a;;b;"), (WStringList{u"a", u"", u"b", u""}));
  EXPECT_EQ(WstrSplit(u":", u"N:x:y"), (WStringList{u"N", u"x:y"}));
  EXPECT_EQ(WstrSplit(u":", u"abc"), (WStringList{u"", u"abc"}));
  EXPECT_TRUE(WstrSplit(u";", u"").empty());
  EXPECT_EQ(WstrListAt(WstrSplit(u";", u"a"), 3), u"");
}

struct QpCase {
  const char* text;
  bool raw;
  const char* expected;
};

TEST(QuotedPrintable, Encode) {
  const QpCase cases[] = {
      {"a=b", false, "a=b"},                      // a plain line is left alone
      {"a=b\r\n", false, "a=3Db=0D=0A"},
      {"é", false, "=C3=A9"},
      {"\\\\ \\; \\: \\n\r\n", false, "=5C=5C =3B =3A n=0D=0A"},
      {"a:b\\\r\n", true, "a=3Ab=5C=0D=0A"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(U8(EncodeQuotedPrintable(W(c.text), u"UTF-8", c.raw)), c.expected) << c.text;
}

TEST(QuotedPrintable, DecodeKeepsWhatIsNoEscape) {
  const QpCase cases[] = {
      {"=41=42", false, "AB"},
      {"=3d", false, "="},           // lower-case hexadecimal digits
      {"=GZ", false, "=GZ"},         // not an escape: kept
      {"=G1", false, "=G1"},
      {"x=41y=4", false, "xAy=4"},
      {"abc=", false, "abc"},
      {"=5C=3B", false, ";"},
      {"=5C=5C", false, "\\"},
      {"=5Cx", false, "\\x"},
      {"=5C=3B", true, "\\;"},
      {"a\\;b\\\\c\\d", false, "a;b\\c\\d"},
      {"ab=\r\n cd", true, "ab cd"},  // a soft line break drops only itself
      {"ab= \r\ncd", true, "abcd"},
      {"x = 5", true, "x = 5"},
      {"ab=\r\n cd", false, "ab=\r\n cd"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(U8(DecodeQuotedPrintable(W(c.text), u"UTF-8", c.raw)), c.expected) << c.text;
  // "=00" is a byte like any other: the text goes on after it.
  EXPECT_EQ(DecodeQuotedPrintable(u"a=00b", u"UTF-8", false), std::u16string(u"a\0b", 3));
  EXPECT_EQ(DecodeQuotedPrintable(u"Zo=EB", u"ISO-8859-1", false), W("Zoë"));
}

TEST(PropertyLines, UnfoldOnlyAndEndLinesAnyWay) {
  const WStringList lines = IConvert::SplitLines(
      u"BEGIN:VCARD\r\nN:Doe;\r\n John\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=\r\n  b=0D=0A=\r\n c\r\n"
      u"X:1=\r\nN:O\\;Brien\nTEL:1\rTEL:2\r\n\r\nEND:VCARD");
  EXPECT_EQ(lines, (WStringList{u"BEGIN:VCARD", u"N:Doe;John", u"NOTE;ENCODING=QUOTED-PRINTABLE:ab=0D=0A c",
                                u"X:1=", u"N:O\\;Brien", u"TEL:1", u"TEL:2", u"END:VCARD"}));
}

TEST(PropertyLines, Parameters) {
  EXPECT_EQ(GetCharsetParameter(u"N;charset=utf-8:x"), u"UTF-8");
  EXPECT_EQ(GetCharsetParameter(u"N;CHARSET=\"ISO-8859-1\":x"), u"ISO-8859-1");
  EXPECT_EQ(GetCharsetParameter(u"N:x"), u"");
  EXPECT_EQ(GetCharsetParameter(u"N;CHARSET=KOI8-R"), u"KOI8-R");
  EXPECT_EQ(GetCharsetParameter(u"N;CHARSET=ABCDEFGHIJKLMNOPQRSTUVWXYZ:x"), u"UTF-8");
  EXPECT_EQ(EscapeValue(u"a;b\\c"), u"a\\;b\\\\c");
  EXPECT_EQ(SplitComponents(u"O\\;Brien;Sean\\\\;"), (WStringList{u"O\\;Brien", u"Sean\\\\", u""}));
  EXPECT_EQ(UnescapeValue(u"O\\;Brien\\,\\\\\\x"), u"O;Brien,\\\\x");
}

TEST(PropertyLines, DateTexts) {
  EXPECT_EQ(FormatDateText(testing::Date(2008, 3, 5, 9, 7, 2)), u"20080305T090702Z");
  const auto parsed = ParseDateText(u"20090601T080000Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->utc);
  EXPECT_EQ(parsed->fields.hour, 8);
  EXPECT_TRUE(ParseDateText(u"2009-06-01T08:00:00"));
  EXPECT_FALSE(ParseDateText(u""));
  EXPECT_FALSE(ParseDateText(u"20091301"));
}

}  // namespace
}  // namespace quillet
