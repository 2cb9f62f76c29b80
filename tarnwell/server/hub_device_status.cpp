// The hub's transitions between radio up and down, the services made from the configuration, the
// reconfiguration, the auto-connect notifications of virtual COM ports and the delayed reports of
// connected devices.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <string>

#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/user/windows.h"
#include "platform/user/timers.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/ext_app.h"
#include "tarnwell/server/btm_api_events.h"
#include "tarnwell/server/default_printer.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/hub_neighbours.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/serial_app.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/server/win_main.h"
#include "tarnwell/server/window_state.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btm_link_events.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/sdp_api.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {
namespace device_status {

// Brings the hub's services up and down with the radio and keeps them in step with the
// configuration while it is up. DeviceStatusChanged2 drives both directions under the transition
// mutex and the stack lock: up reads the configured entries and makes their servers, down stops
// the helper threads and then destroys the objects. ReconfigureServices compares the same entries
// with the servers that exist and makes, re-reads or removes them, using flags in the hub to
// remember what was started. Reports of newly connected devices wait in a short list in the hub,
// filled by GapDeviceCallback and emptied by ProcessDelayedDevices.
constexpr int kMaxServiceEntries = 50;
// The all-ones address is passed as the peer of servers, which belong to no one device, and to the
// disconnect calls at device down.
const BD_ADDR kAnyDevice = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Transitions one at a time: device down leaves the lock while it waits for threads to stop.
std::recursive_mutex g_transition;

// The text goes through "%s", so a percent sign in it is printed and not taken as a format.
void TraceInfo(const char* text) {
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "%s", text);
}

// A registered message has the same number in every process that registers the same string, so
// other programs can listen for it. Posting does not wait for the receivers; if registration fails
// the number is 0 and nothing is sent.
void Broadcast(const char* message) {
  if (const UINT id = RegisterWindowMessageA(message)) PostMessageA(HWND_BROADCAST, id, 0, 0);
}

// The tests against 7 and 6 elsewhere come down to m_nOsVersion being at least 2: a value of 1
// gives code 6 and is refused, 2 gives code 7 and is accepted.
int WindowsVersionCode(const CBtComIf& hub) { return hub.m_nOsVersion + 5; }

// Gives the headset and gateway servers a callback that can be called when the hub makes them
// itself and no client is waiting for the result.
void EmptyAudioCallback(void*, const BD_ADDR, const DEV_CLASS, const char*, UINT16, LONG) {}

// One configured service entry with "Auto" set, made as device up makes it.
void CreateConfiguredService(CBtComIf& hub, const CBTServiceCfg& cfg, int mode) {
  const GUID* guid = &cfg.m_guid;
  const char* name = cfg.m_name.c_str();
  switch (cfg.m_uuid) {
    case 0x1101:
      // In Windows-stack mode (2) the serial and LAN access servers are left out, while dial-up
      // and fax are made in either mode.
      if (mode != 2) CBtComIf::SPPCreateConnection(nullptr, nullptr, kAnyDevice, cfg.m_guid, name, TRUE);
      break;
    case 0x1102:
    case 0x1115:
    case 0x1116:
    case 0x1117:
      if (mode == 2) break;
      // Four service classes lead to the one LAN access server and share one flag.
      CBtComIf::LAPCreateConnection(nullptr, TheAutomationHooks().lapServiceState, kAnyDevice, cfg.m_guid, name, TRUE);
      hub.m_bLapAuto = 1;
      break;
    case 0x1103:
      CBtComIf::DUNCreateConnection(nullptr, nullptr, kAnyDevice, cfg.m_guid, name, TRUE);
      hub.m_bDunAuto = 1;
      break;
    case 0x1104:
      CBtComIf::SYNCCreateServerConnection(guid);
      hub.m_bSyncAuto = 1;
      break;
    case 0x1105:
      CBtComIf::OPPCreateServerConnection(guid);
      hub.m_bOppAuto = 1;
      break;
    case 0x1106:
      CBtComIf::FTPCreateServerConnection(guid);
      hub.m_bFtpAuto = 1;
      break;
    case 0x1108:
      if (mode == 2 && WindowsVersionCode(hub) < 7) break;
      CBtComIf::HSPCreateServerConnection(nullptr, EmptyAudioCallback);
      CBtAvApp::RegisterService();
      hub.m_bHspAuto = 1;
      break;
    case 0x1111:
      CBtComIf::FAXCreateConnection(nullptr, nullptr, kAnyDevice, cfg.m_guid, name, TRUE);
      hub.m_bFaxAuto = 1;
      break;
    case 0x1112:
      if (mode == 2 && WindowsVersionCode(hub) < 7) break;
      CBtComIf::HAGCreateServerConnection(nullptr, EmptyAudioCallback);
      // The PbapPse server has no class of its own in this switch: it comes and goes with the
      // gateway, as it does in the reconfiguration table.
      CBtComIf::PbapPseCreateServerConnection();
      hub.m_bHagAuto = 1;
      hub.m_bPbapAuto = 1;
      break;
    case 0x111B:
      CBtComIf::BIPCreateServerConnection(guid, FALSE);
      hub.m_bBipAuto = 1;
      break;
    case 0x1126:
      // The flag is set only when creation returns 0. After a failure the removal clears what was
      // begun, and the flag stays as it was, so a later reconfiguration can try again.
      if (CBtComIf::HCRPCreateConnection(nullptr, nullptr, kAnyDevice, guid, name) == 0) hub.m_bHcrpAuto = 1;
      else CBtComIf::HCRPRemoveConnection();
      break;
    case 0x1304:
      CBtComIf::VDPCreateServerConnection(guid);
      hub.m_bVdpAuto = 1;
      break;
    default:
      break;
  }
}

