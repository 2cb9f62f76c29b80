// The pairing follow-up on the virtual clock, with the Windows stack's answers scripted (whether
// the device is paired, its installed services, the classes its records offer) and the rest real:
// the registry, the device record, trust, the links on disk, the outside libraries' stand-ins.
#include "tarnwell/server/pairing_follow_up.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/version.h"
#include "platform/files/files.h"
#include "platform/files/shell_folders.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/kernel/debug_output.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/install_cfg.h"
#include "tarnwell/server/device_shortcuts.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/server/stand_in_calls.h"
#include "tarnwell/server/window_state.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

constexpr BD_ADDR kPairedPhone = {0x00, 0x0a, 0x3a, 0x12, 0x34, 0x56};
constexpr DEV_CLASS kPhoneClass = {0x5A, 0x02, 0x0C};
constexpr DEV_CLASS kKeyboardClass = {0x00, 0x05, 0x40};

// What the scripted Windows stack answers.
struct Scripted {
  std::mutex lock;
  DWORD pairedError = 0;
  bool installedReadable = true;
  std::vector<DWORD> installed;
  std::vector<UINT16> records;
  int freshSearches = 0;
} g_stack;

DWORD CheckPaired(const BD_ADDR) { return g_stack.pairedError; }
bool Installed(const BD_ADDR, std::vector<DWORD>* services) {
  std::lock_guard<std::mutex> guard(g_stack.lock);
  if (!g_stack.installedReadable) {
    SetLastError(ERROR_NOT_FOUND);
    return false;
  }
  *services = g_stack.installed;
  return true;
}
void Records(const BD_ADDR, BOOL fromCache, std::vector<UINT16>* classes) {
  std::lock_guard<std::mutex> guard(g_stack.lock);
  if (!fromCache) ++g_stack.freshSearches;
  *classes = g_stack.records;
}
const PairingFollowUpHooks kScripted = {CheckPaired, Installed, Records};

class PairingFollowUp : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock::VirtualClock::Options options;
    options.runUntilIdle = true;
    clock_ = std::make_unique<platform::clock::VirtualClock>(options);
    {
      std::lock_guard<std::mutex> guard(g_stack.lock);
      g_stack.pairedError = 0;
      g_stack.installedReadable = true;
      g_stack.installed.clear();
      g_stack.records.clear();
      g_stack.freshSearches = 0;
    }
    SetPairingFollowUpHooks(&kScripted);
    platform::hosts::RegisterOutsideLibraries();
    platform::hosts::ClearOutsideCalls();
    stand_in::Take();
    DWORD on = 1;
    SHSetValueA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", "TarnwellTrace", REG_DWORD, &on, sizeof on);
    TraceInit();
    platform::kernel::SetDebugOutputEcho(false);
    platform::kernel::ClearDebugOutput();
    JustPaired().pairedTime = 0;
    s_iDevChangeCount = 0;
  }
  void TearDown() override {
    EXPECT_TRUE(WaitPairingFollowUpThreads(600000));
    JustPaired().pairedTime = 0;
    {
      CStackLock lock("test");
      CBtRemDevInfo::DeleteAll();
    }
    SetPairingFollowUpHooks(nullptr);
    platform::kernel::SetDebugOutputEcho(true);
    clock_.reset();
  }

  // The follow-up's own trace lines since the last call (those of the timer and the waiting).
  static std::vector<std::string> Steps() {
    std::vector<std::string> steps;
    for (const std::string& line : platform::kernel::DebugOutput()) {
      for (const char* mark : {"Timer after just paired: ", "JustPairedWaitInstallation: "}) {
        const auto at = line.find(mark);
        if (at == std::string::npos) continue;
        std::string step = line.substr(at + std::strlen(mark));
        while (!step.empty() && (step.back() == '\n' || step.back() == '\r')) step.pop_back();
        steps.push_back(step);
      }
    }
    platform::kernel::ClearDebugOutput();
    return steps;
  }
  // One step of timer 3, two seconds after the last.
  static LRESULT Tick() {
    Sleep(kJustPairedTimerMs);
    return JustPairedTimer(nullptr);
  }
  static void SetInstalled(std::vector<DWORD> services) {
    std::lock_guard<std::mutex> guard(g_stack.lock);
    g_stack.installed = std::move(services);
  }
  static std::vector<UINT16> WaitList() {
    std::lock_guard<std::mutex> guard(JustPaired().servicesLock);
    return JustPaired().servicesToWait;
  }
  static bool Called(const std::string& call) {
    const auto calls = platform::hosts::OutsideCalls();
    return std::count(calls.begin(), calls.end(), call) == 1;
  }

  platform::testing::TempMachine machine_;
  std::unique_ptr<platform::clock::VirtualClock> clock_;
};

