// The four buffer pools, allocation and freeing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarnwell/stack/gki_internal.h"
#include "tarnwell/stack/gki_tasks.h"

namespace tarnwell {
namespace gki {
namespace {

constexpr UINT32 RoundUp4(UINT32 v) { return (v + 3u) & ~3u; }
// Whole multiples of 8, so that every user area is 8-byte aligned for records that hold pointers.
constexpr UINT32 SlotSize(UINT32 size) { return (GKI_BUF_HDR_SIZE + RoundUp4(size) + 4 + 7u) & ~7u; }

constexpr UINT32 AreaSize() {
  UINT32 total = GKI_BUF_HDR_SIZE;  // offset 0 stays unused: it means "no buffer"
  for (int i = 0; i < GKI_NUM_POOLS; ++i) total += SlotSize(GKI_POOL_SIZE[i]) * GKI_POOL_COUNT[i];
  return total;
}

alignas(16) BYTE g_area[AreaSize()];

// The pool table: bookkeeping plus, per pool, where its memory lies and its slot size.
struct PoolTable {
  GKI_POOL pool[GKI_NUM_POOLS];
  HeaderChain free_list[GKI_NUM_POOLS];
  UINT32 start[GKI_NUM_POOLS];
  UINT32 end[GKI_NUM_POOLS];
  UINT16 slot[GKI_NUM_POOLS];
};
PoolTable g_pools;

void WriteGuard(BYTE* hdr, UINT16 size) {
  const UINT32 guard = GKI_GUARD_WORD;
  std::memcpy(hdr + GKI_BUF_HDR_SIZE + size, &guard, sizeof guard);
}

bool GuardIntact(BYTE* hdr, UINT16 size) {
  UINT32 guard;
  std::memcpy(&guard, hdr + GKI_BUF_HDR_SIZE + size, sizeof guard);
  return guard == GKI_GUARD_WORD;
}

void BuildPool(UINT8 id, UINT16 requested, UINT16 count, UINT32 start) {
  const auto size = static_cast<UINT16>(RoundUp4(requested));
  const auto slot = static_cast<UINT16>(SlotSize(size));
  g_pools.start[id] = start;
  g_pools.end[id] = start + static_cast<UINT32>(slot) * count;
  g_pools.slot[id] = slot;
  GKI_POOL& pool = g_pools.pool[id];
  pool = GKI_POOL{0, 0, size, count, 0, 0};
  HeaderChain& free_list = g_pools.free_list[id];
  free_list = HeaderChain{};
  for (UINT32 i = 0; i < count; ++i) {
    BYTE* hdr = PoolArea() + start + i * slot;
    BufHeader h(hdr);
    h.set_task_id(GKI_FREE_BUF_OWNER);
    h.set_pool_id(id);
    h.set_status(GKI_BUF_FREE);
    h.set_type(0);
    WriteGuard(hdr, size);
    ChainAppend(free_list, hdr);
  }
  pool.first_free = free_list.first;
  pool.last_free = free_list.last;
}

// Takes the first free buffer of pool id; nullptr when the pool is used up. Under the lock.
BYTE* TakeFree(UINT8 id) {
  GKI_POOL& pool = g_pools.pool[id];
  if (pool.cur_cnt >= pool.total) return nullptr;
  BYTE* hdr = ChainTakeFirst(g_pools.free_list[id]);
  if (hdr == nullptr) return nullptr;
  pool.first_free = g_pools.free_list[id].first;
  pool.last_free = g_pools.free_list[id].last;
  ++pool.cur_cnt;
  if (pool.cur_cnt > pool.max_cnt) pool.max_cnt = pool.cur_cnt;
  return hdr;
}

void* HandOut(BYTE* hdr) {
  BufHeader h(hdr);
  h.set_task_id(GKI_get_taskid());
  h.set_status(GKI_BUF_UNLINKED);
  h.set_next(0);
  h.set_type(0);
  return UserArea(hdr);
}

}  // namespace

BYTE* PoolArea() { return g_area; }
UINT32 PoolAreaSize() { return sizeof g_area; }

BYTE* FindHeader(const void* p_buf, UINT8* slot_pool) {
  const auto* p = static_cast<const BYTE*>(p_buf);
  if (p == nullptr || p < g_area + GKI_BUF_HDR_SIZE || p >= g_area + sizeof g_area) return nullptr;
  const auto offset = static_cast<UINT32>(p - g_area) - GKI_BUF_HDR_SIZE;
  for (int id = 0; id < GKI_NUM_POOLS; ++id) {
    if (g_pools.slot[id] == 0 || offset < g_pools.start[id] || offset >= g_pools.end[id]) continue;
    if ((offset - g_pools.start[id]) % g_pools.slot[id] != 0) return nullptr;
    if (slot_pool != nullptr) *slot_pool = static_cast<UINT8>(id);
    return g_area + offset;
  }
  return nullptr;
}

void ChainAppend(HeaderChain& chain, BYTE* hdr) {
  BufHeader(hdr).set_next(0);
  const UINT32 offset = OffsetOf(hdr);
  if (chain.last == 0)
    chain.first = offset;
  else
    BufHeader(HeaderAt(chain.last)).set_next(offset);
  chain.last = offset;
}

BYTE* IntactHeader(const void* p_buf) {
  if ((reinterpret_cast<UINT_PTR>(p_buf) & 1) != 0) return nullptr;
  UINT8 id = 0;
  BYTE* hdr = FindHeader(p_buf, &id);
  return hdr != nullptr && GuardIntact(hdr, g_pools.pool[id].size) ? hdr : nullptr;
}

BYTE* UsableHeader(void* p_buf, const char* corrupted_msg, INT16 linked_code, const char* linked_msg) {
  BYTE* hdr = IntactHeader(p_buf);
  if (hdr == nullptr) {
    GKI_Exception(static_cast<UINT16>(GKI_ERROR_BUF_CORRUPTED), corrupted_msg);
    return nullptr;
  }
  if (BufHeader(hdr).status() != GKI_BUF_UNLINKED) {
    GKI_Exception(static_cast<UINT16>(linked_code), linked_msg);
    return nullptr;
  }
  return hdr;
}

BYTE* ChainTakeFirst(HeaderChain& chain) {
  BYTE* hdr = HeaderAt(chain.first);
  if (hdr == nullptr) return nullptr;
  BufHeader h(hdr);
  chain.first = h.next();
  if (chain.first == 0) chain.last = 0;
  h.set_next(0);
  return hdr;
}

}  // namespace gki

using gki::BufHeader;

void gki_buffer_init() {
  GkiLockGuard lock;
  UINT32 start = GKI_BUF_HDR_SIZE;
  for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id) {
    gki::BuildPool(id, GKI_POOL_SIZE[id], GKI_POOL_COUNT[id], start);
    start = gki::g_pools.end[id];
  }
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
  BYTE* hdr = nullptr;
  {
    GkiLockGuard lock;
    for (UINT8 id = first; id < GKI_NUM_POOLS && hdr == nullptr; ++id) hdr = gki::TakeFree(id);
  }
  return hdr == nullptr ? nullptr : gki::HandOut(hdr);
}

