#include "tarnwell/server/startup_check.h"

namespace tarnwell {

void BtCheckUserConfiguration() {}
void BtExpireInactiveDevices() {}

}  // namespace tarnwell
