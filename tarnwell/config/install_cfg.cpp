/*
 * Binds the values of the installation record and of the Send-To choices to the members of two
 * classes, through one field table for each. The constructors fix the subkey and the machine-wide
 * root, and Fields hands the table to the shared base. The two free functions build a fresh
 * record, read it and return one value, so each call sees the registry as it is then.
 */
#include "tarnwell/config/install_cfg.h"

namespace tarnwell {

using namespace cfg;

namespace {

using R = CBTInstallCfg;

// A default given here repeats the initialiser of the member in the header, as 1033 does for
// LangID and 3 for StartPort. Change both together.
const Field<R> kInstallFields[] = {
    Text("INSTALLDIR", &R::m_installDir, 260),
    Text("ZYNVERS", &R::m_zynVers, 260),
    Dword("StartPort", &R::m_startPort, 3),
    Text("BT_EXCHG_FLDR", &R::m_btExchgFldr, 260),
    Text("BT_NET_CONN_NAME", &R::m_btNetConnName, 260),
    Text("CustomLogoBitmap", &R::m_customLogoBitmap, 260),
    Dword("ShowUnplugDeviceDlg", &R::m_showUnplugDeviceDlg, 1),
    Text("DisplayName", &R::m_displayName, 260),
    Dword("ServicePack", &R::m_servicePack),
    FileTime("LastNonUpgradeInstallTime", &R::m_lastNonUpgradeInstallTime),
    Dword("LangID", &R::m_langId, 1033),
    Dword("SmartDongle", &R::m_smartDongle),
    Text("VERSION", &R::m_version, 260),
    Dword("DriverInstallMask", &R::m_driverInstallMask),
    Dword("ProfilePack", &R::m_profilePack),
    Dword("ZYNUninstall", &R::m_zynUninstall),
    Dword("EasyPairIcon", &R::m_easyPairIcon),
};

using S = CBTInstallSendToCfg;

const Field<S> kSendToFields[] = {
    Dword("InstallSendToExplorer", &S::m_installSendToExplorer, 1),
    Dword("InstallSendToIE", &S::m_installSendToIe, 1),
    Dword("InstallSendToNotes", &S::m_installSendToNotes, 1),
    Dword("InstallSendToOffice", &S::m_installSendToOffice, 1),
    Dword("InstallSendToWAB", &S::m_installSendToWab, 1),
};

}  // namespace

// m_root is inherited, so it can't stand in the initialiser list and is set in the body.
CBTInstallCfg::CBTInstallCfg() : CBTCfgLevel("Install", kCorvanePath) { m_root = HKEY_LOCAL_MACHINE; }
std::span<const Field<R>> CBTInstallCfg::Fields() { return kInstallFields; }

CBTInstallSendToCfg::CBTInstallSendToCfg() : CBTCfgLevel("Install\\SendTo", kCorvanePath) {
  m_root = HKEY_LOCAL_MACHINE;
}
std::span<const Field<S>> CBTInstallSendToCfg::Fields() { return kSendToFields; }

DWORD BtGetProfilePack() {
  CBTInstallCfg install;
  // The result is not checked: without a record the member keeps its initial 0, which is then the
  // answer.
  install.Read();
  return install.m_profilePack;
}

DWORD BtGetInstalledMajorVersion() {
  CBTInstallCfg install;
  install.Read();
  // An empty version becomes a zero character, which fails the digit test below and gives 0.
  const char first = install.m_version.empty() ? '\0' : install.m_version[0];
  return first >= '0' && first <= '9' ? static_cast<DWORD>(first - '0') : 0;
}

}  // namespace tarnwell
