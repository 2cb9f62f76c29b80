// The client application records a scenario or benchmark gives the current machine before its
// client asks the server for a session: the synchronisation application with its service's store
// folder, and the file transfer application.
#pragma once

#include <functional>
#include <string>

#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/service_cfg.h"

namespace scenarios {

// The synchronisation service keeping its data in C:\Sync, and the application "PIM Item
// Synchronization" (0x1104; made as entry 0098 when there is none) as `configure` sets it; false
// when a setting could not be read or saved.
inline bool ConfigureSyncApplication(const std::function<void(tarnwell::CBTSYNCAppCfg&)>& configure) {
  tarnwell::CBTSYNCServiceCfg service;
  if (service.Read() != ERROR_SUCCESS) return false;
  service.m_localStoreDirectory = "C:\\Sync\\";
  if (service.Save() != ERROR_SUCCESS) return false;
  tarnwell::CBTSYNCAppCfg app;
  const bool found = app.Read() == ERROR_SUCCESS;
  if (!found) {
    app.m_uuid = 0x1104;
    app.m_name = "PIM Item Synchronization";
    app.m_guidText = "{00001104-0000-1000-8000-00805F9B34FB}";
  }
  configure(app);
  return (found ? app.Save() : app.SaveAs("0098")) == ERROR_SUCCESS;
}

// The file transfer application (0x1106), made as entry 0099 when there is none; false when it
// could not be saved.
inline bool EnsureFileTransferApplication() {
  tarnwell::CBTAppCfg transfer;
  std::string subkey;
  if (transfer.FindByUuid(subkey, 0x1106)) return true;
  transfer.m_uuid = 0x1106;
  transfer.m_name = "File Transfer";
  transfer.m_guidText = "{00001106-0000-1000-8000-00805F9B34FB}";
  return transfer.SaveAs("0099") == ERROR_SUCCESS;
}

}  // namespace scenarios
