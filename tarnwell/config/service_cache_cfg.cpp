#include "tarnwell/config/service_cache_cfg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "tarnwell/config/device_cfg.h"

namespace tarnwell {

using namespace cfg;

namespace {

constexpr unsigned C = kCompared;
using S = CBTServiceCacheCfg;

const Field<S> kFields[] = {
    BinaryText("ServiceNameUTF8", &S::m_serviceName, 260, C),
    Dword("UUID", &S::m_serviceClass, 0, C),
    Dword("Security", &S::m_security, 0, C | kPreset),
    Dword("DefaultConnection", &S::m_defaultConnection, 0, C | kPreset),
    Dword("SdpAttr", &S::m_sdpAttr, 0, C | kPreset),
    // Not stored: compared and copied only.
    Text(nullptr, &S::m_addressText, 260, C | kNotStored),
};

std::string CachePath(const BD_ADDR address) { return std::string(kDevicesPath) + "\\" + BtDeviceKeyName(address); }

// Whether stored equals name or begins with it, without regard to case. Both are UTF-8, as the
// device's service record gives them.
bool NameMatches(const std::string& stored, const char* name) {
  const std::u16string s = platform::text::Utf8ToUtf16(stored);
  const std::u16string n = platform::text::Utf8ToUtf16(name);
  return s.size() >= n.size() && platform::text::EqualNoCase(std::u16string_view(s).substr(0, n.size()), n);
}

}  // namespace

CBTServiceCacheCfg::CBTServiceCacheCfg(const BD_ADDR address, const char* entry)
    : CBTCfgLevel(entry, CachePath(address).c_str()), m_addressText(BtDeviceKeyName(address)) {
  m_root = HKEY_LOCAL_MACHINE;
}

CBTServiceCacheCfg::CBTServiceCacheCfg(const BD_ADDR address, const char* serviceName, DWORD serviceClass)
    : CBTCfgLevel(nullptr, CachePath(address).c_str()) {
  Locate(address, serviceName, serviceClass, 0, 0, FALSE);
}

std::span<const Field<S>> CBTServiceCacheCfg::Fields() { return kFields; }

void CBTServiceCacheCfg::Locate(const BD_ADDR address, const char* serviceName, DWORD serviceClass, DWORD security,
                                DWORD defaultConnection, BOOL keep) {
  const char* name = serviceName ? serviceName : "";
  m_sdpAttr = 0;
  m_serviceClass = serviceClass & 0xFFFF;
  m_root = HKEY_LOCAL_MACHINE;
  m_addressText = BtDeviceKeyName(address);
  m_serviceName = name;
  m_security = keep ? security : 0;
  m_defaultConnection = keep ? defaultConnection : 0;

  DWORD number = 0;
  CBTServiceCacheCfgIterator entries(address);
  std::string entry;
  while (entries.GetNext(entry)) {
    CBTServiceCacheCfg cached(address, entry.c_str());
    cached.Read();
    if (cached.m_serviceClass == m_serviceClass && NameMatches(cached.m_serviceName, name)) {
      if (!keep) {
        m_security = cached.m_security;
        m_defaultConnection = cached.m_defaultConnection;
      }
      number = static_cast<DWORD>(std::strtoul(entry.c_str(), nullptr, 10));
      break;
    }
    ++number;
  }
  m_path = CachePath(address);
  m_subkey = std::to_string(number);
}

CBTServiceCacheCfgIterator::CBTServiceCacheCfgIterator(const BD_ADDR address)
    : CBTCfgIterator(CachePath(address).c_str(), HKEY_LOCAL_MACHINE) {}

BOOL BtDeleteServiceCache(const BD_ADDR address) {
  for (;;) {
    std::string first;
    {
      CBTServiceCacheCfgIterator entries(address);
      if (!entries.GetNext(first)) break;
    }
    CfgKey device;
    if (device.Open(HKEY_LOCAL_MACHINE, CachePath(address), KEY_WRITE) != ERROR_SUCCESS) break;
    if (RegDeleteTreeA(device.get(), first.c_str()) != ERROR_SUCCESS) break;
  }
  return TRUE;
}

void BtGetCachedServiceName(const BD_ADDR address, DWORD serviceClass, const char* serviceName, char* out) {
  if (!out) return;
  const std::string given = serviceName ? serviceName : "";
  std::string result = given;
  CBTServiceCacheCfgIterator entries(address);
  std::string entry;
  while (entries.GetNext(entry)) {
    CBTServiceCacheCfg cached(address, entry.c_str());
    cached.Read();
    if (cached.m_serviceClass != serviceClass) continue;
    result = cached.m_serviceName;
    if (cached.m_serviceName == given) break;
  }
  const std::size_t length = std::min<std::size_t>(result.size(), 259);
  std::memcpy(out, result.data(), length);
  out[length] = '\0';
}

}  // namespace tarnwell
