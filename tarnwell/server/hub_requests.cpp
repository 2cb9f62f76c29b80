// Connection requests: each records the request in BtConnRequest, starts the single-service search
// of the peer and returns at once; the search's end (service_discovery_cb) makes the client
// object of the request's kind and reports failures through the caller's callback.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_neighbours.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/serial_app.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btm_link_commands.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {
namespace requests {

// 00000002-0000-1000-8000-0002EE000002, the SyncML class.
constexpr GUID kSyncMlUuid = {0x00000002, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x02}};

GUID UuidOf(DWORD serviceClass) {
  GUID uuid{};
  BtUuidFromShort(serviceClass, &uuid);
  return uuid;
}

void TraceInfo(const char* text) {
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "%s", text);
}

// Clearing the whole field first, then copying at most its size less one, keeps a NUL at the end
// however long the name is. A null name leaves the field empty rather than holding the name of an
// earlier request.
void CopyName(const char* name) {
  std::memset(g_BtConnRequest.serviceName, 0, sizeof g_BtConnRequest.serviceName);
  if (name) std::strncpy(g_BtConnRequest.serviceName, name, sizeof g_BtConnRequest.serviceName - 1);
}

// The fields that every request records.
BtConnRequest& Record(const BD_ADDR peer, const char* name, void* context, const GUID& uuid) {
  // There is one global request, so the caller must hold the stack lock and have found busy clear;
  // otherwise it would overwrite fields that the end of a running search still has to read. Fields
  // not written here, such as the callbacks of other request kinds, keep their earlier values, so
  // each request must store all that its own case in service_discovery_cb reads.
  BtConnRequest& r = g_BtConnRequest;
  std::memcpy(r.peer, peer, sizeof(BD_ADDR));
  CopyName(name);
  r.context = context;
  r.service = uuid;
  return r;
}

// Copies at most 259 units into the 260-unit field, so the zero fill always leaves a closing NUL.
// A null text gives an empty field.
void CopyWide(char16_t (&field)[260], const char16_t* text) {
  std::fill(std::begin(field), std::end(field), u'\0');
  if (!text) return;
  for (std::size_t i = 0; i + 1 < 260 && text[i]; ++i) field[i] = text[i];
}

// A client slot holds an application whose connection is still being set up.
bool ClientBeingSetUp(const CBtComIf& hub) {
  // Slots are indexed by COM port number, and service_discovery_cb refuses port 0 for a client, so
  // the scan starts at 1.
  for (int port = 1; port < CBtComIf::kSlots - 1; ++port) {
    const BtConnSlot& slot = hub.m_ConnSlots[port];
    const bool client = slot.kind == kSlotSerialApp || slot.kind == kSlotDialupApp || slot.kind == kSlotFaxApp ||
                        slot.kind == kSlotLanAccessApp;
    if (client && slot.object && !slot.object->m_connected) return true;
  }
  return false;
}

// The busy flag covers only the search: service_discovery_cb clears it before the client object
// connects. The slot scan covers the time after that, until the client reports itself connected.
bool Busy(const CBtComIf& hub) { return g_BtConnRequest.busy || ClientBeingSetUp(hub); }

bool HasClientOfKind(const CBtComIf& hub, INT32 kind) {
  // The kind alone is not enough; a slot counts only while it also holds an object.
  return std::any_of(std::begin(hub.m_ConnSlots), std::end(hub.m_ConnSlots),
                     [kind](const BtConnSlot& s) { return s.kind == kind && s.object; });
}

// Starts the discovery for the recorded request: busy and the type set on success.
LONG Begin(const BD_ADDR peer, const GUID& uuid, INT32 type) {
  std::memcpy(g_BtConnRequest.peer, peer, sizeof(BD_ADDR));
  // The search must start before busy is set, because StartConnServiceDiscovery refuses while the
  // flag is up. The caller holds the stack lock across both steps, so a search that ends on
  // another thread waits in service_discovery_cb until busy and type are in place. On failure busy
  // stays clear and the next request can go ahead.
  const LONG status = CBtComIf::StartConnServiceDiscovery(peer, uuid);
  if (status == 0) {
    g_BtConnRequest.busy = 1;
    g_BtConnRequest.type = type;
  }
  return status;
}

// Fits service_discovery_cb to the callback form that StartServiceDiscovery takes; the first value
// is not needed, since the request itself is in g_BtConnRequest.
void DiscoveryDone(LONG_PTR, const BD_ADDR address, LONG found, LONG result) {
  CBtComIf::service_discovery_cb(address, found, result);
}

// The record's class and name for a report.
struct PeerInfo {
  // These are copies, not pointers into the device record, so a report that runs after the lock is
  // released does not depend on the record still being there.
  BD_ADDR peer{};
  DEV_CLASS devClass{};
  std::string name;
};

// A peer without a record still gives a usable result: its address, a zero class and an empty
// name.
PeerInfo InfoOf(const BD_ADDR peer) {
  PeerInfo info;
  std::memcpy(info.peer, peer, sizeof info.peer);
  if (const CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer)) {
    std::memcpy(info.devClass, rec->m_class, sizeof info.devClass);
    info.name = rec->m_name;
  }
  return info;
}

const BD_ADDR kAnyDevice = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The audio connections that are up, one bit per class in the given order.
bool AudioClassConnected(CBtComIf& hub, UINT16 cls) {
  switch (cls) {
    // Both classes are answered by the same test, so they are always up or down together.
    case 0x1108:
    case 0x111E:
      return hub.m_pHagService && hub.m_pHagService->getApp(nullptr);
    case 0x110A:
      // State 2 is the one value taken as connected; a link in any other state counts as down
      // here.
      return hub.m_pAvSink && hub.m_pAvSink->getState(kAnyDevice) == 2;
    case 0x110B:
      return CBtAvApp::getState(kAnyDevice) == 2;
    case 0x1112:
      return hub.m_pHspService && (hub.m_pHspService->m_hasApp || hub.m_pHspService->m_connected);
    default:
      return false;
  }
}

// Bit i stands for entry i of the list chosen by the requested class, so the same bit can mean
// different classes. If 0x110A is requested while only the headset gateway service has an
// application, entries 1 and 2 (0x1108 and 0x111E) both match and the mask is 0x6.
// StartAudioRequest only asks whether the mask is zero; the single bits serve the trace.
UINT32 MaskOfConnectedAudio(CBtComIf& hub, UINT16 requested) {
  static const UINT16 kForSource[] = {0x110B, 0x1108, 0x111E, 0x110A};
  static const UINT16 kOthers[] = {0x110B, 0x1108, 0x111E, 0x1112, 0x111F};
  UINT32 mask = 0;
  if (requested == 0x110A) {
    for (std::size_t i = 0; i < std::size(kForSource); ++i)
      if (AudioClassConnected(hub, kForSource[i])) mask |= 1u << i;
  } else {
    for (std::size_t i = 0; i < std::size(kOthers); ++i)
      if (AudioClassConnected(hub, kOthers[i])) mask |= 1u << i;
  }
  return mask;
}