TEST_F(PairingFollowUp, TheWaitListTakesHandsFreeOrElseHeadsetThenTheFileAndAudioServices) {
  struct Case {
    std::vector<UINT16> records;
    std::vector<UINT16> expected;
  };
  const Case cases[] = {
      {{0x1108, 0x111E, 0x1105, 0x1101}, {0x111E, 0x1105}},
      {{0x111B, 0x1106, 0x1108, 0x110B}, {0x1108, 0x110B, 0x1106, 0x111B}},
      {{0x1101}, {}},
  };
  for (const Case& c : cases) {
    g_stack.records = c.records;
    JustPairedGetSvcToWait(kPairedPhone, TRUE);
    EXPECT_EQ(WaitList(), c.expected);
  }
}

TEST_F(PairingFollowUp, TheFirstStepThatFindsEveryListedServiceEndsTheFollowUp) {
  g_stack.records = {0x1108, 0x111E, 0x1105};
  AuthenticationChanged(kPairedPhone, kPhoneClass, 1, 0);
  ASSERT_NE(JustPaired().pairedTime.load(), 0u);
  EXPECT_EQ(WaitList(), (std::vector<UINT16>{0x111E, 0x1105}));
  Steps();

  EXPECT_EQ(Tick(), 0);
  SetInstalled({0x111E});
  EXPECT_EQ(Tick(), 0);
  SetInstalled({0x1105, 0x111E, 0x1101});
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(Steps(), (std::vector<std::string>{"no installed services", "wait more 10 seconds",
                                               "service 0x1105 is not installed yet", "wait more 8 seconds",
                                               "all service are installed"}));
  EXPECT_EQ(JustPaired().pairedTime.load(), 0u);
  // Nothing was installed by the follow-up itself: Windows did it.
  EXPECT_TRUE(platform::hosts::OutsideCalls().empty());
}

TEST_F(PairingFollowUp, DeviceChangesAndPendingInstallationsRestartTheWait) {
  g_stack.records = {0x1105};
  AuthenticationChanged(kPairedPhone, kPhoneClass, 1, 0);
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(Tick(), 0);
  s_iDevChangeCount = 3;
  EXPECT_EQ(Tick(), 1);
  EXPECT_EQ(s_iDevChangeCount.load(), 0);
  EXPECT_EQ(JustPaired().waitCounter, kJustPairedWaitSteps);
  EXPECT_EQ(Tick(), 0);
  const auto steps = Steps();
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[steps.size() - 3], "wait no WM_DEVICECHANGE messages");
  EXPECT_EQ(steps.back(), "wait more 10 seconds");
}

TEST_F(PairingFollowUp, WithNothingInstalledOstreyInstallsOnceAndTheTimeLimitEndsTheWait) {
  g_stack.records = {0x1105};
  const DWORD start = GetTickCount();
  AuthenticationChanged(kPairedPhone, kPhoneClass, 1, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Tick(), 0);
  ASSERT_TRUE(WaitPairingFollowUpThreads(600000));
  // The record as Windows wants it: 560 bytes, the address at byte 8 in Windows order.
  EXPECT_TRUE(Called("Ostrey_MsSdpInstall(563412" "3a0a00)"));
  EXPECT_EQ(g_stack.freshSearches, 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Tick(), 0);
  auto steps = Steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "will try to install services"), 1);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "Do not run second thread"), 1);
  while (JustPaired().pairedTime != 0 && GetTickCount() - start < 2 * kJustPairedLimitMs) Tick();
  EXPECT_GT(GetTickCount() - start, kJustPairedLimitMs);
  steps = Steps();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), "timeout is expired");
  EXPECT_TRUE(WaitPairingFollowUpThreads(600000));
  const auto calls = platform::hosts::OutsideCalls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("Ostrey_MsSdpInstall", 0) == 0; }),
            1);
}

