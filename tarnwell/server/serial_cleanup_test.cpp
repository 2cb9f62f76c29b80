// Timer 444's clean-up of serial-port entries over the machine's device list and the installer
// library's stand-in: one application (with the saved connections on gone ports) or one service
// per run, and nothing at all while the installed ports are unknown.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/devices/device_libraries.h"
#include "platform/devices/ports.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/libraries.h"
#include "platform/user/message_box_testing.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/connection_cfg.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/server/stand_in_calls.h"
#include "tarnwell/server/window_state.h"

namespace tarnwell {
namespace {

using Keys = std::vector<std::string>;

class SerialCleanup : public testing::ConfigTest {
 protected:
  void SetUp() override {
    platform::hosts::RegisterOutsideLibraries();
    platform::devices::RegisterDeviceLibraries();
    platform::kernel::SetLibraryPresent("Marlow.dll", true);
    MakeKey(HKEY_CURRENT_USER, "Software\\Corvane\\BtConfig\\General");
    SetGeneral("AutoDeleteSPP", 1);
    AddApplication("0001", "Serial A", 5);
    AddApplication("0002", "Serial B", 6);
    AddApplication("0003", "Serial C", 0);  // no port: never gone
    AddService("0001", "Serial service", 7);
    AddConnection("Phone on 5", 5);
    AddConnection("Phone on 3", 3);
    CBtComIf::DeviceStatusChanged2(1);
    platform::kernel::ClearDebugOutput();
    stand_in::Take();
  }
  void TearDown() override {
    CBtComIf::DeviceStatusChanged2(0);
    platform::kernel::SetLibraryPresent("Marlow.dll", true);
  }

  static void SetGeneral(const char* name, DWORD value) {
    CfgKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "Software\\Corvane\\BtConfig\\General", KEY_ALL_ACCESS), ERROR_SUCCESS);
    ASSERT_EQ(cfg::WriteDword(key.get(), name, value), ERROR_SUCCESS);
  }
  static void AddApplication(const char* subkey, const char* name, DWORD port) {
    CBTSPPAppCfg app;
    app.m_uuid = CBTSPPAppCfg::kUuid;
    app.m_name = name;
    app.m_comPortNumber = port;
    ASSERT_EQ(app.SaveAs(subkey), ERROR_SUCCESS);
  }
  static void AddService(const char* subkey, const char* name, DWORD port) {
    CBTSPPServiceCfg service;
    service.m_uuid = CBTSPPServiceCfg::kUuid;
    service.m_name = name;
    service.m_comPortNumber = port;
    ASSERT_EQ(service.SaveAs(subkey), ERROR_SUCCESS);
  }
  static void AddConnection(const char* name, DWORD port) {
    CBTConnectionInfoCfg connection(name);
    connection.m_appCfg = BtCreateAppCfgForUuid(CBTSPPAppCfg::kUuid);
    connection.m_appCfg->m_uuid = CBTSPPAppCfg::kUuid;
    dynamic_cast<CBTSPPAppCfg&>(*connection.m_appCfg).m_comPortNumber = port;
    ASSERT_EQ(connection.SaveAs(name), ERROR_SUCCESS);
  }
  static Keys Entries(CBTCfgIterator&& iterator) {
    Keys names;
    std::string name;
    while (iterator.GetNext(name)) names.push_back(name);
    return names;
  }
  static Keys Applications() { return Entries(CBTAppsCfgIterator()); }
  static Keys Services() { return Entries(CBTServiceCfgIterator()); }
  static Keys Connections() { return Entries(CBTConnectionInfoCfgIterator()); }
  static Keys Reports() {
    Keys reports;
    for (const std::string& line : platform::kernel::DebugOutput())
      if (line.rfind("Port invalid", 0) != 0) reports.push_back(line);
    platform::kernel::ClearDebugOutput();
    return reports;
  }
  static void Run() { BtSerialCleanupTimer(nullptr, 0, SerialCleanup_TIMER_ID, 0); }
};

