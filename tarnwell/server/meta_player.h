// The media-player bridge as the hidden window drives it (messages 1029 to 1035). These bodies
// stand in until the bridge is built: they note their calls.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/server/hub_objects.h"

namespace tarnwell {

// Creates the bridge if missing and starts it for audio with the device.
void OpenMetaPlayerAudio(const BD_ADDR address, int reinitialise);
// Closes the bridge (audio when closeAudio, else video) and deletes it when no longer needed.
void CloseMetaPlayer(BOOL closeAudio);
void OpenMetaPlayerVideo();
void InitMetaPlayerAudio();
// Reports length, position and play state (the window's timer 9 asks for it).
void RequestMetaPlayerPosUpdated();
void ProcessMetaPlayerRemoteSuspend();

// The video-distribution service (its registration of client processes: CBtVdpService::HandleRegister
// and HandleUnRegister) is in hub_objects.h.

}  // namespace tarnwell
