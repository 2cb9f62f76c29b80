// Hub operations whose work comes with the hub's services, connections and delayed device
// reports. These bodies stand in until then: they note their calls and change nothing.
#include <string>

#include "platform/base/errors.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/stand_in_calls.h"

namespace tarnwell {

void CBtComIf::ProcessDelayedDevices() { stand_in::Note("CBtComIf::ProcessDelayedDevices"); }

void CBtComIf::ProcessResume() { stand_in::Note("CBtComIf::ProcessResume"); }

HRESULT CBtComIf::ReconfigureServices() {
  stand_in::Note("CBtComIf::ReconfigureServices");
  return S_OK;
}

int CBtComIf::SPPRemoveConnection(BOOL server, BYTE port) {
  stand_in::Note("CBtComIf::SPPRemoveConnection(" + std::to_string(server) + ", " + std::to_string(port) + ")");
  return 0;
}

}  // namespace tarnwell
