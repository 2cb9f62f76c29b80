/*
 * Keeps encoded messages in a fixed ring, oldest first. Adding copies the data into a pool buffer
 * and stores it behind the last entry; removing passes that buffer to the caller and moves head
 * on. A slot without a message holds a null buffer, which clearing relies on. There is no locking
 * here, so callers must not use one queue from two tasks at once.
 */
#include "tarnwell/sync/sml_sendq.h"

#include <cstring>

#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/sync/sml_trace.h"

namespace tarnwell {

void btsml_SendQInit(tBTSML_SENDQ* queue) {
  if (queue != nullptr) *queue = tBTSML_SENDQ{};
}

void btsml_SendQClear(tBTSML_SENDQ* queue) {
  if (queue == nullptr) return;
  // Looks at all five slots instead of counting from head, since unused ones are null.
  for (tBTSML_SENDQ_ENTRY& entry : queue->entries)
    if (entry.buffer != nullptr) GKI_freebuf(entry.buffer);
  btsml_SendQInit(queue);
}

bool btsml_SendQAdd(tBTSML_SENDQ* queue, const BYTE* data, UINT32 length) {
  if (queue == nullptr || data == nullptr || length == 0 || length > BTSML_SENDQ_MAX_MESSAGE ||
      queue->count >= BTSML_SENDQ_SIZE)
    return false;
  auto* buffer = static_cast<BYTE*>(GKI_getpoolbuf(BTSML_SENDQ_POOL));
  if (buffer == nullptr) return false;
  std::memcpy(buffer, data, length);
  // With head 3 and count 4 the new message goes to slot (3 + 4) % 5 = 2.
  tBTSML_SENDQ_ENTRY& entry = queue->entries[(queue->head + queue->count) % BTSML_SENDQ_SIZE];
  entry.buffer = buffer;
  entry.length = length;
  ++queue->count;
  btsml_Trace("BTSML: btsml_SendQAdd(%d) head:%d, count:%d", static_cast<int>(length), static_cast<int>(queue->head),
              static_cast<int>(queue->count));
  return true;
}

bool btsml_SendQRemove(tBTSML_SENDQ* queue, BYTE** buffer, UINT32* length) {
  if (queue == nullptr || buffer == nullptr || length == nullptr || queue->count == 0) return false;
  tBTSML_SENDQ_ENTRY& entry = queue->entries[queue->head % BTSML_SENDQ_SIZE];
  *buffer = entry.buffer;
  *length = entry.length;
  // The caller owns the buffer now; a pointer left here would be freed again by btsml_SendQClear.
  entry = tBTSML_SENDQ_ENTRY{};
  --queue->count;
  queue->head = (queue->head + 1) % BTSML_SENDQ_SIZE;
  btsml_Trace("BTSML: btsml_SendQRemove(%d) head:%d, count:%d", static_cast<int>(*length),
              static_cast<int>(queue->head), static_cast<int>(queue->count));
  return true;
}

bool btsml_SendQPeek(const tBTSML_SENDQ* queue, UINT32* length) {
  if (queue == nullptr || length == nullptr || queue->count == 0) return false;
  *length = queue->entries[queue->head % BTSML_SENDQ_SIZE].length;
  btsml_Trace("BTSML: btsml_SendQPeek(%d)", static_cast<int>(*length));
  return true;
}

}  // namespace tarnwell
