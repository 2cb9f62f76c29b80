// The hidden window on this thread, on the virtual clock: what each message does, the power,
// session and device-change handling, and the window timers with their re-arming rules. The
// Windows radio is a scripted radio API library; the own radio counts as up when a test says so.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/devices/device_libraries.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/process_list.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/radio/winradio/winradio_api.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "platform/user/notifications.h"
#include "platform/user/notifications_testing.h"
#include "tarnwell/config/cfg_registry.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/device_shell_items.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/installed_headsets.h"
#include "tarnwell/server/main_thread_calls.h"
#include "tarnwell/server/stack_start.h"
#include "tarnwell/server/pairing_follow_up.h"
#include "tarnwell/server/stand_in_calls.h"
#include "tarnwell/server/win_main.h"
#include "tarnwell/server/window_state.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {
namespace {

using Calls = std::vector<std::string>;

// The scripted Windows radio: present or not.
bool g_windowsRadio = false;
HDURIDODOD_RADIO_FIND FindFirstRadio(const DURIDODOD_FIND_RADIO_PARAMS*, HANDLE* radio) {
  if (!g_windowsRadio) return nullptr;
  *radio = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}
BOOL FindNextRadio(HDURIDODOD_RADIO_FIND, HANDLE*) { return FALSE; }
BOOL CloseFind(HDURIDODOD_RADIO_FIND find) { return CloseHandle(find); }
// No device is paired or remembered (the device shortcuts' refresh asks).
HDURIDODOD_DEVICE_FIND FindFirstDevice(const DURIDODOD_DEVICE_SEARCH_PARAMS*, DURIDODOD_DEVICE_INFO*) {
  return nullptr;
}
void Unused() {}

// A computer-folder item of a device whose class is gone: the next update of the items removes it.
constexpr char kStaleClsid[] = "{0f0e0d0c-0b0a-0908-0706-050403020100}";
void PlantStaleMyCompItem() {
  const std::string list = kDeviceClassListKey;
  SHSetValueA(HKEY_CLASSES_ROOT, list.c_str(), "a1b2c3d4e5f6", REG_SZ, kStaleClsid, sizeof kStaleClsid);
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, (std::string(kMyCompNameSpaceKey) + "\\" + kStaleClsid).c_str(), 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegCloseKey(key);
}
// Whether the computer-folder items were brought up to date since the last look.
bool TookMyCompUpdate() {
  HKEY key = nullptr;
  const bool gone = RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(kMyCompNameSpaceKey) + "\\" + kStaleClsid).c_str(),
                                  0, KEY_READ, &key) != ERROR_SUCCESS;
  if (key) RegCloseKey(key);
  PlantStaleMyCompItem();
  return gone;
}
// The scripted library has no devices to list: the installed headsets find none at device up.
void NoPairedDevices(std::vector<std::pair<std::array<BYTE, 6>, std::array<BYTE, 3>>>*) {}
const InsHeadsetsHooks kNoHeadsets = [] {
  InsHeadsetsHooks hooks = InsHeadsetsRealHooks();
  hooks.pairedDevices = NoPairedDevices;
  return hooks;
}();

std::vector<platform::kernel::LibraryExport> RadioLibraryExports() {
  std::vector<platform::kernel::LibraryExport> exports;
  for (int i = 0; i < CMSBTStack::kSlots; ++i)
    exports.push_back(platform::kernel::Export(CMSBTStack::kEntryNames[i], &Unused));
  exports[0] = platform::kernel::Export(CMSBTStack::kEntryNames[0], &FindFirstRadio);
  exports[1] = platform::kernel::Export(CMSBTStack::kEntryNames[1], &FindNextRadio);
  exports[2] = platform::kernel::Export(CMSBTStack::kEntryNames[2], &CloseFind);
  exports[7] = platform::kernel::Export(CMSBTStack::kEntryNames[7], &FindFirstDevice);
  return exports;
}

// A device-interface record of a class, as the system hands it to the window.
DEV_BROADCAST_DEVICEINTERFACE_A InterfaceRecord(const GUID& interfaceClass) {
  DEV_BROADCAST_DEVICEINTERFACE_A record{};
  record.dbcc_size = sizeof record;
  record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record.dbcc_classguid = interfaceClass;
  return record;
}

DWORD InstallationPending(DWORD) { return WAIT_TIMEOUT; }

