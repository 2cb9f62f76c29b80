/*
 * Supplies the value tables and constructors of the application records, plus a lookup of serial
 * applications by COM port. Each table ties registry value names to members, with a default and
 * flags where they differ from the plain case, and Fields hands that table to the level template
 * the class derives from. A new persistent value therefore needs a member in the header and a row
 * here.
 */
#include "tarnwell/config/app_cfg.h"

#include <vector>

#include "tarnwell/config/cfg_iterator.h"

namespace tarnwell {

using namespace cfg;

namespace {

constexpr unsigned C = kCompared;

const Field<CBTSPPAppCfg> kSppFields[] = {
    Dword("ComPortNumber", &CBTSPPAppCfg::m_comPortNumber, 0, C),
    Dword("UserInstalled", &CBTSPPAppCfg::m_userInstalled, 0, C),
};

const Field<CBTDUNAppCfg> kDunFields[] = {
    Text("RasConnection", &CBTDUNAppCfg::m_rasConnection, 260, C),
};

const Field<CBTLAPAppCfg> kLapFields[] = {
    Text("UserName", &CBTLAPAppCfg::m_userName, 260, C),
    Protected("Password", &CBTLAPAppCfg::m_password, 260, C),
    Dword("Autoconnect", &CBTLAPAppCfg::m_autoconnect, 1, C),
    Text("RasConnection", &CBTLAPAppCfg::m_rasConnection, 260, C),
    Dword("EnableAutoReconnect", &CBTLAPAppCfg::m_enableAutoReconnect, 0, C),
};

const Field<CBTOPPAppCfg> kOppFields[] = {
    Dword("OPPType", &CBTOPPAppCfg::m_oppType),
};

const Field<CBTSYNCAppCfg> kSyncFields[] = {
    Dword("SyncBusinessCards", &CBTSYNCAppCfg::m_syncBusinessCards),
    Dword("SyncCalendarItems", &CBTSYNCAppCfg::m_syncCalendarItems),
    Dword("SyncEmailMessages", &CBTSYNCAppCfg::m_syncEmailMessages),
    Dword("SyncNotes", &CBTSYNCAppCfg::m_syncNotes),
    Dword("PreferredProfile", &CBTSYNCAppCfg::m_preferredProfile),
};

// The default 1006 is also the member's initializer in the header, so a change has to be made in
// both places.
const Field<CBTAvAppCfg> kAvFields[] = {
    Dword("ObexThrottleBytes", &CBTAvAppCfg::m_obexThrottleBytes, 1006, kReadOnly),
};

}  // namespace

CBTSPPAppCfg::CBTSPPAppCfg(const char* subkey) : CBTCfgLevel(subkey) { SetOwnDefaults(); }
std::span<const Field<CBTSPPAppCfg>> CBTSPPAppCfg::Fields() { return kSppFields; }

// Tries the entries in enumeration order under this object's root and stops at the first match; on
// a miss this object is left untouched. Port 0 also matches an entry without a ComPortNumber
// value, because the candidate then keeps its default of 0.
LONG CBTSPPAppCfg::ReadByComPort(DWORD port) {
  CBTAppsCfgIterator applications;
  applications.m_root = m_root;
  std::string name;
  while (applications.GetNext(name)) {
    // A fresh candidate for each entry keeps a value missing in one entry from being filled by the
    // entry before it.
    CBTSPPAppCfg candidate(name.c_str());
    candidate.m_root = m_root;
    // The qualified call reads exactly this subkey, and an entry that fails to open is passed over
    // rather than ending the search.
    if (candidate.CBTCfg::Read() != ERROR_SUCCESS || candidate.m_comPortNumber != port) continue;
    CopyFrom(candidate);
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

CBTDUNAppCfg::CBTDUNAppCfg(const char* subkey) : CBTCfgLevel(subkey) { SetOwnDefaults(); }
std::span<const Field<CBTDUNAppCfg>> CBTDUNAppCfg::Fields() { return kDunFields; }

CBTLAPAppCfg::CBTLAPAppCfg(const char* subkey) : CBTCfgLevel(subkey) { SetOwnDefaults(); }
std::span<const Field<CBTLAPAppCfg>> CBTLAPAppCfg::Fields() { return kLapFields; }

CBTOPPAppCfg::CBTOPPAppCfg(const char* subkey) : CBTCfgLevel(subkey) { SetOwnDefaults(); }
std::span<const Field<CBTOPPAppCfg>> CBTOPPAppCfg::Fields() { return kOppFields; }

CBTSYNCAppCfg::CBTSYNCAppCfg() : CBTCfgLevel(nullptr) { SetOwnDefaults(); }
std::span<const Field<CBTSYNCAppCfg>> CBTSYNCAppCfg::Fields() { return kSyncFields; }

CBTAvAppCfg::CBTAvAppCfg(const char* subkey) : CBTCfgLevel(subkey) { SetOwnDefaults(); }
std::span<const Field<CBTAvAppCfg>> CBTAvAppCfg::Fields() { return kAvFields; }

}  // namespace tarnwell
