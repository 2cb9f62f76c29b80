// The library on machine A against machine B's radio client on a served air: server and client
// channels, the hands-free search, the dispatch threads, the records it publishes. Real clock:
// every wait is for an event.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "application/library/dunmere/dunmere_api.h"
#include "application/library/dunmere/dunmere_test_support.h"
#include "platform/base/clock.h"
#include "platform/net/winsock_errors.h"
#include "platform/net/winsock_testing.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/sdp/sdp_client.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/winradio/service_channel.h"
#include "platform/user/messages.h"
#include "platform/user/windows.h"

namespace dunmere {
namespace {

using platform::radio::Bytes;
using platform::radio::ByteSpan;
using platform::radio::rfcomm::PortCode;
using platform::radio::winradio::FindServiceChannel;
using platform::radio::winradio::testing::Fnv;
using platform::radio::winradio::testing::Pattern;
using platform::radio::winradio::testing::PortReads;
using platform::radio::winradio::testing::PortWrites;
using testing::ClassId;
using testing::EventLog;
using testing::kWaitMs;

using testing::kSendSize;
constexpr std::size_t kMegabyte = 18 * kSendSize;

using Dunmere = testing::DunmereMachines;

// A server on service 16 (no authentication) is found by class; events 1 and 2 carry the peer's
// address; a megabyte each way arrives whole with one event 6 per send in order; a second
// connection meanwhile is shut at once; the peer's close gives event 3 and the server takes the
// next client; a reject gives no event; deregistration withdraws the record.
TEST_F(Dunmere, AServerChannelServesPeersThatFoundItByClass) {
  std::uint8_t user = 0xFF, channel = 0xFF;
  ASSERT_NO_FATAL_FAILURE(RegisterServer16(77, &user, &channel));
  const std::uint16_t port = BTRF_GetRfcommPort(channel);
  std::uint8_t found = 0;
  ASSERT_EQ(FindServiceChannel(*bravo_, alphaAddr_, ClassId(0x1112), &found), 0);
  EXPECT_EQ(found, port);

  std::uint32_t first = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, found, &first), ERROR_SUCCESS);
  ASSERT_TRUE(log_.WaitForEvents(1));
  ASSERT_EQ(BTRF_AcceptChannel(channel), RF_SUCCESS);
  ASSERT_TRUE(log_.WaitForEvents(2));
  ASSERT_EQ(NextCode(first), static_cast<std::uint32_t>(PortCode::kConnected));
  auto events = log_.Events();
  EXPECT_EQ(events[0].type, RFCOMM_EVT_OPEN_IND);
  EXPECT_EQ(events[0].userValue, 77u);
  EXPECT_EQ(std::memcmp(events[0].peer, bravoBytes_, 6), 0);
  EXPECT_EQ(events[1].type, RFCOMM_EVT_OPEN);
  EXPECT_EQ(std::memcmp(events[1].peer, bravoBytes_, 6), 0);
  std::uint8_t remote[6] = {};
  EXPECT_EQ(BTRF_RemoteDevice(channel, remote), RF_SUCCESS);
  EXPECT_EQ(std::memcmp(remote, bravoBytes_, 6), 0);

