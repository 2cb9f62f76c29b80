/*
 * Keeps the process-wide set of message numbers that ChangeWindowMessageFilter adds and removes,
 * and registers the functions that programs look up by name in user32.dll and wtsapi32.dll.
 * MessageFilterAllows reads the same set under the same lock. The set starts empty, so a message
 * is not allowed until it has been added.
 */
#include <mutex>
#include <set>

#include "platform/kernel/libraries.h"
#include "platform/user/notifications.h"
#include "platform/user/windows.h"

namespace platform::user {

namespace {

struct Filter {
  std::mutex lock;
  std::set<UINT> allowed;
};

Filter& F() {
  static Filter* filter = new Filter;  // lives for the process
  return *filter;
}

}  // namespace

bool MessageFilterAllows(UINT message) {
  Filter& f = F();
  std::lock_guard<std::mutex> guard(f.lock);
  return f.allowed.count(message) != 0;
}

void RegisterUserLibraries() {
  kernel::RegisterLibrary("user32.dll", {kernel::Export("ChangeWindowMessageFilter", &ChangeWindowMessageFilter)});
  kernel::RegisterLibrary("wtsapi32.dll",
                          {kernel::Export("WTSRegisterSessionNotification", &WTSRegisterSessionNotification),
                           kernel::Export("WTSUnRegisterSessionNotification", &WTSUnRegisterSessionNotification)});
}

}  // namespace platform::user

BOOL ChangeWindowMessageFilter(UINT message, DWORD flag) {
  auto& f = platform::user::F();
  std::lock_guard<std::mutex> guard(f.lock);
  switch (flag) {
    case MSGFLT_ADD:
      // Adds are not counted: adding twice succeeds, and one removal undoes both.
      f.allowed.insert(message);
      return TRUE;
    case MSGFLT_REMOVE:
      // Removing a message that was never added also succeeds.
      f.allowed.erase(message);
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}
