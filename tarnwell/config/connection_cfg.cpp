#include "tarnwell/config/connection_cfg.h"


#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/cfg_fields.h"
#include "tarnwell/config/cfg_registry.h"

namespace tarnwell {

using namespace cfg;

namespace {

std::unique_ptr<CBTAppCfg> AppCfgOfClass(DWORD uuid) {
  switch (uuid) {
    case 0x1101:
      return std::make_unique<CBTSPPAppCfg>();
    case 0x1102:
    case 0x1115:
    case 0x1116:
    case 0x1117:
      return std::make_unique<CBTLAPAppCfg>();
    case 0x1103:
      return std::make_unique<CBTDUNAppCfg>();
    case 0x1104:
    case 0x1107:
      return std::make_unique<CBTSYNCAppCfg>();
    case 0x1105:
      return std::make_unique<CBTOPPAppCfg>();
    case 0x1111:
      return std::make_unique<CBTFAXAppCfg>();
    default:
      return std::make_unique<CBTAppCfg>();
  }
}

using E = CBTConnectionInfoCfg;

// The entry's own values, beside those of its application record.
const Field<E> kEntryFields[] = {
    Bytes<&E::m_bdAddress>("BDAddress", kCompared),
    Bytes<&E::m_bdDevClass>("BDDevClass", kCompared),
    BinaryText("BDName", &E::m_bdName, 248, kCompared),
    Dword("DefaultConnection", &E::m_defaultConnection, 0, kCompared),
    Dword("Flags", &E::m_flags, 0, kCompared),
};

bool SameNameNoCase(const std::string& a, const char* b) {
  return platform::text::EqualNoCase(platform::text::AnsiToUtf16(a), platform::text::AnsiToUtf16(b));
}

}  // namespace

std::unique_ptr<CBTAppCfg> BtCreateAppCfgForUuid(DWORD uuid) {
  auto record = AppCfgOfClass(uuid);
  record->m_path = kConnectionsPath;
  return record;
}

CBTConnectionInfoCfg::CBTConnectionInfoCfg(const char* name) : CBTCfg(name, kConnectionsPath) {}

CBTConnectionInfoCfg::CBTConnectionInfoCfg(const CBTConnectionInfoCfg& other) : CBTCfg(other) { *this = other; }

CBTConnectionInfoCfg& CBTConnectionInfoCfg::operator=(const CBTConnectionInfoCfg& other) {
  if (this != &other) {
    CBTCfg::operator=(other);
    CopyOwnValues(other);
    m_appCfg = other.m_appCfg ? other.m_appCfg->Clone() : nullptr;
  }
  return *this;
}

void CBTConnectionInfoCfg::CopyOwnValues(const CBTConnectionInfoCfg& other) {
  CopyFields<E>(*this, other, kEntryFields);
}

LONG CBTConnectionInfoCfg::GetAll(HKEY key) {
  if (!m_appCfg) {
    DWORD uuid = 0;
    ReadDword(key, "UUID", uuid);
    m_appCfg = BtCreateAppCfgForUuid(uuid);
  }
  m_appCfg->m_subkey = m_subkey;
  m_appCfg->GetAll(key);
  ReadFields<E>(key, *this, kEntryFields);
  DWORD type = REG_NONE;
  DWORD size = 0;
  return QueryValueType(key, "Flags", type, size) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG CBTConnectionInfoCfg::PutAll(HKEY key) {
  if (m_appCfg) {
    m_appCfg->m_subkey = m_subkey;
    m_appCfg->PutAll(key);
  }
  return WriteFields<E>(key, *this, kEntryFields);
}

bool CBTConnectionInfoCfg::IsEqual(const CBTConnectionInfoCfg& other) const {
  const bool sameApp = m_appCfg && other.m_appCfg
                           ? static_cast<const CBTAppSrvCfg&>(*m_appCfg).IsEqual(*other.m_appCfg)
                           : !m_appCfg && !other.m_appCfg;
  return sameApp && CBTCfg::IsEqual(other) && FieldsEqual<E>(*this, other, kEntryFields);
}

void CBTConnectionInfoCfg::CopyFrom(const CBTConnectionInfoCfg& other) {
  if (other.m_appCfg) {
    if (!m_appCfg) m_appCfg = BtCreateAppCfgForUuid(other.m_appCfg->m_uuid);
    static_cast<CBTAppSrvCfg&>(*m_appCfg).CopyFrom(*other.m_appCfg);
  }
  CBTCfg::CopyFrom(other);
  CopyOwnValues(other);
}

BOOL BtDeleteConnection(const char* name) {
  if (!name) return FALSE;
  CBTConnectionInfoCfgIterator entries;
  std::string entryName;
  while (entries.GetNext(entryName)) {
    CBTConnectionInfoCfg entry(entryName.c_str());
    if (entry.Read() != ERROR_SUCCESS || !SameNameNoCase(entryName, name)) continue;
    CfgKey connections;
    if (connections.Open(HKEY_CURRENT_USER, kConnectionsPath, KEY_WRITE) != ERROR_SUCCESS) continue;
    return RegDeleteKeyExA(connections.get(), entryName.c_str(), BtRegSam(0), 0) == ERROR_SUCCESS ? TRUE : FALSE;
  }
  return FALSE;
}

}  // namespace tarnwell
