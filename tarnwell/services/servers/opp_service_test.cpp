// The object push service: its format list and type mask by the settings, its session table and
// the peer it shows, the reports of sessions opening and closing, the answers to the server's
// events, and the IrMC command file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files/files.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/services/servers/opp_service.h"

namespace tarnwell {
namespace {

struct Accept {
  DWORD cards, calendar, messages, notes, other, sendCard;
  const char* inbox;
};

void SaveSettings(const Accept& a) {
  CBTOPPServiceCfg cfg;
  cfg.m_uuid = 0x1105;
  cfg.m_name = "Object Push";
  cfg.m_guidText = "{00001105-0000-1000-8000-00805F9B34FB}";
  cfg.m_auto = 1;
  cfg.m_acceptBusinessCards = a.cards;
  cfg.m_acceptCalendarItems = a.calendar;
  cfg.m_acceptEmailMessages = a.messages;
  cfg.m_acceptNotes = a.notes;
  cfg.m_acceptOther = a.other;
  cfg.m_sendBusinessCardOnRequest = a.sendCard;
  cfg.m_inboxDirectory = a.inbox;
  ASSERT_EQ(cfg.SaveAs("0001"), ERROR_SUCCESS);
}

std::vector<LocalServiceState> g_reports;
void ServiceState(void*, const LocalServiceState* state) { g_reports.push_back(*state); }

class OppService : public testing::ConfigTest {
 protected:
  void SetUp() override {
    g_reports.clear();
    CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr, ServiceState);
  }
  void TearDown() override {
    CStackLock lock("test");
    delete std::exchange(CBtComIf::Hub().m_pOppService, nullptr);
    CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr);
  }
  // A service the hub holds, not started (no radio here).
  CBtOppService* Held() {
    CStackLock lock("test");
    auto* service = new CBtOppService(nullptr);
    CBtComIf::Hub().m_pOppService = service;
    return service;
  }
};

TEST_F(OppService, FormatsAndMaskFollowTheSettings) {
  struct Case {
    Accept accept;
    std::vector<BYTE> formats;
    UINT16 mask;
  };
  const Case cases[] = {
      {{2, 0, 0, 0, 0, 0, "C:\\Inbox"}, {0x01}, 0x03},
      {{0, 0, 0, 0, 0, 1, "C:\\Inbox"}, {0x01}, 0x00},
      {{1, 1, 1, 1, 1, 1, "C:\\Inbox"}, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF}, 0xBF},
      {{0, 2, 0, 0, 0, 0, "C:\\Inbox"}, {0x03}, 0x04},
      {{0, 0, 2, 2, 2, 0, "C:\\Inbox"}, {0x05, 0x06}, 0xB0},
      // "AcceptOther" 1 with no inbox counts as 0: neither vCard 3.0, iCalendar nor "any".
      {{2, 2, 0, 0, 1, 0, ""}, {0x01, 0x03}, 0x07},
  };
  for (const Case& c : cases) {
    SaveSettings(c.accept);
    CBtOppService service(nullptr);
    EXPECT_EQ(std::vector<BYTE>(service.m_formats, service.m_formats + service.m_formatCount), c.formats)
        << c.accept.cards << c.accept.calendar << c.accept.other << c.accept.inbox;
    EXPECT_EQ(CBtOppService::TypeMask(service.Config()), c.mask)
        << c.accept.cards << c.accept.calendar << c.accept.other << c.accept.inbox;
  }
}

TEST_F(OppService, ThePeerShownIsTheOneConnectedOrMultiple) {
  SaveSettings({1, 1, 1, 1, 1, 0, "C:\\Inbox"});
  CBtOppService* service = Held();
  const BD_ADDR phone = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const BD_ADDR other = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  const BD_ADDR many = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

  EXPECT_EQ(CBtOppService::OpenCallback(1, phone, 11), 1u);
  EXPECT_EQ(CBtOppService::OpenCallback(2, phone, 12), 1u);
  EXPECT_EQ(std::memcmp(service->m_peer, phone, 6), 0);  // two sessions of one phone: that phone
  EXPECT_FALSE(service->HasSeveralPeers());
  EXPECT_EQ(CBtOppService::OpenCallback(3, other, 13), 1u);
  EXPECT_TRUE(service->HasSeveralPeers());
  EXPECT_EQ(std::memcmp(service->m_peer, many, 6), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(service->m_BdName), "Multiple");
  CBtOppService::CloseCallback(3);
  EXPECT_EQ(std::memcmp(service->m_peer, phone, 6), 0);
  EXPECT_TRUE(service->m_connected);
  CBtOppService::CloseCallback(1);
  CBtOppService::CloseCallback(2);
  EXPECT_FALSE(service->m_connected);
  EXPECT_EQ(service->m_sessions.m_count, 0u);

  ASSERT_EQ(g_reports.size(), 6u);
  const UINT32 states[] = {2, 2, 2, 0, 0, 0};
  for (std::size_t i = 0; i < g_reports.size(); ++i) {
    EXPECT_EQ(g_reports[i].State(), states[i]) << i;
    EXPECT_EQ(g_reports[i].Name(), "Object Push") << i;
  }
  EXPECT_EQ(std::memcmp(g_reports[3].bytes + LocalServiceState::kPeer, other, 6), 0);
}

