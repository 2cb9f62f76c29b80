// Device shortcuts and the device shell items of the computer folder. These bodies stand in until
// the shortcuts are built.
#pragma once

namespace tarnwell {

// Refreshes the device shell items of the computer folder.
void RefreshDeviceShortcuts();
// Loads the localised name of the program-menu folder.
void LoadProgramMenuFolderName();

}  // namespace tarnwell
