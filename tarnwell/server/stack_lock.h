// CStackLock: the scoped lock around the hub's state, re-entrant on one thread. Each holder names
// itself for the trace, which at the detail level shows every lock and unlock with the count of
// lock objects waiting or holding.
#pragma once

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

 private:
  char m_name[260];
};

}  // namespace tarnwell
