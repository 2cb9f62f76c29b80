// The operations by profile: the server singletons made and removed, and the client-side steering
// of running clients (abort, close, folder operations, conflict answers, disconnections).
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "tarnwell/config/service_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_neighbours.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"
#include "tarnwell/sync/irmc/irmc_engines.h"

namespace tarnwell {

namespace {
namespace profile_ops {

// The all-FF address stands for any peer. The disconnect calls use it in place of a null address.
const BD_ADDR kAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool IsAny(const BD_ADDR peer) { return std::memcmp(peer, kAny, sizeof kAny) == 0; }
// The size is taken from the type because an array parameter is really a pointer, and its own size
// would be that of a pointer. Both addresses must be non-null.
bool Same(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, sizeof(BD_ADDR)) == 0; }

// The text goes through "%s", so a percent sign in it is printed and not read as a format.
void TraceInfo(const char* text) {
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "%s", text);
}

// The family rule: under the lock, the exists code when present; else made, stored and started,
// and destroyed again when its start fails.
template <class T, class Make>
LONG CreateSingleton(const char* lockName, T*& member, LONG existsCode, Make make) {
  // Held from the test to the end of Start, so two callers can't both find the member empty and
  // make two servers.
  CStackLock lock(lockName);
  if (member) return existsCode;
  T* object = make();
  if (!object) return BTCOM_NO_MEMORY;
  // Stored before Start, so code that runs during the start already finds the server through the
  // hub. A failed start must therefore clear the member again.
  member = object;
  const LONG status = object->Start();
  if (status != 0) {
    delete object;
    member = nullptr;
  }
  return status;
}

// The caller chooses the answer for a missing server: 0 makes a repeated removal succeed, while an
// error code reports it. The member is cleared before the destructor runs, so code called from
// there sees no server.
template <class T>
LONG RemoveSingleton(const char* lockName, T*& member, LONG absentCode) {
  CStackLock lock(lockName);
  if (!member) return absentCode;
  delete std::exchange(member, nullptr);
  return 0;
}

// A started new server replaces the old one (dial-up, fax).
template <class T>
LONG ReplaceServer(const char* lockName, T*& member, T* object) {
  // The new object was made by the caller before this lock and belongs to this function on every
  // path. A null pointer means that its allocation failed.
  CStackLock lock(lockName);
  if (!object) return BTCOM_NO_MEMORY;
  // Started while the old server still exists, so a failed start deletes only the new one and
  // leaves the old in service.
  const LONG status = object->Start();
  if (status != 0) {
    delete object;
    return status;
  }
  delete std::exchange(member, object);
  return 0;
}

// Removes a client application of the kind from the slot: 1 when the slot holds another kind.
LONG RemoveClientSlot(CBtComIf& hub, BYTE port, INT32 kind) {
  // The caller must hold the stack lock. If port 5 holds a fax client and a dial-up client is to
  // be removed, the result is 1 and the slot keeps its client.
  if (port >= CBtComIf::kSlots) return 1;
  BtConnSlot& slot = hub.m_ConnSlots[port];
  if (slot.kind != kind) return 1;
  // The slot is marked free before the object is destroyed, so the destructor's callees see an
  // empty slot.
  slot.kind = kSlotFree;
  delete std::exchange(slot.object, nullptr);
  return 0;
}

// The one receiver of LAN access events. LapForward uses this pair and ignores the context it is
// given.
tBtComPortCallback g_lapCallback = nullptr;
void* g_lapContext = nullptr;

void LapForward(void*, const BD_ADDR peer, const DEV_CLASS devClass, const char* name, const GUID& uuid, UINT16 port,
                LONG status) {
  // Events that arrive after LAPRemoveConnection has cleared the callback are dropped here.
  if (g_lapCallback) g_lapCallback(g_lapContext, peer, devClass, name, uuid, port, status);
}

}  // namespace profile_ops
}  // namespace

// The new server is made and started first, and only then is its port's slot looked at. Every
// refusal after the allocation deletes the new server.
LONG CBtComIf::SppCreateServer(void* context, tBtComPortCallback callback, const GUID& uuid, const char* name) {
  CBtComIf& hub = Hub();
  CStackLock lock("SPPCreateConnection");
  auto* service = new (std::nothrow) CBtSerialService(context, callback, uuid, name);
  if (!service) return BTCOM_NO_MEMORY;
  const LONG status = service->Start();
  const BYTE port = service->m_comPort;
  // Port 0 means that the configuration gave none. A start error wins over the port error: status
  // 5 returns 5, while status 0 with port 0 returns BTCOM_NOT_FOUND.
  if (status != 0 || port == 0 || port >= kSlots) {
    delete service;
    return status != 0 ? status : BTCOM_NOT_FOUND;
  }
  BtConnSlot& slot = hub.m_ConnSlots[port];
  // An older serial server on the same port gives way to the new one, which is already started by
  // now.
  if (slot.kind == kSlotSerialService) delete slot.object;
  else if (slot.object) {
    // Another kind holds the port: it stays, the new server does not run.
    delete service;
    return BTCOM_BUSY;
  }
  slot.kind = kSlotSerialService;
  slot.object = service;
  if (!context) hub.m_bSppAutoStarted[port] = 1;
  return 0;
}

