#include "platform/kernel/device_control.h"

#include <memory>
#include <vector>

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

void DeviceControlObject::StartControl(const std::shared_ptr<IoRequest>& request) {
  std::vector<std::uint8_t> answer(request->outputSize());
  DWORD done = 0;
  BOOL ok = Control(request->code(), request->input().data(), static_cast<DWORD>(request->input().size()),
                    answer.data(), request->outputSize(), &done);
  request->Answer(ok, done, answer.data());
}

}  // namespace platform::kernel

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, OVERLAPPED* overlapped) {
  DWORD ignored = 0;
  DWORD* count = returned ? returned : &ignored;
  *count = 0;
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
  if (control->overlapped())
    return platform::kernel::RunOverlapped(control, platform::kernel::IoKind::kControl, code, in, inSize, out,
                                           outSize, count, overlapped);
  if (overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return control->Control(code, in, inSize, out, outSize, count);
}
