// The security callbacks that the hub registers with the device manager, as far as pairing needs
// them now: a PIN request goes to the registered client (IHubClient) as a question for the user
// and the client's answer goes back to the device manager; with no client, or while an outside
// pairing wizard is in charge, the request is refused at once so the peer never waits. The
// authorisation questions, link keys, trusted masks and the forwarders of the profiles come with
// the security work.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

inline constexpr UINT8 kSecPassedToUser = 1;
inline constexpr UINT8 kSecRefused = 3;

class CBtSecurity {
 public:
  // Registers the security table with the device manager; true.
  static BOOL RegisterCallbacks();
  // Stores the device's trusted-service mask in its per-user record.
  static void SaveTrustedMask(const BD_ADDR address, UINT32 maskLow, UINT32 maskHigh);
  // The client's PIN answer: the mask's low word widened by its service groups, then the device manager answered (0 accepted, 11 refused). pinLength is at most
  // 16; anything longer is refused with FALSE and nothing is sent.
  static BOOL PinAnswer(const BD_ADDR address, const BYTE* pin, UINT pinLength, UINT32 maskLow, UINT32 maskHigh,
                        BOOL accepted);
};

// Security-table entry 1: the device manager's PIN request. kSecPassedToUser or kSecRefused.
UINT8 SecPinCodeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name);

}  // namespace tarnwell