// The service is made while the arguments are evaluated, thus before ReplaceServer takes the lock.
LONG CBtComIf::DunCreateServer(void* context, tBtComPortCallback callback, const GUID& uuid) {
  return profile_ops::ReplaceServer("DUNCreateConnection", Hub().m_pDunService,
                                    new (std::nothrow) CBtDialupService(context, callback, &uuid));
}

LONG CBtComIf::FaxCreateServer(void* context, tBtComPortCallback callback, const GUID& uuid) {
  return profile_ops::ReplaceServer("FAXCreateConnection", Hub().m_pFaxService,
                                    new (std::nothrow) CBtFaxService(context, callback, &uuid));
}

// A service that is already there is kept and started again, so repeated calls don't make a second
// one.
LONG CBtComIf::LapCreateServer(void* context, tBtComPortCallback callback, const GUID& uuid) {
  CBtComIf& hub = Hub();
  CStackLock lock("LAPCreateConnection");
  // The first caller stays the receiver of events until a failed start or LAPRemoveConnection
  // clears the pair; later callers don't replace it.
  if (!profile_ops::g_lapCallback) {
    profile_ops::g_lapCallback = callback;
    profile_ops::g_lapContext = context;
  }
  // One attempt to install, then a second look, since InstallNdis reports nothing itself.
  if (!CBtLanAccessService::IsNdisInstalled()) {
    CBtLanAccessService::InstallNdis();
    if (!CBtLanAccessService::IsNdisInstalled()) return BTCOM_DEVICE_MISSING;
  }
  if (!hub.m_pLapService)
    hub.m_pLapService = new (std::nothrow) CBtLanAccessService(context, profile_ops::LapForward, &uuid);
  if (!hub.m_pLapService) return BTCOM_NO_MEMORY;
  const LONG status = hub.m_pLapService->Start();
  // A failed start removes the service even if it existed before this call, and frees the callback
  // so that the next caller can register its own.
  if (status != 0) {
    delete std::exchange(hub.m_pLapService, nullptr);
    profile_ops::g_lapCallback = nullptr;
    profile_ops::g_lapContext = nullptr;
  }
  return status;
}

// Makes the headset service together with the audio sink. The sink is optional: without a second
// audio device only the headset is started.
LONG CBtComIf::HSPCreateServerConnection(void* context, tBtAudioCallback callback) {
  CBtComIf& hub = Hub();
  const int mode = BTM_GetDeviceMode();
  // Mode 2 needs no audio device. The test and the installation run before the lock is taken, so
  // the stack is not held up meanwhile.
  if (mode != 2 && !IsBtAudioDevicePresent(0)) {
    InstallBtAudioDevice(0);
    if (!IsBtAudioDevicePresent(0)) return BTCOM_DEVICE_MISSING;
  }
  CStackLock lock("HSPCreateServerConnection");
  // An explicit request takes over objects that were made for one connection. HSPDisconnectGateway
  // deletes the headset only while this flag is set, so clearing it keeps the server after a
  // disconnect.
  if (hub.m_pAvSink) hub.m_pAvSink->m_createdForConnection = false;
  if (hub.m_pHspService) {
    hub.m_pHspService->m_createdForConnection = false;
    return BTCOM_BUSY;
  }
  auto* headset = new (std::nothrow) CBtHeadsetService(context, callback, 0x1108);
  if (!headset) return BTCOM_NO_MEMORY;
  hub.m_pHspService = headset;
  if (!hub.m_pAvSink) {
    // Device 1 serves the sink, as device 0 above serves the headset.
    bool present = mode == 2 || IsBtAudioDevicePresent(1);
    if (!present) {
      InstallBtAudioDevice(1);
      present = IsBtAudioDevicePresent(1);
    }
    if (present) {
      hub.m_pAvSink = new (std::nothrow) CBtAvSnk(context, callback, 0x110B);
      if (!hub.m_pAvSink) {
        // The headset was stored but not yet started, so deleting it is all there is to undo.
        delete std::exchange(hub.m_pHspService, nullptr);
        return BTCOM_NO_MEMORY;
      }
    }
  }
  headset->m_createdForConnection = false;
  LONG status = headset->Start();
  // The sink starts only after the headset has succeeded, so the status returned is that of the
  // first start that failed.
  if (status == 0 && hub.m_pAvSink) status = hub.m_pAvSink->Start();
  // The two stand or fall together: if either start fails both are deleted, also a sink that was
  // there before the call.
  if (status != 0) {
    delete std::exchange(hub.m_pHspService, nullptr);
    delete std::exchange(hub.m_pAvSink, nullptr);
  }
  return status;
}

