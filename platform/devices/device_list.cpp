/*
 * Stores, lists and opens devices as registry keys, holding no state in memory, so each call sees
 * what the registry has at that moment. AddDevice writes the device's values and keys and marks it
 * present at the end; ReadDevice and DeviceInstances read them back. The "Driver" value links a
 * device to its key under the class path, and "DeviceInstance" links an interface key to its
 * device. Most failures come back as registry status codes or as nullopt.
 */
#include "platform/devices/device_list.h"

#include <cstdio>

#include "platform/base/errors.h"
#include "platform/base/guid.h"
#include "platform/base/text.h"
#include "platform/registry/scoped_key.h"

namespace platform::devices {

namespace {

using Key = platform::registry::ScopedKey;

std::string EnumKey(std::string_view instanceId) { return std::string(kEnumPath) + "\\" + std::string(instanceId); }

// Opens the key when it exists, leaving its values alone, and otherwise makes it along with any
// missing parents.
LONG Create(const std::string& path, Key* key) {
  return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key->out(),
                         nullptr);
}

LONG SetText(HKEY key, const char* name, const std::string& text) {
  // The stored size counts the terminator: "Ports" takes 6 bytes.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// A new driver key Control\Class\{class}\nnnn: the first number not taken.
std::string NewDriverKey(const std::string& classKey) {
  // With 0000 and 0002 taken, the result is "0001". The number is just chosen here; AddDevice
  // creates the key afterwards through OpenDriverKey.
  for (int n = 0; n < 10000; ++n) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", n);
    Key probe;
    std::string path = classKey + "\\" + number;
    // Any other error, such as denied access, means the key may exist, so the number counts as
    // taken.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, probe.out()) == ERROR_FILE_NOT_FOUND)
      return number;
  }
  return "9999";
}

}  // namespace

std::string ClassNameOf(const GUID& classGuid) {
  if (classGuid == kPortsClass) return "Ports";
  if (classGuid == kModemClass) return "Modem";
  if (classGuid == kHidClass) return "HIDClass";
  if (classGuid == kSystemClass) return "System";
  if (classGuid == kNetClass) return "Net";
  if (classGuid == kPrinterClass) return "Printer";
  return "";
}

