// The pipe server of the named-pipe tests that span processes, started by them through
// CreateProcess on their machine:
//
//   echo NAME READY N    creates message pipe NAME (one instance), sets the existing event READY,
//                        then N times: waits for a client, answers each message with "echo:" and
//                        the message, until the client leaves
//
// Exit code 0 when all went as asked, 0xBAD when a call failed.
#include <string>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/kernel/named_pipes.h"
#include "platform/processes/process_calls.h"
#include "platform/kernel/sync_objects.h"

namespace {

constexpr DWORD kFailed = 0xBAD;

DWORD Echo(const std::u16string& name, const std::u16string& ready, int clients) {
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1,
                                 512, 512, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return kFailed;
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
  if (!event || !SetEvent(event)) return kFailed;
  CloseHandle(event);
  for (int i = 0; i < clients; ++i) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return kFailed;
    char buffer[600];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) {
      std::string answer = "echo:" + std::string(buffer, read);
      DWORD written = 0;
      if (!WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr)) break;
    }
    DisconnectNamedPipe(pipe);
  }
  CloseHandle(pipe);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::processes::StartProgram();
  DWORD code = kFailed;
  if (argc == 5 && std::string(argv[1]) == "echo")
    code = Echo(platform::text::Utf8ToUtf16(argv[2]), platform::text::Utf8ToUtf16(argv[3]), std::stoi(argv[4]));
  return platform::kernel::EndProgram(code);
}
