// The stack server with a radio: its lower edge runs in the real program. The radio mode it
// chooses at start for each kind of machine; then two machines on one air, one running the
// server: an inquiry from the server finds the other machine, the other machine's pairing asks
// the server for a PIN through the device manager, the client's answer goes back, and when the
// last client has gone the stack stops with every reader thread ended. Real clock and real
// processes: every wait is for an event, with a generous deadline. The server's trace comes to
// the test as datagrams on a loopback address of its own.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/machine.h"
#include "platform/com/apartment.h"
#include "platform/com/class_objects.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/processes/process_calls.h"
#include "platform/radio/service/radio_client.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/server/server_status.h"
#include "tarnwell/server/testing/server_process.h"
#include "tarnwell/stack/udp_listener.h"
#include "tests/scenarios/event_sink.h"

namespace {

using namespace tarnwell::testing;
using platform::hci::BdAddr;
using platform::radio::service::RadioClient;

constexpr auto kWait = std::chrono::seconds(60);
constexpr int kTraceHeader = 8;

// The server's trace lines, gathered from its datagrams on a thread of their own.
class TraceLines {
 public:
  TraceLines() : listener_(37926) {
    reader_ = std::thread([this] {
      while (!stop_) {
        auto datagram = listener_.Receive(100);
        if (!datagram || datagram->size() < kTraceHeader) continue;
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(datagram->substr(kTraceHeader));
        changed_.notify_all();
      }
    });
  }
  ~TraceLines() {
    stop_ = true;
    reader_.join();
  }
  TraceLines(const TraceLines&) = delete;
  TraceLines& operator=(const TraceLines&) = delete;

  bool ok() const { return listener_.ok(); }
  // Sends the machine's trace here.
  bool Direct() const {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    const DWORD address = listener_.address();
    const bool set = RegSetValueExA(key, "LogIpAddr", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&address),
                                    sizeof address) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
  }
  // Waits until a line starting with the text has come.
  bool WaitFor(const std::string& start) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kWait, [&] { return Has(start); });
  }
  bool Seen(const std::string& start) {
    std::lock_guard<std::mutex> guard(lock_);
    return Has(start);
  }
  // The lines in order, for a failure's message.
  std::string All() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all;
  }

 private:
  bool Has(const std::string& start) const {
    for (const auto& line : lines_)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }

  UdpListener listener_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// The client's sink for the radio events of the test class.
class RadioSink : public scenarios::TestEventsSink {
 public:
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    const VARIANT& arg = params->rgvarg[0];
    std::lock_guard<std::mutex> guard(lock_);
    switch (dispid) {
      case kDispDeviceStatus:
        modes_.push_back(arg.lVal);
        break;
      case kDispDeviceFound:
        found_.push_back(Address(arg));
        break;
      case kDispInquiryComplete:
        responses_ = arg.lVal;
        break;
      case kDispPinRequest:
        pinRequests_.push_back(Address(arg));
        break;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
    changed_.notify_all();
    return S_OK;
  }

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kWait, [&] { return pred(*this); });
  }

  std::vector<LONG> modes_;
  std::vector<BdAddr> found_;
  LONG responses_ = -1;
  std::vector<BdAddr> pinRequests_;

 private:
  static BdAddr Address(const VARIANT& arg) {
    BdAddr address;
    if (arg.vt != (VT_ARRAY | VT_UI1)) return address;
    const auto bytes = platform::com::ByteArrayBytes(arg.parray);
    if (bytes.size() == address.bytes.size()) std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
    return address;
  }

  std::mutex lock_;
  std::condition_variable changed_;
};

VARIANT ByteArg(const std::uint8_t* bytes, std::size_t count) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = platform::com::MakeByteArray(std::span<const BYTE>(bytes, count));
  return value;
}

