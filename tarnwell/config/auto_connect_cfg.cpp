/*
 * Maps the auto-connect record of a COM port to its registry values and stores it twice. The
 * constructor fixes the subkey from the port, so Save has a key name from the start and does not
 * need a newly numbered one.
 */
#include "tarnwell/config/auto_connect_cfg.h"

#include <cstdio>

namespace tarnwell {

using namespace cfg;

namespace {

const Field<CBTAutoConnect> kFields[] = {
    Text("ServiceName", &CBTAutoConnect::m_serviceName, 260),
    Bytes<&CBTAutoConnect::m_bdAddress>("BDAddress"),
    Bytes<&CBTAutoConnect::m_bdDevClass>("BDDevClass"),
    Text("BDName", &CBTAutoConnect::m_bdName, 248),
    Dword("UUID", &CBTAutoConnect::m_uuid),
    Dword("SecurityID", &CBTAutoConnect::m_securityId),
    Dword("SecurityLevel", &CBTAutoConnect::m_securityLevel),
    Dword("MTU", &CBTAutoConnect::m_mtu),
    Guid("ClassID", &CBTAutoConnect::m_classId),
    Dword("UseMsDevice", &CBTAutoConnect::m_useMsDevice),
};

// Pads to at least four digits: port 7 gives "0007", port 12345 gives "12345". The longest DWORD
// has ten digits, so 16 bytes suffice.
std::string PortKeyName(DWORD port) {
  char name[16];
  std::snprintf(name, sizeof name, "%4.4u", static_cast<unsigned>(port));
  return name;
}

}  // namespace

CBTAutoConnect::CBTAutoConnect(DWORD port)
    : CBTCfgLevel(PortKeyName(port).c_str(), "Software\\Corvane\\BTConfig\\AutoConnect"), m_port(port) {}

std::span<const Field<CBTAutoConnect>> CBTAutoConnect::Fields() { return kFields; }

LONG CBTAutoConnect::Save() {
  SetRootKey(HKEY_CURRENT_USER);
  // The qualified call reaches the base version; an unqualified one would recurse. If it fails,
  // the object stays rooted at HKEY_CURRENT_USER.
  const LONG status = CBTCfg::Save();
  if (status != ERROR_SUCCESS) return status;
  SetRootKey(HKEY_LOCAL_MACHINE);
  return CBTCfg::Save();
}

}  // namespace tarnwell
