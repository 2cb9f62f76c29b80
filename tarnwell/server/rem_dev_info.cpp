/*
 * Keeps the list of remote device records in step with link and name reports from the device
 * manager, and searches a record's discovered services. RegisterCallbacks hooks the stack up once;
 * from then on a link report updates the stored device record, then finds or makes the list record
 * under the stack lock, and queues a report to the GAP client that runs after the lock is left.
 * Stored settings and the in-memory record are separate copies, so a change has to reach both. The
 * service lookups walk the database returned by ConnDb, and two of them answer only once discovery
 * has reached kDone.
 */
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
#include "tarnwell/server/rem_dev_records.h"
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

namespace rdi_list {

// Set by the first RegisterCallbacks so that later calls do not register the handlers again.
bool g_callbacksRegistered = false;

}  // namespace rdi_list

// Returned by reference so that code linking or unlinking a record can change the head itself. The
// callbacks here touch the list only while holding CStackLock.
CBtRemDevInfo*& CBtRemDevInfo::Head() {
  static CBtRemDevInfo* head = nullptr;
  return head;
}

// Compares the full address, so two devices differing only in the last byte stay apart. Null means
// the device has no record yet.
CBtRemDevInfo* CBtRemDevInfo::Find(const BD_ADDR address) {
  for (CBtRemDevInfo* rec = Head(); rec; rec = rec->m_next)
    if (std::memcmp(rec->m_address, address, sizeof rec->m_address) == 0) return rec;
  return nullptr;
}

CBtRemDevInfo* CBtRemDevInfo::GetFirst() { return Head(); }

void CBtRemDevInfo::SetName(const char* name) {
  CBTDevCfg device(BtDeviceKeyName(m_address).c_str());
  if (device.Read() == ERROR_SUCCESS && !device.m_remoteName.empty()) {
    m_name = device.m_name.substr(0, sizeof(BD_NAME) - 1);
    return;
  }
  // A null name becomes an empty one, and strnlen keeps the read within the size of a BD_NAME even
  // when no terminator is found.
  const char* text = name ? name : "";
  m_name.assign(text, strnlen(text, sizeof(BD_NAME) - 1));
}

// Relies on the destructor taking its record out of the list: a record left at the head would be
// deleted again. Pointers from Find or GetFirst are dead afterwards.
void CBtRemDevInfo::DeleteAll() {
  while (Head()) delete Head();
}

