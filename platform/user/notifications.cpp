/*
 * Keeps track of which windows of this process asked for device or session notifications, and
 * picks the receivers of a notification. The public calls add and remove entries in one
 * process-wide registry guarded by its lock; NotificationTargets reads it and turns the stored
 * handles back into live windows. The testing functions build the message and its record, then
 * send it through the desktop link if there is one, or else straight to this process's targets,
 * and return the windows' answers.
 */
#include "platform/user/notifications.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/user/desktop_link.h"
#include "platform/user/notification_targets.h"
#include "platform/user/notifications_testing.h"
#include "platform/user/sending.h"

namespace platform::user {

namespace {

// One registered filter. The type decides which of the later fields counts: interfaceClass and
// allClasses for an interface, handle for a handle. A window may have several entries.
struct DeviceRegistration {
  std::uintptr_t id;
  HWND window;
  DWORD type;  // DBT_DEVTYP_DEVICEINTERFACE or DBT_DEVTYP_HANDLE
  bool allClasses;
  GUID interfaceClass;
  HANDLE handle;
};

struct Registrations {
  std::mutex lock;
  std::vector<DeviceRegistration> devices;
  // Ids start above zero and are handed out as the HDEVNOTIFY, so a successful registration is
  // never null: the first is 0x1000, the next 0x1004.
  std::uintptr_t nextId = 0x1000;
  std::vector<HWND> sessions;
};

Registrations& R() {
  static Registrations* registrations = new Registrations;  // lives for the process
  return *registrations;
}

// Checks the flags, the window and the filter before it takes the lock, so a refused call leaves
// the registry unchanged. Just the fields ahead of the name are read, and these lie at the same
// offsets in the A and W records, so both entry points can use it.
HDEVNOTIFY Register(HANDLE recipient, LPVOID filter, DWORD flags) {
  // The recipient is always treated as a window, so a service handle is refused.
  if (!filter || (flags & DEVICE_NOTIFY_SERVICE_HANDLE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto window = FindLocalWindow(static_cast<HWND>(recipient));
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  DEV_BROADCAST_HDR header;
  // The filter comes as an untyped pointer. The common header is copied out first because its type
  // and size decide what else may be read.
  std::memcpy(&header, filter, sizeof header);
  DeviceRegistration registration{0, window->handle, header.dbch_devicetype, false, GUID{}, nullptr};
  // The stated size has to reach the end of the class GUID; the name after it is not needed and
  // not read.
  if (header.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
      header.dbch_size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
    std::memcpy(&registration.interfaceClass,
                static_cast<const std::uint8_t*>(filter) + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid),
                sizeof(GUID));
    registration.allClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
  } else if (header.dbch_devicetype == DBT_DEVTYP_HANDLE &&
             header.dbch_size >= offsetof(DEV_BROADCAST_HANDLE, dbch_hdevnotify)) {
    std::memcpy(&registration.handle,
                static_cast<const std::uint8_t*>(filter) + offsetof(DEV_BROADCAST_HANDLE, dbch_handle),
                sizeof(HANDLE));
  } else {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  Registrations& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  // The id is drawn under the lock, so two threads registering at once get different ones.
  registration.id = r.nextId;
  r.nextId += 4;
  r.devices.push_back(registration);
  return reinterpret_cast<HDEVNOTIFY>(registration.id);
}

// Tells whether an event record matches one registration. The size is the one stated in the
// event's own header, and a record too short to hold the compared field matches nothing.
bool RegisteredFor(const DeviceRegistration& registration, const std::uint8_t* header, DWORD size, DWORD type) {
  if (registration.type != type) return false;
  if (type == DBT_DEVTYP_DEVICEINTERFACE) {
    // A registration for all classes matches before the class is read, so the size does not matter
    // to it.
    if (registration.allClasses) return true;
    if (size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) return false;
    GUID interfaceClass;
    std::memcpy(&interfaceClass, header + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid),
                sizeof interfaceClass);
    return interfaceClass == registration.interfaceClass;
  }
  if (size < offsetof(DEV_BROADCAST_HANDLE, dbch_hdevnotify)) return false;
  HANDLE handle;
  std::memcpy(&handle, header + offsetof(DEV_BROADCAST_HANDLE, dbch_handle), sizeof handle);
  return handle == registration.handle;
}

// Handles whose window can no longer be found are left out, so the result may be shorter than the
// input.
std::vector<std::shared_ptr<Window>> WindowsOf(const std::vector<HWND>& handles) {
  std::vector<std::shared_ptr<Window>> windows;
  for (HWND handle : handles)
    if (auto window = FindLocalWindow(handle)) windows.push_back(std::move(window));
  return windows;
}

}  // namespace

std::vector<std::shared_ptr<Window>> NotificationTargets(UINT message, WPARAM wParam, LPARAM lParam) {
  Registrations& r = R();
  std::vector<HWND> handles;
  // With no window registered the result is empty; session changes do not fall back to the
  // top-level windows.
  if (message == WM_WTSSESSION_CHANGE) {
    std::lock_guard<std::mutex> guard(r.lock);
    handles = r.sessions;
    return WindowsOf(handles);
  }
  // A device change may come without a record, so lParam is tested before it is read as a pointer.
  if (message == WM_DEVICECHANGE && lParam != 0) {
    DEV_BROADCAST_HDR header;
    std::memcpy(&header, reinterpret_cast<const void*>(lParam), sizeof header);
    if (header.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE || header.dbch_devicetype == DBT_DEVTYP_HANDLE) {
      std::lock_guard<std::mutex> guard(r.lock);
      // A window with several matching registrations is listed once, so it gets the event once. If
      // it registered for all classes and also for the event's class, the second match is skipped.
      for (const auto& registration : r.devices)
        if (RegisteredFor(registration, reinterpret_cast<const std::uint8_t*>(lParam), header.dbch_size,
                          header.dbch_devicetype) &&
            std::find(handles.begin(), handles.end(), registration.window) == handles.end())
          handles.push_back(registration.window);
      return WindowsOf(handles);
    }
  }
  (void)wParam;
  // Power events end up here, as do device changes without a record or with another type, such as
  // a port.
  return LocalBroadcastWindows();
}

// Clears the window from both lists, because a window may have registered for device events and
// session changes alike.
void ForgetNotificationsOf(HWND window) {
  Registrations& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  std::erase_if(r.devices, [window](const DeviceRegistration& d) { return d.window == window; });
  std::erase(r.sessions, window);
}

namespace testing {

std::vector<LRESULT> InjectNotification(UINT message, WPARAM wParam, LPARAM lParam) {
  std::vector<std::uint64_t> answers;
  if (auto link = DesktopLink::Get(false)) {
    link->Broadcast(true, true, message, wParam, lParam, clock::kNoDeadline, &answers);
  } else {
    // Without a link the targets are picked here and the results come back through a callback. The
    // callback shares ownership of the completion, so the object lives as long as either side
    // needs it.
    auto completion = std::make_shared<Completion>();
    BroadcastToWindows(NotificationTargets(message, wParam, lParam), true, message, wParam, lParam, nullptr,
                       [completion](std::vector<std::uint64_t> results) {
                         completion->Complete(0, 0, std::move(results));
                       });
    WaitHandlingSent(*completion, clock::kNoDeadline);
    answers = completion->results();
  }
  return std::vector<LRESULT>(answers.begin(), answers.end());
}

std::vector<LRESULT> InjectPowerBroadcast(WPARAM event, LPARAM data) {
  return InjectNotification(WM_POWERBROADCAST, event, data);
}

std::vector<LRESULT> InjectSessionChange(WPARAM event, DWORD sessionId) {
  return InjectNotification(WM_WTSSESSION_CHANGE, event, static_cast<LPARAM>(sessionId));
}

// The zero lParam means there is no record, so registrations play no part and the event goes to
// the top-level windows.
std::vector<LRESULT> InjectDeviceChange(WPARAM event) { return InjectNotification(WM_DEVICECHANGE, event, 0); }

namespace {

// A record of `fixed` bytes followed by a terminated name, in 8-byte units for alignment.
std::vector<std::uint64_t> RecordWithName(std::size_t fixed, DWORD type, std::u16string_view name) {
  // The size counts the terminator. For a port named COM3 the name starts at byte 12, so the
  // record has 12 + 5 * 2 = 22 bytes and the vector rounds that up to three units, or 24 bytes.
  const std::size_t size = fixed + (name.size() + 1) * sizeof(WCHAR);
  std::vector<std::uint64_t> record((size + 7) / 8, 0);
  auto* bytes = reinterpret_cast<std::uint8_t*>(record.data());
  const auto size32 = static_cast<DWORD>(size);
  // Size and type are the first two DWORDs of the broadcast records. The rest starts as zero,
  // which also terminates the name.
  std::memcpy(bytes, &size32, sizeof size32);
  std::memcpy(bytes + 4, &type, sizeof type);
  std::memcpy(bytes + fixed, name.data(), name.size() * sizeof(WCHAR));
  return record;
}

}  // namespace

std::vector<LRESULT> InjectPortChange(WPARAM event, std::u16string_view portName) {
  auto record = RecordWithName(offsetof(DEV_BROADCAST_PORT_W, dbcp_name), DBT_DEVTYP_PORT, portName);
  // lParam points into the local record, so it is valid only until this call returns.
  return InjectNotification(WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record.data()));
}

std::vector<LRESULT> InjectInterfaceChange(WPARAM event, const GUID& interfaceClass, std::u16string_view path) {
  auto record =
      RecordWithName(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), DBT_DEVTYP_DEVICEINTERFACE, path);
  // The shared builder leaves the class zero. It must be filled in before sending, because targets
  // are matched on it.
  std::memcpy(reinterpret_cast<std::uint8_t*>(record.data()) + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid),
              &interfaceClass, sizeof interfaceClass);
  return InjectNotification(WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record.data()));
}

}  // namespace testing

}  // namespace platform::user

using platform::user::R;

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
  return platform::user::Register(recipient, filter, flags);
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  return platform::user::Register(recipient, filter, flags);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  auto& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  const auto id = reinterpret_cast<std::uintptr_t>(handle);
  // A null or already removed handle matches no id and gives ERROR_INVALID_HANDLE.
  if (std::erase_if(r.devices, [id](const auto& d) { return d.id == id; }) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL WTSRegisterSessionNotification(HWND window, DWORD flags) {
  // Both known flag values, 0 and 1, are accepted and lead to the same registration; the choice is
  // not stored.
  if (flags > NOTIFY_FOR_ALL_SESSIONS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!platform::user::FindLocalWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  if (std::find(r.sessions.begin(), r.sessions.end(), window) == r.sessions.end()) r.sessions.push_back(window);
  return TRUE;
}

BOOL WTSUnRegisterSessionNotification(HWND window) {
  auto& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  // One call undoes the registration however often it was made; a second call fails.
  if (std::erase(r.sessions, window) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
