// The SDP layer's shared records: record handles, UUIDs, protocol descriptions and the
// caller-owned discovery database.
#pragma once

#include <cstddef>

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

using SDP_RECORD_HANDLE = UINT32;

// Handles from here on are records of the local database; those below belong to the kernel driver.
inline constexpr SDP_RECORD_HANDLE SDP_LOCAL_HANDLE_FIRST = 0x20000;

// Data-element types.
inline constexpr UINT8 NULL_DESC_TYPE = 0;
inline constexpr UINT8 UINT_DESC_TYPE = 1;
inline constexpr UINT8 TWO_COMP_INT_DESC_TYPE = 2;
inline constexpr UINT8 UUID_DESC_TYPE = 3;
inline constexpr UINT8 TEXT_STR_DESC_TYPE = 4;
inline constexpr UINT8 BOOLEAN_DESC_TYPE = 5;
inline constexpr UINT8 DATA_ELE_SEQ_DESC_TYPE = 6;
inline constexpr UINT8 DATA_ELE_ALT_DESC_TYPE = 7;
inline constexpr UINT8 URL_DESC_TYPE = 8;

// Attribute ids the layer builds or reads itself.
inline constexpr UINT16 ATTR_ID_SERVICE_RECORD_HDL = 0x0000;
inline constexpr UINT16 ATTR_ID_SERVICE_CLASS_ID_LIST = 0x0001;
inline constexpr UINT16 ATTR_ID_PROTOCOL_DESC_LIST = 0x0004;
inline constexpr UINT16 ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST = 0x0006;
inline constexpr UINT16 ATTR_ID_BT_PROFILE_DESC_LIST = 0x0009;
inline constexpr UINT16 ATTR_ID_ADDITION_PROTO_DESC_LISTS = 0x000D;
inline constexpr UINT16 ATTR_ID_SERVICE_NAME = 0x0100;

inline constexpr UINT16 UUID_PROTOCOL_RFCOMM = 0x0003;
inline constexpr UINT16 UUID_PROTOCOL_L2CAP = 0x0100;

// The records below are laid out byte for byte as callers and the driver exchange them.
#pragma pack(push, 1)

// A UUID of 2, 4 or 16 bytes: 16- and 32-bit ones as numbers, 128-bit ones in network order.
struct SDP_UUID {
  UINT16 len;
  union {
    UINT16 uuid16;
    UINT32 uuid32;
    UINT8 uuid128[16];
  } uu;
};
static_assert(sizeof(SDP_UUID) == 18);

// One protocol of a protocol descriptor list: UUID, parameter count (0 or 1), parameter.
struct SDP_PROTOCOL_ELEM {
  UINT16 protocol_uuid;
  UINT16 num_params;
  UINT16 params[1];
};
static_assert(sizeof(SDP_PROTOCOL_ELEM) == 6);

inline constexpr int SDP_MAX_LIST_ELEMS = 3;

// One additional protocol descriptor list.
struct SDP_PROTO_LIST_ELEM {
  UINT16 num_elems;
  SDP_PROTOCOL_ELEM list_elem[SDP_MAX_LIST_ELEMS];
};
static_assert(sizeof(SDP_PROTO_LIST_ELEM) == 20);

// The discovery database: this header at the start of a caller-owned block, then the record
// memory. Links are offsets from the start of the block (0 = none), so the block's layout is the
// same on every build; read it through the accessors of sdp_disc_db.h.
inline constexpr int SDP_MAX_UUID_FILTERS = 32;
inline constexpr int SDP_MAX_ATTR_FILTERS = 32;
inline constexpr UINT16 SDP_DISC_ABORTED = 0xFFFF;  // num_uuid_filters of an aborted search

struct SDP_DISC_DB {
  UINT32 mem_size;   // total length - header
  UINT32 mem_free;
  UINT32 p_first_rec;
  UINT16 num_uuid_filters;
  SDP_UUID uuid_filters[SDP_MAX_UUID_FILTERS];
  UINT16 num_attr_filters;
  UINT16 attr_filters[SDP_MAX_ATTR_FILTERS];
  UINT32 p_free_mem;
};
static_assert(sizeof(SDP_DISC_DB) == 660);
static_assert(offsetof(SDP_DISC_DB, num_uuid_filters) == 12);
static_assert(offsetof(SDP_DISC_DB, num_attr_filters) == 590);
static_assert(offsetof(SDP_DISC_DB, p_free_mem) == 656);

struct SDP_DISC_REC {
  UINT32 p_first_attr;
  UINT32 p_next_rec;
  UINT32 time_read;  // left zero
  BYTE remote_bd_addr[6];
};
static_assert(sizeof(SDP_DISC_REC) == 18);

// Type-and-length: the data-element type in the top 4 bits, the value length in the low 12.
inline UINT8 SDP_DISC_ATTR_TYPE(UINT16 len_type) { return static_cast<UINT8>(len_type >> 12); }
inline UINT16 SDP_DISC_ATTR_LEN(UINT16 len_type) { return len_type & 0x0FFF; }

// An attribute, or a member of a sequence or alternative (id 0). Texts, URLs and other byte values
// longer than 16 run on past the end of the record.
struct SDP_DISC_ATTR {
  UINT32 p_next_attr;
  UINT16 attr_id;
  UINT16 attr_len_type;
  union {
    UINT8 u8;
    UINT16 u16;
    UINT32 u32;
    UINT8 array[16];
    UINT32 p_sub_attr;  // first member of a sequence or alternative
  } attr_value;
};
static_assert(sizeof(SDP_DISC_ATTR) == 24);

#pragma pack(pop)

}  // namespace tarnwell