int g_configureCalls = 0;
DWORD ConfigureServices(DWORD) {
  ++g_configureCalls;
  return 0;
}

bool g_ownRadioUp = false;
bool OwnRadioUp() { return g_ownRadioUp; }

// The hub's entries as the stack's start installs them, recording what the window asks.
Calls g_hubCalls;
BOOL g_querySuspendAnswer = TRUE;
void HubInit() {}
void HubSuspend(int real) { g_hubCalls.push_back("suspend(" + std::to_string(real) + ")"); }
void HubResume() { g_hubCalls.push_back("resume"); }
BOOL HubQuerySuspend() {
  g_hubCalls.push_back("query");
  return g_querySuspendAnswer;
}
const tBT_HUB_ENTRIES kRecordingHub{HubInit, HubSuspend, HubResume, HubQuerySuspend};

class HiddenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetRunUntilIdle(true);
    platform::kernel::RegisterLibrary("bthprops.cpl", RadioLibraryExports());
    platform::kernel::SetLibraryPresent("bthprops.cpl", true);
    g_windowsRadio = false;
    g_ownRadioUp = false;
    CMSBTStack::Reload();
    MsResetForTesting();
    BTM_SetMvltDeviceUpProbe(&OwnRadioUp);
    ResetWindowStateForTesting();
    g_hubCalls.clear();
    g_querySuspendAnswer = TRUE;
    BTSetHubEntries(&kRecordingHub);
    CInsHeadsets::SetHooks(&kNoHeadsets);
    SetMainThread(GetCurrentThreadId());
    window_ = CreateHiddenWindow(nullptr);
    ASSERT_NE(window_, nullptr);
    stand_in::Take();
  }
  void TearDown() override {
    DestroyWindow(window_);
    UnregisterClassA(kWindowClass, nullptr);
    CBtComIf::DeviceStatusChanged2(0);
    CBtComIf::Resume();
    BTSetHubEntries(nullptr);
    CInsHeadsets::SetHooks(nullptr);
    BTM_SetMvltDeviceUpProbe(nullptr);
    ResetWindowStateForTesting();
    platform::kernel::SetLibraryPresent("bthprops.cpl", false);
    CMSBTStack::Reload();
    MsResetForTesting();
  }

  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageA(window_, message, wParam, lParam);
  }
  // Handles what waits in this thread's queue, due timers included.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  void Elapse(std::uint64_t ms) {
    clock_.Advance(ms);
    Pump();
  }
  void WithRadios(bool own, bool windows) {
    g_ownRadioUp = own;
    g_windowsRadio = windows;
  }

  platform::testing::TempMachine machine_;
  platform::clock::VirtualClock clock_;
  HWND window_ = nullptr;
};

