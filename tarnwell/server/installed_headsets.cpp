#include "tarnwell/server/installed_headsets.h"

namespace tarnwell {

void CInsHeadsets::InitAutoconn(HWND, UINT_PTR, UINT) {}

}  // namespace tarnwell
