// Reading a remote device's discovered records: the helpers the device records, the discovery
// engine and the service list share.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tarnwell/stack/sdp_types.h"

namespace tarnwell::rdi {

// 00000002-0000-1000-8000-0002EE000002 (SyncML), most significant byte first; its first word (2)
// stands for 0x1104.
inline constexpr UINT8 kSyncMl[16] = {0, 0, 0, 2, 0, 0, 0x10, 0, 0x80, 0, 0, 0x02, 0xEE, 0, 0, 0x02};
inline constexpr UINT16 kSyncMlWord = 2;

SDP_UUID Uuid16(UINT16 value);
SDP_UUID SyncMlUuid();
// The 16-bit class of a UUID element: the value of a 16- or 32-bit UUID, the first word of a
// 128-bit one on the base (2 for SyncML); 0 for other 128-bit UUIDs.
DWORD ShortClass(const SDP_DISC_ATTR* attr);
// Whether a UUID element is the UUID.
bool SameUuid(const SDP_DISC_ATTR* attr, const GUID& uuid);
// The UUID elements of the record's class list, in order.
std::vector<const SDP_DISC_ATTR*> Classes(SDP_DISC_DB* db, const SDP_DISC_REC* rec);
// The class list without a leading 0x1201 or 0x1203 that another class follows.
std::vector<const SDP_DISC_ATTR*> ServiceClasses(SDP_DISC_DB* db, const SDP_DISC_REC* rec);
// The record's service name as its bytes say (no conversion), when it has one.
std::string RecordName(SDP_DISC_DB* db, const SDP_DISC_REC* rec);

}  // namespace tarnwell::rdi
