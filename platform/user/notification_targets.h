// Which windows of this process a notification goes to.
#pragma once

#include <memory>
#include <vector>

#include "platform/user/window_table.h"

namespace platform::user {

// Session changes: the windows registered for them; device-interface and handle events: the
// windows registered for that class or handle; anything else: every top-level window.
std::vector<std::shared_ptr<Window>> NotificationTargets(UINT message, WPARAM wParam, LPARAM lParam);

// The window is gone: its registrations go with it.
void ForgetNotificationsOf(HWND window);

}  // namespace platform::user
