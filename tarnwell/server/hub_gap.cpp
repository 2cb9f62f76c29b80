// The GAP operations (inquiry, discovery, bonding) and the connection queries: active connections,
// the state of a local service or a client application, a connection's statistics.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "tarnwell/config/auto_connect_cfg.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/com_port_db.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_gap_inquiry.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/ext_app.h"
#include "tarnwell/server/hub_neighbours.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/inquiry_filter.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {

namespace {
namespace gap {

// Carries out the GAP client's requests and answers its questions about connections from the hub's
// own objects. A discovery goes through StartGapSearch, which answers at once or hands a
// heap-allocated request to the device record, and GapDiscoveryDone passes on the outcome. Bonding
// and its reverse update the stack, the stored keys and the trust mask together. The queries read
// the hub's slots and service pointers, so the GAP entry points take the stack lock, while the
// Find functions, GetServiceState and GetAppState do not take it themselves. In the state answers
// 2 means connected.
const BD_ADDR kAny = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// 00000002-0000-1000-8000-0002EE000002, the SyncML class.
constexpr GUID kSyncMlUuid = {0x00000002, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x02}};

// The all-ones address stands for any device. The two GAP state queries accept it and replace it
// with the address of the peer they find.
bool IsAny(const BYTE* peer) { return std::memcmp(peer, kAny, sizeof kAny) == 0; }
bool Same(const BYTE* a, const BYTE* b) { return std::memcmp(a, b, sizeof(BD_ADDR)) == 0; }
// Comparing the bytes is sound because a GUID's fields fill its 16 bytes without padding.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

GUID UuidOf(DWORD serviceClass) {
  GUID uuid{};
  BtUuidFromShort(serviceClass, &uuid);
  return uuid;
}

// A BYTE gives at most "COM255", seven characters with the terminator, so 16 are enough.
std::string ComText(BYTE port) {
  char text[16];
  std::snprintf(text, sizeof text, "COM%d", port);
  return text;
}

// Fills the list while room is left.
class ConnectionList {
 public:
  // The records belong to the caller and must have room for the maximum.
  ConnectionList(LONG maximum, BtConnectionInfo* records) : m_maximum(maximum), m_records(records) {}
  // With a maximum of 0 or less the list counts as full from the start, and the records are not
  // touched.
  bool Full() const { return m_count >= m_maximum; }
  // Further connections are dropped silently once the list is full, so the count stays within the
  // maximum and the order of the calls decides what is kept.
  void Add(bool server, const BYTE* peer, const GUID& uuid, const std::string& name, UINT16 port) {
    if (Full()) return;
    BtConnectionInfo& record = m_records[m_count++];
    // The caller's memory may hold old contents, and the fields set below are not filled in for a
    // device without a record, so the record is reset first.
    record = BtConnectionInfo{};
    record.SetName(name);
    record.SetUuid(uuid);
    record.SetPeer(peer);
    if (CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer)) {
      // In Windows-stack mode Windows knows the name of a device it has met.
      if (rec->m_name.empty() && BTM_GetDeviceMode() == 2) {
        // The name found is stored in the device record, so the next query finds it there and does
        // not ask Windows again.
        DWORD classOfDevice = 0;
        BSTR known = nullptr;
        if (MsGetDeviceInfo(rec->m_address, nullptr, nullptr, nullptr, &classOfDevice, &known) && known) {
          // A BSTR carries its own length, so that is used to build the view and not a search for
          // the terminator.
          rec->m_name = platform::text::Utf16ToUtf8(std::u16string_view(known, SysStringLen(known)));
          if (classOfDevice) MsToDevClass(classOfDevice, rec->m_class);
        }
        // The string is released here on both paths, after the name has been copied out of it.
        if (known) SysFreeString(known);
      }
      record.SetClass(rec->m_class);
      record.SetPeerName(rec->m_name);
    }
    record.SetServer(server);
    record.SetPort(port);
  }
  // Accepts a null service, so callers can pass hub pointers without testing them. Port 0 says
  // that the connection has no port number.
  void AddServer(const CBtService* service) {
    if (service && service->m_connected) Add(true, service->m_peer, service->m_guid, service->m_name, 0);
  }
  LONG Count() const { return m_count; }

 private:
  LONG m_maximum;
  BtConnectionInfo* m_records;
  LONG m_count = 0;
};

void GapDiscoveryDone(LONG_PTR context, const BD_ADDR peer, LONG found, LONG result);

// Carries the client's callback through the discovery as a LONG_PTR. It is made by StartGapSearch
// and freed by GapDiscoveryDone, so the discovery must report exactly once for each request.
struct GapRequest {
  void* context;
  tBtGapDiscoveryCallback callback;
};