// Runs with the stack lock held, and only on a change from down to up, because
// DeviceStatusChanged2 tests m_bDeviceUp first. The port layer is set up before the configured
// servers are made, and clients are told once these steps are done.
void DeviceUp(CBtComIf& hub) {
  hub.m_bDeviceUp = 1;
  TraceInfo("BtComIf::device coming up");
  HFAG_StartUp();
  CInsHeadsetsHub::Init();
  const int mode = BTM_GetDeviceMode();
  if (mode != 2) {
    CBtHidHub::DeviceUp();
    // This comes before the entries are read below, so a change it makes to their "Auto" values
    // counts in this same pass.
    if (BtIsHidAudioCoexistenceWarningEnabled() && BtAnyHidInstalled()) BtClearAudioServicesAutoStart();
  }
  RFCOMM_InitPorts();
  // The configured services in the registry's order, at most 50 entries; one that cannot be read
  // is passed over.
  CBTServiceCfgIterator entries;
  std::string subkey;
  // The limit counts entries looked at, not servers made: an entry that is skipped or has "Auto"
  // off uses up one of the 50.
  for (int seen = 0; seen < kMaxServiceEntries && entries.GetNext(subkey); ++seen) {
    CBTServiceCfg cfg(subkey.c_str());
    if (cfg.Read() != ERROR_SUCCESS) {
      TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::device up - skipped service entry %s", subkey.c_str());
      continue;
    }
    if (cfg.m_auto) CreateConfiguredService(hub, cfg, mode);
  }
  CBtConfig::Refresh();
  CBtInquiryApp::ApplyConfig();
  CBtAccessibility::Apply();
  BTM_RegisterAutoConnectCallback(SppAppAutoConnectNotification);
  CBtLanAccessService::DeviceUp();
  CBtAvApp::DeviceUp();
  StartAvReadThread();
  if (mode == 2) MsReportCachedDevices();
  // The report is queued to run once the lock is released, so clients are not called while it is
  // held. The mode is captured by value because this function has returned by then.
  CStackLock::AfterUnlock([mode] { FireDeviceStatusOnAllBtmApi(0, mode); });
  Broadcast("WM_Tarnwell_Resume");
  TraceInfo("BtComIf::device up");
  // The exchange takes the handle out in one step, so a second pass finds null and cannot close it
  // twice. The event must be signalled before the close, since the handle is no longer valid
  // afterwards.
  if (HANDLE resume = g_hStackResumeEvent.exchange(nullptr)) {
    SetEvent(resume);
    TraceInfo("CBtComIf:: close resume event when device is up");
    CloseHandle(resume);
  }
}

// Takes the pointer by reference so that the hub's own member ends up null. The member still holds
// the old pointer while the destructor runs, and a null member is harmless to delete.
template <class T>
void Destroy(T*& member) {
  delete member;
  member = nullptr;
}

