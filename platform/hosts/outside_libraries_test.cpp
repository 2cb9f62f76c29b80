// The outside libraries' stand-ins: what each export answers from the device list, and a library
// or export made absent.
#include "platform/hosts/outside_libraries.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/bytes.h"
#include "platform/devices/ports.h"
#include "platform/hosts/outside_exports.h"
#include "platform/hosts/outside_programs.h"
#include "platform/hosts/regsvr32.h"
#include "platform/kernel/waits.h"
#include "platform/processes/process_calls.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/resources.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace platform::hosts;
using namespace platform::devices;

// Sets up four ports that differ in one respect each, so a filter that stops working shows up by
// number: COM3 is a plain radio port, COM4 private, COM6 not present and COM1 another driver's.
class OutsideLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterOutsideLibraries();
    // The call list belongs to the process and outlives a test, so lines of an earlier one are
    // dropped here.
    ClearOutsideCalls();
    ASSERT_EQ(AddDuridododComPort(3), ERROR_SUCCESS);
    ASSERT_EQ(AddDuridododComPort(4), ERROR_SUCCESS);
    ASSERT_EQ(AddDuridododComPort(6), ERROR_SUCCESS);
    ASSERT_EQ(AddComPort(1, "Communications Port (COM1)", {"ACPI\\PNP0501"}), ERROR_SUCCESS);
    ASSERT_EQ(SetPortPrivate(4, true), ERROR_SUCCESS);
    ASSERT_EQ(SetDevicePresent(DuridododPortInstance(6), false), ERROR_SUCCESS);
  }
  template <class F>
  static F Proc(HMODULE module, const char* name) {
    // The cast is unchecked: F has to be the export's function type, and for an absent export the
    // result is null and must not be called.
    return reinterpret_cast<F>(GetProcAddress(module, name));
  }
  platform::testing::TempMachine machine_;
};

TEST_F(OutsideLibraries, MarlowListsTheRadiosFreePortsAndDevices) {
  HMODULE marlow = LoadLibraryA("Marlow.dll");
  ASSERT_NE(marlow, nullptr);
  // Zeroed because the export writes only the ones.
  DWORD table[127] = {};
  ASSERT_TRUE(Proc<MarlowEnumInstalledPorts>(marlow, "Marlow_EnumInstalledPorts")(table, 127));
  for (int n = 0; n < 127; ++n) EXPECT_EQ(table[n], n == 3 ? 1u : 0u) << n;  // private, absent, other ports left out

  auto installed = Proc<MarlowIsDeviceInstalled>(marlow, "Marlow_IsDeviceInstalled");
  // Asked before and after the device is added, which shows that the answer follows the device
  // list and is not fixed at registration.
  EXPECT_FALSE(installed("{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\\ZYNDNDIS"));
  ASSERT_EQ(AddBusDevice("ZYNDNDIS"), ERROR_SUCCESS);
  EXPECT_TRUE(installed("{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\\ZYNDNDIS"));

  auto enumerate = Proc<MarlowEnumInstalledHid>(marlow, "Marlow_EnumInstalledHid");
  auto stopAtOnce = [](const BYTE*, void*) -> BOOL { return FALSE; };
  EXPECT_EQ(enumerate(stopAtOnce, nullptr), ERROR_SUCCESS);  // no HID device: never called
  ASSERT_EQ(AddHidDevice({1, 2, 3, 4, 5, 6}, "Mouse"), ERROR_SUCCESS);
  // The same callback now runs once and stops the walk, so the two results tell an empty list from
  // a cancelled one.
  EXPECT_EQ(enumerate(stopAtOnce, nullptr), ERROR_CANCELLED);
  BYTE seen[6] = {};
  auto copy = [](const BYTE* record, void* context) -> BOOL {
    // The context pointer carries the target buffer, as a lambda with captures would not convert
    // to the plain function pointer the export takes.
    std::memcpy(context, record, 6);
    return TRUE;
  };
  EXPECT_EQ(enumerate(copy, seen), ERROR_SUCCESS);
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[5], 6);
  FreeLibrary(marlow);
}

