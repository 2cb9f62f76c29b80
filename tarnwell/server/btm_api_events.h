// Events that every live device-management automation object fires to its sinks. These bodies
// stand in until the automation objects are built: they note their calls.
#pragma once

namespace tarnwell {

// DeviceStatus (status, mode) on every live object.
void FireDeviceStatusOnAllBtmApi(long status, long mode);
// ConfigurationReset on every live object.
void FireConfigurationResetOnAllBtmApi();

}  // namespace tarnwell
