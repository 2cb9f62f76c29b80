#include "tarnwell/server/periphery_seams.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/service_cache_cfg.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {

BOOL BtGapGetAvailableServices(const BD_ADDR address, LONG maximum, std::vector<GUID>& services) {
  services.clear();
  CBTServiceCacheCfgIterator entries(address);
  std::string name;
  while (static_cast<LONG>(services.size()) < maximum && entries.GetNext(name)) {
    CBTServiceCacheCfg entry(address, name.c_str());
    if (entry.Read() != ERROR_SUCCESS || entry.m_serviceClass == 0 || entry.m_serviceClass > 0xFFFF) continue;
    GUID uuid{};
    BtMakeBaseUuid(static_cast<WORD>(entry.m_serviceClass), &uuid);
    services.push_back(uuid);
  }
  return TRUE;
}

BOOL MsLookupDeviceNameAndClass(const BD_ADDR address, DEV_CLASS devClass, char* name) {
  DWORD classOfDevice = 0;
  BSTR wide = nullptr;
  if (!MsGetDeviceInfo(address, nullptr, nullptr, nullptr, &classOfDevice, &wide)) return FALSE;
  const std::string utf8 = wide ? platform::text::Utf16ToUtf8(wide) : std::string();
  SysFreeString(wide);
  const size_t length = std::min<size_t>(utf8.size(), 247);
  std::memcpy(name, utf8.data(), length);
  name[length] = 0;
  devClass[0] = static_cast<BYTE>(classOfDevice >> 16);
  devClass[1] = static_cast<BYTE>(classOfDevice >> 8);
  devClass[2] = static_cast<BYTE>(classOfDevice);
  return TRUE;
}

}  // namespace tarnwell
