/*
 * Starts searches of a remote device's records and carries each to its completion callback on a
 * thread of its own. StartSearch sends the request on one of two paths: a local slot and
 * MsServiceDiscovery in Windows-stack mode, otherwise a driver request whose answer names the
 * slot, followed by a thread that waits, reads and releases. The slot table, under one mutex,
 * hands the database and callback from the starting thread to the search thread. A thread count
 * and an event beside it let SDP_WaitReadThreadsEnd wait for both kinds of thread.
 */
#include "tarnwell/stack/sdp_search.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/sdp_kernel_results.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

namespace search_block = platform::radio::drivers::sdp_block;
using platform::bytes::LoadU16Le;
using platform::bytes::StoreU16Le;
using platform::bytes::StoreU32Le;

constexpr UINT32 kMaxFilters = 1000;
constexpr int kWindowsStackSearch = 2;  // the radio mode of the Windows stack
constexpr DWORD kRemNamePollMs = 100;
// At 100 ms a poll, 610 polls make a wait of about 61 seconds at most.
constexpr int kRemNamePolls = 610;

// The address is copied in, but the database is held by pointer, so the caller's block must stay
// valid until the search has ended.
struct SearchSlot {
  UINT32 in_use = 0;
  tSDP_DISC_CMPL_CB p_cb = nullptr;
  SDP_DISC_DB* p_db = nullptr;
  BYTE bd_addr[6] = {};
};

// Guards g_search_slots. It is not recursive, so callbacks and long calls run on copies of a slot,
// after it is released.
std::mutex g_search_lock;
std::array<SearchSlot, SDP_SEARCH_SLOTS> g_search_slots;

std::atomic<tSDP_RESULTS_GUARD> g_results_guard{nullptr};

std::atomic<int> g_search_threads{0};
// Manual-reset and created signalled, so a wait returns at once while no search has run, and one
// signal frees all waiters. The first thread counted resets it and the last one to end sets it.
HANDLE SearchThreadsDone() {
  static HANDLE done = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return done;
}

void SearchError(const char* format, DWORD value) {
  if (TraceErrorOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_ERROR, format, value);
}

// The text goes through "%s", so a percent sign in it is printed as it stands.
void SearchEvent(const char* text) {
  if (TraceInfoOn(TRACE_MODULE_SDP)) TracePrintf(TRACE_TYPE_GENERIC, "%s", text);
}

// Builds the variable form, sized by its filters: 2 UUIDs and 3 attributes take the head, 2 *
// kUuidSize and 6 bytes. The counts at offsets 4 and 6 must match the arrays after the head, since
// the attributes start where the last UUID ends.
std::vector<UINT8> VariableRequest(const BYTE* bd_addr, const SDP_DISC_DB* p_db, UINT8 flag) {
  const UINT16 uuids = p_db->num_uuid_filters;
  const UINT16 attrs = p_db->num_attr_filters;
  std::vector<UINT8> in(search_block::kSearchHeadSize + search_block::kUuidSize * uuids + 2u * attrs, 0);
  StoreU32Le(in.data(), p_db->mem_size + sizeof(SDP_DISC_DB));
  StoreU16Le(in.data() + 4, uuids);
  StoreU16Le(in.data() + 6, attrs);
  std::memcpy(in.data() + 8, bd_addr, 6);
  in[14] = flag;
  UINT8* p = in.data() + search_block::kSearchHeadSize;
  std::memcpy(p, p_db->uuid_filters, search_block::kUuidSize * uuids);
  p += search_block::kUuidSize * uuids;
  for (UINT16 i = 0; i < attrs; ++i, p += 2) StoreU16Le(p, p_db->attr_filters[i]);
  return in;
}

// Builds the fixed form, in which both arrays have room for kFixedSearchEntries whatever the
// counts say. Filters beyond that number are dropped, and unused entries stay zero. The flag and
// the address come last here, not in the head.
std::vector<UINT8> FixedRequest(const BYTE* bd_addr, const SDP_DISC_DB* p_db, UINT8 flag) {
  const UINT16 uuids = std::min<UINT16>(p_db->num_uuid_filters, search_block::kFixedSearchEntries);
  const UINT16 attrs = std::min<UINT16>(p_db->num_attr_filters, search_block::kFixedSearchEntries);
  std::vector<UINT8> in(search_block::kFixedSearchSize, 0);
  StoreU32Le(in.data(), p_db->mem_size + sizeof(SDP_DISC_DB));
  StoreU16Le(in.data() + 4, uuids);
  std::memcpy(in.data() + 6, p_db->uuid_filters, search_block::kUuidSize * uuids);
  // Steps over the whole UUID array, not just the entries filled, so the attribute count has the
  // same offset in every request.
  UINT8* p = in.data() + 6 + search_block::kUuidSize * search_block::kFixedSearchEntries;
  StoreU16Le(p, attrs);
  for (UINT16 i = 0; i < attrs; ++i) StoreU16Le(p + 2 + 2 * i, p_db->attr_filters[i]);
  p += 2 + 2 * search_block::kFixedSearchEntries;
  *p++ = flag;
  std::memcpy(p, bd_addr, 6);
  return in;
}

