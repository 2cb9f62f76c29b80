// The HID-proxy radios' library, until the HID application's work brings it: no such radio is
// present here, so nothing is deleted (the call is noted for tests).
#pragma once

#include "platform/base/types.h"

namespace tarnwell {

// Deletes a paired HID device (its 48-bit address in two halves) from a HID-proxy radio (index -1:
// every one); 1 when one was deleted.
int ZynProvisionedHidDevsDeleteHidFromDongleMs(DWORD addressLow, DWORD addressHigh, int radioIndex);

}  // namespace tarnwell
