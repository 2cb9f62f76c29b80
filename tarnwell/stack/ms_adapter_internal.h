// What the adapter's files share: the entry points' slots and the process-wide state's resets.
#pragma once

#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {

inline constexpr DWORD kErrorNotAuthenticated = 1244;

enum MsSlot : int {
  kSlotFindFirstRadio = 1,
  kSlotFindNextRadio = 2,
  kSlotFindRadioClose = 3,
  kSlotFindFirstDevice = 8,
  kSlotFindNextDevice = 9,
  kSlotFindDeviceClose = 10,
  kSlotGetDeviceInfo = 12,
  kSlotRemoveDevice = 17,
  kSlotEnumerateInstalledServices = 21,
  kSlotIsVersionAvailable = 23,
};

// The first radio's handle (closed by the caller), null when the adapter is not available or
// there is no radio.
HANDLE MsFirstRadio();

void ResetRadioModeForTesting();
void ResetInquiryForTesting();
void ResetNotificationForTesting();

}  // namespace tarnwell
