/*
 * Keeps COM ports, modems, bus devices and HID devices as entries of the device list, with their
 * particulars as values in the device's hardware or driver key. The Add functions first create the
 * device and then write those values, because the keys belong to the device. Lookups go the other
 * way: they walk the devices of a class and read the values back, so nothing is cached and a
 * change in the registry shows on the next call. A port is identified by its "PortName" value, not
 * by its instance id.
 */
#include "platform/devices/ports.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/base/name_case.h"
#include "platform/base/text.h"

namespace platform::devices {

namespace {

std::string BusId(std::string_view name) { return std::string(kRadioBus) + "\\" + std::string(name); }

std::string AddressText(const DeviceAddress& address) {
  // Twelve hex digits and the terminator.
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2], address[3],
                address[4], address[5]);
  return text;
}

// COMn -> n; 0 for anything else.
int PortNumberOf(const std::string& name) {
  // The prefix is accepted in all capitals or all small letters; "Com3" gives 0, as does "COM"
  // without a digit.
  if (name.size() < 4 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "com") != 0)) return 0;
  int n = 0;
  for (char c : name.substr(3)) {
    // The bound keeps n from overflowing on long digit strings and is not a range check: "COM2550"
    // gives 2550, because n is still 255 at the last digit, while "COM25500" gives 0.
    if (c < '0' || c > '9' || n > kMaxComPort) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

LONG WritePortName(const std::string& instance, int port) {
  HKEY key = nullptr;
  LONG status = OpenHardwareKey(instance, KEY_ALL_ACCESS, true, &key);
  if (status != ERROR_SUCCESS) return status;
  const std::string name = "COM" + std::to_string(port);
  status = RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                          static_cast<DWORD>(name.size() + 1));
  RegCloseKey(key);
  return status;
}

// Visits devices that are not present as well; a visitor that wants present ones tests that
// itself. An id whose device cannot be read is passed over.
template <class Visit>
void ForEachDevice(const GUID& cls, Visit visit) {
  for (const auto& id : DeviceInstances()) {
    auto device = ReadDevice(id);
    if (device && device->classGuid == cls) visit(*device);
  }
}

}  // namespace

std::string DuridododPortInstance(int port) { return BusId("DuridododPort") + "\\" + std::to_string(port); }

namespace {

LONG AddPortDevice(int port, const std::string& friendlyName, const std::vector<std::string>& hardwareIds,
                   const std::string& instance) {
  // Checked before anything is written, so a bad number leaves no trace in the device list.
  if (port < 1 || port > kMaxComPort) return ERROR_INVALID_PARAMETER;
  Device device;
  device.instanceId = instance;
  device.classGuid = kPortsClass;
  device.hardwareIds = hardwareIds;
  device.friendlyName = friendlyName;
  // "Communications Port (COM1)" is described as "Communications Port". Without " (COM" find gives
  // npos and the whole name is kept.
  device.description = friendlyName.substr(0, friendlyName.find(" (COM"));
  LONG status = AddDevice(device);
  // Until the name is written, PortInstance and ComPortNumbers do not see the new device as this
  // port.
  return status == ERROR_SUCCESS ? WritePortName(instance, port) : status;
}

}  // namespace

LONG AddDuridododComPort(int port) {
  return AddPortDevice(port, "Duridodod Serial Port (COM" + std::to_string(port) + ")",
                    {BusId("DuridododPort"), "BLUECOM"}, DuridododPortInstance(port));
}

LONG AddComPort(int port, const std::string& friendlyName, const std::vector<std::string>& hardwareIds) {
  // The instance id is built from the number alone, whatever hardware ids the caller gives, so two
  // ports added here with different numbers do not collide.
  return AddPortDevice(port, friendlyName, hardwareIds, "ACPI\\PNP0501\\" + std::to_string(port));
}

std::string PortInstance(int port) {
  std::string found;
  ForEachDevice(kPortsClass, [&](const Device& device) {
    HKEY key = nullptr;
    // The first match wins. Testing found before opening means the early return leaves no key
    // open.
    if (!found.empty() || OpenHardwareKey(device.instanceId, KEY_READ, false, &key) != ERROR_SUCCESS) return;
    if (PortNumberOf(ReadText(key, "PortName").value_or("")) == port) found = device.instanceId;
    RegCloseKey(key);
  });
  return found;
}

