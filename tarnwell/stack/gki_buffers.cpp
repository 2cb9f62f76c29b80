// The four buffer pools, allocation and freeing.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "tarnwell/stack/gki_internal.h"
#include "tarnwell/stack/gki_tasks.h"

namespace tarnwell {
namespace gki {
namespace {

constexpr UINT32 RoundUp4(UINT32 v) { return (v + 3u) & ~3u; }
// Whole multiples of 8, so that every user area is 8-byte aligned for records that hold pointers.
constexpr UINT32 SlotSize(UINT32 size) { return (GKI_BUF_HDR_SIZE + RoundUp4(size) + 4 + 7u) & ~7u; }

// Where each pool lies in the area (header offsets), its buffer size and its slot size: fixed by
// the pool sizes and counts, so that finding a buffer's slot needs no lock.
struct PoolLayout {
  UINT32 start[GKI_NUM_POOLS];
  UINT32 end[GKI_NUM_POOLS];
  UINT16 size[GKI_NUM_POOLS];
  UINT16 slot[GKI_NUM_POOLS];
  std::uint64_t slot_reciprocal[GKI_NUM_POOLS];  // ceil(2^32 / slot), for dividing by the slot size
};

constexpr PoolLayout MakeLayout() {
  PoolLayout layout{};
  UINT32 start = GKI_BUF_HDR_SIZE;  // offset 0 stays unused: it means "no buffer"
  for (int id = 0; id < GKI_NUM_POOLS; ++id) {
    layout.size[id] = static_cast<UINT16>(RoundUp4(GKI_POOL_SIZE[id]));
    layout.slot[id] = static_cast<UINT16>(SlotSize(layout.size[id]));
    layout.slot_reciprocal[id] = ((std::uint64_t{1} << 32) + layout.slot[id] - 1) / layout.slot[id];
    layout.start[id] = start;
    start += static_cast<UINT32>(layout.slot[id]) * GKI_POOL_COUNT[id];
    layout.end[id] = start;
  }
  return layout;
}

constexpr PoolLayout kLayout = MakeLayout();


// A pool's lock. It is held for a few instructions at a time (taking or returning one buffer,
// marking one linked), so a thread that finds it held spins, and after a short while gives its
// processor away between looks.
class PoolLock {
 public:
  void lock() {
    while (held_.exchange(true, std::memory_order_acquire)) WaitUntilFree();
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  void WaitUntilFree() const {
    for (int looks = 0; held_.load(std::memory_order_relaxed); ++looks) {
      if (looks < 100) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        std::this_thread::yield();
      }
    }
  }
  std::atomic<bool> held_{false};
};

// A pool: its lock, its bookkeeping and its free list, alone on its cache lines.
struct alignas(64) Pool {
  PoolLock lock;
  GKI_POOL info{};                  // under lock
  HeaderChain free_list;            // under lock
};
Pool g_pools[GKI_NUM_POOLS];
std::atomic<bool> g_built{false};  // the pools were built once (by the first GKI_init)

using PoolGuard = std::lock_guard<PoolLock>;

// A thread's last freed buffer of each pool, not yet appended to its pool's free list (header
// offset, 0 = none). A free that finds the thread's place for its pool empty marks the buffer
// free and leaves it here, taking no lock. The thread's next get from that pool takes it back,
// again without the lock: it still counts as in use, so no count changes. Otherwise the pool's
// lock holder appends it to the tail of the free list (and counts it out of use) before anything
// depends on it: the thread's next free to that pool, any get that finds the pool used up or
// would raise its highest count, a look at the pool's bookkeeping, and the thread's end. So a get/free pair takes no lock, and every count and list
// anyone reads is exact. Only the owning thread stores an offset; the owner taking it back and a
// lock holder appending it both exchange it for 0, so exactly one of them gets the buffer.
struct alignas(64) HeldReturns {
  std::atomic<UINT32> pending[GKI_NUM_POOLS]{};
  HeldReturns* next = nullptr;  // the list of threads' records, under g_returns_lock
  HeldReturns* prev = nullptr;
};

PoolLock g_returns_lock;           // guards the list of records; taken after a pool's lock
HeldReturns* g_returns = nullptr;  // under g_returns_lock
thread_local HeldReturns* t_returns = nullptr;
thread_local bool t_returns_ended = false;  // the thread's record is gone: frees take the lock

// Under pool id's lock: appends the buffer a record holds for the pool to the free list.
void ReturnFree(UINT8 id, BYTE* hdr);
void FlushHeld(UINT8 id, HeldReturns& rec) {
  if (rec.pending[id].load(std::memory_order_relaxed) == 0) return;
  if (const UINT32 offset = rec.pending[id].exchange(0, std::memory_order_acquire)) ReturnFree(id, HeaderAt(offset));
}

// The buffer of pool id the calling thread holds back, taken back without the pool's lock;
// nullptr when it holds none (or a lock holder has just appended it).
[[gnu::always_inline]] inline BYTE* TakeHeld(UINT8 id) {
  HeldReturns* mine = t_returns;
  if (mine == nullptr || mine->pending[id].load(std::memory_order_relaxed) == 0) return nullptr;
  return HeaderAt(mine->pending[id].exchange(0, std::memory_order_acquire));
}

// Under pool id's lock: appends every thread's held buffer of the pool.
void FlushAllHeld(UINT8 id) {
  PoolGuard lock(g_returns_lock);
  for (HeldReturns* rec = g_returns; rec != nullptr; rec = rec->next) FlushHeld(id, *rec);
}

// Under pool id's lock: forgets every held buffer of the pool (it is being built again).
void DropAllHeld(UINT8 id) {
  PoolGuard lock(g_returns_lock);
  for (HeldReturns* rec = g_returns; rec != nullptr; rec = rec->next) rec->pending[id].store(0);
}

// The calling thread's record, made and listed on first use and, at the thread's end, flushed
// and unlisted; nullptr once it is gone.
class ReturnsOwner {
 public:
  ReturnsOwner() {
    PoolGuard lock(g_returns_lock);
    rec_.next = g_returns;
    if (g_returns != nullptr) g_returns->prev = &rec_;
    g_returns = &rec_;
  }
  ~ReturnsOwner() {
    t_returns = nullptr;
    t_returns_ended = true;
    for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id) {
      PoolGuard lock(g_pools[id].lock);
      FlushHeld(id, rec_);
    }
    PoolGuard lock(g_returns_lock);
    if (rec_.prev != nullptr) rec_.prev->next = rec_.next;
    else g_returns = rec_.next;
    if (rec_.next != nullptr) rec_.next->prev = rec_.prev;
  }
  ReturnsOwner(const ReturnsOwner&) = delete;
  ReturnsOwner& operator=(const ReturnsOwner&) = delete;
  HeldReturns* record() { return &rec_; }