namespace {

// A name or class the device manager reported is kept in the device's record.
void TakeNameAndClass(CBtRemDevInfo& rec, const UINT8* devClass, const UINT8* name) {
  // An all-zero class counts as not reported, so it never replaces a class already known.
  static const DEV_CLASS kNone = {};
  if (devClass && std::memcmp(devClass, kNone, sizeof kNone) != 0) std::memcpy(rec.m_class, devClass, sizeof kNone);
  if (name && name[0]) {
    const auto* text = reinterpret_cast<const char*>(name);
    rec.m_name.assign(text, strnlen(text, sizeof(BD_NAME) - 1));
  }
}


// The stored device record follows what the device manager reported: its name, a non-zero class,
// the features (when given) and the last-seen date; saved when anything changed.
void UpdateDeviceRecord(const BD_ADDR address, const UINT8* devClass, const char* name, const UINT8* features) {
  CBTDevCfg device(BtDeviceKeyName(address).c_str());
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  const bool known = device.Read() == ERROR_SUCCESS;
  // A device without a stored record needs its address filled in before Save; it is then written
  // even if nothing else was reported.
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
  // The stamp is a whole date, so repeated reports on one day with the same data write nothing,
  // while the first on a new day saves.
  const DWORD today = BtDosDateNow();
  if (device.m_timeStamp != today) {
    device.m_timeStamp = today;
    changed = true;
  }
  if (changed) device.Save();
}

// Reports to the GAP client go through the hub's device callbacks, made once the lock is left:
// they hold a connected device's report for a while and drop the outside applications' objects
// of a device that went.
void ReportDevice(const CBtRemDevInfo& rec) {
  CBtComIf& hub = CBtComIf::Hub();
  // The client's pointer only decides whether to report; the call itself goes to
  // GapDeviceCallback.
  if (hub.m_pfnGapDeviceFound) BtRdiReportDevice(rec, GapDeviceCallback, hub.m_pGapObject);
}

void ReportLost(const CBtRemDevInfo& rec) {
  CBtComIf& hub = CBtComIf::Hub();
  if (!hub.m_pfnGapDeviceLost) return;
  void* gap = hub.m_pGapObject;
  // The address is copied into the closure because the record may be deleted before the lock is
  // left.
  std::array<BYTE, 6> peer;
  std::memcpy(peer.data(), rec.m_address, 6);
  CStackLock::AfterUnlock([=] { GapDeviceLostCallback(gap, peer.data()); });
}

std::string NameOf(const UINT8* name) {
  if (!name) return {};
  const auto* text = reinterpret_cast<const char*>(name);
  return std::string(text, strnlen(text, sizeof(BD_NAME) - 1));
}

// Link changes: the device's record made when missing, its connected flag, name and class, the
// stored device record, the GAP client told, and the standby check.
void BtRdiAclDbCallback(const UINT8* address, const UINT8* devClass, const UINT8* name, const UINT8* features,
                        UINT8 state) {
  // The settings are read and written before the lock is taken, so other threads do not wait on
  // that work.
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
      // The remembered check is made only for an unpaired device, so a new record never starts as
      // both paired and remembered.
      rec = new (std::nothrow) CBtRemDevInfo(address, nullptr, paired, !paired && IsRememberedByMsStack(address),
                                             FALSE, FALSE);
      if (!rec) return;
      // Only a new record can get the placeholder name: TakeNameAndClass below is given the raw
      // name and skips it when null or empty.
      rec->SetName(given.empty() ? unnamed.c_str() : given.c_str());
    }
    rec->m_connected = TRUE;
    TakeNameAndClass(*rec, devClass, name);
    ReportDevice(*rec);
  } else if (rec) {
    rec->m_connected = FALSE;
    // A device that inquiry found still exists for the client after its link drops, so it is
    // reported again as not connected, if it passes the filter. Others are reported lost.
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
  // Unlike a link report, a name update makes no record for an unknown device.
  if (!rec) return;
  std::string given = NameOf(name);
  if (given.empty()) given = UnnamedDeviceName();
  UpdateDeviceRecord(address, devClass, given.c_str(), nullptr);
  TakeNameAndClass(*rec, devClass, reinterpret_cast<const UINT8*>(given.c_str()));
  if (CRemDevNotification::PassesFilter(rec->m_address, rec->m_class, rec->m_name.c_str())) ReportDevice(*rec);
}

}  // namespace

void BtRdiReportDevice(const CBtRemDevInfo& rec, tBtGapDeviceCallback report, void* gap) {
  if (!report) return;
  // Everything the client will see is copied here, under the lock. The queued call uses no part of
  // rec, which may have changed or gone by then.
  std::array<BYTE, 6> peer;
  std::array<BYTE, 3> devClass;
  std::memcpy(peer.data(), rec.m_address, 6);
  std::memcpy(devClass.data(), rec.m_class, 3);
  const std::string name = rec.m_name;
  const BOOL connected = rec.m_connected;
  CStackLock::AfterUnlock([=] { report(gap, peer.data(), devClass.data(), name.c_str(), connected); });
}

std::string UnnamedDeviceName() {
  CBTGeneralCfg general;
  general.Read();
  return general.m_unnamedDeviceName;
}

// Clears the flag only; the handlers stay registered until RegisterCallbacks sets them again.
void CBtRemDevInfo::ForgetRegistrationForTesting() { rdi_list::g_callbacksRegistered = false; }

BOOL CBtRemDevInfo::RegisterCallbacks() {
  if (rdi_list::g_callbacksRegistered) return TRUE;
  rdi_list::g_callbacksRegistered = true;
  BTU_SetNoConnectionsHandler(BtRdiNoConnections);
  BTM_RegisterAclDbCallback(BtRdiAclDbCallback);
  BTM_RegisterRemoteDevInfoCallback(BtRdiRemoteDevInfoCallback);
  return TRUE;
}

LONG CBtRemDevInfo::ConnectionRecords() const {
  LONG count = 0;
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(ConnDb()); rec; rec = SDP_DiscNextRecord(ConnDb(), rec)) ++count;
  return count;
}

