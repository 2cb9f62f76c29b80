// The start-up configuration check of the user's tree, and the expiry of devices not seen for the
// configured time. These bodies stand in until the configuration check is built.
#pragma once

namespace tarnwell {

void BtCheckUserConfiguration();
void BtExpireInactiveDevices();

}  // namespace tarnwell