// Returns true at once if the class is not connected, so callers can walk a whole list without
// checking first. The caller must not hold the stack lock: the wait below would then keep it from
// the code that has to finish the disconnect.
bool DisconnectAndWait(UINT16 cls, DWORD timeoutMs) {
  CBtComIf& hub = CBtComIf::Hub();
  {
    CStackLock lock("DisconnectAndWait");
    if (!AudioClassConnected(hub, cls)) return true;
  }
  // The classes 0x1108, 0x110B and 0x111E are ended through the headset call, the others through
  // the gateway call. Both are made with the lock released.
  if (cls == 0x1108 || cls == 0x110B || cls == 0x111E) CBtComIf::HAGDisconnectHeadset(nullptr, nullptr, cls);
  else CBtComIf::HSPDisconnectGateway(nullptr, nullptr, cls);
  const DWORD start = GetTickCount();
  for (;;) {
    {
      CStackLock lock("DisconnectAndWait");
      if (!AudioClassConnected(hub, cls)) {
        if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "DisconnectAndWait(%x): succeeded", cls);
        return true;
      }
      // The event is reset under the same lock as the check, so a signal that comes after the
      // check is still there for the wait. A reset outside the lock could wipe out the signal for
      // a disconnect that had just happened.
      ResetEvent(hub.m_hDisconnectEvent);
    }
    // The unsigned difference stays right when the tick counter wraps. The time is tested after
    // the state, so the state is looked at once more before giving up. With a 30000 ms limit, a
    // pass at 29900 ms still waits, and the call may end about a second late.
    if (GetTickCount() - start >= timeoutMs) break;
    // The wait is capped at one second, so the state is checked again even if no signal comes.
    WaitForSingleObject(hub.m_hDisconnectEvent, 1000);
  }
  TracePrintf(TRACE_TYPE_GENERIC, "***** DisconnectAndWait(%x): failed", cls);
  return false;
}

// The classes to bring down before a connection of the requested class, in the order
// DisconnectingThread takes them. Entries that are not connected cost nothing, and 0x111E after
// 0x1108 normally returns at once because both share one test.
std::vector<UINT16> DisconnectOrder(UINT16 requested) {
  switch (requested) {
    case 0x1108:
    case 0x111E:
      return {0x1108, 0x111E, 0x1112, 0x111F, 0x110A};
    case 0x110A:
      return {0x110A, 0x110B, 0x1108, 0x111E};
    case 0x110B:
      return {0x110B, 0x1112, 0x111F, 0x110A};
    case 0x1112:
    case 0x111F:
      return {0x1112, 0x111F, 0x110B, 0x1108, 0x111E};
    default:
      // Class 0, which both connect calls let through, gets an empty list, so the thread goes
      // straight on to the search.
      return {};
  }
}

// Frees the audio path, then starts the request's search for the UUID.
void DisconnectingThread(GUID uuid, UINT16 requested) {
  // Runs on its own thread because each disconnect can take up to half a minute, and the connect
  // call has to return at once. The request stays busy all the while, so its recorded fields
  // remain valid and other requests are refused.
  TraceInfo("DisconnectingThread: thread started");
  BD_ADDR peer;
  LONG status = 0;
  {
    CStackLock lock("DisconnectingThread");
    // The peer is copied under the lock. This block ends before the disconnects, which must run
    // with the lock free.
    std::memcpy(peer, g_BtConnRequest.peer, sizeof peer);
    if (!CBtRemDevInfo::Find(peer)) {
      TracePrintf(TRACE_TYPE_GENERIC, "DisconnectingThread: CBtRemDevInfo::FindByBdAddr failed");
      status = E_FAIL;
    }
  }
  // The first class that does not go down ends the walk. Each class has its own 30 seconds, so a
  // list of several can take minutes in the worst case.
  if (status == 0)
    for (UINT16 cls : DisconnectOrder(requested))
      if (!DisconnectAndWait(cls, 30000)) {
        status = E_FAIL;
        break;
      }
  CStackLock lock("DisconnectingThread");
  if (status == 0) {
    // Busy must be cleared for a moment, or StartConnServiceDiscovery would refuse this very
    // request. The lock is held from before the clearing until the flag is set again, so no other
    // request can slip in between.
    g_BtConnRequest.busy = 0;
    status = CBtComIf::StartConnServiceDiscovery(peer, uuid);
    if (status == 0) g_BtConnRequest.busy = 1;
    else TracePrintf(TRACE_TYPE_GENERIC, "DisconnectingThread: StartConnServiceDiscovery failed. hr=0x%x",
                     static_cast<unsigned>(status));
  }
  if (status != 0) {
    // From here the request is over: busy is released first, so that the caller can make a new
    // request once it hears of the failure.
    g_BtConnRequest.busy = 0;
    if (CBtRemDevInfo::Find(peer)) {
      const PeerInfo info = InfoOf(peer);
      void* context = g_BtConnRequest.context;
      // Only the two audio requests start this thread, and both record their type beforehand,
      // which is what makes this choice of callback possible.
      const tBtAudioCallback report = g_BtConnRequest.type == kReqHeadset ? g_BtConnRequest.headsetConnectCallback
                                                                          : g_BtConnRequest.gatewayCallback;
      // The lambda captures copies of all it needs, since the global request may hold another
      // caller's data by the time it runs. Class 0 is reported here, not the requested class.
      if (report)
        CStackLock::AfterUnlock(
            [=] { report(context, info.peer, info.devClass, info.name.c_str(), 0, status); });
    }
  }
  TraceInfo("DisconnectingThread: thread exits");
}