TEST_F(PairingFollowUp, APairingOverAnIncomingChannelInstallsAtOnceAndAnUnpairedDeviceIsLeft) {
  g_stack.records = {0x1106};
  AuthenticationChanged(kPairedPhone, kPhoneClass, 1, 1);
  ASSERT_TRUE(WaitPairingFollowUpThreads(600000));
  EXPECT_TRUE(Called("Ostrey_MsSdpInstall(5634123a0a00)"));
  EXPECT_TRUE(JustPaired().secondAttempt);
  // A second authentication while one is followed changes nothing.
  constexpr BD_ADDR other = {0x00, 0x0a, 0x3a, 0x65, 0x43, 0x21};
  AuthenticationChanged(other, kPhoneClass, 1, 0);
  EXPECT_EQ(std::memcmp(JustPaired().address, kPairedPhone, 6), 0);

  g_stack.pairedError = ERROR_NOT_FOUND;
  Steps();
  EXPECT_EQ(Tick(), 0);
  EXPECT_EQ(JustPaired().pairedTime.load(), 0u);
  EXPECT_EQ(Steps(), std::vector<std::string>{"device is not paired"});
}

TEST_F(PairingFollowUp, AnAlreadyPairedDeviceIsNotFollowed) {
  {
    CStackLock lock("test");
    new CBtRemDevInfo(kPairedPhone, kPhoneClass, TRUE, TRUE, FALSE, FALSE);
  }
  AuthenticationChanged(kPairedPhone, kPhoneClass, 1, 1);
  EXPECT_EQ(JustPaired().pairedTime.load(), 0u);
  EXPECT_TRUE(platform::hosts::OutsideCalls().empty());
}

