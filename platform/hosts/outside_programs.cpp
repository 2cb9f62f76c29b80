/*
 * Puts one recording program at the outside programs' paths and logs program starts in a file,
 * since the started programs are processes of their own and share no memory with the reader.
 */
#include "platform/hosts/outside_programs.h"

#include "platform/base/local_service.h"
#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/base/text_lines.h"
#include "platform/processes/program_registry.h"

namespace platform::hosts {

namespace {

std::filesystem::path ProgramsLog() { return platform::MachineRoot() / "hosts" / "programs.log"; }

}  // namespace

bool RegisterOutsidePrograms(const std::string& installDir) {
  const auto recorder = LocalServiceProgram("PLATFORM_OUTSIDE_PROGRAM", PLATFORM_OUTSIDE_PROGRAM_PATH, "outside_program");
  std::string folder = installDir;
  // The folder may come with or without its closing backslash.
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  for (const char* name : kOutsidePrograms)
    if (!platform::processes::RegisterProgram(platform::text::Utf8ToUtf16(folder + name), recorder)) return false;
  return true;
}

void RecordProgramStart(const std::string& commandLine) {
  std::string line = commandLine;
  // A line break left in would read back as two starts.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  AppendTextLine(ProgramsLog(), line);
}

std::vector<std::string> StartedPrograms() { return ReadTextLines(ProgramsLog()); }

}  // namespace platform::hosts