void GapDiscoveryDone(LONG_PTR userData, const BD_ADDR peer, LONG found, LONG result) {
  auto* request = reinterpret_cast<GapRequest*>(userData);
  if (!request) return;
  // The request is copied and freed before the client is called, so nothing is left to clean up
  // afterwards.
  const GapRequest copy = *request;
  delete request;
  BD_ADDR address;
  // The peer's bytes are copied because the queued call runs later, when the pointer may no longer
  // be good.
  std::memcpy(address, peer, sizeof address);
  CStackLock::AfterUnlock([=] { copy.callback(copy.context, address, found, result); });
}

// The return value is 0 in every case, and failures reach the client through the callback with a
// count of 0 and the status. The callback is called without a null test, so it must be given. Both
// GAP discovery calls end up here.
LONG StartGapSearch(const BD_ADDR peer, const GUID* uuid, bool shortcut, BOOL forceNew, void* context,
                    tBtGapDiscoveryCallback callback) {
  CStackLock lock("GAPStartDiscovery");
  LONG status = 0;
  // A missing radio is reported in preference to a connection request in progress.
  if (!BTM_IsDeviceUp()) status = BTCOM_NO_RADIO;
  else if (g_BtConnRequest.busy) status = BTCOM_BUSY;
  CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer);
  if (status == 0 && !rec) {
    BD_ADDR local{};
    BOOL paired = FALSE;
    BOOL remembered = FALSE;
    // Pairing is recorded per local radio, so without the local address both flags stay FALSE. The
    // remembered flag is looked up only for a device that is not paired.
    if (BTM_ReadLocalBdAddr(local)) {
      paired = IsDevicePaired(peer, local);
      remembered = !paired && IsRememberedByMsStack(peer);
    }
    rec = new (std::nothrow) CBtRemDevInfo(peer, nullptr, paired, remembered, FALSE, FALSE);
    if (!rec) status = BTCOM_NO_MEMORY;
    // A record just made holds no earlier results, so the discovery has to run.
    forceNew = TRUE;
  }
  BD_ADDR address;
  std::memcpy(address, peer, sizeof address);
  // A finished discovery answers from the record without using the radio, but the client still
  // hears of it through the callback and not inside this call.
  if (status == 0 && shortcut && !forceNew && rec->m_state == CBtRemDevInfo::kDone) {
    const LONG found = rec->CountConfiguredServices();
    CStackLock::AfterUnlock([=] { callback(context, address, found, 0); });
    return 0;
  }
  // The record is used only while the status is 0, which at this point also means that it is not
  // null.
  if (status == 0 && rec->DiscoveryPending()) status = BTCOM_BUSY;
  if (status == 0) {
    // A running inquiry is ended first, so that the discovery does not have to share the radio
    // with it.
    if (CBtInquiryApp::IsRunning()) CBtInquiryApp::Stop(nullptr);
    auto* request = new (std::nothrow) GapRequest{context, callback};
    if (!request) {
      status = BTCOM_NO_MEMORY;
    } else {
      // The discovery takes over the request here, and GapDiscoveryDone will free it.
      if (uuid)
        rec->StartServiceDiscovery(*uuid, reinterpret_cast<LONG_PTR>(request), GapDiscoveryDone, TRUE, TRUE);
      else
        rec->StartDiscovery(reinterpret_cast<LONG_PTR>(request), GapDiscoveryDone, forceNew);
    }
  }
  if (status != 0) CStackLock::AfterUnlock([=] { callback(context, address, 0, status); });
  return 0;
}

}  // namespace gap
}  // namespace

// The client's filtered callbacks are kept in the hub, and the hub's own two are given to the
// inquiry application in their place, so connects can be held back. The unfiltered callback goes
// straight through. The hub's fields are set first, so an early report already finds the new
// callbacks.
LONG CBtComIf::GAPRegisterCallbacks(void* gapObject, tBtGapDeviceCallback found, tBtGapDeviceCallback foundUnfiltered,
                                    tBtGapDeviceLostCallback lost, tBtGapServiceStateCallback serviceState) {
  RememberGapCallbacks(gapObject, foundUnfiltered, serviceState);
  CBtComIf& hub = Hub();
  {
    // The callbacks and the object they are called with change under one lock, so
    // DelayedDeviceRemove cannot pair an old callback with a new object.
    CStackLock lock("GAPRegisterCallbacks");
    hub.m_pfnGapDeviceFound = found;
    hub.m_pfnGapDeviceLost = lost;
    hub.m_pGapObject = gapObject;
  }
  CBtInquiryApp::RegisterCallbacks(gapObject, GapDeviceCallback, foundUnfiltered, GapDeviceLostCallback);
  return 0;
}

LONG CBtComIf::GAPStartDiscovery(const BD_ADDR peer, BOOL forceNew, void* context, tBtGapDiscoveryCallback callback) {
  return gap::StartGapSearch(peer, nullptr, true, forceNew, context, callback);
}

