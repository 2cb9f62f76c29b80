#include "tarnwell/config/device_cfg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/bytes.h"
#include "platform/crypt/secret_bytes.h"
#include "tarnwell/config/install_cfg.h"
#include "tarnwell/config/protected_values.h"

namespace tarnwell {

using namespace cfg;

namespace {

using D = CBTDevCfg;

// Written before the link key.
const Field<D> kDeviceFieldsBeforeKey[] = {
    BinaryText("Name", &D::m_name, 248),
    Bytes<&D::m_class>("DevClass"),
    Bytes<&D::m_features>("Features"),
    Dword("TimeStamp", &D::m_timeStamp),
    BinaryText("FTPAuthorizationExpires", &D::m_ftpAuthorizationExpires, 260),
    BinaryText("OPPAuthorizationExpires", &D::m_oppAuthorizationExpires, 260),
    BinaryText("BIPAuthorizationExpires", &D::m_bipAuthorizationExpires, 260),
    BinaryText("BPPAuthorizationExpires", &D::m_bppAuthorizationExpires, 260),
    Dword("DoNotAutoConfigure", &D::m_doNotAutoConfigure),
};

// Written after it.
const Field<D> kDeviceFieldsAfterKey[] = {
    Dword("AllowWakeup", &D::m_allowWakeup),
    Dword("HidDisabled", &D::m_hidDisabled),
    Dword("DefaultAudio", &D::m_defaultAudio),
    Dword("Manufacturer", &D::m_manufacturer, 0xFFFFFFFF),
    Dword("LmpVersion", &D::m_lmpVersion),
    Dword("LmpSubVersion", &D::m_lmpSubVersion),
    Dword("MVLTStack", &D::m_mvltStack),
    BinaryText("Code", &D::m_code, 260),
    BinaryText("RemoteName", &D::m_remoteName, 248),
    Dword("HandsfreeCfg", &D::m_handsfreeCfg, 2),
    Dword("ConnectHfIfAvConnected", &D::m_connectHfIfAvConnected),
    Dword("HandsFreeVersion", &D::m_handsFreeVersion),
    Dword("PopUpGenForAccessPIM", &D::m_popUpGenForAccessPim),
    Dword("ShowUI", &D::m_showUi, 1),
    Dword("DisableCallNumber", &D::m_disableCallNumber),
    Dword("ManualDun", &D::m_manualDun),
    Dword("DesktopShortcutRemovedByZYN", &D::m_desktopShortcutRemovedByZyn, 1),
    Dword("ProgramFilesShortcutRemovedByZYN", &D::m_programFilesShortcutRemovedByZyn, 1),
};

using U = CBTDevPerUserCfg;

const Field<U> kPerUserFields[] = {
    Protected("OAPPAuthenticationUserId", &U::m_obexUserId, 260, kWholeField),
    Protected("OAPPAuthenticationPassword", &U::m_obexPassword, 260, kWholeField),
    Dword("AutoAuthorize", &U::m_autoAuthorize),
};

void ClearLinkKey(CBTDevCfg& device) {
  platform::crypt::Wipe(device.m_linkKey, sizeof device.m_linkKey);
  device.m_linkKeyPresent = 0;
}

std::string LinkKeyEntry(const BD_ADDR device, const BD_ADDR radio) {
  return std::string(kLinkKeysPath) + "\\" + BtDeviceKeyName(device) + "\\" + BtDeviceKeyName(radio);
}

// The subkey name of a record: its own, or the key name of its address when emptied.
void NameAfterAddress(std::string& subkey, const BD_ADDR address) {
  if (subkey.empty()) subkey = BtDeviceKeyName(address);
}

std::string UserDeviceKey(const CBTDevPerUserCfg& device) {
  return BtCfgJoin(kDevicesPath, device.m_subkey.empty() ? BtDeviceKeyName(device.m_address) : device.m_subkey);
}

}  // namespace

std::string BtDeviceKeyName(const BD_ADDR a) {
  char name[18];
  std::snprintf(name, sizeof name, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return name;
}

bool BtParseDeviceKeyName(const char* name, BD_ADDR address) {
  std::memset(address, 0, 6);
  if (!name || std::strlen(name) != 17) return false;
  BD_ADDR parsed{};
  for (int i = 0; i < 6; ++i) {
    const char* at = name + 3 * i;
    if (i < 5 && at[2] != ':') return false;
    int value = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = at[j];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    parsed[i] = static_cast<std::uint8_t>(value);
  }
  std::memcpy(address, parsed, 6);
  return true;
}

CBTDevCfg::CBTDevCfg(const char* addressText) : CBTCfg(addressText, kDevicesPath) {
  m_root = HKEY_LOCAL_MACHINE;
  BtParseDeviceKeyName(addressText, m_address);
}

LONG CBTDevCfg::Save() {
  NameAfterAddress(m_subkey, m_address);
  return CBTCfg::Save();
}

LONG CBTDevCfg::GetAll(HKEY key) {
  ReadFields<D>(key, *this, kDeviceFieldsBeforeKey);
  ReadFields<D>(key, *this, kDeviceFieldsAfterKey);
  for (DWORD* flag : {&m_allowWakeup, &m_hidDisabled, &m_defaultAudio}) *flag = *flag ? 1 : 0;
  if (ReadProtectedBytes(key, "LinkKey", m_linkKey, sizeof m_linkKey))
    m_linkKeyPresent = 1;
  else
    ClearLinkKey(*this);
  return ERROR_SUCCESS;
}

LONG CBTDevCfg::PutAll(HKEY key) {
  WriteFields<D>(key, *this, kDeviceFieldsBeforeKey);
  if (!m_linkKeyPresent) {
    RegDeleteValueA(key, "LinkKey");
  } else if (BtRegSetProtectedValue(key, "LinkKey", 0, REG_BINARY, m_linkKey, sizeof m_linkKey) != ERROR_SUCCESS) {
    RegDeleteValueA(key, "LinkKey");
    ClearLinkKey(*this);
  }
  return WriteFields<D>(key, *this, kDeviceFieldsAfterKey);
}

BOOL CBTDevCfg::UpdateName(const char* name) {
  if (!name) return FALSE;
  std::string& current = m_remoteName.empty() ? m_name : m_remoteName;
  if (current == name) return FALSE;
  current.assign(name, std::min<std::size_t>(std::strlen(name), 247));
  return TRUE;
}

CBTDevPerUserCfg::CBTDevPerUserCfg(const char* addressText) : CBTCfgLevel(addressText, kDevicesPath) {
  BtParseDeviceKeyName(addressText, m_address);
}

std::span<const Field<U>> CBTDevPerUserCfg::Fields() { return kPerUserFields; }

LONG CBTDevPerUserCfg::Save() {
  NameAfterAddress(m_subkey, m_address);
  return CBTCfg::Save();
}

LONG CBTDevPerUserCfg::GetTrustedMask() {
  CfgKey key;
  const LONG status = key.Open(HKEY_CURRENT_USER, UserDeviceKey(*this), KEY_READ);
  if (status != ERROR_SUCCESS) return status;
  BYTE mask[8];
  if (ReadProtectedBytes(key.get(), "TrustedMaskUser", mask, sizeof mask)) {
    m_trustedMaskLow = platform::bytes::LoadU32Le(mask);
    m_trustedMaskHigh = platform::bytes::LoadU32Le(mask + 4);
  }
  return ERROR_SUCCESS;
}

LONG CBTDevPerUserCfg::SetTrustedMask(DWORD low, DWORD high) {
  CfgKey key;
  const LONG status = key.Create(HKEY_CURRENT_USER, UserDeviceKey(*this), KEY_WRITE);
  if (status != ERROR_SUCCESS) return status;
  m_trustedMaskLow = low;
  m_trustedMaskHigh = high;
  BYTE mask[8];
  platform::bytes::StoreU32Le(mask, low);
  platform::bytes::StoreU32Le(mask + 4, high);
  return BtRegSetProtectedValue(key.get(), "TrustedMaskUser", 0, REG_BINARY, mask, sizeof mask);
}

DWORD BtCfgGetDeviceDword(const BD_ADDR address, const char* name) {
  CfgKey key;
  DWORD value = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, BtCfgJoin(kDevicesPath, BtDeviceKeyName(address)), KEY_READ) == ERROR_SUCCESS)
    ReadDword(key.get(), name, value);
  return value;
}

