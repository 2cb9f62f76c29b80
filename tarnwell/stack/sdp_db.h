// The local SDP database: the records that the stack server keeps itself when the Windows stack
// carries the radio, each attribute held as its encoded data-element value; the builders of the
// usual attributes; the raw record image that is published and handed to callers; and the small
// readers of the data-element format that discovery uses on received records.
#pragma once

#include <cstddef>

#include "tarnwell/stack/sdp_types.h"

namespace tarnwell {

inline constexpr int SDP_MAX_RECORDS = 64;
inline constexpr int SDP_MAX_REC_ATTR = 32;
inline constexpr int SDP_ATTR_ALLOC_STEP = 8;
inline constexpr UINT32 SDP_MAX_ATTR_LEN = 496;
// The room of a raw record image.
inline constexpr UINT32 SDP_MAX_RECORD_IMAGE = 1000;

#pragma pack(push, 1)
// One attribute: id, element type, and the value's data bytes as they appear in the raw record
// without the element's own header (for a sequence, its encoded members).
struct SDP_DB_ATTRIBUTE {
  UINT16 id;
  UINT8 type;
  UINT32 len;
  UINT8 value[SDP_MAX_ATTR_LEN];
};
#pragma pack(pop)
static_assert(sizeof(SDP_DB_ATTRIBUTE) == 503);

struct SDP_DB_RECORD {
  SDP_RECORD_HANDLE handle;
  UINT16 num_attributes;
  UINT16 max_attributes;
  SDP_DB_ATTRIBUTE* p_attributes;  // ascending ids, one entry per id
};

// The lock of the local database, made and removed with the hub object.
void SDP_InitLocalDbLock();
void SDP_DeleteLocalDbLock();
// Holds the local database lock for its lifetime (nothing when the lock is not made).
class SdpLocalDbLock {
 public:
  SdpLocalDbLock();
  ~SdpLocalDbLock();
  SdpLocalDbLock(const SdpLocalDbLock&) = delete;
  SdpLocalDbLock& operator=(const SdpLocalDbLock&) = delete;

 private:
  bool held_;
};

void sdp_db_init();
SDP_RECORD_HANDLE sdp_db_create_record();
// Handle 0 deletes every record.
BOOL sdp_db_delete_record(SDP_RECORD_HANDLE handle);
SDP_DB_RECORD* sdp_db_find_record(SDP_RECORD_HANDLE handle);
SDP_DB_ATTRIBUTE* sdp_db_find_attr_in_range(SDP_DB_RECORD* record, UINT16 low, UINT16 high);

BOOL sdp_db_add_attribute(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT8 type, UINT32 len, const UINT8* value);
BOOL sdp_db_add_sequence(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT16 count, const UINT8* types,
                         const UINT8* lens, const UINT8* const* values);
BOOL sdp_db_add_uuid_sequence(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT16 count, const UINT16* uuids);
BOOL sdp_db_add_service_class_id_list(SDP_RECORD_HANDLE handle, UINT16 count, const UINT16* uuids);
BOOL sdp_db_add_protocol_list(SDP_RECORD_HANDLE handle, UINT16 count, const SDP_PROTOCOL_ELEM* elems);
BOOL sdp_db_add_language_base_attr_id_list(SDP_RECORD_HANDLE handle, UINT16 language, UINT16 encoding,
                                           UINT16 base_id);
BOOL sdp_db_add_profile_descriptor_list(SDP_RECORD_HANDLE handle, UINT16 profile_uuid, UINT16 version);
BOOL sdp_db_add_addition_proto_lists(SDP_RECORD_HANDLE handle, UINT16 count, const SDP_PROTO_LIST_ELEM* lists);

// Writes the attribute's id element and value element at out (room for value length + 6 bytes)
// and returns the position after them.
UINT8* sdp_db_write_attribute(UINT8* out, const SDP_DB_ATTRIBUTE* attr);
// The record as one data-element sequence of its attributes, ascending, into out (room for
// SDP_MAX_RECORD_IMAGE bytes); attributes that do not fit are left out. Returns the image length.
UINT32 sdp_db_build_record_image(SDP_DB_RECORD* record, UINT8* out);

// Reads the length of the element whose header byte was just read; p is the position after the
// header byte and end the end of the data. Returns the position of the element's data, or none
// when the length bytes or the data run past end.
const UINT8* sdp_read_element_header(const UINT8* p, const UINT8* end, UINT8 header, UINT32* len);
// 1 when two big-endian UUIDs of 2, 4 or 16 bytes name the same UUID.
BOOL sdp_uuid_equal_raw(const UINT8* a, UINT32 a_len, const UINT8* b, UINT32 b_len);
// 1 when the UUID occurs as a UUID element in the data or in sequences nested in it; sequences
// below nesting depth 4 (the data's own level is 0) are not searched.
BOOL sdp_raw_contains_uuid(const UINT8* p, UINT32 len, const UINT8* uuid, UINT32 uuid_len, int depth);

}  // namespace tarnwell