UINT32 GKI_area_offset(const void* p) {
  if (p == nullptr) return 0;
  const auto* b = static_cast<const BYTE*>(p);
  if (b <= gki::g_area || b >= gki::g_area + sizeof gki::g_area) {
    std::fprintf(stderr, "GKI: address %p outside the buffer pools stored as a pool reference\n", p);
    std::abort();
  }
  return static_cast<UINT32>(b - gki::g_area);
}

void* GKI_area_address(UINT32 offset) { return offset == 0 ? nullptr : gki::g_area + offset; }

void* GKI_getpoolbuf(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_POOLS) return nullptr;
  BYTE* hdr;
  {
    GkiLockGuard lock;
    hdr = gki::TakeFree(pool_id);
  }
  return hdr == nullptr ? nullptr : gki::HandOut(hdr);
}

void GKI_freebuf(void* p_buf) {
  GkiLockGuard lock;
  BYTE* hdr = gki::UsableHeader(p_buf, "Free - Buf Corrupted", GKI_ERROR_FREEBUF_BUF_LINKED, "Freeing Linked Buf");
  if (hdr == nullptr) return;
  BufHeader h(hdr);
  const UINT8 id = h.pool_id();
  if (id >= GKI_NUM_POOLS) {
    GKI_Exception(static_cast<UINT16>(GKI_ERROR_FREEBUF_BAD_QID), "Bad Buf QId");
    return;
  }
  gki::HeaderChain& free_list = gki::g_pools.free_list[id];
  gki::ChainAppend(free_list, hdr);
  h.set_status(GKI_BUF_FREE);
  h.set_task_id(GKI_FREE_BUF_OWNER);
  GKI_POOL& pool = gki::g_pools.pool[id];
  pool.first_free = free_list.first;
  pool.last_free = free_list.last;
  if (pool.cur_cnt > 0) --pool.cur_cnt;
}

UINT16 GKI_get_buf_size(void* p_buf) {
  if ((reinterpret_cast<UINT_PTR>(p_buf) & 1) != 0) return 0;
  BYTE* hdr = gki::FindHeader(p_buf);
  if (hdr == nullptr) return 0;
  const UINT8 id = BufHeader(hdr).pool_id();
  return id < GKI_NUM_POOLS ? gki::g_pools.pool[id].size : 0;
}

BOOLEAN GKI_check_guard(void* p_buf) { return gki::IntactHeader(p_buf) == nullptr ? TRUE : FALSE; }

GKI_POOL GKI_get_pool_info(UINT8 pool_id) {
  if (pool_id >= GKI_NUM_POOLS) return GKI_POOL{};
  GkiLockGuard lock;
  return gki::g_pools.pool[pool_id];
}

}  // namespace tarnwell