LONG CBtComIf::HAGCreateServerConnection(void* context, tBtAudioCallback callback) {
  CBtComIf& hub = Hub();
  if (BTM_GetDeviceMode() != 2 && !IsBtAudioDevicePresent(0)) {
    InstallBtAudioDevice(0);
    if (!IsBtAudioDevicePresent(0)) return BTCOM_DEVICE_MISSING;
  }
  CStackLock lock("HAGCreateServerConnection");
  // Tested here as well as in CreateSingleton, because an existing gateway must have its flag
  // cleared before the refusal.
  if (hub.m_pHagService) {
    hub.m_pHagService->m_createdForConnection = false;
    return BTCOM_BUSY;
  }
  // Takes the stack lock a second time on the same thread, so CStackLock has to allow nesting.
  return profile_ops::CreateSingleton("HAGCreateServerConnection", hub.m_pHagService, BTCOM_BUSY, [&] {
    return new (std::nothrow) CBtHeadsetAGService(context, callback, 0x1112);
  });
}

// The lambda captures by reference, which holds because CreateSingleton calls it before this
// function returns.
LONG CBtComIf::OPPCreateServerConnection(const GUID* guid) {
  return profile_ops::CreateSingleton("OPPCreateServerConnection", Hub().m_pOppService, BTCOM_OPP_EXISTS,
                                      [&] { return new (std::nothrow) CBtOppService(guid); });
}

// Reports an existing phone-book server with the same code as an existing object push server.
LONG CBtComIf::PbapPseCreateServerConnection() {
  return profile_ops::CreateSingleton("PbapPseCreateServerConnection", Hub().m_pPbapService, BTCOM_OPP_EXISTS,
                                      [] { return new (std::nothrow) CBtPbapPseSvc(); });
}

// The print flag picks one of two members. The choice is passed as a reference, so CreateSingleton
// stores into the chosen member and the other stays as it was.
LONG CBtComIf::BIPCreateServerConnection(const GUID* guid, BOOL print) {
  CBtComIf& hub = Hub();
  return profile_ops::CreateSingleton("BIPCreateServerConnection",
                                      print ? hub.m_pBipPrintService : hub.m_pBipStoreService, BTCOM_BIP_EXISTS,
                                      [&] { return new (std::nothrow) CBtBipService(guid, print); });
}

LONG CBtComIf::BPPCreateServerConnection() {
  return profile_ops::CreateSingleton("BPPCreateServerConnection", Hub().m_pBppService, BTCOM_PRINT_EXISTS,
                                      [] { return new (std::nothrow) CBtBppService(); });
}

LONG CBtComIf::SYNCCreateServerConnection(const GUID* guid) {
  return profile_ops::CreateSingleton("SYNCCreateServerConnection", Hub().m_pSyncService, BTCOM_SYNC_EXISTS,
                                      [&] { return new (std::nothrow) CBtSyncService(guid); });
}

LONG CBtComIf::FTPCreateServerConnection(const GUID* guid) {
  return profile_ops::CreateSingleton("FTPCreateServerConnection", Hub().m_pFtpService, BTCOM_EXISTS,
                                      [&] { return new (std::nothrow) CBtFtpService(guid); });
}

LONG CBtComIf::VDPCreateServerConnection(const GUID* guid) {
  return profile_ops::CreateSingleton("VDPCreateServerConnection", Hub().m_pVdpService, BTCOM_EXISTS,
                                      [&] { return new (std::nothrow) CBtVdpService(guid); });
}

