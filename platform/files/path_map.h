// Maps Windows paths onto drive_c/: each component is looked up without case and an absent final
// component keeps the caller's spelling. Symbolic links that lead outside the drive are refused.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform::files {

enum class PathUse {
  kFile,             // open, query, delete, move ...: the full path must stay below MAX_PATH
  kCreateDirectory,  // the shorter limit that CreateDirectory applies
  kPattern,          // FindFirstFile: the final component may hold the wildcards * and ?
};

struct HostPath {
  std::u16string windows;       // the full Windows path
  std::filesystem::path host;   // its place under drive_c/
  std::u16string name;          // the final component (the on-disk name when it exists), empty for the root
  std::u16string written;       // the final component as the caller wrote it
  bool isRoot = false;          // the path names C:\ itself
  bool exists = false;          // the final component exists (or the path is the root)
  bool trailingSeparator = false;
};

// ERROR_SUCCESS with *out filled, or the Windows error: ERROR_PATH_NOT_FOUND (a folder on the way
// is missing or not a folder, another drive, a path too long), ERROR_FILENAME_EXCED_RANGE,
// ERROR_INVALID_NAME (reserved characters), ERROR_BAD_NETPATH (network paths),
// ERROR_FILE_NOT_FOUND (devices), ERROR_ACCESS_DENIED (a link leaving the drive).
DWORD ResolvePath(std::u16string_view path, PathUse use, HostPath* out);

// Checks one component as a name for the file system (no reserved characters, no "." or "..").
bool IsValidName(std::u16string_view name, bool allowWildcards);

// The host name of a component, and back.
std::string HostName(std::u16string_view name);
std::u16string WindowsName(const std::string& hostName);

}  // namespace platform::files
