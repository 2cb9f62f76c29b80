#include "tarnwell/server/btm_api_events.h"

#include <string>

#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/stand_in_calls.h"

namespace tarnwell {

void FireDeviceStatusOnAllBtmApi(long status, long mode) {
  stand_in::Note("Fire_DeviceStatus(" + std::to_string(status) + ", " + std::to_string(mode) + ")");
  CBtComIf::WithClient([mode](IHubClient& client) { client.FireDeviceStatus(static_cast<int>(mode)); });
}

void FireConfigurationResetOnAllBtmApi() { stand_in::Note("Fire_ConfigurationReset"); }

}  // namespace tarnwell
