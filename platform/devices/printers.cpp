/*
 * Answers the printer and service control calls from values in the registry. Printers and their
 * jobs are keys under kPrintersPath, read afresh by the calls, while open handles are plain
 * numbers in two locked maps of the process. Calls that return records gather them, count their
 * texts in a RecordBuffer, compare the total with the caller's buffer and only then fill it. The
 * spooler's state is one registry value: the service calls change it, and the calls that read
 * printers fail while it says stopped. USB printers are also entries of the device list, opened
 * through the opener that RegisterPrinterDevices installs.
 */
#include "platform/devices/printers.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/errors.h"
#include "platform/base/guid.h"
#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "platform/devices/device_list.h"
#include "platform/kernel/device_control.h"
#include "platform/registry/scoped_key.h"
#include "platform/user/windows.h"

namespace {

using namespace platform::devices;
using PrinterKey = platform::registry::ScopedKey;

constexpr const char* kDefaultPrinterPath = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
constexpr const char* kSpoolerPath = "SYSTEM\\CurrentControlSet\\Services\\Spooler";

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL PrinterFail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
  return platform::text::EqualNoCase(platform::text::Utf8ToUtf16(a), platform::text::Utf8ToUtf16(b));
}

LONG SetPrinterText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

LONG SetPrinterDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG CreateMachineKey(const std::string& path, PrinterKey* key) {
  return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key->out(),
                         nullptr);
}

// A missing key gives an empty list, the same as a key without subkeys. The enumeration stops at
// the first failure of any kind.
std::vector<std::string> SubkeyNames(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  PrinterKey key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return names;
  char name[260];
  for (DWORD i = 0;; ++i) {
    // Capacity going in, name length without terminator coming out, so it must be reset for every
    // subkey.
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// The printer's name is the name of its registry key; the other fields are values in that key.
struct PrinterRecord {
  std::string name, port, driver;
  DWORD status = 0, attributes = 0;
};

struct JobRecord {
  DWORD id = 0, status = 0;
  std::string document;
};

// An empty result means that the key did not open. Missing values do not fail the read: texts
// become empty and numbers 0.
std::optional<PrinterRecord> ReadPrinterRecord(const std::string& name) {
  PrinterKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kPrintersPath) + "\\" + name).c_str(), 0, KEY_READ,
                    key.out()) != ERROR_SUCCESS)
    return std::nullopt;
  PrinterRecord r;
  r.name = name;
  r.port = ReadText(key.get(), "Port").value_or("");
  r.driver = ReadText(key.get(), "Printer Driver").value_or("");
  r.status = ReadDword(key.get(), "Status").value_or(0);
  r.attributes = ReadDword(key.get(), "Attributes").value_or(0);
  return r;
}

std::vector<PrinterRecord> AllPrinters() {
  std::vector<PrinterRecord> printers;
  for (const auto& name : SubkeyNames(HKEY_LOCAL_MACHINE, kPrintersPath))
    if (auto r = ReadPrinterRecord(name)) printers.push_back(*r);
  return printers;
}

// Compares without case and returns the record with the name as stored, which callers then use to
// build registry paths.
std::optional<PrinterRecord> FindPrinter(const std::string& name) {
  for (auto& r : AllPrinters())
    if (SameNameNoCase(r.name, name)) return r;
  return std::nullopt;
}

std::vector<JobRecord> JobsOf(const std::string& printer) {
  std::vector<JobRecord> jobs;
  const std::string path = std::string(kPrintersPath) + "\\" + printer + "\\Jobs";
  for (const auto& id : SubkeyNames(HKEY_LOCAL_MACHINE, path)) {
    PrinterKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (path + "\\" + id).c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
      continue;
    JobRecord job;
    // The subkey's name is the job id in decimal, as AddPrintJob writes it.
    job.id = static_cast<DWORD>(std::strtoul(id.c_str(), nullptr, 10));
    job.status = ReadDword(key.get(), "Status").value_or(0);
    job.document = ReadText(key.get(), "Document").value_or("");
    jobs.push_back(job);
  }
  // Subkeys are named by text, where "10" comes before "9"; the numeric sort restores the order of
  // the ids, on which EnumJobsA bases its positions.
  std::sort(jobs.begin(), jobs.end(), [](const JobRecord& a, const JobRecord& b) { return a.id < b.id; });
  return jobs;
}

