/*
 * Keeps one record of the current default printer and refreshes it on demand. Update finds the
 * printer in the spooler, matches its port to a present device interface and looks for its
 * identifier in the registry cache. Without a cached value it checks the class drivers for a radio
 * counterpart and then reads the device, stopping an idle spooler if that fails. Update holds the
 * lock for its whole run, and the helpers it calls do not take it; the getters lock and hand out
 * copies. Two separate functions turn device or spooler state into a status byte.
 */
#include "tarnwell/server/default_printer.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/devices/printers.h"
#include "platform/devices/setupapi.h"
#include "platform/files/files.h"
#include "platform/kernel/device_control.h"
#include "platform/registry/scoped_key.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

std::atomic<BOOL> g_startupPrinterFlag{FALSE};

namespace {

using PrinterCacheKey = platform::registry::ScopedKey;

// The second printer interface class, searched only when the USB printing class's walk ends with
// no error at all.
constexpr GUID kPrinterInterfaceClass{0x811FC6A5, 0xF728, 0x11D0, {0xA5, 0x37, 0x00, 0x00, 0xF8, 0x75, 0x3E, 0xD1}};
// Spaces two kinds of retry: the second StartServiceA call and the repeated identifier reads in
// Update.
constexpr DWORD kSpoolerRetryMs = 2000;
// Together with kSpoolerPolls this bounds the wait for the service: 20 polls 500 ms apart, about
// 10 seconds, then ERROR_TIMEOUT.
constexpr DWORD kSpoolerPollMs = 500;
constexpr int kSpoolerPolls = 20;
// A sleep of 2000 ms follows each failed try, so an Update that gets no identifier spends about 10
// seconds here, with the lock held and the spooler stopped.
constexpr int kUpdate1284Tries = 5;
// Budget in bytes for all derived radio ids together; MatchBtIds also skips any single id of this
// length or more.
constexpr DWORD kBtIdsSize = 260;

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 0x7F are where char is signed.
std::string UpperAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool EqualNoCaseAscii(const std::string& a, const std::string& b) { return UpperAscii(a) == UpperAscii(b); }

// Whether any printer of the spooler has jobs queued: stopping it then would cut them off.
bool SpoolerHasJobs() {
  DWORD needed = 0, returned = 0;
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
  if (needed == 0) return false;
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned)) return false;
  auto* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i)
    if (printers[i].cJobs) return true;
  return false;
}

// The caller fills in port; MatchPort fills in the rest on a hit.
struct PortSearch {
  std::string port;
  std::string cacheKey, devicePath;
  bool found = false;
};

// Compares whole names apart from case, so the colon of "LPT1:" counts. The strings are copied
// because EnumPresentPrinters passes pointers into buffers that last for one loop step.
BOOL MatchPort(void* user, const char* cacheKey, const char* port, const char* devicePath) {
  auto* search = static_cast<PortSearch*>(user);
  if (!EqualNoCaseAscii(port, search->port)) return FALSE;
  search->cacheKey = cacheKey;
  search->devicePath = devicePath;
  search->found = true;
  return TRUE;
}

