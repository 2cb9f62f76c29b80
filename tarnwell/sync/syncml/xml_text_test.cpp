/*
 * Checks XmlUnescape against a table of valid and broken references, and checks that XmlEscape
 * followed by XmlUnescape gives back the original text. The two helpers wrap the buffer and sink
 * interfaces into plain string functions.
 */
#include "tarnwell/sync/syncml/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwell {
namespace {

std::string Unescape(std::string text) {
  // The text is shortened to the returned length, as the bytes behind it are leftovers of the
  // longer input.
  text.resize(XmlUnescape(text.data(), text.size()));
  return text;
}

std::string Escape(const std::string& text) {
  std::string out;
  XmlEscape(text.data(), text.size(), [&out](const char* bytes, size_t n) {
    out.append(bytes, n);
    // Zero tells XmlEscape to go on; another value would end the escaping early.
    return 0;
  });
  return out;
}

TEST(XmlText, ReferencesAreExpanded) {
  const std::pair<std::string, std::string> cases[] = {
      {"A &amp; B &lt;x&gt;", "A & B <x>"},
      {"&quot;&apos;", "\"'"},
      {"&#13;&#10;&#x41;&#X41;", "\r\nA&#X41;"},
      {"&#xe4;&#8364;&#128512;", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"AT&T", "AT&T"},  // a raw "&" from a phone stays
      {"a & b", "a & b"},
      {"&amp", "&amp"},
      {"&#;&#x;&#0;&#xD800;&#x110000;&#12a;", "&#;&#x;&#0;&#xD800;&#x110000;&#12a;"},
      {"&#999999999999;", "&#999999999999;"},
      {"a<![CDATA[<b> & ]]>c", "a<b> & c"},
      {"a<![CDATA[open", "a<![CDATA[open"},
      {"&", "&"},
      {"", ""},
  };
  for (const auto& [xml, text] : cases) EXPECT_EQ(Unescape(xml), text) << xml;
}

TEST(XmlText, EscapeAndUnescapeAreInverse) {
  const std::string texts[] = {"A & B <x>", "  lead\r\n\ttail  ", "\"q\" 'a' >", "BEGIN:VCARD\r\nN:X\r\nEND:VCARD",
                               "\xc3\xa4 &#13; &amp;"};
  for (const std::string& t : texts) {
    const std::string xml = Escape(t);
    // None of these characters may appear raw in the output, whatever the text held.
    EXPECT_EQ(xml.find_first_of("<>\"'\r"), std::string::npos) << xml;
    EXPECT_EQ(Unescape(xml), t);
  }
}

}  // namespace
}  // namespace tarnwell
