// Kernel objects and the process's handle table.
//
// Every kernel object (event, semaphore, mutex, thread, file, pipe, socket, process ...) derives
// from KernelObject and is addressed by a HANDLE of this one table. Handle values are as on
// Windows: small multiples of 4, never 0 or INVALID_HANDLE_VALUE; a closed value may be reused.
// An object lives as long as a handle or anyone else (a wait in progress, a running thread)
// holds it: CloseHandle drops the table's reference only.
//
// Adding an object type from another directory (files, say):
//
//   class FileObject final : public platform::kernel::KernelObject {
//    public:
//     const char* TypeName() const override { return "File"; }
//     ...                                     // its state; the destructor closes what it holds
//   };
//   HANDLE h = platform::kernel::InsertHandle(std::make_shared<FileObject>(...));
//   ...
//   auto file = platform::kernel::LookupHandleAs<FileObject>(h);
//   if (!file) return FALSE;                   // not a handle, or not a file: ERROR_INVALID_HANDLE set
//
// A type that WaitForSingleObject can wait on derives from platform::kernel::Waitable instead
// (waits.h), which is a KernelObject.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/base/errors.h"
#include "platform/base/types.h"

// The access right to wait on any kind of object.
inline constexpr DWORD SYNCHRONIZE = 0x00100000;

inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

BOOL CloseHandle(HANDLE handle);
// Pseudo handles meaning "this process" (-1) and "this thread" (-2), as on Windows.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
// Only the current process may be named as source or target for now.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options);

namespace platform::kernel {

class KernelObject : public std::enable_shared_from_this<KernelObject> {
 public:
  KernelObject() = default;
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  // A short name of the type for traces ("Event", "Thread", "File" ...).
  virtual const char* TypeName() const = 0;

 protected:
  // The last handle of the object was closed (a wait in progress may still hold it). Called
  // outside the table's lock, on the thread that closed the handle. A device ends the requests
  // still pending on it here, as Windows does at the clean-up of a file object.
  virtual void LastHandleClosed() {}

 private:
  friend struct HandleCount;
  std::atomic<std::size_t> handles_{0};  // handles of the table that name the object
};

// Puts an object in the table and returns its new handle; NULL with ERROR_NOT_ENOUGH_MEMORY when
// the table is full or the object is null (ERROR_INVALID_PARAMETER).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle (the pseudo handle GetCurrentThread() included); null with
// ERROR_INVALID_HANDLE when the handle is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object behind a handle if it is of type T; null with ERROR_INVALID_HANDLE otherwise.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Number of open handles of the process (tests look for leaks with it).
std::size_t OpenHandleCount();

}  // namespace platform::kernel
