// The check of names that peers send, before they become part of a path.
#include <gtest/gtest.h>

#include <string>

#include "tarnwell/config/peer_names.h"

namespace tarnwell {
namespace {

TEST(PeerNames, PlainWindowsFileNamesOnly) {
  struct Case {
    std::u16string name;
    bool plain;
  };
  const Case cases[] = {
      {u"John Doe.vcf", true},
      {u"a", true},
      {u".profile", true},            // a leading dot is a name like any other
      {u"x..y", true},
      {u"console.txt", true},         // CON only as the whole stem
      {u"COM10", true},
      {u"COM0.txt", true},
      {u"Bild \u00e4\u00f6\u00fc.jpg", true},
      {std::u16string(255, u'n'), true},
      {u"", false},
      {std::u16string(256, u'n'), false},
      {u".", false},
      {u"..", false},
      {u"...", false},
      {u". .", false},
      {u"  ", false},
      {u"name.", false},
      {u"name ", false},
      {u"..\\..\\x", false},
      {u"../x", false},
      {u"C:x", false},
      {u"a<b", false},
      {u"a>b", false},
      {u"a\"b", false},
      {u"a|b", false},
      {u"a?b", false},
      {u"a*b", false},
      {u"tab\there", false},
      {std::u16string(u"nul\0x", 5), false},
      {u"\x1f", false},
      {u"CON", false},
      {u"con", false},
      {u"Prn.txt", false},
      {u"aux.tar.gz", false},
      {u"NUL.vcf", false},
      {u"com1", false},
      {u"COM9.jpg", false},
      {u"lpt1", false},
      {u"LPT9.x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(btIsPlainFileName(std::u16string_view(c.name)), c.plain ? TRUE : FALSE)
        << std::string(c.name.begin(), c.name.end());
  }
  EXPECT_FALSE(btIsPlainFileName(static_cast<LPCWSTR>(nullptr)));
  EXPECT_TRUE(btIsPlainFileName(u"John Doe.vcf"));
}

}  // namespace
}  // namespace tarnwell
