#include "platform/kernel/device_control.h"

#include <memory>

#include "platform/base/errors.h"

namespace platform::kernel {

BOOL DeviceControlObject::Read(void*, DWORD, DWORD* done) {
  if (done) *done = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

BOOL DeviceControlObject::Write(const void*, DWORD, DWORD* done) {
  if (done) *done = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

}  // namespace platform::kernel

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, OVERLAPPED* overlapped) {
  DWORD ignored = 0;
  DWORD* count = returned ? returned : &ignored;
  *count = 0;
  if (overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((inSize && !in) || (outSize && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto stream = platform::kernel::LookupStream(device);
  if (!stream) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto control = std::dynamic_pointer_cast<platform::kernel::DeviceControlObject>(stream);
  if (!control) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  return control->Control(code, in, inSize, out, outSize, count);
}