// The group network's one retry with the other PAN class.
void GroupNetworkRetry() {
  // The pause comes before the lock is taken, so other work goes on during that second.
  Sleep(1000);
  CStackLock lock("GroupNetworkRetry");
  GUID& uuid = g_BtConnRequest.service;
  const DWORD cls = BtUuidToShort(uuid);
  // Works through a reference, so the swap also changes the recorded service: a search for 0x1117
  // becomes one for 0x1116, and any other class becomes 0x1117. The end of the second search then
  // looks for the new class.
  BtUuidFromShort(cls == 0x1117 ? 0x1116 : 0x1117, &uuid);
  BD_ADDR peer;
  std::memcpy(peer, g_BtConnRequest.peer, sizeof peer);
  const LONG status = CBtComIf::StartConnServiceDiscovery(peer, uuid);
  if (status == 0) {
    // Busy and type are set as Begin would set them. The retry counter was already moved to 2 by
    // service_discovery_cb, so a second empty result is reported and not retried.
    g_BtConnRequest.busy = 1;
    g_BtConnRequest.type = kReqGroupNetwork;
    return;
  }
  // The retry's search could not start: the caller hears of it once.
  const PeerInfo info = InfoOf(peer);
  void* context = g_BtConnRequest.context;
  const tBtGnwCallback report = g_BtConnRequest.gnwCallback;
  // This is the class after the swap, so the caller is told of the class that was tried last.
  const GUID asked = uuid;
  if (report)
    CStackLock::AfterUnlock([=] { report(context, info.peer, info.devClass, info.name.c_str(), asked, status); });
}

// The type 13 protocol: IrMC or SyncML by the application record and what the device offers.
GUID ChooseSyncProtocol(const CBtRemDevInfo* rec) {
  // The settings are read anew for each request, so a change applies to the next synchronization.
  CBTSYNCAppCfg app;
  app.Read();
  const GUID irmc = UuidOf(0x1104);
  // Data types with bit 0x10 or 0x20 force the IrMC preference whatever the stored profile is.
  // With types 0x11 the test gives 0x10 and IrMC is preferred; with types 0x05 it gives 0 and the
  // stored profile decides.
  const bool irmcPreferred = app.m_preferredProfile == 0 || (g_BtConnRequest.syncDataTypes & 0x30);
  const bool hasIrmc = rec && rec->HoldsUuid(irmc);
  const bool hasSyncMl = rec && rec->HoldsUuid(kSyncMlUuid);
  // The preferred protocol is taken if the device record lists it, otherwise the other one,
  // without a check that the device has that either. With no record at all, the result is
  // therefore the one not preferred.
  if (irmcPreferred) return hasIrmc ? irmc : kSyncMlUuid;
  return hasSyncMl ? kSyncMlUuid : irmc;
}


// An audio request's start: with audio connections up, a thread frees the audio path first and
// takes the request further; else the search starts at once.
LONG StartAudioRequest(const BD_ADDR peer, const GUID& search, UINT16 requested, UINT32 connectedMask, INT32 type) {
  if (connectedMask) {
    // Set before the thread starts, so that other requests are refused while the audio path is
    // being freed. The caller still holds the stack lock, so the thread cannot get past its first
    // lock until the caller has returned.
    g_BtConnRequest.busy = 1;
    try {
      std::thread(DisconnectingThread, search, requested).detach();
      return 0;
    } catch (...) {
      // No thread: go on as with nothing to disconnect.
    }
  }
  // Also reached when the thread could not be made, so the flag set above has to be cleared or
  // Begin would find the request busy.
  g_BtConnRequest.busy = 0;
  return Begin(peer, search, type);
}

}  // namespace requests
}  // namespace

// Common gate for every search made for a request. It checks that a search can start, makes a
// device record if there is none, and clears away what would disturb the search. It neither sets
// busy nor records a type: that is left to the caller, which must hold the stack lock around both.
// Callers hold the lock already when they come here, so the code relies on one thread being able
// to take it more than once.
LONG CBtComIf::StartConnServiceDiscovery(const BD_ADDR peer, const GUID& uuid) {
  CBtComIf& hub = Hub();
  CStackLock lock("StartConnServiceDiscovery");
  CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer);
  if (!BTM_IsDeviceUp()) return BTCOM_NO_RADIO;
  if (g_BtConnRequest.busy) {
    TracePrintf(TRACE_TYPE_GENERIC, "StartConnServiceDiscovery: discovery is active");
    return BTCOM_BUSY;
  }
  if (!rec) {
    requests::TraceInfo("StartConnServiceDiscovery: new device");
    BOOL paired = FALSE;
    BOOL remembered = FALSE;
    BD_ADDR local{};
    // Pairing is looked up against the local address, so without that address both flags stay
    // false. The remembered state is asked for only if the device is not paired, so at most one of
    // the two is set.
    if (BTM_ReadLocalBdAddr(local)) {
      paired = IsDevicePaired(peer, local);
      remembered = !paired && IsRememberedByMsStack(peer);
    }
    rec = new (std::nothrow) CBtRemDevInfo(peer, nullptr, paired, remembered, FALSE, FALSE);
    if (!rec) {
      TracePrintf(TRACE_TYPE_GENERIC, "StartConnServiceDiscovery: no memory");
      return BTCOM_NO_MEMORY;
    }
  }
  // The record may be in a discovery that was not started by a connection request, so this test is
  // needed beside the busy flag.
  if (rec->DiscoveryPending()) {
    TracePrintf(TRACE_TYPE_GENERIC, "StartConnServiceDiscovery: already busy");
    return BTCOM_BUSY;
  }
  // A running device inquiry is stopped first rather than making the request fail.
  if (CBtInquiryApp::IsRunning()) {
    requests::TraceInfo("StartConnServiceDiscovery: Stop inquiry ");
    CBtInquiryApp::Stop(nullptr);
  }
  // With HFAG disabled, a peer that already has a headset connection is refused as busy. Otherwise
  // HFAG is enabled before the search goes on.
  if (!HFAG_IsEnabled()) {
    if (CInsHeadsetsHub::CheckForExistingConnection(peer)) {
      TracePrintf(TRACE_TYPE_GENERIC, "StartConnServiceDiscovery: device is Currently Connected");
      return BTCOM_BUSY;
    }
    HFAG_Enable();
  }
  (void)hub;
  BTM_CancelSniffMode(peer);
  // A return of 0 means only that the search was started. Its result arrives later through
  // DiscoveryDone.
  rec->StartServiceDiscovery(uuid, 0, requests::DiscoveryDone, TRUE, TRUE);
  return 0;
}

