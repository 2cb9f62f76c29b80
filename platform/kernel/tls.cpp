/*
 * Keeps one process-wide table of slots and, per thread, a vector of values that grows on demand.
 * An allocation raises the slot's generation; a value is stored with the generation current at
 * that time and read back only while the two match, so reallocating a slot needs no visit to other
 * threads.
 */
#include "platform/kernel/tls.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/base/errors.h"

namespace {

constexpr DWORD kSlots = 1088;  // as many as Windows offers

struct Slots {
  std::mutex lock;
  std::array<bool, kSlots> used{};
  // Bumped at every allocation, so that values stored under an earlier allocation read as 0.
  std::array<std::atomic<std::uint32_t>, kSlots> generation{};
};

Slots& S() {
  static Slots* slots = new Slots;  // lives for the process
  return *slots;
}

struct Value {
  std::uint32_t generation = 0;
  LPVOID value = nullptr;
};

thread_local std::vector<Value> t_values;

}  // namespace

DWORD TlsAlloc() {
  Slots& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  for (DWORD i = 0; i < kSlots; ++i) {
    if (!s.used[i]) {
      s.used[i] = true;
      // The first allocation gives 1, so an entry still at its default generation of 0 does not
      // match.
      s.generation[i].fetch_add(1);
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
  Slots& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (index >= kSlots || !s.used[index]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  s.used[index] = false;
  return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
  if (index >= kSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  if (index >= t_values.size()) return nullptr;
  const Value& v = t_values[index];
  return v.generation == S().generation[index].load() ? v.value : nullptr;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (index >= kSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only this thread touches the vector, so it grows without the lock: setting index 5 first makes
  // six entries.
  if (index >= t_values.size()) t_values.resize(index + 1);
  t_values[index] = Value{S().generation[index].load(), value};
  return TRUE;
}
