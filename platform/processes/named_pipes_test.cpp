// Named pipes: a server and its clients in this process, and a server in a second process
// (pipe_test_child) started through CreateProcess. Waits for the other process have a generous
// deadline on the real clock; time-outs of WaitNamedPipe run on the virtual clock.
#include "platform/kernel/named_pipes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/files/files.h"
#include "platform/processes/process_calls.h"
#include "platform/processes/program_registry.h"
#include "platform/kernel/sync_objects.h"
#include "platform/testing/temp_machine.h"

namespace {

constexpr DWORD kDeadlineMs = 60000;
const char* const kPipe = "\\\\.\\pipe\\142CDF96-10CC-483c-A516-3E9057526912";

class NamedPipes : public ::testing::Test {
 protected:
  static HANDLE Server(DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, DWORD instances = 1,
                       const char* name = kPipe) {
    HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, pipeMode, instances, 400, 80, 0, nullptr);
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    return pipe;
  }
  static HANDLE Client(const char* name = kPipe) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  static void Send(HANDLE h, const std::string& text) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) << GetLastError();
    EXPECT_EQ(written, text.size());
  }

  platform::testing::TempMachine machine_;
};

TEST_F(NamedPipes, AbsentPipeFailsAtOnceWithFileNotFound) {
  char reply[400];
  DWORD read = 7;
  char request[80] = {static_cast<char>(159)};
  EXPECT_FALSE(CallNamedPipeA(kPipe, request, sizeof request, reply, sizeof reply, &read, NMPWAIT_WAIT_FOREVER));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(WaitNamedPipeA(kPipe, NMPWAIT_WAIT_FOREVER));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedPipes, BadNamesAndModesAreRefused) {
  EXPECT_EQ(CreateNamedPipeA("\\\\.\\pipe\\", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(CreateNamedPipeA("C:\\pipe\\x", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // Message reads on a byte pipe, no instance at all.
  EXPECT_EQ(CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX, PIPE_READMODE_MESSAGE, 1, 0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX, 0, 0, 0, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(NamedPipes, CallNamedPipeTransactsOneMessage) {
  HANDLE pipe = Server();
  std::thread server([&] {
    EXPECT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    char request[80];
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(pipe, request, sizeof request, &read, nullptr));
    EXPECT_EQ(read, 80u);
    EXPECT_EQ(static_cast<unsigned char>(request[0]), 171u);
    char reply[400] = {};
    reply[0] = 'k';
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(pipe, reply, sizeof reply, &written, nullptr));
    EXPECT_TRUE(FlushFileBuffers(pipe));
    char more;
    EXPECT_FALSE(ReadFile(pipe, &more, 1, &read, nullptr));  // the caller closed its end
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_TRUE(DisconnectNamedPipe(pipe));
  });
  char request[80] = {static_cast<char>(171), 5};
  char reply[400];
  DWORD read = 0;
  // The name's case does not matter.
  EXPECT_TRUE(CallNamedPipeA("\\\\.\\PIPE\\142cdf96-10cc-483C-a516-3e9057526912", request, sizeof request, reply,
                             sizeof reply, &read, 1000))
      << GetLastError();
  EXPECT_EQ(read, 400u);
  EXPECT_EQ(reply[0], 'k');
  server.join();
  CloseHandle(pipe);
  // The last instance gone, the pipe is gone.
  EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedPipes, MessageModeKeepsMessagesAndReportsMoreData) {
  HANDLE pipe = Server();
  HANDLE client = Client();
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));  // the client came first
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  Send(client, "first message");
  Send(client, "second");
  char buffer[6];
  DWORD read = 0;
  EXPECT_FALSE(ReadFile(pipe, buffer, 5, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(std::string(buffer, read), "first");
  EXPECT_FALSE(ReadFile(pipe, buffer, 6, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(std::string(buffer, read), " messa");
  EXPECT_TRUE(ReadFile(pipe, buffer, 6, &read, nullptr)) << GetLastError();
  EXPECT_EQ(std::string(buffer, read), "ge");
  EXPECT_TRUE(ReadFile(pipe, buffer, 6, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "second");

  // The client reads in byte mode until it asks for messages.
  Send(pipe, "ab");
  Send(pipe, "cd");
  char out[8];
  EXPECT_TRUE(ReadFile(client, out, 1, &read, nullptr));
  EXPECT_EQ(std::string(out, read), "a");
  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
  EXPECT_TRUE(ReadFile(client, out, sizeof out, &read, nullptr));
  EXPECT_EQ(std::string(out, read), "b");
  EXPECT_TRUE(ReadFile(client, out, sizeof out, &read, nullptr));
  EXPECT_EQ(std::string(out, read), "cd");

  // The server ends the connection: the client's calls fail as on Windows.
  EXPECT_TRUE(DisconnectNamedPipe(pipe));
  EXPECT_FALSE(ReadFile(client, out, sizeof out, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(client, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  EXPECT_FALSE(ReadFile(pipe, out, sizeof out, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  CloseHandle(client);
  CloseHandle(pipe);
}

TEST_F(NamedPipes, ByteReadsJoinWhatIsThere) {
  HANDLE pipe = Server(PIPE_TYPE_BYTE);
  HANDLE client = Client();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  Send(client, "abc");
  Send(client, "def");
  char buffer[16];
  DWORD read = 0;
  // The second write may still be on its way; what came is read together, in order.
  std::string got;
  while (got.size() < 6 && ReadFile(pipe, buffer, sizeof buffer, &read, nullptr)) got.append(buffer, read);
  EXPECT_EQ(got, "abcdef");
  DWORD mode = PIPE_READMODE_MESSAGE;
  EXPECT_FALSE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));  // no messages on a byte pipe
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(client);
  EXPECT_FALSE(ReadFile(pipe, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  CloseHandle(pipe);
}

TEST_F(NamedPipes, TakenInstancesMakeThePipeBusyUntilOneIsFree) {
  platform::clock::VirtualClock clock({.runUntilIdle = true});
  HANDLE pipe = Server();
  EXPECT_EQ(CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);  // one instance allowed
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  HANDLE first = Client();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  const std::uint64_t before = platform::clock::NowMs();
  EXPECT_FALSE(WaitNamedPipeA(kPipe, 500));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  EXPECT_GE(platform::clock::NowMs() - before, 500u);
  char out[4];
  DWORD read = 0;
  EXPECT_FALSE(CallNamedPipeA(kPipe, out, 1, out, sizeof out, &read, NMPWAIT_NOWAIT));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);

  // Freed and listening again: free to the next client.
  CloseHandle(first);
  EXPECT_TRUE(DisconnectNamedPipe(pipe));
  std::thread listen([&] {
    platform::clock::ScopedEnrolment enrol;
    ConnectNamedPipe(pipe, nullptr);
  });
  while (platform::clock::ParkedThreads() == 0) std::this_thread::yield();
  EXPECT_TRUE(WaitNamedPipeA(kPipe, NMPWAIT_USE_DEFAULT_WAIT)) << GetLastError();
  HANDLE second = Client();
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  listen.join();
  CloseHandle(second);
  CloseHandle(pipe);
}

TEST_F(NamedPipes, AServerInAnotherProcessAnswersAndItsPipeEndsWithIt) {
  const std::u16string child = u"C:\\Program Files\\Corvane\\Tests\\pipe_test_child.exe";
  ASSERT_TRUE(platform::processes::RegisterProgram(child, PIPE_TEST_CHILD));
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"PipeServerReady");
  std::u16string line = u"\"" + child + u"\" echo \\\\.\\pipe\\Echo PipeServerReady 2";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  ASSERT_EQ(WaitForSingleObject(ready, kDeadlineMs), WAIT_OBJECT_0);
  for (const std::string text : {"one", "two"}) {
    char reply[32];
    DWORD read = 0;
    std::string request = text;
    ASSERT_TRUE(CallNamedPipeA("\\\\.\\pipe\\echo", request.data(), static_cast<DWORD>(request.size()), reply,
                               sizeof reply, &read, kDeadlineMs))
        << GetLastError();
    EXPECT_EQ(std::string(reply, read), "echo:" + text);
  }
  ASSERT_EQ(WaitForSingleObject(info.hProcess, kDeadlineMs), WAIT_OBJECT_0);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(WaitNamedPipeA("\\\\.\\pipe\\echo", NMPWAIT_WAIT_FOREVER));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  CloseHandle(ready);
}

}  // namespace