TEST_F(OutsideLibraries, HaskListsPortsAndModemsAsRecords) {
  ASSERT_EQ(AddModem("Duridodod Modem", 4), ERROR_SUCCESS);
  // LoadLibrary adds .dll to a name without an extension.
  HMODULE hask = LoadLibraryA("Hask");
  ASSERT_NE(hask, nullptr);
  std::vector<BYTE> records(127 * kPortRecordSize);
  DWORD count = 127;
  ASSERT_EQ(Proc<HaskGetPorts>(hask, "Hask_GetPorts")(records.data(), &count), 0u);
  // The three are COM1, COM3 and COM4: private ports count here.
  ASSERT_EQ(count, 3u);  // COM6 is not present
  // COM1 was added last in SetUp but comes first, as the records run by port number.
  EXPECT_STREQ(reinterpret_cast<char*>(records.data()), "Communications Port (COM1)");
  EXPECT_EQ(platform::bytes::LoadU32Le(records.data() + kPortRecordTextSize), 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(records.data() + kPortRecordSize), "Duridodod Serial Port (COM3)");
  // A short array takes what fits.
  count = 1;
  ASSERT_EQ(Proc<HaskGetPorts>(hask, "Hask_GetPorts")(records.data(), &count), 0u);
  EXPECT_EQ(count, 1u);

  // The export overwrote count with the number written, so the capacity is set again before the
  // next call.
  count = 16;
  // The buffer still holds a port's longer text; the exact match below also shows that the export
  // clears the record first.
  ASSERT_EQ(Proc<HaskGetModems>(hask, "Hask_GetModems")(records.data(), &count), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(records.data()), "Duridodod Modem");
  EXPECT_EQ(platform::bytes::LoadU32Le(records.data() + kPortRecordTextSize), 4u);
  FreeLibrary(hask);
  // Two port calls, the full one and the short one; loading and freeing the library leave no line.
  EXPECT_EQ(OutsideCalls(), (std::vector<std::string>{"Hask_GetPorts", "Hask_GetPorts", "Hask_GetModems"}));
}

