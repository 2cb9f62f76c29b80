/*
 * Lists a device's services from its cache entries as full UUIDs, and answers a HID removal by
 * noting the call's arguments and returning 0, so callers take it as not deleted.
 */
#include "tarnwell/server/periphery_seams.h"

#include <cstdio>
#include <string>

#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/service_cache_cfg.h"
#include "tarnwell/server/stand_in_calls.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {

BOOL BtGapGetAvailableServices(const BD_ADDR address, LONG maximum, std::vector<GUID>& services) {
  services.clear();
  CBTServiceCacheCfgIterator entries(address);
  std::string name;
  while (static_cast<LONG>(services.size()) < maximum && entries.GetNext(name)) {
    CBTServiceCacheCfg entry(address, name.c_str());
    // Unreadable entries and classes outside 1 to 0xFFFF are passed over without counting towards
    // maximum; a larger class would be cut short by the WORD cast.
    if (entry.Read() != ERROR_SUCCESS || entry.m_serviceClass == 0 || entry.m_serviceClass > 0xFFFF) continue;
    GUID uuid{};
    BtMakeBaseUuid(static_cast<WORD>(entry.m_serviceClass), &uuid);
    services.push_back(uuid);
  }
  return TRUE;
}

int ZynProvisionedHidDevsDeleteHidFromDongleMs(DWORD addressLow, DWORD addressHigh, int radioIndex) {
  char text[96];
  std::snprintf(text, sizeof text, "ZynProvisionedHidDevsDeleteHidFromDongleMs(%04x%08x, %d)", addressHigh & 0xFFFF,
                addressLow, radioIndex);
  stand_in::Note(text);
  return 0;
}

}  // namespace tarnwell
