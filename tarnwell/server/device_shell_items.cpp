/*
 * Keeps a user's Explorer computer folder in step with the Bluetooth devices Windows knows. The
 * class list in the registry maps a device address to a CLSID, and CZynDevClsids loads it afresh
 * for each operation. UpdateMyCompItems first drops items whose class key or file service is gone,
 * then adds items for paired or remembered devices that have both. NotifyShell turns an address
 * into a display name and that name into an item id list, so it must run while the item is
 * present: before a deletion and after a creation.
 */
#include "tarnwell/server/device_shell_items.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_namespace.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {

namespace {

// These caps bound the two registry loops even if enumeration does not come to an end by itself.
constexpr DWORD kMaxClassListValues = 1000;
constexpr DWORD kMaxNameSpaceSteps = 1000;

__attribute__((format(printf, 2, 3))) void Log(MyCompLog log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogThroughV(log, format, args);
  va_end(args);
}

// The all-zero GUID is what BtParseClsidText returns for bad text, so this is the test for a
// failed parse.
bool IsZero(const GUID& guid) {
  static const GUID zero{};
  return guid == zero;
}

// The first byte becomes the most significant, so a1 b2 c3 d4 e5 f6 gives 0xa1b2c3d4e5f6. That is
// the same number init parses from a class list value name, which lets the two be compared.
ULONGLONG AddressNumber(const BD_ADDR a) {
  ULONGLONG value = 0;
  for (int i = 0; i < 6; ++i) value = value << 8 | a[i];
  return value;
}

// The inverse of AddressNumber: it fills from the last byte backwards, taking the low eight bits
// each time. Bits above the low 48 are dropped.
void AddressOf(ULONGLONG value, BD_ADDR a) {
  for (int i = 5; i >= 0; --i) {
    a[i] = static_cast<BYTE>(value);
    value >>= 8;
  }
}

// When error is given it receives the open status on success as well as on failure, so a caller
// can tell a missing key from another error.
bool KeyOpens(HKEY root, const std::string& path, LONG* error = nullptr) {
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key);
  if (error) *error = status;
  if (status != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The computer folder's child whose normal display name is the name, as an absolute item id list
// (relative to the computer folder without the flag), or null; the caller frees it.
LPITEMIDLIST FtpShortcutNameToPidl(MyCompLog log, const char* name, BOOL absolute) {
  IShellFolder* desktop = nullptr;
  HRESULT hr = SHGetDesktopFolder(&desktop);
  if (FAILED(hr)) {
    Log(log, "FtpShortcutNameToPidl SHGetDesktopFolder failed. hr=0x%x\n", static_cast<unsigned>(hr));
    return nullptr;
  }
  LPITEMIDLIST computer = nullptr;
  IShellFolder* folder = nullptr;
  IEnumIDList* items = nullptr;
  LPITEMIDLIST found = nullptr;
  // Each step needs the pointer the previous one filled in. A failure skips the rest of the chain
  // and leaves the later pointers null, which the releases at the end test for.
  if (FAILED(hr = SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer))) {
    Log(log, "FtpShortcutNameToPidl SHGetSpecialFolderLocation failed. hr=0x%x\n", static_cast<unsigned>(hr));
  } else if (FAILED(hr = desktop->BindToObject(computer, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)))) {
    Log(log, "FtpShortcutNameToPidl BindToObject failed. hr=0x%x\n", static_cast<unsigned>(hr));
  } else if (FAILED(hr = folder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items))) {
    Log(log, "FtpShortcutNameToPidl EnumObjects failed. hr=0x%x\n", static_cast<unsigned>(hr));
  } else {
    // The loop's own step frees the child after each pass, including the pass that finds a match,
    // because found is a separate list made by ILCombine. Testing found before Next keeps another
    // child from being fetched once there is a match.
    for (LPITEMIDLIST child = nullptr; !found && items->Next(1, &child, nullptr) == S_OK; ILFree(child)) {
      STRRET display{};
      if (FAILED(hr = folder->GetDisplayNameOf(child, SHGDN_NORMAL, &display))) {
        Log(log, "FtpShortcutNameToPidl GetDisplayNameOf failed. hr=0x%x\n", static_cast<unsigned>(hr));
        // The break bypasses the loop's step, so the child has to be freed here.
        ILFree(child);
        break;
      }
      char text[261] = {};
      StrRetToBufA(&display, child, text, sizeof text);
      // ILCombine with a null first list clones the second, so both forms give the caller a list
      // of its own that outlives child and computer.
      if (std::strcmp(text, name) == 0) found = absolute ? ILCombine(computer, child) : ILCombine(nullptr, child);
    }
  }
  if (items) items->Release();
  if (folder) folder->Release();
  if (computer) ILFree(computer);
  desktop->Release();
  return found;
}

}  // namespace