TEST_F(PairingFollowUp, UnpairingAKeyboardRemovesItsHidEntryLinksTrustAndSettings) {
  CBTDevCfg device(BtDeviceKeyName(kPairedPhone).c_str());
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  std::memcpy(device.m_address, kPairedPhone, sizeof kPairedPhone);
  device.m_handsfreeCfg = 1;
  device.m_manualDun = 1;
  device.m_desktopShortcutRemovedByZyn = 0;
  device.m_programFilesShortcutRemovedByZyn = 0;
  ASSERT_EQ(device.Save(), ERROR_SUCCESS);
  CBTDevPerUserCfg user(BtDeviceKeyName(kPairedPhone).c_str());
  ASSERT_EQ(user.SetTrustedMask(0xFF, 0x1), ERROR_SUCCESS);
  // Without a Windows name for it, the device's links are named by its address.
  WCHAR path[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  const std::u16string link = std::u16string(path) + u"\\000a3a123456.lnk";
  HANDLE file = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  AuthenticationChanged(kPairedPhone, kKeyboardClass, 0, 0);
  ASSERT_TRUE(WaitPairingFollowUpThreads(600000));
  EXPECT_EQ(stand_in::Take(), std::vector<std::string>{"ZynProvisionedHidDevsDeleteHidFromDongleMs(000a3a123456, -1)"});
  EXPECT_EQ(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
  CBTDevPerUserCfg trust(BtDeviceKeyName(kPairedPhone).c_str());
  trust.GetTrustedMask();
  EXPECT_EQ(trust.m_trustedMaskLow, 0u);
  EXPECT_EQ(trust.m_trustedMaskHigh, 0u);
  EXPECT_EQ(BtCfgGetDeviceDword(kPairedPhone, "HandsfreeCfg"), 0u);
  EXPECT_EQ(BtCfgGetDeviceDword(kPairedPhone, "ManualDun"), 0u);
  EXPECT_EQ(BtCfgGetDeviceDword(kPairedPhone, "DesktopShortcutRemovedByZYN"), 1u);
  EXPECT_EQ(BtCfgGetDeviceDword(kPairedPhone, "ProgramFilesShortcutRemovedByZYN"), 1u);

  // Phone-book permission 2 stays; a phone is no HID-proxy candidate.
  BtCfgSetDeviceDword(kPairedPhone, "HandsfreeCfg", 2);
  AuthenticationChanged(kPairedPhone, kPhoneClass, 0, 0);
  ASSERT_TRUE(WaitPairingFollowUpThreads(600000));
  EXPECT_EQ(BtCfgGetDeviceDword(kPairedPhone, "HandsfreeCfg"), 2u);
  EXPECT_EQ(stand_in::Take(), std::vector<std::string>{});
}

TEST_F(PairingFollowUp, ATurnedOffDeviceHasItsServicesEnabledOnceWhenItConnects) {
  DWORD one = 1;
  ASSERT_EQ(SHSetValueA(HKEY_LOCAL_MACHINE, kTurnedOffDevsKey, "000a3a123456", REG_DWORD, &one, sizeof one),
            ERROR_SUCCESS);
  MsHciCallback(0, kPairedPhone, kPhoneClass, "Phone");  // a link's end looks at nothing
  MsHciCallback(1, kPairedPhone, kPhoneClass, "Phone");
  MsHciCallback(1, kPairedPhone, kPhoneClass, "Phone");
  ASSERT_TRUE(WaitPairingFollowUpThreads(600000));
  EXPECT_EQ(platform::hosts::OutsideCalls(),
            std::vector<std::string>{"Ostrey_EnableAllServicesOfDevice(000a3a123456)"});
  DWORD type = 0, value = 0, size = sizeof value;
  EXPECT_EQ(SHGetValueA(HKEY_LOCAL_MACHINE, kTurnedOffDevsKey, "000a3a123456", &type, &value, &size),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(PairingFollowUp, ANewNameReachesTheDeviceRecordUnlessOnlyItsCaseDiffers) {
  {
    CStackLock lock("test");
    auto* record = new CBtRemDevInfo(kPairedPhone, kPhoneClass, TRUE, TRUE, FALSE, FALSE);
    record->m_name = "Phone";
  }
  auto name = [] {
    CStackLock lock("test");
    return CBtRemDevInfo::Find(kPairedPhone)->m_name;
  };
  CheckBdName(kPairedPhone, "PHONE");
  EXPECT_EQ(name(), "Phone");
  CheckBdName(kPairedPhone, "");
  EXPECT_EQ(name(), "Phone");
  CheckBdName(kPairedPhone, "Kitchen phone");
  EXPECT_EQ(name(), "Kitchen phone");
}

TEST_F(PairingFollowUp, OnWindows7TheDeviceUiOpensTheDevicesProgramsLink) {
  // On the virtual clock time ran out while the thread still worked; real time here (the device
  // offers no services, so the thread waits for nothing).
  clock_.reset();
  platform::version::WindowsVersion seven;
  platform::version::SetMachine(seven);
  CBTInstallCfg install;
  install.m_installDir = "C:\\Program Files\\Corvane\\Tarnwell";
  ASSERT_EQ(install.Save(), ERROR_SUCCESS);
  LoadProgramMenuFolderName();
  const std::u16string link = BtDeviceProgramsLinkFile(kPairedPhone);
  ASSERT_FALSE(link.empty());
  CreateDirectoryW(link.substr(0, link.rfind(u'\\')).c_str(), nullptr);
  HANDLE file = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  StartShowDeviceUI(kPairedPhone);
  ASSERT_TRUE(WaitPairingFollowUpThreads(600000));
  std::ifstream log(machine_.root() / "shell" / "opened.log");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_NE(line.find("000a3a123456.lnk"), std::string::npos) << line;
  EXPECT_NE(line.find("open\t"), std::string::npos) << line;
}

}  // namespace
}  // namespace tarnwell
