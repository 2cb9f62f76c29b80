// The drive C: of the machine: the folder drive_c/ under the machine root, laid out on first use
// as a Windows 7 installation leaves it (Windows, Program Files, ProgramData, the user's profile
// with its standard folders), and the process's current directory on it.
#pragma once

#include <filesystem>
#include <string>

namespace platform::files {

// drive_c/ of the current machine root, created and laid out on first use in the process.
std::filesystem::path DriveRoot();

// The process's current directory as a full path ("C:\" or "C:\dir", no final separator).
std::u16string CurrentDirectory();
void SetCurrentDirectoryPath(std::u16string path);

}  // namespace platform::files
