#include "tarnwell/server/rem_dev_info.h"

#include <algorithm>
#include <array>
#include <string>
#include <cstring>
#include <new>
#include <utility>

#include "platform/base/calendar.h"
#include "platform/base/clock.h"
#include "platform/base/time_zone.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/inquiry_filter.h"
#include "tarnwell/server/rem_dev_standby.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btu_layers.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/sdp_search.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

CBtRemDevInfo* g_head = nullptr;
// The record whose search runs (one at a time in the whole server).
CBtRemDevInfo* g_running = nullptr;
bool g_callbacksRegistered = false;
// The database of a record destroyed while its search ran: the search still fills it, so it
// stays until the search's end.
std::vector<BYTE>* g_orphanDb = nullptr;
// A search is out, from its start until its end is reported (its record may be gone).
bool g_inFlight = false;

constexpr UINT16 kSyncMlWord = 2;
// 00000002-0000-1000-8000-0002EE000002, most significant byte first.
constexpr UINT8 kSyncMl[16] = {0, 0, 0, 2, 0, 0, 0x10, 0, 0x80, 0, 0, 0x02, 0xEE, 0, 0, 0x02};

SDP_UUID Uuid16(UINT16 value) {
  SDP_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = value;
  return uuid;
}

// The classes a search for one service class looks for.
std::vector<SDP_UUID> SearchPattern(const GUID& requested) {
  const DWORD cls = BtUuidToShort(requested);
  if (cls == 0x1124) return {Uuid16(0x1124), Uuid16(0x1200)};
  if (cls == 0x1104 || requested.Data1 == kSyncMlWord) {
    SDP_UUID syncMl{};
    syncMl.len = 16;
    std::memcpy(syncMl.uu.uuid128, kSyncMl, sizeof kSyncMl);
    return {Uuid16(0x1104), syncMl};
  }
  if (cls == 0x1108 || cls == 0x110B || cls == 0x111E)
    return {Uuid16(0x1108), Uuid16(0x110B), Uuid16(0x110C), Uuid16(0x110E), Uuid16(0x111E)};
  if (cls) return {Uuid16(static_cast<UINT16>(cls))};
  tSDP_UUID form{};
  BtUuidToSdpUuid(requested, &form);
  SDP_UUID uuid{};
  uuid.len = form.len;
  std::memcpy(uuid.uu.uuid128, form.uu.uuid128, sizeof uuid.uu.uuid128);
  return {uuid};
}

// Whether an attribute value (a UUID element of the class list) is the UUID.
bool SameUuid(const SDP_DISC_ATTR* attr, const GUID& uuid) {
  const UINT16 len = SDP_DISC_ATTR_LEN(attr->attr_len_type);
  const DWORD cls = BtUuidToShort(uuid);
  if (len == 2) return cls && attr->attr_value.u16 == cls;
  if (len == 4) return cls && attr->attr_value.u32 == cls;
  if (len != 16) return false;
  tSDP_UUID form{};
  BtUuidToSdpUuid(uuid, &form);
  if (form.len == 16) return std::memcmp(attr->attr_value.array, form.uu.uuid128, 16) == 0;
  GUID found{};
  tSDP_UUID wide{};
  wide.len = 16;
  std::memcpy(wide.uu.uuid128, attr->attr_value.array, 16);
  BtSdpUuidToUuid(wide, &found);
  return BtUuidToShort(found) == cls;
}

// The record's service name, when it has one.
std::string RecordName(SDP_DISC_DB* db, const SDP_DISC_REC* rec) {
  const SDP_DISC_ATTR* attr = SDP_RecFindAttribute(db, rec, ATTR_ID_SERVICE_NAME);
  if (!attr || SDP_DISC_ATTR_TYPE(attr->attr_len_type) != TEXT_STR_DESC_TYPE) return {};
  const UINT8* bytes = SDP_DiscAttrBytes(attr);
  std::string name(reinterpret_cast<const char*>(bytes), SDP_DISC_ATTR_LEN(attr->attr_len_type));
  name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
  return name;
}

