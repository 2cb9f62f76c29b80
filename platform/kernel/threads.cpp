/*
 * Runs platform threads on detached pthreads and gives threads a ThreadObject that handles and
 * waits refer to. StartThread hands a stack-held ThreadStart to the new thread, which adopts its
 * clock parker, publishes its id, waits out any suspension and then calls the start routine. The
 * exit code travels through the thread-local record: a return or ExitThread stores it there, and
 * Finish publishes it, abandons owned mutexes and wakes waiters. Apart from the atomic id, the
 * object's state is guarded by the wait lock.
 */
#include "platform/kernel/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/kernel/events.h"
#include "platform/kernel/mutexes.h"

namespace platform::kernel {

namespace {

// The thread's own object; finishing it at thread end covers threads the platform did not start
// and ExitThread on any thread.
struct ThreadRecord {
  std::shared_ptr<ThreadObject> object;
  DWORD pendingExitCode = 0;
  // A thread started here has already been finished by Run, so this second Finish returns early on
  // ended_; a foreign thread is finished only here.
  ~ThreadRecord() {
    if (object) object->Finish(pendingExitCode);
  }
};

thread_local ThreadRecord t_thread;

}  // namespace

DWORD ThreadObject::exitCode() const {
  WaitLockGuard guard;
  return exitCode_;
}

int ThreadObject::priority() const {
  WaitLockGuard guard;
  return priority_;
}

void ThreadObject::setPriority(int priority) {
  WaitLockGuard guard;
  priority_ = priority;
}

void ThreadObject::AddOwnedMutex(const std::shared_ptr<MutexObject>& mutex) { ownedMutexes_.push_back(mutex); }

void ThreadObject::RemoveOwnedMutex(const MutexObject* mutex) {
  for (auto it = ownedMutexes_.begin(); it != ownedMutexes_.end(); ++it) {
    if (it->get() == mutex) {
      ownedMutexes_.erase(it);
      return;
    }
  }
}

// The first call wins: later ones leave the exit code untouched. All steps happen under one hold
// of the wait lock, so a waiter that wakes finds the code set and the mutexes abandoned.
void ThreadObject::Finish(DWORD exitCode) {
  WaitLockGuard guard;
  if (ended_) return;
  ended_ = true;
  exitCode_ = exitCode;
  for (auto& mutex : ownedMutexes_) mutex->AbandonBy(id_);
  ownedMutexes_.clear();
  WakeWaiters();
}

void ThreadObject::Suspend() {
  WaitLockGuard guard;
  suspendCount_ = 1;
  resumed_ = std::make_shared<LocalEvent>(true, false);
}

// Copies the event under the lock and waits outside it, so that Resume can take the lock
// meanwhile. If Resume has already run, resumed_ is empty and the thread goes straight on.
void ThreadObject::WaitWhileSuspended() {
  std::shared_ptr<Waitable> resumed;
  {
    WaitLockGuard guard;
    resumed = resumed_;
  }
  if (!resumed) return;
  Waitable* const objects[] = {resumed.get()};
  WaitForObjects(objects, false, clock::kNoDeadline);
}

DWORD ThreadObject::Resume() {
  std::shared_ptr<Waitable> resumed;
  DWORD before = 0;
  {
    WaitLockGuard guard;
    before = suspendCount_;
    // A running thread has count 0 and keeps it, returning 0. A thread created suspended goes from
    // 1 to 0, so the event is taken out and set below, and 1 is returned.
    if (suspendCount_ == 0 || --suspendCount_ != 0) return before;
    resumed.swap(resumed_);
  }
  static_cast<LocalEvent*>(resumed.get())->Set();
  return before;
}

bool ThreadObject::IsSignaled(DWORD) const { return ended_; }
bool ThreadObject::Acquire(DWORD) { return false; }

const std::shared_ptr<ThreadObject>& CurrentThreadObject() {
  if (!t_thread.object) {
    // The parker is made first so that it is torn down last at thread end: the thread's handle
    // is signalled before the thread stops counting for the virtual clock.
    clock::CurrentParker();
    t_thread.object = std::make_shared<ThreadObject>(GetCurrentThreadId());
  }
  return t_thread.object;
}

// What a new thread needs; handed from the creator to the thread.
struct ThreadStart {
  std::shared_ptr<ThreadObject> object;
  std::shared_ptr<clock::Parker> parker;
  DWORD (*start)(LPVOID) = nullptr;
  unsigned (*crtStart)(void*) = nullptr;
  void* parameter = nullptr;
  // The new thread reports its id here before it runs the start routine.
  std::mutex lock;
  std::condition_variable started;
  DWORD id = 0;

