// The machine's printers and print spooler, kept where Windows keeps them so that every process
// of the machine sees one set: each printer is a key of HKLM kPrintersPath with "Port", "Printer
// Driver", "Attributes" and "Status" and its jobs under "Jobs\<id>" ("Status", "Document"); the
// user's default printer is HKCU "Software\Microsoft\Windows NT\CurrentVersion\Windows" "Device"
// ("<name>,winspool,<port>"). Status and jobs are what tests script.
//
// The spooler is the service "Spooler" of the service control manager; its state is the machine's
// (HKLM "SYSTEM\CurrentControlSet\Services\Spooler" "State"). While it is stopped the printer
// calls fail with RPC_S_SERVER_UNAVAILABLE. While it runs it holds the port of each USB printer
// marked "SpoolerHoldsPort", and opening that printer's device fails with ERROR_SHARING_VIOLATION.
//
// USB printers are devices of the printer class with an interface of the USB printing class
// (setupapi.h's device interface calls); their interface paths answer IOCTL_PAR_QUERY_DEVICE_ID
// and IOCTL_USBPRINT_GET_LPT_STATUS from their hardware key's "DeviceId" (REG_BINARY) and
// "LptStatus" (REG_DWORD). The printer class drivers are the machine's list under HKLM
// "SYSTEM\CurrentControlSet\Control\Print\ClassDrivers" ("Description", "HardwareID",
// "CompatibleIDs").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/com/com_errors.h"  // RPC_S_SERVER_UNAVAILABLE
#include "platform/devices/device_list.h"
#include "platform/registry/registry.h"

// --- winspool ---------------------------------------------------------------------------------

inline constexpr DWORD PRINTER_ENUM_LOCAL = 0x00000002;
inline constexpr DWORD PRINTER_ALL_ACCESS = 0x000F000C;
inline constexpr DWORD PRINTER_ATTRIBUTE_WORK_OFFLINE = 0x00000400;
inline constexpr DWORD PRINTER_STATUS_PAPER_OUT = 0x00000010;
inline constexpr DWORD JOB_STATUS_PRINTING = 0x00000010;
inline constexpr DWORD JOB_STATUS_PAPEROUT = 0x00000040;
inline constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;

struct PRINTER_DEFAULTSA {
  LPSTR pDatatype;
  void* pDevMode;
  DWORD DesiredAccess;
};

struct PRINTER_INFO_2A {
  LPSTR pServerName;
  LPSTR pPrinterName;
  LPSTR pShareName;
  LPSTR pPortName;
  LPSTR pDriverName;
  LPSTR pComment;
  LPSTR pLocation;
  void* pDevMode;
  LPSTR pSepFile;
  LPSTR pPrintProcessor;
  LPSTR pDatatype;
  LPSTR pParameters;
  void* pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
};

struct JOB_INFO_2A {
  DWORD JobId;
  LPSTR pPrinterName;
  LPSTR pMachineName;
  LPSTR pUserName;
  LPSTR pDocument;
  LPSTR pNotifyName;
  LPSTR pDatatype;
  LPSTR pPrintProcessor;
  LPSTR pParameters;
  LPSTR pDriverName;
  void* pDevMode;
  LPSTR pStatus;
  void* pSecurityDescriptor;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD TotalPages;
  DWORD Size;
  SYSTEMTIME Submitted;
  DWORD Time;
  DWORD PagesPrinted;
};

// *size holds the buffer's size and gets the size needed (name and zero) when it is too small.
BOOL GetDefaultPrinterA(LPSTR buffer, LPDWORD size);
// Makes a known printer the default and broadcasts WM_SETTINGCHANGE; null or "" picks the first
// printer.
BOOL SetDefaultPrinterA(LPCSTR name);
// Local printers at level 2 only; records first, their texts after them in the buffer.
BOOL EnumPrintersA(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
                   LPDWORD returned);
BOOL OpenPrinterA(LPSTR name, HANDLE* printer, PRINTER_DEFAULTSA* defaults);
BOOL GetPrinterA(HANDLE printer, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed);
BOOL EnumJobsA(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed,
               LPDWORD returned);
BOOL ClosePrinter(HANDLE printer);

// --- the service control manager (the spooler only) -------------------------------------------

using SC_HANDLE = void*;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr DWORD SERVICE_CONTROL_STOP = 0x1;
inline constexpr DWORD SERVICE_STOPPED = 0x1;
inline constexpr DWORD SERVICE_RUNNING = 0x4;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;

SC_HANDLE OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);
BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv);
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL CloseServiceHandle(SC_HANDLE handle);

// --- printer device requests ------------------------------------------------------------------

inline constexpr DWORD IOCTL_PAR_QUERY_DEVICE_ID = 0x0016000C;
inline constexpr DWORD IOCTL_USBPRINT_GET_LPT_STATUS = 0x00220030;

namespace platform::devices {

inline constexpr const char* kPrintersPath = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";
inline constexpr const char* kClassDriversPath = "SYSTEM\\CurrentControlSet\\Control\\Print\\ClassDrivers";
inline constexpr GUID kUsbPrintInterface{0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};

// The spooler's state, for tests.
bool SpoolerRunning();
void SetSpoolerRunning(bool running);

// Adds (or rewrites) a printer of the machine.
LONG AddPrinter(const std::string& name, const std::string& port, const std::string& driver, DWORD status = 0,
                DWORD attributes = 0);
LONG RemovePrinter(const std::string& name);
LONG SetPrinterStatus(const std::string& name, DWORD status);
LONG AddPrintJob(const std::string& printer, DWORD id, DWORD status, const std::string& document);

// A USB printer device (printer class, present) with its USB printing interface, whose interface
// key says "Base Name" and "Port Number"; deviceId is what IOCTL_PAR_QUERY_DEVICE_ID answers
// (nullopt: the request fails), lptStatus what IOCTL_USBPRINT_GET_LPT_STATUS answers.
struct UsbPrinter {
  std::string instanceId;  // "USB\VID_04B8&PID_0005\123"
  std::string baseName = "USB";
  std::optional<DWORD> portNumber = 1;
  std::optional<std::string> physicalObject;  // "\Device\Parallel0" for a port without a number
  std::optional<std::vector<BYTE>> deviceId;
  DWORD lptStatus = 0x18;
  bool spoolerHoldsPort = false;
};
LONG AddUsbPrinter(const UsbPrinter& printer);

struct PrinterClassDriver {
  std::string description;
  std::string hardwareId;
  std::vector<std::string> compatibleIds;
};
LONG AddPrinterClassDriver(const PrinterClassDriver& driver);
std::vector<PrinterClassDriver> PrinterClassDrivers();

// Makes the printer devices' interface paths openable in this process (RegisterDeviceLibraries
// does it too).
void RegisterPrinterDevices();

}  // namespace platform::devices