LONG RemoveComPort(int port) {
  std::string instance = PortInstance(port);
  return instance.empty() ? ERROR_FILE_NOT_FOUND : RemoveDevice(instance);
}

std::vector<int> ComPortNumbers() {
  std::vector<int> numbers;
  ForEachDevice(kPortsClass, [&](const Device& device) {
    HKEY key = nullptr;
    if (OpenHardwareKey(device.instanceId, KEY_READ, false, &key) != ERROR_SUCCESS) return;
    // A missing or malformed name parses to 0 and is left out.
    if (int n = PortNumberOf(ReadText(key, "PortName").value_or("")); n > 0) numbers.push_back(n);
    RegCloseKey(key);
  });
  // NextFreeComPort searches this list with binary_search, which needs the ascending order.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

int NextFreeComPort(int from) {
  const std::vector<int> taken = ComPortNumbers();
  // With 1, 3 and 5 taken, a start of 3 gives 4 and a start of 5 gives 6. A start below 1 is
  // raised to 1.
  for (int n = std::max(from, 1); n <= kMaxComPort; ++n)
    if (!std::binary_search(taken.begin(), taken.end(), n)) return n;
  return 0;
}

LONG SetPortPrivate(int port, bool isPrivate) {
  std::string instance = PortInstance(port);
  if (instance.empty()) return ERROR_FILE_NOT_FOUND;
  HKEY key = nullptr;
  LONG status = OpenHardwareKey(instance, KEY_ALL_ACCESS, true, &key);
  if (status != ERROR_SUCCESS) return status;
  if (isPrivate) {
    const DWORD one = 1;
    status = RegSetValueExA(key, "PrivatePort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  } else {
    status = RegDeleteValueA(key, "PrivatePort");
    // The unmarked state is the absence of the value, so deleting one that is not there has
    // reached the goal and counts as success.
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return status;
}

std::optional<bool> IsPortPrivate(int port) {
  std::string instance = PortInstance(port);
  HKEY key = nullptr;
  if (instance.empty() || OpenHardwareKey(instance, KEY_READ, false, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = REG_NONE;
  // The presence of the value is the mark; neither its type nor its number is looked at. An empty
  // result means that there is no such port or its hardware key did not open, which is different
  // from false.
  bool marked = ReadRaw(key, "PrivatePort", &type).has_value();
  RegCloseKey(key);
  return marked;
}

LONG AddModem(const std::string& description, int port) {
  int number = 0;
  // The new number is one above the highest in use, and gaps are not filled: with 0000 and 0002
  // the next is 0003, and with no modem it is 0000. The offset 11 is the length of the
  // "ROOT\MODEM\" prefix.
  for (const auto& id : DeviceInstances())
    if (id.rfind("ROOT\\MODEM\\", 0) == 0) number = std::max(number, std::atoi(id.c_str() + 11) + 1);
  char instance[32];
  std::snprintf(instance, sizeof instance, "ROOT\\MODEM\\%04d", number);
  Device device;
  device.instanceId = instance;
  device.classGuid = kModemClass;
  device.hardwareIds = {"MDMGEN"};
  device.friendlyName = description;
  device.description = description;
  LONG status = AddDevice(device);
  if (status != ERROR_SUCCESS) return status;
  HKEY key = nullptr;
  if ((status = OpenDriverKey(instance, KEY_ALL_ACCESS, true, &key)) != ERROR_SUCCESS) return status;
  const std::string attached = "COM" + std::to_string(port);
  status = RegSetValueExA(key, "AttachedTo", 0, REG_SZ, reinterpret_cast<const BYTE*>(attached.c_str()),
                          static_cast<DWORD>(attached.size() + 1));
  if (status == ERROR_SUCCESS)
    status = RegSetValueExA(key, "DriverDesc", 0, REG_SZ, reinterpret_cast<const BYTE*>(description.c_str()),
                            static_cast<DWORD>(description.size() + 1));
  RegCloseKey(key);
  return status;
}

std::vector<Modem> Modems() {
  std::vector<Modem> modems;
  ForEachDevice(kModemClass, [&](const Device& device) {
    // Leaves before a key is opened, so there is nothing to close.
    if (!device.present) return;
    HKEY key = nullptr;
    if (OpenDriverKey(device.instanceId, KEY_READ, false, &key) != ERROR_SUCCESS) return;
    Modem modem;
    // The driver's own description goes first and the friendly name stands in when it is missing.
    // A modem without a usable "AttachedTo" is still listed, with port 0.
    modem.description = ReadText(key, "DriverDesc").value_or(device.friendlyName);
    modem.port = PortNumberOf(ReadText(key, "AttachedTo").value_or(""));
    RegCloseKey(key);
    modems.push_back(modem);
  });
  return modems;
}

LONG AddBusDevice(std::string_view name) {
  Device device;
  // The fixed ending allows one device per name, and RemoveBusDevice rebuilds the same id instead
  // of searching for it.
  device.instanceId = BusId(name) + "\\0";
  // This one name, in any case, is filed as a network device; other names become system devices.
  device.classGuid = platform::text::Upcase(platform::text::Utf8ToUtf16(name)) == u"ZYNDNDIS" ? kNetClass : kSystemClass;
  device.hardwareIds = {BusId(name)};
  device.description = "Duridodod " + std::string(name);
  return AddDevice(device);
}

LONG RemoveBusDevice(std::string_view name) { return RemoveDevice(BusId(name) + "\\0"); }

bool IsDeviceInstalled(std::string_view hardwareId) {
  // The wanted id is folded once, outside the loop; each candidate is folded the same way, so
  // whole ids are compared without case.
  const std::u16string wanted = platform::text::Upcase(platform::text::Utf8ToUtf16(hardwareId));
  for (const auto& id : DeviceInstances()) {
    auto device = ReadDevice(id);
    if (!device || !device->present) continue;
    for (const auto& hw : device->hardwareIds)
      if (platform::text::Upcase(platform::text::Utf8ToUtf16(hw)) == wanted) return true;
  }
  return false;
}

LONG AddHidDevice(const DeviceAddress& address, const std::string& name) {
  Device device;
  // The address is part of the id, so RemoveHidDevice can build it without a search: 00 11 22 33
  // 44 55 ends in "001122334455".
  device.instanceId = BusId("HID") + "\\" + AddressText(address);
  device.classGuid = kHidClass;
  device.hardwareIds = {BusId("HID")};
  device.friendlyName = name;
  device.description = name;
  LONG status = AddDevice(device);
  if (status != ERROR_SUCCESS) return status;
  HKEY key = nullptr;
  if ((status = OpenHardwareKey(device.instanceId, KEY_ALL_ACCESS, true, &key)) != ERROR_SUCCESS) return status;
  status = RegSetValueExA(key, "DeviceAddress", 0, REG_BINARY, address.data(), static_cast<DWORD>(address.size()));
  RegCloseKey(key);
  return status;
}

LONG RemoveHidDevice(const DeviceAddress& address) { return RemoveDevice(BusId("HID") + "\\" + AddressText(address)); }

std::vector<DeviceAddress> HidDevices() {
  std::vector<DeviceAddress> addresses;
  ForEachDevice(kHidClass, [&](const Device& device) {
    HKEY key = nullptr;
    if (!device.present || OpenHardwareKey(device.instanceId, KEY_READ, false, &key) != ERROR_SUCCESS) return;
    DWORD type = REG_NONE;
    auto data = ReadRaw(key, "DeviceAddress", &type);
    RegCloseKey(key);
    // The copy below fills a fixed array of six bytes, so data of another length must not reach
    // it.
    if (!data || type != REG_BINARY || data->size() != 6) return;
    DeviceAddress address;
    std::copy(data->begin(), data->end(), address.begin());
    addresses.push_back(address);
  });
  return addresses;
}

}  // namespace platform::devices