// Lays records out at the start of a caller's buffer and their texts after them.
class RecordBuffer {
 public:
  // Used in a fixed order: construct, CountText for every text, Fits, then Put for the same texts.
  // Two records of 40 bytes put the first text at offset 80; counting "LPT1" raises the needed
  // size from 80 to 85.
  RecordBuffer(LPBYTE buffer, DWORD size, size_t recordSize, size_t count)
      : buffer_(buffer), size_(size), textAt_(recordSize * count), needed_(recordSize * count) {}
  void CountText(const std::string& text) { needed_ += text.size() + 1; }
  // A null buffer never fits, even when nothing is needed.
  bool Fits() const { return buffer_ && needed_ <= size_; }
  DWORD needed() const { return static_cast<DWORD>(needed_); }
  // Does no bounds check of its own. It relies on Fits having returned true and on this text
  // having been counted, and the pointer it returns lies inside the caller's buffer.
  LPSTR Put(const std::string& text) {
    auto* at = reinterpret_cast<char*>(buffer_ + textAt_);
    std::memcpy(at, text.c_str(), text.size() + 1);
    textAt_ += text.size() + 1;
    return at;
  }
  LPBYTE record(size_t offset) { return buffer_ + offset; }

 private:
  LPBYTE buffer_;
  DWORD size_;
  size_t textAt_;
  size_t needed_;
};

// Handles are made-up numbers, not pointers, and map to the printer's stored name. The counter
// only rises, so a closed handle's number is not given to a later printer.
struct OpenPrinters {
  std::mutex lock;
  std::map<HANDLE, std::string> names;
  ULONG_PTR next = 0x7E00;
};

OpenPrinters& OpenPrinterList() {
  static OpenPrinters* open = new OpenPrinters;  // lives for the process
  return *open;
}

// Returns a copy, so the lock is released before the caller starts on the registry.
std::optional<std::string> PrinterOfHandle(HANDLE printer) {
  OpenPrinters& p = OpenPrinterList();
  std::lock_guard<std::mutex> guard(p.lock);
  auto it = p.names.find(printer);
  if (it == p.names.end()) return std::nullopt;
  return it->second;
}

// The texts a level-2 printer record carries, in their order in the buffer.
void FillPrinterInfo(const PrinterRecord& r, DWORD jobs, PRINTER_INFO_2A* info, RecordBuffer& out) {
  // Fields not set below read as null or 0.
  std::memset(info, 0, sizeof *info);
  info->pServerName = nullptr;
  info->pPrinterName = out.Put(r.name);
  info->pPortName = out.Put(r.port);
  info->pDriverName = out.Put(r.driver);
  info->Attributes = r.attributes | 0x40;  // PRINTER_ATTRIBUTE_LOCAL
  info->Status = r.status;
  info->cJobs = jobs;
}

// Must count exactly the texts that FillPrinterInfo puts. A text put there but not counted here
// would be written past the size that Fits has checked.
void CountPrinterTexts(const PrinterRecord& r, RecordBuffer& out) {
  out.CountText(r.name);
  out.CountText(r.port);
  out.CountText(r.driver);
}

// --- the spooler service ---

struct ServiceHandles {
  std::mutex lock;
  std::map<SC_HANDLE, bool> live;  // true: the spooler, false: the manager
  ULONG_PTR next = 0x5C00;
};

ServiceHandles& ServiceHandleList() {
  static ServiceHandles* handles = new ServiceHandles;  // lives for the process
  return *handles;
}

SC_HANDLE NewServiceHandle(bool service) {
  ServiceHandles& h = ServiceHandleList();
  std::lock_guard<std::mutex> guard(h.lock);
  // The counter moves before use, so the first handle is 0x5C04.
  auto handle = reinterpret_cast<SC_HANDLE>(h.next += 4);
  h.live[handle] = service;
  return handle;
}

// Has three answers: unknown handle, manager or service. Callers therefore test both the optional
// and the value in it.
std::optional<bool> ServiceHandleKind(SC_HANDLE handle) {
  ServiceHandles& h = ServiceHandleList();
  std::lock_guard<std::mutex> guard(h.lock);
  auto it = h.live.find(handle);
  if (it == h.live.end()) return std::nullopt;
  return it->second;
}

