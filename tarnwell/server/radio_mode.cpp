// Weak definitions: the stack's own radio detection, when linked, takes their place.
#include "tarnwell/server/radio_mode.h"

namespace tarnwell {

__attribute__((weak)) int BTM_RefreshDeviceMode() { return 0; }

__attribute__((weak)) HDEVNOTIFY MsRegisterRadioNotification(HWND, HDEVNOTIFY* notification, HANDLE* radio) {
  if (notification) *notification = nullptr;
  if (radio) *radio = nullptr;
  return nullptr;
}

__attribute__((weak)) void MsUnregisterRadioNotification(HDEVNOTIFY, HANDLE) {}

}  // namespace tarnwell