// Each message and timer id against what it asked of the parts behind the window.
TEST_F(HiddenWindow, MessagesReachTheirHandlers) {
  const BD_ADDR address = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  struct Case {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    Calls calls;
    bool myCompUpdate = false;  // the computer-folder items are brought up to date
  };
  const UINT vdpRegister = RegisterWindowMessageA(kVdpRegisterMessage);
  const UINT vdpUnregister = RegisterWindowMessageA(kVdpUnregisterMessage);
  const auto self = static_cast<LPARAM>(GetCurrentProcessId());
  const std::string selfText = std::to_string(self);
  const Case cases[] = {
      {"end of session asked", WM_QUERYENDSESSION, 0, 0, {"Fire_DeviceStatus(0, 0)"}},
      {"open audio", WM_ZYN_OPEN_META_AUDIO, reinterpret_cast<WPARAM>(address), 0,
       {"OpenMetaPlayerAudio(001122334455, 0)"}},
      {"open audio again", WM_ZYN_REOPEN_META_AUDIO, reinterpret_cast<WPARAM>(address), 0,
       {"OpenMetaPlayerAudio(001122334455, 1)"}},
      {"open audio without a device", WM_ZYN_OPEN_META_AUDIO, 0, 0, {}},
      {"close audio", WM_ZYN_CLOSE_META_PLAYER, 0, 1, {"CloseMetaPlayer(1)"}},
      {"close video", WM_ZYN_CLOSE_META_PLAYER, 0, 0, {"CloseMetaPlayer(0)"}},
      {"open video", WM_ZYN_OPEN_META_VIDEO, 0, 0, {"OpenMetaPlayerVideo"}},
      {"initialise audio", WM_ZYN_INIT_META_AUDIO, 0, 0, {"InitMetaPlayerAudio"}},
      {"position", WM_ZYN_META_POS_UPDATED, 0, 0, {"RequestMetaPlayerPosUpdated"}},
      {"remote suspend", WM_ZYN_META_REMOTE_SUSPEND, 0, 0, {"ProcessMetaPlayerRemoteSuspend"}},
      {"video client registers itself", vdpRegister, 0, self, {"CBtVdpService::HandleRegister(" + selfText + ")"}},
      {"video client unregisters itself", vdpUnregister, 0, self,
       {"CBtVdpService::HandleUnRegister(" + selfText + ")"}},
      {"video client names another process", vdpRegister, 0, self + 1, {}},
      {"session locked", WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0, {"CBtHidApp::UnregisterConnectRequest"}},
      {"session unlocked", WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0,
       {"CBtHidApp::RegisterConnectRequest"}},
      {"session logon", WM_WTSSESSION_CHANGE, WTS_SESSION_LOGON, 0, {}},
      {"timer 3 with no pairing followed", WM_TIMER, JustPaired_TIMER_ID, 0, {}},
      {"timer 4 with no second service armed", WM_TIMER, Autoconn_TIMER_ID, 0, {}},
      {"timer 5", WM_TIMER, MyCompShortcuts_TIMER_ID, 0, {}, true},
      {"timer 1 without a pending change", WM_TIMER, DelayedDevice_TIMER_ID, 0, {}},
      {"timer 9 posts the position request", WM_TIMER, MetaPlayer_TIMER_ID, 0, {"RequestMetaPlayerPosUpdated"}},
      {"device down handles its wParam as a timer", WM_ZYNM_DEV_DOWN, MyCompShortcuts_TIMER_ID, 0, {}, true},
      {"an unknown timer", WM_TIMER, 77, 0, {}},
  };
  PlantStaleMyCompItem();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Send(c.message, c.wParam, c.lParam);
    Pump();
    EXPECT_EQ(stand_in::Take(), c.calls);
    EXPECT_EQ(TookMyCompUpdate(), c.myCompUpdate);
  }
}

TEST_F(HiddenWindow, PowerQueryIsRefusedOnlyWhenTheUserMayBeAskedAndTheStackSaysNo) {
  struct Case {
    LPARAM flags;
    BOOL stackAgrees;
    LRESULT answer;
    bool asked;
  };
  for (const Case& c : {Case{0, FALSE, TRUE, false}, Case{1, FALSE, BROADCAST_QUERY_DENY, true},
                        Case{1, TRUE, TRUE, true}, Case{2, FALSE, TRUE, false}}) {
    SCOPED_TRACE(c.flags);
    g_hubCalls.clear();
    g_querySuspendAnswer = c.stackAgrees;
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, c.flags), c.answer);
    EXPECT_EQ(g_hubCalls, c.asked ? Calls{"query"} : Calls{});
  }
  EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0), TRUE);
}

TEST_F(HiddenWindow, SuspendAndResumeEachRunOncePerChange) {
  // A resume without a suspend before it still resumes, once; a second does nothing.
  EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC), TRUE);
  EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND), TRUE);
  EXPECT_EQ(g_hubCalls, Calls{"resume"});
  HANDLE resumeEvent = OpenEventA(SYNCHRONIZE, FALSE, "StackResume");
  ASSERT_NE(resumeEvent, nullptr);
  EXPECT_EQ(WaitForSingleObject(resumeEvent, 0), WAIT_TIMEOUT);  // made non-signalled
  CloseHandle(resumeEvent);

  g_hubCalls.clear();
  Send(WM_POWERBROADCAST, PBT_APMSUSPEND);
  Send(WM_POWERBROADCAST, PBT_APMSTANDBY);
  EXPECT_EQ(g_hubCalls, Calls{"suspend(1)"});
  EXPECT_TRUE(s_bSuspended);
  EXPECT_FALSE(s_bResumed);
  Send(WM_POWERBROADCAST, PBT_APMRESUMESTANDBY);
  EXPECT_EQ(g_hubCalls, (Calls{"suspend(1)", "resume"}));
  EXPECT_FALSE(s_bSuspended);
}