  // A second connection while the first is served is shut at once, without an event.
  std::uint32_t second = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, found, &second), ERROR_SUCCESS);
  std::uint32_t code = NextCode(second);
  if (code == static_cast<std::uint32_t>(PortCode::kConnected)) code = NextCode(second);
  EXPECT_NE(code, static_cast<std::uint32_t>(PortCode::kConnected));
  bravo_->Close(second);

  const Bytes toBravo = Pattern(kMegabyte, 1), toAlpha = Pattern(kMegabyte, 2);
  std::thread bravoWriter([&] { PortWrites(*bravo_, first, toAlpha); });
  AlphaSends(channel, toBravo);
  EXPECT_EQ(PortReads(*bravo_, first, kMegabyte), Fnv(toBravo.data(), toBravo.size()));
  bravoWriter.join();
  ASSERT_TRUE(log_.WaitForBytes(kMegabyte));
  EXPECT_EQ(log_.Checksum(), Fnv(toAlpha.data(), toAlpha.size()));
  ASSERT_TRUE(log_.WaitForEvents(2 + kMegabyte / kSendSize));
  std::vector<std::uintptr_t> expected;
  for (std::uintptr_t n = 0; n < kMegabyte / kSendSize; ++n) expected.push_back(n);
  EXPECT_EQ(Handled(), expected);

  bravo_->Close(first);
  ASSERT_TRUE(log_.WaitForType(RFCOMM_EVT_CLOSE_IND));
  EXPECT_EQ(log_.Types().back(), RFCOMM_EVT_CLOSE_IND);

  // The server goes on: the next client is indicated, and a reject ends it without an event.
  const std::size_t before = log_.Events().size();
  std::uint32_t third = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, found, &third), ERROR_SUCCESS);
  ASSERT_TRUE(log_.WaitForEvents(before + 1));
  EXPECT_EQ(log_.Events().back().type, RFCOMM_EVT_OPEN_IND);
  EXPECT_EQ(BTRF_RejectChannel(channel), RF_SUCCESS);
  code = NextCode(third);
  if (code == static_cast<std::uint32_t>(PortCode::kConnected)) code = NextCode(third);
  EXPECT_NE(code, static_cast<std::uint32_t>(PortCode::kConnected));
  bravo_->Close(third);
  EXPECT_EQ(log_.Events().size(), before + 1);

  EXPECT_EQ(BTRF_DeregisterService(user, 16), RF_SUCCESS);
  EXPECT_EQ(FindServiceChannel(*bravo_, alphaAddr_, ClassId(0x1112), &found), WSAEADDRNOTAVAIL);
  EXPECT_EQ(BTRF_GetRfcommPort(channel), RF_INVALID_PARAM);
}

// A client of service 6 finds B's object-push server by class; event 2 carries B's address; data
// flows both ways; B's close gives event 4 and the handle names nothing any more.
TEST_F(Dunmere, AClientChannelConnectsByClassAndEndsWithThePeer) {
  const std::uint32_t port = BravoServes(0x1105);
  std::uint8_t user = 0;
  ASSERT_EQ(BTRF_RegisterUser(&testing::RecordUserEvent, &user), RF_SUCCESS);
  std::uint32_t device = 99;
  ASSERT_EQ(BTDDB_AddDevice(bravoBytes_, 0, &device), RF_SUCCESS);
  std::uint8_t channel = 0xFF;
  ASSERT_EQ(BTRF_OpenClientChannel(user, device, 0, 4096, 0, 5, &channel, 6), RF_PENDING);
  ASSERT_TRUE(log_.WaitForEvents(1));
  auto events = log_.Events();
  ASSERT_EQ(events[0].type, RFCOMM_EVT_OPEN);
  EXPECT_EQ(events[0].userValue, 5u);
  EXPECT_EQ(std::memcmp(events[0].peer, bravoBytes_, 6), 0);
  ASSERT_EQ(NextCode(port), static_cast<std::uint32_t>(PortCode::kConnected));

  const Bytes toBravo = Pattern(kMegabyte, 3), toAlpha = Pattern(kMegabyte, 4);
  std::thread bravoWriter([&] { PortWrites(*bravo_, port, toAlpha); });
  AlphaSends(channel, toBravo);
  EXPECT_EQ(PortReads(*bravo_, port, kMegabyte), Fnv(toBravo.data(), toBravo.size()));
  bravoWriter.join();
  ASSERT_TRUE(log_.WaitForBytes(kMegabyte));
  EXPECT_EQ(log_.Checksum(), Fnv(toAlpha.data(), toAlpha.size()));
  ASSERT_TRUE(log_.WaitForEvents(1 + kMegabyte / kSendSize));

  bravo_->Close(port);
  ASSERT_TRUE(log_.WaitForType(RFCOMM_EVT_CLOSED));
  EXPECT_EQ(log_.Types().back(), RFCOMM_EVT_CLOSED);
  const std::uint8_t byte = 1;
  EXPECT_EQ(BTRF_SendData(channel, &byte, 1, 0), RF_INVALID_PARAM);
}

