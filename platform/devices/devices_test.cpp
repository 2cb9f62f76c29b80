// The device list through SetupAPI and the configuration manager, the device helpers, and the
// ptys of virtual COM ports opened by a second party. On a fresh machine per test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/devices/cfgmgr32.h"
#include "platform/devices/device_libraries.h"
#include "platform/devices/device_list.h"
#include "platform/devices/port_ptys.h"
#include "platform/devices/ports.h"
#include "platform/devices/setupapi.h"
#include "platform/kernel/libraries.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace platform::devices;

// Each test starts with COM1, COM3, COM5 and one modem attached to COM1; the expected lists and
// counts below follow from that set.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AddDuridododComPort(3), ERROR_SUCCESS);
    ASSERT_EQ(AddDuridododComPort(5), ERROR_SUCCESS);
    ASSERT_EQ(AddComPort(1, "Communications Port (COM1)", {"ACPI\\PNP0501"}), ERROR_SUCCESS);
    ASSERT_EQ(AddModem("Standard 33600 bps Modem", 1), ERROR_SUCCESS);
  }

  // The friendly names of the present "Ports" devices, as a program lists them.
  static std::vector<std::string> PortNames() {
    std::vector<std::string> names;
    GUID cls;
    DWORD count = 0;
    EXPECT_TRUE(SetupDiClassGuidsFromNameA("ports", &cls, 1, &count));
    HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT);
    EXPECT_NE(set, INVALID_DEVINFO_HANDLE);
    // SetupAPI callers put the structure's size in its first member before the first call.
    SP_DEVINFO_DATA data{sizeof data};
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
      char name[260];
      if (SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(name),
                                            sizeof name, nullptr))
        names.push_back(name);
    }
    // The loop ends on the first failed enumeration, and this tells a normal end of the list from
    // a real error. It has to come before the set is destroyed, since that call may change the
    // last error.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    SetupDiDestroyDeviceInfoList(set);
    return names;
  }

  // A member, so it is built before SetUp runs and the ports added there land on this test's own
  // machine.
  platform::testing::TempMachine machine_;
};

