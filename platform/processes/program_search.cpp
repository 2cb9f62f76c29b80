#include "platform/processes/program_search.h"

#include <vector>

#include "platform/base/errors.h"
#include "platform/files/drive.h"
#include "platform/files/files.h"
#include "platform/files/system_folders.h"
#include "platform/processes/program_registry.h"

namespace platform::processes {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// ERROR_SUCCESS when a file (not a folder) is at the path.
DWORD FileAt(std::u16string_view path, std::u16string* fullPath) {
  DWORD error = ERROR_SUCCESS;
  auto full = FullProgramPath(path, &error);
  if (!full) return error;
  const DWORD attributes = GetFileAttributesW(full->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_FILE_NOT_FOUND;
  *fullPath = *full;
  return ERROR_SUCCESS;
}

std::u16string FolderOf(const std::u16string& path) {
  const auto at = path.find_last_of(u"\\/");
  return at == std::u16string::npos ? std::u16string() : path.substr(0, at);
}

std::u16string SystemFolder(UINT (*get)(LPWSTR, UINT)) {
  WCHAR buffer[MAX_PATH];
  const UINT n = get(buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::u16string(buffer, n) : std::u16string();
}

std::vector<std::u16string> SearchFolders(const std::u16string* first) {
  std::vector<std::u16string> folders;
  if (first) folders.push_back(*first);
  folders.push_back(FolderOf(files::ModulePath()));
  folders.push_back(files::CurrentDirectory());
  folders.push_back(SystemFolder(&GetSystemDirectoryW));
  const std::u16string windows = SystemFolder(&GetWindowsDirectoryW);
  folders.push_back(windows + u"\\System");
  folders.push_back(windows);
  WCHAR path[4096];
  const DWORD n = GetEnvironmentVariableW(u"PATH", path, 4096);
  if (n > 0 && n < 4096) {
    std::u16string_view rest(path, n);
    while (!rest.empty()) {
      const auto semicolon = rest.find(u';');
      const std::u16string_view folder = rest.substr(0, semicolon);
      if (!folder.empty()) folders.emplace_back(folder);
      if (semicolon == std::u16string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  return folders;
}

}  // namespace

DWORD FindProgramFile(std::u16string_view name, const std::u16string* folder, std::u16string* fullPath) {
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  std::u16string file(name);
  const auto separator = file.find_last_of(u"\\/:");
  const std::u16string_view last = separator == std::u16string::npos ? std::u16string_view(file)
                                                                     : std::u16string_view(file).substr(separator + 1);
  if (last.find(u'.') == std::u16string_view::npos) file += u".exe";
  if (separator != std::u16string::npos) {
    if (folder && file.find(u':') == std::u16string::npos && file[0] != u'\\' && file[0] != u'/')
      return FileAt(*folder + u"\\" + file, fullPath);
    return FileAt(file, fullPath);
  }
  for (const auto& f : SearchFolders(folder))
    if (!f.empty() && FileAt(f + u"\\" + file, fullPath) == ERROR_SUCCESS) return ERROR_SUCCESS;
  return ERROR_FILE_NOT_FOUND;
}

DWORD LocateProgram(const std::optional<std::u16string>& applicationName, std::u16string_view commandLine,
                    std::u16string* fullPath) {
  if (applicationName) return FileAt(*applicationName, fullPath);
  while (!commandLine.empty() && IsBlank(commandLine.front())) commandLine.remove_prefix(1);
  if (commandLine.empty()) return ERROR_PATH_NOT_FOUND;
  if (commandLine.front() == u'"') {
    const auto close = commandLine.find(u'"', 1);
    return FindProgramFile(commandLine.substr(1, close == std::u16string_view::npos ? close : close - 1), nullptr,
                           fullPath);
  }
  // Unquoted: each run up to a blank, shortest first, then the whole line.
  DWORD first = ERROR_SUCCESS;
  for (std::size_t at = 0; at <= commandLine.size(); ++at) {
    if (at < commandLine.size() && !IsBlank(commandLine[at])) continue;
    if (at > 0 && IsBlank(commandLine[at - 1])) continue;
    const DWORD error = FindProgramFile(commandLine.substr(0, at), nullptr, fullPath);
    if (error == ERROR_SUCCESS) return error;
    if (first == ERROR_SUCCESS) first = error;
  }
  return first;
}

}  // namespace platform::processes
