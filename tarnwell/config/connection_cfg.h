// Saved connections (HKEY_CURRENT_USER "Software\Corvane\Connections", one subkey per entry named
// by the entry): a shortcut to one service of one remote device with the client application's
// settings. The entry's key holds the application record's values (the record is chosen by the
// entry's "UUID") beside its own. The server reads, marks and deletes entries; it never makes one.
#pragma once

#include <memory>
#include <string>

#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell {

inline constexpr const char* kConnectionsPath = "Software\\Corvane\\Connections";

class CBTConnectionInfoCfg : public CBTCfg {
 public:
  explicit CBTConnectionInfoCfg(const char* name);
  CBTConnectionInfoCfg(const CBTConnectionInfoCfg& other);
  CBTConnectionInfoCfg& operator=(const CBTConnectionInfoCfg& other);

  // The first read makes the application record from the entry's "UUID"; later reads keep it.
  // Returns the result of the last value read.
  LONG GetAll(HKEY key) override;
  LONG PutAll(HKEY key) override;

  // The application records at the CBTAppCfg level, the base part, address, name, class,
  // DefaultConnection and Flags.
  bool IsEqual(const CBTConnectionInfoCfg& other) const;
  // Copies the other's application record at the CBTAppCfg level (its leaf values stay), the base
  // part and the entry's own values.
  void CopyFrom(const CBTConnectionInfoCfg& other);
  friend bool operator==(const CBTConnectionInfoCfg& a, const CBTConnectionInfoCfg& b) { return a.IsEqual(b); }

  BD_ADDR m_bdAddress{};
  DEV_CLASS m_bdDevClass{};
  std::string m_bdName;
  DWORD m_defaultConnection = 0;
  std::unique_ptr<CBTAppCfg> m_appCfg;
  DWORD m_flags = 0;

 private:
  void CopyOwnValues(const CBTConnectionInfoCfg& other);
};

// A new application record for a service class (serial, LAN access, dial-up, synchronisation,
// object push, fax, or the plain one), rooted at the connections path.
std::unique_ptr<CBTAppCfg> BtCreateAppCfgForUuid(DWORD uuid);

// Deletes the entry whose name equals name without regard to case; TRUE when one was deleted.
BOOL BtDeleteConnection(const char* name);

}  // namespace tarnwell
