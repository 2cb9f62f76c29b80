// The hub in the real server program, in each radio mode: machine A runs the test server, machine
// B is a radio bridge offering a serial port whose connections become TCP connections to this
// test. A client asks the server for B's serial port: the call returns at once, the search
// crosses the air, the serial-port client connects to the channel of B's record, the bridge opens
// its TCP side and the client hears the COM port; the queries see the connection and the bytes
// that came through the bridge; removing it ends the link and the TCP side closes. Device up tells
// another process's window with "WM_Tarnwell_Resume", and killing A's radio service brings
// "WM_Tarnwell_Down". Real processes, real clock: every wait is for an event.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/processes/process_calls.h"
#include "platform/registry/registry.h"
#include "platform/radio/service/radio_client.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "platform/testing/watched_process.h"
#include "platform/user/message_box.h"
#include "platform/user/notifications.h"
#include "platform/user/windows.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/testing/server_process.h"
#include "tests/scenarios/event_sink.h"
#include "tests/scenarios/server_machines.h"

namespace {

using namespace tarnwell::testing;
using platform::hci::BdAddr;

constexpr auto kScenarioWait = std::chrono::seconds(60);
constexpr LONG kBusy = static_cast<LONG>(0x81000001);
constexpr LONG kBadFtpHandle = static_cast<LONG>(0x81000114);
// The serial-port class on the base UUID, in memory order.
constexpr std::uint8_t kSerialUuid[16] = {0x01, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
                                          0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// The client's sink: the hub's results and the device status.
class HubSink : public scenarios::TestEventsSink {
 public:
  HRESULT Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!params) return DISP_E_BADPARAMCOUNT;
    std::lock_guard<std::mutex> guard(lock_);
    switch (dispid) {
      case kDispComPortResult:
        if (params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
        results_.emplace_back(params->rgvarg[1].lVal, params->rgvarg[0].lVal);  // (port, status)
        break;
      case kDispSdpResult:
        channels_.push_back(params->rgvarg[0].lVal);
        break;
      case kDispFtpOpen:  // (handle, client flag, status), the last first
        if (params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
        ftpOpenFailures_.push_back(params->rgvarg[0].lVal);
        break;
      default:
        return S_OK;
    }
    changed_.notify_all();
    return S_OK;
  }
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kScenarioWait, [&] { return pred(*this); });
  }

  std::vector<std::pair<LONG, LONG>> results_;
  std::vector<LONG> channels_;
  std::vector<LONG> ftpOpenFailures_;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
};

VARIANT Bytes(const std::uint8_t* bytes, std::size_t count) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = platform::com::MakeByteArray(std::span<const BYTE>(bytes, count));
  return value;
}