// --- the USB printers' device objects ---

class PrinterDevice : public platform::kernel::DeviceControlObject {
 public:
  explicit PrinterDevice(std::string instance) : instance_(std::move(instance)) {}
  BOOL Control(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override {
    *returned = 0;
    // Checked ahead of the control code: once the hardware key no longer opens, every request
    // reports a disconnected device.
    PrinterKey key;
    if (OpenHardwareKey(instance_, KEY_READ, false, key.out()) != ERROR_SUCCESS)
      return PrinterFail(ERROR_DEVICE_NOT_CONNECTED);
    if (code == IOCTL_PAR_QUERY_DEVICE_ID) {
      DWORD type = REG_NONE;
      auto id = ReadRaw(key.get(), "DeviceId", &type);
      if (!id) return PrinterFail(ERROR_GEN_FAILURE);
      // The id is copied whole or not at all. When it does not fit, the returned count stays 0, so
      // the caller is not told the size needed.
      if (!out || id->size() > outSize) return PrinterFail(ERROR_INSUFFICIENT_BUFFER);
      std::memcpy(out, id->data(), id->size());
      *returned = static_cast<DWORD>(id->size());
      return TRUE;
    }
    // Writes one byte, and 0x18 stands in when the device has no "LptStatus".
    if (code == IOCTL_USBPRINT_GET_LPT_STATUS) {
      if (!out || outSize < 1) return PrinterFail(ERROR_INSUFFICIENT_BUFFER);
      *static_cast<BYTE*>(out) = static_cast<BYTE>(ReadDword(key.get(), "LptStatus").value_or(0x18));
      *returned = 1;
      return TRUE;
    }
    return PrinterFail(ERROR_INVALID_FUNCTION);
  }

 private:
  std::string instance_;
};

}  // namespace

namespace platform::devices {

// A missing key or value counts as running, so the spooler is up until SetSpoolerRunning(false)
// has recorded otherwise.
bool SpoolerRunning() {
  PrinterKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSpoolerPath, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return true;
  return ReadDword(key.get(), "State").value_or(SERVICE_RUNNING) == SERVICE_RUNNING;
}

void SetSpoolerRunning(bool running) {
  PrinterKey key;
  if (CreateMachineKey(kSpoolerPath, &key) == ERROR_SUCCESS)
    SetPrinterDword(key.get(), "State", running ? SERVICE_RUNNING : SERVICE_STOPPED);
}

LONG AddPrinter(const std::string& name, const std::string& port, const std::string& driver, DWORD status,
                DWORD attributes) {
  PrinterKey key;
  // Creating opens a key that already exists, so adding a known name overwrites its values and
  // leaves its jobs in place. The writes stop at the first error, which is returned.
  LONG result = CreateMachineKey(std::string(kPrintersPath) + "\\" + name, &key);
  if (result == ERROR_SUCCESS) result = SetPrinterText(key.get(), "Port", port);
  if (result == ERROR_SUCCESS) result = SetPrinterText(key.get(), "Printer Driver", driver);
  if (result == ERROR_SUCCESS) result = SetPrinterDword(key.get(), "Status", status);
  if (result == ERROR_SUCCESS) result = SetPrinterDword(key.get(), "Attributes", attributes);
  return result;
}

LONG RemovePrinter(const std::string& name) {
  // Deletes the whole tree, since the jobs are subkeys of the printer.
  return RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string(kPrintersPath) + "\\" + name).c_str());
}

LONG SetPrinterStatus(const std::string& name, DWORD status) {
  PrinterKey key;
  // Opens and does not create, so an unknown name gives an error instead of a new key holding
  // nothing but a status.
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kPrintersPath) + "\\" + name).c_str(), 0,
                              KEY_ALL_ACCESS, key.out());
  return result == ERROR_SUCCESS ? SetPrinterDword(key.get(), "Status", status) : result;
}

LONG AddPrintJob(const std::string& printer, DWORD id, DWORD status, const std::string& document) {
  PrinterKey key;
  LONG result =
      CreateMachineKey(std::string(kPrintersPath) + "\\" + printer + "\\Jobs\\" + std::to_string(id), &key);
  if (result == ERROR_SUCCESS) result = SetPrinterDword(key.get(), "Status", status);
  if (result == ERROR_SUCCESS) result = SetPrinterText(key.get(), "Document", document);
  return result;
}

