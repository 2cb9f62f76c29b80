// The file transfer service: its session table and the peer it shows, the reports of sessions
// opening and closing, which requests ask the user (settings, trust, expiry dates) and what a
// question that reaches nobody gets, and the channel's security registration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/calendar.h"
#include "platform/base/time_zone.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/services/servers/ftp_service.h"
#include "tarnwell/stack/btm_commands.h"

namespace tarnwell {
namespace {

constexpr BD_ADDR kPhone = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr BD_ADDR kOther = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr BD_ADDR kMany = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr DEV_CLASS kClass = {0, 0, 0};

void SaveSettings(DWORD authorization, DWORD securityId = 0) {
  CBTFTPServiceCfg cfg;
  cfg.m_uuid = 0x1106;
  cfg.m_name = "File Transfer";
  cfg.m_guidText = "{00001106-0000-1000-8000-00805F9B34FB}";
  cfg.m_auto = 1;
  cfg.m_root = "C:\\Share";
  cfg.m_authorization = authorization;
  cfg.m_securityId = securityId;
  cfg.m_authentication = 0;
  cfg.m_encryption = 0;
  ASSERT_EQ(cfg.SaveAs("0001"), ERROR_SUCCESS);
}

std::vector<LocalServiceState> g_ftpReports;
void FtpServiceState(void*, const LocalServiceState* state) { g_ftpReports.push_back(*state); }

class FtpService : public testing::ConfigTest {
 protected:
  void SetUp() override {
    g_ftpReports.clear();
    CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr, FtpServiceState);
  }
  void TearDown() override {
    {
      CStackLock lock("test");
      delete std::exchange(CBtComIf::Hub().m_pFtpService, nullptr);
    }
    CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr);
  }
  // A service the hub holds, not started (no radio here).
  static CBtFtpService* Held() {
    CStackLock lock("test");
    auto* service = new CBtFtpService(nullptr);
    CBtComIf::Hub().m_pFtpService = service;
    return service;
  }
  static tOAPP_AUTHORIZATION Ask(UINT32 event, const BD_ADDR peer = kPhone) {
    return CBtFtpService::FtpEventCallback(event, peer, kClass, nullptr, 7, u"C:\\Share\\x.txt");
  }
  // The device's record with its expiry date (an OLE date as text) and trusted mask.
  static void Device(const BD_ADDR peer, const std::string& expires, DWORD trusted) {
    const std::string key = BtDeviceKeyName(peer);
    CBTDevCfg device(key.c_str());
    std::memcpy(device.m_address, peer, sizeof(BD_ADDR));
    device.m_name = "Phone";
    device.m_ftpAuthorizationExpires = expires;
    ASSERT_EQ(device.Save(), ERROR_SUCCESS);
    CBTDevPerUserCfg perUser(key.c_str());
    ASSERT_EQ(perUser.SetTrustedMask(trusted, 0), ERROR_SUCCESS);
  }
  static std::string Date(double daysFromNow) {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    DATE now = 0;
    SystemTimeToVariantTime(&local, &now);
    return std::to_string(now + daysFromNow);
  }
};

TEST_F(FtpService, ThePeerShownIsTheOneConnectedOrMultiple) {
  SaveSettings(1);
  CBtFtpService* service = Held();
  EXPECT_EQ(CBtFtpService::OpenCallback(0x10000, kPhone, 11), 1u);  // the engine's first slot
  EXPECT_EQ(CBtFtpService::OpenCallback(0x10001, kPhone, 12), 1u);
  EXPECT_EQ(std::memcmp(service->m_peer, kPhone, 6), 0);
  EXPECT_FALSE(service->HasMultiplePeers());
  EXPECT_EQ(CBtFtpService::OpenCallback(0x10002, kOther, 13), 1u);
  EXPECT_TRUE(service->HasMultiplePeers());
  EXPECT_EQ(std::memcmp(service->m_peer, kMany, 6), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(service->m_BdName), "Multiple");
  CBtFtpService::CloseCallback(0x10002);
  EXPECT_EQ(std::memcmp(service->m_peer, kPhone, 6), 0);
  EXPECT_TRUE(service->m_connected);
  CBtFtpService::CloseCallback(0x10000);
  CBtFtpService::CloseCallback(0x10001);
  EXPECT_FALSE(service->m_connected);
  EXPECT_EQ(service->m_sessions.m_count, 0u);
  EXPECT_EQ(std::memcmp(service->m_peer, kPhone, 6), 0);  // the last shown stays

  ASSERT_EQ(g_ftpReports.size(), 6u);
  const UINT32 states[] = {2, 2, 2, 0, 0, 0};
  for (std::size_t i = 0; i < g_ftpReports.size(); ++i) {
    EXPECT_EQ(g_ftpReports[i].State(), states[i]) << i;
    EXPECT_EQ(g_ftpReports[i].Name(), "File Transfer") << i;
  }
  EXPECT_EQ(std::memcmp(g_ftpReports[3].bytes + LocalServiceState::kPeer, kOther, 6), 0);
}

