#include "platform/user/timers.h"

#include "platform/base/errors.h"
#include "platform/user/message_queue.h"
#include "platform/user/window_table.h"

UINT_PTR SetTimer(HWND hWnd, UINT_PTR idEvent, UINT elapse, TIMERPROC timerFunc) {
  if (hWnd) {
    if (!platform::user::OwnWindow(hWnd)) return 0;
    platform::user::CurrentQueue()->SetTimer(hWnd, idEvent, elapse, timerFunc);
    return idEvent ? idEvent : 1;
  }
  return platform::user::CurrentQueue()->SetTimer(nullptr, idEvent, elapse, timerFunc);
}

BOOL KillTimer(HWND hWnd, UINT_PTR idEvent) {
  if (hWnd && !platform::user::OwnWindow(hWnd)) return FALSE;
  if (!platform::user::CurrentQueue()->KillTimer(hWnd, idEvent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
