/*
 * Answers the SetupAPI calls from the registry and the device list by way of device information
 * sets. SetupDiGetClassDevsA fills a set with device instances, or with interfaces and their
 * devices, and Keep puts it in one process-wide list that holds it until
 * SetupDiDestroyDeviceInfoList. The enumeration calls hand out records whose DevInst or Reserved
 * value leads later calls back to the entry. A handle is looked up in that list under one mutex
 * before its set is touched. Driver records need SetupDiBuildDriverInfoList first, on a set of the
 * printer class.
 */
#include "platform/devices/setupapi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/guid.h"
#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "platform/devices/device_list.h"
#include "platform/devices/device_nodes.h"
#include "platform/devices/printers.h"
#include "platform/registry/scoped_key.h"

namespace {

using namespace platform::devices;

// One interface of a device. The path is kept from the registry walk so that
// SetupDiOpenDeviceInterfaceRegKey can open the key below it without searching again.
struct DeviceInterface {
  GUID interfaceClass{};
  std::string instance;
  std::string keyPath;  // under HKLM
};

// What a HDEVINFO points to. The instances are fixed once Keep has published the set, and so are
// the interfaces, whose positions callers hold in their records; only the driver list is filled in
// later.
struct DeviceInfoSet {
  std::vector<std::string> instances;
  std::vector<GUID> classes;
  std::vector<DeviceInterface> interfaces;
  // Set when the set was asked for by exactly the printer class GUID; SetupDiBuildDriverInfoList
  // refuses any set without it.
  bool printerClass = false;
  bool driversBuilt = false;
  std::vector<PrinterClassDriver> drivers;
};

// The sets this process holds; a HDEVINFO is the set's address, checked against this list.
struct Sets {
  // Guards the list and the contents of the sets in it. It is not recursive, so code that holds it
  // must not call Keep, InstanceOf or WithSet.
  std::mutex lock;
  std::set<DeviceInfoSet*> live;
};

Sets& S() {
  static Sets* sets = new Sets;  // lives for the process
  return *sets;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The instance of a set's device, or nullopt with the last error set.
std::optional<std::string> InstanceOf(HDEVINFO handle, PSP_DEVINFO_DATA data) {
  Sets& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  auto* set = static_cast<DeviceInfoSet*>(handle);
  if (!s.live.count(set)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  // The node number is turned back into an instance, which must also be in this set: a node that
  // exists but was filtered out of the set gets ERROR_NO_SUCH_DEVINST. The result is a copy, so
  // callers can go on with it after the lock is released.
  auto instance = InstanceOfNode(data->DevInst);
  if (!instance || std::find(set->instances.begin(), set->instances.end(), *instance) == set->instances.end()) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return std::nullopt;
  }
  return instance;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         platform::text::EqualNoCase(platform::text::Utf8ToUtf16(text.substr(0, prefix.size())),
                                     platform::text::Utf8ToUtf16(prefix));
}

// Hands ownership from the unique_ptr to the live list. The last error is cleared because an empty
// set is also a success, and registry or device lookups on the way may have left an error behind.
HDEVINFO Keep(std::unique_ptr<DeviceInfoSet> set) {
  Sets& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  DeviceInfoSet* raw = set.release();
  s.live.insert(raw);
  SetLastError(ERROR_SUCCESS);
  return raw;
}

// The interfaces of an interface class: Control\DeviceClasses\{class}\<interface key> with the
// device as "DeviceInstance".
std::vector<DeviceInterface> InterfacesOf(const GUID& interfaceClass) {
  std::vector<DeviceInterface> found;
  const std::string classKey = std::string(kDeviceClassesPath) + "\\" + platform::guid::Format(interfaceClass);
  platform::registry::ScopedKey key;
  // A class without a key gives an empty list, which SetupDiGetClassDevsA turns into a valid set
  // with no entries.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return found;
  char name[512];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExA overwrites the length with that of the name it returns, so the full buffer
    // size has to be set again for each key.
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    platform::registry::ScopedKey entry;
    const std::string path = classKey + "\\" + std::string(name, length);
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, entry.out()) != ERROR_SUCCESS) continue;
    auto instance = ReadText(entry.get(), "DeviceInstance");
    if (!instance) continue;
    found.push_back({interfaceClass, *instance, path});
  }
  return found;
}

// Runs f on a live set under the sets' lock; FALSE with ERROR_INVALID_HANDLE for another handle.
template <typename F>
BOOL WithSet(HDEVINFO handle, F f) {
  // The lock is held for the whole of f, so the set cannot be destroyed while f uses it and
  // pointers into its vectors stay valid until f returns.
  Sets& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  auto* set = static_cast<DeviceInfoSet*>(handle);
  if (!s.live.count(set)) return Fail(ERROR_INVALID_HANDLE);
  return f(*set);
}

