// The installer service: requests over its pipe from this process (the service hosted here) and
// from the service program in a second process, whose ports' ptys this process opens.
#include "platform/hosts/installer_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>

#include "platform/base/bytes.h"
#include "platform/devices/port_ptys.h"
#include "platform/devices/ports.h"
#include "platform/kernel/named_pipes.h"
#include "platform/kernel/process_list.h"
#include "platform/kernel/processes.h"
#include "platform/hosts/my_computer_classes.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/service_install.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace platform::hosts;
using namespace platform::devices;

constexpr DWORD kDeadlineMs = 60000;

// Sends one request; the reply's status word, or -1 when the call failed.
long Call(std::uint8_t command, std::uint8_t value = 0, const DeviceAddress* address = nullptr) {
  std::array<std::uint8_t, kInstallerRequestSize> request{};
  request[0] = command;
  request[1] = value;
  if (address) std::copy(address->begin(), address->end(), request.begin() + 1);
  std::array<std::uint8_t, kInstallerReplySize> reply{};
  DWORD read = 0;
  if (!CallNamedPipeA(kInstallerPipe, request.data(), kInstallerRequestSize, reply.data(), kInstallerReplySize, &read,
                      kDeadlineMs) ||
      read != kInstallerReplySize)
    return -1;
  return platform::bytes::LoadU32Le(reply.data());
}

class Installer : public ::testing::Test {
 protected:
  platform::testing::TempMachine machine_;
};

