// The start-up check of the user's tree and the device ageing, on a fresh machine with its default
// image, the outside libraries' stand-ins and the installer service hosted in this process.
#include "tarnwell/config/startup_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/calendar.h"
#include "platform/base/calendar_testing.h"
#include "platform/base/clock.h"
#include "platform/base/time_zone.h"
#include "platform/devices/device_libraries.h"
#include "platform/devices/ports.h"
#include "platform/files/files.h"
#include "platform/hosts/installer_service.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/kernel/libraries.h"
#include "platform/registry/reg_file.h"
#include "tarnwell/config/auto_connect_cfg.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/config/registry_copy.h"
#include "tarnwell/config/service_cfg.h"

namespace tarnwell {
namespace {

constexpr const char* kUserGeneral = "Software\\Corvane\\BTConfig\\General";
constexpr const char* kMachineGeneral = "Software\\Corvane\\BtConfig\\General";

class StartupCheck : public testing::ConfigTest {
 protected:
  StartupCheck() {
    platform::hosts::RegisterOutsideLibraries();
    platform::devices::RegisterDeviceLibraries();
  }

  static std::string Export(const char16_t* path) {
    std::string text;
    platform::registry::ExportRegText(path, text);
    return text;
  }
  static FILETIME KeyCreationTime(HKEY root) {
    FILETIME ft{};
    const Raw raw = Get(root, kUserGeneral, "KeyCreationTime");
    if (raw.data.size() == sizeof ft) std::memcpy(&ft, raw.data.data(), sizeof ft);
    return ft;
  }
  static void SetKeyCreationTime(std::uint64_t ticks) {
    SetRaw(HKEY_CURRENT_USER, kUserGeneral, "KeyCreationTime", REG_BINARY, &ticks, sizeof ticks);
  }
  static bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  // A user who ran an earlier start: the machine's tree, checked once, and a value of their own.
  void StartedOnce() {
    BtCheckUserConfiguration();
    SetString(HKEY_CURRENT_USER, kUserGeneral, "DeviceName", "Mine");
  }
};

TEST_F(StartupCheck, AFreshUserGetsTheMachineTreeOnceAndASecondStartChangesNothing) {
  // A device known to the machine stays out of the user's tree.
  SetDword(HKEY_LOCAL_MACHINE, std::string(kDevicesPath) + "\\00:0a:3a:12:34:56", "TimeStamp", 0x5a21);
  ASSERT_FALSE(Exists(HKEY_CURRENT_USER, kServicesPath));
  BtCheckUserConfiguration();

  EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kServicesPath), Subkeys(HKEY_LOCAL_MACHINE, kServicesPath));
  EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kApplicationsPath), Subkeys(HKEY_LOCAL_MACHINE, kApplicationsPath));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kDevicesPath));
  EXPECT_EQ(Get(HKEY_CURRENT_USER, kUserGeneral, "ZYNVERS").Text(), "6.2.0.1700");
  const FILETIME created = KeyCreationTime(HKEY_CURRENT_USER);
  EXPECT_GT(platform::calendar::Ticks(created), platform::calendar::Ticks(KeyCreationTime(HKEY_LOCAL_MACHINE)));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kConfigBackupRoot));

  // The folders: synchronisation under the local application data, the exchange folder (the
  // installation's name) in the documents folder for both file services.
  CBTSYNCServiceCfg sync;
  ASSERT_EQ(sync.Read(), ERROR_SUCCESS);
  EXPECT_NE(sync.m_localStoreDirectory.find("\\Morvalet\\Duridodod Software\\sync\\"), std::string::npos);
  EXPECT_TRUE(IsFolder(sync.m_localStoreDirectory)) << sync.m_localStoreDirectory;
  CBTFTPServiceCfg transfer;
  ASSERT_EQ(transfer.Read(), ERROR_SUCCESS);
  CBTOPPServiceCfg push;
  ASSERT_EQ(push.Read(), ERROR_SUCCESS);
  EXPECT_NE(transfer.m_root.find("\\Duridodod Exchange Folder\\"), std::string::npos) << transfer.m_root;
  EXPECT_EQ(push.m_inboxDirectory, transfer.m_root);
  EXPECT_TRUE(IsFolder(transfer.m_root));

  const std::string before = Export(u"HKEY_CURRENT_USER\\Software\\Corvane");
  const std::string machineBefore = Export(u"HKEY_LOCAL_MACHINE\\Software\\Corvane");
  BtCheckUserConfiguration();
  EXPECT_EQ(Export(u"HKEY_CURRENT_USER\\Software\\Corvane"), before);
  EXPECT_EQ(Export(u"HKEY_LOCAL_MACHINE\\Software\\Corvane"), machineBefore);
}

