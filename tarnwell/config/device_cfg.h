// Remote devices: the machine-wide record of each device met or paired (HKEY_LOCAL_MACHINE
// BTConfig\Devices\<address>), the per-user record (the same path under HKEY_CURRENT_USER), and the
// link-key store (HKEY_LOCAL_MACHINE BTConfig\LinkKeys\<device>\<local radio>). A device's key
// name is its address as six lowercase two-digit hex bytes joined by colons, most significant
// first ("00:0a:3a:12:34:56"); upper-case digits are read too.
#pragma once

#include <span>
#include <string>

#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/config/cfg_level.h"

namespace tarnwell {

inline constexpr const char* kDevicesPath = "Software\\Corvane\\BTConfig\\Devices";
inline constexpr const char* kLinkKeysPath = "Software\\Corvane\\BTConfig\\LinkKeys";

std::string BtDeviceKeyName(const BD_ADDR address);
// Parses a device key name into address; false (address zero) when the text is no address.
bool BtParseDeviceKeyName(const char* name, BD_ADDR address);

// Texts are kept as REG_BINARY with their terminator; the link key as a protected value.
// IsEqual and CopyFrom are those of CBTCfg (root, subkey, path).
class CBTDevCfg : public CBTCfg {
 public:
  explicit CBTDevCfg(const char* addressText);

  // An empty subkey is first set to the key name of the address.
  LONG Save() override;
  // Reads the values, then the link key (a missing or unreadable one clears the key and its
  // flag, so the next Save removes it) and makes the three switches 0 or 1.
  LONG GetAll(HKEY key) override;
  // Writes the values in their order; the link key after "DoNotAutoConfigure": deleted without
  // the flag, else sealed (a failed seal deletes it and clears the key). The last write's result.
  LONG PutAll(HKEY key) override;

  // Takes a name reported by the device: compared with RemoteName when that is set (the user
  // named the device), else with Name; when it differs, stores at most 247 bytes of it in that
  // member and returns TRUE (the caller saves).
  BOOL UpdateName(const char* name);

  // Whether the device may use the phone book: only HandsfreeCfg 2 allows it.
  bool AllowsPhoneBookAccess() const { return m_handsfreeCfg == 2; }

  BD_ADDR m_address{};
  std::string m_name;
  DEV_CLASS m_class{};
  BYTE m_features[8]{};
  LINK_KEY m_linkKey{};
  DWORD m_linkKeyPresent = 0;
  DWORD m_timeStamp = 0;
  std::string m_ftpAuthorizationExpires;
  std::string m_oppAuthorizationExpires;
  std::string m_bipAuthorizationExpires;
  std::string m_bppAuthorizationExpires;
  DWORD m_doNotAutoConfigure = 0;
  DWORD m_allowWakeup = 0;
  DWORD m_hidDisabled = 0;
  DWORD m_defaultAudio = 0;
  DWORD m_manufacturer = 0xFFFFFFFF;
  DWORD m_lmpVersion = 0;
  DWORD m_lmpSubVersion = 0;
  DWORD m_mvltStack = 0;
  std::string m_code;
  std::string m_remoteName;
  DWORD m_handsfreeCfg = 2;
  DWORD m_connectHfIfAvConnected = 0;
  DWORD m_handsFreeVersion = 0;
  DWORD m_popUpGenForAccessPim = 0;
  DWORD m_showUi = 1;
  DWORD m_disableCallNumber = 0;
  DWORD m_manualDun = 0;
  DWORD m_desktopShortcutRemovedByZyn = 1;
  DWORD m_programFilesShortcutRemovedByZyn = 1;
};

// The user's credentials and trust for one device. The credentials are protected values of the
// whole 260-byte field; the trusted mask is read and written only by Get/SetTrustedMask.
class CBTDevPerUserCfg : public CBTCfgLevel<CBTDevPerUserCfg, CBTCfg, LevelCompare::None> {
 public:
  explicit CBTDevPerUserCfg(const char* addressText);
  static std::span<const cfg::Field<CBTDevPerUserCfg>> Fields();

  LONG Save() override;

  // Reads "TrustedMaskUser" into the two words (left as they were when it is missing or does not
  // open); the registry error of opening the device's key.
  LONG GetTrustedMask();
  // Stores both words and writes them sealed, creating the device's key when missing; the error
  // of the open or create, or of the sealed write (ERROR_ENCRYPTION_FAILED when it cannot be
  // sealed).
  LONG SetTrustedMask(DWORD low, DWORD high);

  BD_ADDR m_address{};
  std::string m_obexUserId;
  std::string m_obexPassword;
  DWORD m_trustedMaskLow = 0;
  DWORD m_trustedMaskHigh = 0;
  DWORD m_autoAuthorize = 0;
};

// The REG_DWORD of exactly 4 bytes of that name in the device's key; 0 for anything else.
DWORD BtCfgGetDeviceDword(const BD_ADDR address, const char* name);
// Writes it into the device's existing key; nothing when the device has no key.
void BtCfgSetDeviceDword(const BD_ADDR address, const char* name, DWORD value);
// Deletes the device's machine key with all below it (its service cache included).
void BtDeleteDeviceRecord(const BD_ADDR address);

// The link key of the pairing of a device with a local radio: the store's entry, else the one kept
// in the device record. An entry that holds no readable key is removed. TRUE when found.
BOOL BtGetLinkKey(const BD_ADDR device, const BD_ADDR radio, LINK_KEY key);
// Whether the device is paired with this radio: its store entry holds a "LinkKey" value; before
// installed major version 5, also a key kept in the device record.
BOOL BtHasLinkKey(const BD_ADDR device, const BD_ADDR radio);
// Removes the pairing's store entry, and the key kept in the device record (the record is saved
// in any case, so one with defaults is made when there was none).
void BtDeleteLinkKey(const BD_ADDR device, const BD_ADDR radio);

}  // namespace tarnwell