std::string DeviceInterfacePath(std::string_view instanceId, const GUID& interfaceClass) {
  std::string path = "\\\\?\\" + std::string(instanceId) + "#" + platform::guid::Format(interfaceClass);
  // Starts after the four characters of the prefix, whose backslashes must stay.
  for (size_t i = 4; i < path.size(); ++i) {
    char& c = path[i];
    if (c == '\\') c = '#';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return path;
}

LONG AddDeviceInterface(std::string_view instanceId, const GUID& interfaceClass, std::string* interfaceKey) {
  std::string mangled(instanceId);
  for (char& c : mangled)
    if (c == '\\') c = '#';
  const std::string path = std::string(kDeviceClassesPath) + "\\" + platform::guid::Format(interfaceClass) + "\\##?#" +
                           mangled + "#" + platform::guid::Format(interfaceClass);
  Key key;
  LONG status = Create(path, &key);
  // The id is stored unmangled, because a # in the key name no longer tells whether it was a
  // backslash.
  if (status == ERROR_SUCCESS) status = SetText(key.get(), "DeviceInstance", std::string(instanceId));
  if (status == ERROR_SUCCESS && interfaceKey) *interfaceKey = path;
  return status;
}

std::optional<std::string> InterfaceDeviceOf(std::u16string_view pathAfterPrefix, const GUID& interfaceClass) {
  // Puts back the prefix the caller took off and lowers ASCII letters, giving the form
  // DeviceInterfacePath returns.
  std::string path = "\\\\?\\" + platform::text::Utf16ToUtf8(pathAfterPrefix);
  for (char& c : path)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string classKey = std::string(kDeviceClassesPath) + "\\" + platform::guid::Format(interfaceClass);
  Key classes;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, classes.out()) == ERROR_SUCCESS) {
    char name[512];
    for (DWORD i = 0;; ++i) {
      // The call replaces length with the length of the name, so the full room must be given again
      // each time.
      DWORD length = sizeof name;
      if (RegEnumKeyExA(classes.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      Key entry;
      if (RegOpenKeyExA(classes.get(), std::string(name, length).c_str(), 0, KEY_READ, entry.out()) != ERROR_SUCCESS)
        continue;
      const auto instance = ReadText(entry.get(), "DeviceInstance");
      // The path is rebuilt from the stored id; the name of the key itself is not compared.
      if (!instance || DeviceInterfacePath(*instance, interfaceClass) != path) continue;
      const auto device = ReadDevice(*instance);
      // An interface key can outlast its device or the device's presence. The path has been
      // matched by now, so the search ends as not found.
      if (!device || !device->present) break;
      return instance;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return std::nullopt;
}

// An empty string ends the list, so the bytes of "A", 0, "BC", 0, 0 give "A" and "BC". A last text
// without its terminator is still kept.
std::vector<std::string> SplitMultiString(const std::vector<BYTE>& data) {
  std::vector<std::string> texts;
  std::string current;
  for (BYTE b : data) {
    if (b == 0) {
      if (current.empty()) break;
      texts.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(b));
    }
  }
  if (!current.empty()) texts.push_back(current);
  return texts;
}

// Ends each text with a zero and the list with one more; no texts at all give a single zero byte.
// An empty text in the middle would end the list early when SplitMultiString reads it.
std::vector<BYTE> JoinMultiString(const std::vector<std::string>& texts) {
  std::vector<BYTE> data;
  for (const auto& text : texts) {
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
  }
  data.push_back(0);
  return data;
}

// Asks for the size first, then for the data. A value that grows in between makes the second query
// fail and gives nullopt; one that shrinks is cut to its new size.
std::optional<std::vector<BYTE>> ReadRaw(HKEY key, const char* name, DWORD* type) {
  DWORD size = 0;
  if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<BYTE> data(size);
  if (RegQueryValueExA(key, name, nullptr, type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  data.resize(size);
  return data;
}

std::optional<std::string> ReadText(HKEY key, const char* name) {
  DWORD type = REG_NONE;
  auto data = ReadRaw(key, name, &type);
  if (!data || (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)) return std::nullopt;
  std::string text(data->begin(), data->end());
  // Cuts at the first zero, which drops the terminator and, for REG_MULTI_SZ, the later strings.
  // Without a zero the whole text is returned. Variables in REG_EXPAND_SZ are not expanded.
  return text.substr(0, text.find('\0'));
}

std::optional<DWORD> ReadDword(HKEY key, const char* name) {
  DWORD type = REG_NONE;
  auto data = ReadRaw(key, name, &type);
  if (!data || type != REG_DWORD || data->size() != 4) return std::nullopt;
  // The bytes are stored lowest first: 0x10, 0x27, 0, 0 give 0x2710, or 10000. The top byte is
  // made unsigned before its shift so that it cannot run into the sign bit of an int.
  return (*data)[0] | (*data)[1] << 8 | (*data)[2] << 16 | static_cast<DWORD>((*data)[3]) << 24;
}

// Stops at the first error it checks and returns it, without undoing what was already written.
LONG AddDevice(const Device& device) {
  const std::string guidText = platform::guid::Format(device.classGuid);
  const std::string classKey = std::string(kClassPath) + "\\" + guidText;
  const std::string className = device.className.empty() ? ClassNameOf(device.classGuid) : device.className;
  {
    Key cls;
    if (LONG status = Create(classKey, &cls); status != ERROR_SUCCESS) return status;
    // A class that already has a name keeps it, whatever name this device brings.
    if (!ReadText(cls.get(), "Class")) SetText(cls.get(), "Class", className);
  }
  Key key;
  if (LONG status = Create(EnumKey(device.instanceId), &key); status != ERROR_SUCCESS) return status;
  std::vector<BYTE> ids = JoinMultiString(device.hardwareIds);
  LONG status = RegSetValueExA(key.get(), "HardwareID", 0, REG_MULTI_SZ, ids.data(), static_cast<DWORD>(ids.size()));
  if (status == ERROR_SUCCESS) status = SetText(key.get(), "DeviceDesc", device.description);
  if (status == ERROR_SUCCESS) status = SetText(key.get(), "Class", className);
  if (status == ERROR_SUCCESS) status = SetText(key.get(), "ClassGUID", guidText);
  if (status == ERROR_SUCCESS) {
    // Rewriting a device with no friendly name must not leave the old one behind. The result is
    // ignored because the value is often not there.
    if (device.friendlyName.empty()) RegDeleteValueA(key.get(), "FriendlyName");
    else status = SetText(key.get(), "FriendlyName", device.friendlyName);
  }
  // A device that already has a driver key keeps it, and with it the values stored there.
  if (status == ERROR_SUCCESS && !ReadText(key.get(), "Driver"))
    status = SetText(key.get(), "Driver", guidText + "\\" + NewDriverKey(classKey));
  if (status != ERROR_SUCCESS) return status;
  Key driver;
  // Makes the key whose number was just written to "Driver", or opens the existing one.
  if (status = OpenDriverKey(device.instanceId, KEY_ALL_ACCESS, true, driver.out()); status != ERROR_SUCCESS)
    return status;
  Key parameters;
  if (status = Create(EnumKey(device.instanceId) + "\\Device Parameters", &parameters); status != ERROR_SUCCESS)
    return status;
  // Comes last, so a new device does not count as present until its values and both its keys
  // exist.
  return SetDevicePresent(device.instanceId, device.present);
}

LONG RemoveDevice(std::string_view instanceId) {
  Key key;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, EnumKey(instanceId).c_str(), 0, KEY_ALL_ACCESS, key.out());
  if (status != ERROR_SUCCESS) return status;
  // The driver key is found through the device key, so it must go first. The check for an empty
  // value matters: without it the path would be that of all setup classes, and the delete would
  // reach every one.
  if (auto driver = ReadText(key.get(), "Driver"); driver && !driver->empty())
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string(kClassPath) + "\\" + *driver).c_str());
  // Closes our own handle before the key under it is deleted.
  key.reset();
  return RegDeleteTreeA(HKEY_LOCAL_MACHINE, EnumKey(instanceId).c_str());
}

LONG SetDevicePresent(std::string_view instanceId, bool present) {
  const std::string control = EnumKey(instanceId) + "\\Control";
  if (present) {
    Key key;
    return Create(control, &key);
  }
  LONG status = RegDeleteTreeA(HKEY_LOCAL_MACHINE, control.c_str());
  // A device that is already absent is a success, so the call can be repeated.
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

std::vector<std::string> DeviceInstances() {
  // Three levels: enumerator, device, instance.
  std::vector<std::string> ids;
  // The empty prefix stands for the Enum key itself. Each pass replaces the list with the children
  // of its keys: "USB", then "USB\VID_04B8&PID_0005", then that with "\123". Absent devices are
  // listed too.
  std::vector<std::string> level = {""};
  for (int depth = 0; depth < 3; ++depth) {
    std::vector<std::string> next;
    for (const auto& prefix : level) {
      Key key;
      std::string path = prefix.empty() ? std::string(kEnumPath) : EnumKey(prefix);
      // A key that cannot be opened, perhaps deleted since it was listed, drops out with its
      // children while the others go on.
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) continue;
      char name[260];
      for (DWORD i = 0;; ++i) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        next.push_back(prefix.empty() ? std::string(name, size) : prefix + "\\" + std::string(name, size));
      }
    }
    level = std::move(next);
  }
  return level;
}

