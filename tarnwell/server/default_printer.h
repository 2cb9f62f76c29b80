// The default Windows printer that the printing services stand in front of: its name, port,
// device interface path and IEEE 1284 identifier, the identifier read once from the device and
// kept in HKLM "Software\Corvane\BtConfig\BTPrtCache" (one REG_BINARY value per printer, named by
// its device instance with "\" as "#": a 2-byte big-endian total length, then the text; two zero
// bytes mark a printer that a radio printer driver serves, which is never used, so that jobs are
// not sent back over the radio). Also the printer-status answers as a parallel-port status byte.
//
// Every trace line of this part goes through the log callback. One lock per tracker guards its
// cached values and is held through Update, so two updates (the printer timer and the start-up
// thread) never interleave and readers see one printer's values together.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/kernel/critical_section.h"
#include "tarnwell/server/log_callback.h"

namespace tarnwell {

// The server's trace as a log callback.
void BtTraceLog(const char* text);
// Formats into 1024 bytes and hands the text to the callback; nothing without one.
void PrinterLog(BtLogCallback log, const char* format, ...) __attribute__((format(printf, 2, 3)));

inline constexpr char kPrinterCachePath[] = "Software\\Corvane\\BtConfig\\BTPrtCache";
inline constexpr DWORD kMax1284Size = 4096;

// Port type of a port name: "COM" 2, "LPT" 0, "USB" or "DOT4" 1, anything else (or none) 5.
int PrinterPortType(const std::string& port);

class CDefaultPrinter {
 public:
  explicit CDefaultPrinter(BtLogCallback log = &BtTraceLog);
  ~CDefaultPrinter();
  CDefaultPrinter(const CDefaultPrinter&) = delete;
  CDefaultPrinter& operator=(const CDefaultPrinter&) = delete;

  void Clear();
  // 1 when the cached default printer changed; *spoolerUnreachable is raised when the spooler
  // could not be reached for stopping.
  BOOL Update(std::atomic<BOOL>* spoolerUnreachable);

  // Copies of the cached values (empty when unknown).
  std::string GetName() const;
  int GetPortType() const;
  std::vector<BYTE> Get1284Id(DWORD* length = nullptr) const;
  std::string GetDevicePath() const;

  struct Found {
    std::string name, cacheKey, devicePath, port, driver;
  };
  // The default printer with its device; false (traced) when there is none or it is not on a
  // parallel or USB port.
  bool GetPrinter(Found* found) const;
  // The cached value of a printer, or empty (a value of another type or a wrong length prefix is
  // skipped with a trace).
  std::vector<BYTE> Get1284(const std::string& cacheKey) const;
  // Reads the identifier from the device and caches it.
  BOOL Update1284(const std::string& devicePath, const std::string& cacheKey) const;
  BOOL SetEmpty1284(const std::string& cacheKey) const;
  // Starts (start 1) or stops the "Spooler" service and waits for it; *unreachable is raised when
  // the service manager cannot be opened.
  BOOL StartStopSpooler(BOOL start, std::atomic<BOOL>* unreachable) const;

 private:
  void ClearLocked();
  // The identifier as cached: length prefix, then the text; empty with the last error set.
  std::vector<BYTE> read1284(const std::string& devicePath) const;

  BtLogCallback m_log;
  // A platform lock: a thread waiting for it (for seconds, while the spooler stops) counts as
  // waiting on the platform's clock.
  mutable CRITICAL_SECTION m_lock;
  std::string m_name, m_cacheKey, m_devicePath, m_port;
  std::vector<BYTE> m_1284;
};

// Whether a radio printer driver serves the model of the driver of that name.
BOOL IsBtDrvInstalled(const std::string& driverName, BtLogCallback log);

// The printer class drivers; the device-information set lives as long as the object.
class CAllPrtDrivers {
 public:
  // Return TRUE to stop the walk.
  using Callback = BOOL (*)(void* user, const char* description, const char* compatibleIds, DWORD length,
                            BtLogCallback log);
  explicit CAllPrtDrivers(BtLogCallback log) : m_log(log) {}
  ~CAllPrtDrivers();
  CAllPrtDrivers(const CAllPrtDrivers&) = delete;
  CAllPrtDrivers& operator=(const CAllPrtDrivers&) = delete;
  // 1 when the callback stopped the walk.
  BOOL Enum(Callback callback, void* user);

 private:
  BtLogCallback m_log;
  void* m_set = nullptr;
};

// Walks the present interfaces of a class; the callback returns TRUE to stop. ERROR_CANCELLED
// (1223) when it stopped, else the last system error (ERROR_NO_MORE_ITEMS at the end).
using PresentPrinterCallback = BOOL (*)(void* user, const char* cacheKey, const char* port, const char* devicePath);
DWORD EnumPresentPrinters(const GUID& interfaceClass, PresentPrinterCallback callback, void* user, BtLogCallback log);

// IOCTL_USBPRINT_GET_LPT_STATUS's byte & 0x38 (a 0 answer counts as 0x18); 0 on failure.
BYTE GetUsbLptStatus(const std::string& devicePath);
// The spooler's view of the printer as a status byte; 0 when it cannot be read.
BYTE GetSpoolerLptStatus(const std::string& printerName);

// The tracker that the start-up thread and the printer timer update: the hub's (a spare when the
// hub has none); and the out flag of its first update, which the main start-up reads.
CDefaultPrinter& StartupPrinterTracker();
extern std::atomic<BOOL> g_startupPrinterFlag;

}  // namespace tarnwell
