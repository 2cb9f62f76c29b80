/*
 * Checks threads, thread-local slots, critical sections and interlocked operations through their
 * public functions. The thread tests follow exit codes, signalling, suspension, identity and
 * priority. Two tests set up a virtual clock that runs until idle, so that long timeouts and
 * sleeps end once the other threads are seen to be blocked. Objects shared with a started thread
 * live on the test's stack, so tests wait for or join the thread before they return.
 */
#include "platform/kernel/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/base/clock.h"
#include "platform/kernel/critical_section.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/tls.h"

namespace {

DWORD ReturnParameter(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p)); }

// Its destructor shows that ExitThread unwinds the C++ stack: the flag stays false if the thread
// ends without running destructors.
struct SetOnUnwind {
  std::atomic<bool>* flag;
  ~SetOnUnwind() { *flag = true; }
};

DWORD CallsExitThread(LPVOID unwound) {
  SetOnUnwind guard{static_cast<std::atomic<bool>*>(unwound)};
  ExitThread(0x81000124u);
}

unsigned CrtStart(void* p) { return *static_cast<unsigned*>(p) + 1; }

TEST(Threads, ExitCodesFromReturnExitThreadAndBeginthreadex) {
  DWORD id = 0;
  // The number 42 itself travels in the pointer argument and comes back as the exit code; nothing
  // is dereferenced.
  HANDLE returned = CreateThread(nullptr, 0, &ReturnParameter, reinterpret_cast<LPVOID>(std::uintptr_t{42}), 0, &id);
  ASSERT_NE(returned, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(returned), id);
  std::atomic<bool> unwound{false};
  HANDLE exited = CreateThread(nullptr, 64 * 1024, &CallsExitThread, &unwound, 0, nullptr);
  unsigned value = 6;
  unsigned crtId = 0;
  auto crt = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CrtStart, &value, 0, &crtId));
  ASSERT_NE(crt, nullptr);
  EXPECT_NE(crtId, 0u);

  HANDLE all[] = {returned, exited, crt};
  // TRUE waits for all three, so the exit codes below are final and `unwound` and `value` are no
  // longer in use by the threads.
  ASSERT_EQ(WaitForMultipleObjects(3, all, TRUE, INFINITE), WAIT_OBJECT_0);
  struct {
    HANDLE thread;
    DWORD code;
  } expected[] = {{returned, 42}, {exited, 0x81000124u}, {crt, 7}};
  for (auto& e : expected) {
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(e.thread, &code));
    EXPECT_EQ(code, e.code);
    EXPECT_TRUE(CloseHandle(e.thread));
  }
  EXPECT_TRUE(unwound);
}

// Returns the wait's own result, so the exit code tells whether the event released the thread.
DWORD WaitForEvent(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); }

TEST(Threads, StillActiveWhileRunning) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, &WaitForEvent, event, 0, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A zero timeout only polls: the thread is held by the unset event, so its handle cannot be
  // signalled yet.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(event);
}

TEST(Threads, BadCreationAndHandles) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // An event is a valid handle of the wrong type, so the failure comes from the type check, not
  // from a dead handle.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD code;
  SetLastError(0);
  EXPECT_FALSE(GetExitCodeThread(event, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetThreadPriority(event), THREAD_PRIORITY_ERROR_RETURN);
  CloseHandle(event);
}

// A suspended thread runs nothing until the resume; resuming a running thread changes nothing.
TEST(Threads, CreatedSuspendedStartsAtResume) {
  platform::clock::VirtualClock::Options options;
  options.runUntilIdle = true;  // the suspended thread counts as idle, so the timed wait ends
  platform::clock::VirtualClock clock(options);
  std::atomic<bool> ran{false};
  DWORD id = 0;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID flag) -> DWORD {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        return 7;
      },
      &ran, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  // The id is known although the start routine has not run, because the new thread reports it
  // before it waits for the resume.
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_TIMEOUT);
  EXPECT_FALSE(ran.load());
  // Returns the count before the call, 1, and takes it to 0, which lets the thread start.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(ResumeThread(thread), 0u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(ResumeThread(event), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

TEST(Threads, CurrentThreadPseudoHandleDuplicatesToARealOne) {
  HANDLE pseudo = GetCurrentThread();
  EXPECT_EQ(GetThreadId(pseudo), GetCurrentThreadId());
  HANDLE real = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), pseudo, GetCurrentProcess(), &real, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(real, pseudo);
  std::atomic<DWORD> seenId{0};
  std::atomic<DWORD> wait{0};
  // The pseudo handle means whichever thread uses it, so another thread can name this one only
  // through the duplicate.
  std::thread other([&] {
    seenId = GetThreadId(real);
    wait = WaitForSingleObject(real, 0);  // this thread is running: not signalled
  });
  other.join();
  EXPECT_EQ(seenId.load(), GetCurrentThreadId());
  EXPECT_EQ(wait.load(), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(real));
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

