// Handles that ReadFile and WriteFile drive but that are no file on the drive: pipe ends, and
// whatever else lives in the device namespace ("\\.\pipe\name", "\\.\COM3" ...). CreateFile hands
// a name of that namespace to the opener registered for its first component; "pipe" is the
// named-pipe client of this directory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/kernel/overlapped_io.h"
#include "platform/kernel/waits.h"

namespace platform::kernel {

// A stream is waitable as Windows file handles are: it is signalled when an overlapped request
// on it completes and reset when one starts (overlapped_io.h).
class StreamObject : public Waitable {
 public:
  ~StreamObject() override;

  // Both set the last error on failure, as ReadFile and WriteFile do.
  virtual BOOL Read(void* buffer, DWORD size, DWORD* done) = 0;
  virtual BOOL Write(const void* buffer, DWORD size, DWORD* done) = 0;
  virtual BOOL Flush() { return TRUE; }

  // ReadFile and WriteFile with an OVERLAPPED on a handle opened for overlapped I/O. The stream
  // answers the request now or keeps it and completes it later from any thread. These answer at
  // once through Read and Write.
  virtual void StartRead(const std::shared_ptr<IoRequest>& request);
  virtual void StartWrite(const std::shared_ptr<IoRequest>& request);

  // Whether the handle was opened with FILE_FLAG_OVERLAPPED (set once, before it has a handle).
  bool overlapped() const { return overlapped_; }
  void SetOverlapped(bool on) { overlapped_ = on; }

  PendingRequests& pending() { return pending_; }
  // Wait lock taken here: the stream's own signal, for requests without an event.
  void SetSignal(bool on);

 protected:
  void LastHandleClosed() override;

 private:
  bool IsSignaled(DWORD) const override { return signaled_; }
  bool Acquire(DWORD) override { return false; }

  bool overlapped_ = false;
  bool signaled_ = false;  // wait lock
  PendingRequests pending_;
};

// Opens the rest of a device name (after "\\.\component\", or "" for "\\.\component"); null with
// the last error set on failure.
using DeviceOpener = std::function<std::shared_ptr<StreamObject>(std::u16string_view rest, DWORD access)>;

// Registers (or replaces) the opener of one component of the device namespace (compared without
// case).
void RegisterDeviceNamespace(std::u16string_view component, DeviceOpener opener);
// Registers (or replaces) the opener of one interface class's device interface paths: "\\?\"
// followed by a name without "\" that ends in "#" and the class ("\\?\usb#vid_04b8&pid_0005#1#
// {28d78fad-...}"), handed over after "\\?\". interfaceClass is the class in braces, compared
// without case.
void RegisterDeviceInterfaceOpener(std::u16string_view interfaceClass, DeviceOpener opener);

// Whether CreateFile should hand the path to OpenDevicePath: "\\.\" followed by a registered
// component ("\\.\C:\x" and other drive paths are not).
bool IsDevicePath(std::u16string_view path);
// Opens a device path as CreateFile does: a new handle (for overlapped I/O when asked, as
// FILE_FLAG_OVERLAPPED asks), or INVALID_HANDLE_VALUE with the last error set.
HANDLE OpenDevicePath(std::u16string_view path, DWORD access, bool overlapped = false);

// The stream behind a handle, or null (the last error untouched) when the handle is no stream.
std::shared_ptr<StreamObject> LookupStream(HANDLE handle);

}  // namespace platform::kernel
