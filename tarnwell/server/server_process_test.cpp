// The server program run for real: its registration tokens change the registry and end the run
// with the registration's HRESULT; without one it serves, writes its status values, and stops on
// its stop message or on SIGTERM with the values back at 0.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/devices/device_libraries.h"
#include "platform/devices/printers.h"
#include "platform/hosts/outside_programs.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/user/windows.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/install_cfg.h"
#include "tarnwell/server/default_printer.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/server_status.h"
#include "tarnwell/server/testing/server_process.h"

namespace tarnwell::testing {
namespace {

constexpr char kAppIdKey[] = "AppID\\{C05A68C7-580B-11D4-98D0-006008BF430C}";
constexpr char kExeAppIdKey[] = "AppID\\Tarnwell.EXE";
constexpr char kClassKey[] = "CLSID\\{C05A68D0-580B-11D4-98D0-006008BF430C}";
constexpr char kLocalServerKey[] = "CLSID\\{C05A68D0-580B-11D4-98D0-006008BF430C}\\LocalServer32";
constexpr char kTypeLibKey[] = "TypeLib\\{C05A68C6-580B-11D4-98D0-006008BF430C}\\1.0";
constexpr char kInterfaceKey[] = "Interface\\{C05A68D1-580B-11D4-98D0-006008BF430C}";

class ServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PrepareServerMachine(TARNWELL_TEST_SERVER));
    ASSERT_TRUE(SetMachineRadio(MachineRadio::kNone));
  }

  // Starts the server, waits until it runs, stops it with SIGTERM and waits for its end.
  static void RunUntilSigterm() {
    DWORD pid = 0;
    HANDLE server = StartServer(u"", &pid);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(WaitForStatus(kServerStatusRunning));
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    EXPECT_EQ(WaitForEnd(server), 0u);
  }

  static bool Registered() {
    return ClassesKeyExists(kAppIdKey) && ClassesKeyExists(kClassKey) && ClassesKeyExists(kTypeLibKey) &&
           ClassesKeyExists(kInterfaceKey);
  }

  platform::testing::TempMachine machine_;
};

TEST_F(ServerProcess, RegistrationTokens) {
  struct Case {
    const char16_t* arguments;
    bool registeredAfter;
  } cases[] = {
      {u" -regserver", true},        {u" -foo -UnregServer", false}, {u" /RegServer", true},
      {u" /unregserver", false},      {u" /REGSERVER", true},          {u" -UNREGSERVER", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments, c.arguments + std::char_traits<char16_t>::length(c.arguments)));
    HANDLE server = StartServer(c.arguments);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(WaitForEnd(server), static_cast<DWORD>(S_OK));
    EXPECT_EQ(Registered(), c.registeredAfter);
    // A registration run never serves: no status values.
    EXPECT_EQ(StatusValue("ServerStatus"), std::nullopt);
  }
}

TEST_F(ServerProcess, RegistrationWritesTheAppIdTheClassAndTheTypeLibrary) {
  ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  EXPECT_EQ(ClassesText(kAppIdKey, nullptr), "Tarnwell");
  EXPECT_EQ(ClassesText(kExeAppIdKey, "AppID"), "{C05A68C7-580B-11D4-98D0-006008BF430C}");
  const std::u16string path(kServerPath);
  EXPECT_EQ(ClassesText(kLocalServerKey, nullptr), std::string(path.begin(), path.end()));
  EXPECT_EQ(ClassesText("Tarnwell.Test\\CLSID", nullptr), "{C05A68D0-580B-11D4-98D0-006008BF430C}");
  EXPECT_EQ(ClassesText(kTypeLibKey, nullptr), "Tarnwell 1.0 Type Library");

  ASSERT_EQ(WaitForEnd(StartServer(u" /UnregServer")), static_cast<DWORD>(S_OK));
  EXPECT_FALSE(ClassesKeyExists(kAppIdKey));
  EXPECT_FALSE(ClassesKeyExists(kExeAppIdKey));
  EXPECT_FALSE(ClassesKeyExists(kClassKey));
  EXPECT_FALSE(ClassesKeyExists("Tarnwell.Test"));
  EXPECT_FALSE(ClassesKeyExists(kTypeLibKey));
  EXPECT_TRUE(ClassesKeyExists("AppID"));  // kept: others' entries live there
}

TEST_F(ServerProcess, ATokenNotAtTheEndRunsTheServerUntilItsStopMessage) {
  DWORD pid = 0;
  HANDLE server = StartServer(u" -RegServer -foo", &pid);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(WaitForStatus(kServerStatusRunning));
  EXPECT_EQ(WaitForServerId(), pid);
  EXPECT_FALSE(Registered());
  HWND window = FindWindowA(kWindowClass, kWindowTitle);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(PostMessageA(window, WM_STOP_SERVER, 0, 0));
  EXPECT_EQ(WaitForEnd(server), 0u);
  EXPECT_EQ(StatusValue("ServerStatus"), 0u);
  EXPECT_EQ(StatusValue("ServerId"), 0u);
  EXPECT_EQ(FindWindowA(kWindowClass, kWindowTitle), nullptr);
}

TEST_F(ServerProcess, SigtermStopsTheServerAsItsStopMessageDoes) {
  ASSERT_NO_FATAL_FAILURE(RunUntilSigterm());
  EXPECT_EQ(StatusValue("ServerStatus"), 0u);
  EXPECT_EQ(StatusValue("ServerId"), 0u);
}

