// A client against the stack server through COM: the client's activation starts the server, its
// calls and events cross the two processes, and the server ends by itself once its last client
// has gone (released or killed), with its status values back at 0.
#include <gtest/gtest.h>

#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/class_objects.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/processes/process_calls.h"
#include "platform/processes/program_registry.h"
#include "platform/kernel/sync_objects.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/server/server_status.h"
#include "tarnwell/server/testing/server_process.h"
#include "tests/scenarios/event_sink.h"

namespace {

using namespace tarnwell::testing;

class ServerActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestClassTables();
    ASSERT_TRUE(PrepareServerMachine(TARNWELL_TEST_SERVER));
    ASSERT_TRUE(SetMachineRadio(MachineRadio::kNone));
    ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override { CoUninitialize(); }

  // The running server's process, from its status value.
  static HANDLE RunningServer() {
    const DWORD pid = WaitForServerId();
    if (pid == 0 || StatusValue("ServerStatus") != tarnwell::kServerStatusRunning) return nullptr;
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  }

  static void ExpectEndedWithStatusCleared(HANDLE server) {
    EXPECT_EQ(WaitForEnd(server), 0u);
    EXPECT_EQ(StatusValue("ServerStatus"), 0u);
    EXPECT_EQ(StatusValue("ServerId"), 0u);
  }

  platform::testing::TempMachine machine_;
};

VARIANT Bytes(std::size_t n) {
  std::vector<BYTE> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(0xA0 + i);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = platform::com::MakeByteArray(bytes);
  return value;
}

TEST_F(ServerActivation, CallReceiveAnEventReleaseAndTheServerEnds) {
  ITarnwellTest* test = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TarnwellTest, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarnwellTest,
                             reinterpret_cast<void**>(&test)),
            S_OK);
  HANDLE server = RunningServer();
  ASSERT_NE(server, nullptr);
  LONG pid = 0;
  EXPECT_EQ(test->ProcessId(&pid), S_OK);
  EXPECT_EQ(static_cast<DWORD>(pid), *StatusValue("ServerId"));

  LONG sum = 0;
  EXPECT_EQ(test->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);

  auto* sink = new scenarios::PingSink;
  sink->AddRef();
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  ASSERT_EQ(scenarios::ConnectPings(test, sink, &point, &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  EXPECT_EQ(test->Fire(7), S_OK);
  EXPECT_EQ(sink->pings, (std::vector<LONG>{7}));
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(test->Fire(8), S_OK);
  EXPECT_EQ(sink->pings, (std::vector<LONG>{7}));
  point->Release();

  test->Release();
  ExpectEndedWithStatusCleared(server);
  sink->Release();
}

TEST_F(ServerActivation, BadArgumentsAreRefusedAndTheServerServesOn) {
  ITarnwellTest* test = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TarnwellTest, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarnwellTest,
                             reinterpret_cast<void**>(&test)),
            S_OK);
  HANDLE server = RunningServer();
  ASSERT_NE(server, nullptr);

  // An address of the wrong size, or not a byte array at all.
  for (std::size_t n : {0u, 5u, 7u, 248u}) {
    VARIANT arg = Bytes(n);
    VARIANT copy;
    VariantInit(&copy);
    EXPECT_EQ(test->EchoAddress(arg, &copy), E_INVALIDARG) << n;
    VariantClear(&arg);
    VariantClear(&copy);
  }
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = platform::com::AllocBstr(u"00:11:22:33:44:55");
  VARIANT copy;
  VariantInit(&copy);
  EXPECT_EQ(test->EchoAddress(text, &copy), E_INVALIDARG);
  VariantClear(&text);

  // A text where a number belongs, and too few arguments, through IDispatch.
  VARIANT args[2];
  VariantInit(&args[0]);
  args[0].vt = VT_BSTR;
  args[0].bstrVal = platform::com::AllocBstr(u"not a number");
  VariantInit(&args[1]);
  args[1].vt = VT_I4;
  args[1].lVal = 1;
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT result;
  VariantInit(&result);
  UINT argumentError = 99;
  EXPECT_EQ(test->Invoke(kDispAdd, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argumentError),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argumentError, 0u);
  DISPPARAMS one{&args[1], nullptr, 1, 0};
  EXPECT_EQ(test->Invoke(kDispAdd, IID_NULL, 0, DISPATCH_METHOD, &one, &result, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
  VariantClear(&args[0]);

  // Still serving, and a good address comes back whole.
  VARIANT good = Bytes(6);
  ASSERT_EQ(test->EchoAddress(good, &copy), S_OK);
  const auto back = platform::com::ByteArrayBytes(copy.parray);
  ASSERT_EQ(back.size(), 6u);
  EXPECT_EQ(back[0], 0xA0);
  EXPECT_EQ(back[5], 0xA5);
  VariantClear(&good);
  VariantClear(&copy);

  test->Release();
  ExpectEndedWithStatusCleared(server);
}

TEST_F(ServerActivation, AKilledClientReleasesItsReferencesAndTheServerEnds) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"TarnwellClientReady");
  ASSERT_TRUE(platform::processes::RegisterProgram(u"C:\\Tools\\ServerClient.exe", SERVER_CLIENT));
  std::u16string command = u"\"C:\\Tools\\ServerClient.exe\" TarnwellClientReady";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION client{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &client));
  ASSERT_EQ(WaitForSingleObject(ready, kPatienceMs), WAIT_OBJECT_0);
  HANDLE server = RunningServer();
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(TerminateProcess(client.hProcess, 9));
  ExpectEndedWithStatusCleared(server);
  CloseHandle(client.hProcess);
  CloseHandle(client.hThread);
  CloseHandle(ready);
}

}  // namespace
