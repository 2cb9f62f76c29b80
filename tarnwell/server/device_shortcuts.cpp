#include "tarnwell/server/device_shortcuts.h"

#include "tarnwell/server/stand_in_calls.h"

namespace tarnwell {

void RefreshDeviceShortcuts() { stand_in::Note("RefreshDeviceShortcuts"); }
void UpdateMyCompShortcuts() { stand_in::Note("UpdateMyCompShortcuts"); }
void LoadProgramMenuFolderName() {}

}  // namespace tarnwell
