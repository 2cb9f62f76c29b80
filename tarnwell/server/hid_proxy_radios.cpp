/*
 * Notes each deletion request as text and answers 0, nothing deleted.
 */
#include "tarnwell/server/hid_proxy_radios.h"

#include <cstdio>

#include "tarnwell/server/stand_in_calls.h"

namespace tarnwell {

int ZynProvisionedHidDevsDeleteHidFromDongleMs(DWORD addressLow, DWORD addressHigh, int radioIndex) {
  char text[96];
  // The high half keeps its low 16 bits: 0x0000001B and 0xDC0F1011 print as 001bdc0f1011.
  std::snprintf(text, sizeof text, "ZynProvisionedHidDevsDeleteHidFromDongleMs(%04x%08x, %d)", addressHigh & 0xFFFF,
                addressLow, radioIndex);
  stand_in::Note(text);
  return 0;
}

}  // namespace tarnwell
