#include "tarnwell/stack/sdp_db.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/kernel/critical_section.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

struct SdpLocalDb {
  UINT16 num_records = 0;
  SDP_DB_RECORD* records[SDP_MAX_RECORDS] = {};
};
SdpLocalDb sdp_db;

CRITICAL_SECTION sdp_db_lock;
bool sdp_db_lock_made = false;

// The base UUID, most significant byte first.
constexpr UINT8 kSdpBaseUuid[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
constexpr int kSdpRawSearchMaxDepth = 4;
// Past this a UUID sequence stops growing (at most 165 UUIDs of three bytes).
constexpr UINT32 kSdpUuidSequenceLimit = SDP_MAX_ATTR_LEN - 3;

bool SdpIsLengthFieldType(UINT8 type) {
  return type == TEXT_STR_DESC_TYPE || type == DATA_ELE_SEQ_DESC_TYPE || type == DATA_ELE_ALT_DESC_TYPE ||
         type == URL_DESC_TYPE;
}

// The size index of a value of fixed length, or 5 (a one-byte length follows).
UINT8 SdpFixedSizeIndex(UINT32 len) {
  switch (len) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return 5;
  }
}

// The header of an element of `type` with `len` data bytes: texts, URLs, sequences and
// alternatives with the shortest length field, nil as the single byte 0x00, the rest by size.
UINT8* SdpWriteElementHeader(UINT8* p, UINT8 type, UINT32 len) {
  if (type == NULL_DESC_TYPE && len == 0) {
    *p++ = 0x00;
  } else if (SdpIsLengthFieldType(type)) {
    if (len < 0x100) {
      *p++ = static_cast<UINT8>(type << 3 | 5);
      *p++ = static_cast<UINT8>(len);
    } else if (len < 0x10000) {
      *p++ = static_cast<UINT8>(type << 3 | 6);
      *p++ = static_cast<UINT8>(len >> 8);
      *p++ = static_cast<UINT8>(len);
    } else {
      *p++ = static_cast<UINT8>(type << 3 | 7);
      *p++ = static_cast<UINT8>(len >> 24);
      *p++ = static_cast<UINT8>(len >> 16);
      *p++ = static_cast<UINT8>(len >> 8);
      *p++ = static_cast<UINT8>(len);
    }
  } else {
    UINT8 index = SdpFixedSizeIndex(len);
    *p++ = static_cast<UINT8>(type << 3 | index);
    if (index == 5) *p++ = static_cast<UINT8>(len);
  }
  return p;
}

UINT8* SdpPutBe16(UINT8* p, UINT16 v) {
  *p++ = static_cast<UINT8>(v >> 8);
  *p++ = static_cast<UINT8>(v);
  return p;
}

// The members of one protocol descriptor: its UUID and its parameter (an RFCOMM channel as one
// byte, others as two).
UINT8* SdpWriteProtocolElem(UINT8* p, const SDP_PROTOCOL_ELEM& elem) {
  UINT16 params = elem.num_params > 1 ? 1 : elem.num_params;
  bool rfcomm = elem.protocol_uuid == UUID_PROTOCOL_RFCOMM;
  *p++ = 0x35;
  *p++ = static_cast<UINT8>(3 + params * (rfcomm ? 2 : 3));
  *p++ = 0x19;
  p = SdpPutBe16(p, elem.protocol_uuid);
  for (UINT16 i = 0; i < params; ++i) {
    if (rfcomm) {
      *p++ = 0x08;
      *p++ = static_cast<UINT8>(elem.params[i]);
    } else {
      *p++ = 0x09;
      p = SdpPutBe16(p, elem.params[i]);
    }
  }
  return p;
}

UINT8* SdpWriteProtocolList(UINT8* p, UINT16 count, const SDP_PROTOCOL_ELEM* elems) {
  for (UINT16 i = 0; i < count; ++i) p = SdpWriteProtocolElem(p, elems[i]);
  return p;
}

