// The services a remote device offers, as found by the last service discovery: numbered subkeys
// ("0", "1", ...) of the device's machine key, each with the service's name (UTF-8), its 16-bit
// service class and a few values of its own.
#pragma once

#include <span>
#include <string>

#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/cfg_level.h"

namespace tarnwell {

// IsEqual and CopyFrom: the base part, then the name, the address text, the class, Security,
// DefaultConnection and SdpAttr.
class CBTServiceCacheCfg : public CBTCfgLevel<CBTServiceCacheCfg, CBTCfg, LevelCompare::OwnAndBase> {
 public:
  // An existing entry by its number.
  CBTServiceCacheCfg(const BD_ADDR address, const char* entry);
  // An entry positioned by Locate (keep off) for that service; the caller sets more and saves.
  CBTServiceCacheCfg(const BD_ADDR address, const char* serviceName, DWORD serviceClass);
  static std::span<const cfg::Field<CBTServiceCacheCfg>> Fields();

  // Chooses the entry: the first of the device's entries of that class whose name equals the
  // given one or begins with it (without regard to case) is reused, taking over its Security and
  // DefaultConnection unless keep is set; otherwise the next free number. With keep set the given
  // values are used in every case.
  void Locate(const BD_ADDR address, const char* serviceName, DWORD serviceClass, DWORD security,
              DWORD defaultConnection, BOOL keep);

  DWORD m_serviceClass = 0;
  DWORD m_security = 0;
  DWORD m_defaultConnection = 0;
  std::string m_addressText;
  DWORD m_sdpAttr = 0;
  std::string m_serviceName;
};

class CBTServiceCacheCfgIterator : public CBTCfgIterator {
 public:
  explicit CBTServiceCacheCfgIterator(const BD_ADDR address);
};

// Removes every cached service of the device; stops early when one cannot be removed.
BOOL BtDeleteServiceCache(const BD_ADDR address);

// The name under which the device's service of that class is shown: the cached entry of that
// class whose name equals serviceName, else the last cached entry of that class, else
// serviceName. out receives at most 259 bytes and a terminator.
void BtGetCachedServiceName(const BD_ADDR address, DWORD serviceClass, const char* serviceName, char* out);

}  // namespace tarnwell
