// The discovery engine: the records' databases, one SDP search at a time in the whole server, its
// retries and its end (service cache, stored device record, the requester called back).
#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/config/service_cache_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_neighbours.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/rem_dev_records.h"
#include "tarnwell/server/rem_dev_standby.h"
#include "tarnwell/server/send_to_refresh.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btm_link_commands.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/sdp_search.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace rdi_engine {

using rdi::SyncMlUuid;
using rdi::Uuid16;

constexpr UINT32 kRetryTicks = 2;
constexpr std::size_t kMaxDiscoveryUuids = 32;
constexpr LONG kListedServices = 32;

// The record whose search runs (one at a time in the whole server).
CBtRemDevInfo* g_running = nullptr;
// A search is out, from its start until its end is reported (its record may be gone).
bool g_inFlight = false;
CBtRemDevInfo::SearchStarter g_starter = nullptr;

// A record destroyed while its search ran: the search still fills its databases, so they stay
// until the search's end, which then tells the requester the discovery was aborted.
struct Orphan {
  std::vector<BYTE> discDb;
  std::vector<BYTE> connDb;
  BD_ADDR address{};
  LONG_PTR userData = 0;
  CBtRemDevInfo::DiscoveryCallback callback = nullptr;
  // A request that waited for the search's end, told of the abort too.
  LONG_PTR heldUserData = 0;
  CBtRemDevInfo::DiscoveryCallback heldCallback = nullptr;
};
std::unique_ptr<Orphan> g_orphan;

BOOL StartSearch(const BYTE* address, SDP_DISC_DB* db, void (*done)(UINT16)) {
  if (g_starter) return g_starter(address, db, done);
  return SDP_StartDiscovery(address, db, done);
}

// The UUIDs a full discovery asks for: the public browse group, then each configured
// application's class with the classes that go with it; at most 32.
std::vector<SDP_UUID> DiscoveryUuids() {
  std::vector<SDP_UUID> list{Uuid16(0x1002)};
  auto add = [&list](const SDP_UUID& uuid) {
    if (list.size() < kMaxDiscoveryUuids) list.push_back(uuid);
  };
  CBTAppsCfgIterator apps;
  std::string subkey;
  while (list.size() < kMaxDiscoveryUuids && apps.GetNext(subkey)) {
    CBTAppCfg app(subkey.c_str());
    if (app.Read() != ERROR_SUCCESS) continue;
    const auto cls = static_cast<UINT16>(app.m_uuid);
    add(Uuid16(cls));
    switch (cls) {
      case 0x1108: add(Uuid16(0x111E)); break;
      case 0x110B: add(Uuid16(0x110E)); break;
      case 0x1102:
        for (UINT16 extra : {0x1116, 0x1117, 0x1115}) add(Uuid16(extra));
        break;
      case 0x1124: add(Uuid16(0x1200)); break;
      case 0x1104: add(SyncMlUuid()); break;
      default: break;
    }
  }
  return list;
}

// The classes a search for one service class looks for.
std::vector<SDP_UUID> SearchPattern(const GUID& requested) {
  const DWORD cls = BtUuidToShort(requested);
  if (cls == 0x1124) return {Uuid16(0x1124), Uuid16(0x1200)};
  if (cls == 0x1104 || requested.Data1 == rdi::kSyncMlWord) return {Uuid16(0x1104), SyncMlUuid()};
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

// The database's UUID filter replaced, its records kept.
void SetFilter(SDP_DISC_DB* db, const std::vector<SDP_UUID>& uuids) {
  db->num_uuid_filters = static_cast<UINT16>(uuids.size());
  for (std::size_t i = 0; i < uuids.size(); ++i) db->uuid_filters[i] = uuids[i];
}

// The first class of each record equal to the UUID loses its value (a single-service search into
// the discovery database brings that class anew).
void BlankClass(SDP_DISC_DB* db, const GUID& uuid) {
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db); rec; rec = SDP_DiscNextRecord(db, rec))
    for (const SDP_DISC_ATTR* cls : rdi::Classes(db, rec))
      if (rdi::SameUuid(cls, uuid)) {
        std::memset(const_cast<SDP_DISC_ATTR*>(cls)->attr_value.array, 0, sizeof cls->attr_value.array);
        break;
      }
}