std::vector<BYTE> BytesOf(const VARIANT& value) {
  if (value.vt != (VT_ARRAY | VT_UI1)) return {};
  const auto bytes = platform::com::ByteArrayBytes(value.parray);
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

struct Mode {
  MachineRadio radio;
  const char* name;
};

class HubScenario : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    UseTestClassTables();
    airFolder_ = platform::testing::MakeTempDir("hub-air");
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    EndAlpha();
    if (bridge_) bridge_->Stop();
    if (listener_ >= 0) close(listener_);
    CoUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  // B: the bridge offering its serial port (or another service), whose connections come to this
  // test's TCP listener.
  void StartBravo(const char* offer = "serial") {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(listen(listener_, 1), 0);
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size), 0);
    std::string error;
    bridge_ = platform::testing::ChildProcess::Start({PLATFORM_RADIO_BRIDGE_PATH, "--name", "Bravo", "--offer", offer,
                                                      "--to-tcp", std::to_string(ntohs(local.sin_port))},
                                                     {}, &error);
    ASSERT_TRUE(bridge_) << error;
    const auto addressLine = bridge_->WaitLine("address ", platform::testing::kReadyMs);
    ASSERT_TRUE(addressLine) << bridge_->Describe();
    const auto address = BdAddr::Parse(*addressLine);
    ASSERT_TRUE(address);
    bravo_ = *address;
    const auto channelLine = bridge_->WaitLine("channel ", platform::testing::kReadyMs);
    ASSERT_TRUE(channelLine);
    channel_ = std::stol(*channelLine);
  }

  // A: the test server over the mode's radio, this test its client with the sink connected, the
  // radio up.
  void StartAlpha() {
    ASSERT_NO_FATAL_FAILURE(PrepareAlpha());
    ASSERT_NO_FATAL_FAILURE(ConnectClient());
  }
  void PrepareAlpha() {
    platform::SetMachineRoot(alphaMachine_.root());
    ASSERT_TRUE(PrepareServerMachine(TARNWELL_TEST_SERVER));
    ASSERT_TRUE(SetMachineRadio(GetParam().radio));
    // The server's user starts without configured services: the scenarios make the ones they use.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\BTConfig\\Services");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\BTConfig\\Applications");
    ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  }
  // The activation starts the server.
  void ConnectClient() {
    sink_ = new HubSink;
    sink_->AddRef();
    ASSERT_EQ(CoCreateInstance(CLSID_TarnwellTest, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarnwellTest,
                               reinterpret_cast<void**>(&test_)),
              S_OK);
    ASSERT_EQ(scenarios::ConnectPings(test_, sink_, &point_, &cookie_), S_OK);
    serverPid_ = WaitForServerId();
    ASSERT_NE(serverPid_, 0u);
    // The user-interface client: the radio comes up, at once or with the device status it is told.
    ui_ = scenarios::StartUiClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(ui_);
    ASSERT_NO_FATAL_FAILURE(scenarios::WaitRadioUp(*ui_, GetParam().radio == MachineRadio::kWindowsStack ? 2 : 1));
  }

  // The server's active connections as the user-interface client's GAP object lists them: the
  // records one after another.
  std::vector<BYTE> ActiveConnections() {
    const std::string answer =
        tarnwell::automation::testing::Ask(*ui_, "call gap GAPGetActiveConnections &0 16", "gap.GAPGetActiveConnections=");
    EXPECT_EQ(answer.rfind("0x00000000 ", 0), 0u) << answer;
    return scenarios::ResultBytes(answer);
  }

  // The client goes, the server ends by itself, and A's radio service is ended.
  void EndAlpha() {
    if (!test_) return;
    if (ui_) {
      EXPECT_TRUE(ui_->WriteLine("quit"));
      EXPECT_TRUE(ui_->WaitExit(60000)) << ui_->Describe();
      ui_.reset();
    }
    point_->Unadvise(cookie_);
    point_->Release();
    test_->Release();
    test_ = nullptr;
    sink_->Release();
    if (bridge_) bridge_->Stop();
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, serverPid_);
    if (process) {
      EXPECT_EQ(WaitForEnd(process), 0u);
    }
    auto alphaRadio = platform::radio::service::RadioClient::Attach(alphaMachine_.root() / "radio" / "service.sock");
    if (const pid_t pid = alphaRadio ? alphaRadio->ServicePid() : 0) platform::testing::EndServiceAndWait(pid, SIGTERM);
  }

  std::filesystem::path airFolder_;
  int listener_ = -1;
  std::unique_ptr<platform::testing::ChildProcess> bridge_;
  BdAddr bravo_;
  LONG channel_ = 0;
  platform::testing::TempMachine alphaMachine_;
  HubSink* sink_ = nullptr;
  ITarnwellTest* test_ = nullptr;
  scenarios::ClientProcess ui_;  // the user-interface client: BTMApi and a GAP object
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
  DWORD serverPid_ = 0;
};

