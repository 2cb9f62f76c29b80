// The machine's clock. Every clock read, sleep and timed wait of the system goes through here,
// so that a test can switch its process to a virtual clock.
//
// Real clock: GetTickCount counts milliseconds of the host's monotonic clock; the wall time
// (GetSystemTimeAsFileTime) is the host's.
//
// Virtual clock (per process, switched on by a test through VirtualClock): time stands still
// until the test moves it, by hand (Advance) or by letting it run until idle. The wall time moves
// with it. "Idle" means every thread that takes part is blocked in a platform wait (Sleep,
// WaitForSingleObject, WaitForMultipleObjects, GetMessage, a contended critical section ...),
// whether the wait has a time limit or not; time then jumps to the earliest deadline of any
// blocked thread. When every wait is without limit there is nothing to jump to and time stays.
//
// Which threads take part:
//   - every thread started through the platform (CreateThread, _beginthreadex), whenever it was
//     started, from its creation to its end;
//   - the thread that switched the virtual clock on, while it is on;
//   - any other thread that enrols itself for a while (ScopedEnrolment), e.g. a std::thread of
//     a test.
// Threads that do not take part (a test framework's own threads, say) still see and wait on the
// virtual time, but time may jump while they run. A platform thread blocked in something that is
// not a platform wait (a blocking socket read, a pipe) marks that with ScopedOutsideBlock so that
// it counts as idle (without limit) meanwhile. A thread that waits for a descriptor to become
// readable names it (ScopedOutsideBlock(fd)): while the descriptor has something to read, or has
// hung up, the thread is about to run again, so time does not jump. Bytes another thread of the
// process wrote to it before going idle therefore hold time until the reader has seen them.
//
// Every blocking call of the platform ends in Parker::Park, which keeps this accounting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/types.h"

DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);
void GetSystemTimeAsFileTime(LPFILETIME fileTime);

namespace platform::clock {

// Milliseconds on the process's tick clock (what GetTickCount64 returns).
std::uint64_t NowMs();
// Wall time: 100-nanosecond intervals since 1601-01-01 00:00 UTC.
std::int64_t NowFileTime();

inline constexpr std::uint64_t kNoDeadline = UINT64_MAX;
// The deadline, on NowMs's scale, of a time-out given in milliseconds from now; INFINITE gives
// kNoDeadline.
std::uint64_t DeadlineAfter(DWORD timeoutMs);
// Milliseconds left until a deadline (0 when passed, INFINITE for kNoDeadline).
DWORD RemainingMs(std::uint64_t deadline);

class PendingWake;

// How a platform call blocks its thread. Each thread has one parker. The waiting thread calls
// Prepare() while it holds the lock under which it publishes itself as a waiter (so that a wake
// given after that is never lost), releases the lock, and calls Park(). Another thread wakes it
// with Unpark(), normally under the same lock, or, better, with UnparkLater() under that lock and
// the wake given once the lock is released, so that the woken thread does not run into the lock
// its waker still holds.
//
// On the real clock a park and a wake touch only the parker (an atomic word and a futex); the
// clock's process-wide bookkeeping is kept only while the virtual clock is on. Park may return
// true for a wake meant for an earlier wait of the thread (a waker that gave its wake late), so a
// caller looks at its condition again, as it does after any wait.
class Parker {
 public:
  Parker();
  ~Parker();
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  // Forgets any earlier Unpark. Call only on the calling thread's own parker.
  void Prepare();
  // Blocks until Unpark() was called since Prepare(), or until the deadline (on NowMs's scale)
  // passes. Returns true when woken by Unpark, false on the deadline. Own parker only.
  bool Park(std::uint64_t deadline);
  // Wakes the thread parked here, or makes its next Park return at once. Any thread.
  void Unpark();
  // Unpark in two steps: the wake counts from now (a Park after this returns at once), and the
  // sleeping thread is woken when the returned PendingWake is given or destroyed. Any thread.
  [[nodiscard]] PendingWake UnparkLater();

