// What a process hands the program it starts, beside the host's arguments: the Windows command
// line, the program's Windows path, the current directory, the window-show request and the
// Windows environment variables given to CreateProcess. It travels in one host environment
// variable (PLATFORM_STARTUP), percent-encoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/types.h"

namespace platform::processes {

inline constexpr char kStartupVariable[] = "PLATFORM_STARTUP";

struct StartupRecord {
  std::u16string commandLine;
  std::u16string modulePath;
  std::u16string currentDirectory;
  std::optional<WORD> showWindow;
  std::vector<std::pair<std::u16string, std::u16string>> environment;
};

std::string EncodeStartupRecord(const StartupRecord& record);
// nullopt for text that is not a record.
std::optional<StartupRecord> DecodeStartupRecord(std::string_view text);

}  // namespace platform::processes