// Ends the search of every request kind. It takes the outcome, frees the request, then branches on
// the recorded type. In most cases a found service leads to a client object that gets the caller's
// callback, and nothing is reported here if its start returns 0; on failure the object is removed
// and the caller is told. The whole method runs under the stack lock, so reports go through
// AfterUnlock with captured copies.
void CBtComIf::service_discovery_cb(const BD_ADDR peer, LONG numRecs, LONG resultCode) {
  CBtComIf& hub = Hub();
  CStackLock lock("service_discovery_cb");
  CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer);
  BtConnRequest& r = g_BtConnRequest;
  // Without a recorded request the fields below belong to nobody, so a late or stray result is
  // dropped.
  if (!r.busy) {
    TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::service_discovery_cb - discovery is not active");
    return;
  }
  TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::service_discovery_cb: num_recs=%d lResultCode=%d", static_cast<int>(numRecs),
              static_cast<int>(resultCode));
  // Cleared before anything else, so a failure on the way cannot leave requests blocked, and a
  // caller may start a new request from its report.
  r.busy = 0;
  // The starting value is what gets reported if creating the client object fails. A search error
  // replaces it and also sets the count to 0, so the cases below need only test numRecs; an empty
  // result without an error becomes BTCOM_NOT_FOUND.
  LONG status = BTCOM_NO_MEMORY;
  if (resultCode != 0) {
    status = resultCode;
    numRecs = 0;
  } else if (numRecs == 0) {
    status = BTCOM_NOT_FOUND;
  }
  const requests::PeerInfo info = requests::InfoOf(peer);
  // Taken out of the request now, because a report may run after a new request has overwritten the
  // global fields.
  void* context = r.context;
  const GUID uuid = r.service;
  const UINT16 cls = static_cast<UINT16>(BtUuidToShort(uuid));
  const std::string serviceName = r.serviceName;
  switch (r.type) {
    case kReqSdp: {
      BYTE channel = 0;
      // This callback has no status argument. Channel 0 is what the caller gets when the search
      // failed or found nothing.
      if (numRecs && rec) channel = rec->FindRfcommScn(uuid, serviceName.c_str());
      if (const tBtSdpCallback report = r.sdpCallback)
        CStackLock::AfterUnlock([=] {
          report(context, info.peer, info.devClass, info.name.c_str(), uuid, serviceName.c_str(), channel);
        });
      return;
    }
    case kReqVideoCheck: {
      // Any record at all counts as success here; no client object is made.
      const LONG reported = numRecs ? 0 : status;
      if (const tBtVdpCallback report = r.videoCallback)
        CStackLock::AfterUnlock([=] { report(context, reported, info.peer); });
      return;
    }
    case kReqSerial:
    case kReqDialup:
    case kReqFax:
    case kReqLanAccess: {
      // The four kinds share one path but keep separate callback fields. This chain must match the
      // one in ComPortRequest that stores them.
      tBtComPortCallback callback = r.type == kReqSerial   ? r.sppCallback
                                    : r.type == kReqDialup ? r.dunCallback
                                    : r.type == kReqFax    ? r.faxCallback
                                                           : r.lapCallback;
      CBtDialupApp* app = nullptr;
      INT32 kind = kSlotFree;
      if (numRecs) {
        const char* name = serviceName.c_str();
        switch (r.type) {
          case kReqSerial:
            app = new (std::nothrow) CBtSerialApp(context, callback, peer, uuid, name);
            kind = kSlotSerialApp;
            break;
          case kReqDialup:
            app = new (std::nothrow) CBtDialupApp(context, callback, peer, uuid, name);
            kind = kSlotDialupApp;
            break;
          case kReqFax:
            app = new (std::nothrow) CBtFaxApp(context, callback, peer, uuid, name);
            kind = kSlotFaxApp;
            break;
          default:
            app = new (std::nothrow) CBtLanAccessApp(context, callback, peer, uuid, name);
            kind = kSlotLanAccessApp;
            break;
        }
        if (app) {
          status = app->Start();
          // The port number becomes the slot index, so a port of 0 or one beyond the table is
          // treated as a failure even though the start succeeded.
          if (status == 0 && (app->m_comPort == 0 || app->m_comPort >= kSlots)) status = BTCOM_NO_MEMORY;
          if (status == 0) {
            BtConnSlot& slot = hub.m_ConnSlots[app->m_comPort];
            // The slot takes ownership of the new client, and whatever object was left in it is
            // deleted. The return here keeps the app from being deleted below.
            delete std::exchange(slot.object, app);
            slot.kind = kind;
            return;
          }
        }
      }
      // Reached when nothing was found, the object could not be made or its start failed. A null
      // app is fine for delete.
      delete app;
      if (callback)
        CStackLock::AfterUnlock(
            [=] { callback(context, info.peer, info.devClass, info.name.c_str(), uuid, 0, status); });
      return;
    }
    case kReqGroupNetwork: {
      // Records alone do not suffice: the device record must hold the requested class as well.
      if (numRecs && rec && rec->HoldsUuid(uuid)) {
        // The service object is made on first use and kept in the hub for later connections.
        if (!hub.m_pLapService)
          hub.m_pLapService = new (std::nothrow) CBtLanAccessService(context, nullptr, nullptr);
        status = hub.m_pLapService
                     ? hub.m_pLapService->Connect(context, r.gnwCallback, peer, uuid, serviceName.c_str())
                     : BTCOM_NO_MEMORY;
      }
      if (status == 0) return;
      // Only an empty result without an error is retried, only for the two PAN classes, and only
      // while the counter is 1. Setting it to 2 before the thread starts limits this to one retry.
      // For example, an empty search for 0x1116 is followed by one for 0x1117, and if that is
      // empty too, the caller gets BTCOM_NOT_FOUND.
      if (numRecs == 0 && resultCode == 0 && (cls == 0x1116 || cls == 0x1117) && r.gnwRetry == 1) {
        r.gnwRetry = 2;
        std::thread(requests::GroupNetworkRetry).detach();
        return;
      }
      if (const tBtGnwCallback report = r.gnwCallback)
        CStackLock::AfterUnlock([=] { report(context, info.peer, info.devClass, info.name.c_str(), uuid, status); });
      return;
    }
    case kReqHeadset: {
      if (numRecs && rec) {
        if (cls == 0x110B) {
          if (rec->FindServiceRecord(uuid, nullptr)) {
            status = CBtAvApp::connect(context, r.headsetConnectCallback, peer, info.name.c_str());
          } else {
            TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::service_discovery_cb - AV SINK is not found");
            status = BTCOM_NOT_FOUND;
          }
        } else if ((cls == 0x111E || cls == 0x1108) && rec->FindServiceRecord(uuid, nullptr)) {
          // If no service is running yet, one is made and marked as created for this connection,
          // which tells it apart from one that was there before. An existing service is used with
          // its mark unchanged.
          if (!hub.m_pHagService) {
            hub.m_pHagService = new (std::nothrow) CBtHeadsetAGService(context, nullptr, 0x1112);
            if (hub.m_pHagService) hub.m_pHagService->m_createdForConnection = true;
          }
          status = hub.m_pHagService ? hub.m_pHagService->Connect(context, r.headsetConnectCallback, peer, cls,
                                                                  info.name.c_str(), r.headsetOption)
                                     : BTCOM_NO_MEMORY;
        } else {
          TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::service_discovery_cb service %x is not found", cls);
          status = BTCOM_NOT_FOUND;
        }
      } else if (numRecs == 0) {
        TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::service_discovery_cb - no services found");
      }
      if (status == 0) return;
      if (const tBtAudioCallback report = r.headsetConnectCallback)
        CStackLock::AfterUnlock([=] { report(context, info.peer, info.devClass, info.name.c_str(), cls, status); });
      return;
    }
    case kReqGateway: {
      if (numRecs && rec) {
        if (cls == 0x110A) {
          if (rec->FindServiceRecord(uuid, nullptr)) {
            if (!hub.m_pAvSink) hub.m_pAvSink = new (std::nothrow) CBtAvSnk(context, nullptr, 0x110B);
            status = hub.m_pAvSink ? hub.m_pAvSink->Connect(context, r.gatewayCallback, peer, info.name.c_str())
                                   : BTCOM_NO_MEMORY;
          } else {
            TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::service_discovery_cb - AV SOURCE is not found");
            status = BTCOM_NOT_FOUND;
          }
        } else {
          // Every class other than 0x110A goes to the headset service, which receives the full
          // UUID and not just the short class.
          if (!hub.m_pHspService) {
            hub.m_pHspService = new (std::nothrow) CBtHeadsetService(context, nullptr, 0x1108);
            if (hub.m_pHspService) hub.m_pHspService->m_createdForConnection = true;
          }
          status = hub.m_pHspService ? hub.m_pHspService->Connect(context, r.gatewayCallback, peer, uuid,
                                                                  info.name.c_str())
                                     : BTCOM_NO_MEMORY;
        }
      }
      if (status == 0) return;
      if (const tBtAudioCallback report = r.gatewayCallback)
        CStackLock::AfterUnlock([=] { report(context, info.peer, info.devClass, info.name.c_str(), cls, status); });
      return;
    }
    case kReqOppPull:
    case kReqOppPush:
    case kReqOppExchange:
    case kReqOppOpen: {
      const INT32 type = r.type;
      // Open requests have a callback field of their own; pull, push and exchange share one, as
      // stored by OppRequest.
      const tBtOppCallback callback = type == kReqOppOpen ? r.oppOpenCallback : r.oppCallback;
      if (numRecs) {
        // An older client is deleted before its pointer is replaced, so that it does not leak. The
        // pull file is passed only for pull and exchange, and the option only for pull.
        delete hub.m_pOppApp;
        hub.m_pOppApp = new (std::nothrow)
            CBtOppApp(context, callback, r.oppProgressCallback, peer, uuid, serviceName.c_str(),
                      type == kReqOppPull || type == kReqOppExchange ? r.pullFile : nullptr,
                      type == kReqOppPull ? r.oppOption : 0);
        if (CBtOppApp* app = hub.m_pOppApp) {
          status = type == kReqOppPull   ? app->Pull(r.handle)
                   : type == kReqOppPush ? app->PushFile(r.handle, r.pushFile)
                   : type == kReqOppExchange ? app->Exchange(r.handle, r.pushFile)
                                             : app->OpenConnect(r.handle);
        }
      }
      if (status == 0) return;
      // Removing the failed client matters beyond memory: OppRequest refuses every new request
      // while m_pOppApp is set.
      delete std::exchange(hub.m_pOppApp, nullptr);
      // The operation number tells the caller which call failed: 1 for push, 2 for pull, 3 for
      // exchange and 6 for open.
      const LONG operation = type == kReqOppPull ? 2 : type == kReqOppPush ? 1 : type == kReqOppExchange ? 3 : 6;
      if (callback)
        CStackLock::AfterUnlock([=] {
          callback(context, info.peer, info.devClass, info.name.c_str(), uuid, operation, status, u"");
        });
      return;
    }
    case kReqPrint: {
      if (numRecs) {
        // Printing shares the request path and callbacks of object push, but has its own client
        // object.
        delete hub.m_pBppApp;
        hub.m_pBppApp = new (std::nothrow)
            CBtBppApp(context, r.oppCallback, r.oppProgressCallback, peer, serviceName.c_str());
        if (hub.m_pBppApp) status = hub.m_pBppApp->Push(r.pushFile);
      }
      if (status == 0) return;
      delete std::exchange(hub.m_pBppApp, nullptr);
      if (const tBtOppCallback callback = r.oppCallback)
        CStackLock::AfterUnlock(
            [=] { callback(context, info.peer, info.devClass, info.name.c_str(), uuid, 1, status, u""); });
      return;
    }
    case kReqFtp: {
      const UINT16 slot = r.slot;
      const LONG handle = r.handle;
      IFTPSink* sink = r.ftpSink;
      // The slot was picked when the request was made. The range test here and at the removal
      // below keeps a wrong number from reaching outside the table.
      if (numRecs && slot < kFtpClients) {
        delete hub.m_pFtpApps[slot];
        hub.m_pFtpApps[slot] = new (std::nothrow) CBtFtpApp(handle, sink, peer, uuid, serviceName.c_str());
        if (hub.m_pFtpApps[slot]) status = hub.m_pFtpApps[slot]->Open();
      }
      if (status == 0) return;
      if (slot < kFtpClients) delete std::exchange(hub.m_pFtpApps[slot], nullptr);
      // The sink is told the same handle that the caller received when it made the request, so it
      // can match the two.
      if (sink) CStackLock::AfterUnlock([=] { sink->OnOpen(handle, 1, status); });
      return;
    }
    case kReqSync: {
      GUID chosen = uuid;
      if (numRecs) {
        // The protocol can be chosen only now, since it depends on what the device record holds
        // after the search. The failure report then names the chosen class, not the requested one.
        chosen = requests::ChooseSyncProtocol(rec);
        delete hub.m_pSyncApp;
        hub.m_pSyncApp = new (std::nothrow)
            CBtSyncApp(context, r.syncCallback, r.syncCallback2, r.syncCallback3, peer, chosen, serviceName.c_str(),
                       r.syncDataTypes);
        if (hub.m_pSyncApp) status = hub.m_pSyncApp->Synchronize(r.backup, r.backupPath);
      }
      if (status == 0) return;
      delete std::exchange(hub.m_pSyncApp, nullptr);
      if (const tBtSyncCallback report = r.syncCallback)
        CStackLock::AfterUnlock([=] { report(context, info.peer, info.devClass, info.name.c_str(), chosen, status); });
      return;
    }
    case kReqHid: {
      const UINT16 slot = r.slot;
      const tBtHidCallback report = r.hidCallback;
      if (slot >= kSevenApps) return;
      // Nothing found: the slot is emptied and the status is a search error if there was one, else
      // BTCOM_NOT_FOUND.
      if (!numRecs) {
        delete std::exchange(hub.m_pHidApps[slot], nullptr);
        status = resultCode ? resultCode : BTCOM_NOT_FOUND;
      } else {
        delete hub.m_pHidApps[slot];
        auto* app = new (std::nothrow) CBtApp("CBtHidApp", context, peer, requests::UuidOf(0x1124), "");
        hub.m_pHidApps[slot] = app;
        status = app ? app->Start() : BTCOM_NO_MEMORY;
        // A client whose start failed must leave the slot, or HidConnect would take the peer as
        // already served and return 0.
        if (status != 0) delete std::exchange(hub.m_pHidApps[slot], nullptr);
      }
      if (status == 0) return;
      if (report) CStackLock::AfterUnlock([=] { report(context, info.peer, 0, status); });
      return;
    }
    // A cancelled request ends silently. Busy was already cleared above, so new requests can
    // start.
    case kReqCancelled:
      return;
    default:
      TracePrintf(TRACE_TYPE_GENERIC, "BtComIf::service_discovery_cb - unknown type: %d", static_cast<int>(r.type));
      return;
  }
}

