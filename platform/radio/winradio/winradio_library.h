// The Windows radio API library stand-in: registers "bthprops.cpl" and "irprops.cpl" with the
// platform's loadable libraries, exporting the entry points over the machine's radio service.
// The default machine has no such library: a program registers it when the machine's setting
// "Software\Platform\Radio" value "WindowsRadioLibrary" (REG_DWORD) is non-zero, or a test
// registers it directly. Tests make single entry points absent with
// platform::kernel::SetExportPresent.
#pragma once

namespace platform::radio::winradio {

inline constexpr const char* kLibraryName = "bthprops.cpl";
inline constexpr const char* kOlderLibraryName = "irprops.cpl";
inline constexpr const char* kLibrarySettingValue = "WindowsRadioLibrary";

void RegisterWindowsRadioLibrary();
// Registers the library when the machine's setting asks for it; returns whether it did.
bool RegisterWindowsRadioLibraryIfConfigured();

}  // namespace platform::radio::winradio
