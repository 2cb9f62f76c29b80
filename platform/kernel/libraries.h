// Loadable libraries. There is no loading from disk: the program (or a test) registers each
// library it offers, a name and a table of named exports, and LoadLibrary finds it there.
// Library names are compared without case; a folder in front is ignored and ".dll" is implied
// when the name has no extension ("C:\Windows\System32\Foo.DLL", "foo" and "FOO.dll" are one
// library). Export names are compared with case, as on Windows.
//
// Tests make a registered library or one export present or absent; a missing library fails with
// ERROR_MOD_NOT_FOUND, a missing export with ERROR_PROC_NOT_FOUND. A module already loaded stays
// usable when its library is made absent (as a loaded file outlives its deletion); only new
// loads fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/types.h"

// A generic function pointer, cast by the caller to the export's real type. Windows declares it
// returning INT_PTR; here it returns void, the one function type that converts to any other
// without a compiler warning.
using FARPROC = void (*)();

HMODULE LoadLibraryA(LPCSTR fileName);
HMODULE LoadLibraryW(LPCWSTR fileName);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// The module of a loaded library (no reference is taken); NULL gives the program's own module.
HMODULE GetModuleHandleA(LPCSTR moduleName);
HMODULE GetModuleHandleW(LPCWSTR moduleName);

namespace platform::kernel {

struct LibraryExport {
  std::string name;
  FARPROC proc;
};

// An export entry for any function: Export("BtGetVersion", &BtGetVersion).
template <class F>
LibraryExport Export(std::string name, F* function) {
  return LibraryExport{std::move(name), reinterpret_cast<FARPROC>(function)};
}

// A suite shared library that made threads ends them in its unload handler (an ELF destructor),
// which the loader runs at dlclose and again at process exit, when the platform's per-thread
// state and statics may already be gone. Once the library called WatchProcessEnd(),
// ProcessEnding() is true from the start of exit on, so that its handler then leaves its threads
// to end with the process.
void WatchProcessEnd();
bool ProcessEnding();

// Registers (or replaces the exports of) a library; it is present.
void RegisterLibrary(std::string_view name, std::vector<LibraryExport> exports);
void SetLibraryPresent(std::string_view name, bool present);
void SetExportPresent(std::string_view library, std::string_view exportName, bool present);
// Number of LoadLibrary references held on a library (0 when not loaded or not registered).
int LibraryLoadCount(std::string_view name);
// The module of a registered library whether loaded or not (an empty name gives the program's
// own module); null when no such library is registered. For what is kept per module (resources).
HMODULE RegisteredModule(std::string_view name);

// The file version a registered library carries in its version resource (most significant 32
// bits: major and minor; least: build and revision); a library without one has no version
// resource. Read back through GetFileVersionInfo (version_info.h).
void SetLibraryVersion(std::string_view name, std::uint64_t fileVersion);
void ClearLibraryVersion(std::string_view name);
// False when the library is unknown, absent or carries no version.
bool LibraryVersion(std::string_view name, std::uint64_t* fileVersion);

}  // namespace platform::kernel