BOOL SdpAddBuiltSequence(SDP_RECORD_HANDLE handle, UINT16 attr_id, const UINT8* start, const UINT8* end) {
  return sdp_db_add_attribute(handle, attr_id, DATA_ELE_SEQ_DESC_TYPE, static_cast<UINT32>(end - start), start);
}

}  // namespace

void SDP_InitLocalDbLock() {
  if (sdp_db_lock_made) return;
  InitializeCriticalSection(&sdp_db_lock);
  sdp_db_lock_made = true;
}

void SDP_DeleteLocalDbLock() {
  if (!sdp_db_lock_made) return;
  sdp_db_lock_made = false;
  DeleteCriticalSection(&sdp_db_lock);
}

SdpLocalDbLock::SdpLocalDbLock() : held_(sdp_db_lock_made) {
  if (held_) EnterCriticalSection(&sdp_db_lock);
}

SdpLocalDbLock::~SdpLocalDbLock() {
  if (held_) LeaveCriticalSection(&sdp_db_lock);
}

void sdp_db_init() {
  sdp_db.num_records = 0;
  for (auto& record : sdp_db.records) record = nullptr;
}

SDP_RECORD_HANDLE sdp_db_create_record() {
  if (sdp_db.num_records >= SDP_MAX_RECORDS) return 0;
  auto* record = new (std::nothrow) SDP_DB_RECORD{};
  if (!record) return 0;
  record->p_attributes = new (std::nothrow) SDP_DB_ATTRIBUTE[SDP_ATTR_ALLOC_STEP]{};
  if (!record->p_attributes) {
    delete record;
    return 0;
  }
  record->max_attributes = SDP_ATTR_ALLOC_STEP;
  record->handle =
      sdp_db.num_records == 0 ? SDP_LOCAL_HANDLE_FIRST : sdp_db.records[sdp_db.num_records - 1]->handle + 1;
  sdp_db.records[sdp_db.num_records++] = record;

  UINT8 value[4] = {static_cast<UINT8>(record->handle >> 24), static_cast<UINT8>(record->handle >> 16),
                    static_cast<UINT8>(record->handle >> 8), static_cast<UINT8>(record->handle)};
  sdp_db_add_attribute(record->handle, ATTR_ID_SERVICE_RECORD_HDL, UINT_DESC_TYPE, sizeof value, value);
  return record->handle;
}