// Machine A runs the server; the air is the test's own. Radio services started for a machine are
// ended at the end.
class RadioScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestClassTables();
    airFolder_ = platform::testing::MakeTempDir("scenario-air");
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
    ASSERT_TRUE(trace_.ok());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  // Ends the machine's radio service, when one runs, as the scope ends.
  struct RadioServiceEnd {
    std::filesystem::path root;
    ~RadioServiceEnd() {
      auto client = RadioClient::Attach(root / "radio" / "service.sock");
      if (const pid_t pid = client ? client->ServicePid() : 0) kill(pid, SIGTERM);
    }
  };

  // Makes the process's machine A ready for the server with the radio given.
  void PrepareServer(const platform::testing::TempMachine& machine, MachineRadio radio) {
    platform::SetMachineRoot(machine.root());
    ASSERT_TRUE(PrepareServerMachine(TARNWELL_TEST_SERVER));
    ASSERT_TRUE(SetMachineRadio(radio));
    ASSERT_TRUE(trace_.Direct());
    ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  }

  // A client of the server: its test object (the activation starts the server) with the sink
  // connected, and the server's process.
  struct Client {
    RadioSink* sink = nullptr;
    ITarnwellTest* test = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    HANDLE server = nullptr;

    bool Start() {
      sink = new RadioSink;
      sink->AddRef();
      if (CoCreateInstance(CLSID_TarnwellTest, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarnwellTest,
                           reinterpret_cast<void**>(&test)) != S_OK ||
          FAILED(scenarios::ConnectPings(test, sink, &point, &cookie)))
        return false;
      const DWORD pid = WaitForServerId();
      server = pid ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid) : nullptr;
      return server != nullptr;
    }
    // The client goes; the server's exit code once it has ended by itself.
    DWORD End() {
      if (point) {
        point->Unadvise(cookie);
        point->Release();
      }
      if (test) test->Release();
      test = nullptr;
      point = nullptr;
      return server ? WaitForEnd(std::exchange(server, nullptr)) : STILL_ACTIVE;
    }
    ~Client() {
      End();
      if (sink) sink->Release();
    }
  };

  std::filesystem::path airFolder_;
  TraceLines trace_;
};