// Device down's second half, under the lock: every object destroyed.
void DestroyEverything(CBtComIf& hub) {
  // Links are dropped first, while the objects that serve them still exist; the deletions follow
  // further down.
  CBtAvApp::disconnect(kAnyDevice, FALSE);
  if (hub.m_pAvSink) hub.m_pAvSink->DisconnectDevice(kAnyDevice);
  // A CBtRemDevInfo pointer kept from before this point is dead, so code that lets go of the lock
  // must look the record up again.
  CBtRemDevInfo::DeleteAll();
  CBtInquiryApp::DeviceDown();
  CBtLanAccessService::DeviceDown();
  HFAG_ShutDown();
  CBtHidHub::DeviceDown();
  CBtAvApp::DeviceDown();
  Destroy(hub.m_pAvSink);
  CBtExtApp::DeleteAll();
  for (BtConnSlot& slot : hub.m_ConnSlots) {
    // The slot is emptied before the object is deleted, so anything that looks at the slot during
    // the destruction finds it free.
    const INT32 kind = std::exchange(slot.kind, kSlotFree);
    CBtHubObject* object = std::exchange(slot.object, nullptr);
    if (kind == kSlotSerialService || kind == kSlotSerialApp || kind == kSlotDialupApp || kind == kSlotFaxApp ||
        kind == kSlotLanAccessApp)
      delete object;
  }
  // The loop variable is a reference to the array element; with a plain copy the object would be
  // deleted but the array would keep a dangling pointer.
  for (auto*& app : hub.m_pHidApps) Destroy(app);
  Destroy(hub.m_pFtpService);
  for (auto*& app : hub.m_pFtpApps) Destroy(app);
  Destroy(hub.m_pVdpService);
  Destroy(hub.m_pOppService);
  Destroy(hub.m_pPbapService);
  Destroy(hub.m_pOppApp);
  Destroy(hub.m_pBppApp);
  Destroy(hub.m_pBipStoreService);
  Destroy(hub.m_pBipPrintService);
  Destroy(hub.m_pBppService);
  Destroy(hub.m_pSyncService);
  Destroy(hub.m_pSyncApp);
  Destroy(hub.m_pDunService);
  Destroy(hub.m_pHcrpService);
  Destroy(hub.m_pFaxService);
  Destroy(hub.m_pLapService);
  Destroy(hub.m_pHspService);
  Destroy(hub.m_pHagService);
}

void FinishDown(CBtComIf& hub) {
  // During a suspend the clients are not told that the device went down, though the broadcast
  // below still goes out.
  if (!hub.m_bSuspended) CStackLock::AfterUnlock([] { FireDeviceStatusOnAllBtmApi(0, 0); });
  // A connection request cut off by the radio going down must not leave this set, or discoveries
  // after the next device up would be refused with BTCOM_BUSY.
  g_BtConnRequest.busy = 0;
  Broadcast("WM_Tarnwell_Down");
  g_bMsIfUp = FALSE;
  TraceInfo("BtComIf::device down");
}


// The defaults describe a service that is not configured: "Auto" is 0 and the GUID is empty.
struct Entry {
  DWORD autoValue = 0;
  GUID guid{};
};

// The first configuration entry of the class: its "Auto" and "GUID".
Entry ReadEntry(DWORD serviceClass) {
  Entry entry;
  CBTServiceCfg finder;
  std::string key;
  // A missing entry and an unreadable one both return the defaults, so the caller treats the
  // service as switched off and removes a server that was started automatically.
  if (!finder.FindByUuid(key, serviceClass)) return entry;
  CBTServiceCfg cfg(key.c_str());
  if (cfg.Read() != ERROR_SUCCESS) return entry;
  entry.autoValue = cfg.m_auto;
  entry.guid = cfg.m_guid;
  return entry;
}

// How reconfiguration treats one server singleton.
struct Rule {
  // The class is used to find the configuration entry and to pick out the headset's extra access
  // test.
  DWORD serviceClass;
  // Fetches the hub's current pointer on each call, so the caller can look again after it has let
  // go of the lock.
  CBtService* (*object)(CBtComIf&);
  // A pointer to member, so one loop can test and set a different hub flag for each service.
  INT32 CBtComIf::*flag;
  void (*create)(const GUID& guid);
  void (*reread)(CBtService* service);
  void (*remove)();
  bool testFlag;       // the synchronisation server is made again whatever its flag
  bool needsOwnStack;  // LAN access
  bool needsAudio;     // not in Windows-stack mode before version code 7
};

void Reread(CBtService* service) { service->ReadConfig(); }