TEST_F(ServerProcess, TheFirstStartBuildsTheUsersTreeAndASecondChangesNothing) {
  const auto exported = [] {
    std::string text;
    platform::registry::ExportRegText(u"HKEY_CURRENT_USER\\Software\\Corvane", text);
    // The export is UTF-16 as regedit writes it; narrowed here (the values looked for are ASCII).
    std::string narrow;
    for (size_t i = 2; i + 1 < text.size(); i += 2) narrow.push_back(text[i + 1] ? '?' : text[i]);
    return narrow;
  };
  CBTInstallCfg install;
  install.Read();
  ASSERT_FALSE(install.m_installDir.empty());
  ASSERT_TRUE(platform::hosts::RegisterOutsidePrograms(install.m_installDir));
  CBTInstallSendToCfg sendTo;
  sendTo.Read();
  sendTo.m_installSendToExplorer = 1;  // the default machine installs none
  ASSERT_EQ(sendTo.Save(), ERROR_SUCCESS);
  RunUntilSigterm();
  // The Send-To installer ran.
  const auto started = platform::hosts::StartedPrograms();
  EXPECT_EQ(std::count_if(started.begin(), started.end(),
                          [](const std::string& line) {
                            return line.find("\\Ploverin_explorer.exe\"  /Install") != std::string::npos;
                          }),
            1);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Services", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Devices", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\TEVZYN", 0, KEY_READ, &key), ERROR_SUCCESS);
  const std::string first = exported();
  EXPECT_NE(first.find("\"ZYNVERS\"=\"6.2.0.1700\""), std::string::npos);
  EXPECT_NE(first.find("\"KeyCreationTime\"=hex:"), std::string::npos);
  EXPECT_NE(first.find("Duridodod Exchange Folder"), std::string::npos);
  EXPECT_NE(first.find("\\\\Morvalet\\\\Duridodod Software\\\\sync\\\\"), std::string::npos) << first;
  RunUntilSigterm();
  EXPECT_EQ(exported(), first);
}

// The machine's printer cache value of a printer device; empty while there is none.
std::vector<BYTE> CachedPrinterId(const char* cacheKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPrinterCachePath, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  std::vector<BYTE> value;
  if (RegQueryValueExA(key, cacheKey, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    value.resize(size);
    RegQueryValueExA(key, cacheKey, nullptr, &type, value.data(), &size);
  }
  RegCloseKey(key);
  return value;
}

// Waits (up to a minute) until the server has cached a value for the printer.
std::vector<BYTE> WaitForCachedPrinterId(const char* cacheKey) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    auto value = CachedPrinterId(cacheKey);
    if (!value.empty()) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// Another program makes a USB printer the default; the server's printer check reads its
// identifier (the idle spooler, which holds the port, stopped for it and started again) and later
// gives a printer that a radio printer driver serves the zero marker.
TEST_F(ServerProcess, ADefaultPrinterChangedByAnotherProgramIsReadIntoTheCache) {
  namespace dev = platform::devices;
  dev::RegisterDeviceLibraries();
  DWORD pid = 0;
  HANDLE server = StartServer(u"", &pid);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(WaitForStatus(kServerStatusRunning));

  ASSERT_EQ(dev::AddPrinterClassDriver({"Laser 5000 Series", "USBPRINT\\MAKERLASER_5000", {"MAKER\\LASER_5000"}}),
            ERROR_SUCCESS);
  ASSERT_EQ(dev::AddPrinterClassDriver({"Ink 12", "USBPRINT\\MAKERINK_12", {"MAKER\\INK_12"}}), ERROR_SUCCESS);
  ASSERT_EQ(dev::AddPrinterClassDriver({"Radio Printer", "BTHPRINT\\GENERIC", {"BTHPRINT\\INK_12"}}), ERROR_SUCCESS);
  dev::UsbPrinter laser;
  laser.instanceId = "USB\\VID_04B8&PID_0005\\L1";
  laser.portNumber = 1;
  const std::string id = "MFG:X;MDL:Y;";
  laser.deviceId = std::vector<BYTE>(id.begin(), id.end());
  laser.spoolerHoldsPort = true;
  ASSERT_EQ(dev::AddUsbPrinter(laser), ERROR_SUCCESS);
  ASSERT_EQ(dev::AddPrinter("Office Laser", "USB001", "Laser 5000 Series"), ERROR_SUCCESS);
  dev::UsbPrinter ink = laser;
  ink.instanceId = "USB\\VID_04B8&PID_0006\\I2";
  ink.portNumber = 2;
  ink.spoolerHoldsPort = false;
  ASSERT_EQ(dev::AddUsbPrinter(ink), ERROR_SUCCESS);
  ASSERT_EQ(dev::AddPrinter("Inkjet", "USB002", "Ink 12"), ERROR_SUCCESS);

  ASSERT_TRUE(SetDefaultPrinterA("Office Laser"));
  std::vector<BYTE> expected{0x00, 0x0E};
  expected.insert(expected.end(), id.begin(), id.end());
  EXPECT_EQ(WaitForCachedPrinterId("USB#VID_04B8&PID_0005#L1"), expected);
  EXPECT_TRUE(dev::SpoolerRunning());

  ASSERT_TRUE(SetDefaultPrinterA("Inkjet"));
  EXPECT_EQ(WaitForCachedPrinterId("USB#VID_04B8&PID_0006#I2"), (std::vector<BYTE>{0, 0}));

  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
  EXPECT_EQ(WaitForEnd(server), 0u);
}

TEST_F(ServerProcess, AServerThatCannotOfferItsClassesEndsWithTheFailure) {
  // The machine's folder of running class objects cannot be made.
  std::ofstream(machine_.root() / "com") << "in the way";
  HANDLE server = StartServer(u" -Embedding");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(WaitForEnd(server), static_cast<DWORD>(E_FAIL));
  EXPECT_EQ(StatusValue("ServerStatus"), std::nullopt);
  EXPECT_EQ(FindWindowA(kWindowClass, kWindowTitle), nullptr);
}

}  // namespace
}  // namespace tarnwell::testing
