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
// machine, a process) implements the same two calls on that shared state and answers true to
// IsShared(); whatever watches the shared state calls NotifyChanged() when it may have changed.
// A wait that includes such objects holds the machine-wide lock installed with
// SetSharedStateLock while it checks and takes them, so that a wait for all is one step across
// processes too. Waits then mix shared objects with local ones freely.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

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
class WaitLockGuard {
 public:
  WaitLockGuard() : guard_(WaitLock()) {}

 private:
  std::lock_guard<std::mutex> guard_;
};

struct WaitBlock;

class Waitable : public KernelObject {
 public:
  Waitable();
  ~Waitable() override;

  // Wakes the waiters so that they look again; for watchers of state kept outside the process.
  // Takes the wait lock itself.
  void NotifyChanged();

  // Whether the object's state lives outside the process (see above).
  virtual bool IsShared() const { return false; }

 protected:
  // Wait lock held: wakes every thread waiting on this object so that it checks again.
  void WakeWaiters();

 private:
  friend struct WaitEngine;
  // Wait lock held. Whether a wait by the given thread would be satisfied now.
  virtual bool IsSignaled(DWORD threadId) const = 0;
  // Wait lock held, on the waiting thread, right after IsSignaled said yes: takes what a
  // satisfied wait takes (an auto-reset event's signal, a semaphore count, a mutex's
  // ownership). Returns true when the wait ends on an abandoned mutex.
  virtual bool Acquire(DWORD threadId) = 0;

  std::vector<WaitBlock*> waiters_;
};

// The lock over state shared by the processes of the machine, taken (after the wait lock) while
// a wait checks and takes objects of which one IsShared(). Installed by the layer that keeps
// such state; none by default.
struct SharedStateLock {
  void (*lock)() = nullptr;
  void (*unlock)() = nullptr;
};
void SetSharedStateLock(SharedStateLock lock);

// Waits on objects until one (or all) is signalled or the deadline (on the platform clock's
// NowMs scale; clock::kNoDeadline for none) passes. Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0
// + i or WAIT_TIMEOUT. The objects must be distinct for a wait-all. For callers that wait on
// objects without handles (a message queue, say).
DWORD WaitForObjects(std::span<Waitable* const> objects, bool waitAll, std::uint64_t deadline);

}  // namespace platform::kernel
