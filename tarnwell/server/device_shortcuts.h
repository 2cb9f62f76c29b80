// Device shortcuts and the device shell items of the computer folder. These bodies stand in until
// the shortcuts are built.
#pragma once

namespace tarnwell {

// Refreshes the device shell items of the computer folder.
void RefreshDeviceShortcuts();
// Asks the installer service to set up the computer-folder items and rebuilds them (the
// hidden window's one-shot timer 5 after device-node changes).
void UpdateMyCompShortcuts();
// Loads the localised name of the program-menu folder.
void LoadProgramMenuFolderName();

}  // namespace tarnwell
