// GKI buffers: fixed-size blocks from four static pools, each with an 8-byte header in front of
// the user area and a guard word behind it, the buffer queues linked through those headers, and
// GKI's own error log of misuse.
#pragma once

#include <string>

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

inline constexpr UINT8 GKI_NUM_POOLS = 4;
inline constexpr UINT32 GKI_BUF_HDR_SIZE = 8;
inline constexpr UINT32 GKI_GUARD_WORD = 0xAA55AA55u;
inline constexpr UINT8 GKI_FREE_BUF_OWNER = 240;  // owner task of a free buffer

// Buffer status (header byte 6).
inline constexpr UINT8 GKI_BUF_FREE = 0;
inline constexpr UINT8 GKI_BUF_UNLINKED = 1;
inline constexpr UINT8 GKI_BUF_LINKED = 2;

// Pool sizes and counts, in pool id order.
inline constexpr UINT16 GKI_POOL_SIZE[GKI_NUM_POOLS] = {48, 144, 272, 64064};
inline constexpr UINT16 GKI_POOL_COUNT[GKI_NUM_POOLS] = {128, 520, 20, 100};

// A pool's bookkeeping. first_free and last_free are header offsets into the pool area
// (0 = none); they link the free list through the headers' next fields.
struct GKI_POOL {
  UINT32 first_free;
  UINT32 last_free;
  UINT16 size;
  UINT16 total;
  UINT16 cur_cnt;
  UINT16 max_cnt;
};

// A queue of buffers (user-area addresses), linked through the buffers' headers.
struct GKI_QUEUE {
  void* p_first = nullptr;
  void* p_last = nullptr;
  UINT16 count = 0;
};

// The pool GKI_getbuf serves a size from when every pool has buffers: the smallest whose
// buffers hold the size plus a buffer header; GKI_NUM_POOLS when none does.
constexpr UINT8 GKI_pool_for_size(UINT32 size) {
  UINT8 id = 0;
  while (id < GKI_NUM_POOLS && GKI_POOL_SIZE[id] < size + GKI_BUF_HDR_SIZE) ++id;
  return id;
}

void* GKI_getbuf(UINT16 size);
void* GKI_getpoolbuf(UINT8 pool_id);
void GKI_freebuf(void* p_buf);
UINT16 GKI_get_buf_size(void* p_buf);
// TRUE when the buffer is damaged: an odd address, an address that is no buffer of the pools,
// or a guard word that is not GKI_GUARD_WORD.
BOOLEAN GKI_check_guard(void* p_buf);

void GKI_enqueue(GKI_QUEUE* p_q, void* p_buf);
void* GKI_dequeue(GKI_QUEUE* p_q);
void* GKI_getfirst(GKI_QUEUE* p_q);
void* GKI_getnext(void* p_buf);

// Addresses inside the pool area as 32-bit offsets from its start (GkiPtr): 0 stands for null
// and is never the address of a byte of a buffer. Storing an address outside the pools is a
// programming error that ends the process, since the value it names could not be kept.
UINT32 GKI_area_offset(const void* p);
void* GKI_area_address(UINT32 offset);

// A copy of a pool's bookkeeping, taken under the GKI lock; a zeroed record for a bad id.
GKI_POOL GKI_get_pool_info(UINT8 pool_id);

// Builds the four pools over the static pool area (GKI_init does this on every start).
void gki_buffer_init();

// ---- the error log ----

// Fault codes, passed to GKI_Exception as negative 16-bit numbers.
inline constexpr INT16 GKI_ERROR_BUF_CORRUPTED = -1;
inline constexpr INT16 GKI_ERROR_FREEBUF_BAD_QID = -3;
inline constexpr INT16 GKI_ERROR_FREEBUF_BUF_LINKED = -4;
inline constexpr INT16 GKI_ERROR_SEND_MSG_BAD_DEST = -5;
inline constexpr INT16 GKI_ERROR_SEND_MSG_BUF_LINKED = -6;
inline constexpr INT16 GKI_ERROR_ENQUEUE_BUF_LINKED = -7;
inline constexpr INT16 GKI_ERROR_BUF_SIZE_TOOBIG = -9;
inline constexpr INT16 GKI_ERROR_BUF_SIZE_ZERO = -10;

inline constexpr int GKI_MAX_EXCEPTION = 8;
inline constexpr int GKI_MAX_EXCEPTION_MSGLEN = 64;
// One record: 16-bit code (little-endian), 8-bit task id, 64-byte message text.
inline constexpr int GKI_EXCEPTION_RECORD_SIZE = 2 + 1 + GKI_MAX_EXCEPTION_MSGLEN;

struct GKI_ERROR_LOG {
  UINT16 count;
  BYTE records[GKI_MAX_EXCEPTION][GKI_EXCEPTION_RECORD_SIZE];
};

// Records a fault in the error log (the first GKI_MAX_EXCEPTION only) and traces it.
void GKI_Exception(UINT16 code, const char* msg);

// A copy of the error log taken under the GKI lock, and one record of it decoded.
GKI_ERROR_LOG GKI_get_error_log();
struct GKI_EXCEPTION_ENTRY {
  INT16 code;
  UINT8 task_id;
  std::string msg;
};
GKI_EXCEPTION_ENTRY GKI_decode_exception(const GKI_ERROR_LOG& log, int index);

}  // namespace tarnwell
