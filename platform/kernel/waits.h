// Waiting on kernel objects: WaitForSingleObject, WaitForMultipleObjects, and the interface a
// waitable object type implements.
//
// Every waitable object of the process keeps its state under one process-wide wait lock, so that
// a wait for all of several objects checks and takes them in one step, as on Windows. A wait
// registers with each object, then parks its thread through the platform clock (so a virtual
// clock sees it as idle, and time-outs run on that clock).
//
// Adding a waitable type: derive from Waitable, keep the state that decides "signalled" under
// the wait lock, implement IsSignaled and Acquire, and call WakeWaiters() (wait lock held) after
// every change that may satisfy a waiter:
//
//   class LatchObject final : public platform::kernel::Waitable {
//    public:
//     const char* TypeName() const override { return "Latch"; }
//     void Open() { platform::kernel::WaitLockGuard g; open_ = true; WakeWaiters(); }
//    private:
//     bool IsSignaled(DWORD) const override { return open_; }
//     bool Acquire(DWORD) override { return false; }   // waiting takes nothing from a latch
//     bool open_ = false;
//   };
//
// An object whose state lives outside the process (a named object shared by the processes of a
// machine, a process) keeps that state under a lock of its own, named by SharedLock(); whatever
// watches the shared state calls NotifyChanged() when it may have changed. A wait that includes
// such objects holds their locks (after the wait lock, in LockOrder) while it checks and takes
// them, so that a wait for all is one step across processes too. Waits then mix shared objects
// with local ones freely. Such an object also learns, through WaitersChanged, when threads of the
// process start or stop waiting on it, so that it can tell the other processes to notify it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/types.h"
#include "platform/kernel/handles.h"

inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_IO_COMPLETION = 0x000000C0;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD STILL_ACTIVE = 259;

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

namespace platform::kernel {

// The process-wide lock over the state of every waitable object.
std::mutex& WaitLock();
// Holds the wait lock. The threads that WakeWaiters wakes meanwhile are woken when the guard has
// released the lock, since each of them takes the lock first thing on waking.
class WaitLockGuard {
 public:
  WaitLockGuard();
  ~WaitLockGuard();
  WaitLockGuard(const WaitLockGuard&) = delete;
  WaitLockGuard& operator=(const WaitLockGuard&) = delete;

 private:
  friend class Waitable;
  std::unique_lock<std::mutex> guard_;
  // The wakes to give once the lock is released (more are given at once, under the lock).
  std::array<clock::PendingWake, 8> wakes_;
  std::size_t wakeCount_ = 0;
};

struct WaitBlock;

// The lock over state that the processes of a machine share.
class SharedStateLock {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // A wait that needs several of these takes them in this order, the same in every process.
  virtual std::uint64_t LockOrder() const = 0;

 protected:
  ~SharedStateLock() = default;
};

class Waitable : public KernelObject {
 public:
  Waitable();
  ~Waitable() override;

  // Wakes the waiters so that they look again; for watchers of state kept outside the process.
  // Takes the wait lock itself; NotifyChangedLocked is for a watcher that holds it already.
  void NotifyChanged();
  void NotifyChangedLocked() { WakeWaiters(); }

  // The lock over the object's state when that state lives outside the process (see above);
  // null for an object of the process.
  virtual SharedStateLock* SharedLock() const { return nullptr; }
  bool IsShared() const { return SharedLock() != nullptr; }

 protected:
  // Wait lock held: wakes every thread waiting on this object so that it checks again (under a
  // WaitLockGuard, once the guard releases the lock).
  void WakeWaiters();

 private:
  friend struct WaitEngine;
  // Wait lock held. Whether a wait by the given thread would be satisfied now.
  virtual bool IsSignaled(DWORD threadId) const = 0;
  // Wait lock held, on the waiting thread, right after IsSignaled said yes: takes what a
  // satisfied wait takes (an auto-reset event's signal, a semaphore count, a mutex's
  // ownership). Returns true when the wait ends on an abandoned mutex.
  virtual bool Acquire(DWORD threadId) = 0;
  // Wait lock held (and not the shared lock): the object got its first waiting thread of the
  // process (true), or lost its last (false).
  virtual void WaitersChanged(bool /*any*/) {}

  std::vector<WaitBlock*> waiters_;
};

// Waits on objects until one (or all) is signalled or the deadline (on the platform clock's
// NowMs scale; clock::kNoDeadline for none) passes. Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0
// + i or WAIT_TIMEOUT. The objects must be distinct for a wait-all. For callers that wait on
// objects without handles (a message queue, say).
DWORD WaitForObjects(std::span<Waitable* const> objects, bool waitAll, std::uint64_t deadline);

}  // namespace platform::kernel