TEST_F(Devices, SetupApiListsThePortsClassWithItsProperties) {
  // In the order of the instance ids.
  EXPECT_EQ(PortNames(), (std::vector<std::string>{"Communications Port (COM1)", "Duridodod Serial Port (COM3)",
                                                   "Duridodod Serial Port (COM5)"}));
  // The device stays in the list but drops out of a DIGCF_PRESENT set, so three names become two.
  ASSERT_EQ(SetDevicePresent(DuridododPortInstance(5), false), ERROR_SUCCESS);
  EXPECT_EQ(PortNames().size(), 2u);

  GUID cls;
  DWORD count = 0;
  ASSERT_TRUE(SetupDiClassGuidsFromNameA("Ports", &cls, 1, &count));
  EXPECT_TRUE(cls == kPortsClass);
  // Asking with no room fails, yet still reports how many GUIDs the name has.
  EXPECT_FALSE(SetupDiClassGuidsFromNameA("Ports", nullptr, 0, &count));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(count, 1u);
  // An unknown class name is no error: the call succeeds with a count of 0.
  EXPECT_TRUE(SetupDiClassGuidsFromNameA("NoSuchClass", &cls, 1, &count));
  EXPECT_EQ(count, 0u);

  // Present or not, of the radio's bus only.
  HDEVINFO set = SetupDiGetClassDevsA(&cls, "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}", nullptr, 0);
  SP_DEVINFO_DATA data{sizeof data};
  // Index 0 is COM3 and index 1 is COM5, as the bus in the filter leaves out COM1 and the modem.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
  EXPECT_TRUE(data.ClassGuid == kPortsClass);
  BYTE ids[512];
  DWORD type = 0, needed = 0;
  // Four bytes are too few, so the call fails but leaves the full size in needed; the next call
  // passes exactly that size and must succeed.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, &type, ids, 4, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, &type, ids, needed, &needed));
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_STREQ(reinterpret_cast<char*>(ids), "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\\DuridododPort");
  // The second string of a REG_MULTI_SZ starts one byte after the first one's terminator.
  EXPECT_STREQ(reinterpret_cast<char*>(ids) + std::strlen(reinterpret_cast<char*>(ids)) + 1, "BLUECOM");

  // The hardware key carries the private mark; the driver key exists.
  HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  // A port that is not private has no such value at all, rather than a value of 0.
  EXPECT_FALSE(ReadDword(key, "PrivatePort"));
  EXPECT_EQ(ReadText(key, "PortName"), "COM3");
  RegCloseKey(key);
  ASSERT_EQ(SetPortPrivate(3, true), ERROR_SUCCESS);
  key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  EXPECT_EQ(ReadDword(key, "PrivatePort"), 1u);
  RegCloseKey(key);
  key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  EXPECT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  RegCloseKey(key);

  // Errors.
  SP_DEVINFO_DATA bad{sizeof bad};
  // Nodes are numbered upwards from 1 as ids turn up, so 999 names no device here.
  bad.DevInst = 999;
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &bad, SPDRP_FRIENDLYNAME, nullptr, ids, sizeof ids, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 1, &data));  // COM5, not present, still listed
  // The device is valid but ReadProperty has no case for this property, which shows as invalid
  // data and not as a missing device.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_COMPATIBLEIDS, nullptr, ids, sizeof ids, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // A destroyed set is dead for every later call, a second destroy included.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(Devices, TheConfigurationManagerWalksThePresentDevices) {
  ASSERT_EQ(SetDevicePresent(DuridododPortInstance(5), false), ERROR_SUCCESS);
  DEVINST root = 0, node = 0;
  ASSERT_EQ(CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  std::vector<std::string> seen;
  // The same variable is input and output: the old node is passed by value before the next one is
  // written. The walk ends at the first status other than success.
  for (CONFIGRET status = CM_Get_Child(&node, root, 0); status == CR_SUCCESS;
       status = CM_Get_Sibling(&node, node, 0)) {
    char id[259];
    // The length is both capacity and result, so it is set again on every round.
    ULONG length = sizeof id;
    ASSERT_EQ(CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_HARDWAREID, nullptr, id, &length, 0), CR_SUCCESS);
    // The property is a list of strings and id is read up to the first terminator, so only a
    // device's first hardware id is compared.
    seen.push_back(id);
    DEVINST parent = 0;
    EXPECT_EQ(CM_Get_Parent(&parent, node, 0), CR_SUCCESS);
    EXPECT_EQ(parent, root);
  }
  // The order is that of the instance ids, not of the hardware ids: the modem sits under
  // ROOT\MODEM, between ACPI and the brace of the bus id. COM5 is missing because it is not
  // present.
  EXPECT_EQ(seen, (std::vector<std::string>{"ACPI\\PNP0501", "MDMGEN",
                                            "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\\DuridododPort"}));
  DEVINST parent = 0;
  EXPECT_EQ(CM_Get_Parent(&parent, root, 0), CR_NO_SUCH_DEVNODE);

  ASSERT_EQ(CM_Locate_DevNodeA(&node, DuridododPortInstance(3).c_str(), 0), CR_SUCCESS);
  char small[4];
  ULONG length = sizeof small;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_FRIENDLYNAME, nullptr, small, &length, 0), CR_BUFFER_SMALL);
  // The length reports the size needed: 28 characters and the terminator, 29.
  EXPECT_EQ(length, std::strlen("Duridodod Serial Port (COM3)") + 1);
  HKEY key = nullptr;
  ASSERT_EQ(CM_Open_DevNode_Key(node, KEY_ALL_ACCESS, 0, RegDisposition_OpenExisting, &key, CM_REGISTRY_HARDWARE),
            CR_SUCCESS);
  EXPECT_EQ(ReadText(key, "PortName"), "COM3");
  RegCloseKey(key);
  // Locating a node asks for a present device, so COM5 is refused although its registry entry
  // remains.
  EXPECT_EQ(CM_Locate_DevNodeA(&node, DuridododPortInstance(5).c_str(), 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Get_Child(&node, 12345, 0), CR_INVALID_DEVNODE);
}

TEST_F(Devices, LibrariesByNameReachTheSameCalls) {
  // Has to run before LoadLibraryA, which is what makes the names below resolvable. The two names
  // differ in case on purpose of the lookup.
  RegisterDeviceLibraries();
  HMODULE setup = LoadLibraryA("SETUPAPI.DLL");
  ASSERT_NE(setup, nullptr);
  auto classGuids = reinterpret_cast<decltype(&SetupDiClassGuidsFromNameA)>(
      GetProcAddress(setup, "SetupDiClassGuidsFromNameA"));
  ASSERT_NE(classGuids, nullptr);
  GUID cls;
  DWORD count = 0;
  EXPECT_TRUE(classGuids("Modem", &cls, 1, &count));
  EXPECT_TRUE(cls == kModemClass);
  // A configuration manager call is reachable through the SetupAPI module too.
  EXPECT_NE(GetProcAddress(setup, "CM_Get_Sibling"), nullptr);
  FreeLibrary(setup);
  HMODULE cm = LoadLibraryA("cfgmgr32.dll");
  EXPECT_NE(GetProcAddress(cm, "CM_Open_DevNode_Key"), nullptr);
  FreeLibrary(cm);
}