// Sets up the three printing servers: cable replacement here, then imaging print and basic
// printing through their own calls.
LONG CBtComIf::HCRPCreateConnection(void* context, tBtComPortCallback, const BD_ADDR, const GUID* guid, const char*) {
  CBtComIf& hub = Hub();
  LONG status = 0;
  {
    CStackLock lock("HCRPCreateConnection");
    if (hub.m_pHcrpService) {
      status = BTCOM_PRINT_EXISTS;
    } else {
      auto* hcrp = new (std::nothrow) CBtHcrpService(context, guid);
      status = hcrp ? hcrp->Start() : BTCOM_NO_MEMORY;
      // Leaves the local pointer null, so the store below puts null into the hub after a failed
      // start. Unlike in CreateSingleton, the member is set only after Start.
      if (status != 0) delete std::exchange(hcrp, nullptr);
      hub.m_pHcrpService = hcrp;
    }
  }
  if (status != 0 && TraceDetailOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::HCRPCreateConnection: failed, err: %d", static_cast<int>(status));
  // The imaging print server gets its GUID from its own configuration entry, not from the caller's
  // argument.
  CBTBIPServiceCfg bip;
  bip.Read();
  const LONG bipStatus = BIPCreateServerConnection(&bip.m_guid, TRUE);
  const LONG bppStatus = BPPCreateServerConnection();
  // One working server of the three is enough. If cable replacement fails but basic printing
  // starts, the result is 0; only when all three fail is the cable replacement status returned.
  return status != 0 && bipStatus != 0 && bppStatus != 0 ? status : 0;
}

// Returns 0 when the object was removed and 1 when the port is out of range or holds another kind.
int CBtComIf::SPPRemoveConnection(BOOL server, BYTE port) {
  CStackLock lock("SPPRemoveConnection");
  return profile_ops::RemoveClientSlot(Hub(), port, server ? kSlotSerialService : kSlotSerialApp);
}

// For the server the port is not used, and a missing server counts as removed. For a client the
// port selects the slot.
LONG CBtComIf::DUNRemoveConnection(void*, BOOL server, BYTE port) {
  if (server) return profile_ops::RemoveSingleton("DUNRemoveConnection", Hub().m_pDunService, 0);
  CStackLock lock("DUNRemoveConnection");
  return profile_ops::RemoveClientSlot(Hub(), port, kSlotDialupApp);
}

LONG CBtComIf::FAXRemoveConnection(void*, BOOL server, BYTE port) {
  if (server) return profile_ops::RemoveSingleton("FAXRemoveConnection", Hub().m_pFaxService, 0);
  CStackLock lock("FAXRemoveConnection");
  return profile_ops::RemoveClientSlot(Hub(), port, kSlotFaxApp);
}

// The value has two meanings: the port of a client, or for the server the number that
// RemoveConnection interprets.
LONG CBtComIf::LAPRemoveConnection(void*, BOOL server, LONG value) {
  CBtComIf& hub = Hub();
  CStackLock lock("LAPRemoveConnection");
  if (!server) return profile_ops::RemoveClientSlot(hub, static_cast<BYTE>(value), kSlotLanAccessApp);
  // Cleared for any server value, so from here on LapForward passes nothing on until
  // LapCreateServer registers a callback again.
  profile_ops::g_lapCallback = nullptr;
  profile_ops::g_lapContext = nullptr;
  // 0x1102 ends the whole service and deletes it; 130 only frees connection slot 2 and the service
  // stays.
  if (hub.m_pLapService && hub.m_pLapService->RemoveConnection(static_cast<UINT16>(value & 0xFFFF)))
    delete std::exchange(hub.m_pLapService, nullptr);
  return 0;
}

// A null peer ends the whole service. An address is looked for among the client slots first and
// goes to the service only when no client has it.
LONG CBtComIf::LAPDisconnect(const BD_ADDR peer) {
  CBtComIf& hub = Hub();
  CStackLock lock("LAPDisconnect");
  if (!peer) {
    delete std::exchange(hub.m_pLapService, nullptr);
    return 0;
  }
  // The LAN access client of that peer (another peer's link stays).
  for (int port = 0; port < kSlots; ++port) {
    BtConnSlot& slot = hub.m_ConnSlots[port];
    if (slot.kind == kSlotLanAccessApp && slot.object && profile_ops::Same(slot.object->m_peer, peer)) {
      profile_ops::RemoveClientSlot(hub, static_cast<BYTE>(port), kSlotLanAccessApp);
      return 0;
    }
  }
  if (hub.m_pLapService) hub.m_pLapService->Disconnect(peer);
  return 0;
}

// The group network uses the LAN access object, so this removes the LAN access server as well. A
// missing object is no error.
LONG CBtComIf::GNWRemoveConnection() { return profile_ops::RemoveSingleton("GNWRemoveConnection", Hub().m_pLapService, 0); }

LONG CBtComIf::HSPRemoveServerConnection() {
  CBtComIf& hub = Hub();
  CStackLock lock("HSPRemoveServerConnection");
  if (hub.m_pHspService) {
    // A live link is closed before the object goes, for the headset as for the sink below.
    if (hub.m_pHspService->m_connected) hub.m_pHspService->Disconnect();
    delete std::exchange(hub.m_pHspService, nullptr);
  }
  if (hub.m_pAvSink) {
    if (hub.m_pAvSink->m_connected) hub.m_pAvSink->DisconnectDevice(hub.m_pAvSink->m_peer);
    delete std::exchange(hub.m_pAvSink, nullptr);
  }
  return 0;
}

LONG CBtComIf::HAGRemoveServerConnection() {
  CStackLock lock("HAGRemoveServerConnection");
  // Deleting null does nothing, so the records on the next line are removed even when no gateway
  // was running.
  delete std::exchange(Hub().m_pHagService, nullptr);
  CBtAvApp::DeleteSdpRecords();
  return 0;
}

LONG CBtComIf::OPPRemoveServerConnection() {
  return profile_ops::RemoveSingleton("OPPRemoveServerConnection", Hub().m_pOppService, BTCOM_NO_OPP_SERVER);
}

LONG CBtComIf::PbapPseRemoveServerConnection() {
  CStackLock lock("PbapPseRemoveServerConnection");
  CBtComIf& hub = Hub();
  if (!hub.m_pPbapService) return BTCOM_NO_OPP_SERVER;
  // Must come before the deletion, which is why this function doesn't use RemoveSingleton.
  hub.m_pPbapService->Deactivate();
  delete std::exchange(hub.m_pPbapService, nullptr);
  return 0;
}

LONG CBtComIf::BIPRemoveServerConnection(BOOL print) {
  CBtComIf& hub = Hub();
  return profile_ops::RemoveSingleton("BIPRemoveServerConnection",
                                      print ? hub.m_pBipPrintService : hub.m_pBipStoreService, BTCOM_NO_BIP_SERVER);
}

LONG CBtComIf::BPPRemoveServerConnection() {
  return profile_ops::RemoveSingleton("BPPRemoveServerConnection", Hub().m_pBppService, BTCOM_NO_BPP_SERVER);
}

LONG CBtComIf::SYNCRemoveServerConnection() {
  return profile_ops::RemoveSingleton("SYNCRemoveServerConnection", Hub().m_pSyncService, BTCOM_NO_SYNC_SERVER);
}

LONG CBtComIf::FTPRemoveServerConnection() {
  return profile_ops::RemoveSingleton("FTPRemoveServerConnection", Hub().m_pFtpService, 0);
}

LONG CBtComIf::VDPRemoveServerConnection() {
  return profile_ops::RemoveSingleton("VDPRemoveServerConnection", Hub().m_pVdpService, 0);
}

// Takes down the three servers that HCRPCreateConnection sets up. The results of the last two are
// ignored, because either may be missing after a partial start.
LONG CBtComIf::HCRPRemoveConnection() {
  {
    CStackLock lock("HCRPRemoveConnection");
    delete std::exchange(Hub().m_pHcrpService, nullptr);
  }
  BIPRemoveServerConnection(TRUE);
  BPPRemoveServerConnection();
  return 0;
}

// Looks for work to stop in the order push client, print client, pending request. Only the first
// one found is aborted.
LONG CBtComIf::OPPAbort() {
  CBtComIf& hub = Hub();
  CStackLock lock("OPPAbort");
  if (hub.m_pOppApp) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::OPPAbort: aborting OPP ...");
    return hub.m_pOppApp->Abort();
  }
  if (hub.m_pBppApp) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::OPPAbort: aborting BPP ...");
    return hub.m_pBppApp->Abort();
  }
  // No client object exists yet at this stage. Changing the type to cancelled marks the request
  // for the code that handles it; the discovery itself is not stopped here.
  const INT32 type = g_BtConnRequest.type;
  if (type == kReqOppPull || type == kReqOppPush || type == kReqOppExchange || type == kReqPrint) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::OPPAbort: aborting SDP for %d ...", static_cast<int>(type));
    g_BtConnRequest.type = kReqCancelled;
    return 0;
  }
  TracePrintf(TRACE_TYPE_GENERIC, "CBtComIf::OPPAbort: NOT_INITIALIZED");
  return BTCOM_OPP_NOT_INITIALIZED;
}