// The port name of a printer interface: "Base Name" and "Port Number" as three digits, or the
// parallel port its device object names.
std::string InterfacePort(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data, SP_DEVINFO_DATA* device) {
  // Failure is reported as INVALID_HANDLE_VALUE, not as a null key. The parallel name below is
  // still tried then.
  HKEY key = SetupDiOpenDeviceInterfaceRegKey(set, data, 0, KEY_READ);
  if (key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
    PrinterCacheKey owned(key);
    char base[64] = "USB";
    // One byte less than the buffer, which leaves room for the closing zero that a registry string
    // may lack.
    DWORD type = 0, size = sizeof base - 1;
    if (RegQueryValueExA(key, "Base Name", nullptr, &type, reinterpret_cast<BYTE*>(base), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
      // A value of the wrong type has already overwritten the buffer, so the default is put back.
      std::strcpy(base, "USB");
    }
    base[sizeof base - 1] = 0;
    DWORD number = 0;
    size = sizeof number;
    if (RegQueryValueExA(key, "Port Number", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD) {
      char port[96];
      // Pads to at least three digits: "USB" with 1 gives "USB001", with 12 "USB012", with 1000
      // "USB1000". The text must equal the spooler's port name for MatchPort to hit.
      std::snprintf(port, sizeof port, "%s%03u", base, static_cast<unsigned>(number));
      return port;
    }
  }
  char object[128] = {};
  int parallel = 0;
  if (SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, nullptr,
                                        reinterpret_cast<BYTE*>(object), sizeof object - 1, nullptr) &&
      std::sscanf(object, "\\Device\\Parallel%d", &parallel) == 1) {
    // The device object counts from 0 and the port name from 1, so "\Device\Parallel0" gives
    // "LPT1:".
    return "LPT" + std::to_string(parallel + 1) + ":";
  }
  // An empty name can equal only an empty spooler port, which GetPrinter then refuses as type 5.
  return "";
}

// Carries state between the two walks of IsBtDrvInstalled: CollectBtIds reads driver and fills
// found and ids, then MatchBtIds reads ids and sets matched.
struct BtIdSearch {
  std::string driver;
  std::vector<std::string> ids;  // "BTHPRINT\<model part>"
  bool found = false;
  bool matched = false;
};

// Derives the ids that a radio driver for the same model would carry. "MAKER\LASER_5000" loses
// what stands up to the last backslash and what follows the last underscore, and becomes
// "BTHPRINT\LASER_". A part without an underscore is kept whole. The walk ends at the first driver
// of the name, even when it yields no ids.
BOOL CollectBtIds(void* user, const char* description, const char* compatibleIds, DWORD length, BtLogCallback) {
  auto* search = static_cast<BtIdSearch*>(user);
  if (!EqualNoCaseAscii(description, search->driver)) return FALSE;
  search->found = true;
  size_t used = 1;  // the multi-string's closing zero
  // The block is a run of zero-terminated strings; an empty string or the end of the block ends
  // the loop, whichever comes first.
  for (const char* at = compatibleIds; at < compatibleIds + length && *at; at += std::strlen(at) + 1) {
    std::string id = at;
    const size_t slash = id.rfind('\\');
    std::string part = slash == std::string::npos ? id : id.substr(slash + 1);
    const size_t underscore = part.rfind('_');
    if (underscore != std::string::npos) part = part.substr(0, underscore + 1);
    // Once the budget is used up the remaining ids are dropped, and those collected so far still
    // count.
    if (used + part.size() + 11 > kBtIdsSize) break;
    std::string bt = UpperAscii("BTHPRINT\\" + part);
    // Ids such as "LASER_5000" and "LASER_6000" shorten to the same text and need only one entry.
    if (std::find(search->ids.begin(), search->ids.end(), bt) != search->ids.end()) continue;
    search->ids.push_back(bt);
    used += bt.size() + 1;
  }
  return TRUE;
}

// Searches for the derived id inside each compatible id instead of comparing for equality, since
// it was shortened: "BTHPRINT\LASER_" has to hit "BTHPRINT\LASER_5000". Both sides are in upper
// case. FALSE moves the walk on to the next driver.
BOOL MatchBtIds(void* user, const char*, const char* compatibleIds, DWORD length, BtLogCallback) {
  auto* search = static_cast<BtIdSearch*>(user);
  for (const char* at = compatibleIds; at < compatibleIds + length && *at; at += std::strlen(at) + 1) {
    const std::string id = at;
    if (id.size() >= kBtIdsSize) continue;
    const std::string upper = UpperAscii(id);
    for (const auto& bt : search->ids) {
      if (upper.find(bt) != std::string::npos) {
        search->matched = true;
        return TRUE;
      }
    }
  }
  return FALSE;
}

// Holds the section for a scope, so early returns release it too. Copying is barred because a
// second destructor would leave the section once too often.
class PrinterLockGuard {
 public:
  explicit PrinterLockGuard(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~PrinterLockGuard() { LeaveCriticalSection(section_); }
  PrinterLockGuard(const PrinterLockGuard&) = delete;
  PrinterLockGuard& operator=(const PrinterLockGuard&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

}  // namespace

CDefaultPrinter::CDefaultPrinter(BtLogCallback log) : m_log(log) { InitializeCriticalSection(&m_lock); }

// No other thread may still hold or wait for the lock here, because deleting a critical section in
// use is undefined.
CDefaultPrinter::~CDefaultPrinter() { DeleteCriticalSection(&m_lock); }

// The text is passed as an argument, so a percent sign in a printer name is not read as a format.
void BtTraceLog(const char* text) { TracePrintf(TRACE_TYPE_GENERIC, "%s", text); }

void PrinterLog(BtLogCallback log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogThroughV(log, format, args);
  va_end(args);
}

// Searches anywhere in the name, and the order decides when several parts occur: a name with both
// "COM" and "USB" gives 2. GetPrinter accepts only 0 and 1.
int PrinterPortType(const std::string& port) {
  const std::string upper = UpperAscii(port);
  if (upper.find("COM") != std::string::npos) return 2;
  if (upper.find("LPT") != std::string::npos) return 0;
  if (upper.find("USB") != std::string::npos || upper.find("DOT4") != std::string::npos) return 1;
  return 5;
}

void CDefaultPrinter::Clear() {
  PrinterLockGuard guard(&m_lock);
  ClearLocked();
}

// The caller must hold m_lock. An empty m_name is what Update takes to mean that no printer is
// stored.
void CDefaultPrinter::ClearLocked() {
  m_name.clear();
  m_cacheKey.clear();
  m_devicePath.clear();
  m_port.clear();
  m_1284.clear();
}

// The copy is made before the guard releases the lock, so an Update on another thread cannot
// change it halfway.
std::string CDefaultPrinter::GetName() const {
  PrinterLockGuard guard(&m_lock);
  return m_name;
}

int CDefaultPrinter::GetPortType() const {
  PrinterLockGuard guard(&m_lock);
  return PrinterPortType(m_port);
}

std::vector<BYTE> CDefaultPrinter::Get1284Id(DWORD* length) const {
  PrinterLockGuard guard(&m_lock);
  // The prefix counts itself and has its high byte first: 0x00 0x0E gives 14, for 12 bytes of
  // text. An empty record gives 0.
  if (length) *length = m_1284.size() >= 2 ? m_1284[0] * 256u + m_1284[1] : 0;
  return m_1284;
}

std::string CDefaultPrinter::GetDevicePath() const {
  PrinterLockGuard guard(&m_lock);
  return m_devicePath;
}

// A late failure leaves found partly filled, so it may be used only after true. The number given
// to fail shows in the trace which step gave up.
bool CDefaultPrinter::GetPrinter(Found* found) const {
  int place = 0;
  DWORD error = 0;
  auto fail = [&](int where) {
    place = where;
    error = GetLastError();
    PrinterLog(m_log, "CDefaultPrinter::GetPrinter: failed on line %d with error %d", place, static_cast<int>(error));
    return false;
  };
  char name[512];
  DWORD size = sizeof name;
  if (!GetDefaultPrinterA(name, &size)) return fail(1);
  DWORD needed = 0, returned = 0;
  // Without a buffer the call only reports the size needed. The strings that the records point to
  // lie in the same buffer as the records, so names are copied out below.
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
  if (needed == 0) return fail(2);
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned)) return fail(3);
  auto* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
  bool listed = false;
  for (DWORD i = 0; i < returned && !listed; ++i) {
    if (!printers[i].pPrinterName || !EqualNoCaseAscii(printers[i].pPrinterName, name)) continue;
    PrinterLog(m_log, "CDefaultPrinter::GetPrinter: found printer %s", name);
    // Takes the spooler's spelling, which may differ in case from the default name; Update later
    // compares this one exactly.
    found->name = printers[i].pPrinterName;
    found->port = printers[i].pPortName ? printers[i].pPortName : "";
    found->driver = printers[i].pDriverName ? printers[i].pDriverName : "";
    listed = true;
  }
  if (!listed) {
    // fail reports the thread's last error, so a reason that no system call has set must be stored
    // there first.
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return fail(4);
  }
  PortSearch search;
  search.port = found->port;
  DWORD result = EnumPresentPrinters(platform::devices::kUsbPrintInterface, &MatchPort, &search, m_log);
  if (result == 0) result = EnumPresentPrinters(kPrinterInterfaceClass, &MatchPort, &search, m_log);
  if (!search.found) {
    SetLastError(result == 0 ? 4304 : result);
    return fail(5);
  }
  const int type = PrinterPortType(found->port);
  if (type != 0 && type != 1) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return fail(6);
  }
  found->cacheKey = search.cacheKey;
  found->devicePath = search.devicePath;
  return true;
}