TEST_F(OppService, CallbacksWithoutTheServiceDoNothing) {
  const BD_ADDR phone = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_EQ(CBtOppService::OpenCallback(1, phone, 11), 0u);
  CBtOppService::CloseCallback(1);
  EXPECT_TRUE(g_reports.empty());
  // Questions nobody can answer are refused at once.
  const DEV_CLASS cls = {0, 0, 0};
  EXPECT_EQ(CBtOppService::OppEventCallback(104, phone, cls, nullptr, 7, u"x.vcf"), OAPP_DENIED);
}

TEST_F(OppService, EventsAndTheirAnswers) {
  SaveSettings({1, 1, 1, 1, 1, 0, "C:\\Inbox"});
  Held();
  const BD_ADDR phone = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const DEV_CLASS cls = {0, 0, 0};
  // No security object registered: the questions reach nobody and are refused at once.
  EXPECT_EQ(CBtOppService::OppEventCallback(101, phone, cls, nullptr, 7, u"card.vcf"), OAPP_DENIED);
  EXPECT_EQ(CBtOppService::OppEventCallback(104, phone, cls, nullptr, 7, u"x.vcf"), OAPP_DENIED);
  for (UINT32 event : {100u, 102u, 103u, 105u, 106u, 107u, 109u})
    EXPECT_EQ(CBtOppService::OppEventCallback(event, phone, cls, nullptr, 7, u"x"), OAPP_AUTHORIZED) << event;
}

// A setting change rebuilds the record; when the rebuild fails (no radio driver here, so every
// record call fails) the channel stays while the OBEX server listens on it, else it is let go.
TEST_F(OppService, AFailedRecordRebuildKeepsTheChannelWhileTheServerListens) {
  for (const UINT32 server : {7u, 0u}) {
    SaveSettings({1, 1, 1, 1, 1, 0, "C:\\Inbox"});
    CBtOppService* service = Held();
    service->m_serverScn = 5;
    service->m_bStarted = TRUE;
    service->m_hSdpRecord = 0x10005;
    service->m_hObexServer = server;
    SaveSettings({2, 0, 0, 0, 0, 0, "C:\\Inbox"});
    service->ReadConfig();
    EXPECT_EQ(service->m_formatCount, 1u);
    EXPECT_EQ(service->m_hSdpRecord, 0u) << server;
    EXPECT_EQ(service->m_serverScn, server ? 5 : 0) << server;
    service->m_hObexServer = 0;
    CStackLock lock("test");
    delete std::exchange(CBtComIf::Hub().m_pOppService, nullptr);
  }
}

TEST_F(OppService, CommandLinesAndTheirBits) {
  struct Case {
    const char* bytes;
    std::vector<std::string> lines;
    DWORD bits;
  };
  const Case cases[] = {
      {"SYNC:telecom/pb.vcf\r\nSYNC:telecom/note.vnt\r\n", {"SYNC:telecom/pb.vcf", "SYNC:telecom/note.vnt"}, 0x11},
      {"SYNC:telecom/cal.vcs\nSYNC:telecom/inmsg.vmg", {"SYNC:telecom/cal.vcs", "SYNC:telecom/inmsg.vmg"}, 0x24},
      {"sync:telecom/pb.vcf\nSYNC:telecom/pb.vcf \nSYNC:x", {"sync:telecom/pb.vcf", "SYNC:telecom/pb.vcf ", "SYNC:x"}, 0},
      // A carriage return takes the byte after it with it.
      {"SYNC:telecom/pb.vcf\rXSYNC:telecom/outmsg.vmg", {"SYNC:telecom/pb.vcf", "SYNC:telecom/outmsg.vmg"}, 0x21},
  };
  for (const Case& c : cases) {
    const auto lines = OppSyncCommandLines(c.bytes);
    EXPECT_EQ(lines, c.lines) << c.bytes;
    DWORD bits = 0;
    for (const auto& line : lines) bits |= OppSyncCommandBit(line);
    EXPECT_EQ(bits, c.bits) << c.bytes;
  }
  // A line over 259 characters goes on as the next one.
  const auto cut = OppSyncCommandLines(std::string(259, 'a') + "SYNC:telecom/sentmsg.vmg\n");
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(OppSyncCommandBit(cut[1]), 0x20u);
}

TEST_F(OppService, TheCommandFileIsGoneAfterwardsWhetherOrNotItNamedAnything) {
  SaveSettings({1, 1, 1, 1, 1, 0, "C:\\Inbox"});
  Held();
  const BD_ADDR phone = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  CreateDirectoryW(u"C:\\Temp", nullptr);
  for (const char* text : {"SYNC:telecom/pb.vcf\r\nSYNC:telecom/note.vnt\r\n", "SYNC:other\r\n"}) {
    const char16_t* path = u"C:\\Temp\\push.txt";
    BYTE error = 0;
    FILE* file = btOpenFile(path, u"wb", &error);
    ASSERT_NE(file, nullptr);
    btWriteFile(text, static_cast<DWORD>(std::strlen(text)), file);
    btCloseFile(file);
    CBtOppService::StartSynchronize(phone, path);
    EXPECT_FALSE(btIsFile(path)) << text;
  }
  // A file that is not there starts nothing.
  CBtOppService::StartSynchronize(phone, u"C:\\Temp\\absent.txt");
}

}  // namespace
}  // namespace tarnwell
