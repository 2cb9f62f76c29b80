// Calls between two ends of one connection inside this process: what crosses, references, events
// during a call, a peer that goes away and bytes that are no frame.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/socket_io.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/channel.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_objects.h"
#include "platform/com/proxy.h"
#include "platform/com/safearray.h"
#include "platform/com/test_calc.h"
#include "platform/com/variant.h"
#include "platform/kernel/threads.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace platform::com;
using namespace platform::com::testing;

class ChannelTest : public ::testing::Test {
 protected:
  virtual IClassFactory* MakeFactory() { return MakeClassObject<ClassFactory<TestCalc>>(); }
  // Whether the client's end is read while no caller reads (a local server's client is not).
  virtual bool ClientReadsIdle() { return true; }

  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    IClassFactory* factory = MakeFactory();
    // In-process only, so that it is not offered to the machine.
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie_), S_OK);
    factory->Release();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_ = Channel::Start(fds[0], ClientReadsIdle());
    server_ = Channel::Start(fds[1]);
  }
  void TearDown() override {
    client_->Close();
    // The server side lets go of what the client held before the next test.
    EXPECT_TRUE(ExportsBecome(0));
    for (int i = 0; i < 5000 && server_->alive(); ++i) usleep(1000);
    CoRevokeClassObject(cookie_);
    CoUninitialize();
  }

  // The server side answers creation requests from the suspended registration's class object,
  // which only the channel's own lookup would refuse: resume it for the test's life.
  ITestCalc* Create() {
    CoResumeClassObjects();
    IUnknown* object = nullptr;
    EXPECT_EQ(client_->CreateInstance(CLSID_TestCalc, IID_ITestCalc, &object), S_OK);
    return static_cast<ITestCalc*>(object);
  }

  // A new sink (one reference for the test) connected to the object's events.
  static TestSink* ConnectNewSink(ITestCalc* object, IConnectionPoint** point, DWORD* cookie) {
    auto* sink = new TestSink;
    sink->AddRef();
    EXPECT_EQ(ConnectSink(object, sink, point, cookie), S_OK);
    return sink;
  }

  // Waits (bounded) until the server side holds `count` exports.
  bool ExportsBecome(std::size_t count) {
    return Eventually([&] { return server_->ExportCount() == count; });
  }

  // The channel drops a peer's exports from its table first and releases the objects after, on
  // its own thread: the module's count follows a moment later.
  static bool LockCountBecomes(LONG count) {
    return Eventually([count] { return CurrentModule().GetLockCount() == count; });
  }

  template <typename Predicate>
  static bool Eventually(Predicate done) {
    for (int i = 0; i < 5000; ++i) {
      if (done()) return true;
      usleep(1000);
    }
    return false;
  }

  platform::testing::TempMachine machine_;
  DWORD cookie_ = 0;
  std::shared_ptr<Channel> client_, server_;
};

TEST_F(ChannelTest, CallsCarryTheirValues) {
  ITestCalc* calc = Create();
  ASSERT_NE(calc, nullptr);
  LONG sum = 0;
  EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  Bstr joined;
  EXPECT_EQ(calc->Concat(Bstr(u"Dur").get(), nullptr, joined.Out()), S_OK);
  EXPECT_EQ(joined.view(), u"Dur");
  LONG a = 1, b = 2;
  EXPECT_EQ(calc->Swap(&a, &b), S_OK);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);

  const std::vector<BYTE> bytes{1, 2, 3, 4, 5, 6};
  Variant address = Variant::Bytes(bytes), reversed;
  EXPECT_EQ(calc->Reverse(address, reversed.Out()), S_OK);
  ASSERT_EQ(reversed.vt, VT_ARRAY | VT_UI1);
  auto back = ByteArrayBytes(reversed.parray);
  EXPECT_EQ(std::vector<BYTE>(back.begin(), back.end()), (std::vector<BYTE>{6, 5, 4, 3, 2, 1}));

  // Values of each kind come back as they went.
  std::vector<Variant> values(6);
  values[0].vt = VT_I2, values[0].iVal = -3;
  values[1].vt = VT_R8, values[1].dblVal = 2.5;
  values[2] = Variant(std::u16string_view(u"t\u00e9xt"));
  values[3].vt = VT_BOOL, values[3].boolVal = VARIANT_TRUE;
  values[4] = Variant::Bytes({});
  values[5].vt = VT_UI8, values[5].ullVal = 0x1122334455667788ull;
  for (const Variant& value : values) {
    Variant echo;
    ASSERT_EQ(calc->Echo(value, echo.Out()), S_OK);
    EXPECT_EQ(echo.vt, value.vt);
    if (value.vt == VT_BSTR) EXPECT_EQ(BstrView(echo.bstrVal), BstrView(value.bstrVal));
    else if (value.vt & VT_ARRAY) EXPECT_EQ(echo.parray->rgsabound[0].cElements, 0u);
    else EXPECT_EQ(echo.llVal & 0xFFFF, value.llVal & 0xFFFF);
  }
  calc->Release();
  EXPECT_TRUE(ExportsBecome(0));
  EXPECT_TRUE(LockCountBecomes(0));
}

