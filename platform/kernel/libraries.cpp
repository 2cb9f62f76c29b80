#include "platform/kernel/libraries.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/base/errors.h"
#include "platform/base/text.h"

namespace platform::kernel {

namespace {

struct Library {
  std::map<std::string, FARPROC> exports;
  std::set<std::string> absentExports;
  bool present = true;
  int loadCount = 0;
  std::optional<std::uint64_t> fileVersion;
};

struct Registry {
  std::mutex lock;
  // Records are never freed, so an HMODULE (the record's address) stays valid for the process.
  std::map<std::string, std::unique_ptr<Library>> libraries;
  Library program;  // what GetModuleHandle(NULL) names
};

constinit std::atomic<bool> g_processEnding{false};

void MarkProcessEnding() { g_processEnding = true; }

Registry& R() {
  static Registry* registry = new Registry;  // lives for the process
  return *registry;
}

// "C:\dir\Foo.DLL" -> "FOO.DLL"; "foo" -> "FOO.DLL"; "foo." -> "FOO".
std::string Key(std::string_view name) {
  auto slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!key.empty() && key.back() == '.') key.pop_back();
  else if (key.find('.') == std::string::npos) key += ".DLL";
  return key;
}

HMODULE ModuleOf(Library* library) { return reinterpret_cast<HMODULE>(library); }

// Registry lock held: the library behind a module handle, or null.
Library* LibraryOf(Registry& r, HMODULE module) {
  auto* candidate = reinterpret_cast<Library*>(module);
  if (candidate == &r.program) return candidate;
  for (auto& [key, library] : r.libraries)
    if (library.get() == candidate) return candidate;
  return nullptr;
}

Library* Find(Registry& r, std::string_view name) {
  auto it = r.libraries.find(Key(name));
  return it == r.libraries.end() ? nullptr : it->second.get();
}

HMODULE Load(const std::string& name) {
  Registry& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  Library* library = Find(r, name);
  if (!library || !library->present) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++library->loadCount;
  return ModuleOf(library);
}

HMODULE Loaded(const std::string& name) {
  Registry& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  Library* library = Find(r, name);
  if (!library || library->loadCount == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return ModuleOf(library);
}

}  // namespace

void RegisterLibrary(std::string_view name, std::vector<LibraryExport> exports) {
  Registry& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  auto& slot = r.libraries[Key(name)];
  if (!slot) slot = std::make_unique<Library>();
  slot->exports.clear();
  slot->absentExports.clear();
  for (auto& e : exports) slot->exports[e.name] = e.proc;
  slot->present = true;
}

void SetLibraryPresent(std::string_view name, bool present) {
  Registry& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  if (Library* library = Find(r, name)) library->present = present;
}

void SetExportPresent(std::string_view libraryName, std::string_view exportName, bool present) {
  Registry& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  Library* library = Find(r, libraryName);
  if (!library) return;
  if (present) library->absentExports.erase(std::string(exportName));
  else library->absentExports.insert(std::string(exportName));
}

int LibraryLoadCount(std::string_view name) {
  Registry& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  Library* library = Find(r, name);
  return library ? library->loadCount : 0;
}

HMODULE RegisteredModule(std::string_view name) {
  Registry& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  if (name.empty()) return ModuleOf(&r.program);
  Library* library = Find(r, name);
  return library ? ModuleOf(library) : nullptr;
}

void WatchProcessEnd() {
  // Registered once the library has work (after the statics it made), so it runs early in exit and
  // always before the loader's own destructors.
  static const bool watching = (std::atexit(&MarkProcessEnding), true);
  (void)watching;
}

bool ProcessEnding() { return g_processEnding.load(); }

void SetLibraryVersion(std::string_view name, std::uint64_t fileVersion) {
  Registry& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  if (Library* library = Find(r, name)) library->fileVersion = fileVersion;
}

void ClearLibraryVersion(std::string_view name) {
  Registry& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  if (Library* library = Find(r, name)) library->fileVersion.reset();
}

bool LibraryVersion(std::string_view name, std::uint64_t* fileVersion) {
  Registry& r = R();
  std::lock_guard<std::mutex> guard(r.lock);
  Library* library = Find(r, name);
  if (!library || !library->present || !library->fileVersion) return false;
  *fileVersion = *library->fileVersion;
  return true;
}

}  // namespace platform::kernel

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::kernel::Load(platform::text::Utf16ToUtf8(platform::text::AnsiToUtf16(fileName)));
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::kernel::Load(platform::text::Utf16ToUtf8(platform::text::FromWide(fileName)));
}

BOOL FreeLibrary(HMODULE module) {
  auto& r = platform::kernel::R();
  std::lock_guard<std::mutex> guard(r.lock);
  auto* library = platform::kernel::LibraryOf(r, module);
  if (!library || library == &r.program || library->loadCount == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --library->loadCount;
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  auto& r = platform::kernel::R();
  std::lock_guard<std::mutex> guard(r.lock);
  auto* library = module ? platform::kernel::LibraryOf(r, module) : &r.program;
  if (!library || (library != &r.program && library->loadCount == 0)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A value below 64K is an ordinal; no registered library exports by ordinal.
  if (!procName || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  auto it = library->exports.find(procName);
  if (it == library->exports.end() || library->absentExports.count(procName)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return it->second;
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (!moduleName) return platform::kernel::ModuleOf(&platform::kernel::R().program);
  return platform::kernel::Loaded(platform::text::Utf16ToUtf8(platform::text::AnsiToUtf16(moduleName)));
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return platform::kernel::ModuleOf(&platform::kernel::R().program);
  return platform::kernel::Loaded(platform::text::Utf16ToUtf8(platform::text::FromWide(moduleName)));
}