TEST_F(Devices, PortsModemsBusAndHidDevices) {
  EXPECT_EQ(ComPortNumbers(), (std::vector<int>{1, 3, 5}));
  // The search starts at 3 by default: 3 is taken, 4 is free. From 5 it passes the taken 5 and
  // gives 6.
  EXPECT_EQ(NextFreeComPort(), 4);
  EXPECT_EQ(NextFreeComPort(5), 6);
  EXPECT_EQ(AddDuridododComPort(0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetPortPrivate(9, true), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(SetPortPrivate(5, true), ERROR_SUCCESS);
  EXPECT_EQ(IsPortPrivate(5), true);
  ASSERT_EQ(SetPortPrivate(5, false), ERROR_SUCCESS);
  ASSERT_EQ(SetPortPrivate(5, false), ERROR_SUCCESS);  // already gone: no error
  EXPECT_EQ(IsPortPrivate(5), false);
  ASSERT_EQ(RemoveComPort(5), ERROR_SUCCESS);
  EXPECT_EQ(RemoveComPort(5), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(NextFreeComPort(4), 4);

  ASSERT_EQ(Modems().size(), 1u);
  EXPECT_EQ(Modems()[0].description, "Standard 33600 bps Modem");
  EXPECT_EQ(Modems()[0].port, 1);

  const std::string audio = "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\\BTAUDIO";
  EXPECT_FALSE(IsDeviceInstalled(audio));
  ASSERT_EQ(AddBusDevice("BTAUDIO"), ERROR_SUCCESS);
  // The match is on the hardware id, which lacks the "\0" ending of the instance id, and ignores
  // case.
  EXPECT_TRUE(IsDeviceInstalled("{95c7a0a0-3094-11d7-a202-00508b9d7d5a}\\btaudio"));
  ASSERT_EQ(RemoveBusDevice("BTAUDIO"), ERROR_SUCCESS);
  EXPECT_FALSE(IsDeviceInstalled(audio));

  const DeviceAddress keyboard{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // The address makes the round trip twice: as hex text in the instance id, by which it is
  // removed, and as six bytes in the hardware key, from which it is listed.
  ASSERT_EQ(AddHidDevice(keyboard, "Keyboard"), ERROR_SUCCESS);
  EXPECT_EQ(HidDevices(), (std::vector<DeviceAddress>{keyboard}));
  ASSERT_EQ(RemoveHidDevice(keyboard), ERROR_SUCCESS);
  EXPECT_TRUE(HidDevices().empty());
}

TEST_F(Devices, APortsPtyIsASerialLineForASecondParty) {
  ASSERT_TRUE(OpenPortPty(3));
  EXPECT_FALSE(OpenPortPty(7));  // no such port
  auto path = PortPtyPath(3);
  ASSERT_TRUE(path);
  const auto link = machine_.root() / "devices" / "COM3";
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), *path);

  // Opened through the link, as another program would. O_NOCTTY keeps the terminal from becoming
  // the test process's controlling terminal.
  int far = open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(far, 0);
  ASSERT_EQ(write(far, "AT\r", 3), 3);
  char got[8] = {};
  int master = PortPtyMaster(3);
  ASSERT_EQ(read(master, got, sizeof got), 3);
  EXPECT_EQ(std::string(got, 3), "AT\r");
  // This direction shows that the line is raw: a terminal in its usual mode would turn the
  // carriage return into a newline and hand over "OK\n" first, so a single read would not return
  // these four bytes.
  ASSERT_EQ(write(master, "OK\r\n", 4), 4);
  ASSERT_EQ(read(far, got, sizeof got), 4);
  EXPECT_EQ(std::string(got, 4), "OK\r\n");
  close(far);

  ClosePortPty(3);
  EXPECT_FALSE(PortPtyPath(3));
  // Asks about the link itself; exists() would follow it and also be false for a link left
  // dangling.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(PortPtyMaster(3), -1);
}

}  // namespace
