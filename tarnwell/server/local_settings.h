// The local device's settings as the stack last got them: CBtConfig pushes to the stack driver
// only what changed in the General settings (name, security mode, PIN policy, class of device);
// CBtAccessibility applies discoverability, connectability and the connect filters.
#pragma once

#include <vector>

#include "platform/base/types.h"

namespace tarnwell {

class CBtConfig {
 public:
  static void Refresh();
  // The class of device goes to the stack at the next refresh whatever changed.
  static void ForceDevClassUpdate();
  // For tests: back to the state at program start.
  static void Reset();
};

class CBtAccessibility {
 public:
  static void Apply();
  static void SetWakeup();
};

// The device filter block of the connect filters: a 32-bit count, then per device 2 and its
// address; the addresses only when whoAllowedToConnect is 2 (at most 16, in key order).
std::vector<BYTE> BtConnectFilterBlock(DWORD whoAllowedToConnect);

}  // namespace tarnwell
