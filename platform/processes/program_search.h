// Finding the program that a CreateProcess call names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform::processes {

// The full Windows path of the program file, as CreateProcess finds it: the application name as
// given (relative to the current directory, no extension added), or else the first token of the
// command line (within double quotes, or up to a blank, trying longer runs of an unquoted line
// that holds blanks: "C:\Program Files\X\y.exe -a"), ".exe" added to a name without an
// extension, and a name without a folder searched in the program's own folder, the current
// directory, the system folder, the Windows folder and the folders of %PATH%. Returns
// ERROR_SUCCESS or ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND / ERROR_INVALID_NAME.
DWORD LocateProgram(const std::optional<std::u16string>& applicationName, std::u16string_view commandLine,
                    std::u16string* fullPath);

// A program named in a command or a shell call, searched as above (".exe" added, folders
// searched), with `folder` looked in first when given.
DWORD FindProgramFile(std::u16string_view name, const std::u16string* folder, std::u16string* fullPath);

}  // namespace platform::processes
