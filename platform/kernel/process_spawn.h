// Starting a host program as a process of the machine.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/process_object.h"

namespace platform::kernel {

struct SpawnRequest {
  std::filesystem::path program;            // the host executable
  std::vector<std::string> arguments;       // its argv, the first included
  std::vector<std::string> environment;     // "NAME=value": host variables set for it
  std::filesystem::path workingDirectory;   // host folder; empty keeps the caller's
  std::u16string image;                     // its Windows path, for the process table
  // Started apart from the caller's standard descriptors (a detached process, a local server the
  // system starts): input from /dev/null, output and errors appended to the machine's
  // logs/detached.log, so that the program never holds a pipe its starter's reader waits on.
  bool detached = false;
};

// Reserves the process's record in the machine's table, starts the program (on this machine:
// PLATFORM_ROOT and the record's PLATFORM_PROCESS are set for it; signals unblocked and at
// their defaults) and gives the process object. Null with the last error set:
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT,
// ERROR_NOT_ENOUGH_MEMORY.
std::shared_ptr<ProcessObject> SpawnProcess(const SpawnRequest& request);

}  // namespace platform::kernel