 private:
  HeldReturns rec_;
};

HeldReturns* MyReturns() {
  if (t_returns != nullptr || t_returns_ended) return t_returns;
  thread_local ReturnsOwner owner;
  t_returns = owner.record();
  return t_returns;
}

void WriteGuard(BYTE* hdr, UINT16 size) {
  const UINT32 guard = GKI_GUARD_WORD;
  std::memcpy(hdr + GKI_BUF_HDR_SIZE + size, &guard, sizeof guard);
}

bool GuardIntact(BYTE* hdr, UINT16 size) {
  UINT32 guard;
  std::memcpy(&guard, hdr + GKI_BUF_HDR_SIZE + size, sizeof guard);
  return guard == GKI_GUARD_WORD;
}

// Under the pool's lock.
void BuildPool(UINT8 id) {
  const UINT16 size = kLayout.size[id];
  const UINT16 count = GKI_POOL_COUNT[id];
  Pool& pool = g_pools[id];
  pool.info = GKI_POOL{0, 0, size, count, 0, 0};
  pool.free_list = HeaderChain{};
  DropAllHeld(id);
  for (UINT32 i = 0; i < count; ++i) {
    BYTE* hdr = PoolArea() + kLayout.start[id] + i * kLayout.slot[id];
    BufHeader h(hdr);
    h.set_task_id(GKI_FREE_BUF_OWNER);
    h.set_pool_id(id);
    h.set_status(GKI_BUF_FREE);
    h.set_type(0);
    WriteGuard(hdr, size);
    ChainAppend(pool.free_list, hdr);
  }
  pool.info.first_free = pool.free_list.first;
  pool.info.last_free = pool.free_list.last;
}

// Takes the buffer of pool id the thread holds back, else the first free one; nullptr when the
// pool is used up.
BYTE* TakeFree(UINT8 id) {
  if (BYTE* held = TakeHeld(id)) return held;
  Pool& pool = g_pools[id];
  PoolGuard lock(pool.lock);
  // Buffers other threads hold back count as in use until appended: append them before the
  // count decides anything.
  if (pool.info.cur_cnt >= pool.info.total || pool.info.cur_cnt >= pool.info.max_cnt) FlushAllHeld(id);
  if (pool.info.cur_cnt >= pool.info.total) return nullptr;
  BYTE* hdr = ChainTakeFirst(pool.free_list);
  if (hdr == nullptr) return nullptr;
  // The list runs through every buffer of the pool in turn, far more memory than the nearest
  // cache holds: fetch the next head, and the guard word the free of this buffer checks, early.
  if (BYTE* next = HeaderAt(pool.free_list.first)) __builtin_prefetch(next, 1);
  __builtin_prefetch(hdr + GKI_BUF_HDR_SIZE + kLayout.size[id]);
  pool.info.first_free = pool.free_list.first;
  pool.info.last_free = pool.free_list.last;
  ++pool.info.cur_cnt;
  if (pool.info.cur_cnt > pool.info.max_cnt) pool.info.max_cnt = pool.info.cur_cnt;
  return hdr;
}

// Appends a buffer marked free to the free list of pool id. Under the pool's lock.
void ReturnFree(UINT8 id, BYTE* hdr) {
  Pool& pool = g_pools[id];
  ChainAppend(pool.free_list, hdr);
  pool.info.first_free = pool.free_list.first;
  pool.info.last_free = pool.free_list.last;
  if (pool.info.cur_cnt > 0) --pool.info.cur_cnt;
}

void* HandOut(BYTE* hdr) {
  BufHeader h(hdr);
  h.set_task_id(GKI_get_taskid());
  h.set_status(GKI_BUF_UNLINKED);
  h.set_next(0);
  h.set_type(0);
  return UserArea(hdr);
}

// Whether the header offset is the start of a slot of pool id.
[[gnu::always_inline]] inline bool SlotOfPool(UINT8 id, UINT32 offset) {
  if (offset < kLayout.start[id] || offset >= kLayout.end[id]) return false;
  // offset lies on a slot's start when the quotient, by multiplication with the reciprocal,
  // gives it back exactly; an inexact quotient can only miss, never pass, this test.
  const UINT32 into = offset - kLayout.start[id];
  const std::uint64_t slot_index = (into * kLayout.slot_reciprocal[id]) >> 32;
  return slot_index * kLayout.slot[id] == into;
}

// FindHeader, made inline for the paths of every get and free.
[[gnu::always_inline]] inline BYTE* LocateHeader(const void* p_buf, UINT8* slot_pool) {
  const auto* p = static_cast<const BYTE*>(p_buf);
  if (p == nullptr || p < g_pool_area + GKI_BUF_HDR_SIZE || p >= g_pool_area + kLayout.end[GKI_NUM_POOLS - 1]) return nullptr;
  if (!g_built.load(std::memory_order_relaxed)) return nullptr;
  const auto offset = static_cast<UINT32>(p - g_pool_area) - GKI_BUF_HDR_SIZE;
  // The pool the header names is the one its slot lies in unless the header is damaged: look
  // there first, and search the pools by address only when that fails.
  UINT8 id = BufHeader(g_pool_area + offset).pool_id();
  if (id >= GKI_NUM_POOLS || offset < kLayout.start[id] || offset >= kLayout.end[id]) {
    id = 0;
    while (id < GKI_NUM_POOLS && offset >= kLayout.end[id]) ++id;
  }
  if (id == GKI_NUM_POOLS || !SlotOfPool(id, offset)) return nullptr;
  if (slot_pool != nullptr) *slot_pool = id;
  return g_pool_area + offset;
}

// The header of an intact buffer and the pool its slot lies in; nullptr otherwise.
[[gnu::always_inline]] inline BYTE* IntactSlot(const void* p_buf, UINT8* slot_pool) {
  if ((reinterpret_cast<UINT_PTR>(p_buf) & 1) != 0) return nullptr;
  BYTE* hdr = LocateHeader(p_buf, slot_pool);
  return hdr != nullptr && GuardIntact(hdr, kLayout.size[*slot_pool]) ? hdr : nullptr;
}

}  // namespace

alignas(16) BYTE g_pool_area[kLayout.end[GKI_NUM_POOLS - 1]];
UINT32 PoolAreaSize() { return sizeof g_pool_area; }

BYTE* FindHeader(const void* p_buf, UINT8* slot_pool) { return LocateHeader(p_buf, slot_pool); }

BYTE* IntactHeader(const void* p_buf) {
  UINT8 id = 0;
  return IntactSlot(p_buf, &id);
}

BYTE* LinkHeader(void* p_buf, const char* corrupted_msg, INT16 linked_code, const char* linked_msg) {
  UINT8 id = 0;
  BYTE* hdr = IntactSlot(p_buf, &id);
  if (hdr == nullptr) {
    GKI_Exception(static_cast<UINT16>(GKI_ERROR_BUF_CORRUPTED), corrupted_msg);
    return nullptr;
  }
  bool allocated;
  {
    PoolGuard lock(g_pools[id].lock);
    BufHeader h(hdr);
    allocated = h.status() == GKI_BUF_UNLINKED;
    if (allocated) h.set_status(GKI_BUF_LINKED);
  }
  if (!allocated) {
    GKI_Exception(static_cast<UINT16>(linked_code), linked_msg);
    return nullptr;
  }
  return hdr;
}

}  // namespace gki