// Declared ahead because StartReadThread needs it, while its body needs ReadSearch.
DWORD SDP_ReadThread(LPVOID param);

// A Windows-stack search on its slot; the slot is free again after the callback.
DWORD MsSearchThread(LPVOID param) {
  // The slot index travels by value inside the pointer parameter, so there is nothing to allocate
  // or free.
  const auto index = static_cast<int>(reinterpret_cast<uintptr_t>(param));
  SearchSlot slot;
  {
    std::lock_guard<std::mutex> guard(g_search_lock);
    // Copied so that the search, which may take long, runs without holding the lock.
    slot = g_search_slots[index];
  }
  MsServiceDiscovery(slot.bd_addr, slot.p_db, slot.p_cb, FALSE);
  {
    std::lock_guard<std::mutex> guard(g_search_lock);
    g_search_slots[index].in_use = 0;
  }
  if (--g_search_threads == 0) SetEvent(SearchThreadsDone());
  return 0;
}

// Takes a free slot (none: the search is refused, so no two searches share one).
BOOL StartMsSearch(const BYTE* bd_addr, SDP_DISC_DB* p_db, tSDP_DISC_CMPL_CB p_cb) {
  int index = -1;
  {
    std::lock_guard<std::mutex> guard(g_search_lock);
    for (int i = 0; i < SDP_SEARCH_SLOTS && index < 0; ++i)
      if (!g_search_slots[i].in_use) index = i;
    if (index < 0) return FALSE;
    SearchSlot& slot = g_search_slots[index];
    // Marked within the same lock as the look for a free slot, so two callers cannot pick the same
    // one. The slot is filled before the thread exists, because the thread reads it first thing.
    slot.in_use = 1;
    slot.p_db = p_db;
    slot.p_cb = p_cb;
    std::memcpy(slot.bd_addr, bd_addr, 6);
  }
  // Counted before the thread is created: a quick thread could otherwise lower the count before it
  // was raised.
  if (g_search_threads++ == 0) ResetEvent(SearchThreadsDone());
  HANDLE thread =
      CreateThread(nullptr, 0, MsSearchThread, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(index)), 0, nullptr);
  if (!thread) {
    // No thread will run to undo the count, so it is undone here, and the slot is given back.
    if (--g_search_threads == 0) SetEvent(SearchThreadsDone());
    std::lock_guard<std::mutex> guard(g_search_lock);
    g_search_slots[index].in_use = 0;
    return FALSE;
  }
  CloseHandle(thread);
  return TRUE;
}

bool StartReadThread(UINT16 index) {
  if (g_search_threads++ == 0) ResetEvent(SearchThreadsDone());
  HANDLE thread = CreateThread(nullptr, 0, SDP_ReadThread, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(index)), 0,
                               nullptr);
  if (!thread) {
    if (--g_search_threads == 0) SetEvent(SearchThreadsDone());
    return false;
  }
  CloseHandle(thread);
  return true;
}