// On success the client stays in the hub. On failure it is deleted at once, and the failure is
// both returned and sent to the callback.
LONG CBtComIf::OPPClose(tBtOppCallback callback) {
  CBtComIf& hub = Hub();
  CStackLock lock("OPPClose");
  if (!hub.m_pOppApp) return BTCOM_OPP_NOT_OPEN;
  // The request structure is shared, so it must not be changed while a discovery is using it.
  if (g_BtConnRequest.busy) return BTCOM_BUSY;
  g_BtConnRequest.oppCloseCallback = callback;
  const LONG status = hub.m_pOppApp->Close(callback);
  if (status == 0) return 0;
  // The hub's pointer is cleared first, then all that the callback needs is copied, because the
  // object is gone before the callback runs.
  CBtOppApp* app = std::exchange(hub.m_pOppApp, nullptr);
  void* context = app->m_context;
  const GUID uuid = app->m_uuid;
  const std::string name = app->m_serviceName;
  BD_ADDR peer;
  std::memcpy(peer, app->m_peer, sizeof peer);
  delete app;
  DEV_CLASS devClass{};
  // Without a record for the peer the device class stays all zero.
  if (const CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer)) std::memcpy(devClass, rec->m_class, sizeof devClass);
  // Runs once the lock is released, so the client's code may call back into the hub. Capturing by
  // value gives the lambda its own copies of the address, class and name.
  if (callback)
    CStackLock::AfterUnlock([=] { callback(context, peer, devClass, name.c_str(), uuid, 7, status, u""); });
  return status;
}

// Refused in the same cases as OPPClose, but a failed push leaves the client in place for another
// try.
LONG CBtComIf::OPPPushEx(tBtOppCallback callback, tBtOppProgressCallback progress, const char16_t* file) {
  CBtComIf& hub = Hub();
  CStackLock lock("OPPPushEx");
  if (!hub.m_pOppApp) return BTCOM_OPP_NOT_OPEN;
  if (g_BtConnRequest.busy) return BTCOM_BUSY;
  // Both callbacks are stored before the call, so they are already in place for anything that
  // happens during the push.
  g_BtConnRequest.oppPushExCallback = callback;
  g_BtConnRequest.oppProgressCallback = progress;
  const LONG status = hub.m_pOppApp->PushEx(callback, progress, file);
  if (status != 0 && callback) {
    CBtOppApp* app = hub.m_pOppApp;
    // Copied although the client stays, since it may be deleted between the unlock and the
    // callback.
    void* context = app->m_context;
    const GUID uuid = app->m_uuid;
    const std::string name = app->m_serviceName;
    BD_ADDR peer;
    std::memcpy(peer, app->m_peer, sizeof peer);
    DEV_CLASS devClass{};
    CStackLock::AfterUnlock([=] { callback(context, peer, devClass, name.c_str(), uuid, 8, status, u""); });
  }
  return status;
}

