// The auto-connect record of one virtual COM port: BTConfig\AutoConnect\<port as "%4.4d">, kept
// both per user and machine-wide.
#pragma once

#include <span>
#include <string>

#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/config/cfg_level.h"

namespace tarnwell {

class CBTAutoConnect : public CBTCfgLevel<CBTAutoConnect, CBTCfg, LevelCompare::None> {
 public:
  explicit CBTAutoConnect(DWORD port);

  // Saves under HKEY_CURRENT_USER; when that succeeds, again under HKEY_LOCAL_MACHINE (the object
  // stays rooted there) and returns that result.
  LONG Save() override;

  static std::span<const cfg::Field<CBTAutoConnect>> Fields();

  DWORD m_port;
  std::string m_serviceName;
  BD_ADDR m_bdAddress{};
  DEV_CLASS m_bdDevClass{};
  std::string m_bdName;
  DWORD m_uuid = 0;
  DWORD m_securityId = 0;
  DWORD m_securityLevel = 0;
  DWORD m_mtu = 0;
  GUID m_classId{};
  DWORD m_useMsDevice = 0;
};

}  // namespace tarnwell