// Returns FALSE when no search was started, and then p_cb is not called. The wait for an active
// remote-name request blocks the calling thread.
BOOL StartSearch(const BYTE* bd_addr, SDP_DISC_DB* p_db, tSDP_DISC_CMPL_CB p_cb, UINT8 flag) {
  if (p_db->num_uuid_filters > kMaxFilters || p_db->num_attr_filters > kMaxFilters) {
    SearchError("SDP_IF - too big num_attr_filters  or num_uuid_filters", 0);
    return FALSE;
  }
  // This path leaves before the request is built, so the flag has no effect in Windows-stack mode.
  if (BTM_GetDeviceMode() == kWindowsStackSearch) return StartMsSearch(bd_addr, p_db, p_cb);
  for (int poll = 0; poll < kRemNamePolls && btm_is_remname_active(); ++poll) {
    if (!BTM_IsDeviceUp()) return FALSE;
    // The UUID filter count doubles as the abort mark: another thread stores SDP_DISC_ABORTED
    // there to give up the search.
    if (p_db->num_uuid_filters == SDP_DISC_ABORTED) break;
    Sleep(kRemNamePollMs);
  }
  // Tested again after the loop, which may have ended on its last poll or not run at all. If the
  // polls merely ran out, the search goes ahead.
  if (p_db->num_uuid_filters == SDP_DISC_ABORTED) {
    SearchError("SDP_IF - search aborted", 0);
    return FALSE;
  }
  UINT8 ans[search_block::kAnswerSize] = {};
  DWORD got = 0;
  std::vector<UINT8> in = VariableRequest(bd_addr, p_db, flag);
  HANDLE device = hKestraDevice.load();
  BOOL sent = KestraIoctl(device, kestra::kSdpStartSearch, in.data(), static_cast<DWORD>(in.size()), ans, sizeof ans, &got);
  // The fixed form is tried only when the driver refuses the size and its version is old enough to
  // expect that form; other failures are final.
  if (!sent && GetLastError() == ERROR_INSUFFICIENT_BUFFER && dwKestraVersion.load() <= search_block::kFixedSearchVersion) {
    in = FixedRequest(bd_addr, p_db, flag);
    sent = KestraIoctl(device, kestra::kSdpStartSearch, in.data(), static_cast<DWORD>(in.size()), ans, sizeof ans, &got);
  }
  if (!sent) {
    SearchError("SDP_IF - start_search IOCtl failed, Code: %d", GetLastError());
    return FALSE;
  }
  // An answer under 4 bytes holds no status and index, so both become 0xFFFF and the next check
  // refuses it.
  const UINT16 status = got >= 4 ? LoadU16Le(ans) : 0xFFFF;
  const UINT16 index = got >= 4 ? LoadU16Le(ans + search_block::kSearchIndex) : 0xFFFF;
  if (status != 0 || index >= SDP_SEARCH_SLOTS) {
    SearchError("SDP_IF - start_search failed, error: 0x%x", status);
    return FALSE;
  }
  tSDP_DISC_CMPL_CB old_cb = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_search_lock);
    SearchSlot& slot = g_search_slots[index];
    if (slot.in_use) {
      if (TraceWarningOn(TRACE_MODULE_SDP))
        TracePrintf(TRACE_TYPE_GENERIC, "SDP_IF - start_search - reusing driver_sdp_inx: %d", index);
      old_cb = slot.p_cb;
    }
  }
  // The driver has given out a slot still marked here, so the earlier search's caller is told it
  // failed. The call is made outside the lock, since a callback may itself use functions that take
  // it.
  if (old_cb) old_cb(SDP_SEARCH_FAILED);
  {
    std::lock_guard<std::mutex> guard(g_search_lock);
    SearchSlot& slot = g_search_slots[index];
    slot.in_use = 1;
    slot.p_cb = p_cb;
    slot.p_db = p_db;
    std::memcpy(slot.bd_addr, bd_addr, 6);
  }
  if (StartReadThread(index)) return TRUE;
  std::lock_guard<std::mutex> guard(g_search_lock);
  g_search_slots[index].in_use = 0;
  return FALSE;
}

