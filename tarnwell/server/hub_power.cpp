// Power: whether the machine may suspend, the services brought down before standby and back after
// resume, and whether the idle radio may let the machine sleep.
#include <string>

#include "platform/kernel/libraries.h"
#include "platform/kernel/resources.h"
#include "platform/user/message_box.h"
#include "platform/user/timers.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/diagnostic_utils.h"
#include "tarnwell/server/ext_app.h"
#include "tarnwell/server/hub_neighbours.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {
namespace power {

constexpr UINT kQuestionText = 2029;
constexpr UINT kQuestionCaption = 2000;

void TraceInfo(const char* text) {
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "%s", text);
}

// A null object counts as not connected, so the hub's members can be passed without a check.
bool Connected(const CBtHubObject* object) { return object && object->m_connected; }

// The array and its count are refilled together under the lock, because the count bounds the loop
// that reads the array.
void RefillServiceStates(CBtComIf& hub) {
  CStackLock lock("RefillServiceStates");
  hub.m_nServiceStates = static_cast<UINT32>(BtGetLocalServices(CBtComIf::kServiceStates, hub.m_ServiceStates));
}

// The string of the resource library, or empty without it.
std::string ResourceText(HMODULE library, UINT id) {
  // A missing library or string id gives an empty string; text that does not fit the buffer is cut
  // by LoadStringA.
  if (!library) return {};
  char text[1024] = {};
  return LoadStringA(library, id, text, sizeof text) > 0 ? std::string(text) : std::string();
}

// The question's text: the service's name put in place of the one "%s" of the string, as text (the
// string is never used as a format).
std::string QuestionText(const std::string& pattern, const std::string& serviceName) {
  // "Close %s?" with the name "Fax" becomes "Close Fax?". Only the first placeholder is replaced,
  // and a pattern without one is returned as it is.
  std::string text = pattern;
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, serviceName);
  return text;
}

}  // namespace power
}  // namespace

// Decides in three steps: running transfers refuse outright, then dial-up and LAN access clients
// are dropped, and last the user is asked about each service still connected. Any refusal returns
// FALSE.
BOOL CBtComIf::QuerySuspend() {
  CBtComIf& hub = Hub();
  TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::QuerySuspend Enter");
  power::RefillServiceStates(hub);
  std::vector<LocalServiceState> connected;
  {
    // The lock covers only the collecting. It must be gone before the message boxes, which wait
    // for the user and would otherwise hold up the stack.
    CStackLock lock("CBtComIf::QuerySuspend");
    // For these clients existence is enough to refuse, while the services below count only when
    // connected.
    bool refuse = hub.m_pOppApp || hub.m_pSyncApp;
    for (const CBtFtpApp* app : hub.m_pFtpApps) refuse = refuse || app;
    refuse = refuse || power::Connected(hub.m_pFtpService) || power::Connected(hub.m_pOppService) ||
             power::Connected(hub.m_pPbapService) || power::Connected(hub.m_pSyncService) ||
             power::Connected(hub.m_pHcrpService) || power::Connected(hub.m_pBipPrintService) ||
             power::Connected(hub.m_pBppService) || power::Connected(hub.m_pBipStoreService);
    if (refuse) {
      power::TraceInfo("BtComIf::QuerySuspend - returned FALSE");
      return FALSE;
    }
    // Reached only when no transfer refused. The slot's pointer is cleared before the destructor
    // runs, so nothing called from there finds a half-destroyed object.
    for (BtConnSlot& slot : hub.m_ConnSlots)
      if (slot.kind == kSlotDialupApp || slot.kind == kSlotLanAccessApp) delete std::exchange(slot.object, nullptr);
    for (UINT32 i = 0; i < hub.m_nServiceStates; ++i) {
      const LocalServiceState& state = hub.m_ServiceStates[i];
      // Only entries in state 2 lead to a question.
      if (state.State() != 2) continue;
      const DWORD cls = BtUuidToShort(state.Uuid());
      // A LAN access service used in the client role is left out of the questions.
      if (cls == 0x1102 && hub.m_pLapService && hub.m_pLapService->IsClientConnected()) continue;
      // A connected audio gateway takes all three headset and hands-free classes off the list.
      if ((cls == 0x1112 || cls == 0x1108 || cls == 0x111E) && power::Connected(hub.m_pHagService)) continue;
      // Copied, because the shared array may be refilled once the lock is released.
      connected.push_back(state);
    }
  }
  // The strings are held in std::string, so the library can be freed before the first box opens.
  if (!connected.empty()) {
    HMODULE resources = LoadLibraryA("Quorrel.dll");
    const std::string pattern = power::ResourceText(resources, power::kQuestionText);
    const std::string caption = power::ResourceText(resources, power::kQuestionCaption);
    if (resources) FreeLibrary(resources);
    for (const LocalServiceState& state : connected) {
      const std::string text = power::QuestionText(pattern, state.Name());
      // The first answer other than OK ends the questions. A box that can't be shown returns 0 and
      // so refuses too.
      if (MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OKCANCEL) != IDOK) {
        power::TraceInfo("BtComIf::QuerySuspend - returned FALSE");
        return FALSE;
      }
    }
  }
  power::TraceInfo("BtComIf::QuerySuspend - returned TRUE");
  return TRUE;
}

