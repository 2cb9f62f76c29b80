// CreateProcess and WinExec.
#include <optional>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/drive.h"
#include "platform/files/files.h"
#include "platform/files/path_map.h"
#include "platform/processes/command_line.h"
#include "platform/processes/call_text.h"
#include "platform/processes/process_calls.h"
#include "platform/kernel/process_spawn.h"
#include "platform/processes/program_registry.h"
#include "platform/processes/program_search.h"
#include "platform/processes/startup_record.h"

namespace platform::processes {

namespace {

struct StartRequest {
  std::optional<std::u16string> applicationName;
  std::optional<std::u16string> commandLine;
  DWORD creationFlags = 0;
  std::vector<std::pair<std::u16string, std::u16string>> environment;
  std::optional<std::u16string> currentDirectory;
  DWORD startupFlags = 0;
  WORD showWindow = 0;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// "name=value\0...\0\0", in UTF-16 or in the ANSI code page. Entries that start with '=' (the
// per-drive directories) are not variables.
template <class Char>
std::vector<std::pair<std::u16string, std::u16string>> ReadEnvironmentBlock(const Char* block) {
  std::vector<std::pair<std::u16string, std::u16string>> variables;
  for (const Char* p = block; p && *p;) {
    std::basic_string<Char> entry(p);
    p += entry.size() + 1;
    std::u16string text;
    if constexpr (sizeof(Char) == 1)
      text = text::AnsiToUtf16(entry);
    else
      text = entry;
    const auto eq = text.find(u'=', 1);
    if (text.empty() || text[0] == u'=' || eq == std::u16string::npos) continue;
    variables.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return variables;
}

// The full path of an existing folder for the child's current directory.
DWORD CurrentDirectoryFor(const std::optional<std::u16string>& given, std::u16string* full,
                          std::filesystem::path* host) {
  std::u16string folder = given ? *given : files::CurrentDirectory();
  files::HostPath resolved;
  if (files::ResolvePath(folder, files::PathUse::kFile, &resolved) != ERROR_SUCCESS || !resolved.exists)
    return ERROR_DIRECTORY;
  const DWORD attributes = GetFileAttributesW(resolved.windows.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  *full = resolved.windows;
  if (full->size() > 3 && (full->back() == u'\\' || full->back() == u'/')) full->pop_back();
  *host = resolved.host;
  return ERROR_SUCCESS;
}

BOOL Start(const StartRequest& request, LPPROCESS_INFORMATION info) {
  if (!info || (!request.applicationName && !request.commandLine)) return Fail(ERROR_INVALID_PARAMETER);
  if (request.creationFlags & (CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS) ||
      request.startupFlags & STARTF_USESTDHANDLES)
    return Fail(ERROR_NOT_SUPPORTED);
  // Without a command line, the application name is the command line.
  const std::u16string commandLine = request.commandLine ? *request.commandLine : *request.applicationName;

  std::u16string program;
  if (DWORD error = LocateProgram(request.applicationName, commandLine, &program); error != ERROR_SUCCESS)
    return Fail(error);
  const auto host = RegisteredProgram(program);
  if (!host) return Fail(ERROR_BAD_EXE_FORMAT);
  StartupRecord record;
  std::filesystem::path hostFolder;
  if (DWORD error = CurrentDirectoryFor(request.currentDirectory, &record.currentDirectory, &hostFolder);
      error != ERROR_SUCCESS)
    return Fail(error);
  record.commandLine = commandLine;
  record.modulePath = program;
  if (request.startupFlags & STARTF_USESHOWWINDOW) record.showWindow = request.showWindow;
  record.environment = request.environment;

  kernel::SpawnRequest spawn;
  spawn.program = *host;
  for (const auto& argument : SplitCommandLine(commandLine)) spawn.arguments.push_back(text::Utf16ToUtf8(argument));
  spawn.environment.push_back(std::string(kStartupVariable) + "=" + EncodeStartupRecord(record));
  spawn.workingDirectory = hostFolder;
  spawn.image = program;
  // A detached process has no console: it shares none of the caller's standard handles.
  spawn.detached = (request.creationFlags & DETACHED_PROCESS) != 0;
  auto process = SpawnProcess(spawn);
  if (!process) return FALSE;
  const DWORD pid = process->ProcessId();
  HANDLE processHandle = InsertHandle(process);
  HANDLE threadHandle = processHandle ? InsertHandle(process) : nullptr;
  if (!threadHandle) {
    if (processHandle) CloseHandle(processHandle);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  info->hProcess = processHandle;
  info->hThread = threadHandle;
  info->dwProcessId = pid;
  info->dwThreadId = pid;  // a process's first thread has the process's id on this host
  return TRUE;
}

// CreateProcessA and CreateProcessW.
template <class Char>
BOOL Start(const Char* applicationName, const Char* commandLine, DWORD creationFlags, LPVOID environment,
           const Char* currentDirectory, const StartupInfoOf<Char>* startupInfo, LPPROCESS_INFORMATION info) {
  if (!startupInfo) return Fail(ERROR_INVALID_PARAMETER);
  StartRequest request;
  request.applicationName = OptionalText(applicationName);
  request.commandLine = OptionalText(commandLine);
  request.creationFlags = creationFlags;
  if (environment) {
    if (creationFlags & CREATE_UNICODE_ENVIRONMENT)
      request.environment = ReadEnvironmentBlock(static_cast<const WCHAR*>(environment));
    else
      request.environment = ReadEnvironmentBlock(static_cast<const CHAR*>(environment));
  }
  request.currentDirectory = OptionalText(currentDirectory);
  request.startupFlags = startupInfo->dwFlags;
  request.showWindow = startupInfo->wShowWindow;
  return Start(request, info);
}

}  // namespace

}  // namespace platform::processes

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  return platform::processes::Start(applicationName, commandLine, creationFlags, environment, currentDirectory,
                                 startupInfo, processInformation);
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  return platform::processes::Start(applicationName, commandLine, creationFlags, environment, currentDirectory,
                                 startupInfo, processInformation);
}

UINT WinExec(LPCSTR commandLine, UINT showCommand) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(showCommand);
  PROCESS_INFORMATION info{};
  std::string line = commandLine ? commandLine : "";
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
      case ERROR_PATH_NOT_FOUND:
        return ERROR_PATH_NOT_FOUND;
      case ERROR_BAD_EXE_FORMAT:
        return ERROR_BAD_FORMAT;
      default:
        return 0;
    }
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return 33;
}
