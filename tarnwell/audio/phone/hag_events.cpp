/*
 * Keeps a process-wide list of state notices behind one mutex: firing appends a record, reading
 * hands out a copy of the list, and clearing empties it.
 */
#include "tarnwell/audio/phone/hag_events.h"

#include <cstring>
#include <mutex>

#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {
std::mutex g_noticeLock;
std::vector<HagStateNotice> g_notices;
}  // namespace

void HagFireStateChange(const BD_ADDR address, LONG handle, LONG status) {
  HagStateNotice notice{};
  // A null address is accepted and leaves the address bytes at the zeros of the value-initialised
  // notice.
  if (address) std::memcpy(notice.address, address, sizeof(BD_ADDR));
  notice.handle = handle;
  notice.status = status;
  if (TraceInfoOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "HagFireStateChange: handle %ld status 0x%08lx", static_cast<long>(handle),
                static_cast<unsigned long>(status));
  std::lock_guard<std::mutex> guard(g_noticeLock);
  g_notices.push_back(notice);
}

std::vector<HagStateNotice> HagStateNotices() {
  std::lock_guard<std::mutex> guard(g_noticeLock);
  return g_notices;
}

void HagClearStateNotices() {
  std::lock_guard<std::mutex> guard(g_noticeLock);
  g_notices.clear();
}

}  // namespace tarnwell
