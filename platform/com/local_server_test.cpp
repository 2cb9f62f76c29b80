// A client activating the test class in a server process of its own: the server starts on
// demand, answers, fires events and ends by itself once its clients have gone, also when a client
// is killed instead of releasing.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/class_objects.h"
#include "platform/com/inproc_server.h"
#include "platform/com/registrar.h"
#include "platform/com/test_calc.h"
#include "platform/com/test_inproc_library.h"
#include "platform/com/test_scripts.h"
#include "platform/processes/process_calls.h"
#include "platform/processes/program_registry.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/sync_objects.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace platform::com;
using namespace platform::com::testing;

constexpr char16_t kServerPath[] = u"C:\\Program Files\\Com Test\\ComTestServer.exe";
constexpr DWORD kPatienceMs = 30000;

class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::processes::RegisterProgram(kServerPath, COM_TEST_SERVER));
    ASSERT_EQ(UpdateRegistryFromScript(kTestClassScript, true, {{u"MODULE", kServerPath}}), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  // The server process of the class as the machine's table names it.
  DWORD ServerProcess() {
    std::ifstream in(platform::MachineRoot() / "com" / "classes" / platform::guid::Format(CLSID_TestCalc));
    std::string socket;
    std::getline(in, socket);
    return socket.empty() ? 0 : static_cast<DWORD>(std::stoul(std::filesystem::path(socket).stem().string()));
  }

  // Waits for the process to end by itself; its exit code, or STILL_ACTIVE.
  static DWORD Ending(HANDLE process) {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process, kPatienceMs) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
  }

  platform::testing::TempMachine machine_;
};

TEST_F(LocalServer, ActivateCallEventReleaseAndTheServerEnds) {
  ITestCalc* calc = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, reinterpret_cast<void**>(&calc)), S_OK);
  LONG pid = 0;
  ASSERT_EQ(calc->ProcessId(&pid), S_OK);
  EXPECT_NE(static_cast<DWORD>(pid), GetCurrentProcessId());
  HANDLE server = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(server, nullptr);

  // A second object comes from the same running server.
  ITestCalc* second = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_ALL, IID_ITestCalc, reinterpret_cast<void**>(&second)), S_OK);
  LONG pid2 = 0;
  EXPECT_EQ(second->ProcessId(&pid2), S_OK);
  EXPECT_EQ(pid2, pid);
  second->Release();

  LONG sum = 0;
  EXPECT_EQ(calc->Add(20, 22, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  IConnectionPoint* point = nullptr;
  auto* sink = new TestSink;
  sink->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(ConnectSink(calc, sink, &point, &cookie), S_OK);
  EXPECT_EQ(calc->Fire(7), S_OK);
  EXPECT_EQ(sink->pings, (std::vector<LONG>{7}));
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  point->Release();
  calc->Release();
  EXPECT_EQ(Ending(server), 0u);
  sink->Release();

  // Gone: the next activation starts a new server.
  ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, reinterpret_cast<void**>(&calc)), S_OK);
  LONG again = 0;
  EXPECT_EQ(calc->ProcessId(&again), S_OK);
  EXPECT_NE(again, pid);
  server = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(again));
  calc->Release();
  EXPECT_EQ(Ending(server), 0u);
}

TEST_F(LocalServer, AnInprocServerComesFirst) {
  RegisterTestInprocLibraries();
  RegisterInprocServer(CLSID_TestCalc, kInprocLibraryPath);
  auto create = [](DWORD context, LONG* pid) {
    ITestCalc* calc = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_TestCalc, nullptr, context, IID_ITestCalc, reinterpret_cast<void**>(&calc));
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(calc->ProcessId(pid), S_OK);
    }
    return calc;
  };
  // Both registered: contexts that allow both are served in this process; no server starts.
  for (DWORD context : {CLSCTX_SERVER, CLSCTX_ALL}) {
    LONG pid = 0;
    ITestCalc* calc = create(context, &pid);
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(static_cast<DWORD>(pid), GetCurrentProcessId());
    calc->Release();
  }
  EXPECT_EQ(ServerProcess(), 0u);
  CoFreeUnusedLibraries();

  // A library that does not load leaves the class to its local server.
  platform::kernel::SetLibraryPresent(kInprocLibraryName, false);
  LONG pid = 0;
  ITestCalc* remote = create(CLSCTX_SERVER, &pid);
  platform::kernel::SetLibraryPresent(kInprocLibraryName, true);
  ASSERT_NE(remote, nullptr);
  EXPECT_NE(static_cast<DWORD>(pid), GetCurrentProcessId());
  HANDLE server = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(server, nullptr);
  // Asked for the local server alone, the running server serves although the library loads again.
  LONG again = 0;
  ITestCalc* local = create(CLSCTX_LOCAL_SERVER, &again);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(again, pid);
  local->Release();
  remote->Release();
  EXPECT_EQ(Ending(server), 0u);
  EXPECT_EQ(platform::kernel::LibraryLoadCount(kInprocLibraryName), 0);
}

TEST_F(LocalServer, AKilledClientReleasesItsReferences) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"ComTestClientReady");
  std::u16string command = u"\"" + std::u16string(kServerPath) + u"\" client ComTestClientReady";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION client{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &client));
  ASSERT_EQ(WaitForSingleObject(ready, kPatienceMs), WAIT_OBJECT_0);
  const DWORD pid = ServerProcess();
  ASSERT_NE(pid, 0u);
  HANDLE server = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(TerminateProcess(client.hProcess, 9));
  EXPECT_EQ(Ending(server), 0u);
  CloseHandle(client.hProcess);
  CloseHandle(client.hThread);
  CloseHandle(ready);
}

TEST_F(LocalServer, AServerThatNeverRegisters) {
  SetActivationTimeout(2000);
  ASSERT_TRUE(platform::processes::RegisterProgram(u"C:\\Windows\\true.exe", "/bin/true"));
  ASSERT_EQ(UpdateRegistryFromScript(kTestClassScript, true, {{u"MODULE", u"C:\\Windows\\true.exe"}}), S_OK);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, &object), CO_E_SERVER_EXEC_FAILURE);
  ASSERT_EQ(UpdateRegistryFromScript(kTestClassScript, false, {}), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, &object), REGDB_E_CLASSNOTREG);
  SetActivationTimeout(30000);
}

}  // namespace