LONG CBtComIf::GAPStartServiceDiscovery(const BD_ADDR peer, const GUID& uuid, void* context,
                                        tBtGapDiscoveryCallback callback) {
  // No shortcut is allowed here: the stored result of a full discovery does not answer a question
  // about one service.
  return gap::StartGapSearch(peer, &uuid, false, TRUE, context, callback);
}

// Lists devices that have a name and were found or are connected. The list stops at the maximum,
// and the count does not tell whether more were left out.
LONG CBtComIf::GAPGetInquiredDevices(LONG* count, LONG maximum, BtInquiredDevice* devices) {
  CStackLock lock("GAPGetInquiredDevices");
  *count = 0;
  // The whole array is reset, including the elements past the final count.
  for (LONG i = 0; i < maximum; ++i) devices[i] = BtInquiredDevice{};
  for (const CBtRemDevInfo* rec = CBtRemDevInfo::GetFirst(); rec && *count < maximum; rec = rec->GetNext()) {
    if (rec->m_name.empty() || !(rec->m_found || rec->m_connected)) continue;
    BtInquiredDevice& device = devices[(*count)++];
    device.SetAddress(rec->m_address);
    device.SetName(rec->m_name);
    device.SetClass(rec->m_class);
  }
  return 0;
}

void CBtComIf::ForgetPairingRecords(const BD_ADDR peer) {
  // The peer's auto-connect entries of the user go, with their ports unless installed ones.
  std::vector<DWORD> ports;
  CBTAutoConnectIterator entries;
  DWORD number = 0;
  while (entries.GetNextIndex(number)) ports.push_back(number);
  // The numbers were collected beforehand because deleting registry keys while enumerating them
  // shifts the indexes and can skip entries.
  for (DWORD port : ports) {
    CBTAutoConnect entry(port);
    if (entry.Read() != ERROR_SUCCESS || !gap::Same(entry.m_bdAddress, peer)) continue;
    char subkey[16];
    // Subkeys are named with at least four digits, so port 7 is "0007"; without the padding the
    // key would not be found.
    std::snprintf(subkey, sizeof subkey, "%4.4lu", static_cast<unsigned long>(port));
    BtRegDeleteSubKey(subkey, "Software\\Corvane\\BTConfig\\AutoConnect", HKEY_CURRENT_USER);
    if (!BtIsComPortInstalled(static_cast<int>(port))) BtFreeComPort(static_cast<BYTE>(port), TRUE);
  }
  CBTHAGServiceCfg gateway;
  // The gateway keeps the address of one device and is cleared only when that is the device being
  // forgotten.
  if (gateway.Read() == ERROR_SUCCESS && gap::Same(gateway.m_bdAddress, peer)) {
    std::memset(gateway.m_bdAddress, 0, sizeof gateway.m_bdAddress);
    gateway.m_connectedUuid = 0;
    gateway.Save();
  }
}

// A PIN length other than 0 bonds with the device, and 0 removes the bond. In both cases the trust
// mask is saved at the end.
LONG CBtComIf::GAPBond(const BD_ADDR peer, LONG pinLength, const BYTE* pin, const UINT32 mask[2]) {
  // The caller's mask is const, and its first word may be widened below, so a copy is worked on.
  UINT32 saved[2] = {mask[0], mask[1]};
  if (pinLength != 0) {
    saved[0] = BtWidenTrustMask(mask[0]);
    BTM_SecBond(peer, static_cast<UINT8>(pinLength), pin, saved);
  } else {
    // The pairing is known in three places, the stack, Windows and the stored link key, and has to
    // go from each, or the device would still look paired to one of them.
    BTM_UnpairDevice(peer);
    MsRemoveDevice(peer);
    BtDeleteLinkKey(peer, LocalRadioAddress());
    {
      CStackLock lock("GAPBond");
      if (CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer)) {
        rec->m_isPaired = FALSE;
        rec->m_isRemembered = FALSE;
        // The GAP client sees the device again, now unpaired.
        if (CRemDevNotification::PassesFilter(rec->m_address, rec->m_class, rec->m_name.c_str()))
          BtRdiReportDevice(*rec, GapDeviceCallback, Hub().m_pGapObject);
      }
    }
    // Called after the lock's scope has ended, so the registry work is done without holding it.
    ForgetPairingRecords(peer);
  }
  CBtSecurity::SaveTrustedMask(peer, saved[0], saved[1]);
  return 0;
}