// The order here is the order of treatment. Serial ports are not in the table because there can be
// one per COM port, and printing is not because it depends on the default printer; both have their
// own code. The lambdas capture nothing, which is what lets them convert to plain function
// pointers.
const Rule kRules[] = {
    {0x1103, [](CBtComIf& h) -> CBtService* { return h.m_pDunService; }, &CBtComIf::m_bDunAuto,
     [](const GUID& g) { CBtComIf::DUNCreateConnection(nullptr, nullptr, kAnyDevice, g, nullptr, TRUE); }, Reread,
     [] { CBtComIf::DUNRemoveConnection(nullptr, TRUE, 0); }, true, false, false},
    {0x1111, [](CBtComIf& h) -> CBtService* { return h.m_pFaxService; }, &CBtComIf::m_bFaxAuto,
     [](const GUID& g) { CBtComIf::FAXCreateConnection(nullptr, nullptr, kAnyDevice, g, nullptr, TRUE); }, Reread,
     [] { CBtComIf::FAXRemoveConnection(nullptr, TRUE, 0); }, true, false, false},
    {0x1102, [](CBtComIf& h) -> CBtService* { return h.m_pLapService; }, &CBtComIf::m_bLapAuto,
     [](const GUID& g) {
       CBtComIf::LAPCreateConnection(nullptr, TheAutomationHooks().lapServiceState, kAnyDevice, g, nullptr, TRUE);
     },
     Reread,
     [] { CBtComIf::LAPRemoveConnection(nullptr, TRUE, 0); }, true, true, false},
    {0x1108, [](CBtComIf& h) -> CBtService* { return h.m_pHspService; }, &CBtComIf::m_bHspAuto,
     [](const GUID&) {
       CBtComIf::HSPCreateServerConnection(nullptr, EmptyAudioCallback);
       if (HFAG_IsAvAccessAllowed()) CBtAvApp::RegisterService();
     },
     [](CBtService* s) {
       s->ReadConfig();
       // The AV sink has no rule of its own and takes its new settings along with the headset
       // service.
       if (CBtAvSnk* sink = CBtComIf::Hub().m_pAvSink) sink->ReadConfig();
     },
     [] {
       CBtComIf::HSPRemoveServerConnection();
       CBtAvApp::DeleteSdpRecords();
     },
     true, false, true},
    {0x1112, [](CBtComIf& h) -> CBtService* { return h.m_pHagService; }, &CBtComIf::m_bHagAuto,
     [](const GUID&) {
       CBtComIf::HAGCreateServerConnection(nullptr, EmptyAudioCallback);
       // The PbapPse server may have outlived an earlier gateway or been made separately, so it is
       // created only when absent, while its flag is set either way.
       if (!CBtComIf::Hub().m_pPbapService) CBtComIf::PbapPseCreateServerConnection();
       CBtComIf::Hub().m_bPbapAuto = 1;
     },
     [](CBtService* s) {
       s->ReadConfig();
       if (CBtPbapPseSvc* pbap = CBtComIf::Hub().m_pPbapService) pbap->ReadConfig();
     },
     [] {
       CBtComIf::HAGRemoveServerConnection();
       CBtComIf::PbapPseRemoveServerConnection();
       CBtComIf::Hub().m_bPbapAuto = 0;
     },
     true, false, true},
    {0x1105, [](CBtComIf& h) -> CBtService* { return h.m_pOppService; }, &CBtComIf::m_bOppAuto,
     [](const GUID& g) { CBtComIf::OPPCreateServerConnection(&g); }, Reread,
     [] { CBtComIf::OPPRemoveServerConnection(); }, true, false, false},
    {0x111B, [](CBtComIf& h) -> CBtService* { return h.m_pBipStoreService; }, &CBtComIf::m_bBipAuto,
     [](const GUID& g) { CBtComIf::BIPCreateServerConnection(&g, FALSE); }, Reread,
     [] { CBtComIf::BIPRemoveServerConnection(FALSE); }, true, false, false},
    {0x1104, [](CBtComIf& h) -> CBtService* { return h.m_pSyncService; }, &CBtComIf::m_bSyncAuto,
     [](const GUID& g) { CBtComIf::SYNCCreateServerConnection(&g); },
     [](CBtService* s) {
       s->ReadConfig();
       // With no data types left the server has nothing to offer and goes, although its "Auto" is
       // still on and its flag stays 1. That is why this rule does not test the flag: otherwise
       // the server could not be made again on a later pass.
       if (static_cast<CBtSyncService*>(s)->m_dataTypeCount == 0) CBtComIf::SYNCRemoveServerConnection();
     },
     [] { CBtComIf::SYNCRemoveServerConnection(); }, false, false, false},
    {0x1106, [](CBtComIf& h) -> CBtService* { return h.m_pFtpService; }, &CBtComIf::m_bFtpAuto,
     [](const GUID& g) { CBtComIf::FTPCreateServerConnection(&g); }, Reread,
     [] { CBtComIf::FTPRemoveServerConnection(); }, true, false, false},
    {0x1304, [](CBtComIf& h) -> CBtService* { return h.m_pVdpService; }, &CBtComIf::m_bVdpAuto,
     [](const GUID& g) { CBtComIf::VDPCreateServerConnection(&g); }, Reread,
     [] { CBtComIf::VDPRemoveServerConnection(); }, true, false, false},
};

