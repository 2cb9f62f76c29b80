/*
 * Keeps one process-wide table of hooks and passes two events on through it; each event is noted
 * before its hook is tested, so the note is made even when the hook is null and nobody receives
 * the event.
 */
#include "tarnwell/server/btm_api_events.h"

#include <string>

#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/stand_in_calls.h"

namespace tarnwell {

namespace {

AutomationHooks g_hooks;

}  // namespace

void SetAutomationHooks(const AutomationHooks& hooks) { g_hooks = hooks; }

const AutomationHooks& TheAutomationHooks() { return g_hooks; }

void FireDeviceStatusOnAllBtmApi(long device, long status) {
  stand_in::Note("Fire_DeviceStatus(" + std::to_string(device) + ", " + std::to_string(status) + ")");
  if (g_hooks.deviceStatus) g_hooks.deviceStatus(device, status);
}

void FireConfigurationResetOnAllBtmApi() {
  stand_in::Note("Fire_ConfigurationReset");
  if (g_hooks.configurationReset) g_hooks.configurationReset();
}

}  // namespace tarnwell