// The class list's members in order.
std::vector<const SDP_DISC_ATTR*> Classes(SDP_DISC_DB* db, const SDP_DISC_REC* rec) {
  std::vector<const SDP_DISC_ATTR*> classes;
  const SDP_DISC_ATTR* list = SDP_RecFindAttribute(db, rec, ATTR_ID_SERVICE_CLASS_ID_LIST);
  if (!list) return classes;
  for (const SDP_DISC_ATTR* m = SDP_DiscFirstMember(db, list); m; m = SDP_DiscNextAttr(db, m))
    if (SDP_DISC_ATTR_TYPE(m->attr_len_type) == UUID_DESC_TYPE) classes.push_back(m);
  return classes;
}

// A search status as the result of a device's discovery.
LONG MapStatus(UINT16 status) {
  if (status == 0xFFF6) return RDI_DISCOVERY_TIMEOUT;
  if (status == 0xFFF7) return RDI_DISCOVERY_REFUSED;
  if (status == 0xFFF4 || status == 0xFFF5 || (status >= 1 && status <= 5)) return RDI_DISCOVERY_DRIVER;
  return RDI_DISCOVERY_FAILED;
}

}  // namespace

CBtRemDevInfo::CBtRemDevInfo(const BD_ADDR address, const DEV_CLASS devClass, BOOL paired, BOOL remembered, BOOL,
                             BOOL createdByInquiry)
    : m_isPaired(paired), m_isRemembered(remembered), m_createdByInquiry(createdByInquiry), m_connDb(kDatabaseSize) {
  std::memcpy(m_address, address, sizeof m_address);
  if (devClass) std::memcpy(m_class, devClass, sizeof m_class);
  if (!createdByInquiry) {
    CBTDevCfg device(BtDeviceKeyName(address).c_str());
    device.SetRootKey(HKEY_LOCAL_MACHINE);
    if (device.Read() == ERROR_SUCCESS) {
      std::memcpy(m_class, device.m_class, sizeof m_class);
      m_name = device.m_name;
    }
  }
  SDP_InitDiscoveryDb(ConnDb(), kDatabaseSize, 0, nullptr, 0, nullptr);
  CBtRemDevInfo** tail = &g_head;
  while (*tail) tail = &(*tail)->m_next;
  *tail = this;
}

CBtRemDevInfo::~CBtRemDevInfo() {
  // A search that still runs ends into its database: it must find it gone.
  if (g_running == this) {
    g_running = nullptr;
    delete g_orphanDb;
    g_orphanDb = new std::vector<BYTE>(std::move(m_connDb));
  }
  for (CBtRemDevInfo** link = &g_head; *link; link = &(*link)->m_next)
    if (*link == this) {
      *link = m_next;
      break;
    }
  if (!g_head) BtRdiStopStandbyCheck();
}

CBtRemDevInfo* CBtRemDevInfo::Find(const BD_ADDR address) {
  for (CBtRemDevInfo* rec = g_head; rec; rec = rec->m_next)
    if (std::memcmp(rec->m_address, address, sizeof rec->m_address) == 0) return rec;
  return nullptr;
}

CBtRemDevInfo* CBtRemDevInfo::GetFirst() { return g_head; }

void CBtRemDevInfo::SetName(const char* name) {
  CBTDevCfg device(BtDeviceKeyName(m_address).c_str());
  if (device.Read() == ERROR_SUCCESS && !device.m_remoteName.empty()) {
    m_name = device.m_name.substr(0, sizeof(BD_NAME) - 1);
    return;
  }
  const char* text = name ? name : "";
  m_name.assign(text, strnlen(text, sizeof(BD_NAME) - 1));
}

void CBtRemDevInfo::DeleteAll() {
  while (g_head) delete g_head;
}

