#include "tarnwell/server/ms_service_config.h"

#include <string>

#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {

void FillMsServiceTable() {
  MsClearServiceTable();
  CBTServiceCfgIterator entries;
  std::string subkey;
  while (entries.GetNext(subkey)) {
    CBTServiceCfg service(subkey.c_str());
    if (service.Read() != ERROR_SUCCESS) continue;
    MsAddServiceTableEntry(service.m_guid, service.m_name, service.m_doNotUseMicrosoftDevice);
  }
}

}  // namespace tarnwell
