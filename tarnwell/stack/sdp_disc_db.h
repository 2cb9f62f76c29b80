// The discovery database: a caller-owned block (SDP_DISC_DB, then record memory) into which the
// records found on a remote device are parsed, and the accessors through which callers walk it.
// Records, attributes and members are linked by offsets from the start of the block; the
// accessors turn them back into pointers and return none for a link that leaves the block.
#pragma once

#include "tarnwell/stack/sdp_types.h"

namespace tarnwell {

inline constexpr UINT32 SDP_DISC_DB_HEADER_SIZE = sizeof(SDP_DISC_DB);
// Room taken by each record that the kernel search's results fill in.
inline constexpr UINT32 SDP_DISC_REC_MIN_SPACE = 512;
// Nesting level from which sequences of a received record are no longer read (the attribute's
// own value is level 0).
inline constexpr UINT8 SDP_MAX_DISC_NESTING = 5;

// Zeroes the block of `len` bytes and sets up its header and filters. 0 without a block, with a
// block too short for the header or with more than 32 filters of either kind.
BOOL SDP_InitDiscoveryDb(SDP_DISC_DB* p_db, UINT32 len, UINT16 num_uuid, const SDP_UUID* p_uuid_list,
                         UINT16 num_attr, const UINT16* p_attr_list);

// Parses one raw record (a data-element sequence of attribute id and value pairs) starting at p,
// with the data ending at p_end, into a new record appended to the database. Returns the position
// after the record, or none when the record is malformed or does not fit; then the database is
// as it was before the call.
const UINT8* attr_rsp(SDP_DISC_DB* p_db, const BYTE* bd_addr, const UINT8* p, const UINT8* p_end);

// Walking the database.
SDP_DISC_REC* SDP_DiscFirstRecord(SDP_DISC_DB* p_db);
SDP_DISC_REC* SDP_DiscNextRecord(SDP_DISC_DB* p_db, const SDP_DISC_REC* p_rec);
SDP_DISC_ATTR* SDP_DiscFirstAttr(SDP_DISC_DB* p_db, const SDP_DISC_REC* p_rec);
SDP_DISC_ATTR* SDP_DiscNextAttr(SDP_DISC_DB* p_db, const SDP_DISC_ATTR* p_attr);
// The first member of a sequence or alternative; none for other types.
SDP_DISC_ATTR* SDP_DiscFirstMember(SDP_DISC_DB* p_db, const SDP_DISC_ATTR* p_attr);
// The value bytes of a text, URL or byte-array value (SDP_DISC_ATTR_LEN of them).
const UINT8* SDP_DiscAttrBytes(const SDP_DISC_ATTR* p_attr);

SDP_DISC_ATTR* SDP_RecFindAttribute(SDP_DISC_DB* p_db, const SDP_DISC_REC* p_rec, UINT16 attr_id);
// The next record after p_start_rec (none: from the first) whose service class ID list holds the
// UUID.
SDP_DISC_REC* SDP_DbFindServiceUuid16(SDP_DISC_DB* p_db, UINT16 uuid16, const SDP_DISC_REC* p_start_rec);
SDP_DISC_REC* SDP_DbFindServiceUuid(SDP_DISC_DB* p_db, const SDP_UUID* p_uuid, const SDP_DISC_REC* p_start_rec);
// 1 when the record's protocol descriptor list holds the protocol; fills its UUID, its parameter
// count and its first parameter.
BOOL SDP_RecFindProtocolElem(SDP_DISC_DB* p_db, const SDP_DISC_REC* p_rec, UINT16 protocol_uuid,
                             SDP_PROTOCOL_ELEM* p_elem);
// 1 when the record's profile descriptor list names the profile with a 16-bit version.
BOOL SDP_RecFindProfileVersion(SDP_DISC_DB* p_db, const SDP_DISC_REC* p_rec, UINT16 profile_uuid,
                               UINT16* p_version);

}  // namespace tarnwell