GUID BtParseClsidText(const char* text) {
  GUID guid{};
  if (!text) return guid;
  // The scan writes whole unsigned ints, so it goes through temporaries; pointing it at the 16-bit
  // and 8-bit GUID members would overwrite their neighbours.
  unsigned d1 = 0;
  unsigned d2 = 0;
  unsigned d3 = 0;
  unsigned b[8] = {};
  const int fields = std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                                 &b[3], &b[4], &b[5], &b[6], &b[7]);
  // A partial match is thrown away whole. Text with its last byte missing, such as
  // "{11111111-2222-3333-4455-66778899aa}", fills ten fields and gives the zero GUID.
  if (fields != 11) return GUID{};
  guid.Data1 = d1;
  guid.Data2 = static_cast<WORD>(d2);
  guid.Data3 = static_cast<WORD>(d3);
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<BYTE>(b[i]);
  return guid;
}

// The text is 38 characters with lower-case digits. Registry key names ignore case, so it also
// finds keys written in upper case.
std::string BtClsidText(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

// Rebuilds the list from scratch, so pointers got from Find before a call must not be used after
// it. Creating the key rather than opening it makes an absent list read as an empty one. A bad
// value is skipped, while an enumeration error ends the scan and keeps the entries gathered so
// far.
void CZynDevClsids::init() {
  m_entries.clear();
  HKEY key = nullptr;
  const LONG status =
      RegCreateKeyExA(HKEY_CLASSES_ROOT, kDeviceClassListKey, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    Log(m_log, "CZynDevClsids::init: RegCreateKeyEx failed. err=%d\n", static_cast<int>(status));
    return;
  }
  for (DWORD index = 0; index < kMaxClassListValues; ++index) {
    char name[129] = {};
    char data[257] = {};
    // The sizes passed are one less than the buffers, which leaves room for a terminator after a
    // full read.
    DWORD nameSize = 128;
    DWORD dataSize = 256;
    DWORD type = REG_NONE;
    const LONG result =
        RegEnumValueA(key, index, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) {
      Log(m_log, "CZynDevClsids::init: RegEnumValue failed. err=%d\n", static_cast<int>(result));
      break;
    }
    Entry entry;
    char* end = nullptr;
    entry.address = std::strtoull(name, &end, 16);
    // An empty name, as the key's default value has, and a name with anything left after its hex
    // digits are both refused. For "zz-not-hex" the parse stops at the first character, so end
    // points at 'z'.
    if (!name[0] || *end) {
      Log(m_log, "CZynDevClsids::init: wrong addr. %s\n", name);
      continue;
    }
    // Registry string data need not be stored with a terminator, so one is put after the bytes
    // actually read.
    data[std::min<DWORD>(dataSize, 256)] = 0;
    entry.clsid = type == REG_SZ ? BtParseClsidText(data) : GUID{};
    if (IsZero(entry.clsid)) {
      Log(m_log, "CZynDevClsids::init: wrong clsid. %s\n", name);
      continue;
    }
    LONG error = ERROR_SUCCESS;
    entry.installed = KeyOpens(HKEY_CLASSES_ROOT, "CLSID\\" + BtClsidText(entry.clsid), &error);
    // A missing class key is an ordinary state, recorded as installed being false; just the other
    // errors are traced. The entry is kept either way, since DeleteDisabledMyCompItems needs it to
    // recognise the item as a device's.
    if (!entry.installed && error != ERROR_FILE_NOT_FOUND)
      Log(m_log, "CZynDevClsids::init: RegOpenKeyEx failed. err=%d\n", static_cast<int>(error));
    m_entries.push_back(entry);
  }
  RegCloseKey(key);
}

// The result points into m_entries and lasts until the list is rebuilt or destroyed. With
// duplicates the first entry read wins; null means no match.
const CZynDevClsids::Entry* CZynDevClsids::Find(const GUID& clsid) const {
  for (const Entry& entry : m_entries)
    if (entry.clsid == clsid) return &entry;
  return nullptr;
}

const CZynDevClsids::Entry* CZynDevClsids::Find(ULONGLONG address) const {
  for (const Entry& entry : m_entries)
    if (entry.address == address) return &entry;
  return nullptr;
}

BOOL IsServiceInstalled(MyCompLog log, ULONGLONG address) {
  BD_ADDR a{};
  AddressOf(address, a);
  GUID services[32] = {};
  DWORD count = 32;
  if (!MsEnumInstalledServices(a, services, &count)) {
    Log(log, "IsServiceInstalled: MsEnumInstalledServices failed\n");
    return FALSE;
  }
  // The count is bounded by the array size as well as by what the call reported.
  for (DWORD i = 0; i < count && i < 32; ++i) {
    GUID base{};
    BtMakeBaseUuid(static_cast<WORD>(services[i].Data1), &base);
    const DWORD uuid = services[i].Data1;
    // Comparing the whole GUID with the base UUID built from its low 16 bits rejects identifiers
    // that merely share those digits. A Data1 of 0x00011105 builds the base for 0x1105, which
    // differs, so it does not count.
    const BOOL installed = base == services[i] && (uuid == 0x1105 || uuid == 0x1106 || uuid == 0x111B);
    Log(log, "IsServiceInstalled: uuid=%x bInstalled=%d\n", static_cast<unsigned>(uuid), installed);
    if (installed) return TRUE;
  }
  return FALSE;
}

// The name is the default value of the device's CLSID key. Once the buffer is known to be usable,
// each failure leaves it as an empty string.
BOOL GetItemName(MyCompLog log, ULONGLONG address, char* name, DWORD size) {
  if (!name || size == 0) return FALSE;
  name[0] = 0;
  CZynDevClsids list(log);
  const CZynDevClsids::Entry* entry = list.Find(address);
  if (!entry) return FALSE;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + BtClsidText(entry->clsid)).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return FALSE;
  // One byte is held back so that the terminator written after the query fits even when the value
  // fills the rest.
  DWORD bytes = size - 1;
  DWORD type = REG_NONE;
  const LONG status = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) {
    name[0] = 0;
    return FALSE;
  }
  name[std::min(bytes, size - 1)] = 0;
  return TRUE;
}