// Update tells three results apart: empty when there is no usable value, two zero bytes for a
// refused printer, otherwise prefix and text. Type and size are checked before the data is
// fetched.
std::vector<BYTE> CDefaultPrinter::Get1284(const std::string& cacheKey) const {
  PrinterCacheKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPrinterCachePath, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key.get(), cacheKey.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<BYTE> value(size);
  if (type != REG_BINARY || size < 2 || size > kMax1284Size ||
      RegQueryValueExA(key.get(), cacheKey.c_str(), nullptr, &type, value.data(), &size) != ERROR_SUCCESS) {
    PrinterLog(m_log, "CDefaultPrinter::Get1284: bad cached value for %s", cacheKey.c_str());
    return {};
  }
  const DWORD length = value[0] * 256u + value[1];
  // The prefix includes its own two bytes, so it must equal the stored size. Zero is the refusal
  // marker and is exempt.
  if (length != 0 && length != size) {
    PrinterLog(m_log, "CDefaultPrinter::Get1284: bad cached value for %s", cacheKey.c_str());
    return {};
  }
  // Any bytes stored after a zero prefix are cut off, so a refusal has a single form.
  if (length == 0) value.resize(2);
  return value;
}

std::vector<BYTE> CDefaultPrinter::read1284(const std::string& devicePath) const {
  HANDLE device = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_WRITE_THROUGH | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (device == INVALID_HANDLE_VALUE) return {};
  // Two bytes in front stay free for the prefix, which leaves the device at most 4094.
  std::vector<BYTE> id(kMax1284Size, 0);
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(device, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, id.data() + 2, kMax1284Size - 2,
                                  &got, nullptr);
  // Saved before CloseHandle, which may replace it; Update1284 logs this value.
  const DWORD error = GetLastError();
  CloseHandle(device);
  if (!ok) {
    SetLastError(error);
    return {};
  }
  // Trailing zeros are then trimmed: an answer of 12 characters and 4 zeros shrinks from 16 to 12,
  // and the prefix becomes 14. An answer of nothing but zeros is a failure.
  got = std::min<DWORD>(got, kMax1284Size - 2);
  while (got > 0 && id[2 + got - 1] == 0) --got;
  if (got == 0) {
    SetLastError(ERROR_BAD_LENGTH);
    return {};
  }
  id.resize(got + 2);
  id[0] = static_cast<BYTE>((got + 2) >> 8);
  id[1] = static_cast<BYTE>(got + 2);
  return id;
}