bool SameTextNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The sizes are equal here, so one index is in range for both strings. The casts to unsigned
  // char are needed because tolower is undefined for negative values, which a plain char above 127
  // may have.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The HCRP server follows the default printer.
void ReconfigurePrinting(CBtComIf& hub) {
  const std::string printer = hub.m_pDefaultPrinter ? hub.m_pDefaultPrinter->GetName() : std::string();
  // Without a default printer there is nothing to print to, so the server goes whatever its
  // configuration says.
  if (printer.empty()) {
    CBtComIf::HCRPRemoveConnection();
    hub.m_bHcrpAuto = 0;
    return;
  }
  CBTPrintServiceCfg print;
  print.Read();
  // Taken when the server was already started automatically or is now switched off. What is left
  // for the code after this block is "Auto" on with the flag clear, the case for a first start.
  if (hub.m_bHcrpAuto || !print.m_auto) {
    bool changed = false;
    bool present = false;
    bool remove = false;
    {
      CStackLock lock("CBtComIf::ReconfigureServices");
      if (CBtHcrpService* hcrp = hub.m_pHcrpService) {
        present = true;
        // A server with m_auto clear was made by a client, so it is re-read even when "Auto" is
        // off. One that was started automatically is removed in that case.
        if (print.m_auto || !hcrp->m_auto) changed = hcrp->ReadHcrpConfig();
        else remove = true;
      }
    }
    // The decision was noted under the lock and is carried out here, after the lock has been
    // released.
    if (present && (remove || changed)) {
      CBtComIf::HCRPRemoveConnection();
      hub.m_bHcrpAuto = 0;
    } else if (present) {
      CStackLock lock("CBtComIf::ReconfigureServices");
      // The other two printing servers are re-read only when the HCRP server stays as it is.
      if (hub.m_pBipPrintService) hub.m_pBipPrintService->ReadConfig();
      if (hub.m_pBppService) hub.m_pBppService->ReadConfig();
    }
    if (!print.m_auto) hub.m_bHcrpAuto = 0;
    return;
  }
  bool absent = false;
  {
    CStackLock lock("CBtComIf::ReconfigureServices");
    absent = hub.m_pHcrpService == nullptr;
  }
  // A server that is already there without the flag was not started by this path, so it is left
  // alone.
  if (!absent) return;
  if (CBtComIf::HCRPCreateConnection(nullptr, nullptr, kAnyDevice, &print.m_guid, print.m_name.c_str()) == 0)
    hub.m_bHcrpAuto = 1;
  else
    CBtComIf::HCRPRemoveConnection();
}

}  // namespace device_status
}  // namespace

void CBtComIf::DeviceStatusChanged() {
  // A radio that is present still counts as down while the hub is suspended.
  DeviceStatusChanged2(BTM_IsDeviceUp() && !Hub().m_bSuspended ? 1 : 0);
}

// Repeated calls are harmless: up when already up and down when already down both return after
// updating the publishing setting. Down works in two halves, with the stack lock released between
// them, while the transition mutex is held throughout.
void CBtComIf::DeviceStatusChanged2(int up) {
  CBtComIf& hub = Hub();
  TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::DeviceStatusChanged2 Enter %d m_bSuspended=%d", up,
              static_cast<int>(hub.m_bSuspended));
  // The device has arrived, so the resume timer has nothing left to wait for.
  if (up == 1)
    if (HWND window = g_hWnd) KillTimer(window, Resume_TIMER_ID);
  // Keeps a device up on another thread from slipping in while device down has released the stack
  // lock. It is recursive, so a nested call on the same thread passes it.
  std::lock_guard<std::recursive_mutex> transition(device_status::g_transition);
  {
    CStackLock lock("CBtComIf::DeviceStatusChanged2");
    // Service records are held back only for a real shutdown: with up at 0 and the hub suspended,
    // publishing is not suppressed.
    SDP_SetSuppressPublishing(up == 0 && !hub.m_bSuspended ? TRUE : FALSE);
    if (up != 0) {
      if (!hub.m_bDeviceUp) device_status::DeviceUp(hub);
      return;
    }
    if (!hub.m_bDeviceUp) return;
    device_status::TraceInfo("BtComIf::device coming down");
    // Cleared before the lock is released, so that ReconfigureServices and a second down see the
    // radio as gone while the threads are still stopping.
    hub.m_bDeviceUp = 0;
  }
  // The headsets' connecting thread and the AV reader call back under the lock: they are stopped
  // with it released.
  CInsHeadsetsHub::Deinit();
  StopAvReadThread();
  CStackLock lock("CBtComIf::DeviceStatusChanged2");
  device_status::DestroyEverything(hub);
  device_status::FinishDown(hub);
}

