// The programs of the machine: which host program runs for a Windows program path
// ("C:\Program Files\Corvane\Tarnwell\Tarnwell.exe" -> a program of the build, or a stand-in of an
// outside program). Programs and tests fill it; it is kept under the machine root, so that every
// process of the machine (a COM client starting a server, say) starts the same programs.
//
// Registering a program also puts a file at its Windows path when there is none, as installing
// it would: callers that check that the program exists before they start it find it there.
// CreateProcess starts only registered programs; another file at a program path is not one
// (ERROR_BAD_EXE_FORMAT).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform::processes {

// The full form of a Windows path on drive C: ("C:\dir\name.exe", resolved against the current
// directory, "." and ".." applied, "/" read as "\"); nullopt with the Windows error in *error for
// a path that cannot be one.
std::optional<std::u16string> FullProgramPath(std::u16string_view windowsPath, DWORD* error);

// Registers (or moves) a program; false with the last error set for a bad path or when the file
// at the path cannot be made.
bool RegisterProgram(std::u16string_view windowsPath, const std::filesystem::path& hostProgram);
bool UnregisterProgram(std::u16string_view windowsPath);
// Registers the running program: its Windows path (GetModuleFileName) runs its own host program.
// For a program that tells others how to start it (a COM local server registering itself, say).
bool RegisterThisProgram();
// The host program of a full Windows path (names compared without case, as file names are).
std::optional<std::filesystem::path> RegisteredProgram(std::u16string_view fullWindowsPath);

}  // namespace platform::processes