TEST_F(StartupCheck, ReinstallOneRebuildsOnceKeepingTheUsersNewerValues) {
  struct Case {
    DWORD reinstall;
    bool rebuilds;
  };
  for (const Case c : {Case{1, true}, Case{2, false}, Case{0, false}}) {
    SCOPED_TRACE(c.reinstall);
    RegDeleteTreeA(HKEY_CURRENT_USER, kBtConfigPath);
    StartedOnce();
    // A default new in the machine's tree reaches the user only through a rebuild.
    SetString(HKEY_LOCAL_MACHINE, "Software\\Corvane\\BTConfig\\General", "NewDefault", "New default");
    SetDword(HKEY_LOCAL_MACHINE, kMachineGeneral, "Reinstall", c.reinstall);
    const FILETIME created = KeyCreationTime(HKEY_CURRENT_USER);
    BtCheckUserConfiguration();
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kMachineGeneral, "Reinstall"));
    EXPECT_EQ(Get(HKEY_CURRENT_USER, kUserGeneral, "DeviceName").Text(), "Mine");
    EXPECT_EQ(Exists(HKEY_CURRENT_USER, kUserGeneral, "NewDefault"), c.rebuilds);
    EXPECT_EQ(platform::calendar::Ticks(KeyCreationTime(HKEY_CURRENT_USER)) != platform::calendar::Ticks(created),
              c.rebuilds);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kConfigBackupRoot));
    HKEY general = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMachineGeneral, 0, KEY_ALL_ACCESS, &general), ERROR_SUCCESS);
    RegDeleteValueA(general, "NewDefault");
    RegCloseKey(general);
  }
}

TEST_F(StartupCheck, ATreeOlderThanTheLastFreshInstallationGetsTheDefaultsOnly) {
  StartedOnce();
  SetKeyCreationTime(0x01d0000000000000ULL);  // long before the installation
  SetString(HKEY_CURRENT_USER, kUserGeneral, "ZYNVERS", "5.0");
  BtCheckUserConfiguration();
  EXPECT_NE(Get(HKEY_CURRENT_USER, kUserGeneral, "DeviceName").Text(), "Mine");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, kUserGeneral, "ZYNVERS").Text(), "6.2.0.1700");
}

TEST_F(StartupCheck, ARebuildCutShortIsFinishedFromItsBackupAtTheNextStart) {
  // What a rebuild leaves when it ends after its backup: the whole backup, and of the user's tree
  // nothing (cut after the delete) or the machine's defaults (cut after the copy).
  for (const bool defaultsCopied : {false, true}) {
    SCOPED_TRACE(defaultsCopied);
    RegDeleteTreeA(HKEY_CURRENT_USER, kBtConfigPath);
    StartedOnce();
    HKEY user = nullptr;
    HKEY backup = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kBtConfigPath, 0, KEY_READ, &user), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kConfigBackupPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &backup,
                              nullptr),
              ERROR_SUCCESS);
    BtCopyRegistryTree(user, backup);
    RegCloseKey(user);
    RegCloseKey(backup);
    SetDword(HKEY_CURRENT_USER, kConfigBackupRoot, kConfigBackupDoneValue, 1);
    RegDeleteTreeA(HKEY_CURRENT_USER, kBtConfigPath);
    if (defaultsCopied) {
      SetString(HKEY_CURRENT_USER, kUserGeneral, "ZYNVERS", "6.2.0.1700");
      SetKeyCreationTime(0x01f0000000000000ULL);
    }

    BtCheckUserConfiguration();
    EXPECT_EQ(Get(HKEY_CURRENT_USER, kUserGeneral, "DeviceName").Text(), "Mine");
    EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kServicesPath), Subkeys(HKEY_LOCAL_MACHINE, kServicesPath));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kConfigBackupRoot));
  }
}

TEST_F(StartupCheck, ABackupCutShortWhileWrittenIsDroppedAndTheTreeKept) {
  StartedOnce();
  SetString(HKEY_CURRENT_USER, std::string(kConfigBackupPath) + "\\General", "DeviceName", "Half");
  BtCheckUserConfiguration();
  EXPECT_EQ(Get(HKEY_CURRENT_USER, kUserGeneral, "DeviceName").Text(), "Mine");
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, kConfigBackupRoot));
}

