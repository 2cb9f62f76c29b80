#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/library/ftp/filexfer/xml/xml_test_support.h"
#include "application/library/ftp/filexfer/xml/xml_tokenizer.h"

namespace ashgrove {
namespace {

using testing::Token;
using testing::Tokenize;

// The attributes of the first start tag of a document, as "name=value" lines.
std::vector<std::string> AttributesOf(const std::string& tag) {
  CASCIITokenizer tokenizer;
  tokenizer.Init(tag, nullptr);
  int type = 0;
  ECString name;
  tokenizer.NextToken(&type, &name);
  EXPECT_EQ(type, XML_TOKEN_START_TAG);
  ECAttributeList list;
  tokenizer.TakeAttributes(list);
  std::vector<std::string> lines;
  const ECString* value = list.GetFirstValue();
  for (const ECString* n = list.GetFirstName(); n != nullptr; n = list.GetNextName(), value = list.GetNextValue())
    lines.push_back(testing::Utf8(n->view()) + "=" + testing::Utf8(value->view()));
  return lines;
}

TEST(XmlTokenizerTest, EveryKindOfToken) {
  const std::vector<Token> expected = {
      {XML_TOKEN_PI, "<?xml version=\"1.0\"?>"},
      {XML_TOKEN_TEXT, "\n"},
      {XML_TOKEN_DECLARATION, "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">"},
      {XML_TOKEN_START_TAG, "a"},
      {XML_TOKEN_COMMENT, "<!-- a > b -->"},
      {XML_TOKEN_CDATA, "<![CDATA[x<y>]]>"},
      {XML_TOKEN_TEXT, "t & u"},
      {XML_TOKEN_START_TAG, "empty"},
      {XML_TOKEN_END_TAG, "empty"},
      {XML_TOKEN_END_TAG, "a"},
  };
  EXPECT_EQ(Tokenize("<?xml version=\"1.0\"?>\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">"
                     "<a><!-- a > b --><![CDATA[x<y>]]>t &amp; u<empty/></a>  "),
            expected);
}

TEST(XmlTokenizerTest, ADoctypeWithAnInternalSubsetEndsAtItsBracket) {
  const std::vector<Token> expected = {
      {XML_TOKEN_DECLARATION, "<!DOCTYPE x [<!ELEMENT x (#PCDATA)>]>"},
      {XML_TOKEN_START_TAG, "x"},
      {XML_TOKEN_END_TAG, "x"},
  };
  EXPECT_EQ(Tokenize("<!DOCTYPE x [<!ELEMENT x (#PCDATA)>]><x/>   "), expected);
}

TEST(XmlTokenizerTest, AttributeValuesFollowTheirQuotes) {
  EXPECT_EQ(AttributesOf("<e a=\"x &amp; y\" b='1=2' c=plain d = \"sp\">"),
            (std::vector<std::string>{"a=x & y", "b=1=2", "c=plain", "d=sp"}));
  // The character after a closing quote goes with the quote.
  EXPECT_EQ(AttributesOf("<e a=\"1\"bc=\"2\">"), (std::vector<std::string>{"a=1", "c=2"}));
  // A ">" inside a quoted value does not end the tag.
  EXPECT_EQ(AttributesOf("<e name=\"a>b\" q='\"'>"), (std::vector<std::string>{"name=a>b", "q=\""}));
  EXPECT_EQ(AttributesOf("<e novalue other>  "), (std::vector<std::string>{}));
  // A quote that never closes: the tag has no end, and a value in such markup runs to its end.
  EXPECT_EQ(Tokenize("<e a=\"unterminated>  "), (std::vector<Token>{}));
  CASCIITokenizer tokenizer;
  ECString name;
  ECAttributeList list;
  EXPECT_TRUE(tokenizer.ParseStartTag(ECString(u"<e a=\"open b=c/>"), &name, list));
  EXPECT_EQ(name.str(), u"e");
  EXPECT_EQ(list.Lookup(u"a")->str(), u"open b=c");
}

TEST(XmlTokenizerTest, TheEndOfTheDataEndsTheDocument) {
  // A "<" among the last two units waits for more; there is none.
  EXPECT_EQ(Tokenize("<a>xy<"), (std::vector<Token>{{XML_TOKEN_START_TAG, "a"}, {XML_TOKEN_TEXT, "xy"}}));
  EXPECT_EQ(Tokenize("<a>x<"), (std::vector<Token>{{XML_TOKEN_START_TAG, "a"}}));
  // An unterminated tag, comment or declaration is dropped.
  EXPECT_EQ(Tokenize("<a><b c=\"1\""), (std::vector<Token>{{XML_TOKEN_START_TAG, "a"}}));
  EXPECT_EQ(Tokenize("<a><!-- never ends"), (std::vector<Token>{{XML_TOKEN_START_TAG, "a"}}));
  EXPECT_EQ(Tokenize("<!DOCTYPE never"), (std::vector<Token>{}));
  EXPECT_EQ(Tokenize("<a>text without end"), (std::vector<Token>{{XML_TOKEN_START_TAG, "a"}}));
  EXPECT_EQ(Tokenize(""), (std::vector<Token>{}));
  // An undefined entity stays as it stands.
  EXPECT_EQ(Tokenize("<a>&nbsp;</a>")[1], (Token{XML_TOKEN_TEXT, "&nbsp;"}));
}

TEST(XmlTokenizerTest, TokensAndCharactersCutByReadsComeOutWhole) {
  // Put a start tag, and then a four-byte character, across the end of the first chunk and of
  // the chunk after it.
  for (std::size_t shift = 0; shift < 16; ++shift) {
    std::string document = "<r>" + std::string(kXmlFirstChunk - 20 + shift, ' ');
    document += "<file name=\"\xF0\x9F\x98\x80\xC3\xA9\" size=\"1\"/>";
    document += std::string(kXmlReadChunk - 30, ' ') + "<x n=\"\xE4\xB8\xAD\"/></r>";
    const std::vector<Token> tokens = Tokenize(document);
    ASSERT_EQ(tokens.size(), 8u) << shift;
    EXPECT_EQ(tokens[2], (Token{XML_TOKEN_START_TAG, "file"})) << shift;
    EXPECT_EQ(tokens[5], (Token{XML_TOKEN_START_TAG, "x"})) << shift;
  }
}

TEST(XmlTokenizerTest, AMegabyteAttributeAndDeepNestingAreRead) {
  const std::string big(1 << 20, 'v');
  std::string document = "<a n=\"" + big + "\"/>";
  for (int i = 0; i < 10000; ++i) document += "<d>";
  for (int i = 0; i < 10000; ++i) document += "</d>";
  document += "  ";
  const std::vector<Token> tokens = Tokenize(document);
  ASSERT_EQ(tokens.size(), 20002u);
  EXPECT_EQ(AttributesOf("<a n=\"" + big + "\">")[0].size(), big.size() + 2);
}

TEST(XmlTokenizerTest, BinaryBytesNeverStopTheTokenizer) {
  std::string document = "<a>";
  for (int b = 0; b < 256; ++b) document.push_back(static_cast<char>(b));
  document += "</a><b/>  ";
  const std::vector<Token> tokens = Tokenize(document);
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(tokens.back(), (Token{XML_TOKEN_END_TAG, "b"}));
}

}  // namespace
}  // namespace ashgrove