// ---- The requests ---------------------------------------------------------------------------------

namespace {
namespace requests {

// The common client request of the serial family (types 1 to 4).
LONG ComPortRequest(const char* lockName, INT32 type, void* context, tBtComPortCallback callback, const BD_ADDR peer,
                    const GUID& uuid, const char* name) {
  CBtComIf& hub = CBtComIf::Hub();
  CStackLock lock(lockName);
  // Uses the wider test, so a second serial-type client is also refused while an earlier one is
  // still connecting.
  if (Busy(hub)) return BTCOM_BUSY;
  // A dial-up client and a LAN access client exclude each other, in both directions, when
  // m_nOsVersion is negative.
  if (type == kReqDialup && HasClientOfKind(hub, kSlotLanAccessApp) && hub.m_nOsVersion < 0)
    return BTCOM_DUN_LAP_CONFLICT;
  if (type == kReqLanAccess && HasClientOfKind(hub, kSlotDialupApp) && hub.m_nOsVersion < 0)
    return BTCOM_DUN_LAP_CONFLICT;
  // The conditional chain names a field, not a value, so the one assignment stores the callback in
  // the field that service_discovery_cb reads for this type.
  BtConnRequest& r = Record(peer, name, context, uuid);
  (type == kReqSerial ? r.sppCallback : type == kReqDialup ? r.dunCallback : type == kReqFax ? r.faxCallback
                                                                                               : r.lapCallback) =
      callback;
  return Begin(peer, uuid, type);
}

}  // namespace requests
}  // namespace

