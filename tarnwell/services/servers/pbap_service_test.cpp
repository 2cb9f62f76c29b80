// The phone-book service: its name and repositories, a start without a channel, and the channel's
// security by the audio gateway's entry, also when the entry changes.
#include <gtest/gtest.h>

#include <utility>

#include "platform/hosts/outside_libraries.h"
#include "platform/kernel/libraries.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/profiles/pbap_server.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/services/servers/pbap_service.h"
#include "tarnwell/stack/btm_commands.h"

namespace tarnwell {
namespace {

// Reads the stored entry first, so that fields not set here keep their values; between calls only
// the authorization differs.
void SaveGateway(DWORD authorization) {
  CBTHAGServiceCfg cfg;
  cfg.Read();
  cfg.m_uuid = 0x1112;
  cfg.m_name = "Audio Gateway";
  cfg.m_auto = 1;
  cfg.m_authorization = authorization;
  ASSERT_EQ(cfg.SaveAs("0001"), ERROR_SUCCESS);
}

class PbapService : public testing::ConfigTest {
 protected:
  // The exchange empties the hub's pointer before the destructor runs. A test that already left
  // the hub empty deletes a null pointer, which does nothing.
  void TearDown() override {
    CStackLock lock("test");
    delete std::exchange(CBtComIf::Hub().m_pPbapService, nullptr);
  }
  // A service the hub holds, not started (no radio here: no channel can be had).
  CBtPbapPseSvc* Held() {
    CStackLock lock("test");
    auto* service = new CBtPbapPseSvc();
    CBtComIf::Hub().m_pPbapService = service;
    return service;
  }
  // The mask keeps results within 0 to 7, so 0xFFFF can only mean that the channel has no security
  // registered.
  static UINT16 Level(UINT8 scn, UINT8* id = nullptr) {
    UINT16 flags = 0;
    UINT8 found = 0;
    if (!BTM_ReadScnSecurity(scn, &flags, &found)) return 0xFFFF;
    if (id) *id = found;
    return flags & 0x07;
  }
};

TEST_F(PbapService, NameAndRepositoriesWithoutTheResourceString) {
  SaveGateway(0);
  // The name is read once, in the constructor, so the library has to be hidden only while the
  // service is made.
  platform::kernel::SetLibraryPresent("Quorrel.dll", false);
  CBtPbapPseSvc* service = Held();
  platform::kernel::SetLibraryPresent("Quorrel.dll", true);
  EXPECT_EQ(service->m_serviceName, "Duridodod Phone Book Access");
  EXPECT_EQ(service->m_SupportedRepositories, 1);
  EXPECT_EQ(service->m_hSdpRecord, 0u);
  EXPECT_EQ(CBtComIf::PbapPseRemoveServerConnection(), 0);
  EXPECT_EQ(CBtComIf::Hub().m_pPbapService, nullptr);
}

TEST_F(PbapService, TheNameIsTheResourceLibrarysString) {
  platform::hosts::RegisterOutsideLibraries();
  SaveGateway(0);
  EXPECT_EQ(Held()->m_serviceName, "Duridodod Phonebook Service");
  platform::kernel::SetLibraryPresent("Quorrel.dll", false);
  // A temporary service reads its name afresh, while the one the hub holds keeps the name it was
  // built with.
  EXPECT_EQ(CBtPbapPseSvc().m_serviceName, "Duridodod Phone Book Access");
  platform::kernel::SetLibraryPresent("Quorrel.dll", true);
}

TEST_F(PbapService, WithoutAChannelNothingStarts) {
  SaveGateway(0);
  // The failed start must leave neither a service in the hub nor a running server.
  EXPECT_EQ(CBtComIf::PbapPseCreateServerConnection(), static_cast<LONG>(0x81000003));
  EXPECT_EQ(CBtComIf::Hub().m_pPbapService, nullptr);
  EXPECT_EQ(PBAP_GetState(), PBAP_SRV_STOPPED);
}

// The channel needs authentication and encryption; the audio gateway's Authorization adds
// authorisation, also when it changes later.
TEST_F(PbapService, ChannelSecurityFollowsTheGatewaysEntry) {
  struct Case {
    DWORD authorization;
    UINT16 level;
  };
  const Case cases[] = {{0, kSecInAuthenticate | kSecInEncrypt},
                        {1, kSecInAuthorize | kSecInAuthenticate | kSecInEncrypt},
                        {0, kSecInAuthenticate | kSecInEncrypt}};
  // The value 2 differs from the first case's 0, so the first ReadConfig sees a changed entry;
  // with 0 here it would return before registering anything.
  SaveGateway(2);
  CBtPbapPseSvc* service = Held();
  // ApplyConfig registers security only for a nonzero channel, so one is set by hand.
  service->m_scn = 11;
  for (const Case& c : cases) {
    SaveGateway(c.authorization);
    {
      CStackLock lock("test");
      service->ReadConfig();
    }
    UINT8 id = 0;
    EXPECT_EQ(Level(11, &id), c.level) << c.authorization;
    EXPECT_EQ(id, CBtPbapPseSvc::kSecurityId);
  }
  // Set back to 0 so that the destructor does not free a channel that was never allocated.
  service->m_scn = 0;
}

}  // namespace
}  // namespace tarnwell
