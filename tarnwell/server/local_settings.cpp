#include "tarnwell/server/local_settings.h"

#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/text.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/filter_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/server/hub_neighbours.h"
#include "tarnwell/server/hub_objects.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {

namespace {

constexpr size_t kNameBytes = 248;
constexpr DWORD kMaxConnectFilters = 16;

// What the stack last got, and whether the class goes again whatever changed.
struct PushedSettings {
  CBTGeneralCfg cached = Initial();
  bool forceClass = true;

  static CBTGeneralCfg Initial() {
    CBTGeneralCfg general;
    general.m_deviceName.clear();
    general.m_securityType = 2;
    general.m_useFixedPin = 0;
    general.m_pinCode.clear();
    return general;
  }
};
PushedSettings& Pushed() {
  static PushedSettings settings;
  return settings;
}

bool NamesDiffer(const std::string& a, const std::string& b) {
  return a.substr(0, kNameBytes) != b.substr(0, kNameBytes);
}

// The settings' name (ANSI) as the radio takes it: UTF-8 of at most kNameBytes - 1 bytes, cut at
// a character's end (a name longer in UTF-8 than the radio holds is still the device's name).
std::string RadioName(const std::string& ansi) {
  std::string utf8 = platform::text::Utf16ToUtf8(platform::text::AnsiToUtf16(ansi));
  if (utf8.size() < kNameBytes) return utf8;
  std::size_t end = kNameBytes - 1;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  utf8.resize(end);
  return utf8;
}

}  // namespace

void CBtConfig::Reset() { Pushed() = PushedSettings{}; }

void CBtConfig::ForceDevClassUpdate() { Pushed().forceClass = true; }

void CBtConfig::Refresh() {
  PushedSettings& pushed = Pushed();
  const CBTGeneralCfg old = pushed.cached;
  CBTGeneralCfg& now = pushed.cached;
  now.Read();
  if (BTM_GetDeviceMode() == 2) return;
  if (NamesDiffer(now.m_deviceName, old.m_deviceName)) BTM_SetLocalDeviceName(RadioName(now.m_deviceName).c_str());
  if (now.m_securityType != old.m_securityType) BTM_SetSecurityMode(static_cast<UINT8>(now.m_securityType));
  if (now.m_useFixedPin != old.m_useFixedPin || now.m_pinCode != old.m_pinCode)
    BTM_SetPinType(static_cast<UINT8>(now.m_useFixedPin), reinterpret_cast<const UINT8*>(now.m_pinCode.data()),
                   static_cast<UINT8>(std::min<size_t>(now.m_pinCode.size(), 16)));
  const BYTE major = static_cast<BYTE>(now.m_forceDevClassMajor ? now.m_forceDevClassMajor : 1);
  const BYTE minor = static_cast<BYTE>(now.m_forceDevClassMinor ? now.m_forceDevClassMinor : now.m_minorClass);
  if (pushed.forceClass) {
    pushed.forceClass = false;
    const UINT8 devClass[3] = {0, major, minor};
    BTM_SetDeviceClass(devClass);
  } else if (now.m_minorClass != old.m_minorClass || now.m_forceDevClassMajor != old.m_forceDevClassMajor ||
             now.m_forceDevClassMinor != old.m_forceDevClassMinor) {
    const UINT8* present = BTM_ReadDeviceClass();
    const UINT8 devClass[3] = {present ? present[0] : UINT8{0}, major, minor};
    BTM_SetDeviceClass(devClass);
  }
  CBtInquiryApp::ApplyConfig();
  CBtAccessibility::Apply();
}

std::vector<BYTE> BtConnectFilterBlock(DWORD whoAllowedToConnect) {
  std::vector<BYTE> block(4, 0);
  DWORD count = 0;
  if (whoAllowedToConnect == 2) {
    CBTConnectFilterCfgIterator filters;
    std::string name;
    while (count < kMaxConnectFilters && filters.GetNext(name)) {
      CBTConnectFilterCfg filter(name.c_str());
      if (filter.Read() != ERROR_SUCCESS) continue;
      block.push_back(2);
      block.insert(block.end(), filter.m_bdAddr, filter.m_bdAddr + sizeof filter.m_bdAddr);
      ++count;
    }
  }
  std::memcpy(block.data(), &count, sizeof count);  // little-endian, as the driver reads it
  return block;
}

void CBtAccessibility::Apply() {
  CBTConnectCfg connect;
  connect.Read();
  const bool discoverable = connect.m_allowOthersToDiscover != 0;
  const bool connectable = connect.m_whoAllowedToConnect != 0;
  BTM_SetDiscoverability(static_cast<UINT16>(discoverable ? connect.m_inquiryScanMode : 0),
                         static_cast<UINT16>(discoverable ? connect.m_inquiryScanType : 1),
                         static_cast<UINT16>(discoverable ? connect.m_inquiryScanWindow : 0),
                         static_cast<UINT16>(discoverable ? connect.m_inquiryScanInterval : 0), connectable ? 1 : 0,
                         static_cast<UINT16>(connectable ? connect.m_pageScanType : 1),
                         static_cast<UINT16>(connectable ? connect.m_pageScanWindow : 0),
                         static_cast<UINT16>(connectable ? connect.m_pageScanInterval : 0));
  const std::vector<BYTE> block = BtConnectFilterBlock(connect.m_whoAllowedToConnect);
  BTM_SetDeviceFilters(block.data(), static_cast<UINT32>(block.size()));
}

void CBtAccessibility::SetWakeup() { hub_script::Note("CBtAccessibility::SetWakeup"); }

}  // namespace tarnwell