LONG CBtComIf::SPPCreateConnection(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid,
                                   const char* name, BOOL server) {
  // A server has no peer to search, so this path bypasses the request record and the busy test.
  if (server) return SppCreateServer(context, callback, uuid, name);
  return requests::ComPortRequest("SPPCreateConnection", kReqSerial, context, callback, peer, uuid, name);
}

LONG CBtComIf::DUNCreateConnection(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid,
                                   const char* name, BOOL server) {
  if (server) return DunCreateServer(context, callback, uuid);
  return requests::ComPortRequest("DUNCreateConnection", kReqDialup, context, callback, peer, uuid, name);
}

LONG CBtComIf::FAXCreateConnection(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid,
                                   const char* name, BOOL server) {
  if (server) return FaxCreateServer(context, callback, uuid);
  return requests::ComPortRequest("FAXCreateConnection", kReqFax, context, callback, peer, uuid, name);
}

LONG CBtComIf::LAPCreateConnection(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid,
                                   const char* name, BOOL server) {
  if (server) return LapCreateServer(context, callback, uuid);
  return requests::ComPortRequest("LAPCreateConnection", kReqLanAccess, context, callback, peer, uuid, name);
}

LONG CBtComIf::HSPConnectGateway(void* context, tBtAudioCallback callback, const BD_ADDR peer, const char* name,
                                 UINT16 serviceClass) {
  CBtComIf& hub = Hub();
  CStackLock lock("HSPConnectGateway");
  if (g_BtConnRequest.busy) return BTCOM_BUSY;
  // Class 0 is let through together with the three gateway classes; any other value is refused
  // before the request record is touched.
  if (serviceClass != 0 && serviceClass != 0x110A && serviceClass != 0x1112 && serviceClass != 0x111F)
    return BTCOM_NOT_FOUND;
  BtConnRequest& r = g_BtConnRequest;
  std::memcpy(r.peer, peer, sizeof(BD_ADDR));
  requests::CopyName(name);
  r.context = context;
  r.gatewayCallback = callback;
  r.service = requests::UuidOf(serviceClass);
  // The type is recorded here and not left to Begin, because DisconnectingThread starts the search
  // without Begin and picks its failure callback by type.
  r.type = kReqGateway;
  const UINT32 mask = requests::MaskOfConnectedAudio(hub, serviceClass);
  if (TraceInfoOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "HSPConnectGateway: getMaskOfConnectedAudio returned 0x%x", mask);
  const GUID search = serviceClass == 0x110A ? requests::UuidOf(0x110A) : requests::UuidOf(0x1112);
  return requests::StartAudioRequest(peer, search, serviceClass, mask, kReqGateway);
}

LONG CBtComIf::HAGConnectHeadsetImpl(void* context, tBtAudioCallback callback, const BD_ADDR peer,
                                     const char* name, UINT16 serviceClass, BOOL byUser) {
  CBtComIf& hub = Hub();
  CStackLock lock("HAGConnectHeadsetImpl");
  // Device down may be waiting for the calling thread: it must not start anything new.
  if (CInsHeadsetsHub::Stopped()) return BTCOM_BUSY;
  if (g_BtConnRequest.busy) {
    TracePrintf(TRACE_TYPE_GENERIC, "HAGConnectHeadsetImpl: discovery is active");
    return BTCOM_BUSY;
  }
  // Checked before Record, so a wrong class leaves the request fields as they were.
  if (serviceClass != 0 && serviceClass != 0x1108 && serviceClass != 0x110B && serviceClass != 0x111E) {
    TracePrintf(TRACE_TYPE_GENERIC, "HAGConnectHeadsetImpl: wrong uuid");
    return BTCOM_NOT_FOUND;
  }
  BtConnRequest& r = requests::Record(peer, name, context, requests::UuidOf(serviceClass));
  r.headsetConnectCallback = callback;
  // Needed ahead of the search for the same reason as in HSPConnectGateway: the disconnecting
  // thread reads it.
  r.type = kReqHeadset;
  r.headsetOption = byUser;
  // Here the mask is only a yes or no: any connection that has to go first sets bit 0. A connected
  // 0x110B counts only if 0x110B is itself requested, so it does not hold up a request for 0x1108.
  UINT32 mask = 0;
  for (UINT16 cls : {UINT16{0x110A}, UINT16{0x1112}, UINT16{0x111F}})
    if (requests::AudioClassConnected(hub, cls)) mask |= 1;
  if (serviceClass == 0x110B && requests::AudioClassConnected(hub, 0x110B)) mask |= 1;
  const LONG status = requests::StartAudioRequest(peer, requests::UuidOf(0x1108), serviceClass, mask, kReqHeadset);
  if (status != 0)
    TracePrintf(TRACE_TYPE_GENERIC, "HAGConnectHeadsetImpl: StartConnServiceDiscovery failed. res=0x%x",
                static_cast<unsigned>(status));
  return status;
}