BOOL NotifyShell(MyCompLog log, BOOL removal, ULONGLONG address) {
  char name[520];
  if (!GetItemName(log, address, name, sizeof name)) {
    Log(log, "NotifyShell: GetItemName failed\n");
    return FALSE;
  }
  LPITEMIDLIST item = FtpShortcutNameToPidl(log, name, TRUE);
  if (!item) {
    Log(log, "NotifyShell: FtpShortcutNameToPidl failed\n");
    return FALSE;
  }
  // The same item is announced twice, first as a folder and then as an item, both by its absolute
  // id list. The list is still ours afterwards and is freed here.
  SHChangeNotify(removal ? SHCNE_RMDIR : SHCNE_MKDIR, SHCNF_IDLIST, item, nullptr);
  SHChangeNotify(removal ? SHCNE_DELETE : SHCNE_CREATE, SHCNF_IDLIST, item, nullptr);
  ILFree(item);
  return TRUE;
}

// Makes up to ten rounds with 200 ms between them, so at most 1.8 seconds of sleep. A delete that
// reports success is checked by opening the key again, and while it still opens another round
// follows.
LONG MyRegDeleteKeyExW(HKEY key, const char16_t* subkey, MyCompLog log) {
  LONG status = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt) Sleep(200);
    status = RegDeleteTreeW(key, subkey);
    if (status != ERROR_SUCCESS) {
      Log(log, "MyRegDeleteKeyExW: RegDeleteKey failed. err=%d key=%s\n", static_cast<int>(status),
          platform::text::Utf16ToUtf8(subkey).c_str());
      continue;
    }
    HKEY still = nullptr;
    if (RegOpenKeyExW(key, subkey, 0, KEY_READ, &still) != ERROR_SUCCESS) return status;
    RegCloseKey(still);
    Log(log, "MyRegDeleteKeyExW: Key still exists\n");
  }
  return status;
}

