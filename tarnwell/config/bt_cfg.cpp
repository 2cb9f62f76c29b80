/*
 * Implements the registry records shared by services and applications, along with the helpers that
 * search, number and delete their keys. Read and Save in the base class open or create the key and
 * pass it to the virtual GetAll and PutAll, where a derived level handles its parent's values
 * before its own. Lookups walk the entries under a path and yield a subkey name, which a record
 * then adopts as its own. An empty subkey means "not yet resolved" to ReadFirstOf, ReadByUuid and
 * Save: the first two search for an entry, while Save allocates a number.
 */
#include "tarnwell/config/bt_cfg.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base/guid.h"
#include "tarnwell/config/cfg_fields.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/cfg_registry.h"

namespace tarnwell {

namespace {

using namespace cfg;

// Read in this order; the GUID text is parsed and Description read after them.
const Field<CBTAppSrvCfg> kAppSrvFields[] = {
    Dword("UUID", &CBTAppSrvCfg::m_uuid),
    Dword("DefaultRadio", &CBTAppSrvCfg::m_defaultRadio, 1, kReadOnly),
    Dword("Authorization", &CBTAppSrvCfg::m_authorization),
    Dword("Authentication", &CBTAppSrvCfg::m_authentication),
    Dword("Encryption", &CBTAppSrvCfg::m_encryption),
    Dword("SecurityId", &CBTAppSrvCfg::m_securityId),
    Text("Name", &CBTAppSrvCfg::m_name, 260),
    Text("GUID", &CBTAppSrvCfg::m_guidText, 40),
    Text("StatusDll", &CBTAppSrvCfg::m_statusDll, 260),
    Text("PropertiesDll", &CBTAppSrvCfg::m_propertiesDll, 260),
    Text("Description", &CBTAppSrvCfg::m_description, 1040, kPreset),
    Dword("InstallOnDemand", &CBTAppSrvCfg::m_installOnDemand, 1),
};

const Field<CBTServiceCfg> kServiceFields[] = {
    Dword("Auto", &CBTServiceCfg::m_auto, 0, kCompared),
    Dword("DoNotUseMicrosoftDevice", &CBTServiceCfg::m_doNotUseMicrosoftDevice, 0, kReadOnly),
};

// The first entry under path whose values match; the entry's subkey name or empty.
template <class Match>
BOOL FindEntry(HKEY root, const char* path, std::string& subkey, Match match) {
  // Cleared first, so a search without a match leaves the name empty even if the caller passed in
  // an old one.
  subkey.clear();
  CBTCfgIterator entries(path, root);
  std::string name;
  while (entries.GetNext(name)) {
    CfgKey entry;
    if (entry.Open(root, BtCfgJoin(path, name), KEY_READ) != ERROR_SUCCESS) continue;
    if (match(entry.get())) {
      subkey = name;
      return TRUE;
    }
  }
  return FALSE;
}

// A null name accepts every entry. An empty name is a real condition: it matches only entries
// whose Name is empty or missing.
bool NameMatches(HKEY entry, const char* name) {
  if (!name) return true;
  std::string stored;
  ReadText(entry, "Name", stored, 260);
  return stored == name;
}

// A subkey name made only of decimal digits, as a number.
bool NumberOf(const std::string& name, DWORD& number) {
  // Nine digits at most keep the sum within a DWORD (999999999 is below 4294967295). Leading zeros
  // are accepted, so "0012" gives 12.
  if (name.empty() || name.size() > 9) return false;
  number = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<DWORD>(c - '0');
  }
  return true;
}

}  // namespace

CBTCfg::CBTCfg(const char* subkey, const char* path) : m_path(path ? path : ""), m_subkey(subkey ? subkey : "") {}

std::string CBTCfg::KeyPath() const { return BtCfgJoin(m_path, m_subkey); }

LONG CBTCfg::Read() {
  CfgKey key;
  const LONG status = key.Open(m_root, KeyPath(), KEY_READ);
  if (status == ERROR_SUCCESS) GetAll(key.get());
  return status;
}

// A null subkey counts as empty, which writes the values into the path's own key.
LONG CBTCfg::SaveAs(const char* subkey) {
  CfgKey key;
  const LONG status = key.Create(m_root, BtCfgJoin(m_path, subkey ? subkey : ""), KEY_WRITE);
  if (status == ERROR_SUCCESS) PutAll(key.get());
  return status;
}

LONG CBTCfg::Save() {
  if (m_subkey.empty()) {
    // The number is stored in m_subkey itself, so a second Save of the same object rewrites this
    // entry instead of adding another.
    const LONG status = BtCfgNewNumberedKey(m_subkey, m_path.c_str(), m_root);
    if (m_subkey.empty()) return status != ERROR_SUCCESS ? status : static_cast<LONG>(ERROR_CANNOT_MAKE);
  }
  CfgKey key;
  const LONG status = key.Create(m_root, KeyPath(), KEY_WRITE);
  if (status == ERROR_SUCCESS) PutAll(key.get());
  return status;
}

