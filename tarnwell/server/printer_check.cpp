// Timer 443: the default-printer check after printer changes. It waits while the printer
// vendor's setup program runs, then updates the tracker; a change starts the printer helper or
// brings the services in line with the new printer.
#include <algorithm>
#include <cctype>
#include <string>

#include "platform/kernel/handles.h"
#include "platform/kernel/process_list.h"
#include "platform/processes/shell_execute.h"
#include "platform/kernel/show_commands.h"
#include "tarnwell/config/cfg_registry.h"
#include "tarnwell/config/install_cfg.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/default_printer.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/my_exe_module.h"
#include "tarnwell/server/window_state.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr char kGeneralPath[] = "Software\\Corvane\\BtConfig\\General";
// The executable name of the printer vendor's setup program (REG_SZ); none: the check never
// waits.
constexpr char kSetupProgramValue[] = "PrinterSetupProgram";
constexpr char kPrinterHelper[] = "Sabbet.exe";

void TraceDetail(const char* text) {
  if (TraceDetailOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "%s", text);
}

// Sizes are compared first, because std::equal would read past the end of a shorter other. The
// casts keep tolower defined for characters above 0x7F, which are negative where char is signed.
bool SameWithoutCase(const std::string& a, const char* b) {
  const std::string other(b);
  return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string SetupProgramName() {
  CfgKey key;
  std::string name;
  if (key.Open(HKEY_CURRENT_USER, kGeneralPath, KEY_READ) == ERROR_SUCCESS)
    cfg::ReadText(key.get(), kSetupProgramValue, name, MAX_PATH);
  return name;
}

// Looks for the configured program among the running processes by executable name, ignoring case.
// If the process list cannot be taken it answers false, so the printer check goes ahead instead of
// waiting.
bool SetupProgramRunning() {
  const std::string program = SetupProgramName();
  if (program.empty()) return false;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32 entry{};
  // Process32First fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  bool running = false;
  for (BOOL more = Process32First(snapshot, &entry); more && !running; more = Process32Next(snapshot, &entry))
    running = SameWithoutCase(program, entry.szExeFile);
  CloseHandle(snapshot);
  return running;
}

void StartPrinterHelper() {
  CBTInstallCfg install;
  install.Read();
  std::string path = install.m_installDir;
  // C:\Apps becomes C:\Apps\Sabbet.exe, and a folder that already ends in a backslash gets no
  // second one. An empty folder leaves the bare file name.
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += kPrinterHelper;
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports success as a value above 31; smaller ones are error codes, such as 2 for
  // a file not found.
  if (result > 31) {
    TraceDetail("Tarnwell::BtCheckDefaultPrinterChange: ShellExecute succeeded");
  } else if (TraceErrorOn(TRACE_MODULE_BTCOM)) {
    TracePrintf(TRACE_TYPE_ERROR, "***** Tarnwell::BtCheckDefaultPrinterChange: ShellExecute failed. err=%d",
                static_cast<int>(result));
  }
}

void ReconfigureForPrinter(const std::string& printer) {
  if (TraceDetailOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell::Default Printer change: %s", printer.c_str());
  // Waits for any automation call in progress; a failure is only the trace's business.
  CMyExeModule::WaitCodeSemaphore();
  CBtComIf::ReconfigureServices();
  CMyExeModule::ReleaseCodeSemaphore();
}

}  // namespace

// While the timer is armed further calls do nothing, since setting the same timer again would
// restart its period and put the check off. The flag is set only on success, so a failed attempt
// can be repeated.
void ArmPrinterTimer(HWND window, UINT periodMs) {
  if (s_bPrinterTimerSet) return;
  if (SetTimer(window, Printer_TIMER_ID, periodMs, BtCheckDefaultPrinterChange)) s_bPrinterTimerSet = TRUE;
}

void BtCheckDefaultPrinterChange(HWND window, UINT, UINT_PTR, DWORD) {
  if (SetupProgramRunning()) {
    TraceDetail("Tarnwell::BtCheckDefaultPrinterChange: the printer setup program runs, checking later");
    return;
  }
  // Until the setup program has ended, the periodic timer stays armed and calls again. Clearing
  // the flag before the update lets a printer change during the work below arm a new check.
  KillTimer(window, Printer_TIMER_ID);
  s_bPrinterTimerSet = FALSE;
  TraceDetail("Tarnwell::BtCheckDefaultPrinterChange");
  CDefaultPrinter& tracker = StartupPrinterTracker();
  std::atomic<BOOL> spoolerUnreachable{FALSE};
  // Update's result is tested first, so an unreachable spooler starts the helper only when a
  // change was also reported.
  if (!tracker.Update(&spoolerUnreachable)) {
    TraceDetail("Tarnwell::BtCheckDefaultPrinterChange: no new printer found");
  } else if (spoolerUnreachable) {
    StartPrinterHelper();
  } else {
    ReconfigureForPrinter(tracker.GetName());
  }
}

}  // namespace tarnwell
