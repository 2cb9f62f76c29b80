// A program's start: what the process that started it handed over, and the calls that read it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/files/system_folders.h"
#include "platform/processes/command_line.h"
#include "platform/kernel/machine_link.h"
#include "platform/kernel/own_process.h"
#include "platform/processes/process_calls.h"
#include "platform/processes/startup_record.h"

namespace platform::processes {

namespace {

// The host's arguments of this process, after the program.
std::vector<std::u16string> HostArguments() {
  std::vector<std::u16string> arguments;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return arguments;
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  std::size_t start = all.find('\0');
  while (start != std::string::npos && start + 1 < all.size()) {
    const std::size_t end = all.find('\0', start + 1);
    arguments.push_back(text::Utf8ToUtf16(all.substr(start + 1, end - start - 1)));
    start = end;
  }
  return arguments;
}

struct ProgramStart {
  std::optional<StartupRecord> given;  // from the process that started this one
  std::u16string commandLine;
  std::string commandLineAnsi;
};

ProgramStart& Start() {
  static ProgramStart* start = [] {
    auto* s = new ProgramStart;  // lives for the process
    if (const char* text = std::getenv(kStartupVariable)) s->given = DecodeStartupRecord(text);
    if (s->given) {
      s->commandLine = s->given->commandLine;
    } else {
      // Started from outside the machine: the program's Windows path and its host arguments.
      std::vector<std::u16string> arguments = HostArguments();
      arguments.insert(arguments.begin(), files::ModulePath());
      s->commandLine = JoinCommandLine(arguments);
    }
    s->commandLineAnsi = text::Utf16ToAnsi(s->commandLine);
    return s;
  }();
  return *start;
}

template <class StartupInfo>
void FillStartupInfo(StartupInfo* info) {
  if (!info) return;
  *info = StartupInfo{};
  info->cb = sizeof(StartupInfo);
  const ProgramStart& start = Start();
  if (start.given && start.given->showWindow) {
    info->dwFlags = STARTF_USESHOWWINDOW;
    info->wShowWindow = *start.given->showWindow;
  }
}

}  // namespace

void StartProgram() {
  static std::once_flag once;
  std::call_once(once, [] {
    const ProgramStart& start = Start();
    if (start.given) {
      const StartupRecord& given = *start.given;
      if (!given.modulePath.empty()) files::SetModulePath(given.modulePath);
      if (!given.currentDirectory.empty()) SetCurrentDirectoryW(given.currentDirectory.c_str());
      for (const auto& [name, value] : given.environment) SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
    kernel::SetOwnImage(files::ModulePath());
    kernel::machine::MachineLink::Current();
    // What was handed over is taken: programs this one starts by other means must not take it
    // for theirs.
    unsetenv(kStartupVariable);
    unsetenv(kernel::kProcessSlotVariable);
  });
}

}  // namespace platform::processes

LPSTR GetCommandLineA() { return platform::processes::Start().commandLineAnsi.data(); }
LPWSTR GetCommandLineW() { return platform::processes::Start().commandLine.data(); }
void GetStartupInfoA(LPSTARTUPINFOA startupInfo) { platform::processes::FillStartupInfo(startupInfo); }
void GetStartupInfoW(LPSTARTUPINFOW startupInfo) { platform::processes::FillStartupInfo(startupInfo); }