LONG AddUsbPrinter(const UsbPrinter& printer) {
  Device device;
  device.instanceId = printer.instanceId;
  device.classGuid = kPrinterClass;
  device.className = "Printer";
  // The hardware id is the instance id without its last part: "USBPRINT\Model\1" gives
  // "USBPRINT\Model".
  device.hardwareIds = {printer.instanceId.substr(0, printer.instanceId.rfind('\\'))};
  device.description = "USB Printing Support";
  if (LONG status = AddDevice(device); status != ERROR_SUCCESS) return status;
  {
    // The scope closes this key before the hardware key is opened. The value written here is the
    // one ReadProperty returns for SPDRP_PHYSICAL_DEVICE_OBJECT_NAME.
    PrinterKey enumKey;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kEnumPath) + "\\" + printer.instanceId).c_str(), 0,
                                KEY_ALL_ACCESS, enumKey.out());
    if (status != ERROR_SUCCESS) return status;
    if (printer.physicalObject) SetPrinterText(enumKey.get(), "PhysicalDeviceObjectName", *printer.physicalObject);
  }
  PrinterKey hardware;
  if (LONG status = OpenHardwareKey(printer.instanceId, KEY_ALL_ACCESS, true, hardware.out()); status != ERROR_SUCCESS)
    return status;
  // Without an id an older value is deleted, so that adding the same instance again does not keep
  // it. The device then answers the id request with ERROR_GEN_FAILURE.
  if (printer.deviceId)
    RegSetValueExA(hardware.get(), "DeviceId", 0, REG_BINARY, printer.deviceId->data(),
                   static_cast<DWORD>(printer.deviceId->size()));
  else
    RegDeleteValueA(hardware.get(), "DeviceId");
  SetPrinterDword(hardware.get(), "LptStatus", printer.lptStatus);
  // Read by the opener in RegisterPrinterDevices, which refuses the device while this is set and
  // the spooler runs.
  SetPrinterDword(hardware.get(), "SpoolerHoldsPort", printer.spoolerHoldsPort ? 1 : 0);
  // The interface has to be added first, because its path, filled in by that call, is the parent
  // of the parameters key.
  std::string interfacePath;
  if (LONG status = AddDeviceInterface(printer.instanceId, kUsbPrintInterface, &interfacePath); status != ERROR_SUCCESS)
    return status;
  PrinterKey parameters;
  if (LONG status = CreateMachineKey(interfacePath + "\\#\\Device Parameters", &parameters); status != ERROR_SUCCESS)
    return status;
  SetPrinterText(parameters.get(), "Base Name", printer.baseName);
  // As with the device id, an absent port number removes the older value.
  if (printer.portNumber) SetPrinterDword(parameters.get(), "Port Number", *printer.portNumber);
  else RegDeleteValueA(parameters.get(), "Port Number");
  return ERROR_SUCCESS;
}

LONG AddPrinterClassDriver(const PrinterClassDriver& driver) {
  // The number of existing keys names the next one: with two there, the third driver becomes 0002.
  // The padding to four digits makes the order by name match the order of adding.
  const size_t index = SubkeyNames(HKEY_LOCAL_MACHINE, kClassDriversPath).size();
  char number[16];
  std::snprintf(number, sizeof number, "%04zu", index);
  PrinterKey key;
  LONG status = CreateMachineKey(std::string(kClassDriversPath) + "\\" + number, &key);
  if (status == ERROR_SUCCESS) status = SetPrinterText(key.get(), "Description", driver.description);
  if (status == ERROR_SUCCESS) status = SetPrinterText(key.get(), "HardwareID", driver.hardwareId);
  if (status == ERROR_SUCCESS) {
    auto ids = JoinMultiString(driver.compatibleIds);
    status = RegSetValueExA(key.get(), "CompatibleIDs", 0, REG_MULTI_SZ, ids.data(), static_cast<DWORD>(ids.size()));
  }
  return status;
}

