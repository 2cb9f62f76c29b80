// What the hub and the server window reach of the automation classes, which are linked above the
// server: the events of every live device-management object, the LAN access server's state
// callback, and the end of a synchronisation run that reported no result. The automation classes fill AutomationHooks when the program takes its object map (the
// test server points them at its test class).
#pragma once

#include "tarnwell/server/hub_callbacks.h"

namespace tarnwell {

struct AutomationHooks {
  void (*deviceStatus)(long device, long status) = nullptr;
  void (*configurationReset)() = nullptr;
  // Given to the LAN access server that the hub starts at radio up and on reconfiguration.
  tBtComPortCallback lapServiceState = nullptr;
  // A synchronisation application goes without having reported its result (device down, the
  // hub's end): called with its owner context once the stack lock is free.
  void (*syncOwnerGone)(void* owner) = nullptr;
};
void SetAutomationHooks(const AutomationHooks& hooks);
const AutomationHooks& TheAutomationHooks();

// DeviceStatus (device, status) on every live object.
void FireDeviceStatusOnAllBtmApi(long device, long status);
// ConfigurationReset on every live object.
void FireConfigurationResetOnAllBtmApi();

}  // namespace tarnwell