// Whether the library still held the channel when it delivered event 4 (the owner may free or
// reuse it from then on), -1 before the event.
std::atomic<int> g_heldAtClosed{-1};
void RecordWhetherHeldAtClosed(RfaChannel* channel, RfEvent* event) {
  if (event->type == RFCOMM_EVT_CLOSED) g_heldAtClosed = static_cast<int>(channel->inUse);
  testing::RecordChannelEvent(channel, event);
}

// Hands-free: service 9 opens class 0x111E, the channel found by walking B's record; a record
// without RFCOMM is searched three times, about a second apart, then event 4. By event 4 the
// library has let go of the channel.
TEST_F(Dunmere, TheHandsFreeUnitChannelIsFoundBySearchingItsRecord) {
  const std::uint32_t port = BravoServes(0x111E);
  g_heldAtClosed = -1;
  RfaChannel channel = Recording(&RecordWhetherHeldAtClosed);
  RfConnInfo device = BravoDevice();
  ASSERT_EQ(RFA_OpenClientChannel(&device, 9, &channel), RF_PENDING);
  EXPECT_EQ(RFA_OpenClientChannel(&device, 9, &channel), RF_ALREADY);
  ASSERT_TRUE(log_.WaitForEvents(1));
  EXPECT_EQ(log_.Events()[0].type, RFCOMM_EVT_OPEN);
  EXPECT_EQ(NextCode(port), static_cast<std::uint32_t>(PortCode::kConnected));
  ASSERT_EQ(RFA_CloseChannel(&channel), RF_PENDING);
  ASSERT_TRUE(log_.WaitForType(RFCOMM_EVT_CLOSED));
  EXPECT_EQ(g_heldAtClosed, 0);
  EXPECT_EQ(channel.inUse, 0u);
}

TEST_F(Dunmere, AHandsFreeRecordWithoutRfcommEndsTheOpenAfterThreeSearches) {
  BravoServes(0x111E, false);
  RfaChannel channel = Recording();
  RfConnInfo device = BravoDevice();
  const ULONGLONG start = GetTickCount64();
  ASSERT_EQ(RFA_OpenClientChannel(&device, 9, &channel), RF_PENDING);
  ASSERT_TRUE(log_.WaitForEvents(1));
  EXPECT_EQ(log_.Types(), (std::vector<int>{RFCOMM_EVT_CLOSED}));
  EXPECT_GE(GetTickCount64() - start, 3000u);
}

// A connect to a device that is not there holds dispatch thread 1; a channel of class 0x1104
// goes on delivering on thread 2 meanwhile.
TEST_F(Dunmere, AConnectToAnAbsentDeviceHoldsOnlyTheFirstThread) {
  const std::uint32_t port = BravoServes(0x1104);
  RfaChannel absent = Recording();
  RfConnInfo nobody{{0x00, 0x1B, 0xDC, 0x0F, 0x0F, 0x0F}};
  ASSERT_EQ(RFA_OpenClientChannel(&nobody, 1, &absent), RF_PENDING);
  RfaChannel sync = Recording();
  RfConnInfo device = BravoDevice();
  ASSERT_EQ(RFA_OpenClientChannel(&device, 7, &sync), RF_PENDING);
  ASSERT_TRUE(log_.WaitForEvents(1));
  EXPECT_EQ(log_.Events()[0].type, RFCOMM_EVT_OPEN);
  ASSERT_EQ(NextCode(port), static_cast<std::uint32_t>(PortCode::kConnected));
  const std::uint8_t hello[] = {'h', 'i'};
  std::uint32_t written = 0;
  ASSERT_EQ(bravo_->PortWrite(port, ByteSpan(hello, 2), &written), ERROR_SUCCESS);
  ASSERT_TRUE(log_.WaitForBytes(2));
  ASSERT_TRUE(log_.WaitForType(RFCOMM_EVT_CLOSED));
  const auto events = log_.Events();
  EXPECT_EQ(events.back().type, RFCOMM_EVT_CLOSED) << "the absent device's open fails last";
  EXPECT_NE(events.front().thread, events.back().thread);
  RFA_CloseChannel(&sync);
  ASSERT_TRUE(log_.WaitForEvents(events.size() + 1));
}

