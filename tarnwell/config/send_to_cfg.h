// Whether the Send-To add-in for another desktop program is installed for the user:
// BTConfig\SendTo\<add-in>, value "Installed".
#pragma once

#include <span>

#include "tarnwell/config/cfg_level.h"

namespace tarnwell {

// IsEqual and CopyFrom cover the installed flag only.
class CBTSendToCfg : public CBTCfgLevel<CBTSendToCfg, CBTCfg> {
 public:
  explicit CBTSendToCfg(const char* addIn);
  static std::span<const cfg::Field<CBTSendToCfg>> Fields();

  DWORD m_installed = 0;
};

class CBTSendToNotesCfg : public CBTSendToCfg {
 public:
  CBTSendToNotesCfg() : CBTSendToCfg("Notes") {}
};

}  // namespace tarnwell