// Writes only the registry and leaves the members alone; Update fetches the new value through
// Get1284.
BOOL CDefaultPrinter::Update1284(const std::string& devicePath, const std::string& cacheKey) const {
  std::vector<BYTE> id = read1284(devicePath);
  if (id.empty()) {
    PrinterLog(m_log, "CDefaultPrinter::Update1284: failed on line %d with error %d", 1,
               static_cast<int>(GetLastError()));
    return FALSE;
  }
  PrinterCacheKey key;
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPrinterCachePath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                key.out(), nullptr);
  if (status == ERROR_SUCCESS)
    status = RegSetValueExA(key.get(), cacheKey.c_str(), 0, REG_BINARY, id.data(), static_cast<DWORD>(id.size()));
  if (status != ERROR_SUCCESS) {
    PrinterLog(m_log, "CDefaultPrinter::Update1284: failed on line %d with error %d", 2, static_cast<int>(status));
    return FALSE;
  }
  return TRUE;
}

// With this value in place, later updates get their answer from Get1284 and skip the walk over the
// class drivers.
BOOL CDefaultPrinter::SetEmpty1284(const std::string& cacheKey) const {
  PrinterCacheKey key;
  const BYTE marker[2] = {0, 0};
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPrinterCachePath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                key.out(), nullptr);
  if (status == ERROR_SUCCESS) status = RegSetValueExA(key.get(), cacheKey.c_str(), 0, REG_BINARY, marker, 2);
  return status == ERROR_SUCCESS;
}