BOOL sdp_db_delete_record(SDP_RECORD_HANDLE handle) {
  if (handle == 0) {
    for (UINT16 i = 0; i < sdp_db.num_records; ++i) {
      delete[] sdp_db.records[i]->p_attributes;
      delete sdp_db.records[i];
      sdp_db.records[i] = nullptr;
    }
    sdp_db.num_records = 0;
    return TRUE;
  }
  for (UINT16 i = 0; i < sdp_db.num_records; ++i) {
    if (sdp_db.records[i]->handle != handle) continue;
    if (TraceDetailOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_GENERIC, "SDP_DeleteRecord: handle:%x", handle);
    delete[] sdp_db.records[i]->p_attributes;
    delete sdp_db.records[i];
    for (UINT16 j = i; j + 1 < sdp_db.num_records; ++j) sdp_db.records[j] = sdp_db.records[j + 1];
    sdp_db.records[--sdp_db.num_records] = nullptr;
    return TRUE;
  }
  if (TraceWarningOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP_DeleteRecord: handle:%x not found", handle);
  return FALSE;
}

SDP_DB_RECORD* sdp_db_find_record(SDP_RECORD_HANDLE handle) {
  for (UINT16 i = 0; i < sdp_db.num_records; ++i)
    if (sdp_db.records[i]->handle == handle) return sdp_db.records[i];
  return nullptr;
}

SDP_DB_ATTRIBUTE* sdp_db_find_attr_in_range(SDP_DB_RECORD* record, UINT16 low, UINT16 high) {
  if (!record) return nullptr;
  for (UINT16 i = 0; i < record->num_attributes; ++i) {
    SDP_DB_ATTRIBUTE& attr = record->p_attributes[i];
    if (attr.id >= low && attr.id <= high) return &attr;
  }
  return nullptr;
}

BOOL sdp_db_add_attribute(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT8 type, UINT32 len, const UINT8* value) {
  if (len >= SDP_MAX_ATTR_LEN) {
    if (TraceDetailOn(TRACE_MODULE_SDP))
      TracePrintf(TRACE_TYPE_GENERIC, "SDP_AddAttribute: attr_len:%d too long. truncate to SDP_MAX_ATTR_LEN(%d)", len,
                  SDP_MAX_ATTR_LEN);
    len = SDP_MAX_ATTR_LEN;
  }
  SDP_DB_RECORD* record = sdp_db_find_record(handle);
  if (!record) return FALSE;

  UINT16 pos = 0;
  while (pos < record->num_attributes && record->p_attributes[pos].id < attr_id) ++pos;
  if (pos == record->num_attributes || record->p_attributes[pos].id != attr_id) {
    if (record->num_attributes >= SDP_MAX_REC_ATTR) return FALSE;
    if (record->num_attributes + 1 >= record->max_attributes) {
      UINT16 capacity = static_cast<UINT16>(record->max_attributes + SDP_ATTR_ALLOC_STEP);
      auto* grown = new (std::nothrow) SDP_DB_ATTRIBUTE[capacity]{};
      if (!grown) return FALSE;
      std::memcpy(grown, record->p_attributes, sizeof(SDP_DB_ATTRIBUTE) * record->num_attributes);
      delete[] record->p_attributes;
      record->p_attributes = grown;
      record->max_attributes = capacity;
    }
    std::memmove(&record->p_attributes[pos + 1], &record->p_attributes[pos],
                 sizeof(SDP_DB_ATTRIBUTE) * (record->num_attributes - pos));
    ++record->num_attributes;
  }
  SDP_DB_ATTRIBUTE& attr = record->p_attributes[pos];
  attr.id = attr_id;
  attr.type = type;
  attr.len = len;
  if (value && len != 0) std::memcpy(attr.value, value, len);
  return TRUE;
}

BOOL sdp_db_add_sequence(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT16 count, const UINT8* types,
                         const UINT8* lens, const UINT8* const* values) {
  // Room for the largest element past the limit, so an element that does not fit is still written
  // whole before it is noticed.
  UINT8 buffer[SDP_MAX_ATTR_LEN + 2 + 255];
  UINT16 fitting = count;
  UINT8* p = buffer;
  for (UINT16 i = 0; i < count; ++i) {
    p = SdpWriteElementHeader(p, types[i], lens[i]);
    if (lens[i]) std::memcpy(p, values[i], lens[i]);
    p += lens[i];
    if (static_cast<UINT32>(p - buffer) > SDP_MAX_ATTR_LEN) {
      TracePrintf(TRACE_TYPE_ERROR, "SDP_AddSequence - too long, add %d elements of %d", i, count);
      fitting = i;
      break;
    }
  }
  if (fitting != count) {
    p = buffer;
    for (UINT16 i = 0; i < fitting; ++i) {
      p = SdpWriteElementHeader(p, types[i], lens[i]);
      if (lens[i]) std::memcpy(p, values[i], lens[i]);
      p += lens[i];
    }
  }
  return SdpAddBuiltSequence(handle, attr_id, buffer, p);
}

BOOL sdp_db_add_uuid_sequence(SDP_RECORD_HANDLE handle, UINT16 attr_id, UINT16 count, const UINT16* uuids) {
  UINT8 buffer[SDP_MAX_ATTR_LEN];
  UINT8* p = buffer;
  for (UINT16 i = 0; i < count; ++i) {
    *p++ = 0x19;
    p = SdpPutBe16(p, uuids[i]);
    if (static_cast<UINT32>(p - buffer) > kSdpUuidSequenceLimit) {
      if (TraceWarningOn(TRACE_MODULE_SDP))
        TracePrintf(TRACE_TYPE_ERROR, "SDP_AddUuidSequence - too long, add %d uuids of %d", i + 1, count);
      break;
    }
  }
  return SdpAddBuiltSequence(handle, attr_id, buffer, p);
}

BOOL sdp_db_add_service_class_id_list(SDP_RECORD_HANDLE handle, UINT16 count, const UINT16* uuids) {
  constexpr UINT16 kMaxClasses = 10;
  UINT8 buffer[kMaxClasses * 3];
  UINT8* p = buffer;
  for (UINT16 i = 0; i < count && i < kMaxClasses; ++i) {
    *p++ = 0x19;
    p = SdpPutBe16(p, uuids[i]);
  }
  return SdpAddBuiltSequence(handle, ATTR_ID_SERVICE_CLASS_ID_LIST, buffer, p);
}

BOOL sdp_db_add_protocol_list(SDP_RECORD_HANDLE handle, UINT16 count, const SDP_PROTOCOL_ELEM* elems) {
  // Eight bytes per protocol: beyond 62 protocols the value would pass its limit.
  constexpr UINT16 kMaxProtocols = SDP_MAX_ATTR_LEN / 8;
  if (count > kMaxProtocols) count = kMaxProtocols;
  UINT8 buffer[SDP_MAX_ATTR_LEN];
  UINT8* end = SdpWriteProtocolList(buffer, count, elems);
  return SdpAddBuiltSequence(handle, ATTR_ID_PROTOCOL_DESC_LIST, buffer, end);
}

BOOL sdp_db_add_language_base_attr_id_list(SDP_RECORD_HANDLE handle, UINT16 language, UINT16 encoding,
                                           UINT16 base_id) {
  UINT8 buffer[9] = {0x09, static_cast<UINT8>(language >> 8), static_cast<UINT8>(language),
                     0x09, static_cast<UINT8>(encoding >> 8), static_cast<UINT8>(encoding),
                     0x09, static_cast<UINT8>(base_id >> 8),  static_cast<UINT8>(base_id)};
  return SdpAddBuiltSequence(handle, ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST, buffer, buffer + sizeof buffer);
}

BOOL sdp_db_add_profile_descriptor_list(SDP_RECORD_HANDLE handle, UINT16 profile_uuid, UINT16 version) {
  UINT8 buffer[8] = {0x35, 0x06, 0x19, static_cast<UINT8>(profile_uuid >> 8), static_cast<UINT8>(profile_uuid),
                     0x09, static_cast<UINT8>(version >> 8), static_cast<UINT8>(version)};
  return SdpAddBuiltSequence(handle, ATTR_ID_BT_PROFILE_DESC_LIST, buffer, buffer + sizeof buffer);
}

BOOL sdp_db_add_addition_proto_lists(SDP_RECORD_HANDLE handle, UINT16 count, const SDP_PROTO_LIST_ELEM* lists) {
  // A list takes at most 2 + 3 * 8 bytes: beyond 18 lists the value would pass its limit.
  constexpr UINT16 kMaxLists = SDP_MAX_ATTR_LEN / 26;
  if (count > kMaxLists) count = kMaxLists;
  UINT8 buffer[SDP_MAX_ATTR_LEN];
  UINT8* p = buffer;
  for (UINT16 i = 0; i < count; ++i) {
    UINT16 elems = lists[i].num_elems > SDP_MAX_LIST_ELEMS ? SDP_MAX_LIST_ELEMS : lists[i].num_elems;
    UINT8* head = p;
    p = SdpWriteProtocolList(p + 2, elems, lists[i].list_elem);
    head[0] = 0x35;
    head[1] = static_cast<UINT8>(p - head - 2);
  }
  return SdpAddBuiltSequence(handle, ATTR_ID_ADDITION_PROTO_DESC_LISTS, buffer, p);
}

UINT8* sdp_db_write_attribute(UINT8* out, const SDP_DB_ATTRIBUTE* attr) {
  *out++ = 0x09;
  out = SdpPutBe16(out, attr->id);
  out = SdpWriteElementHeader(out, attr->type, attr->len);
  std::memcpy(out, attr->value, attr->len);
  return out + attr->len;
}

UINT32 sdp_db_build_record_image(SDP_DB_RECORD* record, UINT8* out) {
  constexpr UINT32 kReserved = 3;
  UINT8* p = out + kReserved;
  UINT32 low = 0;
  while (low <= 0xFFFF) {
    SDP_DB_ATTRIBUTE* attr = sdp_db_find_attr_in_range(record, static_cast<UINT16>(low), 0xFFFF);
    if (!attr) break;
    UINT32 written = static_cast<UINT32>(p - out);
    if (attr->len + 6 > SDP_MAX_RECORD_IMAGE - written) break;
    p = sdp_db_write_attribute(p, attr);
    low = static_cast<UINT32>(attr->id) + 1;
  }
  UINT32 n = static_cast<UINT32>(p - out);
  if (n < 0x100) {
    out[0] = 0x35;
    out[1] = static_cast<UINT8>(n - kReserved);
    std::memmove(out + 2, out + kReserved, n - kReserved);
    return n - 1;
  }
  out[0] = 0x36;
  out[1] = static_cast<UINT8>((n - kReserved) >> 8);
  out[2] = static_cast<UINT8>(n - kReserved);
  return n;
}

const UINT8* sdp_read_element_header(const UINT8* p, const UINT8* end, UINT8 header, UINT32* len) {
  if (p > end) return nullptr;
  auto avail = static_cast<std::size_t>(end - p);
  UINT32 n = 0;
  switch (header & 0x07) {
    case 0: n = (header >> 3) == NULL_DESC_TYPE ? 0 : 1; break;
    case 1: n = 2; break;
    case 2: n = 4; break;
    case 3: n = 8; break;
    case 4: n = 16; break;
    case 5:
      if (avail < 1) return nullptr;
      n = p[0];
      p += 1;
      avail -= 1;
      break;
    case 6:
      if (avail < 2) return nullptr;
      n = static_cast<UINT32>(p[0] << 8 | p[1]);
      p += 2;
      avail -= 2;
      break;
    default:
      // Four length bytes of which only the low two count.
      if (avail < 4) return nullptr;
      n = static_cast<UINT32>(p[2] << 8 | p[3]);
      p += 4;
      avail -= 4;
      break;
  }
  if (n > avail) return nullptr;
  *len = n;
  return p;
}

BOOL sdp_uuid_equal_raw(const UINT8* a, UINT32 a_len, const UINT8* b, UINT32 b_len) {
  if (a_len == b_len) return std::memcmp(a, b, a_len) == 0;
  if (a_len == 4 && b_len == 2) return a[0] == 0 && a[1] == 0 && a[2] == b[0] && a[3] == b[1];
  if (a_len == 2 && b_len == 4) return b[0] == 0 && b[1] == 0 && b[2] == a[0] && b[3] == a[1];
  auto expand = [](const UINT8* uuid, UINT32 len, UINT8* full) {
    std::memcpy(full, kSdpBaseUuid, 16);
    if (len == 2) std::memcpy(full + 2, uuid, 2);
    else if (len == 4) std::memcpy(full, uuid, 4);
    else if (len == 16) std::memcpy(full, uuid, 16);
    else return false;
    return true;
  };
  UINT8 fa[16];
  UINT8 fb[16];
  if (!expand(a, a_len, fa) || !expand(b, b_len, fb)) return FALSE;
  return std::memcmp(fa, fb, 16) == 0;
}

BOOL sdp_raw_contains_uuid(const UINT8* p, UINT32 len, const UINT8* uuid, UINT32 uuid_len, int depth) {
  const UINT8* end = p + len;
  while (p < end) {
    UINT8 header = *p++;
    UINT32 data_len = 0;
    const UINT8* data = sdp_read_element_header(p, end, header, &data_len);
    if (!data) return FALSE;
    UINT8 type = header >> 3;
    if (type == UUID_DESC_TYPE) {
      if (sdp_uuid_equal_raw(data, data_len, uuid, uuid_len)) return TRUE;
    } else if (type == DATA_ELE_SEQ_DESC_TYPE && depth < kSdpRawSearchMaxDepth) {
      if (sdp_raw_contains_uuid(data, data_len, uuid, uuid_len, depth + 1)) return TRUE;
    }
    p = data + data_len;
  }
  return FALSE;
}

}  // namespace tarnwell
