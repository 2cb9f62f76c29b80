// Strings, byte arrays, attribute lists, entity coding, memory streams and the name rule.
#include <string>

#include <gtest/gtest.h>

#include "application/library/ftp/filexfer/xml/ec_attribute_list.h"
#include "application/library/ftp/filexfer/xml/ec_byte_array.h"
#include "application/library/ftp/filexfer/xml/ec_memory_file.h"
#include "application/library/ftp/filexfer/xml/ec_string.h"
#include "application/library/ftp/filexfer/xml/item_name.h"
#include "application/library/ftp/filexfer/xml/xml_entities.h"

namespace ashgrove {
namespace {

TEST(ECStringTest, SearchesReportTheirOwnNotFoundCodes) {
  const ECString text(u"ab ab\tc");
  EXPECT_EQ(text.Find(u"ab"), 0);
  EXPECT_EQ(text.Find(u"ab", 1), 3);
  EXPECT_EQ(text.Find(u"zz"), XML_NOT_FOUND);
  EXPECT_EQ(text.Find(u"c", 7), XML_NOT_FOUND);  // from at the length
  EXPECT_EQ(text.FindWhitespace(), 2);
  EXPECT_EQ(text.FindWhitespace(3), 5);
  EXPECT_EQ(text.FindWhitespace(6), XML_NO_WHITESPACE);
  EXPECT_EQ(ECString().Find(u""), XML_NOT_FOUND);
}

TEST(ECStringTest, CutsClipToTheText) {
  const ECString text(u"hello");
  struct {
    ECString result;
    const char16_t* expected;
  } const cases[] = {
      {text.Left(2), u"he"},   {text.Left(9), u"hello"}, {text.Left(0), u""},      {text.Left(-1), u""},
      {text.Right(3), u"llo"}, {text.Right(9), u"hello"}, {text.Mid(1, 3), u"ell"}, {text.Mid(3, 9), u"lo"},
      {text.Mid(5, 1), u""},   {text.Mid(2, 0), u""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.str(), c.expected);

  ECString s(u"  a b \n");
  s.Trim();
  EXPECT_EQ(s.str(), u"a b");
  s = u"abcdef";
  s.DeleteLeading(2);
  s.DeleteTrailing(1);
  EXPECT_EQ(s.str(), u"cde");
  s.DeleteTrailing(9);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.CharAt(0), 0);
  EXPECT_EQ(text.CharAt(4), u'o');
  EXPECT_EQ(text.CharAt(5), 0);
}

TEST(ECStringTest, ComparisonTreatsEmptyStringsApart) {
  EXPECT_EQ(ECString(u"a").Compare(ECString(u"b")), -1);
  EXPECT_EQ(ECString(u"b").Compare(ECString(u"a")), 1);
  EXPECT_EQ(ECString(u"a").Compare(ECString(u"a")), 0);
  EXPECT_EQ(ECString().Compare(ECString()), 0);
  EXPECT_EQ(ECString(u"a").Compare(ECString()), 1);
  EXPECT_EQ(ECString().Compare(ECString(u"a")), -1);
  EXPECT_TRUE(ECString(static_cast<const WCHAR*>(nullptr)).Equals(u""));
}

TEST(ECStringTest, FormatsWithTheWindowsSpecifiers) {
  ECString s;
  EXPECT_EQ(s.Format(u"%04d%02d%02dT%02d%02d%02dZ", 2007, 3, 15, 14, 25, 30), 16);
  EXPECT_EQ(s.str(), u"20070315T142530Z");
  const std::u16string longText(3000, u'x');
  s.Format(u"<%s>", longText.c_str());
  EXPECT_EQ(s.GetLength(), 3002);
}

TEST(ECByteArrayTest, GrowsByDoublingAndKeepsItsBytes) {
  ECByteArray array;
  ASSERT_EQ(array.Write(0, "abcd", 4), XML_OK);
  EXPECT_EQ(array.GetSize(), 4u);
  ASSERT_EQ(array.Write(4, "ef", 2), XML_OK);
  EXPECT_EQ(array.GetCapacity(), 8u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(array.GetData()), array.GetSize()), "abcdef");
  ASSERT_EQ(array.SetSize(3), XML_OK);
  EXPECT_EQ(array.GetCapacity(), 8u);
  ASSERT_EQ(array.SetSize(20, false), XML_OK);
  EXPECT_EQ(array.GetCapacity(), 20u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(array.GetData()), 3), "abc");
  ASSERT_EQ(array.Write(30, "x", 1), XML_OK);  // a gap reads as zeros
  EXPECT_EQ(array.GetSize(), 31u);
  EXPECT_EQ(array.GetData()[25], 0);
  array.SetSize(0);
  EXPECT_EQ(array.GetData(), nullptr);
}