// An exception thrown by a callback is dropped; the thread goes on with the next event.
void Throwing(RfaChannel* channel, RfEvent* event) {
  testing::RecordChannelEvent(channel, event);
  throw 42;
}

TEST_F(Dunmere, ACallbackThatThrowsDoesNotStopTheThread) {
  const std::uint32_t port = BravoServes(0x1101);
  RfaChannel channel = Recording(&Throwing);
  RfConnInfo device = BravoDevice();
  ASSERT_EQ(RFA_OpenClientChannel(&device, 4, &channel), RF_PENDING);
  ASSERT_TRUE(log_.WaitForEvents(1));
  ASSERT_EQ(NextCode(port), static_cast<std::uint32_t>(PortCode::kConnected));
  bravo_->Close(port);
  ASSERT_TRUE(log_.WaitForType(RFCOMM_EVT_CLOSED));
}

// The profile host's window: its thread pumps it and hands message 0x46A to the library, with the
// error of the event word replaced when the test asks for it.
class HostWindow {
 public:
  explicit HostWindow(std::uint32_t forcedError = 0) {
    forcedError_ = forcedError;
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, &Run, this, 0, &threadId_);
    WaitForSingleObject(ready_, INFINITE);
  }
  ~HostWindow() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(ready_);
  }
  static std::atomic<int>& Forwarded() {
    static std::atomic<int> count{0};
    return count;
  }

 private:
  static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == 0x46A) {
      ++Forwarded();
      if (forcedError_) lParam = static_cast<LPARAM>((lParam & 0xFFFF) | (forcedError_ << 16));
      ProcessAsyncConnectMsg(wParam, lParam);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  static DWORD Run(LPVOID self) {
    auto* host = static_cast<HostWindow*>(self);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Procedure;
    windowClass.lpszClassName = u"HalcyrnTestHost";
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, u"HalcyrnTestHost", u"Halcyrn", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
    SetEvent(host->ready_);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(window);
    return 0;
  }
  static inline std::uint32_t forcedError_ = 0;
  HANDLE ready_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
};

// With the host's window in the process the connect completes through message 0x46A; a completion
// carrying WSAETIMEDOUT fails the open (event 4).
TEST_F(Dunmere, TheConnectCompletesThroughTheHostWindow) {
  struct Case {
    const char* what;
    std::uint32_t forcedError;
    int event;
  } cases[] = {
      {"the completion as it came", 0, RFCOMM_EVT_OPEN},
      {"a completion with error 10060", WSAETIMEDOUT, RFCOMM_EVT_CLOSED},
  };
  for (auto& c : cases) {
    EventLog log;
    testing::CurrentLog() = &log;
    const std::uint32_t port = BravoServes(0x1103);
    HostWindow host(c.forcedError);
    const int forwarded = HostWindow::Forwarded();
    RfaChannel channel = Recording();
    RfConnInfo device = BravoDevice();
    ASSERT_EQ(RFA_OpenClientChannel(&device, 8, &channel), RF_PENDING) << c.what;
    ASSERT_TRUE(log.WaitForEvents(1)) << c.what;
    EXPECT_EQ(log.Events()[0].type, c.event) << c.what;
    EXPECT_EQ(HostWindow::Forwarded(), forwarded + 1) << c.what;
    if (c.event == RFCOMM_EVT_OPEN) {
      // The socket blocks again once connected: each send is handed over whole, exactly once.
      ASSERT_EQ(NextCode(port), Code(PortCode::kConnected));
      const Bytes data = Pattern(18 * kSendSize, 6);
      std::vector<RfPacket> packets(18);
      for (std::size_t i = 0; i < packets.size(); ++i) {
        packets[i].data = data.data() + i * kSendSize;
        packets[i].length = static_cast<std::uint16_t>(kSendSize);
        packets[i].cookie = &packets[i];
        ASSERT_EQ(RFA_SendData(&channel, &packets[i]), RF_PENDING);
      }
      EXPECT_EQ(PortReads(*bravo_, port, data.size()), Fnv(data.data(), data.size()));
      ASSERT_TRUE(log.WaitForEvents(1 + packets.size()));
      ASSERT_EQ(RFA_CloseChannel(&channel), RF_PENDING);
      ASSERT_TRUE(log.WaitForType(RFCOMM_EVT_CLOSED));
    }
    bravo_->Close(port);
    testing::CurrentLog() = &log_;
  }
}

