#include "tarnwell/config/run_program.h"

#include <cstring>
#include <string>

#include "platform/files/files.h"
#include "platform/files/system_folders.h"
#include "platform/processes/process_calls.h"

namespace tarnwell {

namespace {

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Starts the command line and waits; true when it started.
bool Run(std::string commandLine, DWORD timeoutMs, DWORD* exitCode) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return false;
  WaitForSingleObject(info.hProcess, timeoutMs);
  if (exitCode) {
    *exitCode = 0;
    if (timeoutMs == INFINITE) GetExitCodeProcess(info.hProcess, exitCode);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

}  // namespace

int BtRunDll(const char* entryName, const char* libraryPath, DWORD timeoutMs, WORD sixteenBit) {
  if (!libraryPath || !Exists(libraryPath)) return 0;
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  const std::string runner = std::string(system) + (sixteenBit ? "\\RUNDLL.EXE" : "\\RUNDLL32.EXE");
  const std::string line =
      runner + " \"" + std::string(libraryPath) + "\"," + std::string(entryName ? entryName : "");
  return Run(line, timeoutMs, nullptr) ? 1 : 0;
}

int BtRunProgram(const char* programPath, const char* arguments, DWORD timeoutMs, DWORD* exitCode) {
  if (!programPath) return 0;
  if (std::strlen(programPath) + (arguments ? std::strlen(arguments) : 0) > 256) return 0;
  if (!Exists(programPath)) return 0;
  std::string line = "\"" + std::string(programPath) + "\"";
  if (arguments) line += " " + std::string(arguments);
  return Run(line, timeoutMs, exitCode) ? 1 : 0;
}

}  // namespace tarnwell