namespace {

// A name or class the device manager reported is kept in the device's record.
void TakeNameAndClass(CBtRemDevInfo& rec, const UINT8* devClass, const UINT8* name) {
  static const DEV_CLASS kNone = {};
  if (devClass && std::memcmp(devClass, kNone, sizeof kNone) != 0) std::memcpy(rec.m_class, devClass, sizeof kNone);
  if (name && name[0]) {
    const auto* text = reinterpret_cast<const char*>(name);
    rec.m_name.assign(text, strnlen(text, sizeof(BD_NAME) - 1));
  }
}

// Today's date as the device records keep it (MS-DOS date in the low 16 bits).
DWORD DosDateToday() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  FILETIME local{};
  FileTimeToLocalFileTime(&now, &local);
  WORD date = 0, time = 0;
  FileTimeToDosDateTime(&local, &date, &time);
  return date;
}

// The stored device record follows what the device manager reported: its name, a non-zero class,
// the features (when given) and the last-seen date; saved when anything changed.
void UpdateDeviceRecord(const BD_ADDR address, const UINT8* devClass, const char* name, const UINT8* features) {
  CBTDevCfg device(BtDeviceKeyName(address).c_str());
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  const bool known = device.Read() == ERROR_SUCCESS;
  if (!known) std::memcpy(device.m_address, address, sizeof device.m_address);
  bool changed = !known;
  if (name && name[0] && device.UpdateName(name)) changed = true;
  static const DEV_CLASS kNone = {};
  if (devClass && std::memcmp(devClass, kNone, sizeof kNone) != 0 &&
      std::memcmp(device.m_class, devClass, sizeof device.m_class) != 0) {
    std::memcpy(device.m_class, devClass, sizeof device.m_class);
    changed = true;
  }
  if (features && std::memcmp(device.m_features, features, sizeof device.m_features) != 0) {
    std::memcpy(device.m_features, features, sizeof device.m_features);
    changed = true;
  }
  const DWORD today = DosDateToday();
  if (device.m_timeStamp != today) {
    device.m_timeStamp = today;
    changed = true;
  }
  if (changed) device.Save();
}

// Reports to the GAP client's device callbacks, made once the lock is left.
void ReportDevice(const CBtRemDevInfo& rec) {
  CBtComIf& hub = CBtComIf::Hub();
  const tBtGapDeviceCallback report = hub.m_pfnGapDeviceFound;
  if (!report) return;
  void* gap = hub.m_pGapObject;
  std::array<BYTE, 6> peer;
  std::array<BYTE, 3> devClass;
  std::memcpy(peer.data(), rec.m_address, 6);
  std::memcpy(devClass.data(), rec.m_class, 3);
  const std::string name = rec.m_name;
  const BOOL connected = rec.m_connected;
  CStackLock::AfterUnlock([=] { report(gap, peer.data(), devClass.data(), name.c_str(), connected); });
}

void ReportLost(const CBtRemDevInfo& rec) {
  CBtComIf& hub = CBtComIf::Hub();
  const tBtGapDeviceLostCallback report = hub.m_pfnGapDeviceLost;
  if (!report) return;
  void* gap = hub.m_pGapObject;
  std::array<BYTE, 6> peer;
  std::memcpy(peer.data(), rec.m_address, 6);
  CStackLock::AfterUnlock([=] { report(gap, peer.data()); });
}

std::string NameOf(const UINT8* name) {
  if (!name) return {};
  const auto* text = reinterpret_cast<const char*>(name);
  return std::string(text, strnlen(text, sizeof(BD_NAME) - 1));
}

std::string UnnamedDeviceName() {
  CBTGeneralCfg general;
  general.Read();
  return general.m_unnamedDeviceName;
}