TEST_P(HubScenario, ASerialPortThroughTheBridge) {
  ASSERT_NO_FATAL_FAILURE(StartBravo());
  ASSERT_NO_FATAL_FAILURE(StartAlpha());
  ITarnwellTest* test = test_;
  HubSink* sink = sink_;
  const BdAddr* bravo = &bravo_;
  const int server = listener_;
  const LONG channel = channel_;

  // The client looks for devices first, as a user does before connecting: A's radio learns B's
  // name.
  ASSERT_EQ(tarnwell::automation::testing::Ask(*ui_, "call gap GAPStartInquiry 0", "gap.GAPStartInquiry="),
            "0x00000000");
  const auto inquired = ui_->WaitLine("event gap.InquiryComplete=0,", 60000);  // status 0, responses
  ASSERT_TRUE(inquired) << ui_->Describe();
  EXPECT_GE(std::atoi(inquired->c_str()), 1);

  VARIANT address = Bytes(bravo->bytes.data(), bravo->bytes.size());
  VARIANT shortAddress = Bytes(bravo->bytes.data(), 5);
  VARIANT service = Bytes(kSerialUuid, sizeof kSerialUuid);
  BSTR name = SysAllocString(u"");
  LONG status = -1;
  EXPECT_EQ(test->ComPortRequest(1, shortAddress, service, name, &status), E_INVALIDARG);
  ASSERT_EQ(test->ComPortRequest(1, address, service, name, &status), S_OK);
  ASSERT_EQ(status, 0);
  LONG second = 0;
  ASSERT_EQ(test->SdpDiscovery(address, service, name, &second), S_OK);
  EXPECT_EQ(second, kBusy);

  ASSERT_TRUE(sink->WaitFor([](HubSink& s) { return !s.results_.empty(); }));
  const auto [port, result] = sink->results_[0];
  ASSERT_EQ(result, 0);
  ASSERT_GE(port, 3);
  const int accepted = accept(server, nullptr, nullptr);  // the bridge's TCP side
  ASSERT_GE(accepted, 0);
  const std::string text = "through the bridge";
  ASSERT_EQ(send(accepted, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));

  // The queries: one client record of B's, the application connected, the bytes counted.
  const auto bytes = ActiveConnections();
  ASSERT_EQ(bytes.size(), tarnwell::BtConnectionInfo::kSize);
  tarnwell::BtConnectionInfo info;
  std::memcpy(info.bytes, bytes.data(), bytes.size());
  EXPECT_FALSE(info.Server());
  EXPECT_EQ(info.Port(), port);
  EXPECT_EQ(std::memcmp(info.bytes + tarnwell::BtConnectionInfo::kPeer, bravo->bytes.data(), 6), 0);
  EXPECT_EQ(std::memcmp(info.bytes + tarnwell::BtConnectionInfo::kUuid, kSerialUuid, 16), 0);
  EXPECT_EQ(info.PeerName(), "Bravo");
  LONG state = 0;
  ASSERT_EQ(test->ApplicationState(address, service, name, &state), S_OK);
  EXPECT_EQ(state, 2);
  std::uint32_t received = 0;
  for (int i = 0; i < 600 && received < text.size(); ++i) {
    VARIANT stats;
    ASSERT_EQ(test->ConnectionStats(address, service, name, 0, &stats), S_OK);
    const auto counters = BytesOf(stats);
    VariantClear(&stats);
    ASSERT_EQ(counters.size(), 20u);
    EXPECT_EQ(platform::bytes::LoadU32Le(counters.data()), 1u);
    received = platform::bytes::LoadU32Le(counters.data() + 12);
    if (received < text.size()) usleep(100000);  // the counters are polled: nothing signals them
  }
  EXPECT_GE(received, text.size());

  // Removing the connection ends the link: the TCP side closes.
  LONG removed = -1;
  ASSERT_EQ(test->RemoveComPort(0, port, &removed), S_OK);
  EXPECT_EQ(removed, 0);
  char byte = 0;
  EXPECT_EQ(recv(accepted, &byte, 1, 0), 0);
  close(accepted);

  // Plain discovery reports B's channel.
  LONG discovery = -1;
  ASSERT_EQ(test->SdpDiscovery(address, service, name, &discovery), S_OK);
  ASSERT_EQ(discovery, 0);
  ASSERT_TRUE(sink->WaitFor([](HubSink& s) { return !s.channels_.empty(); }));
  EXPECT_EQ(sink->channels_[0], channel);

  VariantClear(&address);
  VariantClear(&shortAddress);
  VariantClear(&service);
  SysFreeString(name);
}

