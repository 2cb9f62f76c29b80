// Any bytes given to the shell link reader: it refuses or reads them without reading past them,
// and what it reads is written and read back to the same fields.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/shell/shell_link_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::shell::ShellLinkData link;
  if (platform::shell::ReadShellLinkFile(std::span<const BYTE>(data, size), link) != S_OK) return 0;
  link.idList.clear();
  const std::vector<BYTE> again = platform::shell::WriteShellLinkFile(link);
  platform::shell::ShellLinkData reread;
  if (platform::shell::ReadShellLinkFile(again, reread) != S_OK) std::abort();
  // The path goes through the ANSI code page only when it holds it; the strings are kept whole
  // up to their 65535-character limit.
  if (reread.arguments != link.arguments.substr(0, 0xFFFF) || reread.iconIndex != link.iconIndex ||
      reread.workingDir != link.workingDir.substr(0, 0xFFFF))
    std::abort();
  return 0;
}