// With no push client there is nothing to detach, and that counts as success.
LONG CBtComIf::OPPDetachApi(void* object) {
  CStackLock lock("OPPDetachApi");
  return Hub().m_pOppApp ? Hub().m_pOppApp->DetachClient(object) : 0;
}

// Passes the owner's decision on to the push service. The service may have been removed while the
// question was open, hence the test.
LONG CBtComIf::OPPServerAuthorize(LONG handle, LONG event, LONG authorised, const char* name) {
  CStackLock lock("OPPServerAuthorize");
  if (!Hub().m_pOppService) return BTCOM_OPP_NOT_INITIALIZED;
  Hub().m_pOppService->ServerAuth(handle, event, authorised, name);
  return 0;
}

LONG CBtComIf::BIPServerAuthorize(LONG handle, LONG event, LONG authorised, const char* name) {
  CStackLock lock("BIPServerAuthorize");
  // Only the store service takes part in this; the print service is never consulted.
  if (!Hub().m_pBipStoreService) return BTCOM_NO_BIP_AUTH;
  Hub().m_pBipStoreService->ServerAuth(handle, event, authorised, name);
  return 0;
}

LONG CBtComIf::FTPServerAuthorize(LONG handle, LONG event, LONG authorised, const char* name) {
  CStackLock lock("FTPServerAuthorize");
  if (!Hub().m_pFtpService) return BTCOM_BAD_FTP_HANDLE;
  Hub().m_pFtpService->ServerAuth(handle, event, authorised, name);
  return 0;
}

// A running client is aborted directly. Without one, a pending sync request is marked cancelled in
// the way OPPAbort does it.
LONG CBtComIf::SYNCAbort() {
  CStackLock lock("SYNCAbort");
  if (Hub().m_pSyncApp) return Hub().m_pSyncApp->Abort();
  if (g_BtConnRequest.type == kReqSync) {
    g_BtConnRequest.type = kReqCancelled;
    return 0;
  }
  return BTCOM_NO_SYNC_CLIENT;
}

LONG CBtComIf::SYNCResolveConflict(LONG a, LONG b, LONG c) {
  CStackLock lock("SYNCResolveConflict");
  return Hub().m_pSyncApp ? Hub().m_pSyncApp->ResolveConflict(a, b, c) : BTCOM_NO_SYNC_CLIENT;
}

LONG CBtComIf::SYNCDeleteConfirmation(LONG a, LONG b) {
  CStackLock lock("SYNCDeleteConfirmation");
  return Hub().m_pSyncApp ? Hub().m_pSyncApp->DeleteConfirmation(a, b) : BTCOM_NO_SYNC_CLIENT;
}

// Goes to the sync server, unlike the two calls above, which address the sync client.
LONG CBtComIf::SYNCAuthorize0Vcf(LONG a, LONG b, LONG c, const char* text) {
  CStackLock lock("SYNCAuthorize0Vcf");
  if (!Hub().m_pSyncService) return BTCOM_NO_SYNC_CLIENT;
  Hub().m_pSyncService->HandleOwnerRequest(a, b, c, text);
  return 0;
}

LONG CBtComIf::SYNCReleaseApi() {
  SYNC_ClearCallbacks();
  return 0;
}

namespace {
namespace profile_ops {

// The client of the handle's slot when it carries the same handle.
CBtFtpApp* FtpClient(CBtComIf& hub, LONG handle) {
  // The low 16 bits of a handle are its slot and the whole value identifies the client. Handle
  // 0x00030001 points to slot 1, but if that slot now holds 0x00040001 the result is null, so an
  // old handle can't reach a newer client.
  const auto slot = static_cast<UINT32>(handle) & 0xFFFF;
  // The handle was made unsigned above, so a negative one can't give an index below zero.
  if (slot >= static_cast<UINT32>(CBtComIf::kFtpClients)) return nullptr;
  CBtFtpApp* app = hub.m_pFtpApps[slot];
  return app && app->m_handle == handle ? app : nullptr;
}

// When the handle finds no client, a pending FTP request is cancelled instead, whatever the handle
// was. Close and abort use this so that they also work before the client exists.
template <class Call>
LONG FtpCancelOr(CBtComIf& hub, LONG handle, Call call) {
  if (CBtFtpApp* app = FtpClient(hub, handle)) return call(*app);
  if (g_BtConnRequest.type == kReqFtp) {
    g_BtConnRequest.type = kReqCancelled;
    return 0;
  }
  return BTCOM_BAD_FTP_HANDLE;
}

}  // namespace profile_ops
}  // namespace

LONG CBtComIf::FTPClientClose(LONG handle) {
  CStackLock lock("FTPClientClose");
  return profile_ops::FtpCancelOr(Hub(), handle, [](CBtFtpApp& app) { return app.Close(); });
}

