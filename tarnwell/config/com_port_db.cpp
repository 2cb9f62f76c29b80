/*
 * Keeps two tables, one of installed ports and one of ports in use, and picks ports from them.
 * Each allocation or release starts with a refresh that enumerates the devices, reads the port
 * numbers of the configured applications and services, and replaces both tables under one lock.
 * The enumeration takes one of three ways: a library's export, the device-setup calls, or a walk
 * of the device tree on the 9x family. A mark set by an allocation lasts only until the next
 * refresh, so a caller that wants to keep a port must record it in a configuration entry.
 */
#include "tarnwell/config/com_port_db.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/version.h"
#include "platform/devices/cfgmgr32.h"
#include "platform/devices/setupapi.h"
#include "platform/hosts/outside_exports.h"
#include "platform/kernel/libraries.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/installer_pipe.h"
#include "tarnwell/config/service_cfg.h"

namespace tarnwell {

namespace {

struct Tables {
  std::mutex lock;
  std::array<DWORD, BT_COM_PORT_TABLE_SIZE> installed{};
  std::array<DWORD, BT_COM_PORT_TABLE_SIZE> inUse{};
};

// Never deleted, so no destructor runs at process exit and late callers still find a valid lock.
Tables& T() {
  static Tables* tables = new Tables;  // lives for the process
  return *tables;
}

// A failed version query counts as the 9x family.
bool IsNtFamily() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Whether any string of a REG_MULTI_SZ (upper-cased) contains the text.
bool AnyContains(const char* multi, std::size_t size, const char* text) {
  // An empty string ends the list, and size bounds the search when the final zeros are missing.
  // Only the list is upper-cased, so the text sought must be given in upper case.
  std::size_t pos = 0;
  while (pos < size && multi[pos]) {
    std::string one(multi + pos, strnlen(multi + pos, size - pos));
    if (Upper(one).find(text) != std::string::npos) return true;
    pos += one.size() + 1;
  }
  return false;
}

// The n of "COMn" at the first "COM" of a name, or 0.
int PortOfName(const char* name) {
  // The search is case-sensitive: "Communications Port (COM6)" gives 6, because "Com" does not
  // match. A "COM" without digits after it gives 0, which callers reject.
  const char* com = std::strstr(name, "COM");
  return com ? std::atoi(com + 3) : 0;
}

// Whether a name holds "COM<port>" not followed by a further digit (COM1 is not COM12).
bool NameHoldsPort(const char* name, int port) {
  const std::string wanted = "COM" + std::to_string(port);
  // For port 1 the match in "(COM12)" is followed by 2 and is passed over, and the search goes on
  // one character later. The character looked at is at worst the string's terminator, which is no
  // digit.
  for (const char* at = std::strstr(name, wanted.c_str()); at; at = std::strstr(at + 1, wanted.c_str()))
    if (!std::isdigit(static_cast<unsigned char>(at[wanted.size()]))) return true;
  return false;
}

int CountMarked(const DWORD* table, std::size_t count) {
  int marked = 0;
  for (std::size_t i = 0; i < count; ++i) marked += table[i] ? 1 : 0;
  return marked;
}

// The configuration manager's six calls, loaded together or not at all.
struct DeviceTree {
  HMODULE module = nullptr;
  decltype(&CM_Locate_DevNodeA) locate = nullptr;
  decltype(&CM_Get_Sibling) sibling = nullptr;
  decltype(&CM_Get_DevNode_Registry_PropertyA) property = nullptr;
  decltype(&CM_Get_Child) child = nullptr;
  decltype(&CM_Open_DevNode_Key) openKey = nullptr;
  decltype(&CM_Get_Parent) parent = nullptr;

  // A missing library or entry point leaves null pointers, so callers must check module and
  // complete() before they walk or read properties.
  explicit DeviceTree(const char* library) : module(LoadLibraryA(library)) {
    if (!module) return;
    locate = Proc<decltype(locate)>("CM_Locate_DevNodeA");
    sibling = Proc<decltype(sibling)>("CM_Get_Sibling");
    property = Proc<decltype(property)>("CM_Get_DevNode_Registry_PropertyA");
    child = Proc<decltype(child)>("CM_Get_Child");
    openKey = Proc<decltype(openKey)>("CM_Open_DevNode_Key");
    parent = Proc<decltype(parent)>("CM_Get_Parent");
  }
  ~DeviceTree() {
    if (module) FreeLibrary(module);
  }
  // A copy would free the same module a second time.
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;
  template <class F>
  F Proc(const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
  }
  bool complete() const { return locate && sibling && property && child && openKey && parent; }