TEST(ECAttributeListTest, NamesAndValuesWalkSideBySide) {
  ECAttributeList list;
  list.Append(u"name", u"a.txt");
  list.Append(u"size", u"12");
  list.Append(u"name", u"second");
  EXPECT_EQ(list.Lookup(u"name")->str(), u"a.txt");
  EXPECT_EQ(list.Lookup(u"none"), nullptr);

  const ECString* value = list.GetFirstValue();
  std::u16string walked;
  for (const ECString* name = list.GetFirstName(); name != nullptr; name = list.GetNextName()) {
    walked += name->str() + u"=" + value->str() + u";";
    value = list.GetNextValue();
  }
  EXPECT_EQ(walked, u"name=a.txt;size=12;name=second;");
  EXPECT_EQ(value, nullptr);

  ECAttributeList other;
  other.TakeOver(list);
  EXPECT_EQ(other.GetCount(), 3u);
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetFirstName(), nullptr);
  ASSERT_EQ(other.GetNames().size(), 3u);
  EXPECT_EQ(other.GetNames()[1].str(), u"size");
}

TEST(XmlEntitiesTest, DecodingMakesOnePass) {
  struct {
    const char16_t* in;
    const char16_t* out;
  } const cases[] = {
      {u"a &amp; b", u"a & b"},
      {u"&amp;lt;", u"&lt;"},  // a replacement is never looked at again
      {u"&lt;&#60;&#x3c;&#x3C;&gt;&#62;&#x3e;&#x3E;", u"<<<<>>>>"},
      {u"&quot;&#34;&#x22;&apos;&#39;&#x27;&#38;&#x26;", u"\"\"\"'''&&"},
      {u"&copy; &#169; &unknown", u"&copy; &#169; &unknown"},
      {u"&", u"&"},
      {u"&lt", u"&lt"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeEntities(c.in), c.out);
  EXPECT_EQ(EncodeEntities(u"a&b'c\"d<e>f"), u"a&amp;b&apos;c&quot;d&lt;e&gt;f");
  EXPECT_EQ(DecodeEntities(EncodeEntities(u"&amp; <x> 'q' \"w\"")), u"&amp; <x> 'q' \"w\"");
}

TEST(ECMemoryFileTest, ReadsWhatWasWrittenAndReopensForWriting) {
  ECMemoryFile file;
  EXPECT_EQ(file.Write("hello", 5), 5);
  EXPECT_EQ(file.GetSize(), 5);
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, 3), 3);
  EXPECT_EQ(file.Read(buffer + 3, 8), 2);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(file.Read(buffer, 8), 0);
  EXPECT_EQ(file.Read(nullptr, 0), 5);
  file.Open(nullptr, u"r+");
  EXPECT_EQ(file.Read(buffer, 8), 5);
  file.Open(nullptr, u"wb");
  EXPECT_EQ(file.GetSize(), 0);

  ECString text(u"A\u00e9");
  EXPECT_EQ(file.WriteString(text), 4);
  file.Open(nullptr, u"rb");
  ECString back;
  EXPECT_EQ(file.ReadString(8, back), 4);
  EXPECT_EQ(back.str(), text.str());
}

TEST(ItemNameTest, RemoteNamesMustStayOneLocalComponent) {
  const char16_t* safe[] = {u"a.txt", u"Music", u"R&B <live> \"x\" 'y'.mp3", u"\u00e9t\u00e9", u"\U0001F600.png",
                            u".hidden", u"CONSOLE", u"COM10", u"a..b"};
  for (const char16_t* name : safe) EXPECT_TRUE(IsSafeItemName(name)) << std::u16string(name).size();
  const char16_t* unsafe[] = {u"",    u".",       u"..",       u"..\\..\\x", u"a/b",    u"C:x",    u"a\\b",
                              u"x.",  u"x ",      u"CON",      u"con.txt",   u"Nul",    u"COM1",   u"lpt9.doc",
                              u"AUX ", u"a\u0001", u"line\nfeed", u"CONIN$"};
  for (const char16_t* name : unsafe) EXPECT_FALSE(IsSafeItemName(name)) << std::u16string(name).size();
}

}  // namespace
}  // namespace ashgrove
