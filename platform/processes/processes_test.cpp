// Processes of one machine, with a real second process (kernel_test_child) started through
// CreateProcess: exit codes, named objects shared with it, its death. On the real clock; every
// wait for the other process has a generous deadline.
#include "platform/kernel/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/processes/process_calls.h"
#include "platform/kernel/process_list.h"
#include "platform/processes/program_registry.h"
#include "platform/kernel/sync_objects.h"
#include "platform/testing/temp_machine.h"

extern char** environ;

namespace {

constexpr DWORD kDeadlineMs = 60000;  // generous: the machine may be loaded
const std::u16string kChild = u"C:\\Program Files\\Corvane\\Tests\\kernel_test_child.exe";

class Processes : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::processes::RegisterProgram(kChild, KERNEL_TEST_CHILD)); }

  // Starts the child with these arguments; its handles are closed at the end of the test.
  PROCESS_INFORMATION Start(const std::u16string& arguments) {
    std::u16string line = u"\"" + kChild + u"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        << GetLastError();
    started_.push_back(info);
    return info;
  }

  HANDLE Keep(HANDLE h) {
    EXPECT_NE(h, nullptr);
    handles_.push_back(h);
    return h;
  }

  static DWORD ExitCodeOf(HANDLE process) {
    DWORD code = 0xDEAD;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
  }

  void TearDown() override {
    for (auto& info : started_) {
      if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 1);
      WaitForSingleObject(info.hProcess, kDeadlineMs);
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
    for (HANDLE h : handles_) CloseHandle(h);
  }

  platform::testing::TempMachine machine_;
  std::vector<PROCESS_INFORMATION> started_;
  std::vector<HANDLE> handles_;
};

TEST_F(Processes, TheWhole32BitExitCodeIsKept) {
  for (const char16_t* code : {u"0", u"1", u"81000124", u"FFFFFFFF"}) {
    for (const char16_t* how : {u"exit ", u"exit-process "}) {
      PROCESS_INFORMATION child = Start(how + std::u16string(code));
      ASSERT_EQ(WaitForSingleObject(child.hProcess, kDeadlineMs), WAIT_OBJECT_0);
      EXPECT_EQ(WaitForSingleObject(child.hThread, 0), WAIT_OBJECT_0);
      EXPECT_EQ(ExitCodeOf(child.hProcess), std::stoul(platform::text::Utf16ToUtf8(code), nullptr, 16))
          << platform::text::Utf16ToUtf8(how + std::u16string(code));
    }
  }
}

TEST_F(Processes, TheHostExitStatusIsZeroForSuccessAndOneOtherwise) {
  for (auto [code, status] : {std::pair{"0", 0}, {"81000124", 1}, {"1", 1}}) {
    for (const char* how : {"exit", "exit-process"}) {
      std::vector<std::string> args = {KERNEL_TEST_CHILD, how, code};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
      int wstatus = 0;
      ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
      ASSERT_TRUE(WIFEXITED(wstatus));
      EXPECT_EQ(WEXITSTATUS(wstatus), status) << how << " " << code;
    }
  }
}

TEST_F(Processes, StillActiveWhileRunningThenTheCodeOfTerminateProcess) {
  Keep(CreateEventW(nullptr, TRUE, FALSE, u"Never"));
  PROCESS_INFORMATION child = Start(u"wait-event Never");
  EXPECT_EQ(ExitCodeOf(child.hProcess), STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(TerminateProcess(child.hProcess, 0x81000124));
  ASSERT_EQ(WaitForSingleObject(child.hProcess, kDeadlineMs), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(child.hProcess), 0x81000124u);
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(child.hProcess, 2));  // it has ended
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ExitCodeOf(child.hProcess), 0x81000124u);
}

