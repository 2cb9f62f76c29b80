/*
 * Checks GUID parsing, formatting and creation against one sample value and tables of good and bad
 * text. The parser is tested directly in its brace modes, then through the COM calls, whose result
 * codes and buffer limits are checked too. Created GUIDs are random, so only their fixed bits and
 * their distinctness are tested.
 */
#include "platform/base/guid.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::guid::Braces;

// Data4 holds its bytes in text order, so B3 1D is the fourth group and the other six bytes are
// the last.
constexpr GUID kSample = {0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};

TEST(Guid, ParsesAndFormats) {
  struct Case {
    const char* text;
    Braces braces;
  };
  const std::vector<Case> accepted = {
      {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", Braces::Required},
      {"{6b29fc40-ca47-1067-b31d-00dd010662da}", Braces::Required},
      {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", Braces::Optional},
      {"6B29FC40-CA47-1067-B31D-00DD010662DA", Braces::Optional},
      {"6b29fc40-Ca47-1067-b31D-00dd010662DA", Braces::None},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::guid::Parse(c.text, c.braces), kSample);
  }
  EXPECT_EQ(platform::guid::Format(kSample), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  EXPECT_EQ(platform::guid::FormatW(kSample, false), u"6B29FC40-CA47-1067-B31D-00DD010662DA");
}

TEST(Guid, RejectsBadText) {
  // The last row passes its length explicitly, because a plain literal would end at the embedded
  // zero. At 38 characters with both braces it passes the length checks, so the zero itself must
  // be refused as a digit.
  const std::vector<std::string> rejected = {
      "",
      "{}",
      "6B29FC40-CA47-1067-B31D-00DD010662DA",          // braces required
      "{6B29FC40-CA47-1067-B31D-00DD010662DA",         // no closing brace
      "{6B29FC40-CA47-1067-B31D-00DD010662DA}x",       // trailing text
      "{6B29FC40-CA47-1067-B31D-00DD010662D}",         // one digit short
      "{6B29FC40-CA47-1067-B31D-00DD010662DAA}",       // one digit long
      "{6B29FC40-CA47-1067-B31D00-DD010662DA}",        // dash misplaced
      "{6B29FC40 CA47-1067-B31D-00DD010662DA}",        // blank for a dash
      "{6B29FC4G-CA47-1067-B31D-00DD010662DA}",        // not hex
      "{+B29FC40-CA47-1067-B31D-00DD010662DA}",        // sign
      "{0x29FC40-CA47-1067-B31D-00DD010662DA}",        // prefix
      std::string("{6B29FC40-CA47-1067-B31D-00DD010662D\0}", 38),
  };
  for (const auto& text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(platform::guid::Parse(text).has_value());
  }
  // The same text is accepted under Required and Optional, so here the mode alone causes the
  // refusal.
  EXPECT_FALSE(platform::guid::Parse("{6B29FC40-CA47-1067-B31D-00DD010662DA}", Braces::None).has_value());
}

TEST(Guid, ComCalls) {
  CLSID clsid;
  EXPECT_EQ(CLSIDFromString(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, kSample));
  // CLSIDFromString parses with the default mode, which requires braces.
  EXPECT_EQ(CLSIDFromString(u"6B29FC40-CA47-1067-B31D-00DD010662DA", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"Some.ProgId", &clsid), CO_E_CLASSSTRING);
  // A null text counts as success and yields the null id, unlike malformed text, which yields an
  // error.
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));

  IID iid;
  EXPECT_EQ(IIDFromString(u"{6b29fc40-ca47-1067-b31d-00dd010662da}", &iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, kSample));
  EXPECT_EQ(IIDFromString(u"{nonsense}", &iid), E_INVALIDARG);

  WCHAR text[39];
  EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0) << "no room for the terminator";
  EXPECT_EQ(StringFromGUID2(kSample, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{6B29FC40-CA47-1067-B31D-00DD010662DA}");
}

TEST(Guid, CreatedGuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    UUID u;
    ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
    // The version is the top four bits of Data3, and the variant the top two bits of Data4[0].
    EXPECT_EQ(u.Data3 >> 12, 4);
    EXPECT_EQ(u.Data4[0] & 0xC0, 0x80);
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    seen.insert(platform::guid::Format(u));
    seen.insert(platform::guid::Format(g));
  }
  // Two GUIDs in each of 200 rounds make 400; the set drops duplicates, so a single repeat would
  // lower the count.
  EXPECT_EQ(seen.size(), 400u);
}

}  // namespace