// A driver with missing texts is still returned, with those texts empty. Compatible ids are split
// only when the value really is a REG_MULTI_SZ; otherwise the list stays empty.
std::vector<PrinterClassDriver> PrinterClassDrivers() {
  std::vector<PrinterClassDriver> drivers;
  for (const auto& name : SubkeyNames(HKEY_LOCAL_MACHINE, kClassDriversPath)) {
    PrinterKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kClassDriversPath) + "\\" + name).c_str(), 0, KEY_READ,
                      key.out()) != ERROR_SUCCESS)
      continue;
    PrinterClassDriver d;
    d.description = ReadText(key.get(), "Description").value_or("");
    d.hardwareId = ReadText(key.get(), "HardwareID").value_or("");
    DWORD type = REG_NONE;
    if (auto ids = ReadRaw(key.get(), "CompatibleIDs", &type); ids && type == REG_MULTI_SZ)
      d.compatibleIds = SplitMultiString(*ids);
    drivers.push_back(d);
  }
  return drivers;
}

void RegisterPrinterDevices() {
  const std::u16string interfaceClass = platform::text::Utf8ToUtf16(platform::guid::Format(kUsbPrintInterface));
  // The opener turns the rest of the interface path into a device instance and returns an object
  // for it, or a null pointer to refuse. All returns name the base type, since a lambda without a
  // declared return type needs them to agree.
  platform::kernel::RegisterDeviceInterfaceOpener(interfaceClass, [](std::u16string_view rest, DWORD) {
    const auto instance = InterfaceDeviceOf(rest, kUsbPrintInterface);
    if (!instance) return std::shared_ptr<platform::kernel::StreamObject>();
    PrinterKey hardware;
    // The port is busy only while both hold: the device is marked as held and the spooler runs.
    // Stopping the spooler therefore frees it for the next open. The test is made at opening, not
    // on later control calls.
    if (OpenHardwareKey(*instance, KEY_READ, false, hardware.out()) == ERROR_SUCCESS &&
        ReadDword(hardware.get(), "SpoolerHoldsPort").value_or(0) && SpoolerRunning()) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return std::shared_ptr<platform::kernel::StreamObject>();
    }
    return std::shared_ptr<platform::kernel::StreamObject>(std::make_shared<PrinterDevice>(*instance));
  });
}

}  // namespace platform::devices

BOOL GetDefaultPrinterA(LPSTR buffer, LPDWORD size) {
  if (!size) return PrinterFail(ERROR_INVALID_PARAMETER);
  if (!SpoolerRunning()) return PrinterFail(RPC_S_SERVER_UNAVAILABLE);
  PrinterKey key;
  std::optional<std::string> device;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDefaultPrinterPath, 0, KEY_READ, key.out()) == ERROR_SUCCESS)
    device = ReadText(key.get(), "Device");
  if (!device || device->empty()) return PrinterFail(ERROR_FILE_NOT_FOUND);
  // The value has the form "name,winspool,port" and the name ends at the first comma:
  // "Laser,winspool,LPT1:" gives "Laser", for which the caller needs 6 bytes. Without a comma the
  // whole text is the name.
  const std::string name = device->substr(0, device->find(','));
  // A null buffer is how a caller asks for the size, so it takes the same path as one that is too
  // small.
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    return PrinterFail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}

BOOL SetDefaultPrinterA(LPCSTR name) {
  if (!SpoolerRunning()) return PrinterFail(RPC_S_SERVER_UNAVAILABLE);
  std::optional<PrinterRecord> printer;
  // A null or empty name picks the first printer in registry order; with no printers it fails like
  // an unknown name.
  if (name && *name) {
    printer = FindPrinter(name);
  } else {
    auto all = AllPrinters();
    if (!all.empty()) printer = all.front();
  }
  if (!printer) return PrinterFail(ERROR_INVALID_PRINTER_NAME);
  PrinterKey key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDefaultPrinterPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.out(),
                      nullptr) != ERROR_SUCCESS)
    return PrinterFail(ERROR_ACCESS_DENIED);
  // Uses the stored spelling of the name, not the caller's, in the form that GetDefaultPrinterA
  // takes apart.
  SetPrinterText(key.get(), "Device", printer->name + ",winspool," + printer->port);
  // Closed before the broadcast, so the key is not held open while other windows react to the
  // change. SMTO_ABORTIFHUNG skips hung windows and the timeout limits the wait for others; the
  // setting stands whatever they answer.
  key.reset();
  SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
  return TRUE;
}

