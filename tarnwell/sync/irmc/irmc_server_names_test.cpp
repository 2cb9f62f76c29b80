// The names a phone asks the IrMC server for: what each parses to, and the names it refuses.
#include "tarnwell/sync/irmc/irmc_server_names.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/text.h"
#include "tarnwell/sync/sync_fixture.h"

namespace tarnwell {
namespace {

using IrmcServerNames = testing::SyncStoreTest;

// Runs each row through sync_ParseNameText and compares all three outputs. Names that belong to no
// single store, such as devinfo.txt, expect store 255; the others expect 0 to 5, in the order pb,
// cal, nt, inmsg, sentmsg, outmsg.
TEST_F(IrmcServerNames, ParsesStoreTypeAndLuid) {
  struct Case {
    std::u16string name;
    UINT16 store;
    BYTE type;
    // Bytes in the ANSI code page, not UTF-16: the row with an accented name expects one byte,
    // 0xE9, for each é.
    const char* luid;
  };
  // Under luid/, the stem cc gives the change counter and carries no LUID, while any other .log
  // stem is the anchor of a change log, so 12.log yields "12".
  const Case cases[] = {
      {u"telecom/devinfo.txt", 255, SYNC_OBJ_DEVICE_INFO, ""},
      {u"telecom/rtc.txt", 255, SYNC_OBJ_REAL_TIME_CLOCK, ""},
      {u"telecom/push.txt", 255, SYNC_OBJ_SYNC_COMMAND, ""},
      {u"telecom/pb.vcf", 0, SYNC_OBJ_OBJECT, ""},
      {u"telecom/cal.vcs", 1, SYNC_OBJ_OBJECT, ""},
      {u"telecom/nt.vnt", 2, SYNC_OBJ_OBJECT, ""},
      {u"telecom/inmsg.vmg", 3, SYNC_OBJ_OBJECT, ""},
      {u"telecom/sentmsg.vmg", 4, SYNC_OBJ_OBJECT, ""},
      {u"telecom/outmsg.vmg", 5, SYNC_OBJ_OBJECT, ""},
      {u"telecom/pb/info.log", 0, SYNC_OBJ_INFO_LOG, ""},
      {u"telecom/msg/in/info.log", 3, SYNC_OBJ_INFO_LOG, ""},
      {u"telecom/msg/sent/luid/cc.log", 4, SYNC_OBJ_CHANGE_COUNTER, ""},
      {u"telecom/msg/out/luid/9.vmg", 5, SYNC_OBJ_OBJECT, "9"},
      {u"telecom/pb/luid/cc.log", 0, SYNC_OBJ_CHANGE_COUNTER, ""},
      {u"telecom/pb/luid/12.log", 0, SYNC_OBJ_CHANGE_LOG, "12"},
      {u"telecom/cal/luid/20240131T235959Z.log", 1, SYNC_OBJ_CHANGE_LOG, "20240131T235959Z"},
      {u"telecom/pb/luid/0.vcf", 0, SYNC_OBJ_OBJECT, "0"},
      {u"telecom/nt/luid/a.b.vnt", 2, SYNC_OBJ_OBJECT, "a.b"},                  // the last dot starts the extension
      {u"telecom/pb/luid/.vcf", 0, SYNC_OBJ_OBJECT, ""},                        // a new object: no LUID yet
      {u"telecom/pb/luid/\u00e9t\u00e9.vcf", 0, SYNC_OBJ_OBJECT, "\xe9t\xe9"},  // the ANSI code page
  };
  for (const Case& c : cases) {
    // The outputs start with values no row expects, so one the parser leaves unwritten fails the
    // comparison.
    UINT16 store = 99;
    BYTE type = 99;
    char luid[SYNC_LUID_BUFFER] = "junk";
    const std::string shown = platform::text::Utf16ToUtf8(c.name);
    ASSERT_TRUE(sync_ParseNameText(c.name, &store, &type, luid)) << shown;
    EXPECT_EQ(store, c.store) << shown;
    EXPECT_EQ(type, c.type) << shown;
    EXPECT_STREQ(luid, c.luid) << shown;
  }
}

// Matching is exact: the case of "telecom" counts, msg needs in, sent or out after it, and nothing
// may follow a complete name.
TEST_F(IrmcServerNames, RefusesBadNames) {
  const std::u16string cases[] = {
      u"",
      u"pb/luid/1.vcf",  // no "telecom"
      u"Telecom/pb/luid/1.vcf",
      u"telecom",
      u"telecom/xx/luid/1.vcf",  // unknown store
      u"telecom/msg/luid/1.vmg",
      u"telecom/pb",
      u"telecom/pb/luid",
      u"telecom/pb/other/1.vcf",
      u"telecom/pb/luid/1.txt",  // bad extension
      u"telecom/pb/luid/1",
      u"telecom/pb/luid/1.vcf/x",
      u"telecom/pb.vcf/x",
      u"telecom/pb/info.log/x",
      u"telecom/pb/luid/" + std::u16string(600, u'7') + u".vcf",  // a LUID over 511 characters
      u"telecom/pb/luid/1\r\n2.vcf",                              // line ends inside
      u"telecom/pb/luid/1\n.vcf",
      std::u16string(u"telecom/pb/luid/1\0002.vcf", 22),  // NUL inside
      u"telecom/pb/luid/\u00ff.vcf",                      // 0xFF in the ANSI code page
  };
  for (const std::u16string& name : cases) {
    UINT16 store = 99;
    BYTE type = 99;
    char luid[SYNC_LUID_BUFFER] = "junk";
    EXPECT_FALSE(sync_ParseNameText(name, &store, &type, luid)) << platform::text::Utf16ToUtf8(name);
    // A refusal must also clear the type and the LUID, so the presets 99 and "junk" may not
    // survive; the store is left unchecked.
    EXPECT_EQ(type, 0);
    EXPECT_STREQ(luid, "");
  }
  EXPECT_TRUE(Traced("SYNC:  sync_ParseName Error -  Object name is empty"));
  EXPECT_TRUE(Traced("SYNC:  sync_ParseName FAILED to parse name"));
}

// The boundary itself: 511 characters pass, so SYNC_LUID_BUFFER must hold them and a terminating
// zero. Comparing the whole string shows that no digit is cut off.
TEST_F(IrmcServerNames, LongestLuidIsKept) {
  UINT16 store = 0;
  BYTE type = 0;
  char luid[SYNC_LUID_BUFFER] = {};
  ASSERT_TRUE(sync_ParseNameText(u"telecom/pb/luid/" + std::u16string(511, u'7') + u".vcf", &store, &type, luid));
  EXPECT_EQ(std::string(luid), std::string(511, '7'));
}

TEST(IrmcServerTexts, StatesAndEvents) {
  EXPECT_STREQ(sync_ClientStateName(2), "SYNC_STATE_PROCESS");
  // A code without a name is shown in hexadecimal inside the text, so an unexpected state can
  // still be read from a trace.
  EXPECT_STREQ(sync_ClientStateName(9), "UNKNOWN SYNC STATE! (0x9)");
  EXPECT_STREQ(sync_ClientEventName(0x3409), "SYNC_CLNT_EVENT_TIMEOUT");
  EXPECT_STREQ(sync_ClientEventName(0x3408), "UNKNOWN SYNC CLIENT EVENT! (0x3408)");
}

}  // namespace
}  // namespace tarnwell