// The calls below fix the order: slots by COM port first, then the servers, then the clients that
// have no port. With a small maximum the later kinds are the ones left out.
LONG CBtComIf::GAPGetActiveConnections(LONG* count, LONG maximum, BtConnectionInfo* records) {
  CBtComIf& hub = Hub();
  CStackLock lock("GAPGetActiveConnections");
  gap::ConnectionList list(maximum, records);
  // The slot index is the COM port number and is reported as the port.
  for (int port = 0; port < kSlots; ++port) {
    const BtConnSlot& slot = hub.m_ConnSlots[port];
    if (!slot.object || !slot.object->m_connected) continue;
    if (slot.kind == kSlotSerialService) {
      const auto* service = static_cast<const CBtService*>(slot.object);
      list.Add(true, service->m_peer, service->m_guid, service->m_name, static_cast<UINT16>(port));
    } else if (slot.kind != kSlotFree) {
      const auto* app = static_cast<const CBtApp*>(slot.object);
      // A client is listed under the GUID it was configured with, where a server uses its own.
      list.Add(false, app->m_peer, app->m_configGuid, app->m_serviceName, static_cast<UINT16>(port));
    }
  }
  list.AddServer(hub.m_pOppService);
  list.AddServer(hub.m_pPbapService);
  list.AddServer(hub.m_pBipStoreService);
  list.AddServer(hub.m_pDunService);
  // The three printing servers count as one service: the first connected one is listed under the
  // configured print GUID and the rest are passed over.
  for (const CBtService* printing :
       {static_cast<const CBtService*>(hub.m_pHcrpService), static_cast<const CBtService*>(hub.m_pBipPrintService),
        static_cast<const CBtService*>(hub.m_pBppService)})
    if (printing && printing->m_connected) {
      CBTPrintServiceCfg print;
      print.Read();
      list.Add(true, printing->m_peer, print.m_guid, printing->m_name, 0);
      break;
    }
  list.AddServer(hub.m_pFaxService);
  // One LAN access server can hold several connections. They are numbered from 128 to tell them
  // apart, so slot 0 gives 128 and slot 2 gives 130.
  if (const CBtLanAccessService* lap = hub.m_pLapService)
    for (int i = 0; i < CBtLanAccessService::kSlots; ++i)
      if (lap->m_slots[i].inUse)
        list.Add(true, lap->m_slots[i].peer, lap->m_guid, lap->m_name, static_cast<UINT16>(128 + i));
  list.AddServer(hub.m_pSyncService);
  CBTHSPServiceCfg headsetCfg;
  headsetCfg.Read();
  // The AV sink and the headset service share one server entry, and the sink is preferred when
  // both are connected.
  if (hub.m_pAvSink && hub.m_pAvSink->m_connected)
    list.Add(true, hub.m_pAvSink->m_peer, gap::UuidOf(0x1108), headsetCfg.m_name, 0);
  else if (hub.m_pHspService && hub.m_pHspService->m_connected)
    list.Add(true, hub.m_pHspService->m_peer, gap::UuidOf(0x1108), headsetCfg.m_name, 0);
  // This is a separate test and not part of the choice above, so the headset service can be listed
  // both as a server and as a client.
  if (hub.m_pHspService && hub.m_pHspService->m_hasApp)
    list.Add(false, hub.m_pHspService->m_peer, gap::UuidOf(0x1112), headsetCfg.m_name, 0);
  if (CBtHeadsetAGService* gateway = hub.m_pHagService) {
    // The gateway can likewise give two entries, a server under 0x1112 and a client under 0x111E.
    if (gateway->m_connected) list.Add(true, gateway->m_peer, gap::UuidOf(0x1112), gateway->m_name, 0);
    if (const auto* app = gateway->getApp(nullptr)) list.Add(false, app->peer, gap::UuidOf(0x111E), gateway->m_name, 0);
  }
  list.AddServer(hub.m_pFtpService);
  list.AddServer(hub.m_pVdpService);
  // These clients are listed for as long as they exist, with no test of m_connected; the
  // synchronisation client below must be connected.
  for (const CBtApp* app : {static_cast<const CBtApp*>(hub.m_pOppApp), static_cast<const CBtApp*>(hub.m_pBppApp)})
    if (app) list.Add(false, app->m_peer, app->m_uuid, app->m_serviceName, 0);
  if (hub.m_pSyncApp && hub.m_pSyncApp->m_connected)
    list.Add(false, hub.m_pSyncApp->m_peer, hub.m_pSyncApp->m_uuid, hub.m_pSyncApp->m_serviceName, 0);
  for (const CBtFtpApp* app : hub.m_pFtpApps)
    if (app) list.Add(false, app->m_peer, app->m_uuid, app->m_serviceName, 0);
  // HID and AV clients are listed under a fixed class with an empty service name.
  for (const CBtHubObject* app : hub.m_pHidApps)
    if (app) list.Add(false, app->m_peer, gap::UuidOf(0x1124), "", 0);
  for (const CBtHubObject* app : hub.m_pAvApps)
    if (app) list.Add(false, app->m_peer, gap::UuidOf(0x110B), "", 0);
  // Announcers that have ended are deleted before the list is walked, so they are not reported as
  // connections.
  CBtExtApp::DeleteEndedAnnouncers();
  for (const CBtHubObject* object : hub.m_pExtApps)
    if (const auto* app = static_cast<const CBtApp*>(object)) list.Add(false, app->m_peer, app->m_uuid, "", 0);
  *count = list.Count();
  return 0;
}