BOOL EnumPrintersA(DWORD flags, LPSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  if (!needed || !returned) return PrinterFail(ERROR_INVALID_PARAMETER);
  *returned = 0;
  // Only level 2 and local printers are served; both other cases report the level as invalid.
  if (level != 2 || !(flags & PRINTER_ENUM_LOCAL)) return PrinterFail(ERROR_INVALID_LEVEL);
  if (!SpoolerRunning()) return PrinterFail(RPC_S_SERVER_UNAVAILABLE);
  // One snapshot feeds both the counting and the filling, so the texts put are the texts counted
  // even if the registry changes meanwhile.
  auto printers = AllPrinters();
  RecordBuffer out(buffer, size, sizeof(PRINTER_INFO_2A), printers.size());
  for (const auto& r : printers) CountPrinterTexts(r, out);
  *needed = out.needed();
  if (!out.Fits()) return PrinterFail(ERROR_INSUFFICIENT_BUFFER);
  for (size_t i = 0; i < printers.size(); ++i) {
    // Records stand side by side from the start of the buffer; their texts follow after the last
    // record.
    auto* info = reinterpret_cast<PRINTER_INFO_2A*>(out.record(i * sizeof(PRINTER_INFO_2A)));
    FillPrinterInfo(printers[i], static_cast<DWORD>(JobsOf(printers[i].name).size()), info, out);
  }
  *returned = static_cast<DWORD>(printers.size());
  return TRUE;
}

BOOL OpenPrinterA(LPSTR name, HANDLE* printer, PRINTER_DEFAULTSA*) {
  if (!printer) return PrinterFail(ERROR_INVALID_PARAMETER);
  *printer = nullptr;
  if (!SpoolerRunning()) return PrinterFail(RPC_S_SERVER_UNAVAILABLE);
  // A null name is treated as an unknown printer.
  auto record = name ? FindPrinter(name) : std::nullopt;
  if (!record) return PrinterFail(ERROR_INVALID_PRINTER_NAME);
  OpenPrinters& p = OpenPrinterList();
  std::lock_guard<std::mutex> guard(p.lock);
  auto handle = reinterpret_cast<HANDLE>(p.next += 4);
  // Keeps the stored spelling, which GetPrinterA and EnumJobsA use as the key's name.
  p.names[handle] = record->name;
  *printer = handle;
  return TRUE;
}

BOOL GetPrinterA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed) {
  if (!needed) return PrinterFail(ERROR_INVALID_PARAMETER);
  auto name = PrinterOfHandle(printer);
  if (!name) return PrinterFail(ERROR_INVALID_HANDLE);
  if (level != 2) return PrinterFail(ERROR_INVALID_LEVEL);
  if (!SpoolerRunning()) return PrinterFail(RPC_S_SERVER_UNAVAILABLE);
  // Read again on each call, so a status changed after opening is seen. A printer removed
  // meanwhile fails here by name, although its handle is still valid.
  auto record = ReadPrinterRecord(*name);
  if (!record) return PrinterFail(ERROR_INVALID_PRINTER_NAME);
  RecordBuffer out(buffer, size, sizeof(PRINTER_INFO_2A), 1);
  CountPrinterTexts(*record, out);
  *needed = out.needed();
  if (!out.Fits()) return PrinterFail(ERROR_INSUFFICIENT_BUFFER);
  FillPrinterInfo(*record, static_cast<DWORD>(JobsOf(*name).size()), reinterpret_cast<PRINTER_INFO_2A*>(buffer), out);
  return TRUE;
}