TEST_F(OutsideLibraries, AbsentLibrariesAndExportsAndQuorrelsStrings) {
  platform::kernel::SetLibraryPresent("Marlow.dll", false);
  EXPECT_EQ(LoadLibraryA("Marlow.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  platform::kernel::SetLibraryPresent("Marlow.dll", true);
  platform::kernel::SetExportPresent("Marlow.dll", "Marlow_EnumInstalledPorts", false);
  HMODULE marlow = LoadLibraryA("Marlow.dll");
  EXPECT_EQ(GetProcAddress(marlow, "Marlow_EnumInstalledPorts"), nullptr);
  EXPECT_NE(GetProcAddress(marlow, "Marlow_IsDeviceInstalled"), nullptr);
  FreeLibrary(marlow);
  // Set back so that no later test depends on registration to restore the export.
  platform::kernel::SetExportPresent("Marlow.dll", "Marlow_EnumInstalledPorts", true);

  HMODULE quorrel = LoadLibraryA("Quorrel.dll");
  char text[64];
  // LoadString returns the length without the NUL, 9 for "Duridodod".
  EXPECT_EQ(LoadStringA(quorrel, 2357, text, sizeof text), 9);
  EXPECT_STREQ(text, "Duridodod");
  // The Programs folder's name is the user's language's.
  platform::kernel::SetUserDefaultUILanguageForTesting(MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT));
  EXPECT_GT(LoadStringA(quorrel, 2357, text, sizeof text), 0);
  EXPECT_STREQ(text, "Duridodod-Programme");
  // Back to English, which the service name compared below needs.
  platform::kernel::SetUserDefaultUILanguageForTesting(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  EXPECT_GT(LoadStringA(quorrel, 9239, text, sizeof text), 0);
  EXPECT_GT(LoadStringA(quorrel, 2029, text, sizeof text), 0);
  EXPECT_NE(std::string(text).find("%s"), std::string::npos);
  // The phone-book service's name.
  EXPECT_GT(LoadStringA(quorrel, 12790, text, sizeof text), 0);
  EXPECT_STREQ(text, "Duridodod Phonebook Service");
  FreeLibrary(quorrel);
}

// The outside programs at their places in the install folder, and regsvr32, note each start.
TEST_F(OutsideLibraries, OutsideProgramsAndRegsvr32RecordTheirStarts) {
  ASSERT_TRUE(RegisterOutsidePrograms("C:\\Program Files\\Corvane\\Tarnwell"));
  ASSERT_TRUE(EnsureRegsvr32Program());
  const auto run = [](const char* program, const char* arguments) {
    // The path contains blanks and is quoted; the string is a local copy because CreateProcess
    // takes a writable command line.
    std::string commandLine = std::string("\"") + program + "\"" + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // A failed ASSERT leaves only this lambda, not the test; the list compared at the end then
    // shows the missing start.
    ASSERT_TRUE(CreateProcessA(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    // Waiting for the end of one program before starting the next fixes the order of the log
    // lines.
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    // Starts at 1 so that a failing GetExitCodeProcess is not taken for exit code 0.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  };
  run("C:\\Program Files\\Corvane\\Tarnwell\\Ploverin_explorer.exe", " /Install");
  run("C:\\Program Files\\Corvane\\Tarnwell\\Wendlow.exe", " /deviceAddr=001122334455");
  run("C:\\Windows\\System32\\regsvr32.exe", " /s Orlap.dll");
  EXPECT_EQ(StartedPrograms(), (std::vector<std::string>{
                                   "\"C:\\Program Files\\Corvane\\Tarnwell\\Ploverin_explorer.exe\" /Install",
                                   "\"C:\\Program Files\\Corvane\\Tarnwell\\Wendlow.exe\" /deviceAddr=001122334455",
                                   "\"C:\\Windows\\System32\\regsvr32.exe\" /s Orlap.dll"}));
  // regsvr32 ran the library's registration.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows CE Services\\AutoStartOnConnect", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "ZYN Setup Wizard", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(OutsideLibraries, OstreyChecksItsRecordAndTraces) {
  HMODULE ostrey = LoadLibraryA("Ostrey.dll");
  // Static storage lets the captureless lambda reach it; it outlives the test, hence the clear.
  static std::vector<std::string> traced;
  traced.clear();
  auto trace = [](const char* line) -> int {
    traced.push_back(line);
    return 0;
  };
  BYTE info[kWindowsDeviceInfoSize] = {};
  // A rejected record returns before any trace, so only the two later calls add a line to traced.
  EXPECT_NE(Proc<OstreyMsSdpInstall>(ostrey, "Ostrey_MsSdpInstall")(info, trace), 0u);  // size word missing
  platform::bytes::StoreU32Le(info, kWindowsDeviceInfoSize);
  // Without the Windows radio stack in the process nothing can be installed: an error, traced.
  EXPECT_EQ(Proc<OstreyMsSdpInstall>(ostrey, "Ostrey_MsSdpInstall")(info, trace), ERROR_DEV_NOT_EXIST);
  EXPECT_EQ(Proc<OstreyEnableAllServicesOfDevice>(ostrey, "Ostrey_EnableAllServicesOfDevice")(0x33445566, 0x1122, trace),
            ERROR_DEV_NOT_EXIST);
  EXPECT_EQ(traced, std::vector<std::string>(2, "Ostrey: the device could not be asked for its services"));
  EXPECT_EQ(OutsideCalls().back(), "Ostrey_EnableAllServicesOfDevice(112233445566)");
  FreeLibrary(ostrey);
}

}  // namespace
