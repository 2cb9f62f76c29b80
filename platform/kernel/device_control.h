// DeviceIoControl: requests to a device opened by name through the device namespace
// (stream_objects.h). A device whose handles take requests derives from DeviceControlObject;
// one that answers some requests later (on handles opened for overlapped I/O) overrides
// StartControl too (overlapped_io.h).
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/stream_objects.h"

namespace platform::kernel {

class DeviceControlObject : public StreamObject {
 public:
  // One request; sets the last error and returns FALSE on failure. *returned is the number of
  // bytes written to out.
  virtual BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) = 0;
  // One request with an OVERLAPPED on a handle opened for overlapped I/O: answered now, or kept
  // and completed later from any thread. This one answers at once through Control.
  virtual void StartControl(const std::shared_ptr<IoRequest>& request);
  // Devices take requests, not reads and writes.
  BOOL Read(void*, DWORD, DWORD* done) override;
  BOOL Write(const void*, DWORD, DWORD* done) override;
  const char* TypeName() const override { return "Device"; }
};

}  // namespace platform::kernel

// Request codes: device type << 16 | access << 14 | function << 2 | method.
inline constexpr DWORD METHOD_BUFFERED = 0;
inline constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// On a handle opened for overlapped I/O the request is overlapped (overlapped_io.h); on any other
// handle it is synchronous and overlapped must be null (ERROR_INVALID_PARAMETER otherwise). A
// handle that is no device fails with ERROR_INVALID_FUNCTION, an unknown handle with
// ERROR_INVALID_HANDLE.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, OVERLAPPED* overlapped);
