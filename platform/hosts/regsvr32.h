// regsvr32 of the machine's system folder: a program of the platform (regsvr32_main.cpp) that
// loads the library named on its command line through LoadLibrary and calls its
// DllRegisterServer, or DllUnregisterServer with /u. /s keeps it silent; otherwise it says the
// result in a message box. Exit codes as the Windows program's: 0 done, 1 bad arguments, 3 the
// library does not load, 4 it lacks the entry point, 5 the entry point failed; the reason goes
// to the standard error. Each run is noted in programs.log (outside_programs.h).
//
// The libraries it can load are the process's registered ones: the maker's outside libraries
// (outside_libraries.h).
#pragma once

#include <filesystem>

#include "platform/base/types.h"

namespace platform::hosts {

inline constexpr const char16_t* kRegsvr32Program = u"C:\\Windows\\System32\\regsvr32.exe";

inline constexpr int kRegsvr32BadArguments = 1;
inline constexpr int kRegsvr32LoadFailed = 3;
inline constexpr int kRegsvr32NoEntryPoint = 4;
inline constexpr int kRegsvr32CallFailed = 5;

// Registers a host program as the machine's regsvr32.
bool RegisterRegsvr32Program(const std::filesystem::path& hostProgram);
// Registers the regsvr32 program of this build (PLATFORM_REGSVR32_PROGRAM, the built program, or
// "regsvr32" beside the running program) when the machine has none.
bool EnsureRegsvr32Program();

}  // namespace platform::hosts
