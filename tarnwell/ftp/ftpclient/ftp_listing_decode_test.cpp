// The decoding of the listing forms that servers send: UTF-8, UTF-16 in both orders with and
// without a byte-order mark, an 8-bit declaration before a UTF-16 body, a trailing NUL, and a
// marked body in no known form.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/text.h"
#include "tarnwell/ftp/ftpclient/ftp_listing_decode.h"

namespace tarnwell {
namespace {

const std::string kDecl = "<?xml version=\"1.0\"?>";
const std::string kUcs2Decl = "<?xml version=\"1.0\" encoding=\"ISO-10646-UCS-2\"?>";
// The document after the declaration, with a name that is not ASCII.
const std::u16string kBody = u"\n<folder-listing version=\"1.0\"><file name=\"\u00E9t\u00E9 \u20AC.txt\"/></folder-listing>\n";

std::string Utf16(const std::u16string& text, bool big) {
  std::string bytes;
  for (char16_t c : text) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    bytes += big ? hi : lo;
    bytes += big ? lo : hi;
  }
  return bytes;
}
std::u16string Wide(const std::string& ascii) { return platform::text::Utf8ToUtf16(ascii); }

std::optional<std::u16string> Decode(const std::string& bytes) {
  return FtpCli_DecodeListing(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
}

TEST(FtpListingDecode, EveryKnownFormGivesTheSameText) {
  const std::string body8 = platform::text::Utf16ToUtf8(kBody);
  struct Case {
    const char* form;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"UTF-8", kDecl + body8, Wide(kDecl) + kBody},
      {"UTF-8 ended by a NUL", kDecl + body8 + std::string(1, '\0'), Wide(kDecl) + kBody},
      {"mark, 8-bit declaration, UTF-16 big-endian", "\xFE\xFF" + kDecl + Utf16(kBody, true), Wide(kDecl) + kBody},
      {"mark, UCS-2 declaration, UTF-16 big-endian", "\xFE\xFF" + kUcs2Decl + Utf16(kBody, true),
       Wide(kUcs2Decl) + kBody},
      {"mark, all UTF-16 big-endian", "\xFE\xFF" + Utf16(Wide(kDecl) + kBody, true), Wide(kDecl) + kBody},
      {"little-endian mark, all UTF-16 with a NUL", "\xFF\xFE" + Utf16(Wide(kUcs2Decl) + kBody + u'\0', false),
       Wide(kUcs2Decl) + kBody},
      {"UCS-2 declaration, big-endian body", kUcs2Decl + Utf16(kBody, true), Wide(kUcs2Decl) + kBody},
      {"UCS-2 declaration, little-endian body", kUcs2Decl + Utf16(kBody, false), Wide(kUcs2Decl) + kBody},
      {"no known declaration: UTF-8", "<?xml version='1.0'?>" + body8, Wide("<?xml version='1.0'?>") + kBody},
      {"empty", "", u""},
  };
  for (const Case& c : cases) {
    const auto text = Decode(c.bytes);
    ASSERT_TRUE(text) << c.form;
    EXPECT_EQ(*text, c.text) << c.form;
  }
}

TEST(FtpListingDecode, AMarkBeforeNoKnownDeclarationIsRefused) {
  for (const std::string& bytes : {std::string("\xFE\xFF") + "<folder-listing/>", std::string("\xFF\xFE"),
                                   "\xFE\xFF" + Utf16(u"<?xml version='1.0'?>", true)})
    EXPECT_FALSE(Decode(bytes)) << bytes.size();
}

}  // namespace
}  // namespace tarnwell