bool CBTCfg::IsEqual(const CBTCfg& other) const {
  return m_root == other.m_root && m_subkey == other.m_subkey && m_path == other.m_path;
}

void CBTCfg::CopyFrom(const CBTCfg& other) {
  m_root = other.m_root;
  m_subkey = other.m_subkey;
  m_path = other.m_path;
}

BOOL CBTCfg::FindByUuid(std::string& subkey, const char* path, DWORD uuid, const char* name) const {
  return FindEntry(m_root, path, subkey, [&](HKEY entry) {
    // Starts at 0 for every entry, so one without a UUID value is treated as having UUID 0 and is
    // found only by a search for 0.
    DWORD stored = 0;
    ReadDword(entry, "UUID", stored);
    return stored == uuid && NameMatches(entry, name);
  });
}

BOOL CBTCfg::FindByGuid(std::string& subkey, const char* path, const GUID& guid, const char* name) const {
  return FindEntry(m_root, path, subkey, [&](HKEY entry) {
    std::string text;
    ReadText(entry, "GUID", text, 260);
    // Text that does not parse leaves this all zeros, so such an entry can match only a zero GUID.
    GUID stored{};
    BtGuidFromString(&stored, text.c_str());
    return stored == guid && NameMatches(entry, name);
  });
}

CBTAppSrvCfg::CBTAppSrvCfg(const char* subkey, const char* path) : CBTCfg(subkey, path) {}

LONG CBTAppSrvCfg::GetAll(HKEY key) {
  ReadFields<CBTAppSrvCfg>(key, *this, kAppSrvFields);
  // Malformed text leaves m_guid as it was before the read. PutAll writes m_guidText and not
  // m_guid, so code that changes the GUID must set the text as well for the change to be saved.
  BtGuidFromString(&m_guid, m_guidText.c_str());
  return ERROR_SUCCESS;
}

LONG CBTAppSrvCfg::PutAll(HKEY key) { return WriteFields<CBTAppSrvCfg>(key, *this, kAppSrvFields); }

// Compares the parsed GUID rather than its text, so a difference in hex case alone does not make
// two records unequal. The DLL names, m_defaultRadio and m_installOnDemand take no part.
bool CBTAppSrvCfg::IsEqual(const CBTAppSrvCfg& other) const {
  return m_uuid == other.m_uuid && m_authorization == other.m_authorization &&
         m_authentication == other.m_authentication && m_encryption == other.m_encryption &&
         m_securityId == other.m_securityId && m_guid == other.m_guid && m_name == other.m_name &&
         m_description == other.m_description && CBTCfg::IsEqual(other);
}

// m_defaultRadio and m_installOnDemand keep this object's values; use the copy constructor or
// assignment for a complete copy.
void CBTAppSrvCfg::CopyFrom(const CBTAppSrvCfg& other) {
  CBTCfg::CopyFrom(other);
  m_uuid = other.m_uuid;
  m_authorization = other.m_authorization;
  m_authentication = other.m_authentication;
  m_encryption = other.m_encryption;
  m_securityId = other.m_securityId;
  m_guid = other.m_guid;
  m_name = other.m_name;
  m_guidText = other.m_guidText;
  m_propertiesDll = other.m_propertiesDll;
  m_description = other.m_description;
  m_statusDll = other.m_statusDll;
}

// The uuid and name count only while the subkey is empty. Once an entry is found its subkey stays
// in the object, so later reads return to that entry without a new search; clear m_subkey to
// search again.
LONG CBTAppSrvCfg::ReadFirstOf(DWORD uuid, const char* name) {
  if (m_subkey.empty()) {
    std::string found;
    if (!CBTCfg::FindByUuid(found, m_path.c_str(), uuid, name)) return ERROR_FILE_NOT_FOUND;
    m_subkey = found;
  }
  // Derived classes override Read to call this method, so the base version must be named here to
  // avoid endless recursion.
  return CBTCfg::Read();
}

// Security values absent from the registry stay at 1 for a new service record, because a read
// leaves the fields of missing values alone.
CBTServiceCfg::CBTServiceCfg(const char* subkey) : CBTAppSrvCfg(subkey, kServicesPath) {
  m_authorization = m_authentication = m_encryption = 1;
}

LONG CBTServiceCfg::GetAll(HKEY key) {
  CBTAppSrvCfg::GetAll(key);
  ReadFields<CBTServiceCfg>(key, *this, kServiceFields);
  return ERROR_SUCCESS;
}

LONG CBTServiceCfg::PutAll(HKEY key) {
  CBTAppSrvCfg::PutAll(key);
  return WriteFields<CBTServiceCfg>(key, *this, kServiceFields);
}

bool CBTServiceCfg::IsEqual(const CBTServiceCfg& other) const {
  return CBTAppSrvCfg::IsEqual(other) && FieldsEqual<CBTServiceCfg>(*this, other, kServiceFields);
}

