/*
 * Checks which windows a device, session or power notification reaches. Each test window answers
 * device and session changes with its own number, so the list an injected event returns tells
 * which windows got it. The tests register windows, inject events, and then unregister or destroy
 * and inject again to see the list shrink. The lists are compared in order, element by element.
 */
#include "platform/user/notifications.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/user/notifications_testing.h"
#include "platform/user/window_fixture.h"

namespace {

using platform::user::testing::MakeTestWindow;
using platform::user::testing::WindowTest;
using namespace platform::user::testing;
using Answers = std::vector<LRESULT>;

constexpr GUID kRadioClass{0x0850302A, 0xB344, 0x4FDA, {0x9B, 0xE9, 0x90, 0x57, 0x6B, 0x8D, 0x46, 0xF0}};
constexpr GUID kPortsClass{0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// A window answering each notification with its own number.
HWND Answering(LRESULT answer) {
  // The number is captured by value, so the procedure keeps it after this function has returned.
  return MakeTestWindow(u"Notified", [answer](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (message == WM_DEVICECHANGE || message == WM_WTSSESSION_CHANGE) return answer;
    return DefWindowProcW(w, message, wParam, lParam);
  });
}

HDEVNOTIFY ForClass(HWND window, const GUID& interfaceClass, DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = interfaceClass;
  return RegisterDeviceNotificationW(window, &filter, flags);
}

TEST_F(WindowTest, DeviceRegistrationsChooseTheWindows) {
  HWND radio = Answering(1);
  HWND any = Answering(2);
  HWND none = Answering(3);
  HDEVNOTIFY radioNotify = ForClass(radio, kRadioClass);
  ASSERT_NE(radioNotify, nullptr);
  // DEVICE_NOTIFY_WINDOW_HANDLE is zero, so this flag alone still names a window as recipient; the
  // empty class in the filter then does not matter.
  ASSERT_NE(ForClass(any, GUID{}, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES), nullptr);
  DEV_BROADCAST_HANDLE byHandle{};
  byHandle.dbch_size = sizeof byHandle;
  byHandle.dbch_devicetype = DBT_DEVTYP_HANDLE;
  byHandle.dbch_handle = reinterpret_cast<HANDLE>(0x44);
  ASSERT_NE(RegisterDeviceNotificationA(none, &byHandle, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);

  EXPECT_EQ(InjectInterfaceChange(DBT_DEVICEARRIVAL, kRadioClass, u"\\\\?\\radio"), (Answers{1, 2}));
  // The first window asked for the radio class only, so a ports interface reaches just the one
  // registered for all classes.
  EXPECT_EQ(InjectInterfaceChange(DBT_DEVICEREMOVECOMPLETE, kPortsClass, u"\\\\?\\com"), (Answers{2}));
  // The record used to register is also the event's record, so both carry the same handle and only
  // the third window matches.
  EXPECT_EQ(InjectNotification(WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, reinterpret_cast<LPARAM>(&byHandle)),
            (Answers{3}));
  // Port events need no registration: the window registered only for a handle answers too.
  EXPECT_EQ(InjectPortChange(DBT_DEVICEARRIVAL, u"COM5"), (Answers{1, 2, 3}));

  EXPECT_TRUE(UnregisterDeviceNotification(radioNotify));
  EXPECT_FALSE(UnregisterDeviceNotification(radioNotify));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The first window still exists here; it drops out because its registration is gone.
  EXPECT_EQ(InjectInterfaceChange(DBT_DEVICEARRIVAL, kRadioClass, u"\\\\?\\radio"), (Answers{2}));
  // A destroyed window's registrations go with it.
  DestroyWindow(any);
  EXPECT_EQ(InjectInterfaceChange(DBT_DEVICEARRIVAL, kRadioClass, u"\\\\?\\radio"), Answers{});
  DestroyWindow(radio);
  DestroyWindow(none);
}

TEST_F(WindowTest, BadDeviceRegistrationsAreRefused) {
  HWND window = Answering(1);
  DEV_BROADCAST_PORT_W port{};
  port.dbcp_size = sizeof port;
  port.dbcp_devicetype = DBT_DEVTYP_PORT;
  struct Case {
    HANDLE recipient;
    LPVOID filter;
    DWORD flags;
    DWORD error;
  };
  DEV_BROADCAST_DEVICEINTERFACE_W good{};
  good.dbcc_size = sizeof good;
  good.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // Each row spoils one thing: no filter, a port record in place of an interface, a window passed
  // as a service, and a recipient that is no window.
  const Case cases[] = {
      {window, nullptr, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_PARAMETER},
      {window, &port, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_DATA},
      {window, &good, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_PARAMETER},
      {reinterpret_cast<HANDLE>(0x1234), &good, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const Case& c : cases) {
    // Two rows expect the same error, so a code left from an earlier row must not pass for this
    // one's.
    SetLastError(0);
    EXPECT_EQ(RegisterDeviceNotificationW(c.recipient, c.filter, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  DestroyWindow(window);
}

TEST_F(WindowTest, SessionChangesGoToRegisteredWindowsOnce) {
  HWND registered = Answering(8);
  HWND other = Answering(9);
  EXPECT_TRUE(WTSRegisterSessionNotification(registered, NOTIFY_FOR_THIS_SESSION));
  EXPECT_TRUE(WTSRegisterSessionNotification(registered, NOTIFY_FOR_ALL_SESSIONS));  // still one
  // Registering twice gives one answer of 8, not two, and the unregistered window's 9 is absent.
  EXPECT_EQ(InjectSessionChange(WTS_SESSION_UNLOCK), (Answers{8}));
  // One call undoes both registrations, so the next one fails.
  EXPECT_TRUE(WTSUnRegisterSessionNotification(registered));
  EXPECT_FALSE(WTSUnRegisterSessionNotification(registered));
  EXPECT_EQ(InjectSessionChange(WTS_SESSION_UNLOCK), Answers{});
  EXPECT_FALSE(WTSRegisterSessionNotification(reinterpret_cast<HWND>(0x1234), NOTIFY_FOR_THIS_SESSION));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // End of session and power reach every top-level window; default processing agrees.
  EXPECT_EQ(InjectNotification(WM_QUERYENDSESSION, 0, 0), (Answers{TRUE, TRUE}));
  // Neither window is registered now, and the answers come from DefWindowProcW, one TRUE for each
  // window.
  EXPECT_EQ(InjectPowerBroadcast(PBT_APMQUERYSUSPEND, 1), (Answers{TRUE, TRUE}));
  DestroyWindow(registered);
  DestroyWindow(other);
}

}  // namespace