// Link changes: the device's record made when missing, its connected flag, name and class, the
// stored device record, the GAP client told, and the standby check.
void BtRdiAclDbCallback(const UINT8* address, const UINT8* devClass, const UINT8* name, const UINT8* features,
                        UINT8 state) {
  const std::string given = NameOf(name);
  const std::string unnamed = given.empty() ? UnnamedDeviceName() : std::string();
  if (state) UpdateDeviceRecord(address, devClass, given.c_str(), features);
  CStackLock lock("BtRdiAclDbCallback");
  CBtRemDevInfo* rec = CBtRemDevInfo::Find(address);
  if (state) {
    if (!rec) {
      BD_ADDR local{};
      BTM_ReadLocalBdAddr(local);
      const BOOL paired = IsDevicePaired(address, local);
      rec = new (std::nothrow) CBtRemDevInfo(address, nullptr, paired, !paired && IsRememberedByMsStack(address),
                                             FALSE, FALSE);
      if (!rec) return;
      rec->SetName(given.empty() ? unnamed.c_str() : given.c_str());
    }
    rec->m_connected = TRUE;
    TakeNameAndClass(*rec, devClass, name);
    ReportDevice(*rec);
  } else if (rec) {
    rec->m_connected = FALSE;
    if (!rec->m_createdByInquiry)
      ReportLost(*rec);
    else if (CRemDevNotification::PassesFilter(rec->m_address, rec->m_class, rec->m_name.c_str()))
      ReportDevice(*rec);
  }
  BtRdiCheckStandby();
}

// Name and class updates of a known device.
void BtRdiRemoteDevInfoCallback(const UINT8* address, const UINT8* devClass, const UINT8* name) {
  CStackLock lock("BtRdiRemoteDevInfoCallback");
  CBtRemDevInfo* rec = CBtRemDevInfo::Find(address);
  if (!rec) return;
  std::string given = NameOf(name);
  if (given.empty()) given = UnnamedDeviceName();
  UpdateDeviceRecord(address, devClass, given.c_str(), nullptr);
  TakeNameAndClass(*rec, devClass, reinterpret_cast<const UINT8*>(given.c_str()));
  if (CRemDevNotification::PassesFilter(rec->m_address, rec->m_class, rec->m_name.c_str())) ReportDevice(*rec);
}

}  // namespace

void CBtRemDevInfo::ForgetRegistrationForTesting() { g_callbacksRegistered = false; }

BOOL CBtRemDevInfo::RegisterCallbacks() {
  if (g_callbacksRegistered) return TRUE;
  g_callbacksRegistered = true;
  BTU_SetNoConnectionsHandler(BtRdiNoConnections);
  BTM_RegisterAclDbCallback(BtRdiAclDbCallback);
  BTM_RegisterRemoteDevInfoCallback(BtRdiRemoteDevInfoCallback);
  return TRUE;
}

void CBtRemDevInfo::AbortForSuspend() {
  if (BTM_GetDeviceMode() == 2) MsServiceDiscoveryAbort();
  if (g_running) {
    g_running->m_state = kIdle;
    g_running->m_callback = nullptr;
    g_running = nullptr;
  }
}

void CBtRemDevInfo::StartServiceDiscovery(const GUID& uuid, LONG_PTR userData, DiscoveryCallback callback, BOOL,
                                          BOOL) {
  if (m_state == kRunning) return;
  m_userData = userData;
  m_callback = callback;
  m_requested = uuid;
  const std::vector<SDP_UUID> pattern = SearchPattern(uuid);
  SDP_InitDiscoveryDb(ConnDb(), kDatabaseSize, static_cast<UINT16>(pattern.size()), pattern.data(), 0, nullptr);
  m_state = kWaiting;
  if (!g_inFlight && SDP_StartDiscovery(m_address, ConnDb(), SearchDone)) {
    m_state = kRunning;
    g_running = this;
    g_inFlight = true;
    return;
  }
  // Another device's search runs or the layer refused: the search never started, which the
  // requester must not take for a search that found nothing.
  TracePrintf(TRACE_TYPE_GENERIC, "Sending Dicovery Complete: result:%x", static_cast<unsigned>(RDI_DISCOVERY_FAILED));
  m_state = kNoResult;
  const DiscoveryCallback report = std::exchange(m_callback, nullptr);
  report(std::exchange(m_userData, 0), m_address, 0, RDI_DISCOVERY_FAILED);
}