// A client killed while its serial-port request pends: its result finds no one (its event fails and
// its sink is dropped), the server goes on and answers the next client.
TEST_P(HubScenario, AClientKilledWhileItsRequestPends) {
  ASSERT_NO_FATAL_FAILURE(StartBravo());
  ASSERT_NO_FATAL_FAILURE(StartAlpha());
  const BdAddr* bravo = &bravo_;

  // The other client asks for B's serial port and is killed at once.
  char hex[13];
  std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X%02X%02X", bravo->bytes[0], bravo->bytes[1], bravo->bytes[2],
                bravo->bytes[3], bravo->bytes[4], bravo->bytes[5]);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"HubClientReady");
  ASSERT_TRUE(platform::processes::RegisterProgram(u"C:\\Tools\\ServerClient.exe", SERVER_CLIENT));
  std::u16string command = u"\"C:\\Tools\\ServerClient.exe\" HubClientReady " + platform::text::Utf8ToUtf16(hex);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION client{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &client));
  ASSERT_EQ(WaitForSingleObject(ready, kPatienceMs), WAIT_OBJECT_0);
  ASSERT_TRUE(TerminateProcess(client.hProcess, 9));
  WaitForSingleObject(client.hProcess, kPatienceMs);
  CloseHandle(client.hProcess);
  CloseHandle(client.hThread);
  CloseHandle(ready);

  // Its connection comes up all the same (the bridge's TCP side opens); the server answers the
  // next request.
  const int accepted = accept(listener_, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  VARIANT address = Bytes(bravo->bytes.data(), bravo->bytes.size());
  VARIANT service = Bytes(kSerialUuid, sizeof kSerialUuid);
  BSTR name = SysAllocString(u"");
  LONG status = -1;
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(test_->SdpDiscovery(address, service, name, &status), S_OK);
    if (status != kBusy) break;
    usleep(100000);  // the other client's request is still being set up
  }
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(sink_->WaitFor([](HubSink& s) { return !s.channels_.empty(); }));
  EXPECT_EQ(sink_->channels_[0], channel_);
  VariantClear(&address);
  VariantClear(&service);
  SysFreeString(name);
  if (accepted >= 0) close(accepted);
}

// A window of this process, on a thread of its own, that notes the server's broadcasts.
class BroadcastWindow {
 public:
  BroadcastWindow() : resume_(RegisterWindowMessageA("WM_Tarnwell_Resume")), down_(RegisterWindowMessageA("WM_Tarnwell_Down")) {
    std::promise<HWND> made;
    auto window = made.get_future();
    thread_ = std::thread([this, &made] {
      WNDCLASSEXA windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = Procedure;
      windowClass.lpszClassName = "HubScenarioWindow";
      RegisterClassExA(&windowClass);
      HWND w = CreateWindowExA(0, "HubScenarioWindow", "hub scenario", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                               nullptr, nullptr, nullptr);
      SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      threadId_ = GetCurrentThreadId();
      made.set_value(w);
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
      DestroyWindow(w);
    });
    window_ = window.get();
  }
  ~BroadcastWindow() {
    PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  // The broadcasts seen: "resume" or "down", with their wParam and lParam.
  bool WaitFor(const std::string& what) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kScenarioWait, [&] {
      return std::find(seen_.begin(), seen_.end(), what) != seen_.end();
    });
  }
  HWND window() const { return window_; }

 private:
  static LRESULT Procedure(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<BroadcastWindow*>(GetWindowLongPtrA(w, GWLP_USERDATA));
    if (self && (message == self->resume_ || message == self->down_)) {
      std::lock_guard<std::mutex> guard(self->lock_);
      self->seen_.push_back(std::string(message == self->resume_ ? "resume " : "down ") + std::to_string(wParam) + " " +
                            std::to_string(lParam));
      self->changed_.notify_all();
    }
    return DefWindowProcA(w, message, wParam, lParam);
  }

  const UINT resume_;
  const UINT down_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
  std::thread thread_;
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
};

// Device up tells a window of another process with "WM_Tarnwell_Resume" and the client with the
// mode; A's radio service killed brings "WM_Tarnwell_Down" and DeviceStatus 0.
TEST_P(HubScenario, DeviceUpAndDownAreBroadcast) {
  if (GetParam().radio != MachineRadio::kOwnStack) GTEST_SKIP() << "the radio service's end is the own stack's";
  ASSERT_NO_FATAL_FAILURE(PrepareAlpha());
  BroadcastWindow window;  // before the server runs: device up comes with its start
  ASSERT_NE(window.window(), nullptr);
  ASSERT_NO_FATAL_FAILURE(ConnectClient());
  ASSERT_TRUE(window.WaitFor("resume 0 0"));

  auto alphaRadio = platform::radio::service::RadioClient::Attach(alphaMachine_.root() / "radio" / "service.sock");
  ASSERT_TRUE(alphaRadio);
  const pid_t radioPid = alphaRadio->ServicePid();
  alphaRadio.reset();
  ASSERT_GT(radioPid, 0);
  kill(radioPid, SIGKILL);
  EXPECT_TRUE(window.WaitFor("down 0 0"));
  EXPECT_TRUE(ui_->WaitLine("event btm.DeviceStatus=0,0", 60000)) << ui_->Describe();
}