  // Depth first from the root: child first, else the next sibling, else the next sibling of the
  // nearest parent that has one. Stops when visit returns false or the tree ends.
  template <class Visit>
  void Walk(Visit visit) {
    DEVINST node = 0;
    if (locate(&node, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return;
    for (;;) {
      if (!visit(node)) return;
      DEVINST next = 0;
      // With a root holding A and C, and A holding B, the order is root, A, B, then C by way of A.
      // The climb below does not visit the parents again; it only looks for their siblings.
      if (child(&next, node, 0) == CR_SUCCESS || sibling(&next, node, 0) == CR_SUCCESS) {
        node = next;
        continue;
      }
      for (;;) {
        DEVINST up = 0;
        // The root has no parent, so failing here means that the whole tree has been seen.
        if (parent(&up, node, 0) != CR_SUCCESS) return;
        node = up;
        if (sibling(&next, node, 0) == CR_SUCCESS) break;
      }
      node = next;
    }
  }
  // The property's bytes (at most size), or "" when the node lacks it.
  std::string Raw(DEVINST node, ULONG which, ULONG size) {
    std::string bytes(size, '\0');
    ULONG length = size;
    if (property(node, which, nullptr, bytes.data(), &length, 0) != CR_SUCCESS) return {};
    // Here length is the number of bytes the call reported, so the string keeps its inner zeros,
    // which a list of several strings needs.
    bytes.resize(length);
    return bytes;
  }
  std::string Property(DEVINST node, ULONG which, ULONG size) {
    std::string text = Raw(node, which, size);
    // Cuts at the first zero, so the terminator counted in the raw bytes does not become part of
    // the text.
    text.resize(strnlen(text.data(), text.size()));
    return text;
  }
};

// The 9x family: the radio's ports found in the device tree.
int EnumFromDeviceTree(DWORD* table) {
  DeviceTree tree("cfgmgr32.dll");
  if (!tree.module || !tree.complete()) return -1;
  tree.Walk([&](DEVINST node) {
    const std::string ids = tree.Raw(node, CM_DRP_HARDWAREID, 259);
    if (!AnyContains(ids.data(), ids.size(), "BLUECOM")) return true;
    const int n = PortOfName(tree.Property(node, CM_DRP_FRIENDLYNAME, 260).c_str());
    // Keeps the index within the table; a device named COM127 or higher is passed over.
    if (n <= 0 || n >= BT_COM_PORT_TABLE_SIZE) return true;
    HKEY key = nullptr;
    if (tree.openKey(node, KEY_QUERY_VALUE, 0, RegDisposition_OpenExisting, &key, CM_REGISTRY_HARDWARE) ==
        CR_SUCCESS) {
      // The presence of the value alone makes a port private; its data is not looked at. A device
      // whose hardware key does not open stays unmarked here, unlike in the setupapi enumeration.
      if (RegQueryValueExA(key, "PrivatePort", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) table[n] = 1;
      RegCloseKey(key);
    }
    // The walk goes on after each device, since all ports are wanted.
    return true;
  });
  return CountMarked(table, BT_COM_PORT_TABLE_SIZE);
}

// Tables lock held. The first free port from 3 to 126, marked in use; 0 when none.
BYTE TakeFree(Tables& t) {
  // With 3, 4 and 5 installed and 3 in use, this gives 4. Marking it at once, under the same lock
  // as the search, keeps another search of these tables from picking it too.
  for (int n = 3; n < BT_COM_PORT_TABLE_SIZE; ++n)
    if (t.installed[n] && !t.inUse[n]) {
      t.inUse[n] = 1;
      return static_cast<BYTE>(n);
    }
  return 0;
}

void MarkConfigured(Tables& t, DWORD port) {
  if (port >= 1 && port < BT_COM_PORT_TABLE_SIZE) t.inUse[port] = 1;
}

}  // namespace

// Only sets entries and never clears any, so the caller must pass a zeroed table; marks already
// there would be counted in the result.
int BtEnumComPortsSetupApi(DWORD* table, DWORD count) {
  HMODULE setup = LoadLibraryA("setupapi.dll");
  if (!setup) return -1;
  auto classGuids = reinterpret_cast<decltype(&SetupDiClassGuidsFromNameA)>(
      GetProcAddress(setup, "SetupDiClassGuidsFromNameA"));
  auto classDevs = reinterpret_cast<decltype(&SetupDiGetClassDevsA)>(GetProcAddress(setup, "SetupDiGetClassDevsA"));
  auto enumInfo = reinterpret_cast<decltype(&SetupDiEnumDeviceInfo)>(GetProcAddress(setup, "SetupDiEnumDeviceInfo"));
  auto property = reinterpret_cast<decltype(&SetupDiGetDeviceRegistryPropertyA)>(
      GetProcAddress(setup, "SetupDiGetDeviceRegistryPropertyA"));
  auto openKey = reinterpret_cast<decltype(&SetupDiOpenDevRegKey)>(GetProcAddress(setup, "SetupDiOpenDevRegKey"));
  auto destroy = reinterpret_cast<decltype(&SetupDiDestroyDeviceInfoList)>(
      GetProcAddress(setup, "SetupDiDestroyDeviceInfoList"));
  int result = -1;
  GUID ports{};
  DWORD found = 0;
  if (classGuids && classDevs && enumInfo && property && openKey && destroy &&
      classGuids("Ports", &ports, 1, &found) && found > 0) {
    // Restricts the set to devices that are present, so ports of removed devices are not offered.
    HDEVINFO set = classDevs(&ports, nullptr, nullptr, DIGCF_PRESENT);
    if (set != INVALID_DEVINFO_HANDLE) {
      // The structure's size member must be filled in before the enumeration call accepts it.
      SP_DEVINFO_DATA data{sizeof data};
      for (DWORD i = 0; enumInfo(set, i, &data); ++i) {
        char name[260] = {};
        // One byte less than the zeroed buffer is offered, so the name is terminated whatever the
        // call writes.
        if (!property(set, &data, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(name), sizeof name - 1, nullptr))
          continue;
        if (!std::strstr(name, "COM")) continue;
        const int n = PortOfName(name);
        if (n <= 0 || static_cast<DWORD>(n) >= count) continue;
        char ids[1024] = {};
        // Two bytes are held back here, because a list of strings ends with an empty string.
        if (!property(set, &data, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(ids), sizeof ids - 2, nullptr) ||
            !AnyContains(ids, sizeof ids, kDuridododPortHardwareId))
          continue;
        HKEY key = openKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // This call reports failure as INVALID_HANDLE_VALUE, not null. A port whose key cannot be
        // opened counts as not private and is marked.
        if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
          table[n] = 1;
          continue;
        }
        if (RegQueryValueExA(key, "PrivatePort", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) table[n] = 1;
        RegCloseKey(key);
      }
      // Destroying the set may change the last error, so the one that ended the enumeration is put
      // back afterwards.
      const DWORD error = GetLastError();
      destroy(set);
      SetLastError(error);
      // Reached only when a device set was obtained: 0 then means that no port qualified, while -1
      // means that the enumeration did not run.
      result = CountMarked(table, count);
    }
  }
  FreeLibrary(setup);
  return result;
}

int BtEnumInstalledComPorts(DWORD table[BT_COM_PORT_TABLE_SIZE]) {
  // Cleared before the first return, so a missing library leaves an empty table along with the -1.
  std::memset(table, 0, BT_COM_PORT_TABLE_SIZE * sizeof(DWORD));
  if (!IsNtFamily()) return EnumFromDeviceTree(table);
  HMODULE marlow = LoadLibraryA("Marlow.dll");
  if (!marlow) return -1;
  auto enumerate = reinterpret_cast<platform::hosts::MarlowEnumInstalledPorts>(
      GetProcAddress(marlow, "Marlow_EnumInstalledPorts"));
  // Only a library that loads but lacks the export leads to the device-setup way; a library that
  // does not load ends in -1 above.
  if (!enumerate) {
    FreeLibrary(marlow);
    return BtEnumComPortsSetupApi(table, BT_COM_PORT_TABLE_SIZE);
  }
  const BOOL ok = enumerate(table, BT_COM_PORT_TABLE_SIZE);
  FreeLibrary(marlow);
  // Index 0 is no port, so whatever the library put there must not be counted.
  table[0] = 0;
  return ok ? CountMarked(table, BT_COM_PORT_TABLE_SIZE) : -1;
}

// Gathers everything in local arrays and takes the lock only to swap them in, so the slow device
// and registry work does not block readers, and they do not see a half-built table. After a failed
// enumeration the installed table is still replaced, which is why the caller has to look at the
// result.
int BtComPortTableRefresh() {
  std::array<DWORD, BT_COM_PORT_TABLE_SIZE> installed{};
  const int enumerated = BtEnumInstalledComPorts(installed.data());
  std::array<DWORD, BT_COM_PORT_TABLE_SIZE> configured{};
  std::string name;
  CBTAppsCfgIterator applications;
  while (applications.GetNext(name)) {
    CBTSPPAppCfg app(name.c_str());
    // The qualified name calls CBTCfg's Read directly, without virtual dispatch. The range check
    // must come before the number is used as an index.
    if (app.CBTCfg::Read() == ERROR_SUCCESS && app.m_comPortNumber >= 1 &&
        app.m_comPortNumber < BT_COM_PORT_TABLE_SIZE)
      configured[app.m_comPortNumber] = 1;
  }
  CBTServiceCfgIterator services;
  while (services.GetNext(name)) {
    CBTSPPServiceCfg service(name.c_str());
    if (service.CBTCfg::Read() == ERROR_SUCCESS && service.m_comPortNumber >= 1 &&
        service.m_comPortNumber < BT_COM_PORT_TABLE_SIZE)
      configured[service.m_comPortNumber] = 1;
  }
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  t.installed = installed;
  // Drops marks of handed-out ports that no entry names, and of ports whose entry has since gone.
  t.inUse.fill(0);
  for (int n = 1; n < BT_COM_PORT_TABLE_SIZE; ++n)
    if (configured[n]) MarkConfigured(t, static_cast<DWORD>(n));
  return enumerated;
}

// 1. Clear the grown flag and refresh. 2. A port given is marked in use and returned as it is
// (no claim). 3. Else the first free port from 3 to 126. 4. None free on the NT family: ask the
// installer service for more ports (159), set the grown flag, refresh and search again; 0 when
// still none. 5. With claim: the installer's reserve (171) on the NT family, the private mark on
// the 9x family. 6. The port.
BYTE BtAllocComPort(BYTE port, BOOL claim, BOOL* grown) {
  if (grown) *grown = FALSE;
  BtComPortTableRefresh();
  Tables& t = T();
  if (port != 0) {
    std::lock_guard<std::mutex> guard(t.lock);
    // The parameter can reach 255 but the table ends at 126; a higher port is returned without a
    // mark.
    if (port < BT_COM_PORT_TABLE_SIZE) t.inUse[port] = 1;
    return port;
  }
  BYTE found = 0;
  {
    // The inner block releases the lock before the refresh further down, which takes the same
    // non-recursive mutex and would otherwise deadlock.
    std::lock_guard<std::mutex> guard(t.lock);
    found = TakeFree(t);
  }
  const bool nt = IsNtFamily();
  if (!found && nt) {
    TavishServiceControl(INSTALL_CMD_MORE_COM_PORTS, 0);
    // Says that the installer was asked, not that ports were added; the second search decides
    // that.
    if (grown) *grown = TRUE;
    BtComPortTableRefresh();
    std::lock_guard<std::mutex> guard(t.lock);
    found = TakeFree(t);
  }
  if (!found) return 0;
  if (claim) {
    // Once the port is marked private, a later enumeration no longer lists it as installed, so it
    // is not offered again.
    if (nt) TavishServiceControl(INSTALL_CMD_RESERVE_PORT, found);
    else BtSetComPortPrivate(found, FALSE);
  }
  return found;
}

void BtFreeComPort(BYTE port, BOOL release) {
  // The refresh has to come before the mark is cleared, since it rebuilds the marks. If an entry
  // still names the port, the next refresh marks it again, so that entry has to go for the port to
  // stay free.
  BtComPortTableRefresh();
  {
    Tables& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    if (port < BT_COM_PORT_TABLE_SIZE) t.inUse[port] = 0;
  }
  if (!release) return;
  if (IsNtFamily()) TavishServiceControl(INSTALL_CMD_RELEASE_PORT, port);
  else BtSetComPortPrivate(port, TRUE);
}

// A result of 0 does not tell failure from removal: with remove set it is 0 even when the value
// was deleted.
BYTE BtSetComPortPrivate(BYTE port, BOOL remove) {
  if (port < 1) return 0;
  DeviceTree tree(IsNtFamily() ? "setupapi.dll" : "cfgmgr32.dll");
  if (!tree.module || !tree.complete()) return 0;
  BYTE result = 0;
  tree.Walk([&](DEVINST node) {
    if (!NameHoldsPort(tree.Property(node, CM_DRP_FRIENDLYNAME, 260).c_str(), port)) return true;
    HKEY key = nullptr;
    if (tree.openKey(node, KEY_ALL_ACCESS, 0, RegDisposition_OpenExisting, &key, CM_REGISTRY_HARDWARE) == CR_SUCCESS) {
      if (remove) {
        RegDeleteValueA(key, "PrivatePort");
      } else {
        const DWORD one = 1;
        if (RegSetValueExA(key, "PrivatePort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one) ==
            ERROR_SUCCESS)
          result = port;
      }
      RegCloseKey(key);
    }
    // Stops at the first device whose name holds the port, whether or not its key could be opened.
    return false;
  });
  return result;
}

// Answers from the tables as last filled, without a refresh; before the first refresh each port
// reads as not installed. A number outside the table gives FALSE.
BOOL BtIsComPortInstalled(int port) {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  return port >= 0 && port < BT_COM_PORT_TABLE_SIZE && t.installed[port] ? TRUE : FALSE;
}

BOOL BtIsComPortInUse(int port) {
  Tables& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  return port >= 0 && port < BT_COM_PORT_TABLE_SIZE && t.inUse[port] ? TRUE : FALSE;
}

}  // namespace tarnwell