void DeleteDisabledMyCompItems(MyCompLog log) {
  CZynDevClsids list(log);
  HKEY key = nullptr;
  const LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, kMyCompNameSpaceKey, 0,
                                    KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) {
    Log(log, "DeleteDisabledMyCompItems: RegOpenKeyEx failed. err=%d\n", static_cast<int>(status));
    return;
  }
  // The index moves past keys that stay. With a kept key at 0 and two stale ones at 1 and 2,
  // deleting 1 shifts the other down to 1; restarting from 0 finds it, where stepping on to 2
  // would miss it.
  DWORD index = 0;
  for (DWORD step = 0; step < kMaxNameSpaceSteps; ++step) {
    char16_t name[129] = {};
    DWORD nameSize = 128;
    if (RegEnumKeyExW(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Names that are not CLSID text parse to the zero GUID, which init keeps out of the list, so
    // they match no entry and are left alone.
    const CZynDevClsids::Entry* entry = list.Find(BtParseClsidText(platform::text::Utf16ToUtf8(name).c_str()));
    // Items not in the class list belong to the shell or to others and stay. The services are
    // asked for just when the class key exists, since without it the item goes anyway.
    if (!entry || (entry->installed && IsServiceInstalled(log, entry->address))) {
      ++index;
      continue;
    }
    // This comes before the deletion because the item is looked up in the shell's folder. Its
    // result is not used: an item that cannot be announced is still deleted.
    NotifyShell(log, TRUE, entry->address);
    if (MyRegDeleteKeyExW(key, name, log) == ERROR_SUCCESS) {
      Log(log, "DeleteDisabledMyCompItems: item deleted. %s\n", platform::text::Utf16ToUtf8(name).c_str());
      index = 0;
    } else {
      Log(log, "DeleteDisabledMyCompItems: item is not deleted. %s\n", platform::text::Utf16ToUtf8(name).c_str());
      ++index;
    }
  }
  RegCloseKey(key);
}

void CreateEnabledMyCompItems(MyCompLog log) {
  CZynDevClsids list(log);
  std::vector<ULONGLONG> devices;
  // The lambda captures nothing, so it can serve as a plain callback, and the vector travels
  // through context. The search drops repeats, as a device can be both paired and remembered.
  const auto collect = [](void* context, const BD_ADDR address, const DEV_CLASS, const char*) {
    auto* found = static_cast<std::vector<ULONGLONG>*>(context);
    const ULONGLONG value = AddressNumber(address);
    if (std::find(found->begin(), found->end(), value) == found->end()) found->push_back(value);
    return 1;
  };
  MsEnumPairedDevices(collect, &devices);
  MsEnumRememberedDevices(collect, &devices);
  if (devices.empty()) {
    Log(log, "CreateEnabledMyCompItems: no one remote device found\n");
    return;
  }
  for (ULONGLONG address : devices) {
    // This may be null; the branches below test it before any use.
    const CZynDevClsids::Entry* entry = list.Find(address);
    if (!IsServiceInstalled(log, address)) {
      Log(log, "CreateEnabledMyCompItems: no installed services for device %012llx\n", static_cast<unsigned long long>(address));
    } else if (!entry) {
      Log(log, "CreateEnabledMyCompItems: CLSID is not generated for device %012llx\n", static_cast<unsigned long long>(address));
    } else if (!entry->installed) {
      Log(log, "CreateEnabledMyCompItems: service is not installed for device %012llx\n", static_cast<unsigned long long>(address));
    } else {
      const std::string item = std::string(kMyCompNameSpaceKey) + "\\" + BtClsidText(entry->clsid);
      // An item that is already there is left as it is and not announced again, so repeated
      // updates stay quiet in the shell.
      if (KeyOpens(HKEY_CURRENT_USER, item)) {
        Log(log, "CreateEnabledMyCompItems: MyComp item exists already for device %012llx\n", static_cast<unsigned long long>(address));
        continue;
      }
      HKEY key = nullptr;
      if (RegCreateKeyExA(HKEY_CURRENT_USER, item.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
          ERROR_SUCCESS)
        continue;
      RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 0);
      RegCloseKey(key);
      Log(log, "CreateEnabledMyCompItems: MyComp item is installed for device %012llx\n", static_cast<unsigned long long>(address));
      // The key has to exist by now, because NotifyShell looks for the new item in the computer
      // folder.
      NotifyShell(log, FALSE, address);
    }
  }
}

void UpdateMyCompItems(MyCompLog log) {
  DeleteDisabledMyCompItems(log);
  CreateEnabledMyCompItems(log);
}

}  // namespace tarnwell