// Sends that B never reads are still outstanding when the connection ends: each gets its event 6
// in the order of the sends, those flushed by the end with status 17, on either dispatch thread
// and for a server's close indication too; then event 4 (client) or 3 (server).
TEST_F(Dunmere, SendsOutstandingAtTheEndAreFlushedWithStatus17) {
  struct Case {
    const char* what;
    std::uint8_t service;
    std::uint16_t bravoClass;  // 0: B connects to A's server
    int lastEvent;
  } cases[] = {
      {"a client on thread 1", 3, 0x1102, RFCOMM_EVT_CLOSED},
      {"a client on thread 2", 7, 0x1104, RFCOMM_EVT_CLOSED},
      {"a server's connection", 16, 0, RFCOMM_EVT_CLOSE_IND},
  };
  for (auto& c : cases) {
    EventLog log;
    testing::CurrentLog() = &log;
    std::uint8_t user = 0;
    ASSERT_EQ(BTRF_RegisterUser(&testing::RecordUserEvent, &user), RF_SUCCESS);
    std::uint8_t channel = 0xFF;
    std::uint32_t port = 0;
    if (c.bravoClass) {
      port = BravoServes(c.bravoClass);
      std::uint32_t device = 0;
      ASSERT_EQ(BTDDB_AddDevice(bravoBytes_, 0, &device), RF_SUCCESS);
      ASSERT_EQ(BTRF_OpenClientChannel(user, device, 0, 4096, 0, 5, &channel, c.service), RF_PENDING);
      ASSERT_TRUE(log.WaitForEvents(1)) << c.what;
      ASSERT_EQ(NextCode(port), static_cast<std::uint32_t>(PortCode::kConnected));
    } else {
      std::uint32_t service = 0;
      ASSERT_EQ(BTRF_RegisterServerChannel(user, 4096, 0, 1, &service, &channel, c.service), RF_SUCCESS);
      ASSERT_EQ(bravo_->PortConnect(alphaAddr_, static_cast<std::uint8_t>(BTRF_GetRfcommPort(channel)), &port),
                ERROR_SUCCESS);
      ASSERT_TRUE(log.WaitForEvents(1)) << c.what;
      ASSERT_EQ(BTRF_AcceptChannel(channel), RF_SUCCESS);
      ASSERT_TRUE(log.WaitForEvents(2)) << c.what;
    }
    constexpr std::size_t kSends = 40;
    AlphaSends(channel, Pattern(kSends * kSendSize, 5));
    bravo_->Close(port);
    ASSERT_TRUE(log.WaitForType(static_cast<std::uint8_t>(c.lastEvent))) << c.what;
    std::vector<std::uintptr_t> cookies, expected;
    int flushed = 0;
    for (auto& e : log.Events()) {
      if (e.type != RFCOMM_EVT_PACKET_HANDLED) continue;
      cookies.push_back(e.data);
      if (e.status == RF_NOT_LISTENING) ++flushed;
      else EXPECT_EQ(e.status, RF_SUCCESS) << c.what;
    }
    for (std::uintptr_t n = 0; n < kSends; ++n) expected.push_back(n);
    EXPECT_EQ(cookies, expected) << c.what;
    EXPECT_GT(flushed, 0) << c.what;
    EXPECT_EQ(log.Types().back(), c.lastEvent) << c.what;
    if (!c.bravoClass) BTRF_DeregisterService(user, c.service);
    testing::CurrentLog() = &log_;
  }
}

}  // namespace
}  // namespace dunmere
