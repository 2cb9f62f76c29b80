#include "tarnwell/server/meta_player.h"

#include <cstdio>
#include <string>

#include "tarnwell/server/stand_in_calls.h"

namespace tarnwell {

namespace {

std::string WithAddress(const char* call, const BD_ADDR address, int flag) {
  char text[96];
  std::snprintf(text, sizeof text, "%s(%02x%02x%02x%02x%02x%02x, %d)", call, address[0], address[1], address[2],
                address[3], address[4], address[5], flag);
  return text;
}

}  // namespace

void OpenMetaPlayerAudio(const BD_ADDR address, int reinitialise) {
  stand_in::Note(WithAddress("OpenMetaPlayerAudio", address, reinitialise));
}
void CloseMetaPlayer(BOOL closeAudio) { stand_in::Note("CloseMetaPlayer(" + std::to_string(closeAudio) + ")"); }
void OpenMetaPlayerVideo() { stand_in::Note("OpenMetaPlayerVideo"); }
void InitMetaPlayerAudio() { stand_in::Note("InitMetaPlayerAudio"); }
void RequestMetaPlayerPosUpdated() { stand_in::Note("RequestMetaPlayerPosUpdated"); }
void ProcessMetaPlayerRemoteSuspend() { stand_in::Note("ProcessMetaPlayerRemoteSuspend"); }

void CBtVdpService::HandleRegister(DWORD processId) {
  stand_in::Note("CBtVdpService::HandleRegister(" + std::to_string(processId) + ")");
}
void CBtVdpService::HandleUnRegister(DWORD processId) {
  stand_in::Note("CBtVdpService::HandleUnRegister(" + std::to_string(processId) + ")");
}

}  // namespace tarnwell
