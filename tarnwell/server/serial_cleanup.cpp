// Timer 444: clean-up of serial-port entries whose COM port is gone after device-node changes.
// At most one configured application (with the saved connections that use its port) or else one
// configured service goes per run. A port counts as gone only when the installed-port enumeration
// ran and found ports: without the installer library, or with no port found, nothing is known to
// be gone and nothing is deleted.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/kernel/debug_output.h"
#include "platform/user/message_box.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/cfg_registry.h"
#include "tarnwell/config/com_port_db.h"
#include "tarnwell/config/connection_cfg.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/btm_api_events.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/window_state.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr char kGeneralPath[] = "Software\\Corvane\\BtConfig\\General";
constexpr DWORD kSerialPortClass = 0x1101;
constexpr int kWindowsStackMode = 2;
constexpr UINT kCleanupTimerMs = 5000;
constexpr int kLastPort = 126;

// Both switches stay off unless their registry value exists and is exactly 1, so nothing is
// deleted by default.
struct Settings {
  bool autoDelete = false;
  bool debug = false;
};

// Called anew on each timer run, so a changed registry value takes effect at the next run without
// a restart.
Settings ReadSettings() {
  Settings settings;
  CfgKey key;
  if (key.Open(HKEY_CURRENT_USER, kGeneralPath, KEY_READ) != ERROR_SUCCESS) return settings;
  DWORD value = 0;
  settings.autoDelete = cfg::ReadDword(key.get(), "AutoDeleteSPP", value) && value == 1;
  value = 0;
  settings.debug = cfg::ReadDword(key.get(), "AutoDeleteSPPDebug", value) && value == 1;
  return settings;
}

// The ports 1 to 126 that the radio no longer has.
class MissingPorts {
 public:
  // False when the enumeration failed or found no port: then no port is known to be missing.
  bool Build() {
    const int found = BtEnumInstalledComPorts(installed_);
    // An empty table would make all 126 ports look missing, and every serial entry with such a
    // port would be up for deletion.
    if (found <= 0) {
      TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell: serial clean-up skipped, installed ports unknown (%d)", found);
      return false;
    }
    // This loop only writes debug output; IsMissing reads the table directly.
    for (int port = 1; port <= kLastPort; ++port) {
      if (installed_[port]) continue;
      char text[32];
      std::snprintf(text, sizeof text, "Port invalid %d", port);
      OutputDebugStringA(text);
    }
    return true;
  }
  // Valid only after Build returned true. Ports outside 1 to 126 are never missing: with port 7
  // not installed, 7 gives true, while 0 (no port set) and 200 give false. The range check also
  // comes before the table access and keeps the index in bounds.
  bool IsMissing(DWORD port) const { return port >= 1 && port <= kLastPort && !installed_[port]; }

 private:
  DWORD installed_[BT_COM_PORT_TABLE_SIZE] = {};
};

// Every direct subkey's name, read before anything is deleted.
std::vector<std::string> Names(CBTCfgIterator&& iterator) {
  std::vector<std::string> names;
  std::string name;
  while (iterator.GetNext(name)) names.push_back(name);
  return names;
}

void Report(const Settings& settings, const char* text) {
  OutputDebugStringA(text);
  // The message box returns only when the user closes it, so with the debug switch on the clean-up
  // pauses after each deletion.
  if (settings.debug) MessageBoxA(nullptr, text, "Duridodod Software", MB_OK);
}

// What the run removed, kept for the last step: the hub needs the port number and whether it
// belonged to a service or to a client application.
struct Deleted {
  DWORD port = 0;
  bool service = false;
};

// Deletes the first serial application whose port is missing and stops there. An entry that can't
// be read or deleted is passed over, so one bad entry doesn't block those after it.
bool DeleteApplication(const MissingPorts& missing, const Settings& settings, Deleted* deleted) {
  for (const std::string& subkey : Names(CBTAppsCfgIterator())) {
    if (BtCfgGetUuid(subkey.c_str(), kApplicationsPath) != kSerialPortClass) continue;
    CBTSPPAppCfg app(subkey.c_str());
    if (app.Read() != ERROR_SUCCESS || !missing.IsMissing(app.m_comPortNumber)) continue;
    if (BtRegDeleteSubKey(subkey.c_str(), kApplicationsPath, HKEY_CURRENT_USER) != ERROR_SUCCESS) continue;
    char text[2 * BT_CFG_NAME_SIZE + 32];
    std::snprintf(text, sizeof text, "App deleted %s, %s\n", app.m_name.c_str(), subkey.c_str());
    Report(settings, text);
    *deleted = Deleted{app.m_comPortNumber, false};
    return true;
  }
  return false;
}