// Waits for the search's end, reads its results and calls the caller back.
void ReadSearch(HANDLE device, UINT16 index) {
  UINT16 status = 0;
  UINT16 slot_index = index;
  // Each turn is one wait request; a pending status asks again, and an abort is looked for after
  // every answer.
  for (;;) {
    UINT8 in[2];
    StoreU16Le(in, index);
    UINT8 ans[search_block::kAnswerSize] = {};
    DWORD got = 0;
    if (!KestraIoctl(device, kestra::kSdpWaitSearch, in, sizeof in, ans, sizeof ans, &got)) {
      SearchError("SDP_IF - Wait IOCtl failed, Code: %d", GetLastError());
      return;
    }
    if (got >= 4) {
      status = LoadU16Le(ans);
      slot_index = LoadU16Le(ans + search_block::kSearchIndex);
      // An index outside the table falls back to the slot this thread was started for, which keeps
      // the array accesses below in range.
      if (slot_index >= SDP_SEARCH_SLOTS) slot_index = index;
    }
    bool aborted = false;
    {
      std::lock_guard<std::mutex> guard(g_search_lock);
      const SearchSlot& slot = g_search_slots[slot_index];
      aborted = slot.p_db && slot.p_db->num_uuid_filters == SDP_DISC_ABORTED;
    }
    if (aborted) {
      SearchError("Aborted discovery returned from driver", 0);
      // An abort skips the reading, but the callback still gets SDP_SEARCH_FAILED and the driver's
      // slot is still released.
      status = SDP_SEARCH_FAILED;
      break;
    }
    // An empty answer is how a stack stop ends the wait: the thread leaves without reading or
    // calling back, and the slot stays marked until it is cleared or reused.
    if (got == 0) return;
    if (got >= 4 && status != search_block::kStatusPending) break;
  }
  SearchSlot slot;
  {
    std::lock_guard<std::mutex> guard(g_search_lock);
    slot = g_search_slots[slot_index];
  }
  if (slot.in_use) {
    if (status == SDP_SUCCESS || status == SDP_DRIVER_RESULTS) {
      // The guard takes a plain function and a context pointer, so the lambda captures nothing and
      // gets its inputs, and returns its result, through this struct.
      struct Reading {
        HANDLE device;
        UINT16 index;
        const SearchSlot* slot;
        bool ok;
      } reading{device, slot_index, &slot, false};
      auto read = [](void* context) {
        auto* r = static_cast<Reading*>(context);
        SdpDriverAsk ask = [r](DWORD function, const void* req, DWORD req_size, UINT8* out, DWORD* returned) {
          return KestraIoctl(r->device, function, req, req_size, out, search_block::kAnswerSize, returned);
        };
        r->ok = sdp_read_kernel_results(r->slot->p_db, r->index, r->slot->bd_addr, ask);
        // A failed reading may have left part of the records, so the link to the first one is
        // cleared.
        if (!r->ok) r->slot->p_db->p_first_rec = 0;
      };
      if (tSDP_RESULTS_GUARD guard = g_results_guard.load()) guard(read, &reading);
      else read(&reading);
      if (!reading.ok) status = SDP_SEARCH_FAILED;
    }
    {
      std::lock_guard<std::mutex> guard(g_search_lock);
      // Freed before the callback, which therefore already sees the slot as not in use.
      g_search_slots[slot_index].in_use = 0;
    }
    if (slot.p_cb) slot.p_cb(status);
  }
  // Released last, because the reading above still asks the driver for this slot's results.
  UINT8 in[2];
  StoreU16Le(in, slot_index);
  KestraIoctl(device, kestra::kSdpReleaseSearch, in, sizeof in, nullptr, 0, nullptr);
}

DWORD SDP_ReadThread(LPVOID param) {
  const auto index = static_cast<UINT16>(reinterpret_cast<uintptr_t>(param));
  SearchEvent("SDP_IF - Read Thread Started");
  // Each thread opens a device handle of its own and closes it before it is counted out.
  HANDLE device = KestraOpen();
  if (device == INVALID_HANDLE_VALUE) {
    SearchError("Unable to open KESTRA device...", 0);
  } else {
    ReadSearch(device, index);
    CloseHandle(device);
  }
  SearchEvent("SDP_IF - Read Thread Exit");
  if (--g_search_threads == 0) SetEvent(SearchThreadsDone());
  return 0;
}

}  // namespace

BOOL SDP_StartDiscovery(const BYTE* bd_addr, SDP_DISC_DB* p_db, tSDP_DISC_CMPL_CB p_cb) {
  return StartSearch(bd_addr, p_db, p_cb, 0);
}

BOOL SDP_StartDiscoveryEx(const BYTE* bd_addr, SDP_DISC_DB* p_db, tSDP_DISC_CMPL_CB p_cb) {
  return StartSearch(bd_addr, p_db, p_cb, 1);
}

// Looked up when a search's results are read, so a guard set while a search is still waiting
// applies to it.
void SDP_SetResultsGuard(tSDP_RESULTS_GUARD guard) { g_results_guard = guard; }

// Drops the entries without calling their callbacks. A reader that then finds its slot unmarked
// skips reading and callback but still releases the driver's slot.
void sdp_clear_search_slots() {
  std::lock_guard<std::mutex> guard(g_search_lock);
  g_search_slots = {};
}

bool sdp_search_slot_in_use(int index) {
  std::lock_guard<std::mutex> guard(g_search_lock);
  // The range is tested before the access, so an index such as -1 or 4 gives false.
  return index >= 0 && index < SDP_SEARCH_SLOTS && g_search_slots[index].in_use;
}

bool SDP_WaitReadThreadsEnd(DWORD timeout) {
  return WaitForSingleObject(SearchThreadsDone(), timeout) == WAIT_OBJECT_0;
}

}  // namespace tarnwell
