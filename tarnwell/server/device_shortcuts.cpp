#include "tarnwell/server/device_shortcuts.h"

namespace tarnwell {

void RefreshDeviceShortcuts() {}
void LoadProgramMenuFolderName() {}

}  // namespace tarnwell