bool InquiryBlocks() {
  if (!CBtInquiryApp::IsRunning()) return false;
  CBTInquiryCfg inquiry;
  inquiry.Read();
  return inquiry.m_inquirySupportedWithConnsUp == 0;
}

bool BelowLinkLimit() {
  CBTGeneralCfg general;
  general.Read();
  return BTM_GetNumAclLinks() < general.m_maxSimultConnections;
}

// A search status as the result of a device's discovery.
LONG MapStatus(UINT16 status) {
  if (status == 0xFFF6) return RDI_DISCOVERY_TIMEOUT;
  if (status == 0xFFF7) return RDI_DISCOVERY_REFUSED;
  if (status == 0xFFF4 || status == 0xFFF5 || (status >= 1 && status <= 5)) return RDI_DISCOVERY_DRIVER;
  return RDI_DISCOVERY_FAILED;
}

bool SameService(DWORD a, DWORD b) {
  auto headset = [](DWORD cls) { return cls == 0x111E ? DWORD{0x1108} : cls; };
  return headset(a) == headset(b);
}

// The services listed after a discovery go into the device's service cache; the hub's connected
// client connections to the device that the list lacks are cached too.
void SaveServiceCache(CBtRemDevInfo& rec) {
  std::vector<LocalServiceState> listed(kListedServices);
  const LONG count = rec.GetAvailableServices(kListedServices, listed.data(), TRUE);
  for (LONG i = 0; i < count; ++i) {
    const LocalServiceState& service = listed[static_cast<std::size_t>(i)];
    const DWORD cls = BtUuidToShort(service.Uuid());
    CBTServiceCacheCfg entry(rec.m_address, service.Name().c_str(), cls);
    if (cls == 0x1200 && service.Value()) {
      CBTDevCfg device(BtDeviceKeyName(rec.m_address).c_str());
      device.SetRootKey(HKEY_LOCAL_MACHINE);
      if (device.Read() == ERROR_SUCCESS) {
        device.m_mvltStack = service.Value();
        device.m_code = service.Text();
        device.Save();
      }
    }
    if (cls == 0x111B) entry.m_sdpAttr = service.Value();
    entry.Save();
  }
  std::vector<BtConnectionInfo> connections(kListedServices);
  LONG active = 0;
  CBtComIf::GAPGetActiveConnections(&active, kListedServices, connections.data());
  for (LONG i = 0; i < active; ++i) {
    const BtConnectionInfo& connection = connections[static_cast<std::size_t>(i)];
    if (std::memcmp(connection.bytes + BtConnectionInfo::kPeer, rec.m_address, sizeof rec.m_address) != 0) continue;
    const DWORD cls = BtUuidToShort(connection.Uuid());
    const std::string name = connection.Name();
    bool known = false;
    for (LONG j = 0; j < count && !known; ++j) {
      const LocalServiceState& service = listed[static_cast<std::size_t>(j)];
      known = SameService(BtUuidToShort(service.Uuid()), cls) && strcasecmp(service.Name().c_str(), name.c_str()) == 0;
    }
    if (known) continue;
    TracePrintf(TRACE_TYPE_GENERIC, "Connected services added: Service %s, uuid %d", name.c_str(), static_cast<int>(cls));
    CBTServiceCacheCfg entry(rec.m_address, name.c_str(), cls);
    entry.Save();
  }
}

}  // namespace rdi_engine

CBtRemDevInfo::CBtRemDevInfo(const BD_ADDR address, const DEV_CLASS devClass, BOOL paired, BOOL remembered,
                             BOOL autoDiscovery, BOOL createdByInquiry)
    : m_isPaired(paired),
      m_isRemembered(remembered),
      m_createdByInquiry(createdByInquiry),
      m_autoDiscovery(autoDiscovery),
      m_discDb(kDatabaseSize),
      m_connDb(kDatabaseSize) {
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
  GKI_init_timer_entry(&m_retryTimer);
  ResetDatabases();
  CBtRemDevInfo** tail = &Head();
  while (*tail) tail = &(*tail)->m_next;
  *tail = this;
  if (autoDiscovery) {
    m_retryLimit = 10;
    StartDiscovery(0, nullptr, FALSE);
  }
  RegisterCallbacks();
}

