// Device shortcuts in Windows-stack mode: each paired device gets a shell link on the desktop and
// in a folder of the Programs menu that starts the device program Wendlow with the device's
// address, with an icon chosen by the device's class; the links go again when the device does.
// The name of a link is the device's name made into one safe file-name component.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell {

inline constexpr int kProgramsFolderString = 2357;

// The device's name as one file-name component: path separators, ":", "*", "?", the quotation
// mark, "<", ">", "|" and control characters become "_", trailing dots and blanks go; a reserved
// device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with or without an extension) or
// an empty name becomes the address as 12 hexadecimal digits.
std::u16string BtDeviceLinkName(std::string_view utf8Name, const BD_ADDR address);

// The shortcut's icon for a device class; services: which of the hands-free (0x111E), audio sink
// (0x110B) and headset (0x1108) records the device's cached services hold.
struct DeviceIcon {
  bool shortcut = true;  // false: a printer-only imaging device gets none
  const char* file = "";
  int index = 0;
  bool mayShowUi = false;
};
struct DeviceAudioRecords {
  bool handsFree = false;
  bool audioSink = false;
  bool headset = false;
};
DeviceIcon BtChooseDeviceIcon(const DEV_CLASS devClass, const DeviceAudioRecords& records, bool windows7OrLater,
                              bool duridodod21);

// The first free name for the device's link in the folder: base + ".lnk", then base + "(2).lnk"
// ... (desktop) or base + " (2).lnk" ... (Programs folder, spaced); a link that already starts
// Wendlow for this device is reused.
std::u16string BtChooseLinkFile(const std::u16string& folder, const std::u16string& base, bool spaced,
                                const BD_ADDR address);

// The shell result of the last save (0 when nothing was to be done).
HRESULT AddDeviceShellLink(const BD_ADDR address, BOOL mayShowUi);
// fileName: the link's file name in both folders; null: the device's name + ".lnk".
void RemoveDeviceShellLink(const BD_ADDR address, const char16_t* fileName);
// The device's link file name (its name made safe, ".lnk"), and its link in the Programs folder
// (empty without that folder).
std::u16string BtDeviceLinkFileName(const BD_ADDR address);
std::u16string BtDeviceProgramsLinkFile(const BD_ADDR address);
// The install folder with a closing backslash (empty when none is configured).
std::u16string BtInstallFolder();
// Removes links of devices the Windows stack no longer remembers, then adds the links of every
// remembered device.
void RefreshDeviceShortcuts();
// Asks the installer service to set up the computer-folder items and rebuilds them (the
// hidden window's one-shot timer 5 after device-node changes).
void UpdateMyCompShortcuts();
// Loads the name of the Programs-menu folder (string 2357 of the resource library, "Duridodod"
// without one).
void LoadProgramMenuFolderName();
std::u16string ProgramMenuFolderName();

}  // namespace tarnwell
