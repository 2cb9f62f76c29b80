#include "tarnwell/server/radio_mode.h"

namespace tarnwell {

int BTM_RefreshDeviceMode() { return 0; }

HANDLE MsRegisterRadioNotification(HWND, HANDLE* radio) {
  if (radio) *radio = nullptr;
  return nullptr;
}

void MsUnregisterRadioNotification(HANDLE, HANDLE) {}

}  // namespace tarnwell