TEST_F(RadioScenario, TheModeChosenAtStartFollowsTheMachinesRadio) {
  struct Case {
    MachineRadio radio;
    LONG mode;
    const char* initLine;
  };
  const Case cases[] = {
      {MachineRadio::kOwnStack, 1, "CBtComIf::Init - with device up"},
      {MachineRadio::kWindowsStack, 2, "CBtComIf::Init - with device up"},
      {MachineRadio::kNone, 0, "CBtComIf::Init - with device down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.radio));
    platform::testing::TempMachine machine;
    RadioServiceEnd end{machine.root()};
    PrepareServer(machine, c.radio);
    Client client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(trace_.WaitFor(c.initLine)) << trace_.All();
    LONG mode = -1;
    EXPECT_EQ(client.test->DeviceMode(&mode), S_OK);
    EXPECT_EQ(mode, c.mode);
    if (c.radio == MachineRadio::kOwnStack) {
      // The own stack's path: the stack driver started, the device manager's reader told of the
      // radio, the hub's device-status callback brought the device up.
      for (const char* line : {"BTStart END", "TRACE_IF - Read Thread Start", "BTM_IF - device detected",
                               "BtComIf::DeviceStatusChanged2 Enter 1", "BtComIf::device up"})
        EXPECT_TRUE(trace_.WaitFor(line)) << line << "\n" << trace_.All();
    }
    EXPECT_EQ(client.End(), 0u);
    EXPECT_EQ(StatusValue("ServerStatus"), 0u);
  }
}

TEST_F(RadioScenario, InquiryPinRequestAndACleanStop) {
  platform::testing::TempMachine bravoMachine;
  platform::testing::TempMachine alphaMachine;
  RadioServiceEnd endBravo{bravoMachine.root()};
  RadioServiceEnd endAlpha{alphaMachine.root()};
  // B: a machine with its radio service only, driven from here.
  platform::SetMachineRoot(bravoMachine.root());
  std::string error;
  auto bravo = RadioClient::Open(bravoMachine.root(), &error);
  ASSERT_TRUE(bravo) << error;
  platform::radio::service::LocalDevice device;
  ASSERT_EQ(bravo->LocalInfo(&device), ERROR_SUCCESS);
  const BdAddr bravoAddr = device.address;

  // A: the stack server over its own stack.
  PrepareServer(alphaMachine, MachineRadio::kOwnStack);
  Client client;
  ASSERT_TRUE(client.Start());
  ITarnwellTest* test = client.test;
  RadioSink* sink = client.sink;
  ASSERT_EQ(test->RegisterHub(1), S_OK);
  LONG mode = 0;
  ASSERT_EQ(test->DeviceMode(&mode), S_OK);
  if (mode != 1) {
    ASSERT_TRUE(sink->WaitFor([](RadioSink& s) { return !s.modes_.empty() && s.modes_.back() == 1; }));
  }
  auto alpha = RadioClient::Open(alphaMachine.root(), &error);
  ASSERT_TRUE(alpha) << error;
  ASSERT_EQ(alpha->LocalInfo(&device), ERROR_SUCCESS);
  const BdAddr alphaAddr = device.address;

  // Inquiry from the server finds B.
  EXPECT_EQ(test->StartInquiry(0), E_INVALIDARG);
  ASSERT_EQ(test->StartInquiry(2), S_OK);
  ASSERT_TRUE(sink->WaitFor([](RadioSink& s) { return s.responses_ >= 0; }));
  EXPECT_GE(sink->responses_, 1);
  EXPECT_NE(std::find(sink->found_.begin(), sink->found_.end(), bravoAddr), sink->found_.end());

  // B pairs with A: A's device manager asks the client for the PIN, and the answer decides.
  struct Answer {
    const char* pin;
    LONG accept;
    bool paired;
  };
  const Answer answers[] = {{"0000", 0, false}, {"1234", 1, true}};
  std::size_t asked = 0;
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.accept);
    std::uint8_t hciStatus = 0xFF;
    DWORD bonded = ERROR_GEN_FAILURE;
    std::thread pairing([&] { bonded = bravo->Bond(alphaAddr, "1234", &hciStatus); });
    const bool askedAgain = sink->WaitFor([&](RadioSink& s) { return s.pinRequests_.size() > asked; });
    if (askedAgain) {
      ++asked;
      EXPECT_EQ(sink->pinRequests_.back(), bravoAddr);
      VARIANT address = ByteArg(bravoAddr.bytes.data(), bravoAddr.bytes.size());
      const std::uint8_t tooLong[17] = {'1', '2', '3', '4'};
      VARIANT longPin = ByteArg(tooLong, sizeof tooLong);
      EXPECT_EQ(test->PinReply(address, longPin, 1), E_INVALIDARG);  // at most 16 bytes
      VARIANT pin = ByteArg(reinterpret_cast<const std::uint8_t*>(answer.pin), std::strlen(answer.pin));
      EXPECT_EQ(test->PinReply(address, pin, answer.accept), S_OK);
      VariantClear(&address);
      VariantClear(&longPin);
      VariantClear(&pin);
    }
    pairing.join();
    ASSERT_TRUE(askedAgain);
    ASSERT_EQ(bonded, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(hciStatus == 0, answer.paired) << int(hciStatus);
  }

  // The last client goes: the stack stops, every reader thread ends, and so does the server.
  ASSERT_EQ(test->RegisterHub(0), S_OK);
  EXPECT_EQ(client.End(), 0u);
  EXPECT_EQ(StatusValue("ServerStatus"), 0u);
  for (const char* line : {"BTM_IF - Read Thread Exit", "BTStop END"})
    EXPECT_TRUE(trace_.WaitFor(line)) << line << "\n" << trace_.All();
  EXPECT_FALSE(trace_.Seen("BTStop: a reader thread did not end")) << trace_.All();
  // Leaving the device manager ends the waiting read empty, not with an error; the protocol-trace
  // reader, started before the stack, lasted until the stop.
  EXPECT_FALSE(trace_.Seen("BTM_IF - Read IOCtl failed")) << trace_.All();
  EXPECT_TRUE(trace_.WaitFor("TRACE_IF - Read Thread Exit")) << trace_.All();
}

}  // namespace
