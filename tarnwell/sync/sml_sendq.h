// The queue of encoded SyncML messages waiting for the peer's GETs: a ring of five GKI buffers
// (pool 3). The queue owns its buffers until btsml_SendQRemove hands one to the caller.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

inline constexpr UINT32 BTSML_SENDQ_SIZE = 5;
inline constexpr UINT32 BTSML_SENDQ_MAX_MESSAGE = 8000;
inline constexpr UINT8 BTSML_SENDQ_POOL = 3;

struct tBTSML_SENDQ_ENTRY {
  BYTE* buffer;
  UINT32 length;
};

struct tBTSML_SENDQ {
  UINT32 head;   // 0 to 4
  UINT32 count;  // 0 to 5
  tBTSML_SENDQ_ENTRY entries[BTSML_SENDQ_SIZE];
};

// Empties the record without freeing anything.
void btsml_SendQInit(tBTSML_SENDQ* queue);
// Frees every buffer held and empties the record.
void btsml_SendQClear(tBTSML_SENDQ* queue);
// Copies 1 to 8000 bytes into a new buffer at the tail; false when full or no buffer is free.
bool btsml_SendQAdd(tBTSML_SENDQ* queue, const BYTE* data, UINT32 length);
// Hands the head message (buffer and length) to the caller, who frees it with GKI_freebuf.
bool btsml_SendQRemove(tBTSML_SENDQ* queue, BYTE** buffer, UINT32* length);
// The length of the head message; false when the queue is empty.
bool btsml_SendQPeek(const tBTSML_SENDQ* queue, UINT32* length);

}  // namespace tarnwell
