// The maker's outside programs that the system starts (the device program Wendlow.exe, the
// Send-To installer Ploverin_explorer.exe, the printer helper Sabbet.exe, and regsvr32): on this
// machine one recording program stands in for the first three at their places in the install
// folder; each start, regsvr32's too, appends its command line to <root>/hosts/programs.log, one
// line each, for tests to read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::hosts {

inline constexpr const char* kOutsidePrograms[] = {"Wendlow.exe", "Ploverin_explorer.exe", "Sabbet.exe"};

// Registers the recording program (PLATFORM_OUTSIDE_PROGRAM, the built program, or
// "outside_program" beside the running program) at installDir\<name> for each outside program.
bool RegisterOutsidePrograms(const std::string& installDir);
// Appends a started program's command line (line breaks as blanks) to programs.log.
void RecordProgramStart(const std::string& commandLine);
// programs.log's lines, oldest first.
std::vector<std::string> StartedPrograms();

}  // namespace platform::hosts