// The lines of the machine's message-box log (every box of every process).
std::vector<std::string> MessageBoxLines() {
  std::ifstream in(platform::MachineRoot() / "desktop" / "message_boxes.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Power through the server's window, as Windows sends it: a suspend query is refused without a
// question while an FTP client exists; with only an auto-connected dial-up client and the dial-up
// service connected, the client goes and the user is asked, the service's name in the resource
// library's text; Cancel refuses, OK lets the machine suspend.
TEST_P(HubScenario, SuspendQueriesThroughTheServersWindow) {
  ASSERT_NO_FATAL_FAILURE(StartBravo("ftp"));
  ASSERT_NO_FATAL_FAILURE(PrepareAlpha());
  tarnwell::CBTServiceCfg dialup;  // configured, not started by itself
  dialup.m_uuid = 0x1103;
  dialup.m_name = "Dial-up Networking";
  dialup.m_guidText = "{00001103-0000-1000-8000-00805F9B34FB}";
  dialup.m_auto = 0;
  ASSERT_EQ(dialup.SaveAs("0001"), ERROR_SUCCESS);
  tarnwell::CBTAppCfg transfer;  // the FTP client's application record
  transfer.m_uuid = 0x1106;
  transfer.m_name = "File Transfer";
  transfer.m_guidText = "{00001106-0000-1000-8000-00805F9B34FB}";
  ASSERT_EQ(transfer.SaveAs("0000"), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(ConnectClient());
  HWND server = FindWindowA("Tarnwell", nullptr);
  ASSERT_NE(server, nullptr);
  const auto querySuspend = [server] { return SendMessageA(server, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 1); };

  // An FTP client to B: refused, and nobody is asked.
  constexpr std::uint8_t kFtpUuid[16] = {0x06, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
                                         0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  VARIANT address = Bytes(bravo_.bytes.data(), bravo_.bytes.size());
  VARIANT ftp = Bytes(kFtpUuid, sizeof kFtpUuid);
  BSTR name = SysAllocString(u"");
  BSTR listing = SysAllocString(u"FolderListing");
  // The client exists once B's record is found and its open has gone out. An open made before the
  // stack's OBEX engine is up (the BTU task starts it a second after its own start, later on a
  // loaded machine) fails with 0x81000114 and is asked again.
  constexpr LONG kEngineNotUp = static_cast<LONG>(0x81000114);
  LONG handle = 0;
  LONG operation = kBadFtpHandle;
  std::string failures;
  for (int attempt = 0; attempt < 10 && operation == kBadFtpHandle; ++attempt) {
    VARIANT opened;
    ASSERT_EQ(test_->FtpConnect(address, ftp, name, &opened), S_OK);
    const auto openedBytes = BytesOf(opened);
    VariantClear(&opened);
    ASSERT_EQ(openedBytes.size(), 8u);
    ASSERT_EQ(platform::bytes::LoadU32Le(openedBytes.data()), 0u);
    handle = static_cast<LONG>(platform::bytes::LoadU32Le(openedBytes.data() + 4));
    const auto failed = [&] {
      std::size_t count = 0;
      sink_->WaitFor([&](HubSink& s) {
        count = s.ftpOpenFailures_.size();
        return true;
      });
      return count;
    };
    const std::size_t failedBefore = failed();
    for (int i = 0; i < 600 && operation == kBadFtpHandle && failed() == failedBefore; ++i) {
      ASSERT_EQ(test_->FtpOperation(handle, listing, &operation), S_OK);
      if (operation == kBadFtpHandle) usleep(100000);
    }
    bool retry = false;
    sink_->WaitFor([&](HubSink& s) {
      failures.clear();
      for (LONG status : s.ftpOpenFailures_) failures += " " + std::to_string(status);
      retry = s.ftpOpenFailures_.size() > failedBefore && s.ftpOpenFailures_.back() == kEngineNotUp;
      return true;
    });
    if (!retry) break;
  }
  ASSERT_NE(operation, kBadFtpHandle) << "the client's open failed with" << failures;
  SysFreeString(listing);
  const std::size_t boxesBefore = MessageBoxLines().size();
  EXPECT_EQ(querySuspend(), BROADCAST_QUERY_DENY);
  EXPECT_EQ(MessageBoxLines().size(), boxesBefore);
  LONG removed = -1;
  ASSERT_EQ(test_->FtpRemove(handle, &removed), S_OK);
  EXPECT_EQ(removed, 0);

  // The dial-up service, connected to B, and (own stack: the auto-connect is its driver's) a
  // dial-up client that the driver's auto-connect opened on COM5.
  const bool ownStack = GetParam().radio == MachineRadio::kOwnStack;
  constexpr std::uint8_t kDialupUuid[16] = {0x03, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
                                            0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  VARIANT dun = Bytes(kDialupUuid, sizeof kDialupUuid);
  LONG created = -1;
  ASSERT_EQ(test_->ComPortServer(2, dun, name, &created), S_OK);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(test_->SetServiceConnected(dun, name, address, 1), S_OK);
  std::uint8_t connected[359] = {};
  std::memcpy(connected, bravo_.bytes.data(), 6);
  connected[6] = 0x34;  // connection handle 0x1234
  connected[7] = 0x12;
  connected[8] = 5;  // COM5
  std::memcpy(connected + 10, kDialupUuid, sizeof kDialupUuid);
  std::memcpy(connected + 26, "Dial-up", 7);
  VARIANT event = Bytes(connected, sizeof connected);
  if (ownStack) {
    ASSERT_EQ(test_->FeedLinkEvent(19, event), S_OK);
  }
  VariantClear(&event);
  const auto clientOnCom5 = [this] {
    const auto bytes = ActiveConnections();
    for (std::size_t at = 0; at + tarnwell::BtConnectionInfo::kSize <= bytes.size();
         at += tarnwell::BtConnectionInfo::kSize) {
      tarnwell::BtConnectionInfo info;
      std::memcpy(info.bytes, bytes.data() + at, tarnwell::BtConnectionInfo::kSize);
      if (!info.Server() && info.Port() == 5) return true;
    }
    return false;
  };
  ASSERT_EQ(clientOnCom5(), ownStack);

  // Cancel refuses; the client has gone all the same and the question named the service.
  std::uint8_t cancel = IDCANCEL;
  VARIANT answers = Bytes(&cancel, 1);
  ASSERT_EQ(test_->ScriptMessageBoxes(answers), S_OK);
  VariantClear(&answers);
  EXPECT_EQ(querySuspend(), BROADCAST_QUERY_DENY);
  EXPECT_FALSE(clientOnCom5());
  auto boxes = MessageBoxLines();
  ASSERT_EQ(boxes.size(), boxesBefore + 1);
  EXPECT_EQ(boxes.back(), "1\t2\tDuridodod\tDial-up Networking is connected. Suspending the computer ends the "
                          "connection. Continue?");
  std::uint8_t ok = IDOK;
  answers = Bytes(&ok, 1);
  ASSERT_EQ(test_->ScriptMessageBoxes(answers), S_OK);
  VariantClear(&answers);
  EXPECT_EQ(querySuspend(), TRUE);
  boxes = MessageBoxLines();
  ASSERT_EQ(boxes.size(), boxesBefore + 2);
  EXPECT_EQ(boxes.back().substr(0, 4), "1\t1\t");

  VariantClear(&address);
  VariantClear(&ftp);
  VariantClear(&dun);
  SysFreeString(name);
}

INSTANTIATE_TEST_SUITE_P(Modes, HubScenario,
                         ::testing::Values(Mode{MachineRadio::kOwnStack, "OwnStack"},
                                           Mode{MachineRadio::kWindowsStack, "WindowsStack"}),
                         [](const ::testing::TestParamInfo<Mode>& row) { return std::string(row.param.name); });

}  // namespace