using gki::BufHeader;
using gki::HeldReturns;

void gki_buffer_init() {
  for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id) {
    gki::PoolGuard lock(gki::g_pools[id].lock);
    gki::BuildPool(id);
  }
  gki::g_built.store(true);
}

void* GKI_getbuf(UINT16 size) {
  if (size == 0) {
    GKI_Exception(static_cast<UINT16>(GKI_ERROR_BUF_SIZE_ZERO), "getbuf: Size is zero");
    return nullptr;
  }
  const UINT8 first = GKI_pool_for_size(size);
  if (first == GKI_NUM_POOLS) {
    GKI_Exception(static_cast<UINT16>(GKI_ERROR_BUF_SIZE_TOOBIG), "getbuf: Size is too big");
    return nullptr;
  }
  if (BYTE* held = gki::TakeHeld(first)) return gki::HandOut(held);
  for (UINT8 id = first; id < GKI_NUM_POOLS; ++id) {
    if (BYTE* hdr = gki::TakeFree(id)) return gki::HandOut(hdr);
  }
  return nullptr;
}

UINT32 GKI_area_offset(const void* p) {
  if (p == nullptr) return 0;
  const auto* b = static_cast<const BYTE*>(p);
  if (b <= gki::g_pool_area || b >= gki::g_pool_area + sizeof gki::g_pool_area) {
    std::fprintf(stderr, "GKI: address %p outside the buffer pools stored as a pool reference\n", p);
    std::abort();
  }
  return static_cast<UINT32>(b - gki::g_pool_area);
}