TEST(Threads, AThreadNotStartedByThePlatformIsSignalledAtItsEnd) {
  HANDLE handle = nullptr;
  std::thread other([&] {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0, FALSE, 0);
  });
  other.join();
  ASSERT_NE(handle, nullptr);
  // join returns after the thread's thread-local destructors, where a foreign thread is finished,
  // so a zero timeout is enough.
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
  CloseHandle(handle);
}

TEST(Threads, AForkedChildHasItsOwnThreadId) {
  // Fills the cached id before the fork, so the child passes only if that copy is forgotten.
  DWORD parent = GetCurrentThreadId();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child's single thread has the process id as its thread id on Linux. _exit keeps the child
  // from running the test program's exit handlers, and its status carries the result: 0 for a
  // pass.
  if (child == 0) _exit(GetCurrentThreadId() == static_cast<DWORD>(getpid()) && GetCurrentThreadId() != parent ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Threads, Priority) {
  HANDLE self = GetCurrentThread();
  EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
  // NORMAL comes last to put back the priority for later tests on this thread.
  for (int p : {THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_IDLE, THREAD_PRIORITY_NORMAL}) {
    EXPECT_TRUE(SetThreadPriority(self, p));
    EXPECT_EQ(GetThreadPriority(self), p);
  }
  SetLastError(0);
  EXPECT_FALSE(SetThreadPriority(self, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Tls, ValuesArePerThreadAndAFreedSlotReadsZero) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int mine = 0, theirs = 0;
  EXPECT_TRUE(TlsSetValue(index, &mine));
  std::thread other([&] {
    EXPECT_EQ(TlsGetValue(index), nullptr);
    EXPECT_TRUE(TlsSetValue(index, &theirs));
    EXPECT_EQ(TlsGetValue(index), &theirs);
  });
  other.join();
  SetLastError(123);
  EXPECT_EQ(TlsGetValue(index), &mine);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  EXPECT_TRUE(TlsFree(index));
  SetLastError(0);
  EXPECT_FALSE(TlsFree(index));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD again = TlsAlloc();
  EXPECT_EQ(again, index);  // the lowest free slot
  // This thread still holds &mine from the earlier allocation; the new generation hides it.
  EXPECT_EQ(TlsGetValue(again), nullptr);
  EXPECT_TRUE(TlsFree(again));

  SetLastError(0);
  EXPECT_EQ(TlsGetValue(5000), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(TlsSetValue(5000, &mine));
}

TEST(CriticalSection, RecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // -1 is neither TRUE nor FALSE, so a thread that never stored its result would be noticed. The
  // attempt needs another thread because the owner may enter again.
  std::atomic<int> tried{-1};
  std::thread other([&] { tried = TryEnterCriticalSection(&cs); });
  other.join();
  EXPECT_EQ(tried.load(), FALSE);
  // Two entries need two leaves before another thread can get in.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread again([&] {
    tried = TryEnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
  });
  again.join();
  EXPECT_EQ(tried.load(), TRUE);

  // Contended: the count is right only if entry is exclusive.
  long counter = 0;
  // Entering twice also tests recursion under contention. The split read and write would lose
  // updates without exclusion; three threads of 20000 rounds must give 60000.
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      EnterCriticalSection(&cs);
      EnterCriticalSection(&cs);
      long v = counter;
      counter = v + 1;
      LeaveCriticalSection(&cs);
      LeaveCriticalSection(&cs);
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 60000);
  DeleteCriticalSection(&cs);
}

struct HeldWhileSleeping {
  CRITICAL_SECTION* cs;
  HANDLE entered;
};

DWORD HoldAcrossASleep(LPVOID raw) {
  auto* h = static_cast<HeldWhileSleeping*>(raw);
  EnterCriticalSection(h->cs);
  // Set only once the section is held, so the test thread tries to enter after the holder, not
  // before.
  SetEvent(h->entered);
  Sleep(1000);
  LeaveCriticalSection(h->cs);
  return 0;
}

TEST(CriticalSection, AThreadWaitingToEnterCountsAsIdle) {
  platform::clock::VirtualClock::Options options;
  options.runUntilIdle = true;
  platform::clock::VirtualClock clock(options);
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  HeldWhileSleeping h{&cs, CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  ULONGLONG start = GetTickCount64();
  HANDLE thread = CreateThread(nullptr, 0, &HoldAcrossASleep, &h, 0, nullptr);
  WaitForSingleObject(h.entered, INFINITE);
  EnterCriticalSection(&cs);  // blocks until the holder's sleep ends: time must jump for that
  EXPECT_EQ(GetTickCount64(), start + 1000);
  LeaveCriticalSection(&cs);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(h.entered);
  DeleteCriticalSection(&cs);
}

// The value goes 5, 6, 5, 9, 12 and, after the failed exchange, 1. Increment and decrement return
// the new value, the exchanges the old one.
TEST(Interlocked, ReturnValues) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12);  // no match: unchanged, old value returned
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  int a = 0, b = 0;
  PVOID p = &a;
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
  EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &b);
}

}  // namespace