TEST_F(HiddenWindow, SessionDisconnectStopsTheStackAndConnectStartsItAgain) {
  const LONG starts = StackStartCount();
  Send(WM_WTSSESSION_CHANGE, WTS_CONSOLE_CONNECT);
  EXPECT_EQ(StackStartCount(), starts + 1);
  const LONG stops = StackStopCount();
  Send(WM_WTSSESSION_CHANGE, WTS_REMOTE_DISCONNECT);
  EXPECT_EQ(StackStopCount(), stops + 1);
  EXPECT_TRUE(CBtComIf::IsSuspended());  // BTExit suspends the hub first
}

TEST_F(HiddenWindow, EndOfSessionStopsAndClearsTheStatusValues) {
  CfgKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Corvane\\Btconfig\\General", KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(cfg::WriteDword(key.get(), "ServerStatus", 2), ERROR_SUCCESS);
  ASSERT_EQ(cfg::WriteDword(key.get(), "ServerId", 1234), ERROR_SUCCESS);
  Send(WM_ENDSESSION, FALSE);  // the session goes on: nothing
  DWORD value = 0;
  EXPECT_TRUE(cfg::ReadDword(key.get(), "ServerStatus", value));
  EXPECT_EQ(value, 2u);
  Send(WM_ENDSESSION, TRUE);
  EXPECT_TRUE(cfg::ReadDword(key.get(), "ServerStatus", value));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(cfg::ReadDword(key.get(), "ServerId", value));
  EXPECT_EQ(value, 0u);
}

TEST_F(HiddenWindow, PrinterTimerIsArmedOnceAndNotWhileTheHubIsSuspended) {
  CBtComIf::Suspend(1);
  Send(WM_SETTINGCHANGE);
  EXPECT_FALSE(s_bPrinterTimerSet);
  CBtComIf::Resume();

  Send(WM_SETTINGCHANGE);  // 9700 ms
  EXPECT_TRUE(s_bPrinterTimerSet);
  Send(WM_ZYN_PRINTER_UPDATED);  // armed already: its period stays
  Elapse(9000);
  EXPECT_TRUE(s_bPrinterTimerSet);
  Elapse(700);
  EXPECT_FALSE(s_bPrinterTimerSet);  // the check ran and killed it
  Elapse(20000);
  EXPECT_FALSE(s_bPrinterTimerSet);

  Send(WM_ZYN_PRINTER_UPDATED);  // 500 ms
  Elapse(499);
  EXPECT_TRUE(s_bPrinterTimerSet);
  Elapse(1);
  EXPECT_FALSE(s_bPrinterTimerSet);
}

// The printer check waits while the printer vendor's setup program runs (here: this program).
TEST_F(HiddenWindow, PrinterCheckWaitsForTheSetupProgram) {
  std::string self;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    if (entry.th32ProcessID == GetCurrentProcessId()) self = entry.szExeFile;
  CloseHandle(snapshot);
  ASSERT_FALSE(self.empty());
  for (char& c : self) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // any case
  CfgKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Corvane\\BtConfig\\General", KEY_ALL_ACCESS), ERROR_SUCCESS);
  ASSERT_EQ(cfg::WriteText(key.get(), "PrinterSetupProgram", self, MAX_PATH), ERROR_SUCCESS);
  Send(WM_ZYN_PRINTER_UPDATED);
  Elapse(500);
  Elapse(500);
  EXPECT_TRUE(s_bPrinterTimerSet);
  ASSERT_EQ(RegDeleteValueA(key.get(), "PrinterSetupProgram"), ERROR_SUCCESS);
  Elapse(500);
  EXPECT_FALSE(s_bPrinterTimerSet);
}

// Device-node changes: timer 5 once, 10 s after the last change; the clean-up timer armed once;
// with a radio the change is noted, without one the device goes down.
TEST_F(HiddenWindow, DeviceNodeChanges) {
  PlantStaleMyCompItem();
  WithRadios(true, false);
  Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);
  EXPECT_NE(s_dwLastDevNodeChange.load(), 0u);
  EXPECT_TRUE(s_bCleanupTimerSet);
  Elapse(6000);
  EXPECT_FALSE(s_bCleanupTimerSet);  // ran once (nothing to do) and is not armed again
  Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);  // restarts timer 5
  Elapse(9999);
  EXPECT_FALSE(TookMyCompUpdate());
  Elapse(1);
  EXPECT_TRUE(TookMyCompUpdate());
  Elapse(20000);
  EXPECT_FALSE(TookMyCompUpdate());  // one shot

  // A device being added holds the clean-up back.
  HANDLE adding = CreateMutexA(nullptr, FALSE, "BtDevAdded");
  ASSERT_NE(adding, nullptr);
  Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);
  EXPECT_FALSE(s_bCleanupTimerSet);
  CloseHandle(adding);

  // Without a radio: the pairing follow-up ends and the device goes down.
  g_bStackIsUp = TRUE;
  JustPaired().pairedTime = 5;
  WithRadios(false, false);
  Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);
  EXPECT_EQ(JustPaired().pairedTime.load(), 0u);
  Pump();
  EXPECT_FALSE(g_bStackIsUp);
}