void BtCfgSetDeviceDword(const BD_ADDR address, const char* name, DWORD value) {
  CfgKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, BtCfgJoin(kDevicesPath, BtDeviceKeyName(address)), KEY_WRITE) == ERROR_SUCCESS)
    WriteDword(key.get(), name, value);
}

void BtDeleteDeviceRecord(const BD_ADDR address) {
  CfgKey devices;
  if (devices.Open(HKEY_LOCAL_MACHINE, kDevicesPath, KEY_WRITE) == ERROR_SUCCESS)
    RegDeleteTreeA(devices.get(), BtDeviceKeyName(address).c_str());
}

BOOL BtGetLinkKey(const BD_ADDR device, const BD_ADDR radio, LINK_KEY key) {
  bool entryExists = false;
  bool found = false;
  {
    CfgKey entry;
    if (entry.Open(HKEY_LOCAL_MACHINE, LinkKeyEntry(device, radio), KEY_READ) == ERROR_SUCCESS) {
      entryExists = true;
      found = ReadProtectedBytes(entry.get(), "LinkKey", key, 16);
    }
  }
  if (!found) {
    CBTDevCfg record(BtDeviceKeyName(device).c_str());
    record.Read();
    if (record.m_linkKeyPresent) {
      std::memcpy(key, record.m_linkKey, 16);
      found = true;
    }
  }
  if (!found && entryExists) BtDeleteLinkKey(device, radio);
  return found ? TRUE : FALSE;
}

BOOL BtHasLinkKey(const BD_ADDR device, const BD_ADDR radio) {
  CfgKey entry;
  if (entry.Open(HKEY_LOCAL_MACHINE, LinkKeyEntry(device, radio), KEY_READ) == ERROR_SUCCESS) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (QueryValueType(entry.get(), "LinkKey", type, size) && type == REG_BINARY) return TRUE;
  }
  if (BtGetInstalledMajorVersion() >= 5) return FALSE;
  CBTDevCfg record(BtDeviceKeyName(device).c_str());
  record.Read();
  return record.m_linkKeyPresent ? TRUE : FALSE;
}

void BtDeleteLinkKey(const BD_ADDR device, const BD_ADDR radio) {
  {
    CfgKey deviceKey;
    if (deviceKey.Open(HKEY_LOCAL_MACHINE, BtCfgJoin(kLinkKeysPath, BtDeviceKeyName(device)), KEY_WRITE) ==
        ERROR_SUCCESS)
      RegDeleteTreeA(deviceKey.get(), BtDeviceKeyName(radio).c_str());
  }
  CBTDevCfg record(BtDeviceKeyName(device).c_str());
  record.Read();
  ClearLinkKey(record);
  record.Save();
}

}  // namespace tarnwell