TEST_F(ChannelTest, WrongArgumentTypesThroughDispatch) {
  ITestCalc* calc = Create();
  Variant args[2];
  args[0].vt = VT_I4, args[0].lVal = 1;
  args[1] = Variant(std::u16string_view(u"one"));
  DISPPARAMS params{args, nullptr, 2, 0};
  Variant result;
  UINT bad = 99;
  EXPECT_EQ(calc->Invoke(kAdd, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &bad), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad, 1u);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"add")};
  DISPID id = 0;
  EXPECT_EQ(calc->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, kAdd);
  args[1] = Variant(std::u16string_view(u"41"));
  EXPECT_EQ(calc->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &bad), S_OK);
  EXPECT_EQ(result.lVal, 42);
  calc->Release();
}

TEST_F(ChannelTest, EventsReachTheClientDuringItsCall) {
  ITestCalc* calc = Create();
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(calc->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(container->FindConnectionPoint(DIID_ITestCalcEvents, &point), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID_ITestCalcEvents);
  auto* sink = new TestSink;
  sink->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  EXPECT_EQ(calc->Fire(11), S_OK);
  EXPECT_EQ(sink->pings, (std::vector<LONG>{11}));
  EXPECT_EQ(sink->texts, (std::vector<std::u16string>{u"ping"}));
  EXPECT_NE(sink->threadOfLastPing, GetCurrentThreadId());  // answered by the pool meanwhile

  // A sink that fails is dropped by the object's own rule.
  sink->answer = E_FAIL;
  calc->Fire(12);
  calc->Fire(13);
  EXPECT_EQ(sink->pings, (std::vector<LONG>{11, 12}));
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  point->Release();
  container->Release();
  calc->Release();
  EXPECT_TRUE(ExportsBecome(0));
  sink->Release();
}

TEST_F(ChannelTest, PeerThatGoesAwayReleasesItsReferences) {
  ITestCalc* calc = Create();
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  TestSink* sink = ConnectNewSink(calc, &point, &cookie);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(CurrentModule().GetLockCount(), 1);
  EXPECT_EQ(client_->ExportCount(), 1u);  // the sink

  client_->Close();  // as if the client process had died
  EXPECT_TRUE(ExportsBecome(0));
  EXPECT_TRUE(LockCountBecomes(0));
  EXPECT_TRUE(Eventually([] { return TestCalc::LiveObjects() == 0; }));
  LONG sum = 0;
  EXPECT_EQ(calc->Add(1, 2, &sum), kServerUnavailable);
  point->Release();
  calc->Release();
  sink->Release();
}

class SingletonChannelTest : public ChannelTest {
 protected:
  IClassFactory* MakeFactory() override { return MakeClassObject<SingletonFactory<TestCalc>>(); }
};

TEST_F(SingletonChannelTest, ADeadClientsSinkIsDroppedWhenTheObjectLivesOn) {
  ITestCalc* remote = Create();
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  TestSink* sink = ConnectNewSink(remote, &point, &cookie);
  ASSERT_NE(point, nullptr);
  // Another client of the same object, in this process.
  ITestCalc* local = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, reinterpret_cast<void**>(&local)), S_OK);
  auto& events = static_cast<TestCalc*>(local)->events();
  client_->Close();
  EXPECT_TRUE(ExportsBecome(0));
  IUnknown* dead = events.SinkAt(0);
  EXPECT_NE(dead, nullptr);  // still connected: nothing told the object
  if (dead) dead->Release();
  EXPECT_EQ(local->Fire(1), S_OK);  // the call to the dead sink fails, and the sink goes
  EXPECT_EQ(events.SinkAt(0), nullptr);
  EXPECT_TRUE(sink->pings.empty());
  local->Release();
  point->Release();
  remote->Release();
  sink->Release();
}

// The end a client of a local server holds: with nothing exported, only its callers read it.
class ClientChannelTest : public ChannelTest {
 protected:
  bool ClientReadsIdle() override { return false; }
};