CBtRemDevInfo::~CBtRemDevInfo() {
  if (rdi_engine::g_running == this) {
    rdi_engine::g_running = nullptr;
    auto orphan = std::make_unique<rdi_engine::Orphan>();
    orphan->discDb = std::move(m_discDb);
    orphan->connDb = std::move(m_connDb);
    std::memcpy(orphan->address, m_address, sizeof m_address);
    orphan->userData = m_userData;
    orphan->callback = m_callback;
    if (m_held) {
      orphan->heldUserData = m_held->userData;
      orphan->heldCallback = m_held->callback;
    }
    rdi_engine::g_orphan = std::move(orphan);
  }
  BTU_StopTimer(&m_retryTimer);
  for (CBtRemDevInfo** link = &Head(); *link; link = &(*link)->m_next)
    if (*link == this) {
      *link = m_next;
      break;
    }
  if (!Head()) BtRdiStopStandbyCheck();
}

void CBtRemDevInfo::SetSearchStarterForTesting(SearchStarter starter) { rdi_engine::g_starter = starter; }

void CBtRemDevInfo::ResetDatabases() {
  const std::vector<SDP_UUID> uuids = rdi_engine::DiscoveryUuids();
  SDP_InitDiscoveryDb(DiscDb(), kDatabaseSize, static_cast<UINT16>(uuids.size()), uuids.data(), 0, nullptr);
  SDP_InitDiscoveryDb(ConnDb(), kDatabaseSize, 0, nullptr, 0, nullptr);
}

BOOL CBtRemDevInfo::MsRediscover() {
  ResetDatabases();
  const BOOL result = MsServiceDiscovery(m_address, DiscDb(), nullptr, FALSE);
  m_createdByInquiry = TRUE;
  return result;
}

void CBtRemDevInfo::StartDiscovery(LONG_PTR userData, DiscoveryCallback callback, BOOL reset) {
  if (userData) m_userData = userData;
  if (callback) m_callback = callback;
  if (m_state == kRunning) return;
  if (reset) {
    ResetDatabases();
    m_attempts = 0;
  }
  m_single = FALSE;
  m_useConnDb = FALSE;
  m_state = kWaiting;
  TryStart();
}

void CBtRemDevInfo::StartServiceDiscovery(const GUID& uuid, LONG_PTR userData, DiscoveryCallback callback, BOOL reset,
                                          BOOL useConnectionDb) {
  if (m_state == kRunning && !m_single) {
    // A full discovery (an automatic one after an inquiry, say) would answer this request with
    // its count of configured services and no record in the database the request reads: the
    // request waits for its end instead.
    m_held = HeldRequest{uuid, userData, callback, reset, useConnectionDb};
    return;
  }
  m_userData = userData;
  m_callback = callback;
  if (m_state == kRunning) return;
  m_requested = uuid;
  m_useConnDb = useConnectionDb;
  SDP_DISC_DB* db = useConnectionDb ? ConnDb() : DiscDb();
  if (useConnectionDb)
    SDP_InitDiscoveryDb(db, kDatabaseSize, 0, nullptr, 0, nullptr);
  else
    rdi_engine::BlankClass(db, uuid);
  rdi_engine::SetFilter(db, rdi_engine::SearchPattern(uuid));
  m_single = TRUE;
  if (reset) m_attempts = 0;
  m_state = kWaiting;
  TryStart();
}

void CBtRemDevInfo::TryStart() {
  const bool may = !rdi_engine::g_inFlight && !rdi_engine::InquiryBlocks() &&
                   ((!m_single && BTM_GetDeviceMode() == 1) || rdi_engine::BelowLinkLimit() || BTM_IsAclConnectionUp(m_address));
  SDP_DISC_DB* db = m_single && m_useConnDb ? ConnDb() : DiscDb();
  if (may && rdi_engine::StartSearch(m_address, db, DiscoveryComplete)) {
    m_state = kRunning;
    rdi_engine::g_running = this;
    rdi_engine::g_inFlight = true;
    return;
  }
  WaitAndRetry(rdi_engine::kRetryTicks, true);
}

void CBtRemDevInfo::WaitAndRetry(UINT32 ticks, bool countAttempt) {
  if (countAttempt) ++m_attempts;
  if (m_attempts < m_retryLimit) {
    m_retryTimer.param = reinterpret_cast<UINT_PTR>(&OnRetryTimer);
    BTU_StartTimer(&m_retryTimer, BTU_TTYPE_CALLBACK, ticks);
    return;
  }
  // Never started: the requester learns that the discovery failed, not that it found nothing.
  m_state = kNoResult;
  TracePrintf(TRACE_TYPE_GENERIC, "Sending Dicovery Complete");
  Finish(0, RDI_DISCOVERY_FAILED);
}

