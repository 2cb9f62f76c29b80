// Critical sections: recursive locks owned by a thread, cheap when uncontended. A thread that
// has to wait blocks through the platform clock, so a virtual clock counts it as idle.
#pragma once

#include "platform/base/types.h"

struct CRITICAL_SECTION {
  LONG LockCount;       // threads that hold or want the lock
  LONG RecursionCount;  // entries by the owner
  DWORD OwningThread;   // thread id of the owner, 0 when free
  void* LockSemaphore;  // where waiting threads block; made on first contention
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
// Leaving a section the calling thread does not own does nothing.
void LeaveCriticalSection(LPCRITICAL_SECTION section);
