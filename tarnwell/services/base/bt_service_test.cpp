// The service base: the class-of-device bits counted over the started services, the availability
// and the security registration of a server channel.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tarnwell/config/config_fixture.h"
#include "tarnwell/services/base/bt_service.h"
#include "tarnwell/stack/btm_commands.h"

namespace tarnwell {
namespace {

class ServiceBase : public testing::ConfigTest {
 protected:
  void SetUp() override { SetClassByte(0); }
  static void SetClassByte(UINT8 value) {
    UINT8 cod[3] = {value, 0x01, 0x04};
    BTM_SetDeviceClass(cod);
  }
  static UINT8 ClassByte() { return BTM_ReadDeviceClass()[0]; }
  static std::unique_ptr<CBtService> Make() {
    return std::make_unique<CBtService>("CBtTestService", 0x1199, nullptr, "Test service");
  }
};

// Each step starts or stops one of the services; the class byte and the counts follow.
TEST_F(ServiceBase, ClassOfDeviceBitsFollowTheCountsOfStartedServices) {
  struct Step {
    int service;  // index into the services below
    bool start;
    UINT8 classByte;  // afterwards
  };
  const DWORD bits[] = {0x10, 0x10, 0x42, 0x24};
  const std::vector<Step> steps = {
      {0, true, 0x10},   // the first object transfer service sets its bit
      {1, true, 0x10},   // a second one changes nothing
      {0, false, 0x10},  // stopping one leaves the bit
      {2, true, 0x52},   // dial-up's two bits in one change
      {1, false, 0x42},  // the last object transfer service clears its bit
      {3, true, 0x66},   // audio sink: audio and rendering
      {2, false, 0x24},  // both of dial-up's bits go
      {3, false, 0x00},
  };
  std::vector<std::unique_ptr<CBtService>> services;
  for (int i = 0; i < 4; ++i) services.push_back(Make());
  for (const Step& step : steps) {
    if (step.start) services[step.service]->Activate(bits[step.service], 0xFF);
    else services[step.service]->Deactivate();
    EXPECT_EQ(ClassByte(), step.classByte) << "after step of service " << step.service;
  }
  for (DWORD bit : {0x02u, 0x04u, 0x10u, 0x20u, 0x40u}) EXPECT_EQ(CBtService::CodCount(bit), 0) << bit;
}

TEST_F(ServiceBase, ABitAlreadySetIsCountedAndClearedWhenItsCountEnds) {
  SetClassByte(0x10);
  auto service = Make();
  service->Activate(0x10, 0xFF);
  EXPECT_EQ(CBtService::CodCount(0x10), 1);
  EXPECT_EQ(ClassByte(), 0x10);
  service.reset();  // the destructor deactivates
  EXPECT_EQ(CBtService::CodCount(0x10), 0);
  EXPECT_EQ(ClassByte(), 0x00);
}

TEST_F(ServiceBase, DeactivatingAServiceNeverStartedChangesNothing) {
  SetClassByte(0x10);
  auto service = Make();
  service->m_hSdpRecord = 0x12345;  // a record it never published as started
  service->Deactivate();
  EXPECT_EQ(service->m_hSdpRecord, 0x12345u);
  EXPECT_EQ(ClassByte(), 0x10);
  service->m_hSdpRecord = 0;
}

TEST_F(ServiceBase, StatisticsOfAServiceWithoutConnectionAreZero) {
  auto service = Make();
  PORT_CONNECTION_STATS stats{7, 7, 7, 7, 9};
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  service->GetConnectionStats(peer, &stats);
  EXPECT_EQ(stats.status + stats.signal + stats.bytes_sent + stats.bytes_received, 0u);
}

// A channel that asks for authorisation, authentication or encryption is registered even without
// a configured security identifier; one that asks for nothing registers nothing.
TEST_F(ServiceBase, ServerChannelSecurityByTheConfiguration) {
  struct Case {
    DWORD securityId, authorization, authentication, encryption;
    UINT8 scn;
    bool registered;
    UINT16 level;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 21, false, 0},
      {0, 1, 0, 0, 22, true, 1},
      {0, 0, 1, 1, 23, true, 6},
      {7, 0, 0, 0, 24, true, 0},
      {9, 1, 1, 1, 25, true, 7},
  };
  for (const Case& c : cases) {
    CBTServiceCfg cfg;
    cfg.m_name = "Secured";
    cfg.m_securityId = c.securityId;
    cfg.m_authorization = c.authorization;
    cfg.m_authentication = c.authentication;
    cfg.m_encryption = c.encryption;
    CBtService::RegisterServerSecurity(cfg, c.scn);
    UINT16 flags = 0;
    UINT8 id = 0;
    const BOOL found = BTM_ReadScnSecurity(c.scn, &flags, &id);
    EXPECT_EQ(found != FALSE, c.registered) << int(c.scn);
    if (!found) continue;
    EXPECT_EQ(flags & 0x07, c.level) << int(c.scn);
    if (c.securityId) EXPECT_EQ(id, c.securityId) << int(c.scn);
    else EXPECT_NE(id, 0) << int(c.scn);
  }
}

}  // namespace
}  // namespace tarnwell
