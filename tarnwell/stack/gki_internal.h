// GKI's insides shared by its source files: the pool area, the 8-byte buffer header and the
// header chains that free lists, queues and mailboxes are built from.
#pragma once

#include <atomic>

#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/gki_tasks.h"

namespace tarnwell::gki {

// The static area all pools are carved from. Offset 0 is never a header, so that 0 can stand
// for "no buffer" wherever a header offset is stored.
extern BYTE g_pool_area[];
inline BYTE* PoolArea() { return g_pool_area; }
UINT32 PoolAreaSize();

inline BYTE* HeaderAt(UINT32 offset) { return offset == 0 ? nullptr : PoolArea() + offset; }
inline UINT32 OffsetOf(const BYTE* hdr) { return static_cast<UINT32>(hdr - PoolArea()); }
inline void* UserArea(BYTE* hdr) { return hdr == nullptr ? nullptr : hdr + GKI_BUF_HDR_SIZE; }

// The header of the buffer whose user area starts at p_buf; nullptr when p_buf is not the
// start of a buffer of the pools. *slot_pool (when given) receives the pool the address lies
// in, whatever the header says.
BYTE* FindHeader(const void* p_buf, UINT8* slot_pool = nullptr);

// The header in front of a user area: next (32-bit header offset, little-endian), pool id,
// owner task, status, type.
class BufHeader {
 public:
  explicit BufHeader(BYTE* hdr) : p_(hdr) {}

  UINT32 next() const {
    return static_cast<UINT32>(p_[0]) | static_cast<UINT32>(p_[1]) << 8 | static_cast<UINT32>(p_[2]) << 16 |
           static_cast<UINT32>(p_[3]) << 24;
  }
  void set_next(UINT32 offset) {
    p_[0] = static_cast<BYTE>(offset);
    p_[1] = static_cast<BYTE>(offset >> 8);
    p_[2] = static_cast<BYTE>(offset >> 16);
    p_[3] = static_cast<BYTE>(offset >> 24);
  }
  UINT8 pool_id() const { return p_[4]; }
  void set_pool_id(UINT8 v) { p_[4] = v; }
  UINT8 task_id() const { return p_[5]; }
  void set_task_id(UINT8 v) { p_[5] = v; }
  // The status is read and written atomically: allocated to linked changes under the lock of
  // the buffer's pool, allocated to free by the freeing thread (under that lock, or alone when
  // it holds the buffer back from the free list), other changes under the GKI lock or by the
  // buffer's owner.
  UINT8 status() const { return std::atomic_ref<BYTE>(p_[6]).load(std::memory_order_relaxed); }
  void set_status(UINT8 v) { std::atomic_ref<BYTE>(p_[6]).store(v, std::memory_order_relaxed); }
  UINT8 type() const { return p_[7]; }
  void set_type(UINT8 v) { p_[7] = v; }

 private:
  BYTE* p_;
};

// The header of an intact buffer (the guard check of GKI_check_guard); nullptr otherwise.
BYTE* IntactHeader(const void* p_buf);

// Marks a buffer that is to be queued or sent linked, and gives its header. The buffer must be
// intact (else GKI_ERROR_BUF_CORRUPTED is logged with corrupted_msg) and allocated but not linked
// (else linked_code is logged with linked_msg); nullptr after a fault. Called under the GKI lock,
// which guards the chain the caller then links the buffer into.
BYTE* LinkHeader(void* p_buf, const char* corrupted_msg, INT16 linked_code, const char* linked_msg);

// A chain of headers with head and tail offsets (free lists and mailboxes).
struct HeaderChain {
  UINT32 first = 0;
  UINT32 last = 0;
};

// Appends hdr at the tail (its next becomes 0).
inline void ChainAppend(HeaderChain& chain, BYTE* hdr) {
  BufHeader(hdr).set_next(0);
  const UINT32 offset = OffsetOf(hdr);
  if (chain.last == 0)
    chain.first = offset;
  else
    BufHeader(HeaderAt(chain.last)).set_next(offset);
  chain.last = offset;
}

// Takes the head off the chain (its next becomes 0); nullptr when empty.
inline BYTE* ChainTakeFirst(HeaderChain& chain) {
  BYTE* hdr = HeaderAt(chain.first);
  if (hdr == nullptr) return nullptr;
  BufHeader h(hdr);
  chain.first = h.next();
  if (chain.first == 0) chain.last = 0;
  h.set_next(0);
  return hdr;
}

}  // namespace tarnwell::gki
