/*
 * Carries what server-side profile services share: their configuration entry, SDP record,
 * class-of-device bits and channel security. The constructor reads the entry. A derived service
 * then creates its SDP record and calls Activate, which writes the availability into that record
 * and counts the bits; Deactivate, also run by the destructor, deletes the record and takes the
 * bits back. The counts are shared by the whole process behind one mutex, while the rest is kept
 * per service. The peer lookups and the security registration are static and need no service
 * object.
 */
#include "tarnwell/services/base/bt_service.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/calendar.h"
#include "platform/base/text.h"
#include "platform/base/time_zone.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/config/text_convert.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/sdp_api.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

// The bits in the order they are looked at, and their counts.
constexpr DWORD kCodBits[] = {kCodNetworking, kCodObjectTransfer, kCodAudio, kCodTelephony, kCodRendering};
constexpr std::size_t kCodBitCount = std::size(kCodBits);

struct CodCounts {
  std::mutex lock;
  int count[kCodBitCount] = {};
};
CodCounts& Counts() {
  // As it is not destroyed at exit, a service deleted during static destruction can still take the
  // lock and count down.
  static CodCounts* counts = new CodCounts;  // lives for the process
  return *counts;
}

constexpr UINT16 kAttrServiceAvailability = 0x0008;
constexpr UINT16 kServerPsm = 3;
constexpr UINT32 kServerMuxProtocol = 3;

// The configuration entry of a service class (and name, when given): its subkey, or empty.
std::string FindServiceEntry(UINT16 serviceClass, const char* name) {
  CBTServiceCfg finder;
  std::string subkey;
  if (finder.FindByUuid(subkey, serviceClass, name && *name ? name : nullptr)) return subkey;
  // With no entry of that name, the class alone decides, so the service may take its settings from
  // an entry with another name.
  if (name && *name && finder.FindByUuid(subkey, serviceClass, nullptr)) return subkey;
  return {};
}

}  // namespace

CBtService::CBtService(const char* className, UINT16 serviceClass, const GUID* guid, const char* name, void* context)
    : CBtHubObject(className), m_serviceClass(serviceClass), m_pContext(context) {
  ReadEntry(name);
  // Must follow ReadEntry, which writes m_guid from the entry; a GUID given by the caller wins.
  if (guid) m_guid = *guid;
}

CBtService::~CBtService() { Deactivate(); }

void CBtService::ReadEntry(const char* name) {
  const std::string subkey = FindServiceEntry(m_serviceClass, name);
  if (subkey.empty()) {
    if (name) m_name = name;
    return;
  }
  CBTServiceCfg cfg(subkey.c_str());
  if (cfg.Read() != ERROR_SUCCESS) return;
  m_guid = cfg.m_guid;
  m_name = cfg.m_name;
  m_auto = cfg.m_auto;
}

void CBtService::ReadConfig() {
  CBtHubObject::ReadConfig();
  // ReadEntry would replace the GUID with the entry's, so the present one is put back; a reread
  // refreshes just the name and the automatic start value.
  const GUID guid = m_guid;
  ReadEntry(m_name.c_str());
  m_guid = guid;
}

// Counts the service's bits up or down under the counts' lock; the bits whose count leaves or
// returns to 0 are set or cleared in one write of the local class of device (a bit another
// component set is counted but not written again).
void CBtService::CountBits(DWORD flags, bool up) {
  CodCounts& counts = Counts();
  std::lock_guard guard(counts.lock);
  UINT8 cod[3];
  std::memcpy(cod, BTM_ReadDeviceClass(), sizeof cod);
  bool changed = false;
  for (std::size_t i = 0; i < kCodBitCount; ++i) {
    if (!(flags & kCodBits[i])) continue;
    const bool set = (cod[0] & kCodBits[i]) != 0;
    if (up) {
      // Two services holding 0x10 take the count 0, 1, 2, and only the first step writes the bit.
      // Stopping them goes 2, 1, 0, and only the last step clears it.
      if (counts.count[i]++ == 0 && !set) cod[0] = static_cast<UINT8>(cod[0] | kCodBits[i]), changed = true;
    } else {
      // Stops at 0, so an unmatched count down cannot make the count negative and spoil the next
      // start.
      if (counts.count[i] > 0) --counts.count[i];
      if (counts.count[i] == 0 && set) cod[0] = static_cast<UINT8>(cod[0] & ~kCodBits[i]), changed = true;
    }
  }
  if (changed) BTM_SetDeviceClass(cod);
}

void CBtService::Activate(DWORD codFlags, BYTE availability) {
  // Writes nothing unless m_hSdpRecord is set, so the record has to exist before Activate. Each
  // Activate needs its own Deactivate: a second call in a row would count the bits twice and they
  // would be taken back once.
  SetServiceAvailability(availability);
  m_bStarted = TRUE;
  m_CodFlags = codFlags;
  CountBits(codFlags, true);
}

