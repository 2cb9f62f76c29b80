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
#include "platform/kernel/handles.h"

namespace platform::kernel {

class StreamObject : public KernelObject {
 public:
  // Both set the last error on failure, as ReadFile and WriteFile do.
  virtual BOOL Read(void* buffer, DWORD size, DWORD* done) = 0;
  virtual BOOL Write(const void* buffer, DWORD size, DWORD* done) = 0;
  virtual BOOL Flush() { return TRUE; }
};

// Opens the rest of a device name (after "\\.\component\", or "" for "\\.\component"); null with
// the last error set on failure.
using DeviceOpener = std::function<std::shared_ptr<StreamObject>(std::u16string_view rest, DWORD access)>;

// Registers (or replaces) the opener of one component of the device namespace (compared without
// case).
void RegisterDeviceNamespace(std::u16string_view component, DeviceOpener opener);

// Whether CreateFile should hand the path to OpenDevicePath: "\\.\" followed by a registered
// component ("\\.\C:\x" and other drive paths are not).
bool IsDevicePath(std::u16string_view path);
// Opens a device path as CreateFile does: a new handle, or INVALID_HANDLE_VALUE with the last
// error set.
HANDLE OpenDevicePath(std::u16string_view path, DWORD access);

// The stream behind a handle, or null (the last error untouched) when the handle is no stream.
std::shared_ptr<StreamObject> LookupStream(HANDLE handle);

}  // namespace platform::kernel