BOOL CDefaultPrinter::StartStopSpooler(BOOL start, std::atomic<BOOL>* unreachable) const {
  auto fail = [&](int place, SC_HANDLE manager, SC_HANDLE service) {
    // The error is read before the handles are closed, since closing them could change it.
    PrinterLog(m_log, "CDefaultPrinter::StartStopSpooler(%d): failed on line %d with error %d", start ? 1 : 0, place,
               static_cast<int>(GetLastError()));
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return FALSE;
  };
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    if (unreachable) *unreachable = TRUE;
    return fail(1, nullptr, nullptr);
  }
  SC_HANDLE service = OpenServiceA(manager, "Spooler", SERVICE_ALL_ACCESS);
  if (!service) return fail(2, manager, nullptr);
  SERVICE_STATUS status{};
  if (start) {
    if (!StartServiceA(service, 0, nullptr)) {
      // A failed start gets one more try after two seconds. If the service was started by others
      // meanwhile, the second call reports it as already running, which counts as success.
      Sleep(kSpoolerRetryMs);
      if (!StartServiceA(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        return fail(3, manager, service);
    }
  } else if (!ControlService(service, SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    return fail(4, manager, service);
  }
  // Start and stop requests can return while the service is still changing state, so the state is
  // polled until the wanted one shows.
  const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
  bool reached = false;
  for (int poll = 0; poll < kSpoolerPolls && !reached; ++poll) {
    if (!QueryServiceStatus(service, &status)) return fail(5, manager, service);
    reached = status.dwCurrentState == wanted;
    if (!reached) Sleep(kSpoolerPollMs);
  }
  if (!reached) {
    SetLastError(ERROR_TIMEOUT);
    return fail(6, manager, service);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return TRUE;
}

// Works in two stages: first the printer is judged usable or not, then the members are brought
// into line. A cached value settles the first stage alone; the driver walk runs only without one.
BOOL CDefaultPrinter::Update(std::atomic<BOOL>* spoolerUnreachable) {
  PrinterLockGuard guard(&m_lock);
  const std::string previous = m_name.empty() ? "(null)" : m_name;
  Found found;
  bool usable = false;
  std::vector<BYTE> cached;
  if (!GetPrinter(&found)) {
    PrinterLog(m_log, "CDefaultPrinter::Update: no default printer. Previous=%s", previous.c_str());
  } else if (cached = Get1284(found.cacheKey); !cached.empty()) {
    // A zero prefix means refused, yet cached is not empty then, so the driver check below is
    // passed over.
    usable = cached[0] != 0 || cached[1] != 0;
    if (usable)
      PrinterLog(m_log, "CDefaultPrinter::Update: known non-BT printer=%s. Previous=%s", found.name.c_str(),
                 previous.c_str());
    else
      PrinterLog(m_log, "CDefaultPrinter::Update: can not use known BT printer=%s. Previous=%s", found.name.c_str(),
                 previous.c_str());
  } else if (IsBtDrvInstalled(found.driver, m_log)) {
    SetEmpty1284(found.cacheKey);
    PrinterLog(m_log, "CDefaultPrinter::Update: can not use new BT printer=%s. Previous=%s", found.name.c_str(),
               previous.c_str());
  } else {
    usable = true;
    PrinterLog(m_log, "CDefaultPrinter::Update: new non-BT printer=%s. Previous=%s", found.name.c_str(),
               previous.c_str());
  }

  BOOL changed = FALSE;
  // The device key is compared too, because a printer of the same name may now sit on another
  // device.
  if (usable && (m_name.empty() || m_name != found.name || m_cacheKey != found.cacheKey)) {
    // Cleared before the slow read, so that a failed read leaves nothing of the former printer
    // behind.
    ClearLocked();
    changed = TRUE;
    if (cached.empty()) {
      if (Update1284(found.devicePath, found.cacheKey)) {
        // Read back from the registry, so a fresh identifier passes the same checks as one cached
        // earlier.
        cached = Get1284(found.cacheKey);
      } else if (SpoolerHasJobs()) {
        // The spooler may hold the port, but stopping it now would cut off the queued jobs of
        // every user: the identifier is read at a later check.
        PrinterLog(m_log, "CDefaultPrinter::Update: spooler is printing, not stopped for printer=%s",
                   found.name.c_str());
      } else if (StartStopSpooler(FALSE, spoolerUnreachable)) {
        PrinterLog(m_log, "CDefaultPrinter::Update: spooler is stopped");
        for (int attempt = 0; attempt < kUpdate1284Tries; ++attempt) {
          if (Update1284(found.devicePath, found.cacheKey)) {
            cached = Get1284(found.cacheKey);
            break;
          }
          PrinterLog(m_log, "CDefaultPrinter::Update: Update1284 failed. Repeat after delay");
          Sleep(kSpoolerRetryMs);
        }
        // Reached after a successful read and after five failed ones alike, so the service is
        // asked to start again either way.
        StartStopSpooler(TRUE, nullptr);
      }
    }
  } else if (!usable && !m_name.empty()) {
    ClearLocked();
    changed = TRUE;
  }
  // Without an identifier nothing is stored: m_name stays empty, and the next Update tries this
  // printer again.
  if (changed && usable && !cached.empty()) {
    m_name = found.name;
    m_cacheKey = found.cacheKey;
    m_1284 = cached;
    m_devicePath = found.devicePath;
    m_port = found.port;
    PrinterLog(m_log, "CDefaultPrinter::Update: Updated new default printer=%s", m_name.c_str());
  }
  return changed;
}

CAllPrtDrivers::~CAllPrtDrivers() {
  if (m_set) SetupDiDestroyDeviceInfoList(m_set);
}

// The driver list is built on the first call and kept, so the second walk of IsBtDrvInstalled
// reuses it. After a failed build m_set stays null and the next call starts over.
BOOL CAllPrtDrivers::Enum(Callback callback, void* user) {
  if (!m_set) {
    HDEVINFO set = SetupDiGetClassDevsA(&platform::devices::kPrinterClass, nullptr, nullptr, 0);
    if (set == INVALID_DEVINFO_HANDLE) {
      PrinterLog(m_log, "CAllPrtDrivers::Enum: failed on line %d with error %d", 1, static_cast<int>(GetLastError()));
      return FALSE;
    }
    if (!SetupDiBuildDriverInfoList(set, nullptr, SPDIT_CLASSDRIVER)) {
      PrinterLog(m_log, "CAllPrtDrivers::Enum: failed on line %d with error %d", 2, static_cast<int>(GetLastError()));
      SetupDiDestroyDeviceInfoList(set);
      return FALSE;
    }
    m_set = set;
  }
  SP_DRVINFO_DATA_A data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDriverInfoA(m_set, nullptr, SPDIT_CLASSDRIVER, i, &data); ++i) {
    DWORD required = 0;
    // This call serves to learn the size: the ids at the end of the structure vary in length, and
    // the fixed part has room for one character.
    SP_DRVINFO_DETAIL_DATA_A probe{};
    probe.cbSize = sizeof probe;
    SetupDiGetDriverInfoDetailA(m_set, nullptr, &data, &probe, sizeof probe, &required);
    if (required < sizeof probe) continue;
    std::vector<BYTE> buffer(required);
    auto* detail = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_A*>(buffer.data());
    // The API expects the size of the fixed structure here, not that of the enlarged buffer.
    detail->cbSize = sizeof *detail;
    if (!SetupDiGetDriverInfoDetailA(m_set, nullptr, &data, detail, required, &required)) continue;
    const DWORD idsSize = required - static_cast<DWORD>(offsetof(SP_DRVINFO_DETAIL_DATA_A, HardwareID));
    // Uses subtraction because the sum of offset and length could wrap around in a DWORD. A driver
    // whose ids would reach past the buffer is skipped.
    if (detail->CompatIDsOffset >= idsSize || detail->CompatIDsLength > idsSize - detail->CompatIDsOffset) continue;
    const char* compatible = detail->HardwareID + detail->CompatIDsOffset;
    if (callback(user, data.Description, compatible, detail->CompatIDsLength, m_log)) return TRUE;
  }
  return FALSE;
}

// Walks the drivers twice: once to derive radio ids from the named driver, once to look for a
// driver that carries one of them. A name missing from the list gives FALSE, and Update then
// treats the printer as usable.
BOOL IsBtDrvInstalled(const std::string& driverName, BtLogCallback log) {
  CAllPrtDrivers drivers(log);
  BtIdSearch search;
  search.driver = driverName;
  drivers.Enum(&CollectBtIds, &search);
  if (!search.found) {
    PrinterLog(log, "IsBtDrvInstalled: Driver is not found: %s", driverName.c_str());
    return FALSE;
  }
  if (!search.ids.empty()) drivers.Enum(&MatchBtIds, &search);
  if (!search.matched) {
    PrinterLog(log, "IsBtDrvInstalled: BT Driver is not found: %s", driverName.c_str());
    return FALSE;
  }
  return TRUE;
}

DWORD EnumPresentPrinters(const GUID& interfaceClass, PresentPrinterCallback callback, void* user, BtLogCallback log) {
  HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_DEVINFO_HANDLE) return GetLastError();
  DWORD result = 0;
  // The loop has no count of its own: the enumeration call fails past the last interface, and that
  // error becomes the result. Interfaces whose details cannot be read are skipped.
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, i, &data)) {
      result = GetLastError();
      PrinterLog(log, "EnumPresentPrinters: SetupDiEnumDeviceInterfaces failed. err=%d", static_cast<int>(result));
      break;
    }
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    if (required <= kInterfaceDetailFixedSize) continue;
    std::vector<BYTE> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    detail->cbSize = kInterfaceDetailFixedSize;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &device)) continue;
    char instance[512];
    if (!SetupDiGetDeviceInstanceIdA(set, &device, instance, sizeof instance, nullptr)) continue;
    std::string cacheKey = instance;
    // Turns "USB\VID_04B8&PID_0001\SN1" into "USB#VID_04B8&PID_0001#SN1", the value name used in
    // the cache.
    std::replace(cacheKey.begin(), cacheKey.end(), '\\', '#');
    const std::string port = InterfacePort(set, &data, &device);
    if (callback(user, cacheKey.c_str(), port.c_str(), detail->DevicePath)) {
      // Lets the caller tell a walk stopped by the callback from one that ran out of interfaces.
      result = ERROR_CANCELLED;
      break;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

BYTE GetUsbLptStatus(const std::string& devicePath) {
  HANDLE device = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return 0;
  BYTE status = 0;
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(device, IOCTL_USBPRINT_GET_LPT_STATUS, nullptr, 0, &status, 1, &got, nullptr);
  CloseHandle(device);
  if (!ok || got < 1) return 0;
  // Done before masking, so an answer of 0 becomes 0x18 and stays distinct from the 0 that reports
  // failure.
  if (status == 0) status = 0x18;
  return status & 0x38;
}

// Starts from 0x18 and takes bits away or adds them. Wherever 0x20 is set, 0x08 has been cleared,
// because the second status mask lies wholly within the first. A refused PRINTER_ALL_ACCESS gives
// 0.
BYTE GetSpoolerLptStatus(const std::string& printerName) {
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterA(const_cast<LPSTR>(printerName.c_str()), &printer, &defaults)) return 0;
  BYTE status = 0x18;
  DWORD needed = 0;
  GetPrinterA(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> info(needed);
  if (needed == 0 || !GetPrinterA(printer, 2, info.data(), needed, &needed)) {
    ClosePrinter(printer);
    return 0;
  }
  const auto* printerInfo = reinterpret_cast<const PRINTER_INFO_2A*>(info.data());
  if ((printerInfo->Status & 0x6418DA) || (printerInfo->Attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE)) status &= ~0x08;
  // Paper out is in both masks: 0x18 loses 0x08 and gains 0x20, which makes 0x30.
  if (printerInfo->Status & 0x858) status |= 0x20;
  DWORD returned = 0;
  // If the jobs cannot be listed, the answer rests on the printer's own state.
  EnumJobsA(printer, 0, 0xFFFFFFFF, 2, nullptr, 0, &needed, &returned);
  if (needed > 0) {
    std::vector<BYTE> jobs(needed);
    if (EnumJobsA(printer, 0, 0xFFFFFFFF, 2, jobs.data(), needed, &needed, &returned)) {
      const auto* job = reinterpret_cast<const JOB_INFO_2A*>(jobs.data());
      for (DWORD i = 0; i < returned; ++i) {
        // Only a job that is printing and also has a trouble bit counts; queued jobs and smoothly
        // printing ones leave the byte as it is.
        if (!(job[i].Status & JOB_STATUS_PRINTING) || !(job[i].Status & 0x262)) continue;
        status &= ~0x08;
        if (job[i].Status & JOB_STATUS_PAPEROUT) status |= 0x20;
      }
    }
  }
  ClosePrinter(printer);
  return status;
}

CDefaultPrinter& StartupPrinterTracker() {
  // The hub's own: the services read what the start-up thread and the printer timer find.
  if (CDefaultPrinter* hub = CBtComIf::Hub().m_pDefaultPrinter) return *hub;
  // Built on the first call that gets here and kept until the process ends; the language makes
  // this safe when two threads arrive together.
  static CDefaultPrinter spare;  // the hub's allocation failed
  return spare;
}

}  // namespace tarnwell
