#include "platform/kernel/handles.h"

#include <mutex>
#include <vector>

#include "platform/kernel/threads.h"

namespace platform::kernel {

namespace {

constexpr std::size_t kMaxHandles = std::size_t{1} << 24;
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

struct Table {
  std::mutex lock;
  std::vector<std::shared_ptr<KernelObject>> slots;  // slot i is handle (i + 1) * 4
  std::vector<std::size_t> free;                     // freed slots, reused last-freed first
  std::size_t open = 0;
};

Table& T() {
  static Table* table = new Table;  // lives for the process, usable from any static or thread exit
  return *table;
}

bool SlotOf(HANDLE handle, std::size_t* slot) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value == 0 || value % 4 != 0) return false;
  *slot = value / 4 - 1;
  return true;
}

HANDLE HandleOf(std::size_t slot) { return reinterpret_cast<HANDLE>((slot + 1) * 4); }

}  // namespace

// Counts the handles of each object, so that the close of its last one can be told to it.
struct HandleCount {
  static void Opened(KernelObject& object) { object.handles_.fetch_add(1, std::memory_order_relaxed); }
  static void Closed(KernelObject& object) {
    if (object.handles_.fetch_sub(1, std::memory_order_acq_rel) == 1) object.LastHandleClosed();
  }
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  std::size_t slot;
  if (!t.free.empty()) {
    slot = t.free.back();
    t.free.pop_back();
  } else if (t.slots.size() < kMaxHandles) {
    slot = t.slots.size();
    t.slots.emplace_back();
  } else {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HandleCount::Opened(*object);
  t.slots[slot] = std::move(object);
  ++t.open;
  return HandleOf(slot);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  if (handle == kCurrentThread) return CurrentThreadObject();
  std::size_t slot;
  if (SlotOf(handle, &slot)) {
    Table& t = T();
    std::lock_guard<std::mutex> guard(t.lock);
    if (slot < t.slots.size() && t.slots[slot]) return t.slots[slot];
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

std::size_t OpenHandleCount() {
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.open;
}

// Takes the object out of the table; the caller drops it outside the table's lock, since its
// destructor may do real work (close a file, wake waiters).
static std::shared_ptr<KernelObject> TakeHandle(HANDLE handle) {
  std::size_t slot;
  if (!SlotOf(handle, &slot)) return nullptr;
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  if (slot >= t.slots.size() || !t.slots[slot]) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(t.slots[slot]);
  t.slots[slot].reset();
  t.free.push_back(slot);
  --t.open;
  return object;
}

}  // namespace platform::kernel

BOOL CloseHandle(HANDLE handle) {
  auto object = platform::kernel::TakeHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  platform::kernel::HandleCount::Closed(*object);
  object.reset();
  return TRUE;
}

HANDLE GetCurrentProcess() { return platform::kernel::kCurrentProcess; }
HANDLE GetCurrentThread() { return platform::kernel::kCurrentThread; }

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, DWORD options) {
  using namespace platform::kernel;
  if (sourceProcess != kCurrentProcess || (targetProcess != kCurrentProcess && targetProcess != nullptr)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (targetProcess == nullptr && !(options & DUPLICATE_CLOSE_SOURCE)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto object = LookupHandle(source);
  if (!object) return FALSE;
  if (targetProcess != nullptr) {
    if (!target) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    HANDLE copy = InsertHandle(object);
    if (!copy) return FALSE;
    *target = copy;
  }
  if ((options & DUPLICATE_CLOSE_SOURCE) && source != kCurrentThread) CloseHandle(source);
  return TRUE;
}
