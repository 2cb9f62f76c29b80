// Threads: creation, identities, exit codes and priorities.
//
// Thread and process ids are the host's, so they are unique across the machine as on Windows.
// A thread created here takes part in the virtual clock's idle detection for its whole life
// (platform/base/clock.h). Threads the platform did not start (the program's main thread, a
// test's std::thread) get a thread object on first use, so that they too can own mutexes, be
// named by GetCurrentThread() and be waited on once duplicated into a real handle.
//
// A thread handle is signalled when the thread has ended; by then every mutex it still owned is
// abandoned and its exit code is final.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/types.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/waits.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// CREATE_SUSPENDED: the thread waits before its start routine until ResumeThread brings its suspend
// count to 0. Other flags are accepted.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// The C run-time's form: 0 on failure.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* argument,
                              unsigned initFlags, unsigned* threadId);
// Ends the calling thread with the given exit code (its C++ stack is unwound).
[[noreturn]] void ExitThread(DWORD exitCode);
[[noreturn]] void _endthreadex(unsigned exitCode);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Thread id of a thread handle; 0 with ERROR_INVALID_HANDLE.
DWORD GetThreadId(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// The previous suspend count (0: it was running, and stays so); (DWORD)-1 with ERROR_INVALID_HANDLE.
// Only threads created suspended can be suspended: there is no SuspendThread.
DWORD ResumeThread(HANDLE thread);
// The priority is recorded and reported; the host's scheduler is not asked.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

namespace platform::kernel {

class MutexObject;

class ThreadObject final : public Waitable {
 public:
  explicit ThreadObject(DWORD id) : id_(id) {}
  const char* TypeName() const override { return "Thread"; }

  DWORD id() const { return id_.load(); }
  DWORD exitCode() const;
  int priority() const;
  void setPriority(int priority);

  // Wait lock held: the mutexes the thread owns, so that its end abandons them (kept alive
  // meanwhile, since others may wait on them still).
  void AddOwnedMutex(const std::shared_ptr<MutexObject>& mutex);
  void RemoveOwnedMutex(const MutexObject* mutex);

  // The thread has ended with this code: the handle is signalled, owned mutexes are abandoned.
  void Finish(DWORD exitCode);

  // A thread created suspended: its start waits until Resume brings the count to 0.
  void Suspend();
  void WaitWhileSuspended();
  // The count before the call.
  DWORD Resume();

 private:
  friend struct ThreadStart;
  bool IsSignaled(DWORD threadId) const override;
  bool Acquire(DWORD threadId) override;

  std::atomic<DWORD> id_;
  // Wait lock:
  bool ended_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  int priority_ = THREAD_PRIORITY_NORMAL;
  std::vector<std::shared_ptr<MutexObject>> ownedMutexes_;
  DWORD suspendCount_ = 0;
  std::shared_ptr<Waitable> resumed_;  // set while suspended; signalled by the last resume
};

// The calling thread's object (made on first use for threads the platform did not start).
const std::shared_ptr<ThreadObject>& CurrentThreadObject();

}  // namespace platform::kernel
