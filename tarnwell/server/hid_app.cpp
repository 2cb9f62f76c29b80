/*
 * Records each connect-request registration and unregistration under its full name, without
 * touching any other state.
 */
#include "tarnwell/server/hid_app.h"

#include "tarnwell/server/stand_in_calls.h"

namespace tarnwell {

void CBtHidApp::RegisterConnectRequest() { stand_in::Note("CBtHidApp::RegisterConnectRequest"); }
void CBtHidApp::UnregisterConnectRequest() { stand_in::Note("CBtHidApp::UnregisterConnectRequest"); }

}  // namespace tarnwell