TEST_F(Processes, AKilledChildsSemaphoreIsFreshOnceEveryHandleIsGone) {
  Keep(CreateEventW(nullptr, TRUE, FALSE, u"Ready"));
  PROCESS_INFORMATION child = Start(u"hold-semaphore Local\\CodeSemaphore Ready");
  HANDLE ready = Keep(OpenEventW(SYNCHRONIZE, FALSE, u"Ready"));
  ASSERT_EQ(WaitForSingleObject(ready, kDeadlineMs), WAIT_OBJECT_0);

  HANDLE ours = OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Local\\CodeSemaphore");
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(WaitForSingleObject(ours, 0), WAIT_TIMEOUT);  // the child holds its one count

  ASSERT_TRUE(TerminateProcess(child.hProcess, 0x81000124));
  ASSERT_EQ(WaitForSingleObject(child.hProcess, kDeadlineMs), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(child.hProcess), 0x81000124u);

  // Our handle keeps the object, count and all: a death gives nothing back.
  HANDLE again = CreateSemaphoreW(nullptr, 1, 1, u"CodeSemaphore");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
  CloseHandle(again);
  CloseHandle(ours);

  // Every handle is gone, the killed child's included: a restarted server finds a fresh one.
  HANDLE fresh = Keep(CreateSemaphoreW(nullptr, 1, 1, u"Local\\CodeSemaphore"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
}

TEST_F(Processes, TwoProcessesSignalEachOtherThroughNamedEvents) {
  HANDLE ping = Keep(CreateEventW(nullptr, FALSE, FALSE, u"Ping"));
  HANDLE pong = Keep(CreateEventW(nullptr, FALSE, FALSE, u"Local\\Pong"));
  constexpr int kRounds = 200;
  PROCESS_INFORMATION child = Start(u"ping-pong Ping Pong " + platform::text::Utf8ToUtf16(std::to_string(kRounds)));
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(SetEvent(ping));
    ASSERT_EQ(WaitForSingleObject(pong, kDeadlineMs), WAIT_OBJECT_0) << "round " << i;
  }
  ASSERT_EQ(WaitForSingleObject(child.hProcess, kDeadlineMs), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(child.hProcess), 0u);
}

TEST_F(Processes, WaitForMultipleObjectsOverALocalAndANamedEventGivesTheLowestSignalled) {
  HANDLE local = Keep(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE named = Keep(CreateEventW(nullptr, TRUE, FALSE, u"FromChild"));
  HANDLE both[] = {local, named};
  PROCESS_INFORMATION child = Start(u"set-event FromChild");
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kDeadlineMs), WAIT_OBJECT_0 + 1);  // woken by the other process
  ASSERT_EQ(WaitForSingleObject(child.hProcess, kDeadlineMs), WAIT_OBJECT_0);
  SetEvent(local);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  ResetEvent(local);
  HANDLE processAndEvent[] = {local, child.hProcess};
  EXPECT_EQ(WaitForMultipleObjects(2, processAndEvent, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST_F(Processes, AKilledMutexOwnerGivesTheWaiterWaitAbandoned) {
  Keep(CreateEventW(nullptr, TRUE, FALSE, u"Ready"));
  PROCESS_INFORMATION child = Start(u"hold-mutex Local\\Owned Ready");
  HANDLE ready = Keep(OpenEventW(SYNCHRONIZE, FALSE, u"Ready"));
  ASSERT_EQ(WaitForSingleObject(ready, kDeadlineMs), WAIT_OBJECT_0);
  HANDLE mutex = Keep(OpenMutexW(SYNCHRONIZE, FALSE, u"Owned"));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);

  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] {
    result = WaitForSingleObject(mutex, kDeadlineMs);
    if (result == WAIT_ABANDONED) ReleaseMutex(mutex);
  });
  while (platform::clock::ParkedThreads() < 1) std::this_thread::yield();
  kill(static_cast<pid_t>(child.dwProcessId), SIGKILL);  // from outside, as a crash would end it
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_ABANDONED);
  ASSERT_EQ(WaitForSingleObject(child.hProcess, kDeadlineMs), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(child.hProcess), 1u);
  // The abandonment is told once.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST_F(Processes, ANameHeldByAnotherProcessAsAnotherTypeAndClosedHandles) {
  Keep(CreateEventW(nullptr, TRUE, FALSE, u"Ready"));
  PROCESS_INFORMATION child = Start(u"hold-mutex Kind Ready");
  HANDLE ready = Keep(OpenEventW(SYNCHRONIZE, FALSE, u"Ready"));
  ASSERT_EQ(WaitForSingleObject(ready, kDeadlineMs), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Local\\Kind"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Kind"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  ASSERT_TRUE(TerminateProcess(child.hProcess, 7));
  ASSERT_EQ(WaitForSingleObject(child.hProcess, kDeadlineMs), WAIT_OBJECT_0);
  HANDLE process = child.hProcess;
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  started_.clear();
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The mutex went with its last holder.
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Kind"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The processes of the snapshot, by id: their executable names and parents.
std::map<DWORD, std::pair<std::string, DWORD>> Snapshot() {
  std::map<DWORD, std::pair<std::string, DWORD>> seen;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    seen[entry.th32ProcessID] = {entry.szExeFile, entry.th32ParentProcessID};
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  CloseHandle(snapshot);
  return seen;
}

bool Enumerated(DWORD pid) {
  DWORD ids[1024];
  DWORD bytes = 0;
  EXPECT_TRUE(EnumProcesses(ids, sizeof ids, &bytes));
  return std::find(ids, ids + bytes / sizeof(DWORD), pid) != ids + bytes / sizeof(DWORD);
}

TEST_F(Processes, TheProcessListShowsTheMachinesProcessesByExecutableName) {
  HANDLE never = Keep(CreateEventW(nullptr, TRUE, FALSE, u"Never"));
  PROCESS_INFORMATION child = Start(u"wait-event Never");
  auto seen = Snapshot();
  ASSERT_TRUE(seen.count(child.dwProcessId));
  EXPECT_EQ(seen[child.dwProcessId].first, "kernel_test_child.exe");
  EXPECT_EQ(seen[child.dwProcessId].second, GetCurrentProcessId());
  EXPECT_TRUE(seen.count(GetCurrentProcessId()));  // this process is one of the machine's too
  EXPECT_TRUE(Enumerated(child.dwProcessId));

  // OpenProcess by id gives another handle to the same process.
  HANDLE opened = Keep(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, child.dwProcessId));
  EXPECT_EQ(ExitCodeOf(opened), STILL_ACTIVE);
  SetEvent(never);
  ASSERT_EQ(WaitForSingleObject(opened, kDeadlineMs), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(opened), 0u);
  EXPECT_FALSE(Snapshot().count(child.dwProcessId));
  EXPECT_FALSE(Enumerated(child.dwProcessId));

  // An ended process can be opened while a handle to it is open, not after.
  HANDLE again = OpenProcess(SYNCHRONIZE, FALSE, child.dwProcessId);
  ASSERT_NE(again, nullptr);
  CloseHandle(again);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  CloseHandle(opened);
  handles_.pop_back();
  started_.clear();
  SetLastError(0);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, child.dwProcessId), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Bad calls.
  PROCESSENTRY32W wide{};
  wide.dwSize = 8;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  SetLastError(0);
  EXPECT_FALSE(Process32FirstW(snapshot, &wide));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  wide.dwSize = sizeof wide;
  EXPECT_TRUE(Process32FirstW(snapshot, &wide));
  CloseHandle(snapshot);
  DWORD bytes = 0;
  EXPECT_FALSE(EnumProcesses(nullptr, 0, &bytes));
}

TEST_F(Processes, AProcessKilledHoldingTheMachinesLockDoesNotStopTheOthers) {
  // Started from outside the machine's calls, with its output on a pipe.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("PLATFORM_ROOT=", 0) != 0) env.emplace_back(*e);
  env.push_back("PLATFORM_ROOT=" + platform::MachineRoot().string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = KERNEL_TEST_CHILD, mode = "hold-machine-lock";
  char* argv[] = {program.data(), mode.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char taken = 0;
  ASSERT_EQ(read(out[0], &taken, 1), 1);  // the child holds the lock now
  close(out[0]);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  // The next one to take the lock carries on.
  HANDLE event = Keep(CreateEventW(nullptr, TRUE, FALSE, u"AfterTheCrash"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(Snapshot().count(static_cast<DWORD>(pid)));
}

TEST_F(Processes, TheCurrentProcess) {
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  HANDLE self = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ExitCodeOf(self), STILL_ACTIVE);
  CloseHandle(self);
}

}  // namespace