void* GKI_area_address(UINT32 offset) { return offset == 0 ? nullptr : gki::g_pool_area + offset; }

void* GKI_getpoolbuf(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_POOLS) return nullptr;
  BYTE* hdr = gki::TakeFree(pool_id);
  return hdr == nullptr ? nullptr : gki::HandOut(hdr);
}

void GKI_freebuf(void* p_buf) {
  UINT8 slot_pool = 0;
  BYTE* hdr = gki::IntactSlot(p_buf, &slot_pool);
  if (hdr == nullptr) {
    GKI_Exception(static_cast<UINT16>(GKI_ERROR_BUF_CORRUPTED), "Free - Buf Corrupted");
    return;
  }
  BufHeader h(hdr);
  HeldReturns* mine = gki::MyReturns();
  if (mine != nullptr && mine->pending[slot_pool].load(std::memory_order_relaxed) == 0 &&
      h.status() == GKI_BUF_UNLINKED && h.pool_id() == slot_pool) {
    // The thread holds the buffer back until its pool's lock is taken anyway (above).
    h.set_status(GKI_BUF_FREE);
    h.set_task_id(GKI_FREE_BUF_OWNER);
    mine->pending[slot_pool].store(gki::OffsetOf(hdr), std::memory_order_release);
    return;
  }
  INT16 fault = 0;
  UINT8 id = 0;
  bool returned = false;
  {
    // Here the buffer's status changes under the lock of the pool its slot lies in.
    gki::PoolGuard lock(gki::g_pools[slot_pool].lock);
    if (mine != nullptr) gki::FlushHeld(slot_pool, *mine);
    id = h.pool_id();
    if (h.status() != GKI_BUF_UNLINKED) {
      fault = GKI_ERROR_FREEBUF_BUF_LINKED;
    } else if (id >= GKI_NUM_POOLS) {
      fault = GKI_ERROR_FREEBUF_BAD_QID;
    } else {
      h.set_status(GKI_BUF_FREE);
      h.set_task_id(GKI_FREE_BUF_OWNER);
      if (id == slot_pool) {
        gki::ReturnFree(id, hdr);
        returned = true;
      }
    }
  }
  if (fault == GKI_ERROR_FREEBUF_BUF_LINKED) {
    GKI_Exception(static_cast<UINT16>(fault), "Freeing Linked Buf");
  } else if (fault == GKI_ERROR_FREEBUF_BAD_QID) {
    GKI_Exception(static_cast<UINT16>(fault), "Bad Buf QId");
  } else if (!returned) {
    // A header that names another pool than the one its slot lies in: the buffer goes to the
    // free list its header names.
    gki::PoolGuard lock(gki::g_pools[id].lock);
    gki::ReturnFree(id, hdr);
  }
}

UINT16 GKI_get_buf_size(void* p_buf) {
  if ((reinterpret_cast<UINT_PTR>(p_buf) & 1) != 0) return 0;
  BYTE* hdr = gki::FindHeader(p_buf);
  if (hdr == nullptr) return 0;
  const UINT8 id = BufHeader(hdr).pool_id();
  return id < GKI_NUM_POOLS ? gki::kLayout.size[id] : 0;
}

BOOLEAN GKI_check_guard(void* p_buf) { return gki::IntactHeader(p_buf) == nullptr ? TRUE : FALSE; }

GKI_POOL GKI_get_pool_info(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_POOLS) return GKI_POOL{};
  gki::PoolGuard lock(gki::g_pools[pool_id].lock);
  gki::FlushAllHeld(pool_id);
  return gki::g_pools[pool_id].info;
}

}  // namespace tarnwell