LONG CBtComIf::FTPAbort(LONG handle) {
  CStackLock lock("FTPAbort");
  return profile_ops::FtpCancelOr(Hub(), handle, [](CBtFtpApp& app) { return app.Abort(); });
}

LONG CBtComIf::FTPRemoveClientConnection(LONG handle) {
  CBtComIf& hub = Hub();
  CStackLock lock("FTPRemoveClientConnection");
  // The index is within the array because FtpClient has just accepted the same low bits. An
  // unknown handle is ignored and the result is still 0.
  if (profile_ops::FtpClient(hub, handle)) delete std::exchange(hub.m_pFtpApps[handle & 0xFFFF], nullptr);
  return 0;
}

namespace {
namespace profile_ops {
// The request passed to the client application of the handle: its start result.
template <class Call>
LONG FtpRequest(const char* lockName, LONG handle, Call call) {
  // Held during the whole call, so the client can't be deleted by another thread that takes the
  // lock while it handles the request.
  CStackLock lock(lockName);
  CBtFtpApp* app = FtpClient(CBtComIf::Hub(), handle);
  // Unlike FtpCancelOr, a folder or file operation without a client is an error and leaves a
  // pending request alone.
  return app ? call(*app) : BTCOM_BAD_FTP_HANDLE;
}
}  // namespace profile_ops
}  // namespace

// This and the folder and file calls below differ only in the client method they run. Captured
// references stay valid because the lambda runs before the call returns.
LONG CBtComIf::FTPPutFile(LONG handle, const char16_t* localFile) {
  return profile_ops::FtpRequest("FTPPutFile", handle, [&](CBtFtpApp& app) { return app.PutFile(localFile); });
}
LONG CBtComIf::FTPGetFile(LONG handle, const char16_t* remoteName, const char16_t* localFolder) {
  return profile_ops::FtpRequest("FTPGetFile", handle,
                                 [&](CBtFtpApp& app) { return app.GetFile(remoteName, localFolder); });
}
LONG CBtComIf::FTPFolderListing(LONG handle) {
  return profile_ops::FtpRequest("FTPFolderListing", handle, [](CBtFtpApp& app) { return app.FolderListing(); });
}
LONG CBtComIf::FTPChangeFolder(LONG handle, const char16_t* folder) {
  return profile_ops::FtpRequest("FTPChangeFolder", handle, [&](CBtFtpApp& app) { return app.ChangeFolder(folder); });
}
LONG CBtComIf::FTPRoot(LONG handle) {
  return profile_ops::FtpRequest("FTPRoot", handle, [](CBtFtpApp& app) { return app.Root(); });
}
LONG CBtComIf::FTPParent(LONG handle) {
  return profile_ops::FtpRequest("FTPParent", handle, [](CBtFtpApp& app) { return app.Parent(); });
}
LONG CBtComIf::FTPDeleteFile(LONG handle, const char16_t* name) {
  return profile_ops::FtpRequest("FTPDeleteFile", handle, [&](CBtFtpApp& app) { return app.DeleteFile(name); });
}
LONG CBtComIf::FTPCreateEmpty(LONG handle, const char16_t* name) {
  return profile_ops::FtpRequest("FTPCreateEmpty", handle, [&](CBtFtpApp& app) { return app.CreateEmpty(name); });
}
LONG CBtComIf::FTPCreateFolder(LONG handle, const char16_t* name) {
  return profile_ops::FtpRequest("FTPCreateFolder", handle, [&](CBtFtpApp& app) { return app.CreateFolder(name); });
}

LONG CBtComIf::HAGConnectHeadset(void* context, tBtAudioCallback callback, const BD_ADDR peer, UINT16 serviceClass) {
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) {
    unsigned long long address = 0;
    // Joins the bytes with the first one highest: 12 34 56 78 9A BC becomes 0x123456789ABC.
    for (std::size_t i = 0; i < sizeof(BD_ADDR); ++i) address = (address << 8) | peer[i];
    TracePrintf(TRACE_TYPE_GENERIC, "HAGConnectHeadset: bda=%I64x uuid=0x%x", address, serviceClass);
  }
  {
    // The lock covers only the busy test and is released before ConnectByUser is called.
    CStackLock lock("HAGConnectHeadset");
    if (g_BtConnRequest.busy) {
      TracePrintf(TRACE_TYPE_GENERIC, "HAGConnectHeadset: discovery is active");
      return BTCOM_BUSY;
    }
  }
  // Class 0 names no particular profile and is accepted. A refusal by ConnectByUser is reported as
  // busy, while an unlisted class gives BTCOM_NOT_FOUND.
  if (serviceClass == 0 || serviceClass == 0x1108 || serviceClass == 0x110B || serviceClass == 0x111E)
    return CInsHeadsetsHub::ConnectByUser(peer, serviceClass, callback, context) ? 0 : BTCOM_BUSY;
  TracePrintf(TRACE_TYPE_GENERIC, "HAGConnectHeadset: wrong uuid");
  return BTCOM_NOT_FOUND;
}