TEST_F(ClientChannelTest, CallersOfSeveralThreadsEachGetTheirReply) {
  ITestCalc* calc = Create();
  ASSERT_NE(calc, nullptr);
  constexpr int kThreads = 4;
  constexpr LONG kCalls = 200;
  std::vector<std::future<int>> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.push_back(std::async(std::launch::async, [calc, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      int wrong = 0;
      for (LONG i = 0; i < kCalls; ++i) {
        LONG sum = -1;
        if (calc->Add(i, t * 1000, &sum) != S_OK || sum != i + t * 1000) ++wrong;
      }
      CoUninitialize();
      return wrong;
    }));
  }
  for (auto& caller : callers) {
    // A caller whose reply nobody reads would wait for ever.
    ASSERT_EQ(caller.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(caller.get(), 0);
  }
  calc->Release();
}

TEST_F(ClientChannelTest, EventsReachTheClientAndACallAfterTheServerWentFails) {
  ITestCalc* calc = Create();
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  TestSink* sink = ConnectNewSink(calc, &point, &cookie);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(calc->Fire(5), S_OK);
  EXPECT_EQ(sink->pings, (std::vector<LONG>{5}));
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  point->Release();
  EXPECT_TRUE(Eventually([&] { return client_->ExportCount() == 0; }));

  server_->Close();  // unseen by the client, which reads only for its callers now
  LONG sum = 0;
  EXPECT_EQ(calc->Add(1, 2, &sum), kServerUnavailable);
  calc->Release();
  sink->Release();
}

// Two callers on a client's connection, the first reading for both: the server answers the
// first first, so the second's reply comes when no caller reads any more.
TEST(ClientChannel, ACallerWaitingWhileAnotherReadsGetsItsReplyAfterIt) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto client = Channel::Start(fds[0], false);
  // The requests as the server reads them; their replies (an HRESULT) as it chooses.
  auto takeRequest = [&] {
    std::uint8_t head[wire::kHeaderSize];
    EXPECT_TRUE(platform::ReceiveAll(fds[1], head, sizeof head));
    const std::uint32_t length = platform::bytes::Load<std::uint32_t>(head, platform::bytes::Order::Little);
    std::vector<std::uint8_t> rest(length + 4 - sizeof head);
    EXPECT_TRUE(platform::ReceiveAll(fds[1], rest.data(), rest.size()));
    return platform::bytes::Load<std::uint32_t>(head + 5, platform::bytes::Order::Little);
  };
  auto answer = [&](std::uint32_t callId, HRESULT hr) {
    std::vector<std::uint8_t> reply;
    wire::BeginFrame(reply, wire::kReply, callId);
    ByteWriter(reply).U32Le(static_cast<std::uint32_t>(hr));
    wire::FinishFrame(reply);
    EXPECT_TRUE(platform::SendAll(fds[1], reply.data(), reply.size()));
  };
  auto ask = [&](std::uint64_t id) {
    return std::async(std::launch::async, [&client, id] { return client->QueryInterface(id, IID_IDispatch); });
  };
  auto first = ask(1);
  const std::uint32_t firstCall = takeRequest();
  auto second = ask(2);
  const std::uint32_t secondCall = takeRequest();
  // The second caller waits for the first one's reading.
  for (int i = 0; i < 30000 && platform::clock::ParkedThreads() == 0; ++i) usleep(1000);
  answer(firstCall, S_OK);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(first.get(), S_OK);
  answer(secondCall, E_NOINTERFACE);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(second.get(), E_NOINTERFACE);
  client->Close();
  ::close(fds[1]);
}

TEST(ChannelBytes, MalformedFramesEndTheConnectionAndReleaseEverything) {
  platform::testing::TempMachine machine;
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  const std::vector<std::vector<std::uint8_t>> garbage = {
      {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 0},                 // longer than any frame may be
      {0x01, 0x00, 0x00, 0x00, 1},                             // shorter than a header
      {0x06, 0x00, 0x00, 0x00, 9, 1, 0, 0, 0, 0},              // unknown frame type
      {0x06, 0x00, 0x00, 0x00, 1, 1, 0, 0, 0, 0x77},           // unknown operation
      {0x0E, 0x00, 0x00, 0x00, 1, 1, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0},  // a call cut short
      {0x0D, 0x00, 0x00, 0x00, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},     // a release cut short
  };
  for (std::size_t n = 0; n < garbage.size(); ++n) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto server = Channel::Start(fds[1]);
    ASSERT_EQ(::write(fds[0], garbage[n].data(), garbage[n].size()), static_cast<ssize_t>(garbage[n].size()));
    bool ended = false;
    for (int i = 0; i < 5000 && !ended; ++i) {
      ended = !server->alive();
      if (!ended) usleep(1000);
    }
    EXPECT_TRUE(ended) << "case " << n;
    ::close(fds[0]);
  }
  CoUninitialize();
}

}  // namespace