TEST_F(FtpService, ATenthSessionIsCountedWithoutASlot) {
  SaveSettings(1);
  CBtFtpService* service = Held();
  for (UINT32 i = 0; i < 9; ++i) CBtFtpService::OpenCallback(0x10000 + i, kPhone, static_cast<PORT_HANDLE>(20 + i));
  EXPECT_EQ(CBtFtpService::OpenCallback(0x20000, kOther, 40), 1u);
  EXPECT_EQ(service->m_sessions.m_count, 10u);
  EXPECT_TRUE(service->HasMultiplePeers() == FALSE);  // the tenth has no slot to compare
  PORT_CONNECTION_STATS stats{};
  stats.bytes_sent = 99;
  service->GetConnectionStats(kOther, &stats);
  EXPECT_EQ(stats.bytes_sent, 0u);
}

TEST_F(FtpService, WithoutTheServiceCallbacksDoNothingAndQuestionsAreRefused) {
  EXPECT_EQ(CBtFtpService::OpenCallback(0x10000, kPhone, 11), 0u);
  CBtFtpService::CloseCallback(0x10000);
  EXPECT_TRUE(g_ftpReports.empty());
  EXPECT_EQ(Ask(FTP_SRV_EVT_PUT), OAPP_DENIED);
}

TEST_F(FtpService, WhichRequestsAskTheUser) {
  // No security object is registered: a question reaches nobody and is refused at once.
  struct Case {
    DWORD authorization;
    std::string expires;  // days from now; "" none
    DWORD trusted;
    tOAPP_AUTHORIZATION put;
  };
  const Case cases[] = {
      {0, "", 0, OAPP_AUTHORIZED},     // the service asks nothing
      {1, "", 0, OAPP_DENIED},         // asked
      {1, "", 0x40, OAPP_AUTHORIZED},  // trusted for file transfer
      {1, "", 0x20, OAPP_DENIED},      // trusted for another service only
      {1, "+1", 0, OAPP_AUTHORIZED},   // a date still to come
      {1, "-1", 0, OAPP_DENIED},       // a date passed
  };
  Held();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.authorization) + " " + c.expires + " " + std::to_string(c.trusted));
    SaveSettings(c.authorization);
    CBtComIf::Hub().m_pFtpService->ReadConfig();
    Device(kPhone, c.expires.empty() ? "" : Date(c.expires == "+1" ? 1 : -1), c.trusted);
    for (UINT32 event : {FTP_SRV_EVT_GET, FTP_SRV_EVT_CREATE, FTP_SRV_EVT_PUT, FTP_SRV_EVT_DELETE,
                         FTP_SRV_EVT_SETPATH_CREATE})
      EXPECT_EQ(Ask(event), c.put) << event;
    // Connects, plain folder changes, listings and notices are never questions.
    for (UINT32 event : {FTP_SRV_EVT_OPEN, FTP_SRV_EVT_SETPATH, FTP_SRV_EVT_LISTING, FTP_SRV_EVT_GET_DONE,
                         FTP_SRV_EVT_PUT_DONE, FTP_SRV_EVT_CLOSE, FTP_SRV_EVT_ABORT, FTP_SRV_EVT_FILES_RECEIVED})
      EXPECT_EQ(Ask(event), OAPP_AUTHORIZED) << event;
  }
}

TEST_F(FtpService, ASecurityLevelIsRegisteredEvenWithoutASecurityId) {
  SaveSettings(1, 0);
  CBtFtpService* service = Held();
  service->m_serverScn = 17;
  service->ReadConfig();
  UINT16 flags = 0;
  UINT8 id = 0;
  ASSERT_TRUE(BTM_ReadScnSecurity(17, &flags, &id));
  EXPECT_EQ(flags & 0x07, 1);
  EXPECT_NE(id, 0);
  service->m_serverScn = 0;
}

}  // namespace
}  // namespace tarnwell