// Gives nullopt just when the device key cannot be opened. Missing or mistyped values leave their
// fields empty, and a missing or unreadable class GUID becomes all zeros.
std::optional<Device> ReadDevice(std::string_view instanceId) {
  Key key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, EnumKey(instanceId).c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
    return std::nullopt;
  Device device;
  device.instanceId = std::string(instanceId);
  DWORD type = REG_NONE;
  if (auto ids = ReadRaw(key.get(), "HardwareID", &type); ids && type == REG_MULTI_SZ)
    device.hardwareIds = SplitMultiString(*ids);
  device.friendlyName = ReadText(key.get(), "FriendlyName").value_or("");
  device.description = ReadText(key.get(), "DeviceDesc").value_or("");
  device.className = ReadText(key.get(), "Class").value_or("");
  if (auto guid = ReadText(key.get(), "ClassGUID"))
    device.classGuid = platform::guid::Parse(*guid).value_or(GUID{});
  Key control;
  // Presence is the existence of this subkey alone; its contents do not matter.
  device.present = RegOpenKeyExA(key.get(), "Control", 0, KEY_READ, control.out()) == ERROR_SUCCESS;
  return device;
}

LONG OpenHardwareKey(std::string_view instanceId, REGSAM access, bool create, HKEY* key) {
  const std::string path = EnumKey(instanceId) + "\\Device Parameters";
  if (create) {
    Key device;
    // Creating a key also creates its parents, so without this check an unknown id would turn into
    // a new, empty device. On success the caller owns *key and must close it.
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, EnumKey(instanceId).c_str(), 0, KEY_READ, device.out());
    if (status != ERROR_SUCCESS) return status;
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access, nullptr, key, nullptr);
  }
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key);
}

LONG OpenDriverKey(std::string_view instanceId, REGSAM access, bool create, HKEY* key) {
  Key device;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, EnumKey(instanceId).c_str(), 0, KEY_READ, device.out());
  if (status != ERROR_SUCCESS) return status;
  auto driver = ReadText(device.get(), "Driver");
  // Even with create, a device without a "Driver" value fails here, because just AddDevice hands
  // out driver numbers.
  if (!driver || driver->empty()) return ERROR_FILE_NOT_FOUND;
  // "Driver" holds a path relative to the class key: the class GUID, a backslash and the
  // four-digit number.
  const std::string path = std::string(kClassPath) + "\\" + *driver;
  if (create) return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, access, nullptr, key, nullptr);
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key);
}

}  // namespace platform::devices
