// Calls between two ends of one connection inside this process: what crosses, references, events
// during a call, a peer that goes away and bytes that are no frame.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    IClassFactory* factory = MakeFactory();
    // In-process only, so that it is not offered to the machine.
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCalc, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie_), S_OK);
    factory->Release();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_ = Channel::Start(fds[0]);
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
  auto* sink = new TestSink;
  sink->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(ConnectSink(calc, sink, &point, &cookie), S_OK);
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
  auto* sink = new TestSink;
  sink->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(ConnectSink(remote, sink, &point, &cookie), S_OK);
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