// The interface an interface record names (its Reserved is the index in the set plus one).
const DeviceInterface* InterfaceOf(DeviceInfoSet& set, PSP_DEVICE_INTERFACE_DATA data) {
  // Zero marks a record that no enumeration filled in. With three interfaces, Reserved may be 1 to
  // 3, and 3 gives interfaces[2]. The pointer returned is good only under the sets' lock.
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
      data->Reserved > set.interfaces.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set.interfaces[data->Reserved - 1];
}

// Cuts the text to the field and always ends it with a null: a field of 256 takes at most 255
// characters. The size must be at least 1, since size - 1 would wrap around at zero.
void CopyField(CHAR* field, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

}  // namespace

// Walks the class keys, whose names are the GUIDs, and collects those whose "Class" text matches
// without regard to case. One name can belong to several GUIDs, and a name with no match succeeds
// with a count of zero.
BOOL SetupDiClassGuidsFromNameA(LPCSTR className, GUID* guids, DWORD size, LPDWORD required) {
  if (!className || !required) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<GUID> found;
  HKEY classes = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClassPath, 0, KEY_READ, &classes) == ERROR_SUCCESS) {
    char name[64];
    for (DWORD i = 0;; ++i) {
      DWORD length = sizeof name;
      if (RegEnumKeyExA(classes, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY cls = nullptr;
      if (RegOpenKeyExA(classes, name, 0, KEY_READ, &cls) != ERROR_SUCCESS) continue;
      auto text = ReadText(cls, "Class");
      RegCloseKey(cls);
      auto guid = platform::guid::Parse(std::string_view(name, length));
      if (guid && text &&
          platform::text::EqualNoCase(platform::text::Utf8ToUtf16(*text), platform::text::Utf8ToUtf16(className)))
        found.push_back(*guid);
    }
    RegCloseKey(classes);
  }
  *required = static_cast<DWORD>(found.size());
  // The count is stored before this test, so a caller can ask with size 0 and then come back with
  // a large enough array. Nothing is copied unless all the GUIDs fit.
  if (found.size() > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(found.begin(), found.end(), guids);
  return TRUE;
}

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND, DWORD flags) {
  if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_DEVINFO_HANDLE;
  }
  auto set = std::make_unique<DeviceInfoSet>();
  // With this flag the GUID names an interface class, not a device setup class, so the set is
  // built from the interface keys.
  if (flags & DIGCF_DEVICEINTERFACE) {
    if (!classGuid) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return INVALID_DEVINFO_HANDLE;
    }
    for (auto& found : InterfacesOf(*classGuid)) {
      auto device = ReadDevice(found.instance);
      if (!device || ((flags & DIGCF_PRESENT) && !device->present)) continue;
      // A device can have several interfaces of the class: its instance is listed once, while each
      // interface gets its own entry.
      if (std::find(set->instances.begin(), set->instances.end(), found.instance) == set->instances.end())
        set->instances.push_back(found.instance);
      set->interfaces.push_back(std::move(found));
    }
    return Keep(std::move(set));
  }
  set->printerClass = classGuid && *classGuid == kPrinterClass;
  for (const auto& id : DeviceInstances()) {
    auto device = ReadDevice(id);
    if (!device) continue;
    // The first check of the function ensures that classGuid is not null when DIGCF_ALLCLASSES is
    // absent; the order of this condition depends on it.
    if (!(flags & DIGCF_ALLCLASSES) && !(device->classGuid == *classGuid)) continue;
    if ((flags & DIGCF_PRESENT) && !device->present) continue;
    // The added backslash makes the enumerator match as a whole part: "USB" takes "USB\..." but
    // not "USBSTOR\...". A null or empty enumerator filters nothing.
    if (enumerator && *enumerator && !StartsWithNoCase(id, std::string(enumerator) + "\\")) continue;
    set->instances.push_back(id);
  }
  return Keep(std::move(set));
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, PSP_DEVINFO_DATA data) {
  // The instance is copied out under the lock, and the device is read after the lock is released,
  // so the lookup does not hold up other threads' calls.
  std::string instance;
  {
    Sets& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* set = static_cast<DeviceInfoSet*>(handle);
    if (!s.live.count(set)) return Fail(ERROR_INVALID_HANDLE);
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (index >= set->instances.size()) return Fail(ERROR_NO_MORE_ITEMS);
    instance = set->instances[index];
  }
  auto device = ReadDevice(instance);
  // A device that can no longer be read still counts as an item, with a zero class GUID, so the
  // indexes of those after it do not shift.
  data->ClassGuid = device ? device->classGuid : GUID{};
  // This number is what InstanceOf later maps back to the instance, so callers must pass it on
  // unchanged.
  data->DevInst = NodeOf(instance);
  data->Reserved = 0;
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property, LPDWORD type,
                                       LPBYTE buffer, DWORD size, LPDWORD required) {
  auto instance = InstanceOf(set, data);
  if (!instance) return FALSE;
  auto value = ReadProperty(*instance, property);
  if (!value) return Fail(ERROR_INVALID_DATA);
  if (type) *type = value->type;
  // Type and size are stored before the buffer is tested, so a call with a null buffer fails with
  // ERROR_INSUFFICIENT_BUFFER but still tells the caller how much to allocate.
  if (required) *required = static_cast<DWORD>(value->data.size());
  if (!buffer || value->data.size() > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, value->data.data(), value->data.size());
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA data, LPSTR id, DWORD size, LPDWORD required) {
  auto instance = InstanceOf(set, data);
  if (!instance) return FALSE;
  // The size includes the terminator: an id of 10 characters needs a buffer of 11.
  if (required) *required = static_cast<DWORD>(instance->size() + 1);
  if (!id || instance->size() + 1 > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(id, instance->c_str(), instance->size() + 1);
  return TRUE;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD scope, DWORD, DWORD keyType, REGSAM access) {
  HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  auto instance = InstanceOf(set, data);
  if (!instance) return invalid;
  // Only the global scope is taken, which is why the profile number can be ignored.
  if (scope != DICS_FLAG_GLOBAL || (keyType != DIREG_DEV && keyType != DIREG_DRV)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return invalid;
  }
  HKEY key = nullptr;
  LONG status = keyType == DIREG_DEV ? OpenHardwareKey(*instance, access, false, &key)
                                     : OpenDriverKey(*instance, access, false, &key);
  if (status != ERROR_SUCCESS) {
    // A missing key gets SetupAPI's own code; other registry errors are passed on as they are. On
    // success the caller owns the key and has to close it.
    SetLastError(status == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DOES_NOT_EXIST : static_cast<DWORD>(status));
    return invalid;
  }
  return key;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  Sets& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  auto* set = static_cast<DeviceInfoSet*>(handle);
  // The erase is also the handle check: it returns 0 for a pointer that is not in the list, and
  // then nothing is deleted. Holding the lock means that no WithSet callback is still using the
  // set.
  if (!s.live.erase(set)) return Fail(ERROR_INVALID_HANDLE);
  delete set;
  return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA device, const GUID* interfaceClass, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
  std::optional<std::string> only;
  if (device) {
    only = InstanceOfNode(device->DevInst);
    if (!only) return Fail(ERROR_NO_SUCH_DEVINST);
  }
  return WithSet(handle, [&](DeviceInfoSet& set) -> BOOL {
    if (!interfaceClass) return Fail(ERROR_INVALID_PARAMETER);
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    DWORD seen = 0;
    for (size_t i = 0; i < set.interfaces.size(); ++i) {
      const auto& entry = set.interfaces[i];
      if (!(entry.interfaceClass == *interfaceClass) || (only && *only != entry.instance)) continue;
      // The index counts matching entries only, while Reserved keeps the position in the whole
      // list. If entries 1 and 2 of three match, index 1 stops at i = 2 and stores 3, which
      // InterfaceOf turns back into interfaces[2].
      if (seen++ != index) continue;
      data->InterfaceClassGuid = entry.interfaceClass;
      data->Flags = SPINT_ACTIVE;
      data->Reserved = i + 1;
      return TRUE;
    }
    return Fail(ERROR_NO_MORE_ITEMS);
  });
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD size, LPDWORD required,
                                      PSP_DEVINFO_DATA device) {
  return WithSet(handle, [&](DeviceInfoSet& set) -> BOOL {
    const DeviceInterface* entry = InterfaceOf(set, data);
    if (!entry) return FALSE;
    const std::string path = DeviceInterfacePath(entry->instance, entry->interfaceClass);
    // Counted from the start of DevicePath, not from the padded size of the structure: the path
    // begins at byte 4, so one of 20 characters needs 4 + 20 + 1 = 25 bytes.
    const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (required) *required = needed;
    if (detail && detail->cbSize != kInterfaceDetailFixedSize) return Fail(ERROR_INVALID_USER_BUFFER);
    if (!detail || size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    if (device) {
      if (device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
      auto info = ReadDevice(entry->instance);
      device->ClassGuid = info ? info->classGuid : GUID{};
      device->DevInst = NodeOf(entry->instance);
      device->Reserved = 0;
    }
    return TRUE;
  });
}

HKEY SetupDiOpenDeviceInterfaceRegKey(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data, DWORD, REGSAM access) {
  HKEY key = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  // The result of WithSet can be dropped because key changes only on success; on every failure it
  // is still INVALID_HANDLE_VALUE.
  WithSet(handle, [&](DeviceInfoSet& set) -> BOOL {
    const DeviceInterface* entry = InterfaceOf(set, data);
    if (!entry) return FALSE;
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, (entry->keyPath + "\\#\\Device Parameters").c_str(), 0, access,
                                &opened);
    if (status != ERROR_SUCCESS)
      return Fail(status == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DOES_NOT_EXIST : static_cast<DWORD>(status));
    key = opened;
    return TRUE;
  });
  return key;
}

BOOL SetupDiBuildDriverInfoList(HDEVINFO handle, PSP_DEVINFO_DATA device, DWORD driverType) {
  if (device || driverType != SPDIT_CLASSDRIVER) return Fail(ERROR_INVALID_PARAMETER);
  // Gathered before the lock is taken, so that other calls need not wait for it. Building again
  // replaces the whole list, and driver records handed out earlier then index the new one.
  auto drivers = PrinterClassDrivers();
  return WithSet(handle, [&](DeviceInfoSet& set) -> BOOL {
    if (!set.printerClass) return Fail(ERROR_INVALID_CLASS);
    set.drivers = std::move(drivers);
    set.driversBuilt = true;
    return TRUE;
  });
}

BOOL SetupDiEnumDriverInfoA(HDEVINFO handle, PSP_DEVINFO_DATA device, DWORD driverType, DWORD index,
                            SP_DRVINFO_DATA_A* data) {
  if (device || driverType != SPDIT_CLASSDRIVER) return Fail(ERROR_INVALID_PARAMETER);
  return WithSet(handle, [&](DeviceInfoSet& set) -> BOOL {
    if (!data || data->cbSize != sizeof(SP_DRVINFO_DATA_A)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (!set.driversBuilt || index >= set.drivers.size()) return Fail(ERROR_NO_MORE_ITEMS);
    const auto& driver = set.drivers[index];
    data->DriverType = SPDIT_CLASSDRIVER;
    // Ties the record to its driver for SetupDiGetDriverInfoDetailA; the offset of one leaves zero
    // to mean a record that was never filled in.
    data->Reserved = index + 1;
    CopyField(data->Description, LINE_LEN, driver.description);
    CopyField(data->MfgName, LINE_LEN, "");
    CopyField(data->ProviderName, LINE_LEN, "");
    data->DriverDate = FILETIME{};
    data->DriverVersion = 0;
    return TRUE;
  });
}

BOOL SetupDiGetDriverInfoDetailA(HDEVINFO handle, PSP_DEVINFO_DATA device, SP_DRVINFO_DATA_A* data,
                                 SP_DRVINFO_DETAIL_DATA_A* detail, DWORD size, LPDWORD required) {
  if (device) return Fail(ERROR_INVALID_PARAMETER);
  return WithSet(handle, [&](DeviceInfoSet& set) -> BOOL {
    if (!data || data->cbSize != sizeof(SP_DRVINFO_DATA_A) || data->Reserved == 0 ||
        data->Reserved > set.drivers.size())
      return Fail(ERROR_INVALID_PARAMETER);
    const auto& driver = set.drivers[data->Reserved - 1];
    std::vector<std::string> ids{driver.hardwareId};
    ids.insert(ids.end(), driver.compatibleIds.begin(), driver.compatibleIds.end());
    const std::vector<BYTE> multi = JoinMultiString(ids);
    const DWORD needed = static_cast<DWORD>(offsetof(SP_DRVINFO_DETAIL_DATA_A, HardwareID) + multi.size());
    if (required) *required = needed;
    if (!detail || detail->cbSize != sizeof(SP_DRVINFO_DETAIL_DATA_A)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    detail->InfDate = FILETIME{};
    // Skips the hardware id and its terminator, so an id of 12 characters puts the compatible ids
    // at 13. The length is all that follows in the multi-string, closing nulls included.
    detail->CompatIDsOffset = static_cast<DWORD>(driver.hardwareId.size() + 1);
    detail->CompatIDsLength = static_cast<DWORD>(multi.size() - detail->CompatIDsOffset);
    detail->Reserved = 0;
    CopyField(detail->SectionName, LINE_LEN, "");
    CopyField(detail->InfFileName, 260, "");
    CopyField(detail->DrvDescription, LINE_LEN, driver.description);
    std::memcpy(detail->HardwareID, multi.data(), multi.size());
    return TRUE;
  });
}