// Called by the port layer, where DeviceUp registers it. On connect it puts a new client
// application of the matching class into the slot of the COM port; on disconnect it takes the
// application out and deletes it.
void SppAppAutoConnectNotification(const UINT8* peer, UINT16 handle, UINT8 comPort, const UINT8* serviceGuid,
                                   const char* serviceName, UINT8 connected) {
  CBtComIf& hub = CBtComIf::Hub();
  // The port number is used as an index into the slots, so one beyond the array is refused before
  // anything is touched.
  if (comPort >= CBtComIf::kSlots) return;
  CStackLock lock("SppAppAutoConnectNotification");
  BtConnSlot& slot = hub.m_ConnSlots[comPort];
  if (connected) {
    if (slot.object) {
      TracePrintf(TRACE_TYPE_GENERIC, "AutoConnect for existing App COM%d", comPort);
      return;
    }
    GUID uuid{};
    // The GUID arrives as raw bytes, which need not be aligned for a GUID, so it is copied and not
    // cast.
    std::memcpy(&uuid, serviceGuid, sizeof uuid);
    CBtDialupApp* app = nullptr;
    INT32 kind = kSlotFree;
    // The four classes share the base CBtDialupApp, so one pointer serves for all of them. For
    // another class nothing is made and the slot stays free.
    switch (BtUuidToShort(uuid)) {
      case 0x1101:
        app = new (std::nothrow) CBtSerialApp(nullptr, nullptr, peer, uuid, serviceName);
        kind = kSlotSerialApp;
        break;
      case 0x1102:
        app = new (std::nothrow) CBtLanAccessApp(nullptr, nullptr, peer, uuid, serviceName);
        kind = kSlotLanAccessApp;
        break;
      case 0x1103:
        app = new (std::nothrow) CBtDialupApp(nullptr, nullptr, peer, uuid, serviceName);
        kind = kSlotDialupApp;
        break;
      case 0x1111:
        app = new (std::nothrow) CBtFaxApp(nullptr, nullptr, peer, uuid, serviceName);
        kind = kSlotFaxApp;
        break;
      default:
        return;
    }
    if (!app) return;
    // The slot is filled before the application is attached to the port, so the application can
    // already be found through it when the attachment begins.
    slot.object = app;
    slot.kind = kind;
    app->AttachAutoConnect(handle, comPort);
    return;
  }
  const INT32 kind = std::exchange(slot.kind, kSlotFree);
  if (kind == kSlotFree) return;
  // The cast gives null for an object that is not one of the client applications, and the handle
  // is then left alone.
  if (auto* app = dynamic_cast<CBtDialupApp*>(slot.object)) app->m_handle = 0;
  CBtHubObject* object = std::exchange(slot.object, nullptr);
  // Once out of its slot nothing else finds the application: it goes now, radio or not.
  if (kind == kSlotSerialApp || kind == kSlotDialupApp || kind == kSlotFaxApp || kind == kSlotLanAccessApp)
    delete object;
}

// The entries in use are packed at the front of the array, and this appends after them. FALSE
// means the list is full and the caller has to report the device itself.
BOOL CBtComIf::DelayedDeviceAdd(const BD_ADDR address) {
  CBtComIf& hub = Hub();
  CStackLock lock("CBtComIf::DelayedDeviceAdd");
  const UINT32 due = GetTickCount() + kDelayedReportMs;
  for (UINT32 i = 0; i < hub.m_nDelayedDevices; ++i)
    if (std::memcmp(hub.m_DelayedDevices[i].address, address, sizeof(BD_ADDR)) == 0) {
      // A device that is already waiting gets a fresh deadline and no second entry, so repeated
      // connects push its one report back.
      hub.m_DelayedDevices[i].due = due;
      return TRUE;
    }
  if (hub.m_nDelayedDevices >= kDelayedDevices) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::DelayedDeviceAdd: no available space. bda=%04x%08x",
                (address[0] << 8) | address[1],
                static_cast<unsigned>((address[2] << 24) | (address[3] << 16) | (address[4] << 8) | address[5]));
    return FALSE;
  }
  DelayedDevice& entry = hub.m_DelayedDevices[hub.m_nDelayedDevices++];
  std::memcpy(entry.address, address, sizeof(BD_ADDR));
  entry.due = due;
  return TRUE;
}