TEST_F(StartupCheck, TheRebuildTurnsServicesOffAndResetsComPortsWhereAsked) {
  SetDword(HKEY_LOCAL_MACHINE, "Software\\Corvane\\BTConfig\\General", "ShowSvcWizardOnStartup", 1);
  const std::string first = std::string(kServicesPath) + "\\" + Subkeys(HKEY_LOCAL_MACHINE, kServicesPath).at(0);
  SetDword(HKEY_LOCAL_MACHINE, first, "ComPortNumber", 7);
  BtCheckUserConfiguration();
  for (const std::string& name : Subkeys(HKEY_CURRENT_USER, kServicesPath)) {
    const std::string path = std::string(kServicesPath) + "\\" + name;
    SCOPED_TRACE(path);
    EXPECT_EQ(Get(HKEY_CURRENT_USER, path, "Auto").Dword(), 0u);
    const bool hadPort = Exists(HKEY_LOCAL_MACHINE, path, "ComPortNumber");
    EXPECT_EQ(Exists(HKEY_CURRENT_USER, path, "ComPortNumber"), hadPort);
    if (hadPort) {
      EXPECT_EQ(Get(HKEY_CURRENT_USER, path, "ComPortNumber").Dword(), 0u);
    }
  }
}

TEST_F(StartupCheck, TheExplorerInstallerIsJoinedToTheInstallFolderWithOneBackslash) {
  EXPECT_EQ(BtJoinInstallPath("C:\\Program Files\\T\\", "P.exe"), "C:\\Program Files\\T\\P.exe");
  EXPECT_EQ(BtJoinInstallPath("C:\\Program Files\\T", "P.exe"), "C:\\Program Files\\T\\P.exe");
  EXPECT_EQ(BtJoinInstallPath("C:\\T\\\\", "P.exe"), "C:\\T\\P.exe");
}

TEST_F(StartupCheck, ANotesFolderWithAQuotationMarkGetsNoRegistration) {
  EXPECT_EQ(BtNotesRegistrationArguments("C:\\Lotus\\Notes\\").value_or("none"), " /s \"C:\\Lotus\\Notes\\nlsxbe.dll\"");
  EXPECT_FALSE(BtNotesRegistrationArguments("C:\\x\" /u \"C:\\y\\"));
}

TEST_F(StartupCheck, CreateDirectoryPathMakesEachMissingFolder) {
  EXPECT_TRUE(BtCreateDirectoryPath("C:\\one\\two\\three"));
  EXPECT_TRUE(IsFolder("C:\\one\\two\\three\\"));
  EXPECT_TRUE(BtCreateDirectoryPath("C:\\one\\two\\"));
  // A file in the way stops the walk.
  HANDLE file = CreateFileA("C:\\one\\file", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_FALSE(BtCreateDirectoryPath("C:\\one\\file\\below"));
  EXPECT_FALSE(BtCreateDirectoryPath(""));
}

// ---- Device ageing on a fixed calendar --------------------------------------------------------

class DeviceAgeing : public StartupCheck {
 protected:
  DeviceAgeing() : clock_(Options()) {
    platform::hosts::RegisterOutsideLibraries();
    BtCheckUserConfiguration();
  }
  static platform::clock::VirtualClock::Options Options() {
    platform::clock::VirtualClock::Options options;
    SYSTEMTIME st = platform::calendar::testing::St(2025, 3, 20, 12);
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    options.startFileTime = platform::calendar::Ticks(ft);
    options.runUntilIdle = true;  // the installer service's stop waits in short sleeps
    return options;
  }
  // A device whose record says it was last seen on that day (local date).
  static DWORD Dos(int year, int month, int day) { return static_cast<DWORD>(((year - 1980) << 9) | (month << 5) | day); }
  static void AddDevice(BYTE last, BYTE major, int year, int month, int day) {
    AddDevice(last, major, Dos(year, month, day));
  }
  static void AddDevice(BYTE last, BYTE major, DWORD dosDate) {
    const BD_ADDR address{0x00, 0x0a, 0x3a, 0x00, 0x00, last};
    CBTDevCfg device(BtDeviceKeyName(address).c_str());
    device.SetRootKey(HKEY_LOCAL_MACHINE);
    std::memcpy(device.m_address, address, sizeof address);
    device.m_class[1] = major;
    device.m_timeStamp = dosDate;
    ASSERT_EQ(device.Save(), ERROR_SUCCESS);
  }
  static std::vector<std::string> Devices() { return Subkeys(HKEY_LOCAL_MACHINE, kDevicesPath); }
  static void SetUserDuration(DWORD days) { SetDword(HKEY_CURRENT_USER, kUserGeneral, "DeviceInactivityDuration", days); }

  platform::clock::VirtualClock clock_;
};

TEST_F(DeviceAgeing, DurationZeroRemovesEveryDeviceAndRestoresTheMachinesDuration) {
  platform::hosts::InstallerService service;
  ASSERT_TRUE(service.running());
  AddDevice(1, 5, 2025, 3, 20);  // peripheral, seen today
  AddDevice(2, 2, 2025, 3, 19);  // phone
  AddDevice(3, 5, 2025, 3, 1);   // peripheral
  SetUserDuration(0);
  BtExpireInactiveDevices();
  // The walk goes on by index while records go, so the record after a deleted one waits for the
  // next start; the peripherals went through the installer's HID removal.
  const std::vector<std::string> left = Devices();
  EXPECT_EQ(Get(HKEY_CURRENT_USER, kUserGeneral, "DeviceInactivityDuration").Dword(), 60u);
  const std::vector<std::string> log = platform::hosts::InstallerLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "174 0 000a3a000001"), log.end());
  for (const std::string& name : left) EXPECT_EQ(name, "00:0a:3a:00:00:03");

  // Same day, duration restored: ageing runs normally and keeps the young peripheral.
  SetDword(HKEY_LOCAL_MACHINE, kDevicesPath, "TimeStamp", 0);
  AddDevice(4, 5, 2025, 3, 19);
  BtExpireInactiveDevices();
  EXPECT_NE(std::find(Devices().begin(), Devices().end(), "00:0a:3a:00:00:04"), Devices().end());
}

