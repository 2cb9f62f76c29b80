// The synchronisation service against a stand-in engine: the data types it accepts, its security
// registration, the GAP reports of a phone's session and the owner-card answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/hosts/ferrow_store.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/services/servers/sync_service.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/sync/irmc/testing/fake_irmc_engines.h"
#include "tarnwell/sync/smlengine/testing/fake_syncml_engines.h"

namespace tarnwell {
namespace {

using sync_fake::Irmc;

constexpr BD_ADDR kSyncingPhone = {0x00, 0x11, 0x22, 0x33, 0x44, 0x77};

struct Settings {
  DWORD cards = 1, calendar = 1, notes = 1, messages = 1;
  std::string store = "C:\\Sync\\";
  DWORD securityId = 0, authorization = 0;
};
void Save(const Settings& s) {
  CBTSYNCServiceCfg cfg;
  cfg.m_uuid = 0x1104;
  cfg.m_name = "PIM Item Synchronization";
  cfg.m_guidText = "{00001104-0000-1000-8000-00805F9B34FB}";
  cfg.m_localStoreDirectory = s.store;
  cfg.m_syncBusinessCards = s.cards;
  cfg.m_syncCalendarItems = s.calendar;
  cfg.m_syncNotes = s.notes;
  cfg.m_syncEmailMessages = s.messages;
  cfg.m_securityId = s.securityId;
  cfg.m_authorization = s.authorization;
  cfg.m_authentication = 0;
  cfg.m_encryption = 0;
  ASSERT_EQ(cfg.SaveAs("0002"), ERROR_SUCCESS);
}

std::vector<LocalServiceState> g_syncReports;
void SyncServiceState(void*, const LocalServiceState* state) { g_syncReports.push_back(*state); }

class SyncService : public testing::ConfigTest {
 protected:
  void SetUp() override {
    sync_fake::ResetIrmc();
    sync_fake::ResetSyncMl();
    platform::hosts::RegisterFerrowLibrary();
    platform::hosts::FerrowClear();
    g_syncReports.clear();
    CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr, SyncServiceState);
  }
  void TearDown() override {
    {
      CStackLock lock("test");
      if (CBtSyncService* service = CBtComIf::Hub().m_pSyncService) {
        service->m_irmcScn = service->m_syncMlScn = 0;
        delete service;
      }
      CBtComIf::Hub().m_pSyncService = nullptr;
    }
    CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr);
    platform::hosts::FerrowClear();
  }
  // A service the hub holds, not started (no radio here).
  static CBtSyncService* Held() {
    CStackLock lock("test");
    auto* service = new CBtSyncService(nullptr);
    CBtComIf::Hub().m_pSyncService = service;
    return service;
  }
};