// Takes the device off the list and reports it to the GAP client from its record, with the name,
// class and state it has now and not those of the moment it was added. The result says only
// whether an entry was waiting.
BOOL CBtComIf::DelayedDeviceRemove(const BD_ADDR address) {
  CBtComIf& hub = Hub();
  CStackLock lock("CBtComIf::DelayedDeviceRemove");
  // The address is split for tracing, since %x takes 32 bits: bytes 01 02 03 04 05 06 give high
  // 0x0102 and low 0x03040506, printed as 010203040506.
  const unsigned high = (address[0] << 8) | address[1];
  const auto low = static_cast<unsigned>((address[2] << 24) | (address[3] << 16) | (address[4] << 8) | address[5]);
  BOOL found = FALSE;
  for (UINT32 i = 0; i < hub.m_nDelayedDevices; ++i) {
    if (std::memcmp(hub.m_DelayedDevices[i].address, address, sizeof(BD_ADDR)) != 0) continue;
    // Closes the gap so the list stays packed: removing index 1 of 4 moves entries 2 and 3 to 1
    // and 2 and leaves a count of 3.
    for (UINT32 j = i + 1; j < hub.m_nDelayedDevices; ++j) hub.m_DelayedDevices[j - 1] = hub.m_DelayedDevices[j];
    --hub.m_nDelayedDevices;
    found = TRUE;
    break;
  }
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) {
    if (found) TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::DelayedDeviceRemove: found event for bda=%04x%08x", high, low);
    else TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::DelayedDeviceRemove: event isn't found for bda=%04x%08x", high, low);
  }
  if (hub.m_pfnGapDeviceFound)
    if (const CBtRemDevInfo* rec = CBtRemDevInfo::Find(address)) {
      // Everything the report needs is copied while the lock is held, because the record may be
      // deleted before the queued call runs. The lambda holds its own copies of the arrays and the
      // string.
      const tBtGapDeviceCallback report = hub.m_pfnGapDeviceFound;
      void* gap = hub.m_pGapObject;
      BD_ADDR peer;
      DEV_CLASS devClass;
      std::memcpy(peer, rec->m_address, sizeof peer);
      std::memcpy(devClass, rec->m_class, sizeof devClass);
      const std::string name = rec->m_name;
      const BOOL connected = rec->m_connected;
      CStackLock::AfterUnlock([=] { report(gap, peer, devClass, name.c_str(), connected); });
    }
  return found;
}

// Handles one due device per pass and lets go of the lock before reporting it. The search then
// starts again from the front, because the list may have shifted in between.
void CBtComIf::ProcessDelayedDevices() {
  CBtComIf& hub = Hub();
  for (;;) {
    BD_ADDR due{};
    {
      CStackLock lock("CBtComIf::ProcessDelayedDevices");
      const UINT32 now = GetTickCount();
      UINT32 i = 0;
      // Due when the time to wait, taken as an unsigned 32-bit difference, has run out.
      while (i < hub.m_nDelayedDevices && static_cast<INT32>(now - hub.m_DelayedDevices[i].due) < 0) ++i;
      if (i == hub.m_nDelayedDevices) return;
      std::memcpy(due, hub.m_DelayedDevices[i].address, sizeof due);
    }
    DelayedDeviceRemove(due);
  }
}

namespace {
namespace device_reports {

// The GAP object's callbacks as registered: a client changes them (GAPRegisterCallbacks) on its own
// thread while the inquiry application reports on another, so they are read under the lock and
// called after it.
tBtGapDeviceCallback RegisteredFound() {
  CStackLock lock("GapDeviceCallback");
  return CBtComIf::Hub().m_pfnGapDeviceFound;
}
tBtGapDeviceLostCallback RegisteredLost() {
  CStackLock lock("GapDeviceLostCallback");
  return CBtComIf::Hub().m_pfnGapDeviceLost;
}

}  // namespace device_reports
}  // namespace

// Stands between the inquiry application and the GAP client. A connect is held back in the delay
// list, so its report can carry details that arrive a little later; a disconnect within that time
// withdraws the entry, and DelayedDeviceRemove reports the device.
void GapDeviceCallback(void* gap, const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                       BOOL connected) {
  if (connected) {
    // With the list full the connect is reported at once rather than never.
    if (!CBtComIf::DelayedDeviceAdd(address))
      if (auto report = device_reports::RegisteredFound()) report(gap, address, devClass, name, connected);
  } else if (!CBtComIf::DelayedDeviceRemove(address)) {
    if (auto report = device_reports::RegisteredFound()) report(gap, address, devClass, name, connected);
  }
  CBtExtApp::DeleteAllDisconnectedObjects();
}

// A lost device is reported at once, without passing through the delay list.
void GapDeviceLostCallback(void* gap, const BD_ADDR address) {
  if (auto report = device_reports::RegisteredLost()) report(gap, address);
  CBtExtApp::DeleteAllDisconnectedObjects();
}