BOOL CBtComIf::AudioServiceConnected(UINT16 serviceClass) {
  CStackLock lock("AudioServiceConnected");
  return requests::AudioClassConnected(Hub(), serviceClass) ? TRUE : FALSE;
}

LONG CBtComIf::GNWCreateConnection(void* context, tBtGnwCallback callback, const BD_ADDR peer, const GUID& uuid,
                                   const char* name, BOOL server) {
  CStackLock lock("GNWCreateConnection");
  // There is no server form of this call; it fails before the request record is touched.
  if (server) return E_FAIL;
  if (g_BtConnRequest.busy) return BTCOM_BUSY;
  BtConnRequest& r = requests::Record(peer, name, context, uuid);
  r.gnwCallback = callback;
  const LONG status = requests::Begin(peer, uuid, kReqGroupNetwork);
  // Arms the one retry, which service_discovery_cb allows only at 1. Setting it after Begin works
  // because the lock is still held, so an end of the search on another thread cannot look at it
  // yet.
  if (status == 0) r.gnwRetry = 1;
  return status;
}

LONG CBtComIf::FTPCreateClientConnection(IFTPSink* sink, const BD_ADDR peer, const GUID& uuid, const char* name,
                                         LONG* handle) {
  CBtComIf& hub = Hub();
  // Cleared first, so the caller holds 0 after every failure and a real handle only when 0 is
  // returned.
  if (handle) *handle = 0;
  CStackLock lock("FTPCreateClientConnection");
  if (g_BtConnRequest.busy) return BTCOM_BUSY;
  int slot = 0;
  for (; slot < kFtpClients && hub.m_pFtpApps[slot]; ++slot) {
    const CBtFtpApp* app = hub.m_pFtpApps[slot];
    if (app->m_connected && std::memcmp(app->m_peer, peer, sizeof(BD_ADDR)) == 0) return BTCOM_BUSY;
  }
  if (slot == kFtpClients) return BTCOM_EXISTS;
  // The sequence runs from 1 to 0xFFFF and skips 0 when it wraps, so a handle is never 0. It is
  // stored in the hub only after the search has started, so a failed request does not use up a
  // number.
  UINT16 sequence = static_cast<UINT16>(hub.m_wFtpSequence + 1);
  if (sequence == 0) sequence = 1;
  BtConnRequest& r = g_BtConnRequest;
  std::memcpy(r.peer, peer, sizeof(BD_ADDR));
  requests::CopyName(name);
  r.service = uuid;
  r.ftpSink = sink;
  r.slot = static_cast<UINT16>(slot);
  r.ftpSequence = sequence;
  // Sequence in the upper half, slot in the lower: sequence 3 and slot 2 give 0x00030002. A slot
  // that is used again gets a new sequence, so an old handle does not match the new client until
  // the numbers come round again.
  r.handle = static_cast<INT32>((static_cast<UINT32>(sequence) << 16) | static_cast<UINT32>(slot));
  const LONG status = requests::Begin(peer, uuid, kReqFtp);
  if (status == 0) {
    hub.m_wFtpSequence = sequence;
    if (handle) *handle = r.handle;
  }
  return status;
}

namespace {
namespace requests {

// Common start of the object push family and of printing. Each public call passes null or 0 for
// what it does not use, and since these are stored as well, no file name or option of an earlier
// request is left behind.
LONG OppRequest(const char* lockName, INT32 type, void* context, tBtOppCallback callback,
                tBtOppProgressCallback progress, const BD_ADDR peer, const GUID& uuid, const char* name,
                const char16_t* pullFile, const char16_t* pushFile, LONG option, LONG* oppHandle) {
  CBtComIf& hub = CBtComIf::Hub();
  CStackLock lock(lockName);
  // One client at a time: the object stays in m_pOppApp after its search has ended, so this test
  // is needed beside the busy flag.
  if (hub.m_pOppApp) return BTCOM_OPP_EXISTS;
  if (g_BtConnRequest.busy) return BTCOM_BUSY;
  BtConnRequest& r = Record(peer, name, context, uuid);
  // Must agree with the choice of callback in service_discovery_cb. A print request takes the
  // second branch, and its case there reads oppCallback too.
  if (type == kReqOppOpen) r.oppOpenCallback = callback;
  else r.oppCallback = callback;
  r.oppProgressCallback = progress;
  CopyWide(r.pullFile, pullFile);
  CopyWide(r.pushFile, pushFile);
  r.oppOption = option;
  // As there is only one such client at a time, the handle is the constant 1.
  r.handle = 1;
  if (oppHandle) *oppHandle = 1;
  return Begin(peer, uuid, type);
}

}  // namespace requests
}  // namespace

LONG CBtComIf::OPPPull(void* context, tBtOppCallback callback, tBtOppProgressCallback progress, const BD_ADDR peer,
                       const GUID& uuid, const char* name, const char16_t* file, LONG option, LONG* oppHandle) {
  return requests::OppRequest("OPPPull", kReqOppPull, context, callback, progress, peer, uuid, name, file, nullptr,
                              option, oppHandle);
}

LONG CBtComIf::OPPPush(void* context, tBtOppCallback callback, tBtOppProgressCallback progress, const BD_ADDR peer,
                       const GUID& uuid, const char* name, const char16_t* file, LONG option, LONG* oppHandle) {
  // Class 0x1118 is sent on as a print request, which ends in a CBtBppApp; every other class is an
  // ordinary push.
  const INT32 type = BtUuidToShort(uuid) == 0x1118 ? kReqPrint : kReqOppPush;
  return requests::OppRequest("OPPPush", type, context, callback, progress, peer, uuid, name, nullptr, file, option,
                              oppHandle);
}

