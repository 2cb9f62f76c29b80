#include "platform/user/timers.h"

#include "platform/base/errors.h"
#include "platform/user/message_queue.h"

UINT_PTR SetTimer(HWND hWnd, UINT_PTR idEvent, UINT elapse, TIMERPROC timerFunc) {
  if (hWnd) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return platform::user::CurrentQueue()->SetTimer(idEvent, elapse, timerFunc);
}

BOOL KillTimer(HWND hWnd, UINT_PTR idEvent) {
  if (hWnd) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!platform::user::CurrentQueue()->KillTimer(idEvent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
