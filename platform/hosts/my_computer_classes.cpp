#include "platform/hosts/my_computer_classes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/text.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/service_install.h"
#include "platform/registry/registry.h"

namespace platform::hosts {

namespace {

using platform::radio::BdAddr;

bool OffersFileService(const BdAddr& address) {
  for (const GUID& service : platform::radio::winradio::InstalledServices(address)) {
    const bool onBase = service.Data2 == 0x0000 && service.Data3 == 0x1000 && service.Data4[0] == 0x80 &&
                        service.Data4[1] == 0x00 && service.Data4[2] == 0x00 && service.Data4[3] == 0x80 &&
                        service.Data4[4] == 0x5F && service.Data4[5] == 0x9B && service.Data4[6] == 0x34 &&
                        service.Data4[7] == 0xFB;
    if (onBase && (service.Data1 == 0x1105 || service.Data1 == 0x1106 || service.Data1 == 0x111B)) return true;
  }
  return false;
}

std::string AddressName(std::uint64_t value) {
  char name[20];
  std::snprintf(name, sizeof name, "%012llx", static_cast<unsigned long long>(value));
  return name;
}

// A value name read as a hexadecimal device address.
bool ParseAddressName(const std::string& name, std::uint64_t* value) {
  if (name.empty() || name.size() > 12) return false;
  char* end = nullptr;
  *value = std::strtoull(name.c_str(), &end, 16);
  return end && *end == '\0' && std::all_of(name.begin(), name.end(), [](char c) { return std::isxdigit(c) != 0; });
}

// The class list's form of a CLSID: lowercase, in braces.
std::string GuidText(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

bool ParseGuidText(const std::string& text, GUID* guid) {
  const std::u16string wide = platform::text::Utf8ToUtf16(text);
  return SUCCEEDED(CLSIDFromString(wide.c_str(), guid)) && *guid != GUID{};
}

// A device's own class: fixed by its address, so that it is the same whenever it is made anew.
GUID ClassOf(std::uint64_t address) {
  GUID guid{0xB4809679, 0x1C71, 0x48AD, {0x9E, 0xA3}};
  for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<BYTE>(address >> (40 - 8 * i));
  return guid;
}

std::string ClassKey(const std::string& guidText) { return "CLSID\\" + guidText; }

std::string ReadText(HKEY key, const std::string& name) {
  char data[260] = {};
  DWORD size = sizeof data - 1, type = 0;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return std::string(data, strnlen(data, size));
}

void WriteText(HKEY key, const char* name, const std::string& text) {
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
}

void AddDevice(HKEY list, const BdAddr& address) {
  const std::string valueName = AddressName(address.Value());
  GUID guid{};
  std::string text = ReadText(list, valueName);
  if (!ParseGuidText(text, &guid)) {
    text = GuidText(ClassOf(address.Value()));
    WriteText(list, valueName.c_str(), text);
  }
  HKEY classKey = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, ClassKey(text).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classKey,
                      nullptr) != ERROR_SUCCESS)
    return;
  std::string name = platform::radio::winradio::StoredDeviceName(address);
  if (name.empty()) name = valueName;
  WriteText(classKey, nullptr, name);
  RegCloseKey(classKey);
}

}  // namespace

bool UpdateDeviceClassList() {
  HKEY list = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, kDeviceClassListKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &list,
                      nullptr) != ERROR_SUCCESS)
    return false;
  std::vector<std::uint64_t> qualifying;
  for (const BdAddr& address : platform::radio::winradio::StoredDevices()) {
    if (!OffersFileService(address)) continue;
    qualifying.push_back(address.Value());
    AddDevice(list, address);
  }
  // Devices that no longer qualify lose their class; their value stays (a device keeps its CLSID),
  // so that the computer folder's reader finds the entry uninstalled and removes its item.
  std::vector<std::string> stale;
  for (DWORD index = 0;; ++index) {
    char name[129];
    DWORD size = sizeof name;
    if (RegEnumValueA(list, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::uint64_t value = 0;
    const std::string valueName(name, size);
    if (!ParseAddressName(valueName, &value)) continue;
    if (std::find(qualifying.begin(), qualifying.end(), value) == qualifying.end()) stale.push_back(valueName);
  }
  for (const std::string& valueName : stale) {
    GUID guid{};
    const std::string text = ReadText(list, valueName);
    if (ParseGuidText(text, &guid)) RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKey(text).c_str());
  }
  RegCloseKey(list);
  return true;
}

}  // namespace platform::hosts