void CBtRemDevInfo::SearchDone(UINT16 status) {
  CStackLock lock("BtRdiDiscoveryCallback");
  delete std::exchange(g_orphanDb, nullptr);
  g_inFlight = false;
  CBtRemDevInfo* rec = std::exchange(g_running, nullptr);
  if (!rec) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtRemDevInfo::DiscoveryComplete Aborted discovery Callback");
    return;
  }
  LONG found = 0;
  LONG result = 0;
  if (status == SDP_SUCCESS || status == SDP_NO_RECS_FOUND || status == SDP_DRIVER_RESULTS) {
    rec->m_state = kDone;
    found = status == SDP_NO_RECS_FOUND ? 0 : rec->ConnectionRecords() > 0 ? 1 : 0;
  } else {
    rec->m_state = kNoResult;
    result = MapStatus(status);
    TracePrintf(TRACE_TYPE_GENERIC, "Sending Dicovery Complete: result:%x", static_cast<unsigned>(result));
  }
  const DiscoveryCallback report = std::exchange(rec->m_callback, nullptr);
  const LONG_PTR userData = std::exchange(rec->m_userData, 0);
  if (report) report(userData, rec->m_address, found, result);
}

LONG CBtRemDevInfo::ConnectionRecords() const {
  LONG count = 0;
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(ConnDb()); rec; rec = SDP_DiscNextRecord(ConnDb(), rec)) ++count;
  return count;
}

BYTE CBtRemDevInfo::FindRfcommScn(const GUID& uuid, const char* serviceName) const {
  if (m_state != kDone) return 0;
  SDP_DISC_DB* db = ConnDb();
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db); rec; rec = SDP_DiscNextRecord(db, rec)) {
    const auto classes = Classes(db, rec);
    if (std::none_of(classes.begin(), classes.end(), [&](const SDP_DISC_ATTR* a) { return SameUuid(a, uuid); }))
      continue;
    if (serviceName && *serviceName && RecordName(db, rec) != serviceName) continue;
    SDP_PROTOCOL_ELEM elem{};
    if (SDP_RecFindProtocolElem(db, rec, UUID_PROTOCOL_RFCOMM, &elem) && elem.num_params >= 1)
      return static_cast<BYTE>(elem.params[0]);
  }
  if (BTM_GetDeviceMode() == 2 && MsIsServiceEnabled(uuid, serviceName ? serviceName : "")) return 255;
  return 0;
}

const SDP_DISC_REC* CBtRemDevInfo::FindServiceRecord(const GUID& uuid, const char* serviceName) const {
  if (m_state != kDone) return nullptr;
  SDP_DISC_DB* db = ConnDb();
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db); rec; rec = SDP_DiscNextRecord(db, rec)) {
    auto classes = Classes(db, rec);
    if (classes.size() > 1 && SDP_DISC_ATTR_LEN(classes[0]->attr_len_type) == 2 &&
        (classes[0]->attr_value.u16 == 0x1201 || classes[0]->attr_value.u16 == 0x1203))
      classes.erase(classes.begin());
    if (classes.empty() || !SameUuid(classes[0], uuid)) continue;
    if (serviceName && *serviceName && RecordName(db, rec) != serviceName) continue;
    return rec;
  }
  return nullptr;
}

bool CBtRemDevInfo::HoldsUuid(const GUID& uuid) const {
  SDP_DISC_DB* db = ConnDb();
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db); rec; rec = SDP_DiscNextRecord(db, rec)) {
    const auto classes = Classes(db, rec);
    if (std::any_of(classes.begin(), classes.end(), [&](const SDP_DISC_ATTR* a) { return SameUuid(a, uuid); }))
      return true;
  }
  return false;
}

BOOL CBtRemDevInfo::HasService(const GUID& uuid) const {
  if (BTM_GetDeviceMode() != 2) return FALSE;
  return FindServiceRecord(uuid, nullptr) ? TRUE : FALSE;
}

// The Windows checks answer 0 when the device is authenticated (remembered), else an error.
BOOL IsDevicePaired(const BD_ADDR peer, const BD_ADDR local) {
  if (BTM_GetDeviceMode() == 2) return MsCheckDevicePaired(peer) == ERROR_SUCCESS ? TRUE : FALSE;
  return BtHasLinkKey(peer, local);
}

BOOL IsRememberedByMsStack(const BD_ADDR peer) {
  return BTM_GetDeviceMode() == 2 && MsCheckDeviceRemembered(peer) == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace tarnwell