HRESULT CBtComIf::ReconfigureServices() {
  CBtComIf& hub = Hub();
  {
    CBTPrintServiceCfg print;
    print.Read();
    const std::string printer = hub.m_pDefaultPrinter ? hub.m_pDefaultPrinter->GetName() : std::string();
    // The stored printer name is kept current even with the radio down, and is written only when
    // it differs by more than letter case.
    if (!device_status::SameTextNoCase(printer, print.m_printerName)) {
      print.m_printerName = printer;
      print.Save();
    }
  }
  if (!hub.m_bDeviceUp) return S_OK;
  CBtConfig::Refresh();
  const int mode = BTM_GetDeviceMode();
  if (mode != 2) {
    bool marked[kSlots] = {};
    {
      CStackLock lock("CBtComIf::ReconfigureServices");
      // Marks the ports that have a serial server now. The loop below clears the mark of those
      // that may stay, and what is still marked at the end is removed.
      for (int p = 0; p < kSlots; ++p) marked[p] = hub.m_ConnSlots[p].kind == kSlotSerialService;
    }
    CBTServiceCfgIterator entries;
    std::string subkey;
    while (entries.GetNext(subkey)) {
      CBTSPPServiceCfg cfg(subkey.c_str());
      if (cfg.Read() != ERROR_SUCCESS || cfg.m_uuid != 0x1101) continue;
      const DWORD p = cfg.m_comPortNumber;
      // Port 0 means that no port is assigned, and the upper test keeps the index inside the
      // arrays.
      if (p == 0 || p >= kSlots) continue;
      if (!cfg.m_auto) hub.m_bSppAutoStarted[p] = 0;
      CStackLock lock("CBtComIf::ReconfigureServices");
      BtConnSlot& slot = hub.m_ConnSlots[p];
      auto* server = slot.kind == kSlotSerialService ? static_cast<CBtService*>(slot.object) : nullptr;
      const bool byClient = server && !server->m_auto;
      // With "Auto" off, only a server made by a client stays. One started automatically keeps its
      // mark and is removed after the loop.
      if (!cfg.m_auto && !byClient) continue;
      marked[p] = false;
      if (server) {
        server->ReadConfig();
      } else if (!hub.m_bSppAutoStarted[p] && cfg.m_auto) {
        SPPCreateConnection(nullptr, nullptr, device_status::kAnyDevice, cfg.m_guid, cfg.m_name.c_str(), TRUE);
        // Remembers that the port was started once, so a server that has since gone is not made
        // again until the flag is cleared by switching "Auto" off or by the removal below.
        hub.m_bSppAutoStarted[p] = 1;
      }
    }
    for (int p = 0; p < kSlots; ++p)
      if (marked[p]) {
        SPPRemoveConnection(TRUE, static_cast<BYTE>(p));
        hub.m_bSppAutoStarted[p] = 0;
      }
  }
  // Every other service by one rule: made when configured and absent, re-read when it stays,
  // removed when no longer configured (a service a client made stays and is re-read).
  const bool audio = mode != 2 || device_status::WindowsVersionCode(hub) > 6;
  for (const device_status::Rule& rule : device_status::kRules) {
    if (rule.needsOwnStack && mode == 2) continue;
    if (rule.needsAudio && !audio) continue;
    const device_status::Entry entry = device_status::ReadEntry(rule.serviceClass);
    DWORD autoValue = entry.autoValue;
    // Where access is not allowed the headset counts as not configured, so it is not created and
    // an automatic one is removed.
    if (rule.serviceClass == 0x1108 && !HFAG_IsAgAccessAllowed()) autoValue = 0;
    CBtService* object = nullptr;
    {
      CStackLock lock("CBtComIf::ReconfigureServices");
      object = rule.object(hub);
    }
    // With "Auto" on and no server, a flag of 0 leads to creation, while a flag of 1 means it was
    // started before and is left alone. A rule that does not test the flag creates in both cases.
    if ((!rule.testFlag || !(hub.*rule.flag)) && autoValue && !object) {
      rule.create(entry.guid);
      hub.*rule.flag = 1;
    } else if (object) {
      if (autoValue || !object->m_auto) {
        CStackLock lock("CBtComIf::ReconfigureServices");
        // The pointer is fetched again because the lock was released after the first look and the
        // server may have gone since.
        if (CBtService* still = rule.object(hub)) rule.reread(still);
      } else {
        rule.remove();
        autoValue = 0;
      }
    }
    // Clearing the flag lets the service be created afresh the next time it is switched on.
    if (!autoValue) hub.*rule.flag = 0;
  }
  device_status::ReconfigurePrinting(hub);
  return S_OK;
}

}  // namespace tarnwell
