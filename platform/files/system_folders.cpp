#include "platform/files/system_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/errors.h"
#include "platform/files/api_text.h"
#include "platform/files/folder_layout.h"
#include "platform/base/name_case.h"
#include "platform/files/shell_folders.h"

namespace platform::files {

using text::CompareNoCase;
using text::EqualNoCase;
using text::UpcaseUnit;

namespace {

std::u16string FolderOf(int csidl) {
  for (const auto& f : StandardFolders())
    if (f.csidl == csidl) return f.path;
  return {};
}

struct ProcessState {
  std::mutex lock;
  std::u16string modulePath;
  std::vector<std::pair<std::u16string, std::u16string>> environment;
  std::u16string user;  // whose folders the environment names
};

// The variables that name the user and the user's folders.
std::vector<std::pair<std::u16string, std::u16string>> UserVariables() {
  const std::u16string profile = FolderOf(CSIDL_PROFILE);
  const std::u16string temp = FolderOf(CSIDL_LOCAL_APPDATA) + u"\\Temp";
  return {
      {u"APPDATA", FolderOf(CSIDL_APPDATA)},
      {u"HOMEPATH", profile.substr(2)},
      {u"LOCALAPPDATA", FolderOf(CSIDL_LOCAL_APPDATA)},
      {u"TEMP", temp},
      {u"TMP", temp},
      {u"USERNAME", UserName()},
      {u"USERPROFILE", profile},
  };
}

// Puts the present user's variables in place when the user has changed; under the state's lock.
void FollowUser(ProcessState& s) {
  const std::u16string user = UserName();
  if (user == s.user) return;
  s.user = user;
  for (auto& variable : UserVariables()) {
    auto it = std::find_if(s.environment.begin(), s.environment.end(),
                           [&variable](const auto& entry) { return EqualNoCase(entry.first, variable.first); });
    if (it != s.environment.end())
      it->second = std::move(variable.second);
    else
      s.environment.push_back(std::move(variable));
  }
}

ProcessState& State() {
  static ProcessState* state = [] {
    auto* s = new ProcessState;  // lives for the process
    s->modulePath = u"C:\\Program Files\\Corvane\\Tarnwell\\" +
                    FromAnsi(program_invocation_short_name) + u".exe";
    s->environment = {
        {u"ALLUSERSPROFILE", FolderOf(CSIDL_COMMON_APPDATA)},
        {u"CommonProgramFiles", FolderOf(CSIDL_PROGRAM_FILES) + u"\\Common Files"},
        {u"HOMEDRIVE", u"C:"},
        {u"ProgramData", FolderOf(CSIDL_COMMON_APPDATA)},
        {u"ProgramFiles", FolderOf(CSIDL_PROGRAM_FILES)},
        {u"PUBLIC", u"C:\\Users\\Public"},
        {u"SystemDrive", u"C:"},
        {u"SystemRoot", FolderOf(CSIDL_WINDOWS)},
        {u"windir", FolderOf(CSIDL_WINDOWS)},
    };
    return s;
  }();
  return *state;
}

}  // namespace

std::u16string ModulePath() {
  auto& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.modulePath;
}

void SetModulePath(std::u16string path) {
  auto& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.modulePath = std::move(path);
}

namespace {

bool LookUpVariable(std::u16string_view name, std::u16string* value) {
  auto& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  FollowUser(s);
  for (const auto& [n, v] : s.environment) {
    if (EqualNoCase(n, name)) {
      *value = v;
      return true;
    }
  }
  return false;
}

BOOL SetVariable(const std::u16string& name, const std::u16string* value) {
  if (name.empty() || name.find(u'=') != std::u16string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  FollowUser(s);
  for (auto it = s.environment.begin(); it != s.environment.end(); ++it) {
    if (!EqualNoCase(it->first, name)) continue;
    if (value)
      it->second = *value;
    else
      s.environment.erase(it);
    return TRUE;
  }
  if (value) s.environment.emplace_back(name, *value);
  return TRUE;
}

std::u16string Expand(std::u16string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'%') {
      std::size_t open = std::min(text.find(u'%', i), text.size());
      out.append(text.substr(i, open - i));
      i = open;
      continue;
    }
    std::size_t close = text.find(u'%', i + 1);
    std::u16string value;
    if (close != std::u16string_view::npos && close > i + 1 && LookUpVariable(text.substr(i + 1, close - i - 1), &value)) {
      out += value;
      i = close + 1;
    } else if (close != std::u16string_view::npos) {
      // An unknown name stays as written; its closing % may open the next name.
      out.append(text.substr(i, close - i));
      i = close;
    } else {
      out.append(text.substr(i));
      break;
    }
  }
  return out;
}

}  // namespace

}  // namespace platform::files

namespace {

using namespace platform::files;
using platform::files::LookUpVariable;

std::string InUnits(const std::u16string& text, char*) { return ToAnsi(text); }
std::u16string InUnits(const std::u16string& text, WCHAR*) { return text; }

template <typename Char>
DWORD ModuleFileName(HMODULE module, Char* out, DWORD size) {
  if (module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  auto path = InUnits(ModulePath(), out);
  if (path.size() < size) {
    std::copy(path.begin(), path.end(), out);
    out[path.size()] = 0;
    return static_cast<DWORD>(path.size());
  }
  if (size > 0) {
    std::copy(path.begin(), path.begin() + (size - 1), out);
    out[size - 1] = 0;
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

template <typename Char>
DWORD GetVariable(const std::u16string& name, Char* buffer, DWORD size) {
  std::u16string value;
  if (!LookUpVariable(name, &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return CopyOut(value, buffer, size);
}

template <typename Char>
DWORD ExpandInto(const std::u16string& source, Char* destination, DWORD size) {
  std::u16string expanded = Expand(source);
  DWORD n = CopyOut(expanded, destination, size);
  return n < size && destination ? n + 1 : n;
}

}  // namespace

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return CopyOut(FolderOf(CSIDL_WINDOWS), buffer, size); }
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return CopyOut(FolderOf(CSIDL_WINDOWS), buffer, size); }
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return CopyOut(FolderOf(CSIDL_SYSTEM), buffer, size); }
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return CopyOut(FolderOf(CSIDL_SYSTEM), buffer, size); }

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) { return ModuleFileName(module, fileName, size); }
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) { return ModuleFileName(module, fileName, size); }

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) { return GetVariable(FromAnsi(name), buffer, size); }
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) { return GetVariable(FromWide(name), buffer, size); }

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  std::u16string v = FromAnsi(value);
  return SetVariable(FromAnsi(name), value ? &v : nullptr);
}
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  std::u16string v = FromWide(value);
  return SetVariable(FromWide(name), value ? &v : nullptr);
}

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
  return ExpandInto(FromAnsi(source), destination, size);
}
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  return ExpandInto(FromWide(source), destination, size);
}
