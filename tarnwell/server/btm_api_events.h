// Events that every live device-management automation object fires to its sinks. Until the
// automation objects are built these bodies note their calls, and DeviceStatus goes to the hub's
// registered client (IHubClient).
#pragma once

namespace tarnwell {

// DeviceStatus (status, mode) on every live object.
void FireDeviceStatusOnAllBtmApi(long status, long mode);
// ConfigurationReset on every live object.
void FireConfigurationResetOnAllBtmApi();

}  // namespace tarnwell