// With the installer library missing, or with no radio port found, no port is known to be gone:
// every entry stays.
TEST_F(SerialCleanup, NothingIsDeletedWhileTheInstalledPortsAreUnknown) {
  struct Case {
    const char* what;
    bool library;
    std::vector<int> ports;
  };
  const Case cases[] = {{"no port installed", true, {}}, {"installer library missing", false, {3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::kernel::SetLibraryPresent("Marlow.dll", c.library);
    for (int port : c.ports) ASSERT_EQ(platform::devices::AddDuridododComPort(port), ERROR_SUCCESS);
    Run();
    EXPECT_EQ(Applications(), (Keys{"0001", "0002", "0003"}));
    EXPECT_EQ(Services(), Keys{"0001"});
    EXPECT_EQ(Connections().size(), 2u);
    EXPECT_EQ(stand_in::Take(), Keys{});
  }
}

TEST_F(SerialCleanup, OneEntryGoesPerRunApplicationsFirst) {
  ASSERT_EQ(platform::devices::AddDuridododComPort(3), ERROR_SUCCESS);
  // The hub's connections on the ports whose entries go: the client on 5, the server on 7.
  CBtComIf& hub = CBtComIf::Hub();
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  {
    CStackLock lock("test");
    delete hub.m_ConnSlots[5].object;
    hub.m_ConnSlots[5] = {kSlotSerialApp, new CBtDialupApp(nullptr, nullptr, peer, GUID{}, "Serial A")};
    if (!hub.m_ConnSlots[7].object)
      hub.m_ConnSlots[7] = {kSlotSerialService, new CBtService("CBtSerialService", 0x1101, nullptr, "Serial service")};
  }
  Run();
  EXPECT_EQ(hub.m_ConnSlots[5].object, nullptr);
  EXPECT_EQ(Applications(), (Keys{"0002", "0003"}));
  EXPECT_EQ(Connections(), Keys{"Phone on 3"});  // the saved connection on a gone port went with it
  EXPECT_EQ(Services(), Keys{"0001"});
  EXPECT_EQ(Reports(), (Keys{"App deleted Serial A, 0001\n", "SC deleted Phone on 5\n"}));
  EXPECT_EQ(stand_in::Take(), (Keys{"Fire_ConfigurationReset"}));

  Run();
  EXPECT_EQ(Applications(), Keys{"0003"});
  EXPECT_EQ(Reports(), Keys{"App deleted Serial B, 0002\n"});

  Run();  // no application left on a gone port: the service goes
  EXPECT_EQ(Services(), Keys{});
  EXPECT_EQ(Reports(), Keys{"Service deleted Serial service, 0001\n"});
  EXPECT_EQ(stand_in::Take(), (Keys{"Fire_ConfigurationReset", "Fire_ConfigurationReset"}));
  EXPECT_EQ(hub.m_ConnSlots[7].kind, kSlotFree);  // the service's server went with it
  Run();
  EXPECT_EQ(Applications(), Keys{"0003"});
  EXPECT_EQ(stand_in::Take(), Keys{});
}

TEST_F(SerialCleanup, TheDebugSwitchShowsEachDeletion) {
  ASSERT_EQ(platform::devices::AddDuridododComPort(3), ERROR_SUCCESS);
  SetGeneral("AutoDeleteSPPDebug", 1);
  platform::user::testing::TakeMessageBoxes();
  Run();
  const auto boxes = platform::user::testing::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, u"Duridodod Software");
  EXPECT_EQ(boxes[0].text, u"App deleted Serial A, 0001\n");
}

TEST_F(SerialCleanup, OffUnlessSwitchedOnWithTheRadioUp) {
  ASSERT_EQ(platform::devices::AddDuridododComPort(3), ERROR_SUCCESS);
  SetGeneral("AutoDeleteSPP", 2);  // only 1 counts
  Run();
  CBtComIf::DeviceStatusChanged2(0);
  EXPECT_EQ(stand_in::Take(), Keys{"Fire_DeviceStatus(0, 0)"});
  SetGeneral("AutoDeleteSPP", 1);
  Run();
  EXPECT_EQ(Applications().size(), 3u);
  EXPECT_EQ(stand_in::Take(), Keys{});
}

}  // namespace
}  // namespace tarnwell
