// What the installation leaves under HKEY_LOCAL_MACHINE "Software\Corvane": the installation
// record ("Install") and the Send-To choices ("Install\SendTo"). The installer writes them; the
// server reads them, and rewrites the record whole when it updates SmartDongle.
#pragma once

#include <span>
#include <string>

#include "tarnwell/config/cfg_level.h"

namespace tarnwell {

inline constexpr const char* kCorvanePath = "Software\\Corvane";

class CBTInstallCfg : public CBTCfgLevel<CBTInstallCfg, CBTCfg, LevelCompare::None> {
 public:
  CBTInstallCfg();
  static std::span<const cfg::Field<CBTInstallCfg>> Fields();

  std::string m_installDir;
  std::string m_zynVers;
  DWORD m_startPort = 3;
  std::string m_btExchgFldr;
  std::string m_btNetConnName;
  std::string m_customLogoBitmap;
  DWORD m_showUnplugDeviceDlg = 1;
  std::string m_displayName;
  DWORD m_servicePack = 0;
  FILETIME m_lastNonUpgradeInstallTime{};
  DWORD m_langId = 1033;
  DWORD m_smartDongle = 0;
  std::string m_version;
  DWORD m_driverInstallMask = 0;
  DWORD m_profilePack = 0;
  DWORD m_zynUninstall = 0;
  DWORD m_easyPairIcon = 0;
};

class CBTInstallSendToCfg : public CBTCfgLevel<CBTInstallSendToCfg, CBTCfg, LevelCompare::None> {
 public:
  CBTInstallSendToCfg();
  static std::span<const cfg::Field<CBTInstallSendToCfg>> Fields();

  DWORD m_installSendToExplorer = 1;
  DWORD m_installSendToIe = 1;
  DWORD m_installSendToNotes = 1;
  DWORD m_installSendToOffice = 1;
  DWORD m_installSendToWab = 1;
};

// ProfilePack of the installation record.
DWORD BtGetProfilePack();
// The first character of the installation's VERSION as a decimal digit; 0 when it is none.
DWORD BtGetInstalledMajorVersion();

}  // namespace tarnwell
