// Windows path grammar as GetFullPathName applies it: the forms "C:\...", "C:rel", "\rooted",
// "relative", "\\?\C:\..." (taken as written), "\\.\..." and "\\server\share\...", separators "\"
// and "/", "." and ".." resolved within the root, trailing dots and spaces trimmed. Pure text: no
// file-system access and no name checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace platform::files {

enum class PathRoot {
  kDrive,     // "X:\..." (also reached through "\\.\X:\...")
  kVerbatim,  // "\\?\X:\...": components exactly as written
  kUnc,       // "\\server\share\..." or "\\?\UNC\server\share\..."
  kDevice,    // "\\.\name" or "\\?\name": a device, not a file
};

struct FullPath {
  PathRoot root = PathRoot::kDrive;
  WCHAR drive = u'C';                       // upper case; for kDrive and kVerbatim
  std::u16string prefix;                    // "C:\", "\\?\C:\", "\\server\share\", "\\.\"
  std::vector<std::u16string> components;   // below the prefix
  bool trailingSeparator = false;           // written with a final separator after a component
  std::u16string Text() const;              // the full path as GetFullPathName returns it
};

// The current directory is a full drive path ("C:\" or "C:\dir"). Returns ERROR_SUCCESS, or
// ERROR_PATH_NOT_FOUND for an empty path, ERROR_INVALID_NAME for a malformed prefix.
DWORD ParseFullPath(std::u16string_view path, std::u16string_view currentDirectory, FullPath* out);

inline bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

}  // namespace platform::files
