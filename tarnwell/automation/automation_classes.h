// The shipped server's object map: the automation classes built so far in the order of
// registration, each with its class object and registry script, over TARNWELLLib's types.
#pragma once

#include <string>

#include "tarnwell/server/server_classes.h"

namespace tarnwell::automation {

// The classes with the library; also points the hub's reports (DeviceStatus, ConfigurationReset,
// the LAN access server's state) at the classes.
const ServerClasses& AutomationServerClasses();

// A class's registry script: both ProgIDs and the CLSID key.
std::u16string ClassScript(std::u16string_view coclass, const CLSID& clsid);

}  // namespace tarnwell::automation
