#include "tarnwell/server/installed_headsets.h"

#include "tarnwell/server/stand_in_calls.h"

namespace tarnwell {

void CInsHeadsets::InitAutoconn(HWND, UINT_PTR, UINT) {}
void CInsHeadsets::AutoconnTimer() { stand_in::Note("CInsHeadsets::AutoconnTimer"); }

}  // namespace tarnwell