void CBtRemDevInfo::StartHeld() {
  if (!m_held) return;
  const HeldRequest held = *std::exchange(m_held, std::nullopt);
  StartServiceDiscovery(held.uuid, held.userData, held.callback, held.reset, held.useConnectionDb);
}

void CBtRemDevInfo::Finish(LONG found, LONG result) {
  const DiscoveryCallback report = std::exchange(m_callback, nullptr);
  const LONG_PTR userData = std::exchange(m_userData, 0);
  m_useConnDb = FALSE;
  if (report) report(userData, m_address, found, result);
}

// On the BTU task: a record still waiting starts again in the same mode, without a reset.
void CBtRemDevInfo::OnRetryTimer(GKI_TIMER_ENTRY* timer) {
  CStackLock lock("BtRdiRetryTimer");
  for (CBtRemDevInfo* rec = Head(); rec; rec = rec->m_next) {
    if (&rec->m_retryTimer != timer) continue;
    if (rec->m_state != kWaiting) return;
    if (rec->m_single)
      rec->StartServiceDiscovery(rec->m_requested, rec->m_userData, rec->m_callback, FALSE, rec->m_useConnDb);
    else
      rec->StartDiscovery(0, nullptr, FALSE);
    return;
  }
}

void CBtRemDevInfo::DiscoveryComplete(UINT16 status) {
  CStackLock lock("BtRdiDiscoveryCallback");
  rdi_engine::g_inFlight = false;
  if (std::unique_ptr<rdi_engine::Orphan> orphan = std::move(rdi_engine::g_orphan)) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtRemDevInfo::DiscoveryComplete Aborted discovery Callback");
    if (orphan->callback) orphan->callback(orphan->userData, orphan->address, 0, RDI_DISCOVERY_FAILED);
    if (orphan->heldCallback) orphan->heldCallback(orphan->heldUserData, orphan->address, 0, RDI_DISCOVERY_FAILED);
    return;
  }
  CBtRemDevInfo* rec = std::exchange(rdi_engine::g_running, nullptr);
  if (!rec) {
    TracePrintf(TRACE_TYPE_GENERIC, "CBtRemDevInfo::DiscoveryComplete Aborted discovery Callback");
    return;
  }
  BtRefreshSendTo();
  if (status == SDP_SUCCESS || status == SDP_NO_RECS_FOUND || status == SDP_DRIVER_RESULTS) {
    rec->m_state = kDone;
    LONG found = 0;
    if (rec->m_single) {
      // The driver's search may end well without a record: found only when one came.
      SDP_DISC_DB* db = rec->m_useConnDb ? rec->ConnDb() : rec->DiscDb();
      found = status != SDP_NO_RECS_FOUND && SDP_DiscFirstRecord(db) ? 1 : 0;
    } else {
      found = rec->CountConfiguredServices();
      BtDeleteServiceCache(rec->m_address);
    }
    rdi_engine::SaveServiceCache(*rec);
    rec->Finish(found, 0);
    rec->StartHeld();
    return;
  }
  ++rec->m_attempts;
  if (rec->m_attempts < rec->m_retryLimit && status != SDP_SEARCH_FAILED && status != 0xFFF6 && status != 0xFFF7) {
    rec->m_state = kWaiting;
    // A held request goes first; it takes the record's search as a request made now would.
    if (rec->m_held) return rec->StartHeld();
    rec->WaitAndRetry(rdi_engine::kRetryTicks, false);
    return;
  }
  rec->m_state = kNoResult;
  const LONG result = rdi_engine::MapStatus(status);
  TracePrintf(TRACE_TYPE_GENERIC, "Sending Dicovery Complete: result:%x", static_cast<unsigned>(result));
  rec->Finish(0, result);
  rec->StartHeld();
}

void CBtRemDevInfo::AbortForSuspend() {
  if (BTM_GetDeviceMode() == 2) MsServiceDiscoveryAbort();
  if (rdi_engine::g_running) {
    rdi_engine::g_running->m_state = kIdle;
    rdi_engine::g_running->m_callback = nullptr;
    rdi_engine::g_running->m_userData = 0;
    rdi_engine::g_running->m_held.reset();
    rdi_engine::g_running = nullptr;
  }
}

}  // namespace tarnwell