  static void* Run(void* raw) {
    auto* info = static_cast<ThreadStart*>(raw);
    clock::AdoptParker(info->parker);
    DWORD id = GetCurrentThreadId();
    info->object->id_.store(id);
    t_thread.object = info->object;
    auto start = info->start;
    auto crtStart = info->crtStart;
    void* parameter = info->parameter;
    {
      // Notifying with the lock held keeps the creator inside its wait until notify_one has
      // returned; otherwise it could leave StartThread and destroy the condition variable during
      // the call.
      std::lock_guard<std::mutex> guard(info->lock);
      info->id = id;
      info->started.notify_one();
    }
    // `info` belongs to the creator from here on.
    t_thread.object->WaitWhileSuspended();
    // A destructor does the finishing because ExitThread leaves the start routine by unwinding
    // through pthread_exit, which skips the code after the call.
    struct Finisher {
      ~Finisher() { t_thread.object->Finish(t_thread.pendingExitCode); }
    } finisher;
    t_thread.pendingExitCode = start ? start(parameter) : crtStart(parameter);
    return nullptr;
  }
};

namespace {

HANDLE StartThread(SIZE_T stackSize, DWORD (*start)(LPVOID), unsigned (*crtStart)(void*), void* parameter,
                   DWORD flags, DWORD* threadId) {
  if (!start && !crtStart) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ThreadStart info;
  info.object = std::make_shared<ThreadObject>(0);
  // Suspending before the pthread exists means the new thread cannot slip past WaitWhileSuspended.
  if (flags & CREATE_SUSPENDED) info.object->Suspend();
  info.start = start;
  info.crtStart = crtStart;
  info.parameter = parameter;
  HANDLE handle = InsertHandle(info.object);
  if (!handle) return nullptr;
  info.parker = clock::EnrolNewThread();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  std::size_t defaultStack = 0;
  pthread_attr_getstacksize(&attr, &defaultStack);
  // Only a request above the default has effect: with a default of 8 MiB, 64 KiB is ignored and 16
  // MiB is applied.
  if (stackSize > defaultStack) pthread_attr_setstacksize(&attr, stackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &ThreadStart::Run, &info);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    clock::DropParker(info.parker);
    CloseHandle(handle);
    // The error is set last so that the cleanup cannot overwrite it.
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_lock<std::mutex> guard(info.lock);
  // Returning earlier would destroy `info` while the thread still reads it. The id doubles as the
  // ready flag, since a host thread id is not 0, and the predicate covers a notification sent
  // before this wait.
  info.started.wait(guard, [&] { return info.id != 0; });
  if (threadId) *threadId = info.id;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace

}  // namespace platform::kernel

namespace {

thread_local DWORD t_threadId = 0;

// A child made by fork() starts with a copy of the forking thread's cached id: forget it.
void ForgetThreadIdInChild() { t_threadId = 0; }

}  // namespace

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) {
    // The static initialiser registers the fork handler once per process, whichever thread gets
    // here first.
    static const bool atForkSet = (pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild), true);
    (void)atForkSet;
    t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
  }
  return t_threadId;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  return platform::kernel::StartThread(stackSize, start, nullptr, parameter, creationFlags, threadId);
}

std::uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* argument, unsigned initFlags,
                              unsigned* threadId) {
  DWORD id = 0;
  HANDLE handle = platform::kernel::StartThread(stackSize, nullptr, start, argument, initFlags, &id);
  if (!handle) {
    errno = start ? EAGAIN : EINVAL;
    return 0;
  }
  if (threadId) *threadId = id;
  return reinterpret_cast<std::uintptr_t>(handle);
}

void ExitThread(DWORD exitCode) {
  // Makes sure a foreign thread has an object, so that its thread-local record has something to
  // finish with this code.
  platform::kernel::CurrentThreadObject();
  platform::kernel::t_thread.pendingExitCode = exitCode;
  pthread_exit(nullptr);
}

void _endthreadex(unsigned exitCode) { ExitThread(exitCode); }

DWORD GetThreadId(HANDLE thread) {
  auto object = platform::kernel::LookupHandleAs<platform::kernel::ThreadObject>(thread);
  return object ? object->id() : 0;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = platform::kernel::LookupHandleAs<platform::kernel::ThreadObject>(thread);
  if (!object) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = object->exitCode();
  return TRUE;
}

DWORD ResumeThread(HANDLE thread) {
  auto object = platform::kernel::LookupHandleAs<platform::kernel::ThreadObject>(thread);
  if (!object) return static_cast<DWORD>(-1);
  return object->Resume();
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  // The value is checked before the handle, so 7, say, gives ERROR_INVALID_PARAMETER whatever the
  // handle is.
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  auto object = platform::kernel::LookupHandleAs<platform::kernel::ThreadObject>(thread);
  if (!object) return FALSE;
  object->setPriority(priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto object = platform::kernel::LookupHandleAs<platform::kernel::ThreadObject>(thread);
  return object ? object->priority() : THREAD_PRIORITY_ERROR_RETURN;
}