void CBTServiceCfg::CopyFrom(const CBTServiceCfg& other) {
  CBTAppSrvCfg::CopyFrom(other);
  CopyFields<CBTServiceCfg>(*this, other, kServiceFields);
}

BOOL CBTServiceCfg::FindByUuid(std::string& subkey, DWORD uuid, const char* name) const {
  return CBTCfg::FindByUuid(subkey, kServicesPath, uuid, name);
}

// Unlike a service, an application starts with m_authorization at 0.
CBTAppCfg::CBTAppCfg(const char* subkey) : CBTAppSrvCfg(subkey, kApplicationsPath) {
  m_authentication = m_encryption = 1;
}

BOOL CBTAppCfg::FindByUuid(std::string& subkey, DWORD uuid, const char* name) const {
  return CBTCfg::FindByUuid(subkey, kApplicationsPath, uuid, name);
}

BOOL CBTAppCfg::FindByGuid(std::string& subkey, const GUID& guid, const char* name) const {
  return CBTCfg::FindByGuid(subkey, kApplicationsPath, guid, name);
}

// Searches the Applications path for whatever UUID the caller gives, with no condition on the
// name. If the subkey is already set, the uuid is ignored and that entry is read.
LONG CBTAppCfg::ReadByUuid(DWORD uuid) {
  if (m_subkey.empty()) {
    std::string found;
    FindByUuid(found, uuid);
    if (found.empty()) return ERROR_FILE_NOT_FOUND;
    m_subkey = found;
  }
  return CBTCfg::Read();
}

DWORD BtCfgGetUuid(const char* subkey, const char* path) {
  CfgKey key;
  DWORD uuid = 0;
  if (key.Open(HKEY_CURRENT_USER, BtCfgJoin(path, subkey ? subkey : ""), KEY_READ) == ERROR_SUCCESS)
    ReadDword(key.get(), "UUID", uuid);
  return uuid;
}

DWORD BtCfgGetUuid(const char* applicationSubkey) { return BtCfgGetUuid(applicationSubkey, kApplicationsPath); }

LONG BtRegDeleteSubKey(const char* subkey, const char* path, HKEY root) {
  CfgKey parent;
  const LONG status = parent.Open(root, path, KEY_WRITE);
  if (status != ERROR_SUCCESS) return status;
  // The outcome of the deletion is not passed on: a return of 0 tells the caller only that the
  // parent key could be opened.
  RegDeleteKeyExA(parent.get(), subkey, BtRegSam(0), 0);
  return ERROR_SUCCESS;
}

// Scans all subkeys for the highest number, then creates the next one. With "0001", "0007" and
// "abc" present, highest becomes 7 and the new key is "0008". Past 9999 the names simply grow to
// five digits.
LONG BtCfgNewNumberedKey(std::string& subkey, const char* path, HKEY root) {
  subkey.clear();
  CfgKey parent;
  LONG status = parent.Create(root, path, KEY_READ | KEY_CREATE_SUB_KEY);
  if (status != ERROR_SUCCESS) return status;

  DWORD highest = 0;
  char name[BT_CFG_NAME_SIZE];
  for (DWORD index = 0;; ++index) {
    // Must be reset on every pass, since RegEnumKeyExA replaces the buffer size with the length of
    // the name it returned.
    DWORD size = sizeof name;
    status = RegEnumKeyExA(parent.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;  // a name too long to be a number
    if (status != ERROR_SUCCESS) break;
    DWORD number = 0;
    if (NumberOf(name, number) && number > highest) highest = number;
  }

  // Another process may take the same number at the same moment; the next one is then ours.
  for (int attempt = 0; attempt < 64; ++attempt) {
    char candidate[16];
    std::snprintf(candidate, sizeof candidate, "%4.4u", static_cast<unsigned>(highest + 1));
    CfgKey entry;
    DWORD disposition = 0;
    status = entry.Create(parent.get(), candidate, KEY_READ, &disposition);
    if (status != ERROR_SUCCESS) return status;
    // Create also succeeds on a key that already exists, so only this disposition proves that the
    // number belongs to this caller. Otherwise the next higher number is tried, up to 64 times in
    // all.
    if (disposition == REG_CREATED_NEW_KEY) {
      subkey = candidate;
      return ERROR_SUCCESS;
    }
    ++highest;
  }
  return ERROR_CANNOT_MAKE;
}

// For example, 0x1101 gives {00001101-0000-1000-8000-00805F9B34FB}.
void BtMakeBaseUuid(WORD uuid16, GUID* uuid) {
  *uuid = GUID{0, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  uuid->Data1 = uuid16;
}

void BtGuidFromString(GUID* guid, const char* text) {
  // 38 is 32 hex digits, four hyphens and two braces. Leaving the target alone on bad input lets
  // callers preset a fallback value.
  if (!guid || !text || std::strlen(text) != 38) return;
  if (auto parsed = platform::guid::Parse(text, platform::guid::Braces::Required)) *guid = *parsed;
}

}  // namespace tarnwell