// Returns the hub's own object, still owned by the hub, so the caller has to hold the stack lock
// for as long as it uses the pointer. Except for serial ports there is one server per class, and
// the name is ignored.
CBtHubObject* CBtComIf::FindService(const GUID& uuid, const char* name) {
  CBtComIf& hub = Hub();
  switch (BtUuidToShort(uuid)) {
    case 0x1101:
      // Several serial servers can exist, so the name decides. A null name matches a server whose
      // name is empty, and the first match wins.
      for (BtConnSlot& slot : hub.m_ConnSlots)
        if (slot.kind == kSlotSerialService && slot.object &&
            static_cast<CBtService*>(slot.object)->m_name == (name ? name : ""))
          return slot.object;
      return nullptr;
    case 0x1102:
    case 0x1115:
    case 0x1116:
    case 0x1117:
      // Any of the four LAN access classes finds the same server, which may have been configured
      // under another of them.
      return hub.m_pLapService;
    case 0x1103: return hub.m_pDunService;
    case 0x1104: return hub.m_pSyncService;
    case 0x1105: return hub.m_pOppService;
    case 0x1106: return hub.m_pFtpService;
    case 0x1108: return hub.m_pHspService;
    case 0x1111: return hub.m_pFaxService;
    case 0x1112: return hub.m_pHagService;
    case 0x1118: return hub.m_pBppService;
    case 0x111B: return hub.m_pBipStoreService;
    case 0x1126: return hub.m_pHcrpService;
    case 0x112F: return hub.m_pPbapService;
    case 0x1304: return hub.m_pVdpService;
    default: return nullptr;
  }
}

// Looks in a single pointer, the FTP list or the slots, depending on the class. The
// synchronisation, object push and print clients are returned whatever their peer, so the caller
// must compare the address. The lock must be held, as for FindService.
CBtApp* CBtComIf::FindApp(const GUID& uuid, const char* name, const BD_ADDR peer) {
  CBtComIf& hub = Hub();
  const DWORD cls = BtUuidToShort(uuid);
  INT32 kind = kSlotFree;
  switch (cls) {
    case 0x1101: kind = kSlotSerialApp; break;
    case 0x1102: kind = kSlotLanAccessApp; break;
    case 0x1103: kind = kSlotDialupApp; break;
    case 0x1111: kind = kSlotFaxApp; break;
    case 0x1104: return hub.m_pSyncApp;
    case 0x1105: return hub.m_pOppApp;
    case 0x1118: return hub.m_pBppApp;
    case 0x1106:
      for (CBtFtpApp* app : hub.m_pFtpApps)
        if (app && gap::Same(app->m_peer, peer)) return app;
      return nullptr;
    default: return nullptr;
  }
  const std::string wanted = name ? name : "";
  CBtApp* other = nullptr;
  for (BtConnSlot& slot : hub.m_ConnSlots) {
    if (slot.kind != kind || !slot.object) continue;
    auto* app = static_cast<CBtApp*>(slot.object);
    // An empty name asks for any client of the class, while a given one must match exactly.
    if (!wanted.empty() && app->m_serviceName != wanted) continue;
    if (gap::Same(app->m_peer, peer)) return app;
    // For serial ports a client of another peer will do if none has the right one. With clients in
    // slots 3 and 5 and a peer that matches neither, slot 5 is returned, as later ones replace
    // earlier ones.
    if (cls == 0x1101) other = app;
  }
  return other;
}

