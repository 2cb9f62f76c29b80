// Shell link files (".lnk"): the binary layout that the shell's link objects save and load. A file
// is the 76-byte header, an optional item id list (kept as it is, not interpreted), the LinkInfo
// with the target's local path, the counted strings (description, relative path, working folder,
// arguments, icon file) and the extra data blocks up to the terminal block.
//
// Writing gives the header, the LinkInfo with the local path (in the ANSI code page, and in UTF-16
// too when the ANSI form cannot hold it) and the Unicode strings that are not empty. Reading takes
// any file in the layout, bounds-checked: a file that ends early, a size or offset that points
// outside its structure, a string that does not end inside it, or a wrong header is refused with
// an error and nothing read past the data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/types.h"

namespace platform::shell {

inline constexpr DWORD kLinkHeaderSize = 0x4C;

// LinkFlags.
inline constexpr DWORD kHasLinkTargetIdList = 0x0001;
inline constexpr DWORD kHasLinkInfo = 0x0002;
inline constexpr DWORD kHasName = 0x0004;
inline constexpr DWORD kHasRelativePath = 0x0008;
inline constexpr DWORD kHasWorkingDir = 0x0010;
inline constexpr DWORD kHasArguments = 0x0020;
inline constexpr DWORD kHasIconLocation = 0x0040;
inline constexpr DWORD kIsUnicode = 0x0080;

struct ShellLinkData {
  std::u16string path;          // the target's local path (LinkInfo)
  std::u16string description;   // NAME_STRING
  std::u16string relativePath;  // RELATIVE_PATH
  std::u16string workingDir;    // WORKING_DIR
  std::u16string arguments;     // COMMAND_LINE_ARGUMENTS
  std::u16string iconLocation;  // ICON_LOCATION
  int iconIndex = 0;
  int showCommand = 1;  // SW_SHOWNORMAL
  WORD hotKey = 0;
  DWORD fileAttributes = 0;
  std::vector<BYTE> idList;  // the item id list's bytes (without its size), when the file had one
};

std::vector<BYTE> WriteShellLinkFile(const ShellLinkData& link);

// S_OK; E_FAIL for a file that is not in the layout (what was read so far is left in link).
HRESULT ReadShellLinkFile(std::span<const BYTE> bytes, ShellLinkData& link);

}  // namespace platform::shell