LONG CBtComIf::OPPExchange(void* context, tBtOppCallback callback, tBtOppProgressCallback progress,
                           const BD_ADDR peer, const GUID& uuid, const char* name, const char16_t* pullFile,
                           const char16_t* pushFile, LONG option, LONG* oppHandle) {
  return requests::OppRequest("OPPExchange", kReqOppExchange, context, callback, progress, peer, uuid, name, pullFile,
                              pushFile, option, oppHandle);
}

LONG CBtComIf::OPPOpen(void* context, tBtOppCallback callback, const BD_ADDR peer, const GUID& uuid, const char* name,
                       LONG* oppHandle) {
  return requests::OppRequest("OPPOpen", kReqOppOpen, context, callback, nullptr, peer, uuid, name, nullptr, nullptr,
                              0, oppHandle);
}

namespace {
namespace requests {

LONG SyncRequest(const char* lockName, void* context, tBtSyncCallback callback, tBtSyncProgressCallback callback2,
                 tBtSyncObjectCallback callback3, const BD_ADDR peer, const GUID& uuid, const char* name,
                 LONG dataTypes, LONG backup, const char16_t* folder) {
  CBtComIf& hub = CBtComIf::Hub();
  CStackLock lock(lockName);
  // The client of an earlier synchronization blocks a new one for as long as it exists, even
  // though its search ended long ago.
  if (hub.m_pSyncApp) return BTCOM_SYNC_EXISTS;
  if (g_BtConnRequest.busy) return BTCOM_BUSY;
  BtConnRequest& r = Record(peer, name, context, uuid);
  r.syncCallback = callback;
  r.syncCallback2 = callback2;
  r.syncCallback3 = callback3;
  r.syncDataTypes = static_cast<INT32>(dataTypes);
  r.backup = static_cast<INT32>(backup);
  // A null folder, as SYNCSynchronize passes, clears the path of an earlier backup.
  CopyWide(r.backupPath, folder);
  return Begin(peer, uuid, kReqSync);
}

// Combines the stored settings with the caller's mask. All four settings on give 0x35, and a mask
// of 0x11 leaves 0x11. Mask 0 means no restriction, not an empty selection. The mask can only take
// types away: one that is switched off in the settings stays off.
LONG SyncDataTypes(LONG mask) {
  CBTSYNCAppCfg app;
  app.Read();
  LONG types = (app.m_syncBusinessCards ? 1 : 0) | (app.m_syncCalendarItems ? 4 : 0) | (app.m_syncNotes ? 0x10 : 0) |
               (app.m_syncEmailMessages ? 0x20 : 0);
  if (mask) types &= mask;
  return types;
}

}  // namespace requests
}  // namespace

LONG CBtComIf::SYNCSynchronize(void* context, tBtSyncCallback callback, tBtSyncProgressCallback callback2,
                               tBtSyncObjectCallback callback3, const BD_ADDR peer, const GUID& uuid, const char* name,
                               LONG dataTypes) {
  return requests::SyncRequest("SYNCSynchronize", context, callback, callback2, callback3, peer, uuid, name,
                               requests::SyncDataTypes(dataTypes), 0, nullptr);
}

LONG CBtComIf::SYNCBackup(void* context, tBtSyncCallback callback, tBtSyncProgressCallback callback2,
                          tBtSyncObjectCallback callback3, const BD_ADDR peer, const GUID& uuid, const char16_t* folder,
                          LONG dataTypes) {
  // Unlike SYNCSynchronize, the caller's data types are used as given, without the stored
  // settings. The 1 marks the request as a backup into the folder.
  return requests::SyncRequest("SYNCBackup", context, callback, callback2, callback3, peer, uuid,
                               "IrMC Synchronization", dataTypes, 1, folder);
}

LONG CBtComIf::HidConnect(void* context, tBtHidCallback callback, const BD_ADDR peer) {
  CBtComIf& hub = Hub();
  CStackLock lock("HidConnect");
  if (g_BtConnRequest.busy) return BTCOM_BUSY;
  int free = -1;
  // The scan goes over all slots even after a free one is found, since the peer's client may sit
  // further on. A peer that already has one gets 0 without a new search, and the callback is not
  // stored.
  for (int i = 0; i < kSevenApps; ++i) {
    if (hub.m_pHidApps[i] && std::memcmp(hub.m_pHidApps[i]->m_peer, peer, sizeof(BD_ADDR)) == 0) return 0;
    if (!hub.m_pHidApps[i] && free < 0) free = i;
  }
  if (free < 0) return BTCOM_NO_MEMORY;
  BtConnRequest& r = g_BtConnRequest;
  std::memcpy(r.peer, peer, sizeof(BD_ADDR));
  // The slot is only noted, not filled. The busy flag keeps another HidConnect from choosing the
  // same one before the search ends.
  r.slot = static_cast<UINT16>(free);
  r.context = context;
  r.hidCallback = callback;
  r.service = requests::UuidOf(0x1124);
  return requests::Begin(peer, r.service, kReqHid);
}

LONG CBtComIf::SDPDiscovery(void* context, tBtSdpCallback callback, const BD_ADDR peer, const GUID& uuid,
                            const char* serviceName) {
  CStackLock lock("SDPDiscovery");
  // Refused not only during a search but also while a serial-type client is still connecting.
  if (requests::Busy(Hub())) return BTCOM_BUSY;
  BtConnRequest& r = g_BtConnRequest;
  std::memcpy(r.peer, peer, sizeof(BD_ADDR));
  requests::CopyName(serviceName ? serviceName : "");
  r.context = context;
  r.service = uuid;
  r.sdpCallback = callback;
  // The result comes through the callback with the channel found for the service name, or 0.
  return requests::Begin(peer, uuid, kReqSdp);
}

LONG CBtComIf::VDPCheckForSDPRecord(void* context, tBtVdpCallback callback, const BD_ADDR peer) {
  CStackLock lock("VDPCheckForSDPRecord");
  if (g_BtConnRequest.busy) return BTCOM_BUSY;
  BtConnRequest& r = g_BtConnRequest;
  std::memcpy(r.peer, peer, sizeof(BD_ADDR));
  r.context = context;
  r.videoCallback = callback;
  // The service is stored so that Begin and the end of the search use the same UUID. The service
  // name is left as it was, because the video check does not read it.
  r.service = requests::UuidOf(0x1303);
  return requests::Begin(peer, r.service, kReqVideoCheck);
}

}  // namespace tarnwell