// Only a call with real equal to 1 touches the LAN adapter, the wake-up setting, the radio's power
// state and the diagnostic driver. The flags, the RFCOMM mark and the status change happen for any
// value.
void CBtComIf::Suspend(int real) {
  CBtComIf& hub = Hub();
  TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::Suspend Enter");
  if (real == 1) {
    CBtLanAccessService::Suspend();
    if (hub.m_nOsVersion < 0) {
      CBtAccessibility::SetWakeup();
      btm_if_power_state_change(1);
    }
  }
  {
    CStackLock lock("CBtComIf::Suspend");
    hub.m_bSuspended = 1;
    // OPPClose, OPPPushEx and HAGConnectHeadset return BTCOM_BUSY while this is set, so a
    // discovery cut off by the suspend must not leave it behind.
    g_BtConnRequest.busy = 0;
    CBtRemDevInfo::AbortForSuspend();
  }
  RFCOMM_SetSuspending();
  // Called after the block above, so m_bSuspended is already set and the stack lock released.
  DeviceStatusChanged();
  if (real == 1) {
    CBtDiagnosticUtils diagnostics;
    // If the driver doesn't open, the command is skipped and the suspend goes on.
    if (diagnostics.OpenDriver() == 0) {
      diagnostics.SendSuspendCommand(1);
      diagnostics.CloseDriver();
    }
  }
  TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::Suspend Exit");
}

// Reverses Suspend but takes no argument, so the power and driver steps run after any kind of
// suspend. DeviceStatusChanged is left to ProcessResume.
void CBtComIf::Resume() {
  CBtComIf& hub = Hub();
  TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::Resume");
  {
    CStackLock lock("CBtComIf::Resume");
    hub.m_bSuspended = 0;
  }
  CBtConfig::ForceDevClassUpdate();
  if (hub.m_nOsVersion < 0) btm_if_power_state_change(0);
  RFCOMM_ClearSuspending();
  CBtDiagnosticUtils diagnostics;
  if (diagnostics.OpenDriver() == 0) {
    diagnostics.SendSuspendCommand(0);
    diagnostics.CloseDriver();
  }
  CBtAccessibility::Apply();
  CBtLanAccessService::Resume();
  // The window's resume timer brings the device back once the radio is there again.
  if (HWND window = g_hWnd) SetTimer(window, Resume_TIMER_ID, kResumeTimerMs, nullptr);
}

void CBtComIf::ProcessResume() {
  TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::ProcessResume Enter");
  DeviceStatusChanged();
  TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::ProcessResume Exit");
}

// Returns 1 only when every flag below is zero. Unlike QuerySuspend it asks nobody and closes no
// connection.
LONG CBtComIf::AllowStandby() {
  CBtComIf& hub = Hub();
  power::RefillServiceStates(hub);
  CStackLock lock("CBtComIf::AllowStandby");
  bool anyFtp = false;
  for (const CBtFtpApp* app : hub.m_pFtpApps) anyFtp = anyFtp || app;
  // An announcement goes with its announcer: one whose process has ended keeps no one awake.
  CBtExtApp::DeleteEndedAnnouncers();
  // Read after the ended announcers are deleted; read earlier, they would still hold off standby.
  bool ext = false;
  for (const CBtHubObject* app : hub.m_pExtApps) ext = ext || app;
  // The traces below pick flags by position, so a new entry must keep their indexes in step. Entry
  // 0, the external applications, prints under the label bip. The constant 0 is entry 14, so the
  // value printed for HfpService never blocks standby.
  const int flags[] = {ext,
                       anyFtp,
                       hub.m_pOppApp != nullptr,
                       hub.m_pSyncApp != nullptr,
                       power::Connected(hub.m_pFtpService),
                       power::Connected(hub.m_pVdpService),
                       power::Connected(hub.m_pOppService),
                       power::Connected(hub.m_pPbapService),
                       power::Connected(hub.m_pSyncService),
                       power::Connected(hub.m_pHcrpService),
                       power::Connected(hub.m_pBipPrintService),
                       power::Connected(hub.m_pBppService),
                       power::Connected(hub.m_pBipStoreService),
                       power::Connected(hub.m_pHspService),
                       0,
                       power::Connected(hub.m_pAvSink)};
  bool allowed = true;
  for (int flag : flags) allowed = allowed && !flag;
  if (allowed) return 1;
  if (TraceDetailOn(TRACE_MODULE_BTCOM)) {
    TracePrintf(TRACE_TYPE_GENERIC,
                "AllowStandby failing standby bip:%d ftp:%d oppApp:%d SyncApp:%d FtpService:%d VdpService:%d",
                flags[0], flags[1], flags[2], flags[3], flags[4], flags[5]);
    TracePrintf(TRACE_TYPE_GENERIC,
                "AllowStandby failing standby OppService:%d PBAPService:%d SyncService:%d HcrpService:%d "
                "BipPrintService:%d BppService:%d",
                flags[6], flags[7], flags[8], flags[9], flags[10], flags[11]);
    TracePrintf(TRACE_TYPE_GENERIC,
                "AllowStandby failing standby BipStoreService:%d HSPService:%d HfpService:%d AVSinkService:%d",
                flags[12], flags[13], flags[14], flags[15]);
  }
  return 0;
}

}  // namespace tarnwell
