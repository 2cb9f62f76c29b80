// A call of an automation object in another process (activation through the machine, the call's
// arguments and result marshalled over the connection the client keeps to the server, the reply
// read by the calling thread, the request read and answered by the server's thread for that
// connection), against a plain echo of a message of the same size over a Unix socket to another
// process.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/com/registrar.h"
#include "platform/com/test_calc.h"
#include "platform/com/test_scripts.h"
#include "platform/base/errors.h"
#include "platform/processes/program_registry.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace platform::com;
using namespace platform::com::testing;

// The size of a call of Add(a, b) on the wire, near enough.
constexpr std::size_t kMessage = 80;

platform::com::testing::ITestCalc* Calc() {
  static platform::testing::TempMachine machine;
  static ITestCalc* calc = [] {
    constexpr char16_t path[] = u"C:\\Bench\\ComTestServer.exe";
    auto fail = [](const char* what, long code) {
      std::fprintf(stderr, "com_call_bench: %s failed (%lx)\n", what, code);
      std::abort();
    };
    if (!platform::processes::RegisterProgram(path, COM_TEST_SERVER)) fail("registering the server program", GetLastError());
    if (HRESULT hr = UpdateRegistryFromScript(kTestClassScript, true, {{u"MODULE", path}}); FAILED(hr))
      fail("registering the class", hr);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    TestLibrary();  // links the class's tables and proxy, which register themselves
    ITestCalc* made = nullptr;
    if (HRESULT hr = CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, reinterpret_cast<void**>(&made));
        FAILED(hr))
      fail("activating the test class", hr);
    return made;
  }();
  return calc;
}

void BM_AutomationCallAcrossProcesses(benchmark::State& state) {
  ITestCalc* calc = Calc();
  LONG sum = 0;
  for (auto _ : state) {
    if (FAILED(calc->Add(1, 2, &sum))) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_AutomationCallAcrossProcesses);

void BM_UnixSocketEcho(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    char buffer[kMessage];
    for (;;) {
      std::size_t got = 0;
      while (got < kMessage) {
        const ssize_t n = read(fds[1], buffer + got, kMessage - got);
        if (n <= 0) _exit(0);
        got += static_cast<std::size_t>(n);
      }
      if (write(fds[1], buffer, kMessage) != static_cast<ssize_t>(kMessage)) _exit(0);
    }
  }
  close(fds[1]);
  char message[kMessage] = {1};
  for (auto _ : state) {
    if (write(fds[0], message, kMessage) != static_cast<ssize_t>(kMessage)) state.SkipWithError("write failed");
    std::size_t got = 0;
    while (got < kMessage) {
      const ssize_t n = read(fds[0], message + got, kMessage - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BM_UnixSocketEcho);

}  // namespace