void CBtService::Deactivate() {
  if (!m_bStarted) return;
  if (m_hSdpRecord) {
    SDP_DeleteRecord(m_hSdpRecord);
    m_hSdpRecord = 0;
  }
  // Uses the flags Activate stored, so exactly the bits that were counted up are counted down.
  CountBits(m_CodFlags, false);
  m_bStarted = FALSE;
}

int CBtService::CodCount(DWORD bit) {
  CodCounts& counts = Counts();
  std::lock_guard guard(counts.lock);
  for (std::size_t i = 0; i < kCodBitCount; ++i)
    if (kCodBits[i] == bit) return counts.count[i];
  return 0;
}

void CBtService::SetServiceAvailability(BYTE availability) {
  if (!m_hSdpRecord) return;
  SDP_AddAttribute(m_hSdpRecord, kAttrServiceAvailability, UINT_DESC_TYPE, 1, &availability);
}

BOOL CBtService::AddServiceName(SDP_RECORD_HANDLE record, const char* name) {
  if (!record) record = m_hSdpRecord;
  const std::string configured = m_pCfg ? m_pCfg->m_name : m_name;
  const char* text = name ? name : configured.c_str();
  char utf8[260] = {};
  BtConvertCodePage(text, CP_ACP, utf8, CP_UTF8, sizeof utf8 - 1);
  // The length includes the terminating zero: "Headset" is sent as 8 bytes. The zeroed buffer and
  // the limit of 259 keep a terminator in place for long names.
  const auto len = static_cast<UINT32>(strnlen(utf8, sizeof utf8 - 1) + 1);
  return SDP_AddAttribute(record, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, len, reinterpret_cast<const UINT8*>(utf8));
}

BOOL CBtService::RegisterServerSecurity(const CBTAppSrvCfg& cfg, UINT8 scn) {
  // The bits add up: authentication with encryption gives 2 | 4 = 6.
  UINT16 level = 0;
  if (cfg.m_authorization) level |= kSecInAuthorize;
  if (cfg.m_authentication) level |= kSecInAuthenticate;
  if (cfg.m_encryption) level |= kSecInEncrypt;
  UINT8 id = static_cast<UINT8>(cfg.m_securityId);
  if (id == 0) {
    // The level still holds: the channel keeps the identifier it has, else takes a free one.
    if (level == 0) return TRUE;
    UINT16 flags = 0;
    // Reusing the channel's present identifier keeps a repeated registration from using up another
    // free one.
    if (!BTM_ReadScnSecurity(scn, &flags, &id) || id == 0) id = BTM_FindFreeSecurityId();
    if (id == 0) {
      if (TraceErrorOn(TRACE_MODULE_BTCOM))
        TracePrintf(TRACE_TYPE_ERROR, "No free security id for '%s' on channel %d", cfg.m_name.c_str(), scn);
      return FALSE;
    }
  }
  return BTM_SetSecurityLevel(FALSE, cfg.m_name.c_str(), id, level, kServerPsm, kServerMuxProtocol, scn);
}

void CBtService::GetConnectionStats(const BD_ADDR, PORT_CONNECTION_STATS* stats) {
  if (!stats) return;
  if (m_connected && m_hPort) {
    stats->status = stats->signal = stats->bytes_sent = stats->bytes_received = 0;
    PORT_GetConnectionStats(m_hPort, stats);
    return;
  }
  GetConnectionStats(stats);
}

BOOL CBtService::FindPeerDevice(const BD_ADDR peer, DEV_CLASS peerClass, BD_NAME peerName) {
  // Held until the copies are done, because the device pointer belongs to the shared records.
  CStackLock lock("CBtService::FindPeerDevice");
  const CBtRemDevInfo* device = CBtRemDevInfo::Find(peer);
  if (!device) return FALSE;
  std::memcpy(peerClass, device->m_class, sizeof(DEV_CLASS));
  std::memset(peerName, 0, sizeof(BD_NAME));
  std::memcpy(peerName, device->m_name.data(), std::min(device->m_name.size(), sizeof(BD_NAME) - 1));
  return TRUE;
}

bool CBtService::DeviceTrusted(const BD_ADDR peer, DWORD trustedBit, std::string CBTDevCfg::*expires) {
  const std::string keyName = BtDeviceKeyName(peer);
  CBTDevCfg device(keyName.c_str());
  if (device.Read() != ERROR_SUCCESS) return false;
  CBTDevPerUserCfg perUser(keyName.c_str());
  if (perUser.GetTrustedMask() != ERROR_SUCCESS) return false;
  if (perUser.m_trustedMaskLow & trustedBit) return true;
  const std::string& until = device.*expires;
  if (until.empty() || until[0] == 0) return false;
  // An automation date counts days, with the time as the fraction, so .5 is noon. Text that is no
  // number reads as 0, which lies in the past and gives false. The comparison is in local time.
  const DATE date = std::strtod(until.c_str(), nullptr);
  SYSTEMTIME local{};
  GetLocalTime(&local);
  DATE now = 0;
  SystemTimeToVariantTime(&local, &now);
  return date >= now;
}

}  // namespace tarnwell