// Returns the RFCOMM channel of the first record that has the class anywhere in its class list,
// matches the name if one is given, and carries an RFCOMM element with a parameter. A matching
// record without one is passed over. 0 means not found or discovery not done.
BYTE CBtRemDevInfo::FindRfcommScn(const GUID& uuid, const char* serviceName) const {
  if (m_state != kDone) return 0;
  SDP_DISC_DB* db = ConnDb();
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db); rec; rec = SDP_DiscNextRecord(db, rec)) {
    const auto classes = rdi::Classes(db, rec);
    if (std::none_of(classes.begin(), classes.end(), [&](const SDP_DISC_ATTR* a) { return rdi::SameUuid(a, uuid); }))
      continue;
    if (serviceName && *serviceName && rdi::RecordName(db, rec) != serviceName) continue;
    SDP_PROTOCOL_ELEM elem{};
    if (SDP_RecFindProtocolElem(db, rec, UUID_PROTOCOL_RFCOMM, &elem) && elem.num_params >= 1)
      return static_cast<BYTE>(elem.params[0]);
  }
  // In mode 2 the Microsoft stack may offer a service that the database lacks. 255 lies outside
  // the RFCOMM channel range of 1 to 30, so it cannot be mistaken for a real channel.
  if (BTM_GetDeviceMode() == 2 && MsIsServiceEnabled(uuid, serviceName ? serviceName : "")) return 255;
  return 0;
}

const SDP_DISC_REC* CBtRemDevInfo::FindServiceRecord(const GUID& uuid, const char* serviceName) const {
  if (m_state != kDone) return nullptr;
  SDP_DISC_DB* db = ConnDb();
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db); rec; rec = SDP_DiscNextRecord(db, rec)) {
    auto classes = rdi::Classes(db, rec);
    // A generic class listed first would hide the specific one: {0x1203, 0x1108} is matched as
    // 0x1108. A record holding only 0x1203 keeps it. The length is tested first because u16 is
    // meaningful only for a 2-byte UUID.
    if (classes.size() > 1 && SDP_DISC_ATTR_LEN(classes[0]->attr_len_type) == 2 &&
        (classes[0]->attr_value.u16 == 0x1201 || classes[0]->attr_value.u16 == 0x1203))
      classes.erase(classes.begin());
    // Only the leading class counts here, so {0x1105, 0x1101} is found as 0x1105 and not as
    // 0x1101, though FindRfcommScn would accept either.
    if (classes.empty() || !rdi::SameUuid(classes[0], uuid)) continue;
    if (serviceName && *serviceName && rdi::RecordName(db, rec) != serviceName) continue;
    return rec;
  }
  return nullptr;
}

// Looks at all classes of a record and, unlike the two lookups above, does not require kDone.
bool CBtRemDevInfo::HoldsUuid(const GUID& uuid) const {
  SDP_DISC_DB* db = ConnDb();
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(db); rec; rec = SDP_DiscNextRecord(db, rec)) {
    const auto classes = rdi::Classes(db, rec);
    if (std::any_of(classes.begin(), classes.end(), [&](const SDP_DISC_ATTR* a) { return rdi::SameUuid(a, uuid); }))
      return true;
  }
  return false;
}

// The Windows checks answer 0 when the device is authenticated (remembered), else an error.
BOOL IsDevicePaired(const BD_ADDR peer, const BD_ADDR local) {
  // The local address matters only for the link key lookup; the Windows check takes the peer
  // alone.
  if (BTM_GetDeviceMode() == 2) return MsCheckDevicePaired(peer) == ERROR_SUCCESS ? TRUE : FALSE;
  return BtHasLinkKey(peer, local);
}

BOOL IsRememberedByMsStack(const BD_ADDR peer) {
  // The condition covers both tests, so outside mode 2 the Windows check is not called and the
  // answer is FALSE.
  return BTM_GetDeviceMode() == 2 && MsCheckDeviceRemembered(peer) == ERROR_SUCCESS ? TRUE : FALSE;
}

// Packs the local date as year since 1980, month and day in 7, 4 and 5 bits: 15 March 2024 gives
// 44 * 512 + 3 * 32 + 15 = 22639. The time is dropped, so the value changes at local midnight.
DWORD BtDosDateNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  FILETIME local{};
  FileTimeToLocalFileTime(&now, &local);
  WORD date = 0, time = 0;
  FileTimeToDosDateTime(&local, &date, &time);
  return date;
}

}  // namespace tarnwell
