/*
 * Loads the library for a single call and releases it again; a missing library or export makes the
 * refresh silently do nothing.
 */
#include "tarnwell/server/send_to_refresh.h"

#include "platform/hosts/outside_exports.h"
#include "platform/kernel/libraries.h"

namespace tarnwell {

void BtRefreshSendTo() {
  HMODULE module = LoadLibraryA("Ploverin.dll");
  if (!module) return;
  if (auto update = reinterpret_cast<platform::hosts::DuridododUpdateSendToProc>(
          GetProcAddress(module, "DuridododUpdateSendTo")))
    update();
  FreeLibrary(module);
}

}  // namespace tarnwell