// Says whether a local service exists, with state 1, or is connected, with state 2. FALSE means
// there is no such service, and the state is then left unset. The peer is output only, and the
// text is set for serial ports alone.
BOOL CBtComIf::GetServiceState(BD_ADDR peer, const GUID& uuid, const char* name, LONG* state, std::string* text) {
  CBtComIf& hub = Hub();
  const DWORD cls = BtUuidToShort(uuid);
  const CBtHubObject* object = nullptr;
  switch (cls) {
    case 0x1101:
      for (int port = 0; port < kSlots; ++port) {
        const BtConnSlot& slot = hub.m_ConnSlots[port];
        if (slot.kind != kSlotSerialService || !slot.object) continue;
        const auto* service = static_cast<const CBtService*>(slot.object);
        // The GUID and the name must both match here, where FindService goes by the class and the
        // name.
        if (!gap::SameGuid(service->m_guid, uuid) || service->m_name != (name ? name : "")) continue;
        object = service;
        if (text) *text = gap::ComText(static_cast<BYTE>(port));
        break;
      }
      break;
    case 0x1108:
    case 0x111E: {
      const CBtHubObject* connected = nullptr;
      // As in the connection list, a connected AV sink comes before the headset service, and
      // either one existing is enough for state 1.
      if (hub.m_pAvSink && hub.m_pAvSink->m_connected) connected = hub.m_pAvSink;
      else if (hub.m_pHspService && hub.m_pHspService->m_connected) connected = hub.m_pHspService;
      if (connected) {
        std::memcpy(peer, connected->m_peer, sizeof(BD_ADDR));
        *state = 2;
        return TRUE;
      }
      if (hub.m_pAvSink || hub.m_pHspService) {
        *state = 1;
        return TRUE;
      }
      return FALSE;
    }
    case 0x1112: object = hub.m_pHagService; break;
    case 0x1126: {
      const CBtHubObject* first = nullptr;
      // A connected printing server decides the answer at once. Otherwise the existence of one of
      // the three gives state 1, with the peer left as it was.
      for (const CBtHubObject* o : {static_cast<const CBtHubObject*>(hub.m_pHcrpService),
                                    static_cast<const CBtHubObject*>(hub.m_pBipPrintService),
                                    static_cast<const CBtHubObject*>(hub.m_pBppService)}) {
        if (o && o->m_connected) {
          std::memcpy(peer, o->m_peer, sizeof(BD_ADDR));
          *state = 2;
          return TRUE;
        }
        if (o && !first) first = o;
      }
      if (!first) return FALSE;
      *state = 1;
      return TRUE;
    }
    default: {
      const CBtHubObject* found = FindService(uuid, name);
      // The 0x1118 print server is not answered for under its own class here; it is counted among
      // the printing servers of 0x1126.
      if (cls == 0x1108 || cls == 0x1118 || cls == 0x1126) found = nullptr;
      const auto* service = dynamic_cast<const CBtService*>(found);
      // The full GUID has to match. Asking for 0x1115 while the LAN access server was configured
      // as 0x1102 finds the server by class but returns FALSE.
      if (service && gap::SameGuid(service->m_guid, uuid)) object = service;
      break;
    }
  }
  if (!object) return FALSE;
  std::memcpy(peer, object->m_peer, sizeof(BD_ADDR));
  *state = object->m_connected ? 2 : 1;
  return TRUE;
}

// Tells whether a client of the given class is connected to the peer. The classes kept in slots
// return FALSE when there is no such client, while the other known classes return TRUE with state
// 1.
BOOL CBtComIf::GetAppState(const BD_ADDR peer, const GUID& uuid, const char* name, LONG* state, std::string* text) {
  CBtComIf& hub = Hub();
  // The SyncML GUID does not lie on the Bluetooth base, so it is mapped by hand to the
  // synchronisation class.
  const DWORD cls = gap::SameGuid(uuid, gap::kSyncMlUuid) ? 0x1104 : BtUuidToShort(uuid);
  // Sets the state and gives the TRUE to be returned. With null words the caller's text is left as
  // it was.
  auto set = [&](LONG value, const char* words) {
    *state = value;
    if (text && words) *text = words;
    return TRUE;
  };
  switch (cls) {
    case 0x1101:
    case 0x1102:
    case 0x1103:
    case 0x1111: {
      const INT32 kind = cls == 0x1101 ? kSlotSerialApp : cls == 0x1102 ? kSlotLanAccessApp
                         : cls == 0x1103 ? kSlotDialupApp : kSlotFaxApp;
      const std::string wanted = name ? name : "";
      for (int port = 0; port < kSlots; ++port) {
        const BtConnSlot& slot = hub.m_ConnSlots[port];
        if (slot.kind != kind || !slot.object) continue;
        const auto* app = static_cast<const CBtApp*>(slot.object);
        if (!gap::SameGuid(app->m_configGuid, uuid) || !gap::Same(app->m_peer, peer)) continue;
        // Names count only when both are given; an empty one on either side matches.
        if (!app->m_serviceName.empty() && !wanted.empty() && app->m_serviceName != wanted) continue;
        *state = app->m_connected ? 2 : 1;
        if (text) *text = gap::ComText(app->m_comPort);
        return TRUE;
      }
      return FALSE;
    }
    case 0x1104:
    case 0x1105:
    case 0x1118: {
      const CBtApp* app = cls == 0x1104   ? static_cast<const CBtApp*>(hub.m_pSyncApp)
                          : cls == 0x1105 ? static_cast<const CBtApp*>(hub.m_pOppApp)
                                          : static_cast<const CBtApp*>(hub.m_pBppApp);
      // A missing client and one connected to another device both give state 1.
      return set(app && app->m_connected && gap::Same(app->m_peer, peer) ? 2 : 1, nullptr);
    }
    case 0x1106:
      for (const CBtFtpApp* app : hub.m_pFtpApps)
        if (app && gap::Same(app->m_peer, peer)) return set(2, nullptr);
      return set(1, nullptr);
    case 0x1108:
    case 0x111E: {
      CBtHeadsetAGService* gateway = hub.m_pHagService;
      // The client side of a headset connection is held by the local gateway server, so that is
      // where the answer is found.
      if (gateway && gateway->m_connected && gateway->getApp(peer)) return set(2, "1");
      return set(1, "0");
    }
    case 0x110A:
    case 0x1112:
    case 0x111F: {
      const bool sink = hub.m_pAvSink && hub.m_pAvSink->m_connected && gap::Same(hub.m_pAvSink->m_peer, peer);
      const bool headset =
          hub.m_pHspService && hub.m_pHspService->m_connected && gap::Same(hub.m_pHspService->m_peer, peer);
      return set(sink || headset ? 2 : 1, nullptr);
    }
    case 0x110B:
      return CBtAvApp::getState(peer) == 2 ? set(2, "2") : set(1, "0");
    case 0x1115:
    case 0x1116:
    case 0x1117:
      // The LAN access server keeps the state of these clients itself, and without it the answer
      // is 1.
      return set(hub.m_pLapService ? hub.m_pLapService->GetAppState(peer, uuid, name) : 1, nullptr);
    case 0x111B:
    case 0x1126:
      return set(CBtExtApp::Find(uuid, peer) ? 2 : 1, nullptr);
    case 0x1124:
      for (const CBtHubObject* app : hub.m_pHidApps)
        if (app && gap::Same(app->m_peer, peer)) return set(2, nullptr);
      return set(1, nullptr);
    default:
      return FALSE;
  }
}

