// A SendMessage round trip to a window of another process of the machine, against a plain echo
// of the same size over a Unix socket pair between two processes, in the same run. The message
// goes straight to the receiving process and back (one socket hop each way, read by the sending
// thread and by the window's thread waiting in GetMessage, plus the receiver's queue and
// procedure), the echo through one socket each way, so the figure to watch is the send's time as
// a multiple of the echo's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/testing/temp_machine.h"
#include "platform/user/windows.h"

namespace {

LRESULT Doubling(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 2);
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(window, message, wParam, lParam);
}

// The receiving process: a window that answers, until it is closed or its parent goes.
[[noreturn]] void ServeWindow() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Doubling;
  windowClass.lpszClassName = "BenchPeer";
  RegisterClassExA(&windowClass);
  CreateWindowExA(0, "BenchPeer", "Bench", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  _exit(0);
}

struct Peer {
  std::unique_ptr<platform::testing::TempMachine> machine;
  pid_t pid = 0;
  HWND window = nullptr;
};

// Made once, before this process has any thread of the platform, so that fork is safe.
Peer& WindowPeer() {
  static Peer* peer = [] {
    auto* p = new Peer;
    p->machine = std::make_unique<platform::testing::TempMachine>();
    p->pid = fork();
    if (p->pid == 0) ServeWindow();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!p->window && std::chrono::steady_clock::now() < deadline) {
      p->window = FindWindowA("BenchPeer", "Bench");
      if (!p->window) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return p;
  }();
  return *peer;
}

void BM_SendMessageToAnotherProcess(benchmark::State& state) {
  Peer& peer = WindowPeer();
  if (!peer.window) {
    state.SkipWithError("the peer's window did not come");
    return;
  }
  WPARAM i = 0;
  for (auto _ : state) {
    const LRESULT result = SendMessageA(peer.window, WM_USER + 1, ++i, 0);
    if (result != static_cast<LRESULT>(i * 2)) {
      state.SkipWithError("wrong answer");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SendMessageToAnotherProcess)->UseRealTime();

// Peer: the message's own numbers (message, wParam, lParam: 24 bytes) to another process and
// its answer (8 bytes) back, over a socket pair.
void BM_UnixSocketEchoPeer(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::uint8_t request[24];
    while (read(fds[1], request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
      std::uint64_t answer;
      std::memcpy(&answer, request + 8, sizeof answer);
      answer *= 2;
      if (write(fds[1], &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) break;
    }
    _exit(0);
  }
  close(fds[1]);
  std::uint64_t i = 0;
  for (auto _ : state) {
    std::uint8_t request[24] = {};
    ++i;
    std::memcpy(request + 8, &i, sizeof i);
    std::uint64_t answer = 0;
    if (write(fds[0], request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
        read(fds[0], &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer) || answer != i * 2) {
      state.SkipWithError("echo failed");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_UnixSocketEchoPeer)->UseRealTime();

// For scale: the same send to a window of another thread of this process, which never leaves it.
void BM_SendMessageToAnotherThread(benchmark::State& state) {
  WindowPeer();  // the process's first fork is done before threads exist
  HWND window = nullptr;
  std::atomic<DWORD> threadId{0};
  std::thread owner([&] {
    window = CreateWindowExA(0, "BenchPeerLocal", "Local", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    threadId = GetWindowThreadProcessId(window, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  });
  while (!threadId) std::this_thread::yield();
  WPARAM i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageA(window, WM_USER + 1, ++i, 0));
  PostThreadMessageA(threadId, WM_QUIT, 0, 0);
  owner.join();
}
BENCHMARK(BM_SendMessageToAnotherThread)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Doubling;
  windowClass.lpszClassName = "BenchPeerLocal";
  RegisterClassExA(&windowClass);
  WindowPeer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SendMessageA(WindowPeer().window, WM_CLOSE, 0, 0);
  waitpid(WindowPeer().pid, nullptr, 0);
  WindowPeer().machine.reset();  // the temporary machine goes with its last process
  return 0;
}