TEST_F(SyncService, TheAcceptedDataTypesFollowTheSettingsAndThePim) {
  struct Case {
    const char* name;
    Settings settings;
    std::vector<DWORD> pimMissing;
    std::vector<BYTE> codes;
  };
  Settings calendarOnly;
  calendarOnly.cards = calendarOnly.notes = calendarOnly.messages = 0;
  Settings noStore;
  noStore.store = "";
  const Case cases[] = {
      {"all four", Settings{}, {}, {1, 3, 5, 6}},
      {"calendar only", calendarOnly, {}, {3}},
      {"no local store folder", noStore, {}, {}},
      {"the PIM has no notes", Settings{}, {2}, {1, 3, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (DWORD kind : c.pimMissing) platform::hosts::SetFerrowTypeSupported(kind, false);
    Save(c.settings);
    CBtSyncService* service = Held();
    EXPECT_EQ(std::vector<BYTE>(service->m_dataTypes, service->m_dataTypes + service->m_dataTypeCount), c.codes);
    if (c.codes.empty()) {
      EXPECT_EQ(service->StartService(), kSyncNoDataType);
      EXPECT_TRUE(Irmc().resetDataTypes.empty());
    } else {
      EXPECT_EQ(Irmc().resetDataTypes, (std::vector<BYTE>{SyncStoresOfList(c.codes.data(), LONG(c.codes.size()))}));
      EXPECT_EQ(sync_fake::SyncMl().resetDataTypes, Irmc().resetDataTypes);
    }
  }
  EXPECT_EQ(SyncStoresOfList(std::vector<BYTE>{1, 3, 5, 6}.data(), 4), 0x35);
}

// Security bits set register a level on both channels even with SecurityId 0: IrMC takes a free
// identifier, SyncML its own 31.
TEST_F(SyncService, ASecurityLevelIsRegisteredEvenWithoutASecurityId) {
  Save(Settings{});
  CBtSyncService* service = Held();
  service->m_irmcScn = 18;
  service->m_syncMlScn = 19;
  Settings asking;
  asking.authorization = 1;
  Save(asking);
  service->ReadConfig();
  UINT16 flags = 0;
  UINT8 id = 0;
  ASSERT_TRUE(BTM_ReadScnSecurity(18, &flags, &id));
  EXPECT_EQ(flags & 0x07, 1);
  EXPECT_NE(id, 0);
  EXPECT_LT(id, 64);
  ASSERT_TRUE(BTM_ReadScnSecurity(19, &flags, &id));
  EXPECT_EQ(flags & 0x07, 1);
  EXPECT_EQ(id, 31);
}

TEST_F(SyncService, APhonesSessionIsReportedOpenThenClosed) {
  Save(Settings{});
  CBtSyncService* service = Held();
  EXPECT_EQ(CBtSyncService::SyncOpenCallback(kSyncingPhone, 9), TRUE);
  EXPECT_TRUE(service->m_connected);
  EXPECT_EQ(service->m_hPort, 9);
  CBtSyncService::SyncCloseCallback(0);
  EXPECT_FALSE(service->m_connected);
  ASSERT_EQ(g_syncReports.size(), 2u);
  EXPECT_EQ(g_syncReports[0].State(), 2u);
  EXPECT_EQ(g_syncReports[1].State(), 0u);
  EXPECT_EQ(g_syncReports[0].Name(), "PIM Item Synchronization");
  for (const LocalServiceState& r : g_syncReports)
    EXPECT_TRUE(std::equal(kSyncingPhone, kSyncingPhone + 6, r.bytes + LocalServiceState::kPeer));
}

TEST_F(SyncService, TheOwnerCardIsRefusedForAPutWhenNotOfferedOrWhenNobodyCanBeAsked) {
  Save(Settings{});
  Held();
  CBTOPPServiceCfg opp;
  opp.m_uuid = 0x1105;
  opp.m_name = "Object Push";
  opp.m_sendBusinessCardOnRequest = 1;
  ASSERT_EQ(opp.SaveAs("0001"), ERROR_SUCCESS);
  CBtSyncService::SyncOwnerRequest(2, 0);  // a PUT of 0.vcf
  ASSERT_EQ(Irmc().ownerAnswers.size(), 1u);
  EXPECT_EQ(Irmc().ownerAnswers[0].request, 2);
  EXPECT_EQ(Irmc().ownerAnswers[0].answer, 1);
  EXPECT_FALSE(Irmc().ownerAnswers[0].hasFile);
  opp.m_sendBusinessCardOnRequest = 0;
  ASSERT_EQ(opp.SaveAs("0001"), ERROR_SUCCESS);
  CBtSyncService::SyncOwnerRequest(SYNC_0VCF_REQ_GET, 0);
  ASSERT_EQ(Irmc().ownerAnswers.size(), 2u);
  EXPECT_EQ(Irmc().ownerAnswers[1].answer, 1);
  // Offered to an unknown device: the question reaches nobody here, so it is refused at once.
  opp.m_sendBusinessCardOnRequest = 1;
  ASSERT_EQ(opp.SaveAs("0001"), ERROR_SUCCESS);
  CBtSyncService::SyncOwnerRequest(SYNC_0VCF_REQ_GET, 0);
  ASSERT_EQ(Irmc().ownerAnswers.size(), 3u);
  EXPECT_EQ(Irmc().ownerAnswers[2].answer, 1);
  Irmc().ownerAnswers.erase(Irmc().ownerAnswers.begin() + 2);
  // The user's answer comes back through the hub.
  EXPECT_EQ(CBtComIf::SYNCAuthorize0Vcf(0, SYNC_0VCF_REQ_GET, 0, "C:\\Cards\\me.vcf"), 0);
  ASSERT_EQ(Irmc().ownerAnswers.size(), 3u);
  EXPECT_EQ(Irmc().ownerAnswers[2].answer, 0);
  EXPECT_EQ(Irmc().ownerAnswers[2].file, u"C:\\Cards\\me.vcf");
}

}  // namespace
}  // namespace tarnwell
