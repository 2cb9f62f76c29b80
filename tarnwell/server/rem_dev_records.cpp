/*
 * Reads service classes and names out of the records of a discovery database. Classes collects the
 * UUID elements of a record's class list, ServiceClasses trims that list, and ShortClass and
 * SameUuid then interpret one element whatever its width. The lists hold pointers to the
 * database's elements, not copies, so they must not outlive a reset or refill of it. A record
 * without the wanted attribute gives an empty list or name.
 */
#include "tarnwell/server/rem_dev_records.h"

#include <algorithm>
#include <cstring>

#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/stack/sdp_disc_db.h"

namespace tarnwell::rdi {

SDP_UUID Uuid16(UINT16 value) {
  SDP_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = value;
  return uuid;
}

SDP_UUID SyncMlUuid() {
  SDP_UUID uuid{};
  uuid.len = 16;
  std::memcpy(uuid.uu.uuid128, kSyncMl, sizeof kSyncMl);
  return uuid;
}

DWORD ShortClass(const SDP_DISC_ATTR* attr) {
  const UINT16 len = SDP_DISC_ATTR_LEN(attr->attr_len_type);
  if (len == 2) return attr->attr_value.u16;
  if (len == 4) return attr->attr_value.u32;
  if (len != 16) return 0;
  tSDP_UUID wide{};
  wide.len = 16;
  std::memcpy(wide.uu.uuid128, attr->attr_value.array, 16);
  GUID found{};
  BtSdpUuidToUuid(wide, &found);
  // SyncML does not lie on the Bluetooth base, so it is recognised by its bytes before the general
  // conversion is asked.
  if (std::memcmp(attr->attr_value.array, kSyncMl, 16) == 0) return kSyncMlWord;
  return BtUuidToShort(found);
}

bool SameUuid(const SDP_DISC_ATTR* attr, const GUID& uuid) {
  const UINT16 len = SDP_DISC_ATTR_LEN(attr->attr_len_type);
  // Stays 0 for a UUID without a short form; the tests of cls below keep that from matching a
  // short element of value 0.
  const DWORD cls = BtUuidToShort(uuid);
  if (len == 2) return cls && attr->attr_value.u16 == cls;
  if (len == 4) return cls && attr->attr_value.u32 == cls;
  if (len != 16) return false;
  tSDP_UUID form{};
  BtUuidToSdpUuid(uuid, &form);
  if (form.len == 16) return std::memcmp(attr->attr_value.array, form.uu.uuid128, 16) == 0;
  // A class with a short form can also arrive in 16 bytes: 0x1101 must match
  // 00001101-0000-1000-8000-00805F9B34FB.
  GUID found{};
  tSDP_UUID wide{};
  wide.len = 16;
  std::memcpy(wide.uu.uuid128, attr->attr_value.array, 16);
  BtSdpUuidToUuid(wide, &found);
  return BtUuidToShort(found) == cls;
}

std::vector<const SDP_DISC_ATTR*> Classes(SDP_DISC_DB* db, const SDP_DISC_REC* rec) {
  std::vector<const SDP_DISC_ATTR*> classes;
  const SDP_DISC_ATTR* list = SDP_RecFindAttribute(db, rec, ATTR_ID_SERVICE_CLASS_ID_LIST);
  if (!list) return classes;
  for (const SDP_DISC_ATTR* m = SDP_DiscFirstMember(db, list); m; m = SDP_DiscNextAttr(db, m))
    if (SDP_DISC_ATTR_TYPE(m->attr_len_type) == UUID_DESC_TYPE) classes.push_back(m);
  return classes;
}

std::vector<const SDP_DISC_ATTR*> ServiceClasses(SDP_DISC_DB* db, const SDP_DISC_REC* rec) {
  auto classes = Classes(db, rec);
  // {0x1203, 0x1112} becomes {0x1112}, while a lone 0x1203 stays, so trimming never empties a
  // list.
  if (classes.size() > 1 && SDP_DISC_ATTR_LEN(classes[0]->attr_len_type) == 2 &&
      (classes[0]->attr_value.u16 == 0x1201 || classes[0]->attr_value.u16 == 0x1203))
    classes.erase(classes.begin());
  return classes;
}

std::string RecordName(SDP_DISC_DB* db, const SDP_DISC_REC* rec) {
  const SDP_DISC_ATTR* attr = SDP_RecFindAttribute(db, rec, ATTR_ID_SERVICE_NAME);
  if (!attr || SDP_DISC_ATTR_TYPE(attr->attr_len_type) != TEXT_STR_DESC_TYPE) return {};
  const UINT8* bytes = SDP_DiscAttrBytes(attr);
  std::string name(reinterpret_cast<const char*>(bytes), SDP_DISC_ATTR_LEN(attr->attr_len_type));
  name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
  return name;
}

}  // namespace tarnwell::rdi
