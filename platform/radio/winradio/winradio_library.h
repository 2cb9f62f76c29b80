// The Windows radio API library stand-in: registers "bthprops.cpl" and "irprops.cpl" with the
// platform's loadable libraries, exporting the entry points over the machine's radio service.
// The default machine has no such library: a program registers it when the machine's setting
// "Software\Platform\Radio" value "WindowsRadioLibrary" (REG_DWORD) is non-zero, or a test
// registers it directly. Tests make single entry points absent with
// platform::kernel::SetExportPresent. DuridododIsVersionAvailable answers every version up to 2.0;
// version 2.1 is the machine's setting "Version21Available" (REG_DWORD, available unless 0).
#pragma once

namespace platform::radio::winradio {

inline constexpr const char* kLibraryName = "bthprops.cpl";
inline constexpr const char* kOlderLibraryName = "irprops.cpl";
inline constexpr const char* kLibrarySettingValue = "WindowsRadioLibrary";
inline constexpr const char* kVersion21SettingValue = "Version21Available";

void RegisterWindowsRadioLibrary();
// Registers the library when the machine's setting asks for it; returns whether it did.
bool RegisterWindowsRadioLibraryIfConfigured();

}  // namespace platform::radio::winradio
