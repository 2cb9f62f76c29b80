// A stand-in for the SyncML engines' entry points, for the tests of their callers: calls are
// recorded by name, the starts answer what the test scripted and keep the callbacks given.
#pragma once

#include <string>
#include <vector>

#include "tarnwell/sync/smlengine/syncml_engines.h"

namespace tarnwell::sync_fake {

struct SyncMlEngines {
  // Scripted.
  tSYNC_ERROR serverStartResult = SYNC_ERR_NONE;
  tSYNC_ERROR clientStartResult = SYNC_ERR_NONE;
  BOOLEAN clientState = FALSE;
  // Recorded.
  std::vector<std::string> calls;
  BYTE serverScn = 0;
  std::u16string serverWorkFolder;
  BYTE serverDataTypes = 0;
  tSYNC_OPEN_CBACK serverOpen = nullptr;
  tSYNC_CLOSE_CBACK serverClose = nullptr;
  tBTSML_ITEM_CBACK serverItem = nullptr;
  BYTE clientScn = 0;
  std::u16string clientFolder;
  std::u16string clientStoreFolder;
  BYTE clientDataTypes = 0;
  tSYNC_AUTH_CBACK clientAuth = nullptr;
  std::vector<BYTE> resetDataTypes;

  int Count(const std::string& name) const;
};

SyncMlEngines& SyncMl();
void ResetSyncMl();

}  // namespace tarnwell::sync_fake
