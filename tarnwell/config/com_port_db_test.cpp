// The COM port database over the machine's device list, the outside libraries' stand-ins and the
// installer service hosted in this process.
#include "tarnwell/config/com_port_db.h"

#include <gtest/gtest.h>

#include "platform/base/version.h"
#include "platform/devices/device_libraries.h"
#include "platform/devices/ports.h"
#include "platform/hosts/installer_service.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/kernel/libraries.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/service_cfg.h"

namespace tarnwell {
namespace {

using namespace platform::devices;

class ComPortDb : public testing::ConfigTest {
 protected:
  ComPortDb() {
    platform::hosts::RegisterOutsideLibraries();
    RegisterDeviceLibraries();
  }
  ~ComPortDb() override { platform::version::SetMachine(platform::version::WindowsVersion{}); }

  static void AddPorts(std::initializer_list<int> ports) {
    for (int n : ports) ASSERT_EQ(AddDuridododComPort(n), ERROR_SUCCESS) << n;
  }
  static void BindService(DWORD port) {
    CBTSPPServiceCfg service;
    service.m_comPortNumber = port;
    ASSERT_EQ(service.Save(), ERROR_SUCCESS);
  }
  static void BindApplication(DWORD port) {
    CBTSPPAppCfg app;
    app.m_comPortNumber = port;
    ASSERT_EQ(app.Save(), ERROR_SUCCESS);
  }
  static std::vector<int> Installed() {
    std::vector<int> ports;
    for (int n = 0; n < BT_COM_PORT_TABLE_SIZE; ++n)
      if (BtIsComPortInstalled(n)) ports.push_back(n);
    return ports;
  }
  static void Use9x() {
    platform::version::WindowsVersion me;
    me.major = 4;
    me.minor = 90;
    me.platformId = VER_PLATFORM_WIN32_WINDOWS;
    platform::version::SetMachine(me);
  }
};

TEST_F(ComPortDb, HandsOutTheFirstPortThatNoEntryTakes) {
  AddPorts({3, 4, 5});
  BindService(3);
  BOOL grown = TRUE;
  EXPECT_EQ(BtAllocComPort(0, FALSE, &grown), 4);
  EXPECT_FALSE(grown);
  EXPECT_TRUE(BtIsComPortInUse(4));
  // Handed out in this process only until the next refresh, unless an entry records it.
  BtComPortTableRefresh();
  EXPECT_FALSE(BtIsComPortInUse(4));
  BindApplication(4);
  EXPECT_EQ(BtAllocComPort(0, FALSE, &grown), 5);
  // A port given is taken as it is, with no claim sent, installed or not.
  EXPECT_EQ(BtAllocComPort(7, TRUE, &grown), 7);
  EXPECT_TRUE(platform::hosts::InstallerLog().empty());
  // Freeing a port that an entry still names leaves it in use after the next refresh.
  BtFreeComPort(3, FALSE);
  EXPECT_FALSE(BtIsComPortInUse(3));
  BtComPortTableRefresh();
  EXPECT_TRUE(BtIsComPortInUse(3));
}

TEST_F(ComPortDb, PrivateAbsentOtherAndHighPortsAreNeverInstalled) {
  AddPorts({3, 4, 5, 127, 200});
  ASSERT_EQ(SetPortPrivate(4, true), ERROR_SUCCESS);
  ASSERT_EQ(SetDevicePresent(DuridododPortInstance(5), false), ERROR_SUCCESS);
  ASSERT_EQ(AddComPort(6, "Communications Port (COM6)", {"ACPI\\PNP0501"}), ERROR_SUCCESS);
  BindService(300);  // outside 1 to 126: ignored
  EXPECT_EQ(BtComPortTableRefresh(), 1);
  EXPECT_EQ(Installed(), (std::vector<int>{3}));

  // The same through the device-setup enumeration when Marlow lacks its export.
  platform::kernel::SetExportPresent("Marlow.dll", "Marlow_EnumInstalledPorts", false);
  EXPECT_EQ(BtComPortTableRefresh(), 1);
  EXPECT_EQ(Installed(), (std::vector<int>{3}));
  platform::kernel::SetExportPresent("Marlow.dll", "Marlow_EnumInstalledPorts", true);
}

TEST_F(ComPortDb, AMissingInstallerLibrarySaysSoInsteadOfAnEmptyTable) {
  AddPorts({3});
  platform::kernel::SetLibraryPresent("Marlow.dll", false);
  EXPECT_EQ(BtComPortTableRefresh(), -1);
  EXPECT_TRUE(Installed().empty());
  platform::kernel::SetLibraryPresent("Marlow.dll", true);
  // Installed ports but all taken: the enumeration worked and says how many it found.
  ASSERT_EQ(SetPortPrivate(3, true), ERROR_SUCCESS);
  EXPECT_EQ(BtComPortTableRefresh(), 0);
}

TEST_F(ComPortDb, NoFreePortAsksTheInstallerForMore) {
  platform::hosts::InstallerService service;
  ASSERT_TRUE(service.running());
  AddPorts({3});
  BindService(3);
  BOOL grown = FALSE;
  EXPECT_EQ(BtAllocComPort(0, TRUE, &grown), 4);
  EXPECT_TRUE(grown);
  EXPECT_EQ(platform::hosts::InstallerLog(), (std::vector<std::string>{"159 0 000000000000", "171 4 040000000000"}));
  EXPECT_EQ(IsPortPrivate(4), true);  // claimed: no longer counted as installed
  BtComPortTableRefresh();
  EXPECT_EQ(Installed(), (std::vector<int>{3, 5}));

  BtFreeComPort(4, TRUE);
  EXPECT_EQ(platform::hosts::InstallerLog().back(), "173 4 040000000000");
  EXPECT_EQ(IsPortPrivate(4), false);
  service.Stop();

  // Without the service the request fails: still nothing free, 0.
  BindService(4);
  BindService(5);
  EXPECT_EQ(BtAllocComPort(0, FALSE, &grown), 0);
  EXPECT_TRUE(grown);
}

TEST_F(ComPortDb, The9xFamilyWalksTheDeviceTreeAndMarksDevices) {
  AddPorts({3, 12, 1});
  ASSERT_EQ(AddComPort(2, "Communications Port (COM2)", {"ACPI\\PNP0501"}), ERROR_SUCCESS);
  Use9x();
  EXPECT_EQ(BtComPortTableRefresh(), 3);
  EXPECT_EQ(Installed(), (std::vector<int>{1, 3, 12}));

  // Claiming COM1 marks COM1's device, not COM12's.
  BOOL grown = TRUE;
  BindService(3);
  EXPECT_EQ(BtAllocComPort(0, TRUE, &grown), 12);
  EXPECT_FALSE(grown);  // no installer on the 9x family
  EXPECT_EQ(IsPortPrivate(12), true);
  EXPECT_EQ(BtSetComPortPrivate(1, FALSE), 1);
  EXPECT_EQ(IsPortPrivate(1), true);
  EXPECT_EQ(IsPortPrivate(12), true);
  BtFreeComPort(12, TRUE);
  EXPECT_EQ(IsPortPrivate(12), false);
  EXPECT_EQ(IsPortPrivate(1), true);
  EXPECT_EQ(BtSetComPortPrivate(0, FALSE), 0);
  EXPECT_EQ(BtSetComPortPrivate(9, FALSE), 0);

  // All six calls or nothing.
  platform::kernel::SetExportPresent("cfgmgr32.dll", "CM_Get_Parent", false);
  EXPECT_EQ(BtComPortTableRefresh(), -1);
  platform::kernel::SetExportPresent("cfgmgr32.dll", "CM_Get_Parent", true);
}

}  // namespace
}  // namespace tarnwell
