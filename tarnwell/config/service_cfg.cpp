#include "tarnwell/config/service_cfg.h"

#include <vector>

#include "tarnwell/config/cfg_iterator.h"

namespace tarnwell {

using namespace cfg;

namespace {

constexpr unsigned C = kCompared;

const Field<CBTSPPServiceCfg> kSppFields[] = {
    Dword("ComPortNumber", &CBTSPPServiceCfg::m_comPortNumber, 0, C),
    Dword("UserInstalled", &CBTSPPServiceCfg::m_userInstalled, 0, C),
};

const Field<CBTLAPServiceCfg> kLapFields[] = {
    Dword("NetworkMode", &CBTLAPServiceCfg::m_networkMode, 1, C),
    Text("NetworkAccessDescription", &CBTLAPServiceCfg::m_networkAccessDescription, 259, C),
};

const Field<CBTOPPServiceCfg> kOppFields[] = {
    Text("DefaultBusinessCard", &CBTOPPServiceCfg::m_defaultBusinessCard, 520, C),
    Text("InboxDirectory", &CBTOPPServiceCfg::m_inboxDirectory, 260, C),
    Dword("AcceptBusinessCards", &CBTOPPServiceCfg::m_acceptBusinessCards, 0, C),
    Dword("AcceptCalendarItems", &CBTOPPServiceCfg::m_acceptCalendarItems, 0, C),
    Dword("AcceptEmailMessages", &CBTOPPServiceCfg::m_acceptEmailMessages, 0, C),
    Dword("AcceptNotes", &CBTOPPServiceCfg::m_acceptNotes, 0, C),
    Dword("AcceptOther", &CBTOPPServiceCfg::m_acceptOther, 0, C),
    Dword("SendBusinessCardOnRequest", &CBTOPPServiceCfg::m_sendBusinessCardOnRequest, 0, C),
};

const Field<CBTBIPServiceCfg> kBipFields[] = {
    Text("InboxDirectory", &CBTBIPServiceCfg::m_inboxDirectory, 260, C),
};

const Field<CBTFTPServiceCfg> kFtpFields[] = {
    Text("Root", &CBTFTPServiceCfg::m_root, 260, C),
    Dword("FlistFormat", &CBTFTPServiceCfg::m_flistFormat, 0, C | kReadOnly),
    Dword("DenyHiddenAccess", &CBTFTPServiceCfg::m_denyHiddenAccess, 1, C),
    Dword("DenyReadOnlyAccess", &CBTFTPServiceCfg::m_denyReadOnlyAccess, 1, C),
};

const Field<CBTVDPServiceCfg> kVdpFields[] = {
    Text("UserSinkApp", &CBTVDPServiceCfg::m_userSinkApp, 260, C),
    Dword("DefaultAction", &CBTVDPServiceCfg::m_defaultAction, 1, C),
    Dword("WaitForRegisterTimeout", &CBTVDPServiceCfg::m_waitForRegisterTimeout, 0, C),
    Dword("VdpReconnect", &CBTVDPServiceCfg::m_vdpReconnect, 0, C),
    Bytes<&CBTVDPServiceCfg::m_lastVdpSource>("LastVdpSource", C),
};

const Field<CBTSYNCServiceCfg> kSyncFields[] = {
    Text("LocalStoreDirectory", &CBTSYNCServiceCfg::m_localStoreDirectory, 260, C),
    Dword("SyncBusinessCards", &CBTSYNCServiceCfg::m_syncBusinessCards, 0, C),
    Dword("SyncCalendarItems", &CBTSYNCServiceCfg::m_syncCalendarItems, 0, C),
    Dword("SyncEmailMessages", &CBTSYNCServiceCfg::m_syncEmailMessages, 0, C),
    Dword("SyncNotes", &CBTSYNCServiceCfg::m_syncNotes, 0, C),
};

const Field<CBTHSPServiceCfg> kHspFields[] = {
    Text("HfpName", &CBTHSPServiceCfg::m_hfpName, 260, kPreset),
    Text("AvName", &CBTHSPServiceCfg::m_avName, 260, kPreset),
    Dword("SendCkpdToDisconnect", &CBTHSPServiceCfg::m_sendCkpdToDisconnect),
};

const Field<CBTHAGServiceCfg> kHagFields[] = {
    Bytes<&CBTHAGServiceCfg::m_bdAddress>("BDAddress", C | kPreset),
    Dword("ConnectedUUID", &CBTHAGServiceCfg::m_connectedUuid, 0, C | kPreset),
};

const Field<CBTPrintServiceCfg> kPrintFields[] = {
    Text("PrinterName", &CBTPrintServiceCfg::m_printerName, 260, C),
    Text("TempDirectory", &CBTPrintServiceCfg::m_tempDirectory, 260, C),
};

void ClearSecurity(CBTAppSrvCfg& record) { record.m_authorization = record.m_authentication = record.m_encryption = 0; }

}  // namespace

CBTSPPServiceCfg::CBTSPPServiceCfg(const char* subkey) : CBTCfgLevel(subkey) { SetOwnDefaults(); }
std::span<const Field<CBTSPPServiceCfg>> CBTSPPServiceCfg::Fields() { return kSppFields; }

CBTModemServiceCfg::CBTModemServiceCfg(const char* subkey, const char* baudRateName)
    : CBTServiceCfg(subkey), m_baudRateName(baudRateName) {}

LONG CBTModemServiceCfg::GetAll(HKEY key) {
  CBTServiceCfg::GetAll(key);
  ReadDword(key, "ModemComPortNumber", m_modemComPortNumber);
  ReadDword(key, "FlowControl", m_flowControl);
  ReadDword(key, m_baudRateName, m_baudRate);
  return ERROR_SUCCESS;
}

LONG CBTModemServiceCfg::PutAll(HKEY key) {
  CBTServiceCfg::PutAll(key);
  WriteDword(key, "ModemComPortNumber", m_modemComPortNumber);
  WriteDword(key, "FlowControl", m_flowControl);
  return WriteDword(key, m_baudRateName, m_baudRate);
}

bool CBTModemServiceCfg::IsEqual(const CBTModemServiceCfg& other) const {
  return CBTServiceCfg::IsEqual(other) && m_modemComPortNumber == other.m_modemComPortNumber &&
         m_flowControl == other.m_flowControl && m_baudRate == other.m_baudRate;
}

void CBTModemServiceCfg::CopyFrom(const CBTModemServiceCfg& other) {
  CBTServiceCfg::CopyFrom(other);
  m_modemComPortNumber = other.m_modemComPortNumber;
  m_flowControl = other.m_flowControl;
  m_baudRate = other.m_baudRate;
}

CBTDUNServiceCfg::CBTDUNServiceCfg(const char* subkey) : CBTModemServiceCfg(subkey, "Baudrate") {}
CBTFAXServiceCfg::CBTFAXServiceCfg(const char* subkey) : CBTModemServiceCfg(subkey, "BaudRate") {}

CBTLAPServiceCfg::CBTLAPServiceCfg(const char* subkey) : CBTServiceOfClass(subkey) { SetOwnDefaults(); }
std::span<const Field<CBTLAPServiceCfg>> CBTLAPServiceCfg::Fields() { return kLapFields; }

CBTOPPServiceCfg::CBTOPPServiceCfg(const char* subkey) : CBTServiceOfClass(subkey) {
  SetOwnDefaults();
  ClearSecurity(*this);
}
std::span<const Field<CBTOPPServiceCfg>> CBTOPPServiceCfg::Fields() { return kOppFields; }

CBTBIPServiceCfg::CBTBIPServiceCfg(const char* subkey) : CBTServiceOfClass(subkey) {
  SetOwnDefaults();
  ClearSecurity(*this);
}
std::span<const Field<CBTBIPServiceCfg>> CBTBIPServiceCfg::Fields() { return kBipFields; }

CBTFTPServiceCfg::CBTFTPServiceCfg(const char* subkey) : CBTServiceOfClass(subkey) { SetOwnDefaults(); }
std::span<const Field<CBTFTPServiceCfg>> CBTFTPServiceCfg::Fields() { return kFtpFields; }

CBTVDPServiceCfg::CBTVDPServiceCfg(const char* subkey) : CBTServiceOfClass(subkey) { SetOwnDefaults(); }
std::span<const Field<CBTVDPServiceCfg>> CBTVDPServiceCfg::Fields() { return kVdpFields; }

void CBTVDPServiceCfg::SaveReconnectInfo() {
  if (m_subkey.empty()) return;
  CfgKey key;
  if (key.Open(m_root, KeyPath(), KEY_WRITE) != ERROR_SUCCESS) return;
  WriteDword(key.get(), "VdpReconnect", m_vdpReconnect);
  WriteBytes(key.get(), "LastVdpSource", m_lastVdpSource, sizeof m_lastVdpSource);
}

CBTSYNCServiceCfg::CBTSYNCServiceCfg(const char* subkey) : CBTServiceOfClass(subkey) { SetOwnDefaults(); }
std::span<const Field<CBTSYNCServiceCfg>> CBTSYNCServiceCfg::Fields() { return kSyncFields; }

CBTHSPServiceCfg::CBTHSPServiceCfg() : CBTServiceOfClass(nullptr) { SetOwnDefaults(); }
std::span<const Field<CBTHSPServiceCfg>> CBTHSPServiceCfg::Fields() { return kHspFields; }

CBTHAGServiceCfg::CBTHAGServiceCfg() : CBTServiceOfClass(nullptr) { SetOwnDefaults(); }
std::span<const Field<CBTHAGServiceCfg>> CBTHAGServiceCfg::Fields() { return kHagFields; }

CBTPrintServiceCfg::CBTPrintServiceCfg(const char* subkey) : CBTServiceOfClass(subkey) { SetOwnDefaults(); }
std::span<const Field<CBTPrintServiceCfg>> CBTPrintServiceCfg::Fields() { return kPrintFields; }

BOOL BtClearAudioServicesAutoStart() {
  std::vector<std::string> names;
  {
    CBTServiceCfgIterator services;
    std::string name;
    while (services.GetNext(name)) names.push_back(name);
  }
  BOOL changed = FALSE;
  for (const std::string& name : names) {
    CBTServiceCfg service(name.c_str());
    if (service.Read() != ERROR_SUCCESS || !service.m_auto) continue;
    const DWORD uuid = service.m_uuid;
    if (uuid != 0x1108 && uuid != 0x1112 && uuid != 0x111E && uuid != 0x111F) continue;
    service.m_auto = 0;
    service.Save();
    changed = TRUE;
  }
  return changed;
}

}  // namespace tarnwell