TEST_F(Installer, CarriesOutCommandsOnTheDeviceListAndRecordsThem) {
  InstallerService service;
  ASSERT_TRUE(service.running());
  ASSERT_EQ(AddComPort(3, "Communications Port (COM3)", {"ACPI\\PNP0501"}), ERROR_SUCCESS);

  EXPECT_EQ(Call(159), 1);  // two more ports, from the first free number
  EXPECT_EQ(ComPortNumbers(), (std::vector<int>{3, 4, 5}));
  EXPECT_TRUE(PortPtyPath(4));
  EXPECT_EQ(Call(171, 4), 1);
  EXPECT_EQ(IsPortPrivate(4), true);
  EXPECT_EQ(Call(173, 4), 1);
  EXPECT_EQ(IsPortPrivate(4), false);
  EXPECT_EQ(Call(171, 99), 0);  // no such port

  EXPECT_EQ(Call(161), 1);
  EXPECT_EQ(Call(161), 1);  // once only
  ASSERT_EQ(Modems().size(), 1u);
  EXPECT_EQ(Modems()[0].port, 6);
  EXPECT_EQ(IsPortPrivate(6), true);

  EXPECT_EQ(Call(168), 1);
  EXPECT_TRUE(IsDeviceInstalled("{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\\ZYNDNDIS"));
  const DeviceAddress mouse{0, 1, 2, 3, 4, 5};
  ASSERT_EQ(AddHidDevice(mouse, "Mouse"), ERROR_SUCCESS);
  EXPECT_EQ(Call(174, 0, &mouse), 1);
  EXPECT_TRUE(HidDevices().empty());
  EXPECT_EQ(Call(189), 1);
  EXPECT_EQ(Call(42), 0);

  // A request of the wrong size is refused whole.
  std::uint8_t shortRequest[10] = {159};
  std::uint8_t reply[kInstallerReplySize];
  DWORD read = 0;
  ASSERT_TRUE(CallNamedPipeA(kInstallerPipe, shortRequest, sizeof shortRequest, reply, sizeof reply, &read, 1000));
  EXPECT_EQ(platform::bytes::LoadU32Le(reply), 0u);
  EXPECT_EQ(ComPortNumbers().size(), 4u);

  const std::vector<std::string> log = InstallerLog();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "159 0 000000000000");
  EXPECT_EQ(log[1], "171 4 040000000000");
  EXPECT_EQ(log.back(), "bad-size 10");
  service.Stop();
  EXPECT_FALSE(PortPtyPath(4));  // the service's ptys end with it
  EXPECT_EQ(Call(159), -1);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Installer, TheServiceProgramServesOtherProcesses) {
  ASSERT_TRUE(RegisterInstallerProgram(INSTALLER_SERVICE));
  ASSERT_TRUE(EnsureInstallerService(kDeadlineMs));
  ASSERT_TRUE(EnsureInstallerService(kDeadlineMs));  // running: nothing more started
  EXPECT_EQ(Call(159), 1);
  EXPECT_EQ(ComPortNumbers(), (std::vector<int>{3, 4}));

  // The port's far end, opened here while the service holds the other.
  auto path = PortPtyPath(3);
  ASSERT_TRUE(path);
  int far = open(path->c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(far, 0);
  if (far >= 0) close(far);

  // End the service: its pipe goes with it.
  bool ended = false;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (std::string(entry.szExeFile) != "BtInstallSvc.exe") continue;
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(TerminateProcess(h, 0));
    EXPECT_EQ(WaitForSingleObject(h, kDeadlineMs), WAIT_OBJECT_0);
    CloseHandle(h);
    ended = true;
  }
  CloseHandle(snapshot);
  EXPECT_TRUE(ended);
  EXPECT_EQ(Call(159), -1);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Request 187: a class per device with an installed file service, named after the device; devices
// that lost theirs lose their class key but stay listed with their CLSID (so that the computer
// folder's item of such a device is removed); values that name no address are not the service's to
// judge.
TEST_F(Installer, TheDeviceClassListFollowsTheDevicesFileServices) {
  using platform::radio::BdAddr;
  namespace winradio = platform::radio::winradio;
  auto service = [](std::uint16_t cls) {
    return GUID{cls, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  };
  const BdAddr phone = BdAddr::FromValue(0x000a3a123456ull), serial = BdAddr::FromValue(0x000a3a654321ull),
               camera = BdAddr::FromValue(0x000a3a777777ull);
  winradio::StoreDevice(phone, 0x5A020C, "Phone");
  winradio::StoreDevice(serial, 0x1F00, "Serial");
  winradio::StoreDevice(camera, 0x0620, "");
  ASSERT_EQ(winradio::WriteInstalledServices(phone, {service(0x1101), service(0x1105)}), ERROR_SUCCESS);
  ASSERT_EQ(winradio::WriteInstalledServices(serial, {service(0x1101)}), ERROR_SUCCESS);
  ASSERT_EQ(winradio::WriteInstalledServices(camera, {service(0x111B)}), ERROR_SUCCESS);
  // Left from before: the serial device's class, and a value that names no device.
  const char* stale = "{b4809679-1c71-48ad-9ea3-000a3a654321}";
  ASSERT_EQ(SHSetValueA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + stale).c_str(), nullptr, REG_SZ, "Serial", 7),
            ERROR_SUCCESS);
  ASSERT_EQ(SHSetValueA(HKEY_CLASSES_ROOT, kDeviceClassListKey, "000a3a654321", REG_SZ, stale, 39), ERROR_SUCCESS);
  ASSERT_EQ(SHSetValueA(HKEY_CLASSES_ROOT, kDeviceClassListKey, "not an address", REG_SZ, stale, 39), ERROR_SUCCESS);

  InstallerService installer;
  ASSERT_TRUE(installer.running());
  EXPECT_EQ(Call(187, 1), 1);
  auto text = [](HKEY root, const std::string& key, const char* value) {
    char data[128] = {};
    DWORD size = sizeof data - 1, type = 0;
    if (SHGetValueA(root, key.c_str(), value, &type, data, &size) != ERROR_SUCCESS) return std::string("(none)");
    return std::string(data);
  };
  const std::string phoneClass = text(HKEY_CLASSES_ROOT, kDeviceClassListKey, "000a3a123456");
  EXPECT_EQ(phoneClass, "{b4809679-1c71-48ad-9ea3-000a3a123456}");
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, "CLSID\\" + phoneClass, nullptr), "Phone");
  const std::string cameraClass = text(HKEY_CLASSES_ROOT, kDeviceClassListKey, "000a3a777777");
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, "CLSID\\" + cameraClass, nullptr), "000a3a777777");  // no name: the address
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kDeviceClassListKey, "000a3a654321"), stale);
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, std::string("CLSID\\") + stale, nullptr), "(none)");
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kDeviceClassListKey, "not an address"), stale);

  // The camera's imaging service goes: so does its class key; the phone keeps its own.
  ASSERT_EQ(winradio::WriteInstalledServices(camera, {}), ERROR_SUCCESS);
  EXPECT_EQ(Call(187, 0), 1);
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kDeviceClassListKey, "000a3a777777"), cameraClass);
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, "CLSID\\" + cameraClass, nullptr), "(none)");
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, kDeviceClassListKey, "000a3a123456"), phoneClass);
}

}  // namespace