 private:
  friend struct ClockAccess;
  // The wake word (atomic; see clock.cpp) and the deadline of a park on the real clock, which
  // the virtual clock reads when it comes on and takes the park over.
  alignas(4) std::uint32_t word_ = 0;
  std::uint64_t fastDeadline_ = kNoDeadline;
  // Guarded by the clock's lock.
  bool parked_ = false;  // parked in the clock's bookkeeping (the virtual clock, or taken over)
  bool participant_ = false;
  bool countedIdle_ = false;
  int outsideBlocks_ = 0;
  int outsideFd_ = -1;  // the descriptor an outside block waits to read, or -1
  std::uint64_t deadline_ = kNoDeadline;
  Parker* prev_ = nullptr;  // the list of parked threads
  Parker* next_ = nullptr;
  Parker* allPrev_ = nullptr;  // the list of every parker
  Parker* allNext_ = nullptr;
};

// A wake that UnparkLater recorded and that is still to be given: Give() (or the destructor)
// wakes the thread if it sleeps. It uses only the address of the parker's wake word (a futex
// wake), so it may be given after the woken thread has left Park, even after its parker is gone.
class PendingWake {
 public:
  PendingWake() = default;
  PendingWake(PendingWake&& other) noexcept : word_(other.word_) { other.word_ = nullptr; }
  PendingWake& operator=(PendingWake&& other) noexcept {
    if (this != &other) {
      Give();
      word_ = other.word_;
      other.word_ = nullptr;
    }
    return *this;
  }
  ~PendingWake() { Give(); }
  void Give();

 private:
  friend struct ClockAccess;
  explicit PendingWake(std::uint32_t* word) : word_(word) {}
  std::uint32_t* word_ = nullptr;
};

// The calling thread's parker (made on first use; lives as long as the thread and as long as
// anyone holds it).
const std::shared_ptr<Parker>& CurrentParker();

// Thread start-up for threads the platform creates: EnrolNewThread() is called by the creating
// thread before the new thread exists (so that time cannot jump in between) and gives the parker
// the new thread adopts with AdoptParker() as its first act. If the thread cannot be created,
// the creator hands the parker back with DropParker(). The new thread leaves at its end.
std::shared_ptr<Parker> EnrolNewThread();
void AdoptParker(std::shared_ptr<Parker> parker);
void DropParker(const std::shared_ptr<Parker>& parker);

// The calling thread takes part in idle detection for the life of the object.
class ScopedEnrolment {
 public:
  ScopedEnrolment();
  ~ScopedEnrolment();
  ScopedEnrolment(const ScopedEnrolment&) = delete;
  ScopedEnrolment& operator=(const ScopedEnrolment&) = delete;

 private:
  bool enrolled_;
};

// The calling thread is blocked outside the platform's waits (it counts as idle, without limit).
// With a descriptor: blocked until the descriptor is readable; it counts as idle only while the
// descriptor has nothing to read and has not hung up.
class ScopedOutsideBlock {
 public:
  ScopedOutsideBlock();
  explicit ScopedOutsideBlock(int readableFd);
  ~ScopedOutsideBlock();
  ScopedOutsideBlock(const ScopedOutsideBlock&) = delete;
  ScopedOutsideBlock& operator=(const ScopedOutsideBlock&) = delete;

 private:
  bool namesFd_ = false;
  int previousFd_ = -1;
};

// The per-process virtual clock, on for the life of the object (one at a time). Threads parked
// when the clock is switched keep the time they had left, on the new clock.
class VirtualClock {
 public:
  struct Options {
    std::uint64_t startTickMs = 0x10000;  // GetTickCount64 at the start; near 2^32 tests wrap-around
    std::int64_t startFileTime = 0;       // wall time at the start; 0 keeps the host's current time
    bool runUntilIdle = false;
  };
  VirtualClock();
  explicit VirtualClock(const Options& options);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Moves time forward; every wait whose deadline is reached wakes.
  void Advance(std::uint64_t ms);
  // While on, time jumps to the earliest deadline whenever every participating thread is idle.
  void SetRunUntilIdle(bool on);
  // Sets the wall time (the tick count goes on from where it is).
  void SetFileTime(std::int64_t fileTime);
  std::uint64_t NowMs() const;
};

bool IsVirtual();

// Test support: how many threads are parked now (a test waits for a helper thread to block).
std::size_t ParkedThreads();

}  // namespace platform::clock