BOOL EnumJobsA(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
               LPDWORD returned) {
  if (!needed || !returned) return PrinterFail(ERROR_INVALID_PARAMETER);
  *returned = 0;
  auto name = PrinterOfHandle(printer);
  if (!name) return PrinterFail(ERROR_INVALID_HANDLE);
  if (level != 2) return PrinterFail(ERROR_INVALID_LEVEL);
  if (!SpoolerRunning()) return PrinterFail(RPC_S_SERVER_UNAVAILABLE);
  auto all = JobsOf(*name);
  std::vector<JobRecord> jobs;
  // firstJob is an index from 0 into the jobs in order of id, not a job id. A start past the end
  // gives an empty list, and count limits how many are taken.
  for (size_t i = firstJob; i < all.size() && jobs.size() < count; ++i) jobs.push_back(all[i]);
  RecordBuffer out(buffer, size, sizeof(JOB_INFO_2A), jobs.size());
  // The printer's name is counted once per job because each record gets its own copy of it.
  for (const auto& job : jobs) {
    out.CountText(*name);
    out.CountText(job.document);
  }
  *needed = out.needed();
  // With no jobs a null buffer does not fit either, but there is nothing to write, so the call
  // succeeds with a count of 0.
  if (!out.Fits()) return jobs.empty() ? TRUE : PrinterFail(ERROR_INSUFFICIENT_BUFFER);
  for (size_t i = 0; i < jobs.size(); ++i) {
    auto* info = reinterpret_cast<JOB_INFO_2A*>(out.record(i * sizeof(JOB_INFO_2A)));
    std::memset(info, 0, sizeof *info);
    info->JobId = jobs[i].id;
    info->pPrinterName = out.Put(*name);
    info->pDocument = out.Put(jobs[i].document);
    info->Status = jobs[i].status;
    // The place in the whole queue, counted from 1: with firstJob 2 the first record returned has
    // position 3.
    info->Position = static_cast<DWORD>(firstJob + i + 1);
  }
  *returned = static_cast<DWORD>(jobs.size());
  return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
  OpenPrinters& p = OpenPrinterList();
  std::lock_guard<std::mutex> guard(p.lock);
  // erase returns the number of entries removed, so closing a handle twice fails the second time.
  if (!p.names.erase(printer)) return PrinterFail(ERROR_INVALID_HANDLE);
  return TRUE;
}

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR, DWORD) {
  // Only the local machine is served; null and an empty name both mean it.
  if (machine && *machine) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  return NewServiceHandle(false);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD) {
  auto kind = ServiceHandleKind(manager);
  // Needs a live manager handle; a service handle, whose kind is true, is refused like an unknown
  // one.
  if (!kind || *kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!name || !SameNameNoCase(name, "Spooler")) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return NewServiceHandle(true);
}

BOOL StartServiceA(SC_HANDLE service, DWORD, LPCSTR*) {
  auto kind = ServiceHandleKind(service);
  if (!kind || !*kind) return PrinterFail(ERROR_INVALID_HANDLE);
  // Starting a running spooler is an error and not a silent success. The state lives in the
  // registry, so the printer calls see the change at once.
  if (SpoolerRunning()) return PrinterFail(ERROR_SERVICE_ALREADY_RUNNING);
  SetSpoolerRunning(true);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  auto kind = ServiceHandleKind(service);
  if (!kind || !*kind) return PrinterFail(ERROR_INVALID_HANDLE);
  if (!status) return PrinterFail(ERROR_INVALID_PARAMETER);
  std::memset(status, 0, sizeof *status);
  status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status->dwCurrentState = SpoolerRunning() ? SERVICE_RUNNING : SERVICE_STOPPED;
  // A stopped service accepts no controls; a running one accepts stop, the one control that
  // ControlService handles.
  status->dwControlsAccepted = status->dwCurrentState == SERVICE_RUNNING ? 1 : 0;
  return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  auto kind = ServiceHandleKind(service);
  if (!kind || !*kind) return PrinterFail(ERROR_INVALID_HANDLE);
  if (control != SERVICE_CONTROL_STOP) return PrinterFail(ERROR_INVALID_PARAMETER);
  if (!SpoolerRunning()) return PrinterFail(ERROR_SERVICE_NOT_ACTIVE);
  SetSpoolerRunning(false);
  // Queried after the state is written, so the caller gets the stopped state. The status pointer
  // is optional here, unlike in QueryServiceStatus.
  if (status) QueryServiceStatus(service, status);
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  ServiceHandles& h = ServiceHandleList();
  std::lock_guard<std::mutex> guard(h.lock);
  // Takes either kind of handle. Closing the manager leaves the services opened through it valid,
  // as entries are not linked.
  if (!h.live.erase(handle)) return PrinterFail(ERROR_INVALID_HANDLE);
  return TRUE;
}