// Timer 1 brings the Windows radio up only after a node change has settled for 2 s, and, while
// its interface has not been reported, only on the fourth tick that finds it.
TEST_F(HiddenWindow, DelayedDeviceUpWaitsForTheInterfaceOrTheFourthTick) {
  WithRadios(true, true);
  auto tickAfterChange = [this](std::uint64_t settle) {
    Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);
    clock_.Advance(settle);
    Send(WM_TIMER, DelayedDevice_TIMER_ID);
  };
  tickAfterChange(2000);  // not more than 2000 ms: still pending
  EXPECT_NE(s_dwLastDevNodeChange.load(), 0u);
  EXPECT_EQ(s_iCntTriesIfUp.load(), 0);
  for (int tick = 1; tick <= 3; ++tick) {
    tickAfterChange(2001);
    EXPECT_EQ(s_dwLastDevNodeChange.load(), 0u);
    EXPECT_EQ(s_iCntTriesIfUp.load(), tick);
    EXPECT_FALSE(g_bStackIsUp);
  }
  tickAfterChange(2001);
  EXPECT_TRUE(g_bStackIsUp);
  EXPECT_TRUE(g_bMsIfUp);
  EXPECT_EQ(s_iCntTriesIfUp.load(), 0);
  EXPECT_TRUE(CBtComIf::IsDeviceUp());
  EXPECT_NE(s_hMsNotify, nullptr);  // registered for the radio's handle events

  // While a device installation is pending the change stays pending.
  g_bStackIsUp = FALSE;
  platform::kernel::RegisterLibrary("cfgmgr32.dll",
                                    {platform::kernel::Export("CMP_WaitNoPendingInstallEvents", &InstallationPending)});
  tickAfterChange(2001);
  EXPECT_NE(s_dwLastDevNodeChange.load(), 0u);
  EXPECT_FALSE(g_bStackIsUp);
  platform::devices::RegisterDeviceLibraries();  // the system's library again, without the export
  Send(WM_TIMER, DelayedDevice_TIMER_ID);
  EXPECT_TRUE(g_bStackIsUp);

  // The radio gone after a change was noted: the next settled tick takes the device down.
  Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);
  WithRadios(false, false);
  clock_.Advance(2001);
  Send(WM_TIMER, DelayedDevice_TIMER_ID);
  EXPECT_FALSE(g_bStackIsUp);
  EXPECT_FALSE(CBtComIf::IsDeviceUp());
}

TEST_F(HiddenWindow, TheRadioInterfaceArrivingBringsTheDeviceUpAtOnce) {
  const GUID radioInterface = {0x0850302A, 0xB344, 0x4FDA, {0x9B, 0xE9, 0x90, 0x57, 0x6B, 0x8D, 0x46, 0xF0}};
  auto record = InterfaceRecord(radioInterface);
  WithRadios(true, false);
  Send(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&record));
  EXPECT_TRUE(g_bMsIfUp);
  EXPECT_FALSE(g_bStackIsUp);  // no Windows radio yet
  WithRadios(true, true);
  Send(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&record));
  EXPECT_TRUE(g_bStackIsUp);
  Send(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&record));
  EXPECT_FALSE(g_bMsIfUp);
}