// The peer is input and output: a real address asks about that device, and the any-device address
// is replaced by the connected one. A service that is absent, not connected or connected to
// another device gives state 0, where GetServiceState would tell the first two apart.
LONG CBtComIf::GAPGetServiceState(BD_ADDR peer, const GUID& uuid, const char* name, LONG* state, LONG* extra) {
  CBtComIf& hub = Hub();
  CStackLock lock("GAPGetServiceState");
  *extra = 0;
  *state = 0;
  const DWORD cls = BtUuidToShort(uuid);
  CBtHubObject* object = FindService(uuid, name);
  // When the HCRP server has no connection, a connected one of the other two printing servers
  // answers in its place.
  if (cls == 0x1126 && (!object || !object->m_connected)) {
    if (hub.m_pBipPrintService && hub.m_pBipPrintService->m_connected) object = hub.m_pBipPrintService;
    else if (hub.m_pBppService && hub.m_pBppService->m_connected) object = hub.m_pBppService;
  }
  if (!object || !object->m_connected) return 0;
  if (gap::IsAny(peer)) {
    std::memcpy(peer, object->m_peer, sizeof(BD_ADDR));
    *state = 2;
  } else {
    *state = gap::Same(peer, object->m_peer) ? 2 : 0;
  }
  // For a headset or gateway the extra value tells whether audio is connected too. The casts give
  // null for the other kind, so at most the matching one sets it.
  if (*state == 2 && (cls == 0x1108 || cls == 0x1112)) {
    if (const auto* headset = dynamic_cast<const CBtHeadsetService*>(object)) *extra = headset->m_audioConnected;
    if (const auto* gateway = dynamic_cast<const CBtHeadsetAGService*>(object)) *extra = gateway->m_audioConnected;
  }
  return 0;
}