TEST_F(DeviceAgeing, DurationStillZeroStopsAtTodaysStamp) {
  AddDevice(1, 2, 2025, 3, 19);
  SetUserDuration(0);
  SetDword(HKEY_LOCAL_MACHINE, kDevicesPath, "TimeStamp", Dos(2025, 3, 20));
  BtExpireInactiveDevices();
  EXPECT_EQ(Devices().size(), 1u);
}

TEST_F(DeviceAgeing, ThresholdSixWithEightExpiredPeripheralsRemovesTheTwoOldest) {
  SetUserDuration(30);
  SetDword(HKEY_CURRENT_USER, kUserGeneral, "HidInactiveThreshold", 6);
  // Eight peripherals all older than 30 days, in no order of age; one young phone.
  const int days[8] = {5, 2, 9, 1, 7, 3, 8, 6};
  for (int i = 0; i < 8; ++i) AddDevice(static_cast<BYTE>(0x10 + i), 5, 2025, 1, days[i]);
  AddDevice(0x20, 2, 2025, 3, 10);
  BtExpireInactiveDevices();
  std::vector<std::string> left = Devices();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"00:0a:3a:00:00:10", "00:0a:3a:00:00:12", "00:0a:3a:00:00:14",
                                            "00:0a:3a:00:00:15", "00:0a:3a:00:00:16", "00:0a:3a:00:00:17",
                                            "00:0a:3a:00:00:20"}));
}

TEST_F(DeviceAgeing, AgeIsWholeDaysAndAnUndatedDeviceIsDatedToday) {
  SetUserDuration(10);
  AddDevice(0, 2, 0);            // undated
  AddDevice(1, 2, 2025, 3, 10);  // 10 days and 12 hours: not more than 10 whole days
  AddDevice(2, 2, 2025, 3, 9);   // 11 days
  BtExpireInactiveDevices();
  std::vector<std::string> left = Devices();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"00:0a:3a:00:00:00", "00:0a:3a:00:00:01"}));
  const BD_ADDR undated{0x00, 0x0a, 0x3a, 0, 0, 0};
  EXPECT_EQ(BtCfgGetDeviceDword(undated, "TimeStamp"),
            Dos(2025, 3, 20));
}

TEST_F(DeviceAgeing, PortsOfAnExpiredDeviceAreReleasedOnlyWhenThePortsCouldBeCounted) {
  platform::hosts::InstallerService service;
  ASSERT_TRUE(service.running());
  struct Case {
    const char* name;
    bool libraryPresent;
    bool portInstalled;
    bool released;
  };
  const Case cases[] = {{"library missing", false, false, false},
                        {"no port installed", true, false, false},
                        {"another port installed", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddDevice(1, 2, 2024, 1, 1);
    CBTAutoConnect record(7);
    const BD_ADDR address{0x00, 0x0a, 0x3a, 0, 0, 1};
    std::memcpy(record.m_bdAddress, address, sizeof address);
    ASSERT_EQ(record.Save(), ERROR_SUCCESS);
    if (c.portInstalled) {
      ASSERT_EQ(platform::devices::AddDuridododComPort(3), ERROR_SUCCESS);
    }
    platform::kernel::SetLibraryPresent("Marlow.dll", c.libraryPresent);
    SetDword(HKEY_LOCAL_MACHINE, kDevicesPath, "TimeStamp", 0);
    const size_t logged = platform::hosts::InstallerLog().size();
    BtExpireInactiveDevices();
    platform::kernel::SetLibraryPresent("Marlow.dll", true);
    const std::vector<std::string> log = platform::hosts::InstallerLog();
    const bool released = std::find(log.begin() + static_cast<long>(logged), log.end(), "173 7 070000000000") != log.end();
    EXPECT_EQ(released, c.released);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\AutoConnect\\0007"));
    EXPECT_TRUE(Devices().empty());
  }
}

}  // namespace
}  // namespace tarnwell