// The radio's handle: query-remove lets the radio go while the stack-up flag stays; the removal
// completing posts the device down. A record naming another handle is not the radio's.
TEST_F(HiddenWindow, RadioHandleRemoval) {
  WithRadios(true, true);
  DeviceUp(window_);
  ASSERT_NE(s_hMsDevice, nullptr);
  DEV_BROADCAST_HANDLE record{};
  record.dbch_size = sizeof record;
  record.dbch_devicetype = DBT_DEVTYP_HANDLE;
  record.dbch_handle = reinterpret_cast<HANDLE>(0x4321);
  Send(WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&record));
  EXPECT_TRUE(CBtComIf::IsDeviceUp());

  record.dbch_handle = s_hMsDevice;
  JustPaired().pairedTime = 5;
  Send(WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&record));
  EXPECT_EQ(s_hMsDevice, nullptr);
  EXPECT_EQ(JustPaired().pairedTime.load(), 0u);
  EXPECT_FALSE(CBtComIf::IsDeviceUp());
  EXPECT_TRUE(g_bStackIsUp);

  DeviceUp(window_);
  record.dbch_handle = s_hMsDevice;
  Send(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&record));
  EXPECT_TRUE(g_bStackIsUp);
  Pump();  // the posted device down
  EXPECT_FALSE(g_bStackIsUp);
  EXPECT_FALSE(CBtComIf::IsDeviceUp());

  // A record too short to hold a handle is not read past its size.
  record.dbch_size = 12;
  EXPECT_EQ(Send(WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&record)), TRUE);
}

TEST_F(HiddenWindow, PrinterInterfacesArmThePrinterCheck) {
  const GUID printerInterface = {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
  const int counted = s_iDevChangeCount;
  auto record = InterfaceRecord(printerInterface);
  Send(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&record));
  EXPECT_TRUE(s_bPrinterTimerSet);
  EXPECT_EQ(s_iDevChangeCount.load(), counted);  // taken before the counting
  Send(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&record));
  EXPECT_EQ(s_iDevChangeCount.load(), counted + 1);  // armed already: handled further
  Elapse(5000);
  EXPECT_FALSE(s_bPrinterTimerSet);
}

// Timer 8: the second step of resume runs once the radio is back and its interface reported, or
// on the fourth tick; without the radio the timer ends.
TEST_F(HiddenWindow, ResumeTimer) {
  // The second step of resume shows as its trace line.
  auto resumed = [] {
    int count = 0;
    for (const std::string& line : platform::kernel::DebugOutput())
      if (line.find("BtComIf::ProcessResume Enter") != std::string::npos) ++count;
    platform::kernel::ClearDebugOutput();
    return count;
  };
  WithRadios(true, true);
  resumed();
  SetTimer(window_, Resume_TIMER_ID, kResumeTimerMs, nullptr);
  for (int tick = 1; tick <= 3; ++tick) {
    Elapse(kResumeTimerMs);
    EXPECT_EQ(resumed(), 0) << tick;
  }
  Elapse(kResumeTimerMs);
  EXPECT_EQ(resumed(), 1);
  EXPECT_TRUE(g_bMsIfUp);
  Elapse(kResumeTimerMs);  // interface up: at once
  EXPECT_EQ(resumed(), 1);

  WithRadios(true, false);
  Elapse(kResumeTimerMs);
  Elapse(kResumeTimerMs * 4);
  EXPECT_EQ(resumed(), 0);  // killed
}

// A port's arrival configures the services before the transport hears of it; names without a
// port number (1 to 255) end the handling.
TEST_F(HiddenWindow, ComPortArrivals) {
  platform::kernel::RegisterLibrary("Tavish.dll",
                                    {platform::kernel::Export("Tavish_ConfigureServices", &ConfigureServices)});
  struct Case {
    const char16_t* name;
    bool port;
  };
  const Case cases[] = {{u"COM12", true}, {u"Port COM3 (radio)", true}, {u"LPT1", false}, {u"COM", false},
                        {u"COMx", false}, {u"COM0", false},  {u"COM300", false},           {u"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    g_configureCalls = 0;
    EXPECT_EQ(platform::user::testing::InjectPortChange(DBT_DEVICEARRIVAL, c.name), std::vector<LRESULT>{TRUE});
    EXPECT_EQ(g_configureCalls, c.port ? 1 : 0);
    platform::user::testing::InjectPortChange(DBT_DEVICEREMOVECOMPLETE, c.name);
    EXPECT_EQ(g_configureCalls, c.port ? 1 : 0);
  }
  // Without the library the transport still hears of the port.
  platform::kernel::SetLibraryPresent("Tavish.dll", false);
  g_configureCalls = 0;
  platform::user::testing::InjectPortChange(DBT_DEVICEARRIVAL, u"COM4");
  EXPECT_EQ(g_configureCalls, 0);
  EXPECT_EQ(Send(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0), TRUE);  // no record
}

}  // namespace
}  // namespace tarnwell
