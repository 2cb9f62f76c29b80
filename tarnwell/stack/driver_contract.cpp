#include "tarnwell/stack/driver_contract.h"

#include <string>

#include "platform/base/bytes.h"
#include "platform/base/version.h"
#include "platform/files/files.h"
#include "platform/radio/drivers/drivers.h"

namespace tarnwell {

std::atomic<HANDLE> hKestraDevice{INVALID_HANDLE_VALUE};
std::atomic<DWORD> dwKestraVersion{0};

bool KestraIs9xFamily() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExA(&info) && info.dwPlatformId != VER_PLATFORM_WIN32_NT;
}

HANDLE KestraOpenDriver(const char* deviceName, bool tryVxd) {
  platform::radio::drivers::InstallDrivers();
  const bool nine = KestraIs9xFamily();
  const DWORD flags = nine ? FILE_FLAG_DELETE_ON_CLOSE : 0;
  HANDLE h = CreateFileA(deviceName, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE && nine && tryVxd) {
    const std::string vxd = std::string(deviceName) + ".VXD";
    h = CreateFileA(vxd.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  return h;
}

DWORD KestraGetVersion(HANDLE device) {
  std::uint8_t out[4] = {};
  DWORD got = 0;
  if (DeviceIoControl(device, drv::KestraCode(kestra::kVersion), nullptr, 0, out, sizeof out, &got, nullptr) &&
      got == sizeof out)
    return platform::bytes::LoadU32Le(out);
  const DWORD legacy = CTL_CODE(drv::kKestraLegacyDeviceType, kestra::kVersion, METHOD_BUFFERED, FILE_ANY_ACCESS);
  if (DeviceIoControl(device, legacy, nullptr, 0, out, sizeof out, &got, nullptr) && got == sizeof out)
    return platform::bytes::LoadU32Le(out);
  return 0;
}

HANDLE KestraOpen() {
  HANDLE h = KestraOpenDriver("\\\\.\\KESTRA", true);
  if (h != INVALID_HANDLE_VALUE) dwKestraVersion = KestraGetVersion(h);
  return h;
}

BOOL KestraIoctl(HANDLE device, DWORD function, const void* in, DWORD inSize, void* out, DWORD outSize,
                 DWORD* returned) {
  DWORD ignored = 0;
  return DeviceIoControl(device, drv::KestraCode(function), const_cast<void*>(in), inSize, out, outSize,
                         returned ? returned : &ignored, nullptr);
}

}  // namespace tarnwell
