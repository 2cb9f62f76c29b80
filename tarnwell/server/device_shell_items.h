// The computer folder's items of paired devices in Windows-stack mode: each device that offers a
// file service (object push, file transfer or imaging, as Windows lists its installed services)
// and whose class the installer service registered appears as a subkey of the user's
// "...\Explorer\MyComputer\NameSpace"; items of devices that no longer qualify go.
//
// Every routine traces through the log callback (null drops the lines) and ends only the step
// that failed. NotifyShell finds the item in the shell's computer folder by its display name and
// announces it as a folder and an item made or gone.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/server/log_callback.h"

namespace tarnwell {

using MyCompLog = BtLogCallback;

inline constexpr const char* kDeviceClassListKey = "CLSID\\{B4809678-1C71-48ad-9EA3-460B68E79D3C}";
inline constexpr const char* kMyCompNameSpaceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace";

// The device class list read from the registry.
class CZynDevClsids {
 public:
  struct Entry {
    ULONGLONG address = 0;
    GUID clsid{};
    BOOL installed = FALSE;
  };
  explicit CZynDevClsids(MyCompLog log) : m_log(log) { init(); }
  virtual ~CZynDevClsids() = default;
  void init();
  const Entry* Find(const GUID& clsid) const;
  const Entry* Find(ULONGLONG address) const;

  std::vector<Entry> m_entries;
  MyCompLog m_log;
};

// The GUID of "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}" text; all zero when the text
// does not give all eleven fields.
GUID BtParseClsidText(const char* text);
std::string BtClsidText(const GUID& guid);

void UpdateMyCompItems(MyCompLog log);
void DeleteDisabledMyCompItems(MyCompLog log);
void CreateEnabledMyCompItems(MyCompLog log);
BOOL IsServiceInstalled(MyCompLog log, ULONGLONG address);
BOOL NotifyShell(MyCompLog log, BOOL removal, ULONGLONG address);
BOOL GetItemName(MyCompLog log, ULONGLONG address, char* name, DWORD size);
LONG MyRegDeleteKeyExW(HKEY key, const char16_t* subkey, MyCompLog log);

}  // namespace tarnwell