// The state is 1 unless a connected client is found, so an unknown class also gives 1. What the
// extra value means depends on the class: the COM port for clients found by FindApp, the class
// itself for 0x1115 to 0x1117.
LONG CBtComIf::GAPGetApplicationState(BD_ADDR peer, const GUID& uuid, const char* name, LONG* state, LONG* extra) {
  CBtComIf& hub = Hub();
  CStackLock lock("GAPGetApplicationState");
  *extra = 0;
  *state = 1;
  const DWORD cls = BtUuidToShort(uuid);
  switch (cls) {
    case 0x1108:
    case 0x111E:
      if (CBtHeadsetAGService* gateway = hub.m_pHagService)
        if (const auto* app = gateway->getApp(peer))
          if (gateway->m_audioConnected || app->connected) *state = 2;
      return 0;
    case 0x110A:
      if (hub.m_pAvSink && hub.m_pAvSink->getState(peer) == 2) *state = 2;
      return 0;
    case 0x110B:
      if (CBtAvApp::getState(peer) == 2) *state = 2;
      return 0;
    case 0x1112:
      // The headset service holds at most one peer, so the address is compared before its audio
      // and application flags are trusted.
      if (const CBtHeadsetService* headset = hub.m_pHspService)
        if (headset->m_hasApp && gap::Same(headset->m_peer, peer) &&
            (headset->m_audioConnected || headset->m_appConnected))
          *state = 2;
      return 0;
    case 0x1115:
    case 0x1116:
    case 0x1117:
      if (hub.m_pLapService && hub.m_pLapService->GetAppState(peer, uuid, name) == 2) *state = 2;
      *extra = static_cast<LONG>(cls);
      return 0;
    case 0x1124:
      for (const CBtHubObject* app : hub.m_pHidApps)
        if (app && gap::Same(app->m_peer, peer)) *state = 2;
      return 0;
    default:
      break;
  }
  // FindApp may return a client of another peer. Its COM port is then still given in the extra
  // value, but the state stays 1 because the address does not match.
  if (const CBtApp* app = FindApp(uuid, name, peer); app && app->m_connected) {
    if (gap::IsAny(peer)) {
      std::memcpy(peer, app->m_peer, sizeof(BD_ADDR));
      *state = 2;
    } else if (gap::Same(peer, app->m_peer)) {
      *state = 2;
    }
    *extra = app->m_comPort;
    return 0;
  }
  // Reached when the hub has no connected client of its own for this class; the extension
  // applications are tried last.
  if (CBtExtApp::Find(uuid, peer)) *state = 2;
  return 0;
}

// The statistics are zeroed first, so a missing object leaves zeros. For a client the status field
// is set here from GetAppState; for a server it stays as the object filled it in.
LONG CBtComIf::GAPGetConnectionStats(const BD_ADDR peer, const GUID& uuid, const char* name, BOOL server,
                                     PORT_CONNECTION_STATS* stats) {
  CBtComIf& hub = Hub();
  CStackLock lock("GAPGetConnectionStats");
  *stats = PORT_CONNECTION_STATS{};
  const DWORD cls = BtUuidToShort(uuid);
  CBtHubObject* object = nullptr;
  if (server) {
    object = FindService(uuid, name);
    switch (cls) {
      case 0x1126:
        if (!object || !object->m_connected) {
          if (hub.m_pBipPrintService && hub.m_pBipPrintService->m_connected) object = hub.m_pBipPrintService;
          else if (hub.m_pBppService && hub.m_pBppService->m_connected) object = hub.m_pBppService;
        }
        break;
      case 0x1108:
        // A connected AV sink carries the headset's traffic, so its figures are used and not those
        // of the headset service.
        if (hub.m_pAvSink && hub.m_pAvSink->m_connected) object = hub.m_pAvSink;
        break;
      default:
        break;
    }
    // A service of several connections gives the peer's.
    if (auto* service = dynamic_cast<CBtService*>(object)) service->GetConnectionStats(peer, stats);
    else if (object) object->GetConnectionStats(stats);
    return 0;
  }
  switch (cls) {
    case 0x1108:
    case 0x111E:
      // The roles cross over: a client connection to a headset is held by the local gateway, and
      // one to a gateway by the local AV sink or headset service.
      object = hub.m_pHagService;
      break;
    case 0x1112:
    case 0x111F:
      // The cast gives both branches of the choice a common type; the sink is used whenever it
      // exists.
      object = hub.m_pAvSink ? static_cast<CBtHubObject*>(hub.m_pAvSink) : hub.m_pHspService;
      break;
    case 0x1115:
    case 0x1116:
    case 0x1117:
      object = hub.m_pLapService;
      break;
    case 0x1124:
      for (CBtHubObject* app : hub.m_pHidApps)
        if (app && gap::Same(app->m_peer, peer)) object = app;
      break;
    default:
      object = FindApp(uuid, name, peer);
      // When the hub itself has no client of the class, an extension application for this peer is
      // tried.
      if (!object) object = CBtExtApp::Find(uuid, peer);
      break;
  }
  if (object) object->GetConnectionStats(stats);
  LONG state = 0;
  // State 2 becomes status 1 and anything else 0. If GetAppState returns FALSE the state is not
  // looked at.
  stats->status = GetAppState(peer, uuid, name, &state, nullptr) && state == 2 ? 1 : 0;
  return 0;
}

// The list must have room for the maximum number of records, and the lock is held while it is
// filled.
LONG CBtComIf::GAPGetLocalServices(LONG* count, LONG maximum, LocalServiceState* list) {
  CStackLock lock("GAPGetLocalServices");
  *count = BtGetLocalServices(maximum, list);
  return 0;
}

}  // namespace tarnwell
