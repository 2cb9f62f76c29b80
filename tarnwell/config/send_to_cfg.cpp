#include "tarnwell/config/send_to_cfg.h"

namespace tarnwell {

namespace {

const cfg::Field<CBTSendToCfg> kFields[] = {
    cfg::Dword("Installed", &CBTSendToCfg::m_installed, 0, cfg::kCompared),
};

}  // namespace

CBTSendToCfg::CBTSendToCfg(const char* addIn) : CBTCfgLevel(addIn, "Software\\Corvane\\BTConfig\\SendTo") {}

std::span<const cfg::Field<CBTSendToCfg>> CBTSendToCfg::Fields() { return kFields; }

}  // namespace tarnwell
