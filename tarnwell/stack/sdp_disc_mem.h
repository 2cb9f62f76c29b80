// The record memory of a discovery database as its fillers use it: offsets of the links inside
// records and attributes, taking memory, and turning offsets into objects.
#pragma once

#include <cstddef>
#include <cstring>

#include "tarnwell/stack/sdp_types.h"

namespace tarnwell::sdp_disc_mem {

inline constexpr UINT32 kDiscHeaderSize = sizeof(SDP_DISC_DB);
inline constexpr UINT32 kDiscAttrSize = sizeof(SDP_DISC_ATTR);
inline constexpr UINT32 kDiscAttrHeadSize = offsetof(SDP_DISC_ATTR, attr_value);
inline constexpr UINT32 kDiscMaxValueLen = 0x0FFF;
// Where the links live inside the records.
inline constexpr UINT32 kRecFirstAttrLink = offsetof(SDP_DISC_REC, p_first_attr);
inline constexpr UINT32 kRecNextLink = offsetof(SDP_DISC_REC, p_next_rec);
inline constexpr UINT32 kAttrNextLink = offsetof(SDP_DISC_ATTR, p_next_attr);
inline constexpr UINT32 kAttrSubLink = offsetof(SDP_DISC_ATTR, attr_value);

inline constexpr UINT8 kBaseUuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

inline UINT8* DiscBase(SDP_DISC_DB* p_db) { return reinterpret_cast<UINT8*>(p_db); }

// The object at offset `off` of the record memory, or none when it is not inside.
template <class T>
T* DiscAt(SDP_DISC_DB* p_db, UINT32 off) {
  UINT32 end = kDiscHeaderSize + p_db->mem_size;
  if (off < kDiscHeaderSize || off > end || end - off < sizeof(T)) return nullptr;
  return reinterpret_cast<T*>(DiscBase(p_db) + off);
}

inline UINT32 DiscOffsetOf(SDP_DISC_DB* p_db, const void* p) {
  return static_cast<UINT32>(static_cast<const UINT8*>(p) - DiscBase(p_db));
}

inline void DiscPutLink(SDP_DISC_DB* p_db, UINT32 link_off, UINT32 value) {
  std::memcpy(DiscBase(p_db) + link_off, &value, sizeof value);
}

// Takes `size` bytes of record memory; 0 when they are not free.
inline UINT32 DiscAlloc(SDP_DISC_DB* p_db, UINT32 size) {
  if (p_db->mem_free < size) return 0;
  UINT32 off = p_db->p_free_mem;
  p_db->p_free_mem += size;
  p_db->mem_free -= size;
  return off;
}

}  // namespace tarnwell::sdp_disc_mem