// Removes one saved connection whose own application settings name a missing port. True means that
// a connection was really deleted, which the caller's loop relies on to come to an end.
bool DeleteOneConnection(const MissingPorts& missing, const Settings& settings) {
  for (const std::string& name : Names(CBTConnectionInfoCfgIterator())) {
    CBTConnectionInfoCfg connection(name.c_str());
    if (connection.Read() != ERROR_SUCCESS || !connection.m_appCfg || connection.m_appCfg->m_uuid != kSerialPortClass)
      continue;
    // The cast gives null when the connection's settings are not of the serial kind; such a
    // connection has no COM port to test and is kept.
    const auto* serial = dynamic_cast<const CBTSPPAppCfg*>(connection.m_appCfg.get());
    if (!serial || !missing.IsMissing(serial->m_comPortNumber) || !BtDeleteConnection(name.c_str())) continue;
    char text[BT_CFG_NAME_SIZE + 32];
    std::snprintf(text, sizeof text, "SC deleted %s\n", name.c_str());
    Report(settings, text);
    return true;
  }
  return false;
}

// Works as DeleteApplication does, but on the configured services, and marks the result as a
// service.
bool DeleteService(const MissingPorts& missing, const Settings& settings, Deleted* deleted) {
  for (const std::string& subkey : Names(CBTServiceCfgIterator())) {
    if (BtCfgGetUuid(subkey.c_str(), kServicesPath) != kSerialPortClass) continue;
    CBTSPPServiceCfg service(subkey.c_str());
    if (service.Read() != ERROR_SUCCESS || !missing.IsMissing(service.m_comPortNumber)) continue;
    if (BtRegDeleteSubKey(subkey.c_str(), kServicesPath, HKEY_CURRENT_USER) != ERROR_SUCCESS) continue;
    char text[2 * BT_CFG_NAME_SIZE + 32];
    std::snprintf(text, sizeof text, "Service deleted %s, %s\n", service.m_name.c_str(), subkey.c_str());
    Report(settings, text);
    *deleted = Deleted{service.m_comPortNumber, true};
    return true;
  }
  return false;
}

}  // namespace

void ArmSerialCleanupTimer(HWND window) {
  // Changes that come while the timer is pending neither restart nor delay it. The flag is set
  // only if SetTimer succeeds, so a failed attempt can be repeated at the next change.
  if (s_bCleanupTimerSet) return;
  if (SetTimer(window, SerialCleanup_TIMER_ID, kCleanupTimerMs, BtSerialCleanupTimer)) s_bCleanupTimerSet = TRUE;
}

void BtSerialCleanupTimer(HWND window, UINT, UINT_PTR, DWORD) {
  // A Windows timer repeats until it is killed, so this makes it fire once per arming. Both steps
  // come before the early returns; otherwise a skipped run would leave the flag set or the timer
  // running.
  s_bCleanupTimerSet = FALSE;
  KillTimer(window, SerialCleanup_TIMER_ID);
  if (BTM_RefreshDeviceMode() == kWindowsStackMode) return;
  const Settings settings = ReadSettings();
  if (!settings.autoDelete || !CBtComIf::IsDeviceUp()) return;
  MissingPorts missing;
  if (!missing.Build()) return;

  Deleted deleted;
  bool any = DeleteApplication(missing, settings, &deleted);
  if (any) {
    // Each pass reads the names afresh and deletes one connection; it ends when none is left that
    // can be deleted.
    while (DeleteOneConnection(missing, settings)) {
    }
  } else {
    // Services get their turn only when no application was deleted: with an application on port 7
    // and a service on port 9 both gone, this run takes the application and the service stays for
    // a later one.
    any = DeleteService(missing, settings, &deleted);
  }
  if (!any) return;
  // The narrowing loses nothing, since IsMissing let through only ports 1 to 126.
  CBtComIf::SPPRemoveConnection(deleted.service ? TRUE : FALSE, static_cast<BYTE>(deleted.port));
  FireConfigurationResetOnAllBtmApi();
}

}  // namespace tarnwell
