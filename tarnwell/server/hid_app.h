// The HID application's connect-request callback, dropped while the user session is locked. These
// bodies stand in until the HID application is built: they note their calls.
#pragma once

namespace tarnwell {

class CBtHidApp {
 public:
  static void RegisterConnectRequest();
  static void UnregisterConnectRequest();
};

}  // namespace tarnwell
