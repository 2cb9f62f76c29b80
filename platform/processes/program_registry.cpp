#include "platform/processes/program_registry.h"

#include <fstream>
#include <utility>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/file_lock.h"
#include "platform/base/machine.h"
#include "platform/base/name_case.h"
#include "platform/base/text.h"
#include "platform/files/drive.h"
#include "platform/files/files.h"
#include "platform/files/path_syntax.h"
#include "platform/files/system_folders.h"

namespace platform::processes {

namespace {

using Entry = std::pair<std::u16string, std::string>;  // Windows path, host program

std::filesystem::path RegistryFile() { return MachineRoot() / "kernel" / "programs"; }

// The registry file's lock (taken shared for reading, exclusive for changing).
std::filesystem::path LockFile() {
  std::error_code ec;
  std::filesystem::create_directories(RegistryFile().parent_path(), ec);
  std::filesystem::path lockPath = RegistryFile();
  lockPath += ".lock";
  return lockPath;
}

// One program a line: the Windows path in UTF-8, a tab, the host path.
std::vector<Entry> ReadEntries() {
  std::vector<Entry> entries;
  std::ifstream in(RegistryFile());
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    entries.emplace_back(text::Utf8ToUtf16(line.substr(0, tab)), line.substr(tab + 1));
  }
  return entries;
}

bool WriteEntries(const std::vector<Entry>& entries) {
  std::filesystem::path fresh = RegistryFile();
  fresh += ".new";
  {
    std::ofstream out(fresh, std::ios::trunc);
    for (const auto& [windows, host] : entries) out << text::Utf16ToUtf8(windows) << '\t' << host << '\n';
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(fresh, RegistryFile(), ec);
  return !ec;
}

// The folders of a path and an empty file at it, unless something is there already.
bool InstallFile(const std::u16string& fullPath) {
  if (GetFileAttributesW(fullPath.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  for (std::size_t at = fullPath.find(u'\\', 3); at != std::u16string::npos; at = fullPath.find(u'\\', at + 1)) {
    const std::u16string folder = fullPath.substr(0, at);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  HANDLE file = CreateFileW(fullPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace

std::optional<std::u16string> FullProgramPath(std::u16string_view windowsPath, DWORD* error) {
  files::FullPath full;
  *error = files::ParseFullPath(windowsPath, files::CurrentDirectory(), &full);
  if (*error != ERROR_SUCCESS) return std::nullopt;
  if ((full.root != files::PathRoot::kDrive && full.root != files::PathRoot::kVerbatim) || full.drive != u'C' ||
      full.components.empty()) {
    *error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  std::u16string path = u"C:";
  for (const auto& component : full.components) path += u"\\" + component;
  return path;
}

bool RegisterProgram(std::u16string_view windowsPath, const std::filesystem::path& hostProgram) {
  DWORD error = ERROR_SUCCESS;
  auto full = FullProgramPath(windowsPath, &error);
  if (!full) {
    SetLastError(error);
    return false;
  }
  if (!InstallFile(*full)) return false;
  FileLock lock(LockFile(), FileLock::kExclusive);
  std::vector<Entry> entries = ReadEntries();
  bool replaced = false;
  for (auto& [windows, host] : entries) {
    if (text::EqualNoCase(windows, *full)) {
      host = hostProgram.string();
      replaced = true;
    }
  }
  if (!replaced) entries.emplace_back(*full, hostProgram.string());
  if (!WriteEntries(entries)) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

bool UnregisterProgram(std::u16string_view windowsPath) {
  DWORD error = ERROR_SUCCESS;
  auto full = FullProgramPath(windowsPath, &error);
  if (!full) {
    SetLastError(error);
    return false;
  }
  FileLock lock(LockFile(), FileLock::kExclusive);
  std::vector<Entry> entries = ReadEntries();
  std::erase_if(entries, [&](const Entry& e) { return text::EqualNoCase(e.first, *full); });
  return WriteEntries(entries);
}

bool RegisterThisProgram() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  return RegisterProgram(files::ModulePath(), self);
}

std::optional<std::filesystem::path> RegisteredProgram(std::u16string_view fullWindowsPath) {
  FileLock lock(LockFile(), FileLock::kShared);
  for (const auto& [windows, host] : ReadEntries())
    if (text::EqualNoCase(windows, fullWindowsPath)) return std::filesystem::path(host);
  return std::nullopt;
}

}  // namespace platform::processes