LONG CBtComIf::HAGDisconnectHeadset(void*, const BD_ADDR peer, UINT16) {
  CBtComIf& hub = Hub();
  CStackLock lock("HAGDisconnectHeadset");
  // The two halves mark "no particular peer" differently: the gateway gets the null itself, which
  // getApp understands, and the audio application gets the all-FF address.
  const BYTE* target = peer ? peer : profile_ops::kAny;
  if (hub.m_pHagService) hub.m_pHagService->DisconnectHeadset(peer);
  if (CBtAvApp::getState(target) == 2) CBtAvApp::disconnect(target, FALSE);
  return 0;
}

// Handles the headset and the sink one after the other. Class 0 covers both, 0x1108 only the
// headset and 0x110B only the sink; a peer that matches neither changes nothing and still returns
// 0.
LONG CBtComIf::HSPDisconnectGateway(void*, const BD_ADDR peer, UINT16 serviceClass) {
  CBtComIf& hub = Hub();
  const BYTE* target = peer ? peer : profile_ops::kAny;
  CStackLock lock("HSPDisconnectGateway");
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) {
    unsigned long long address = 0;
    for (std::size_t i = 0; i < sizeof(BD_ADDR); ++i) address = (address << 8) | target[i];
    TracePrintf(TRACE_TYPE_GENERIC, "HSPDisconnectGateway: bda=%I64x uuid=0x%x", address, serviceClass);
  }
  CBtHeadsetService* headset = hub.m_pHspService;
  if (headset && headset->m_connected && (serviceClass == 0 || serviceClass == 0x1108) &&
      (profile_ops::IsAny(target) || profile_ops::Same(target, headset->m_peer))) {
    TracePrintf(TRACE_TYPE_GENERIC, "HSPDisconnectGateway: disconnect headset");
    CBTHSPServiceCfg cfg;
    cfg.Read();
    // With this setting only a button press is sent: the headset object stays and its connected
    // flag is not changed here.
    if (cfg.m_sendCkpdToDisconnect) {
      headset->SendCkpd();
    } else {
      headset->Disconnect();
      // A headset made just for this connection goes with it; one that was requested as a server
      // stays for the next connection.
      if (headset->m_createdForConnection) delete std::exchange(hub.m_pHspService, nullptr);
    }
  }
  CBtAvSnk* sink = hub.m_pAvSink;
  // The sink needs no connected flag to be told to disconnect, and it is never deleted here.
  if (sink && (serviceClass == 0 || serviceClass == 0x110B) &&
      (profile_ops::IsAny(target) || profile_ops::Same(target, sink->m_peer))) {
    TracePrintf(TRACE_TYPE_GENERIC, "HSPDisconnectGateway: disconnect AV");
    sink->DisconnectDevice(sink->m_peer);
  }
  return 0;
}

// Ends what the hub runs with one peer, profile by profile. The address must not be null, because
// the comparisons below read it.
LONG CBtComIf::DisconnectRemoteDevice(const BD_ADDR peer) {
  CBtComIf& hub = Hub();
  CStackLock lock("CBtComIf::DisconnectRemoteDevice");
  profile_ops::TraceInfo("BtComIf:DisconnectRemoteDevice: disconnecting headset ...");
  if (hub.m_pHagService) hub.m_pHagService->DisconnectHeadset(peer);
  CBtAvApp::disconnect(peer, FALSE);
  profile_ops::TraceInfo("BtComIf:DisconnectRemoteDevice: disconnecting AudioGateway ...");
  // Class 0 makes this cover the headset and the sink. It takes the stack lock again inside the
  // one held here.
  HSPDisconnectGateway(nullptr, peer, 0);
  if (hub.m_pOppApp && profile_ops::Same(hub.m_pOppApp->m_peer, peer)) {
    profile_ops::TraceInfo("BtComIf:DisconnectRemoteDevice: disconnecting OPP ...");
    delete std::exchange(hub.m_pOppApp, nullptr);
  }
  if (hub.m_pBppApp && profile_ops::Same(hub.m_pBppApp->m_peer, peer)) {
    profile_ops::TraceInfo("BtComIf:DisconnectRemoteDevice: disconnecting BPP ...");
    delete std::exchange(hub.m_pBppApp, nullptr);
  }
  if (hub.m_pSyncApp && profile_ops::Same(hub.m_pSyncApp->m_peer, peer)) {
    profile_ops::TraceInfo("BtComIf:DisconnectRemoteDevice: disconnecting Sync ...");
    // The sync client is only told to abort and stays in the hub, while the push, print and
    // file-transfer clients are deleted.
    hub.m_pSyncApp->Abort();
  }
  // The loop variable is a reference to the array element, so the exchange empties the hub's own
  // slot. The loop doesn't stop at a match, because one peer may have several clients.
  for (auto*& app : hub.m_pFtpApps)
    if (app && profile_ops::Same(app->m_peer, peer)) {
      profile_ops::TraceInfo("BtComIf:DisconnectRemoteDevice: disconnecting FTP ...");
      delete std::exchange(app, nullptr);
    }
  return 0;
}

}  // namespace tarnwell
