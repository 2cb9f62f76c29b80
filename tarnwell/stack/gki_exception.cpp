// GKI's error log: the first faults of the process, each with its code, the calling task and a
// message, kept for inspection; every fault is also traced.
#include <algorithm>
#include <cstring>

#include "tarnwell/stack/gki_internal.h"
#include "tarnwell/stack/gki_testing.h"
#include "tarnwell/stack/gki_tasks.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

GKI_ERROR_LOG g_error_log;

}  // namespace

void GKI_Exception(UINT16 code, const char* msg) {
  {
    GkiLockGuard lock;
    if (g_error_log.count < GKI_MAX_EXCEPTION) {
      BYTE* record = g_error_log.records[g_error_log.count];
      std::memset(record, 0, GKI_EXCEPTION_RECORD_SIZE);
      record[0] = static_cast<BYTE>(code);
      record[1] = static_cast<BYTE>(code >> 8);
      record[2] = GKI_get_taskid();
      if (msg != nullptr) {
        const std::size_t n = std::min<std::size_t>(std::strlen(msg), GKI_MAX_EXCEPTION_MSGLEN - 1);
        std::memcpy(record + 3, msg, n);
      }
      ++g_error_log.count;
    }
  }
  TracePrintf(TRACE_TYPE_ERROR, "GKI_Exception called with code: %d", static_cast<int>(code));
}

GKI_ERROR_LOG GKI_get_error_log() {
  GkiLockGuard lock;
  return g_error_log;
}

GKI_EXCEPTION_ENTRY GKI_decode_exception(const GKI_ERROR_LOG& log, int index) {
  GKI_EXCEPTION_ENTRY entry{0, 0, {}};
  if (index < 0 || index >= GKI_MAX_EXCEPTION || index >= log.count) return entry;
  const BYTE* record = log.records[index];
  entry.code = static_cast<INT16>(static_cast<UINT16>(record[0] | record[1] << 8));
  entry.task_id = record[2];
  const char* text = reinterpret_cast<const char*>(record + 3);
  entry.msg.assign(text, strnlen(text, GKI_MAX_EXCEPTION_MSGLEN));
  return entry;
}

namespace gki::testing {

void ClearErrorLog() {
  GkiLockGuard lock;
  g_error_log = GKI_ERROR_LOG{};
}

}  // namespace gki::testing

}  // namespace tarnwell
