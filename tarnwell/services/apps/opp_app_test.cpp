// The object push application: the peer's formats, the data type of a path and of a pull, the
// refusals before any connection, and the kept-open paths with no completion callback.
#include <gtest/gtest.h>

#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/services/apps/opp_app.h"

namespace tarnwell {
namespace {

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

TEST(OppAppTypes, PeerFormatsFromTheSupportedFormatsList) {
  struct Case {
    std::vector<BYTE> values;
    BYTE formats;
  };
  const Case cases[] = {{{}, 0},          {{1, 2}, 0x03},  {{1}, 0x01},       {{4, 5}, 0x18},
                        {{0, 6}, 0x20},   {{0xFF}, 0xFF},  {{1, 0xFF, 2}, 0xFF}, {{9}, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(OppPeerFormats(c.values.data(), static_cast<LONG>(c.values.size())), c.formats);
}

TEST(OppAppTypes, DataTypeOfAPathAndOfAPull) {
  struct Path {
    const char16_t* path;
    BYTE formats;
    UINT32 type;
  };
  const Path paths[] = {
      {u"C:\\card.VCF", 0x01, 1},  // capitals: vCard 2.1 when listed
      {u"C:\\card.vcf", 0x02, 0},  // not listed: pushed as any object
      {u"C:\\card.vcd", 0xFF, 2},  {u"C:\\a.ics", 0x08, 8}, {u"C:\\a.vcs", 0x04, 4},
      {u"C:\\a.vmg", 0x20, 32},    {u"C:\\a.vnt", 0x10, 16}, {u"C:\\a.txt", 0xFF, 0},
      {u"vcf", 0xFF, 1},           {u"cf", 0xFF, 0},         {nullptr, 0xFF, 0},
  };
  for (const Path& p : paths)
    EXPECT_EQ(OppDataTypeOfPath(p.path, p.formats), p.type) << (p.path ? std::u16string(p.path).size() : 0);
  struct Pull {
    BYTE formats;
    UINT32 type;
  };
  const Pull pulls[] = {{0x03, 2}, {0x01, 1}, {0x02, 2}, {0x18, 0}, {0xFF, 2}, {0, 0}};
  for (const Pull& p : pulls) EXPECT_EQ(OppPullType(p.formats), p.type) << int(p.formats);
}

class OppApp : public testing::ConfigTest {};

// A peer the server knows nothing of: no channel, so every start is refused before a connection.
TEST_F(OppApp, RequestsToAPeerWithoutTheServiceAreRefusedBeforeAnyConnection) {
  const GUID uuid = BtUuidOfShort(0x1105);
  CBtOppApp app(nullptr, nullptr, nullptr, kPeer, uuid, "Object Push", nullptr, 0);
  EXPECT_EQ(app.m_channel, 0);
  EXPECT_EQ(app.PushFile(1, u""), static_cast<LONG>(0x81000132));
  EXPECT_EQ(app.PushFile(1, nullptr), static_cast<LONG>(0x81000132));
  EXPECT_EQ(app.PushFile(1, u"C:\\missing.vcf"), static_cast<LONG>(0x81000128));
  EXPECT_EQ(app.Pull(1), static_cast<LONG>(0x8100000F));
  EXPECT_EQ(app.OpenConnect(1), static_cast<LONG>(0x8100000F));
  EXPECT_EQ(app.Exchange(1, u"C:\\card.vcf"), static_cast<LONG>(0x8100012F));  // no vCard format
  EXPECT_EQ(app.PushEx(nullptr, nullptr, u"C:\\card.vcf"), static_cast<LONG>(0x81000122));
  EXPECT_EQ(app.Close(nullptr), static_cast<LONG>(0x81000122));
}

// The connection kept open for several pushes reports through the completion callback only when
// there is one: a requester that went away (or never gave one) leaves nothing to call.
TEST_F(OppApp, KeptOpenPathsWithoutACompletionCallbackReportNothing) {
  const GUID uuid = BtUuidOfShort(0x1105);
  CBtOppApp app(nullptr, nullptr, nullptr, kPeer, uuid, "Object Push", nullptr, 0);
  app.m_clientHandle = 1;
  app.m_operation = kOppOpOpen;
  EXPECT_EQ(app.OnOpen(1, 0, 7), 0);
  EXPECT_TRUE(app.m_connected);
  EXPECT_EQ(app.m_hRfcomPort, 7);
  app.m_operation = kOppOpPushEx;
  EXPECT_EQ(app.OnPut(1, u"a.txt", nullptr, 0), 0);  // stays open, nothing to tell
  EXPECT_EQ(app.m_clientHandle, 1u);
  EXPECT_EQ(app.OnProgress(1, 1, 0, u"a.txt", 1, 2, 0), 0);
  // Another handle is not the application's.
  EXPECT_EQ(app.OnPut(2, u"a.txt", nullptr, 0x8100012F), 0);
  EXPECT_EQ(app.m_lastStatus, 0);
  app.m_clientHandle = 0;
}

}  // namespace
}  // namespace tarnwell
