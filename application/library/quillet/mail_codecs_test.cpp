/*
 * Checks the Base64, address and date conversions on literal inputs, without files or other
 * processes. The Base64 and address cases compare exact strings, including line ends and
 * separators. The date cases run inside a zone scope, because both date functions depend on the
 * machine's zone; without it the expected values would change from one machine to the next.
 */
#include <gtest/gtest.h>

#include "application/library/quillet/mail_address.h"
#include "application/library/quillet/mail_base64.h"
#include "application/library/quillet/mail_date.h"
#include "application/library/quillet/test_support.h"

namespace quillet {
namespace {

using testing::Date;

TEST(MailBase64, LinesAndPadding) {
  const std::string bytes57(57, 'x');
  const std::string encoded = Base64Encode(bytes57);
  EXPECT_EQ(encoded.size(), 76u + 4u);
  EXPECT_TRUE(encoded.ends_with("\r\n\r\n"));
  EXPECT_EQ(Base64Encode(""), "\r\n");
  // The first 57 bytes fill 76 characters plus CR LF, so position 78 starts the group of the one
  // byte left over.
  EXPECT_EQ(Base64Encode(std::string(58, 'x')).substr(78), "eA==\r\n");
  EXPECT_EQ(Base64Decode(Base64Encode(std::string(1000, '\xA5'))), std::string(1000, '\xA5'));
}

TEST(MailBase64, DecodeSkipsWhatIsNotBase64) {
  EXPECT_EQ(Base64Decode("TQ=="), "M");
  EXPECT_EQ(Base64Decode("TW Fu"), "Man");
  EXPECT_EQ(Base64Decode("TWE=rest"), "Ma");
  EXPECT_EQ(Base64Decode("TW!Fu\r\n"), "Man");
  EXPECT_EQ(Base64Decode("=TWFu"), "");
}

TEST(MailAddress, HeaderValueToList) {
  EXPECT_EQ(FormatAddressList("\"Doe, John\" <john@example.com>, jane@example.org"),
            "john@example.com;jane@example.org");
  EXPECT_EQ(FormatAddressList("postmaster"), "postmaster");
  EXPECT_EQ(FormatAddressList("Friends: a@b.c, (x) d@e.f;, g@h"), "a@b.c;d@e.f;g@h");
  EXPECT_EQ(FormatAddressList("Empty:;"), "");
  EXPECT_EQ(FormatAddressList("x@unspecified-domain"), "x@unspecified-domain");
  EXPECT_EQ(FormatAddressList("<@route.a,@route.b:joe@example.com>"), "joe@example.com");
  EXPECT_EQ(FormatAddressList("O\\;Brien <ob@x.y>"), "ob@x.y");
  const auto list = ParseAddressList("john@example.com (John Doe)");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "John Doe");
  EXPECT_EQ(ParseAddressList("\"Jo \\\"J\\\" Doe\" <jo@x>")[0].name, "Jo \"J\" Doe");
}

TEST(MailAddress, ListToHeaderValue) {
  EXPECT_EQ(FormatRecipientList(u"a@b.c; Bob"), u"<a@b.c>,\"Bob\"");
  // The empty entry after the last ";" still brings its separator along, but no name.
  EXPECT_EQ(FormatRecipientList(u"a@b.c;"), u"<a@b.c>,");
  EXPECT_EQ(FormatRecipientList(u""), u"");
}

TEST(MailDate, Parse) {
  const testing::ZoneScope zone(testing::kCentralEurope);
  struct Case {
    const char* text;
    DATE expected;
  };
  // Expected values are Central European wall time. 10:49:18 GMT is 11:49:18 in December and
  // 12:49:18 in July; 12:00:60 EST is read as 12:00:59, which is 17:00:59 UTC and 18:00:59 here.
  const Case cases[] = {
      {"Tue, 15 Dec 2026 11:49:18 +0100", Date(2026, 12, 15, 11, 49, 18)},
      {"15 December 2026 10:49:18 GMT", Date(2026, 12, 15, 11, 49, 18)},
      {"15-Jul-2026 10:49:18 +0000", Date(2026, 7, 15, 12, 49, 18)},  // summer time of that date
      {"1 Jan 70 00:00:00 Z", Date(1970, 1, 1, 1)},
      {"1 Jan 48 00:00", Date(2048, 1, 1)},  // no zone: local time
      {"1 Jan 2026 12:00:60 EST", Date(2026, 1, 1, 18, 0, 59)},
      {"1 Jan 2026 12:00 -0630", Date(2026, 1, 1, 19, 30)},
      {"1 Jan 2026 12:00 +0099", Date(2026, 1, 1, 13)},   // no valid offset: UTC
      {"1 Jan 2026 12:00 CEST", Date(2026, 1, 1, 12)},    // an unknown zone: local time
      {"1 Jan 2026 12:00 J", Date(2026, 1, 1, 12)},
      {"1/2/2026", Date(2026, 1, 2, 1)},
      {"1 Jan 2026", Date(2026, 1, 1, 1)},
      {"1 Jan 60 00:00", 0},
      {"32 Jan 2026", 0},
      {"Tue, 0 Jan 2026", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMailDate(c.text), c.expected) << c.text;
  // 1024 characters is the shortest length that the parser turns down before scanning.
  EXPECT_EQ(ParseMailDate(std::string(1024, '1')), 0);
}

TEST(MailDate, FormatUsesTheOffsetOfTheDate) {
  const testing::ZoneScope zone(testing::kCentralEurope);
  EXPECT_EQ(FormatMailDate(Date(2026, 12, 15, 11, 49, 18)), "Tue, 15 Dec 2026 11:49:18 +0100");
  EXPECT_EQ(FormatMailDate(Date(2026, 7, 1, 8, 0, 0)), "Wed, 01 Jul 2026 08:00:00 +0200");
  // A POSIX zone string counts hours west of UTC as positive, so 3:30 here comes out as -0330.
  const testing::ZoneScope west("<-0330>3:30");
  EXPECT_EQ(FormatMailDate(Date(2026, 7, 1, 8, 0, 0)), "Wed, 01 Jul 2026 08:00:00 -0330");
}

}  // namespace
}  // namespace quillet
