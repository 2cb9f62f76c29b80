#include "tarnwell/stack/sdp_disc_db.h"

#include <cstring>

#include "tarnwell/stack/sdp_db.h"
#include "tarnwell/stack/sdp_disc_mem.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT8 kDiscNestMark = 0x80;
using namespace sdp_disc_mem;

UINT16 Be16(const UINT8* p) { return static_cast<UINT16>(p[0] << 8 | p[1]); }
UINT32 Be32(const UINT8* p) {
  return static_cast<UINT32>(p[0]) << 24 | static_cast<UINT32>(p[1]) << 16 | static_cast<UINT32>(p[2]) << 8 | p[3];
}

bool DiscIsValueType(UINT8 type) {
  return type == UINT_DESC_TYPE || type == TWO_COMP_INT_DESC_TYPE || type == UUID_DESC_TYPE ||
         type == TEXT_STR_DESC_TYPE || type == BOOLEAN_DESC_TYPE || type == URL_DESC_TYPE;
}

// Fills a UUID value: 16-bit and 32-bit UUIDs (and 128-bit ones on the base) as numbers in their
// shortest form, others as bytes. Returns the stored length.
UINT16 DiscStoreUuid(SDP_DISC_ATTR* attr, const UINT8* data, UINT32 len) {
  if (len == 2) {
    attr->attr_value.u16 = Be16(data);
    return 2;
  }
  if (len == 4) {
    UINT32 v = Be32(data);
    if (v < 0x10000) {
      attr->attr_value.u16 = static_cast<UINT16>(v);
      return 2;
    }
    attr->attr_value.u32 = v;
    return 4;
  }
  if (std::memcmp(data + 4, kBaseUuidTail, sizeof kBaseUuidTail) == 0) {
    if (data[0] != 0 || data[1] != 0) {
      attr->attr_value.u32 = Be32(data);
      return 4;
    }
    attr->attr_value.u16 = Be16(data + 2);
    return 2;
  }
  std::memcpy(attr->attr_value.array, data, 16);
  return 16;
}

class DiscRecordParser {
 public:
  explicit DiscRecordParser(SDP_DISC_DB* p_db) : db_(p_db) {}

