// CStackLock: the scoped lock around the hub's state, re-entrant on one thread. Each holder names
// itself for the trace, which at the detail level shows every lock and unlock with the count of
// lock objects waiting or holding.
#pragma once

#include <functional>

#include "platform/base/types.h"

namespace tarnwell {

class CStackLock {
 public:
  explicit CStackLock(const char* functionName);
  ~CStackLock();
  CStackLock(const CStackLock&) = delete;
  CStackLock& operator=(const CStackLock&) = delete;

  // Lock objects waiting or holding (for the trace; may be off while threads race).
  static LONG Counter();
  // Whether the calling thread holds the lock.
  static bool HeldByThisThread();
  // Runs the report once the calling thread no longer holds the lock: at once when it holds none,
  // else after its outermost holder has left. Reports to clients go this way, so that a client
  // that answers with a new request never finds the lock taken by the thread that told it.
  static void AfterUnlock(std::function<void()> report);

 private:
  char m_name[260];
};

}  // namespace tarnwell
