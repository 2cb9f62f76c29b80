// The inquiry and connection filters (BTConfig\Filters\Inquiry and \Connect, one subkey per
// filter) and the scan settings of the Filters key itself; per user unless rooted otherwise.
// Filters are walked with CBTInquiryFilterCfgIterator and CBTConnectFilterCfgIterator.
#pragma once

#include <span>
#include <string>

#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/config/cfg_level.h"

namespace tarnwell {

// IsEqual and CopyFrom cover all five values. "BdName" is written whole (248 bytes, zeros after
// the name); a shorter one from another program reads with zeros after it.
class CBTInquiryFilterCfg : public CBTCfgLevel<CBTInquiryFilterCfg, CBTCfg> {
 public:
  explicit CBTInquiryFilterCfg(const char* subkey);
  static std::span<const cfg::Field<CBTInquiryFilterCfg>> Fields();

  DWORD m_type = 0;
  BD_ADDR m_bdAddr{};
  BD_NAME m_bdName{};
  DWORD m_majorClass = 0;
  DWORD m_minorClass = 0;
};

class CBTConnectCfg : public CBTCfgLevel<CBTConnectCfg, CBTCfg, LevelCompare::None> {
 public:
  CBTConnectCfg();
  static std::span<const cfg::Field<CBTConnectCfg>> Fields();

  DWORD m_allowOthersToDiscover = 0;
  DWORD m_whoAllowedToConnect = 1;
  DWORD m_inquiryScanMode = 2;
  DWORD m_inquiryScanType = 1;      // read only
  DWORD m_inquiryScanInterval = 0;  // read only
  DWORD m_inquiryScanWindow = 0;    // read only
  DWORD m_pageScanType = 1;         // read only
  DWORD m_pageScanInterval = 0;     // read only
  DWORD m_pageScanWindow = 0;       // read only
};

// IsEqual and CopyFrom cover the address and the name only.
class CBTConnectFilterCfg : public CBTCfgLevel<CBTConnectFilterCfg, CBTCfg> {
 public:
  explicit CBTConnectFilterCfg(const char* subkey);
  static std::span<const cfg::Field<CBTConnectFilterCfg>> Fields();

  BD_ADDR m_bdAddr{};
  BD_NAME m_bdName{};
  DWORD m_majorClass = 0;
  DWORD m_minorClass = 0;
};

}  // namespace tarnwell
