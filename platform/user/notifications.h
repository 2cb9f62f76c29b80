// Notifications that the system sends to windows: power (WM_POWERBROADCAST), session
// (WM_WTSSESSION_CHANGE, to windows registered with WTSRegisterSessionNotification) and device
// changes (WM_DEVICECHANGE: device-interface and handle events to windows registered with
// RegisterDeviceNotification, the others to every top-level window). Nothing here makes them
// happen: tests inject them (notifications_testing.h), and they reach the windows of every
// process of the machine.
#pragma once

#include "platform/base/guid.h"
#include "platform/base/types.h"
#include "platform/user/windows.h"

inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;

inline constexpr WPARAM PBT_APMQUERYSUSPEND = 0x0000;
inline constexpr WPARAM PBT_APMQUERYSTANDBY = 0x0001;
inline constexpr WPARAM PBT_APMQUERYSUSPENDFAILED = 0x0002;
inline constexpr WPARAM PBT_APMSUSPEND = 0x0004;
inline constexpr WPARAM PBT_APMSTANDBY = 0x0005;
inline constexpr WPARAM PBT_APMRESUMECRITICAL = 0x0006;
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr WPARAM PBT_APMRESUMESTANDBY = 0x0008;
inline constexpr WPARAM PBT_APMPOWERSTATUSCHANGE = 0x000A;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;
inline constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;

inline constexpr WPARAM WTS_CONSOLE_CONNECT = 0x1;
inline constexpr WPARAM WTS_CONSOLE_DISCONNECT = 0x2;
inline constexpr WPARAM WTS_REMOTE_CONNECT = 0x3;
inline constexpr WPARAM WTS_REMOTE_DISCONNECT = 0x4;
inline constexpr WPARAM WTS_SESSION_LOGON = 0x5;
inline constexpr WPARAM WTS_SESSION_LOGOFF = 0x6;
inline constexpr WPARAM WTS_SESSION_LOCK = 0x7;
inline constexpr WPARAM WTS_SESSION_UNLOCK = 0x8;
inline constexpr DWORD NOTIFY_FOR_THIS_SESSION = 0;
inline constexpr DWORD NOTIFY_FOR_ALL_SESSIONS = 1;

inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEQUERYREMOVE = 0x8001;
inline constexpr WPARAM DBT_DEVICEQUERYREMOVEFAILED = 0x8002;
inline constexpr WPARAM DBT_DEVICEREMOVEPENDING = 0x8003;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr WPARAM DBT_DEVICETYPESPECIFIC = 0x8005;
inline constexpr WPARAM DBT_CUSTOMEVENT = 0x8006;

inline constexpr DWORD DBT_DEVTYP_OEM = 0x0000;
inline constexpr DWORD DBT_DEVTYP_VOLUME = 0x0002;
inline constexpr DWORD DBT_DEVTYP_PORT = 0x0003;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x0005;
inline constexpr DWORD DBT_DEVTYP_HANDLE = 0x0006;

inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x0;
inline constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 0x1;
inline constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 0x4;

// The records a WM_DEVICECHANGE lParam points at (in-memory layouts of this process; a copy
// reaches another process).
struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
template <class Char>
struct DevBroadcastPortOf {
  DWORD dbcp_size;
  DWORD dbcp_devicetype;
  DWORD dbcp_reserved;
  Char dbcp_name[1];
};
using DEV_BROADCAST_PORT_A = DevBroadcastPortOf<CHAR>;
using DEV_BROADCAST_PORT_W = DevBroadcastPortOf<WCHAR>;
template <class Char>
struct DevBroadcastDeviceInterfaceOf {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  Char dbcc_name[1];
};
using DEV_BROADCAST_DEVICEINTERFACE_A = DevBroadcastDeviceInterfaceOf<CHAR>;
using DEV_BROADCAST_DEVICEINTERFACE_W = DevBroadcastDeviceInterfaceOf<WCHAR>;
struct DEV_BROADCAST_HANDLE {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
  HANDLE dbch_handle;
  void* dbch_hdevnotify;
  GUID dbch_eventguid;
  LONG dbch_nameoffset;
  BYTE dbch_data[1];
};

using HDEVNOTIFY = void*;

// A window of this process (DEVICE_NOTIFY_WINDOW_HANDLE) asks for the device-interface events of
// one class (or of all, with DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) or for the events of a handle.
// NULL with ERROR_INVALID_PARAMETER, ERROR_INVALID_WINDOW_HANDLE or ERROR_INVALID_DATA (another
// filter type).
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags);
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

// Session changes for a window of this process; registering twice is one registration.
BOOL WTSRegisterSessionNotification(HWND window, DWORD flags);
BOOL WTSUnRegisterSessionNotification(HWND window);
