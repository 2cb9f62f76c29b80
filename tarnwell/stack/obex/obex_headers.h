// The OBEX header set: one record that carries every header of a request or response, with its
// variable-length values in GKI buffers that the set owns.
#pragma once

#include <type_traits>

#include "tarnwell/stack/bt_types.h"
#include "tarnwell/stack/gki_ptr.h"
#include "tarnwell/stack/obex/obex_status.h"

namespace tarnwell {

// Flag bits, in the order the encoder writes the headers.
inline constexpr UINT32 OBEX_HF_CONNECTION_ID = 0x00001;
inline constexpr UINT32 OBEX_HF_COUNT = 0x00002;
inline constexpr UINT32 OBEX_HF_NAME = 0x00004;
inline constexpr UINT32 OBEX_HF_TYPE = 0x00008;
inline constexpr UINT32 OBEX_HF_LENGTH = 0x00010;
inline constexpr UINT32 OBEX_HF_OBJECT_CLASS = 0x00020;
inline constexpr UINT32 OBEX_HF_TARGET = 0x00040;
inline constexpr UINT32 OBEX_HF_WHO = 0x00080;
inline constexpr UINT32 OBEX_HF_TIME = 0x00100;       // written as ISO 8601 text
inline constexpr UINT32 OBEX_HF_TIME4 = 0x00200;      // written as 4-byte seconds
inline constexpr UINT32 OBEX_HF_DESCRIPTION = 0x00400;
inline constexpr UINT32 OBEX_HF_AUTH_RESPONSE = 0x00800;
inline constexpr UINT32 OBEX_HF_AUTH_CHALLENGE = 0x01000;
inline constexpr UINT32 OBEX_HF_HTTP = 0x02000;
inline constexpr UINT32 OBEX_HF_APP_PARAMS = 0x04000;
inline constexpr UINT32 OBEX_HF_USER = 0x08000;
inline constexpr UINT32 OBEX_HF_BODY = 0x10000;
inline constexpr UINT32 OBEX_HF_END_OF_BODY = 0x20000;
inline constexpr UINT32 OBEX_HF_ALL = 0x3FFFF;
inline constexpr int OBEX_HF_BITS = 18;

// Header ids of the wire. The two top bits give the form.
inline constexpr UINT8 OBEX_HI_COUNT = 0xC0;
inline constexpr UINT8 OBEX_HI_NAME = 0x01;
inline constexpr UINT8 OBEX_HI_TYPE = 0x42;
inline constexpr UINT8 OBEX_HI_LENGTH = 0xC3;
inline constexpr UINT8 OBEX_HI_TIME = 0x44;
inline constexpr UINT8 OBEX_HI_TIME4 = 0xC4;
inline constexpr UINT8 OBEX_HI_DESCRIPTION = 0x05;
inline constexpr UINT8 OBEX_HI_TARGET = 0x46;
inline constexpr UINT8 OBEX_HI_HTTP = 0x47;
inline constexpr UINT8 OBEX_HI_BODY = 0x48;
inline constexpr UINT8 OBEX_HI_END_OF_BODY = 0x49;
inline constexpr UINT8 OBEX_HI_WHO = 0x4A;
inline constexpr UINT8 OBEX_HI_CONNECTION_ID = 0xCB;
inline constexpr UINT8 OBEX_HI_APP_PARAMS = 0x4C;
inline constexpr UINT8 OBEX_HI_AUTH_CHALLENGE = 0x4D;
inline constexpr UINT8 OBEX_HI_AUTH_RESPONSE = 0x4E;
inline constexpr UINT8 OBEX_HI_OBJECT_CLASS = 0x4F;
inline constexpr UINT8 OBEX_HI_USER_FIRST = 0x30;  // the marker of the user-header flag

inline constexpr UINT8 OBEX_HI_FORM_MASK = 0xC0;
inline constexpr UINT8 OBEX_HI_FORM_UNICODE = 0x00;
inline constexpr UINT8 OBEX_HI_FORM_BYTES = 0x40;
inline constexpr UINT8 OBEX_HI_FORM_BYTE = 0x80;
inline constexpr UINT8 OBEX_HI_FORM_FOUR = 0xC0;

// True for the ids of user-defined headers (low six bits 0x30..0x3F).
constexpr bool OBEX_IsUserHeaderId(UINT8 id) { return (id & 0x3F) >= 0x30; }

// The header id of each flag bit.
inline constexpr UINT8 OBEX_FLAG_HEADER_ID[OBEX_HF_BITS] = {0xCB, 0xC0, 0x01, 0x42, 0xC3, 0x4F, 0x46, 0x4A, 0x44,
                                                            0xC4, 0x05, 0x4E, 0x4D, 0x47, 0x4C, 0x30, 0x48, 0x49};

inline constexpr int OBEX_MAX_TARGETS = 3;
inline constexpr int OBEX_MAX_HTTP = 3;
inline constexpr int OBEX_MAX_AUTH_TRIPLETS = 3;
inline constexpr int OBEX_INPLACE_APP_PARAMS = 3;
inline constexpr int OBEX_MAX_USER_HEADERS = 4;

// Time kinds: how a Time value is written as ISO 8601 text.
inline constexpr UINT8 OBEX_TIME_UNSET = 0;
inline constexpr UINT8 OBEX_TIME_LOCAL = 1;
inline constexpr UINT8 OBEX_TIME_UTC = 2;

// Every value of a header set is a GKI buffer that the set owns, referred to by a GkiPtr (an
// offset into the pools), so that a set fits one pool-2 buffer and leaves pool 3 to packets.

// A tag-length-value unit of the authentication and application-parameter headers.
struct tOBEX_TRIPLET {
  UINT8 tag;
  UINT8 len;
  GkiPtr<BYTE> p_value;  // len bytes, null when len is 0
};

// A byte sequence held in a list (targets, HTTP values).
struct tOBEX_BYTES {
  UINT32 len;
  GkiPtr<BYTE> p_value;
};

// A user-defined header. Unicode (0x30-0x3F) and byte-sequence (0x70-0x7F) headers keep their
// data in p_data, len counting 16-bit units or bytes; one-byte (0xB0-0xBF, len 1) and four-byte
// (0xF0-0xFF, len 4) headers keep the number in value.
struct tOBEX_USER_HEADER {
  UINT8 id;
  UINT16 len;
  UINT32 value;
  GkiPtr<void> p_data;
};

// A chained block of application parameters is three triplets, like the in-place array: two
// parameters and a link whose p_value points to the next block (tag and length 0).
inline constexpr int OBEX_APP_PARAM_BLOCK_TRIPLETS = 3;

struct tOBEX_HEADERS {
  UINT32 flags;
  UINT32 connection_id;
  UINT32 count;
  UINT32 name_len;  // 16-bit units, a terminating zero unit included when the text has one
  GkiPtr<WCHAR> p_name;  // host byte order
  UINT32 type_len;
  GkiPtr<BYTE> p_type;
  UINT32 length;
  UINT32 object_class_len;
  GkiPtr<BYTE> p_object_class;
  UINT32 target_count;
  tOBEX_BYTES target[OBEX_MAX_TARGETS];
  UINT32 who_len;
  GkiPtr<BYTE> p_who;
  UINT32 time;  // seconds since 1970-01-01 00:00 UTC
  UINT8 time_kind;
  // Where the body's bytes start in its buffer (p_body): 0 for a buffer filled from its start, the
  // room kept in front by OBEX_AllocBodyBuf, and growing as the encoder sends the body piece by
  // piece. It lies here, in the gap behind time_kind, so that a set still fits a pool-2 buffer.
  UINT16 body_offset;
  UINT32 description_len;
  GkiPtr<WCHAR> p_description;
  UINT32 auth_challenge_count;
  tOBEX_TRIPLET auth_challenge[OBEX_MAX_AUTH_TRIPLETS];
  UINT32 auth_response_count;
  tOBEX_TRIPLET auth_response[OBEX_MAX_AUTH_TRIPLETS];
  UINT32 http_count;
  tOBEX_BYTES http[OBEX_MAX_HTTP];
  UINT32 app_param_count;
  // With more than three parameters the third in-place triplet links to chained blocks.
  tOBEX_TRIPLET app_param[OBEX_INPLACE_APP_PARAMS];
  UINT32 user_count;
  tOBEX_USER_HEADER user[OBEX_MAX_USER_HEADERS];
  UINT32 body_len;  // serves both Body and End of Body
  GkiPtr<BYTE> p_body;
};

// One pool-2 buffer holds a set (OBEX_AllocHeaders), so that sets kept per session do not take
// the 64 KB buffers that packets need.
static_assert(GKI_pool_for_size(sizeof(tOBEX_HEADERS)) == 2, "a header set must fit a pool-2 buffer");
static_assert(std::is_trivially_copyable_v<tOBEX_HEADERS>, "header sets are zeroed and copied whole");

// A zeroed header set from the GKI pools; null when no buffer is free.
tOBEX_HEADERS* OBEX_AllocHeaders();
// Frees the set and every value that its flags say it holds; null is ignored.
void OBEX_FreeHeaders(tOBEX_HEADERS* p_hdrs);

// A GKI buffer for a header value; null for length 0 or when none is free.
void* OBEX_AllocBuf(UINT16 len);
// Frees a value buffer never handed to a header set; null is ignored.
void OBEX_FreeBuf(void* p_buf);

// The body's bytes (body_len of them), or null when the set holds no body buffer.
inline BYTE* OBEX_BodyData(const tOBEX_HEADERS* p_hdrs) {
  return p_hdrs->p_body == nullptr ? nullptr : p_hdrs->p_body.get() + p_hdrs->body_offset;
}

// Room that OBEX_AllocBodyBuf keeps in front of a body: the transmit packet's message header, the
// lower layers' offset, and the packet's fixed fields and headers before the body.
inline constexpr UINT32 OBEX_BODY_HEADROOM = 256;
// The longest body such a buffer holds (the room and the body in one pool-3 buffer).
inline constexpr UINT32 OBEX_MAX_ROOMY_BODY =
    GKI_POOL_SIZE[GKI_NUM_POOLS - 1] - GKI_BUF_HDR_SIZE - OBEX_BODY_HEADROOM;

// A value buffer for a body of len bytes with OBEX_BODY_HEADROOM bytes free in front of it: the
// caller writes the body at the returned buffer + OBEX_BODY_HEADROOM and hands the buffer to a set
// with OBEX_SetBody. The packet that carries the body goes out from this buffer, its headers
// written into the room, so the body is never copied again. Null for length 0, a length above
// OBEX_MAX_ROOMY_BODY or when no buffer is free; OBEX_FreeBuf frees one never handed to a set.
BYTE* OBEX_AllocBodyBuf(UINT32 len);
// Hands a buffer from OBEX_AllocBodyBuf holding len body bytes to the set as its Body, or its End
// of Body when end is set; a body the set held before is freed.
void OBEX_SetBody(tOBEX_HEADERS* p_hdrs, BYTE* p_buf, UINT32 len, BOOLEAN end);

// The longest body one value buffer holds: the largest buffer with no room left in front.
inline constexpr UINT32 OBEX_MAX_BODY_BLOCK = GKI_POOL_SIZE[GKI_NUM_POOLS - 1] - GKI_BUF_HDR_SIZE;
// A value buffer that a body of up to len bytes is read or built into where it will be sent from.
// A body that takes a packet-sized buffer anyway gets room in front of it: OBEX_BODY_HEADROOM, or
// above OBEX_MAX_ROOMY_BODY what the largest buffer leaves; a shorter one gets none (copying it
// costs less than the buffer). *p_room is where the body starts in the buffer. Null (*p_room 0)
// for length 0, a length above OBEX_MAX_BODY_BLOCK or when no buffer is free.
BYTE* OBEX_AllocBodyBlock(UINT32 len, UINT16* p_room);
// OBEX_SetBody for a buffer whose body starts room bytes in (OBEX_AllocBodyBlock's). A buffer that
// holds no body byte is freed: the set carries an empty Body or End of Body.
void OBEX_SetBodyAt(tOBEX_HEADERS* p_hdrs, BYTE* p_buf, UINT16 room, UINT32 len, BOOLEAN end);

// The index-th application parameter, or null when the index is not below the count.
tOBEX_TRIPLET* OBEX_GetAppParam(tOBEX_HEADERS* p_hdrs, UINT32 index);
// Appends an empty application parameter for the caller to fill; null when a chained block
// cannot be allocated (the count is then unchanged).
tOBEX_TRIPLET* OBEX_AddAppParam(tOBEX_HEADERS* p_hdrs);
// Frees the index-th application parameter's value and closes the gap.
void OBEX_RemoveAppParam(tOBEX_HEADERS* p_hdrs, UINT32 index);

// Removes the headers named by the mask (Connection ID and the 4-byte Time stay), freeing their
// values when free_values is set (application-parameter values are always freed).
void OBEX_ClearHeaders(tOBEX_HEADERS* p_hdrs, UINT32 mask, BOOLEAN free_values);

// Compares the Type value with a text without regard to ASCII case: 0 when equal, else the text's
// character minus the value's at the first difference (both upper case); 1 without a Type.
UINT16 OBEX_CompareType(const tOBEX_HEADERS* p_hdrs, const char* p_text);

// True when the set names an object: a Name whose text is not empty.
BOOLEAN OBEX_HasName(const tOBEX_HEADERS* p_hdrs);
BOOLEAN OBEX_NameMissing(const tOBEX_HEADERS* p_hdrs);

}  // namespace tarnwell
