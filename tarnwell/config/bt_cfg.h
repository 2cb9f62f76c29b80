// Configuration records. Every persistent setting of the server is a registry record: an object
// that knows its parent key path, its own subkey and its root (HKEY_CURRENT_USER unless set
// otherwise), and reads or writes all its values in one call. Objects hold no open key; each
// Read, Save and SaveAs opens and closes its own.
//
// Results are the registry's error codes (0 success, 2 a missing key, 5 access denied). A single
// missing value is no error: its field keeps what it held (the class default for a fresh object).
// Values are read and written one by one; the registry keeps each single value whole.
//
// Each level that adds values has its own IsEqual and CopyFrom (and == and != built on IsEqual),
// covering exactly the values that level names; the copy constructor and assignment of C++ copy
// every field.
#pragma once

#include <memory>
#include <string>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

namespace tarnwell {

inline constexpr DWORD BT_CFG_NAME_SIZE = 260;

inline constexpr const char* kBtConfigPath = "Software\\Corvane\\BTConfig";
inline constexpr const char* kServicesPath = "Software\\Corvane\\BTConfig\\Services";
inline constexpr const char* kApplicationsPath = "Software\\Corvane\\BTConfig\\Applications";

class CBTCfg {
 public:
  CBTCfg() = default;
  CBTCfg(const char* subkey, const char* path);
  virtual ~CBTCfg() = default;
  CBTCfg(const CBTCfg&) = default;
  CBTCfg& operator=(const CBTCfg&) = default;

  // Opens path\subkey (the path itself for an empty subkey) with KEY_READ and runs GetAll.
  virtual LONG Read();
  // Creates path\subkey and runs PutAll; this object's subkey does not change.
  virtual LONG SaveAs(const char* subkey);
  // Creates path\subkey and runs PutAll; an empty subkey is first given a new number
  // (BtCfgNewNumberedKey), which the object keeps.
  virtual LONG Save();
  virtual LONG GetAll(HKEY key) = 0;
  virtual LONG PutAll(HKEY key) = 0;
  virtual void SetRootKey(HKEY root) { m_root = root; }

  // Root, subkey and path (byte-wise, with case).
  bool IsEqual(const CBTCfg& other) const;
  void CopyFrom(const CBTCfg& other);
  friend bool operator==(const CBTCfg& a, const CBTCfg& b) { return a.IsEqual(b); }

  // The first entry under path (in enumeration order, under this object's root) whose "UUID" is
  // uuid and, when a name is given, whose "Name" is that name; TRUE and its subkey name, else
  // FALSE and an empty name. Entries that cannot be opened are skipped.
  BOOL FindByUuid(std::string& subkey, const char* path, DWORD uuid, const char* name = nullptr) const;
  // The same, comparing the GUID parsed from each entry's "GUID" text.
  BOOL FindByGuid(std::string& subkey, const char* path, const GUID& guid, const char* name = nullptr) const;

  std::string KeyPath() const;

  std::string m_path;
  std::string m_subkey;
  HKEY m_root = HKEY_CURRENT_USER;
};

// The values common to configured services and client applications.
class CBTAppSrvCfg : public CBTCfg {
 public:
  LONG GetAll(HKEY key) override;
  LONG PutAll(HKEY key) override;

  // UUID, the security values, GUID, Name, Description, then the base.
  bool IsEqual(const CBTAppSrvCfg& other) const;
  // The base, UUID, the security values, GUID and its text, Name, PropertiesDll, Description,
  // StatusDll.
  void CopyFrom(const CBTAppSrvCfg& other);
  friend bool operator==(const CBTAppSrvCfg& a, const CBTAppSrvCfg& b) { return a.IsEqual(b); }

  DWORD m_defaultRadio = 1;
  DWORD m_uuid = 0;
  GUID m_guid{};
  DWORD m_authorization = 0;
  DWORD m_authentication = 0;
  DWORD m_encryption = 0;
  DWORD m_securityId = 0;
  std::string m_name;
  std::string m_statusDll;
  std::string m_propertiesDll;
  std::string m_guidText;
  std::string m_description;
  DWORD m_installOnDemand = 1;

 protected:
  CBTAppSrvCfg(const char* subkey, const char* path);
  // Resolves an empty subkey to the first entry of the class's UUID (and name) under the path,
  // then reads; 2 when there is none.
  LONG ReadFirstOf(DWORD uuid, const char* name);
};

// One configured local service (BTConfig\Services).
class CBTServiceCfg : public CBTAppSrvCfg {
 public:
  explicit CBTServiceCfg(const char* subkey = nullptr);

  LONG GetAll(HKEY key) override;
  LONG PutAll(HKEY key) override;
  bool IsEqual(const CBTServiceCfg& other) const;
  void CopyFrom(const CBTServiceCfg& other);
  friend bool operator==(const CBTServiceCfg& a, const CBTServiceCfg& b) { return a.IsEqual(b); }

  using CBTCfg::FindByUuid;
  BOOL FindByUuid(std::string& subkey, DWORD uuid, const char* name = nullptr) const;

  DWORD m_auto = 0;
  DWORD m_doNotUseMicrosoftDevice = 0;  // read only
};

// One configured client application (BTConfig\Applications).
class CBTAppCfg : public CBTAppSrvCfg {
 public:
  explicit CBTAppCfg(const char* subkey = nullptr);

  // A copy of the whole record, of its own class.
  virtual std::unique_ptr<CBTAppCfg> Clone() const { return std::make_unique<CBTAppCfg>(*this); }

  using CBTCfg::FindByGuid;
  using CBTCfg::FindByUuid;
  BOOL FindByUuid(std::string& subkey, DWORD uuid, const char* name = nullptr) const;
  BOOL FindByGuid(std::string& subkey, const GUID& guid, const char* name = nullptr) const;
  // With an empty subkey, reads the first application of that UUID; 2 when there is none.
  LONG ReadByUuid(DWORD uuid);
};

// The "UUID" of path\subkey under HKEY_CURRENT_USER; 0 when the key or the value is missing.
DWORD BtCfgGetUuid(const char* subkey, const char* path);
DWORD BtCfgGetUuid(const char* applicationSubkey);

// Opens path under root with KEY_WRITE and deletes its direct subkey (which must have none of its
// own); the error of the open, else 0.
LONG BtRegDeleteSubKey(const char* subkey, const char* path, HKEY root);

// Gives path under root a new numbered subkey "0001", "0002" ...: one above the highest number
// present (gaps are not reused), created here. Empty name and the registry's error on failure.
LONG BtCfgNewNumberedKey(std::string& subkey, const char* path, HKEY root);

// The base UUID of the radio's service classes with the 16-bit class in Data1.
void BtMakeBaseUuid(WORD uuid16, GUID* uuid);

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters, hex digits of either case);
// anything else leaves guid unchanged.
void BtGuidFromString(GUID* guid, const char* text);

}  // namespace tarnwell
