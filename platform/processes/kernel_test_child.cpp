// A second process for the kernel's tests, started by them through CreateProcess on their machine.
//
//   exit CODE                    returns CODE (hex) from main through EndProgram
//   exit-process CODE            ends through ExitProcess(CODE)
//   hold-semaphore NAME READY    creates semaphore NAME (1 of 1), takes it, sets event READY, waits
//   hold-mutex NAME READY        creates mutex NAME owned, sets event READY, waits
//   ping-pong PING PONG N        N times: waits for event PING, sets event PONG
//   set-event NAME               sets the existing event NAME
//   wait-event NAME              waits for the existing event NAME, then ends with 0
//   report FILE ...              writes what it was given (and what its standard descriptors are)
//                                to the Windows file FILE, one per line
//   hold-machine-lock            takes the lock of the machine's kernel state, writes "L" to its
//                                standard output and waits (to be killed holding it)
//
// Waits are bounded (a minute) so that a child whose test went away does not stay. Exit code 0
// when all went as asked, 0xBAD when a call failed.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/files/system_folders.h"
#include "platform/kernel/machine_link.h"
#include "platform/processes/process_calls.h"
#include "platform/kernel/sync_objects.h"

namespace {

constexpr DWORD kPatienceMs = 60000;
constexpr DWORD kFailed = 0xBAD;

std::u16string Wide(const char* text) { return platform::text::Utf8ToUtf16(text); }

DWORD SetNamedEvent(const char* name) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(name).c_str());
  if (!event || !SetEvent(event)) return kFailed;
  CloseHandle(event);
  return 0;
}

DWORD WaitNamedEvent(const char* name) {
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, Wide(name).c_str());
  if (!event) return kFailed;
  return WaitForSingleObject(event, kPatienceMs) == WAIT_OBJECT_0 ? 0 : kFailed;
}

// Holds what it has until killed (or a minute passes).
DWORD Stay() {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WaitForSingleObject(never, kPatienceMs);
  return kFailed;
}

DWORD HoldSemaphore(const char* name, const char* ready) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, Wide(name).c_str());
  if (!semaphore || WaitForSingleObject(semaphore, 0) != WAIT_OBJECT_0) return kFailed;
  if (SetNamedEvent(ready) != 0) return kFailed;
  return Stay();
}

DWORD HoldMutex(const char* name, const char* ready) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, Wide(name).c_str());
  if (!mutex || GetLastError() != ERROR_SUCCESS) return kFailed;
  if (SetNamedEvent(ready) != 0) return kFailed;
  return Stay();
}

DWORD PingPong(const char* ping, const char* pong, const char* rounds) {
  HANDLE in = OpenEventW(SYNCHRONIZE, FALSE, Wide(ping).c_str());
  HANDLE out = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(pong).c_str());
  if (!in || !out) return kFailed;
  for (int i = std::atoi(rounds); i > 0; --i) {
    if (WaitForSingleObject(in, kPatienceMs) != WAIT_OBJECT_0 || !SetEvent(out)) return kFailed;
  }
  return 0;
}

DWORD Report(const char* file, int argc, char** argv) {
  std::u16string text;
  auto line = [&](const std::u16string& key, const std::u16string& value) { text += key + u"=" + value + u"\n"; };
  for (int i = 0; i < argc; ++i) line(u"arg", Wide(argv[i]));
  line(u"cmd", GetCommandLineW());
  WCHAR buffer[MAX_PATH];
  line(u"module", std::u16string(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH)));
  line(u"cwd", std::u16string(buffer, GetCurrentDirectoryW(MAX_PATH, buffer)));
  const DWORD n = GetEnvironmentVariableW(u"CHILD_SETTING", buffer, MAX_PATH);
  line(u"setting", n > 0 && n < MAX_PATH ? std::u16string(buffer, n) : u"(none)");
  STARTUPINFOW startup;
  GetStartupInfoW(&startup);
  line(u"show", (startup.dwFlags & STARTF_USESHOWWINDOW) ? Wide(std::to_string(startup.wShowWindow).c_str()) : u"-");
  // What the standard descriptors are on the host.
  for (const auto& [key, fd] : {std::pair<const char16_t*, const char*>{u"stdin", "0"}, {u"stdout", "1"},
                                {u"stderr", "2"}}) {
    std::error_code ec;
    line(key, Wide(std::filesystem::read_symlink(std::string("/proc/self/fd/") + fd, ec).c_str()));
  }
  const std::string utf8 = platform::text::Utf16ToUtf8(text);
  HANDLE out = CreateFileW(Wide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (out == INVALID_HANDLE_VALUE) return kFailed;
  const bool ok = WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(out);
  return ok ? 0 : kFailed;
}

DWORD HoldMachineLock() {
  auto link = platform::kernel::machine::MachineLink::Current();
  if (!link) return kFailed;
  link->Lock();
  if (write(STDOUT_FILENO, "L", 1) != 1) return kFailed;
  return Stay();
}

DWORD Run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto code = [&] { return static_cast<DWORD>(std::strtoul(argv[2], nullptr, 16)); };
  if (mode == "exit" && argc == 3) return code();
  if (mode == "exit-process" && argc == 3) ExitProcess(code());
  if (mode == "hold-semaphore" && argc == 4) return HoldSemaphore(argv[2], argv[3]);
  if (mode == "hold-mutex" && argc == 4) return HoldMutex(argv[2], argv[3]);
  if (mode == "ping-pong" && argc == 5) return PingPong(argv[2], argv[3], argv[4]);
  if (mode == "set-event" && argc == 3) return SetNamedEvent(argv[2]);
  if (mode == "wait-event" && argc == 3) return WaitNamedEvent(argv[2]);
  if (mode == "report" && argc >= 3) return Report(argv[2], argc, argv);
  if (mode == "hold-machine-lock" && argc == 2) return HoldMachineLock();
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  platform::processes::StartProgram();
  return platform::kernel::EndProgram(Run(argc, argv));
}