  // Adds the element at p (data ending at end) as attribute attr_id, linked at link_off, which
  // then names the new attribute's next link. Returns the position after the element, or none
  // when the element is malformed or the memory is full.
  const UINT8* AddAttr(const UINT8* p, const UINT8* end, UINT16 attr_id, UINT32& link_off, UINT8 level) {
    if (p >= end) return nullptr;
    UINT8 header = *p++;
    UINT8 type = header >> 3;
    UINT32 len = 0;
    const UINT8* data = sdp_read_element_header(p, end, header, &len);
    if (!data) {
      if (TraceErrorOn(TRACE_MODULE_SDP))
        TracePrintf(TRACE_TYPE_ERROR, "SDP - Bad len in attr_rsp %d", static_cast<int>(end - p));
      return nullptr;
    }
    const UINT8* next = data + len;
    UINT8 depth = level & ~kDiscNestMark;
    bool container = type == DATA_ELE_SEQ_DESC_TYPE || type == DATA_ELE_ALT_DESC_TYPE;
    if (container && depth >= SDP_MAX_DISC_NESTING) {
      if (TraceErrorOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP2 - attr nesting too deep");
      return next;
    }
    if (!ValueLengthFits(type, len)) return next;
    if ((type == TEXT_STR_DESC_TYPE || type == URL_DESC_TYPE) && len > kDiscMaxValueLen) return nullptr;

    UINT32 need = kDiscAttrSize;
    if (DiscIsValueType(type) && len > 16) need = (len + kDiscAttrHeadSize + 3) & ~3u;
    UINT32 off = DiscAlloc(db_, need);
    if (off == 0) {
      if (TraceErrorOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP - DB full");
      return nullptr;
    }
    auto* attr = reinterpret_cast<SDP_DISC_ATTR*>(DiscBase(db_) + off);
    attr->attr_id = attr_id;
    UINT16 stored_len = static_cast<UINT16>(len & kDiscMaxValueLen);
    switch (type) {
      case UINT_DESC_TYPE:
      case TWO_COMP_INT_DESC_TYPE:
        if (len == 1) attr->attr_value.u8 = data[0];
        else if (len == 2) attr->attr_value.u16 = Be16(data);
        else if (len == 4) attr->attr_value.u32 = Be32(data);
        else std::memcpy(attr->attr_value.array, data, len);
        break;
      case UUID_DESC_TYPE:
        stored_len = DiscStoreUuid(attr, data, len);
        break;
      case TEXT_STR_DESC_TYPE:
      case URL_DESC_TYPE:
        std::memcpy(attr->attr_value.array, data, len);
        break;
      case BOOLEAN_DESC_TYPE:
        attr->attr_value.u8 = data[0];
        break;
      default:
        break;
    }
    attr->attr_len_type = static_cast<UINT16>(type << 12 | stored_len);
    DiscPutLink(db_, link_off, off);
    link_off = off + kAttrNextLink;

    if (container) {
      UINT8 member_level = static_cast<UINT8>((depth + 1) | (level & kDiscNestMark));
      if (depth == 0 && attr_id == ATTR_ID_ADDITION_PROTO_DESC_LISTS) member_level |= kDiscNestMark;
      if (!AddMembers(data, next, off + kAttrSubLink, member_level, (level & kDiscNestMark) != 0)) return nullptr;
    }
    return next;
  }

 private:
  // The members of a sequence or alternative. Inside a marked element, the unsigned 16-bit
  // integer 0x0004 stands for a protocol descriptor list that follows: a node is made under which
  // the next element is added as attribute 0x0004.
  bool AddMembers(const UINT8* p, const UINT8* end, UINT32 link_off, UINT8 level, bool inside_marked) {
    UINT8 depth = level & ~kDiscNestMark;
    while (p < end) {
      if (inside_marked && end - p >= 3 && p[0] == 0x09 && Be16(p + 1) == ATTR_ID_PROTOCOL_DESC_LIST) {
        p += 3;
        if (depth >= SDP_MAX_DISC_NESTING) {
          if (TraceErrorOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP1 - attr nesting too deep");
          continue;
        }
        UINT32 node = DiscAlloc(db_, kDiscAttrSize);
        if (node == 0) {
          if (TraceErrorOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP - DB full");
          return false;
        }
        auto* attr = reinterpret_cast<SDP_DISC_ATTR*>(DiscBase(db_) + node);
        attr->attr_len_type = static_cast<UINT16>(DATA_ELE_SEQ_DESC_TYPE << 12);
        DiscPutLink(db_, link_off, node);
        link_off = node + kAttrNextLink;
        UINT32 sub_link = node + kAttrSubLink;
        p = AddAttr(p, end, ATTR_ID_PROTOCOL_DESC_LIST, sub_link, static_cast<UINT8>((depth + 1) | kDiscNestMark));
      } else {
        p = AddAttr(p, end, 0, link_off, level);
      }
      if (!p) return false;
    }
    return true;
  }

  static bool ValueLengthFits(UINT8 type, UINT32 len) {
    if (type == UINT_DESC_TYPE || type == TWO_COMP_INT_DESC_TYPE) {
      if (len == 1 || len == 2 || len == 4 || len == 8 || len == 16) return true;
      if (TraceErrorOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP - bad len in integer attr: %d", len);
      return false;
    }
    if (type == UUID_DESC_TYPE) {
      if (len == 2 || len == 4 || len == 16) return true;
      if (TraceErrorOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP - bad len in UUID attr: %d", len);
      return false;
    }
    if (type == BOOLEAN_DESC_TYPE) {
      if (len == 1) return true;
      if (TraceErrorOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP - bad len in boolean attr: %d", len);
      return false;
    }
    return true;
  }

  SDP_DISC_DB* db_;
};

bool DiscUuidMatches(const SDP_DISC_ATTR* attr, const SDP_UUID* uuid) {
  if (SDP_DISC_ATTR_TYPE(attr->attr_len_type) != UUID_DESC_TYPE) return false;
  UINT16 len = SDP_DISC_ATTR_LEN(attr->attr_len_type);
  if (len != uuid->len) return false;
  if (len == 2) return attr->attr_value.u16 == uuid->uu.uuid16;
  if (len == 4) return attr->attr_value.u32 == uuid->uu.uuid32;
  return len == 16 && std::memcmp(attr->attr_value.array, uuid->uu.uuid128, 16) == 0;
}

SDP_DISC_ATTR* DiscFindSequence(SDP_DISC_DB* p_db, const SDP_DISC_REC* p_rec, UINT16 attr_id) {
  for (SDP_DISC_ATTR* attr = SDP_DiscFirstAttr(p_db, p_rec); attr; attr = SDP_DiscNextAttr(p_db, attr))
    if (attr->attr_id == attr_id && SDP_DISC_ATTR_TYPE(attr->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE) return attr;
  return nullptr;
}

SDP_DISC_REC* DiscFindService(SDP_DISC_DB* p_db, const SDP_UUID* uuid, const SDP_DISC_REC* p_start_rec) {
  SDP_DISC_REC* rec = p_start_rec ? SDP_DiscNextRecord(p_db, p_start_rec) : SDP_DiscFirstRecord(p_db);
  for (; rec; rec = SDP_DiscNextRecord(p_db, rec)) {
    SDP_DISC_ATTR* list = DiscFindSequence(p_db, rec, ATTR_ID_SERVICE_CLASS_ID_LIST);
    for (SDP_DISC_ATTR* m = list ? SDP_DiscFirstMember(p_db, list) : nullptr; m; m = SDP_DiscNextAttr(p_db, m))
      if (DiscUuidMatches(m, uuid)) return rec;
  }
  return nullptr;
}

bool DiscIsUuid16(const SDP_DISC_ATTR* attr, UINT16 uuid16) {
  return attr && SDP_DISC_ATTR_TYPE(attr->attr_len_type) == UUID_DESC_TYPE &&
         SDP_DISC_ATTR_LEN(attr->attr_len_type) == 2 && attr->attr_value.u16 == uuid16;
}

}  // namespace

BOOL SDP_InitDiscoveryDb(SDP_DISC_DB* p_db, UINT32 len, UINT16 num_uuid, const SDP_UUID* p_uuid_list,
                         UINT16 num_attr, const UINT16* p_attr_list) {
  if (!p_db || len < SDP_DISC_DB_HEADER_SIZE || num_attr > SDP_MAX_ATTR_FILTERS || num_uuid > SDP_MAX_UUID_FILTERS ||
      (num_uuid && !p_uuid_list) || (num_attr && !p_attr_list)) {
    if (TraceErrorOn(TRACE_MODULE_SDP))
      TracePrintf(TRACE_TYPE_ERROR, "SDP_InitDiscoveryDb Illegal param: p_db 0x%p, len %d, num_uuid %d, num_attr %d",
                  static_cast<void*>(p_db), len, num_uuid, num_attr);
    return FALSE;
  }
  std::memset(p_db, 0, len);
  p_db->mem_size = len - SDP_DISC_DB_HEADER_SIZE;
  p_db->mem_free = p_db->mem_size;
  p_db->p_free_mem = SDP_DISC_DB_HEADER_SIZE;
  p_db->num_uuid_filters = num_uuid;
  if (num_uuid) std::memcpy(p_db->uuid_filters, p_uuid_list, sizeof(SDP_UUID) * num_uuid);
  p_db->num_attr_filters = num_attr;
  if (num_attr) std::memcpy(p_db->attr_filters, p_attr_list, sizeof(UINT16) * num_attr);
  return TRUE;
}

const UINT8* attr_rsp(SDP_DISC_DB* p_db, const BYTE* bd_addr, const UINT8* p, const UINT8* p_end) {
  if (!p_db || !p || !p_end || p >= p_end) return nullptr;
  UINT8 header = *p++;
  if ((header >> 3) != DATA_ELE_SEQ_DESC_TYPE) {
    if (TraceErrorOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP - Wrong type: 0x%02x in attr_rsp", header);
    return nullptr;
  }
  UINT32 len = 0;
  const UINT8* data = sdp_read_element_header(p, p_end, header, &len);
  if (!data) {
    if (TraceErrorOn(TRACE_MODULE_SDP))
      TracePrintf(TRACE_TYPE_ERROR, "SDP - Bad len in attr_rsp %d", static_cast<int>(p_end - p));
    return nullptr;
  }
  const UINT8* end = data + len;

  // Where the new record is linked: after the last record, or as the first.
  UINT32 link_off = offsetof(SDP_DISC_DB, p_first_rec);
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(p_db); rec; rec = SDP_DiscNextRecord(p_db, rec))
    link_off = DiscOffsetOf(p_db, rec) + kRecNextLink;
  UINT32 saved_free = p_db->mem_free;
  UINT32 saved_free_mem = p_db->p_free_mem;

  UINT32 rec_off = DiscAlloc(p_db, sizeof(SDP_DISC_REC));
  if (rec_off == 0) {
    if (TraceErrorOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, "SDP - DB full");
    return nullptr;
  }
  auto* rec = reinterpret_cast<SDP_DISC_REC*>(DiscBase(p_db) + rec_off);
  if (bd_addr) std::memcpy(rec->remote_bd_addr, bd_addr, sizeof rec->remote_bd_addr);
  DiscPutLink(p_db, link_off, rec_off);

  DiscRecordParser parser(p_db);
  UINT32 attr_link = rec_off + kRecFirstAttrLink;
  const UINT8* q = data;
  while (q && q < end) {
    if (end - q < 3 || q[0] != 0x09) {
      if (TraceErrorOn(TRACE_MODULE_SDP))
        TracePrintf(TRACE_TYPE_ERROR, "SDP - Bad type: 0x%02x or len: %d in attr_rsp", q[0],
                    static_cast<int>(end - q));
      q = nullptr;
      break;
    }
    UINT16 attr_id = Be16(q + 1);
    q = parser.AddAttr(q + 3, end, attr_id, attr_link, 0);
  }
  if (q) return end;

  // Drop the record whole.
  DiscPutLink(p_db, link_off, 0);
  std::memset(DiscBase(p_db) + saved_free_mem, 0, p_db->p_free_mem - saved_free_mem);
  p_db->mem_free = saved_free;
  p_db->p_free_mem = saved_free_mem;
  return nullptr;
}

SDP_DISC_REC* SDP_DiscFirstRecord(SDP_DISC_DB* p_db) { return DiscAt<SDP_DISC_REC>(p_db, p_db->p_first_rec); }

SDP_DISC_REC* SDP_DiscNextRecord(SDP_DISC_DB* p_db, const SDP_DISC_REC* p_rec) {
  return DiscAt<SDP_DISC_REC>(p_db, p_rec->p_next_rec);
}

SDP_DISC_ATTR* SDP_DiscFirstAttr(SDP_DISC_DB* p_db, const SDP_DISC_REC* p_rec) {
  return DiscAt<SDP_DISC_ATTR>(p_db, p_rec->p_first_attr);
}

SDP_DISC_ATTR* SDP_DiscNextAttr(SDP_DISC_DB* p_db, const SDP_DISC_ATTR* p_attr) {
  return DiscAt<SDP_DISC_ATTR>(p_db, p_attr->p_next_attr);
}

SDP_DISC_ATTR* SDP_DiscFirstMember(SDP_DISC_DB* p_db, const SDP_DISC_ATTR* p_attr) {
  UINT8 type = SDP_DISC_ATTR_TYPE(p_attr->attr_len_type);
  if (type != DATA_ELE_SEQ_DESC_TYPE && type != DATA_ELE_ALT_DESC_TYPE) return nullptr;
  return DiscAt<SDP_DISC_ATTR>(p_db, p_attr->attr_value.p_sub_attr);
}

const UINT8* SDP_DiscAttrBytes(const SDP_DISC_ATTR* p_attr) { return p_attr->attr_value.array; }

SDP_DISC_ATTR* SDP_RecFindAttribute(SDP_DISC_DB* p_db, const SDP_DISC_REC* p_rec, UINT16 attr_id) {
  if (!p_db || !p_rec) return nullptr;
  for (SDP_DISC_ATTR* attr = SDP_DiscFirstAttr(p_db, p_rec); attr; attr = SDP_DiscNextAttr(p_db, attr))
    if (attr->attr_id == attr_id) return attr;
  return nullptr;
}

SDP_DISC_REC* SDP_DbFindServiceUuid16(SDP_DISC_DB* p_db, UINT16 uuid16, const SDP_DISC_REC* p_start_rec) {
  if (!p_db) return nullptr;
  SDP_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = uuid16;
  return DiscFindService(p_db, &uuid, p_start_rec);
}

SDP_DISC_REC* SDP_DbFindServiceUuid(SDP_DISC_DB* p_db, const SDP_UUID* p_uuid, const SDP_DISC_REC* p_start_rec) {
  if (!p_db || !p_uuid) return nullptr;
  return DiscFindService(p_db, p_uuid, p_start_rec);
}

BOOL SDP_RecFindProtocolElem(SDP_DISC_DB* p_db, const SDP_DISC_REC* p_rec, UINT16 protocol_uuid,
                             SDP_PROTOCOL_ELEM* p_elem) {
  if (!p_db || !p_rec || !p_elem) return FALSE;
  SDP_DISC_ATTR* list = DiscFindSequence(p_db, p_rec, ATTR_ID_PROTOCOL_DESC_LIST);
  for (SDP_DISC_ATTR* desc = list ? SDP_DiscFirstMember(p_db, list) : nullptr; desc;
       desc = SDP_DiscNextAttr(p_db, desc)) {
    SDP_DISC_ATTR* uuid = SDP_DiscFirstMember(p_db, desc);
    if (!DiscIsUuid16(uuid, protocol_uuid)) continue;
    *p_elem = SDP_PROTOCOL_ELEM{};
    p_elem->protocol_uuid = protocol_uuid;
    SDP_DISC_ATTR* param = SDP_DiscNextAttr(p_db, uuid);
    if (param && SDP_DISC_ATTR_TYPE(param->attr_len_type) == UINT_DESC_TYPE) {
      UINT16 len = SDP_DISC_ATTR_LEN(param->attr_len_type);
      if (len == 2 || len == 1) {
        p_elem->params[0] = len == 2 ? param->attr_value.u16 : param->attr_value.u8;
        p_elem->num_params = 1;
      }
    }
    return TRUE;
  }
  return FALSE;
}

BOOL SDP_RecFindProfileVersion(SDP_DISC_DB* p_db, const SDP_DISC_REC* p_rec, UINT16 profile_uuid,
                               UINT16* p_version) {
  if (!p_db || !p_rec || !p_version) return FALSE;
  SDP_DISC_ATTR* list = DiscFindSequence(p_db, p_rec, ATTR_ID_BT_PROFILE_DESC_LIST);
  for (SDP_DISC_ATTR* desc = list ? SDP_DiscFirstMember(p_db, list) : nullptr; desc;
       desc = SDP_DiscNextAttr(p_db, desc)) {
    SDP_DISC_ATTR* uuid = SDP_DiscFirstMember(p_db, desc);
    if (!DiscIsUuid16(uuid, profile_uuid)) continue;
    SDP_DISC_ATTR* version = SDP_DiscNextAttr(p_db, uuid);
    if (version && SDP_DISC_ATTR_TYPE(version->attr_len_type) == UINT_DESC_TYPE &&
        SDP_DISC_ATTR_LEN(version->attr_len_type) == 2) {
      *p_version = version->attr_value.u16;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace tarnwell
