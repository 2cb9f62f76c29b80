#include "platform/processes/shell_execute.h"

#include <optional>
#include <string>

#include "platform/base/machine.h"
#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "platform/base/text_lines.h"
#include "platform/processes/call_text.h"
#include "platform/processes/process_calls.h"
#include "platform/processes/program_search.h"

namespace platform::processes {

namespace {

constexpr INT_PTR kStarted = 42;

struct ShellRequest {
  std::optional<std::u16string> verb;
  std::optional<std::u16string> file;
  std::optional<std::u16string> parameters;
  std::optional<std::u16string> directory;
  int show = SW_SHOWNORMAL;
};

// The ShellExecute result of a failure's Windows error.
INT_PTR ResultOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_BAD_EXE_FORMAT:
      return ERROR_BAD_FORMAT;
    case ERROR_NO_ASSOCIATION:
      return SE_ERR_NOASSOC;
    default:
      return SE_ERR_OOM;
  }
}

bool IsProgram(const std::u16string& path) {
  const auto dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos) return false;
  const std::u16string_view extension = std::u16string_view(path).substr(dot);
  return text::EqualNoCase(extension, u".exe") || text::EqualNoCase(extension, u".com");
}

// "http://...", "mailto:..." (a scheme of two or more characters, so not a drive letter).
bool IsUrl(const std::u16string& file) {
  const auto colon = file.find(u':');
  if (colon == std::u16string::npos || colon < 2) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char16_t c = file[i];
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letter && !(i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))) return false;
  }
  return true;
}

void RecordOpened(const ShellRequest& request, const std::u16string& target) {
  RecordShellOpened(request.verb.value_or(u""), target, request.parameters.value_or(u""),
                    request.directory.value_or(u""));
}

// Starts the program; the result as ShellExecute gives it, and the process when asked for.
INT_PTR Execute(const ShellRequest& request, HANDLE* process, DWORD* error) {
  const bool opens = !request.verb || request.verb->empty() || text::EqualNoCase(*request.verb, u"open") ||
                     text::EqualNoCase(*request.verb, u"runas");
  std::u16string program;
  if (opens && request.file && IsUrl(*request.file)) {
    RecordOpened(request, *request.file);
    return kStarted;
  }
  *error = !request.file || request.file->empty()
               ? ERROR_FILE_NOT_FOUND
               : FindProgramFile(*request.file, request.directory ? &*request.directory : nullptr, &program);
  if (*error == ERROR_SUCCESS && opens && !IsProgram(program)) {
    RecordOpened(request, program);
    return kStarted;
  }
  if (*error == ERROR_SUCCESS && !opens) *error = ERROR_NO_ASSOCIATION;
  if (*error != ERROR_SUCCESS) return ResultOf(*error);

  std::u16string commandLine = u"\"" + program + u"\"";
  if (request.parameters && !request.parameters->empty()) commandLine += u" " + *request.parameters;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(request.show);
  PROCESS_INFORMATION info{};
  const LPCWSTR directory = request.directory && !request.directory->empty() ? request.directory->c_str() : nullptr;
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &startup,
                      &info)) {
    *error = GetLastError();
    return ResultOf(*error);
  }
  CloseHandle(info.hThread);
  if (process)
    *process = info.hProcess;
  else
    CloseHandle(info.hProcess);
  return kStarted;
}

template <class Char>
ShellRequest RequestOf(const Char* verb, const Char* file, const Char* parameters, const Char* directory, int show) {
  return ShellRequest{OptionalText(verb), OptionalText(file), OptionalText(parameters), OptionalText(directory), show};
}

HINSTANCE AsInstance(INT_PTR result) { return reinterpret_cast<HINSTANCE>(result); }

template <class Char>
HINSTANCE Shell(const Char* operation, const Char* file, const Char* parameters, const Char* directory, int show) {
  DWORD error = ERROR_SUCCESS;
  const INT_PTR result = Execute(RequestOf(operation, file, parameters, directory, show), nullptr, &error);
  if (result <= 32) SetLastError(error);
  return AsInstance(result);
}

template <class Info>
BOOL ExecuteEx(Info* info) {
  if (!info || info->cbSize != sizeof(Info)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  DWORD error = ERROR_SUCCESS;
  const INT_PTR result = Execute(RequestOf(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory, info->nShow),
                                 (info->fMask & SEE_MASK_NOCLOSEPROCESS) ? &info->hProcess : nullptr, &error);
  info->hInstApp = AsInstance(result);
  if (result <= 32) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

void RecordShellOpened(std::u16string_view verb, std::u16string_view target, std::u16string_view parameters,
                       std::u16string_view directory) {
  std::u16string line = std::u16string(verb) + u"\t" + std::u16string(target) + u"\t" + std::u16string(parameters) +
                        u"\t" + std::u16string(directory);
  for (auto& c : line)
    if (c == u'\n' || c == u'\r') c = u' ';
  AppendTextLine(MachineRoot() / "shell" / "opened.log", text::Utf16ToUtf8(line));
}

}  // namespace platform::processes

HINSTANCE ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show) {
  return platform::processes::Shell(operation, file, parameters, directory, show);
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
  return platform::processes::Shell(operation, file, parameters, directory, show);
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) { return platform::processes::ExecuteEx(info); }
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) { return platform::processes::ExecuteEx(info); }
