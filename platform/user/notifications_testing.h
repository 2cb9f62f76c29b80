// Test controls: notifications injected as the system would send them, to the windows of every
// process of the machine that would get them (notification_targets.h). Each call returns once
// every such window has answered, with the answers (in no fixed order across processes).
#pragma once

#include <string_view>
#include <vector>

#include "platform/user/notifications.h"

namespace platform::user::testing {

// lParam: for WM_DEVICECHANGE events with a record (DBT_DEVICEARRIVAL ...), the record.
std::vector<LRESULT> InjectNotification(UINT message, WPARAM wParam, LPARAM lParam);

std::vector<LRESULT> InjectPowerBroadcast(WPARAM event, LPARAM data = 0);
std::vector<LRESULT> InjectSessionChange(WPARAM event, DWORD sessionId = 1);
// An event without a record (DBT_DEVNODES_CHANGED).
std::vector<LRESULT> InjectDeviceChange(WPARAM event);
// An event of a port ("COM5") or of a device interface of a class.
std::vector<LRESULT> InjectPortChange(WPARAM event, std::u16string_view portName);
std::vector<LRESULT> InjectInterfaceChange(WPARAM event, const GUID& interfaceClass, std::u16string_view path);

}  // namespace platform::user::testing
