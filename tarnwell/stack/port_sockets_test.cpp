// Socket ports of the Windows-stack mode: machine A (this process, the Windows radio library over
// its radio service) against machine B's radio service on one served air. A server port carries
// a megabyte each way and takes a second connection; client ports connect by channel and by
// service class; a closed port's reader is gone when the close returns, and a late one leaves the
// block's next port alone; received data is traced by its length only; the object-push listener's
// security follows the service's setting, else the peer's pairing; a channel that asks for
// authorisation asks for each connection with the listener's limit. Real clock: every wait is for
// an event, with a generous deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>

#include "platform/kernel/debug_output.h"
#include "platform/radio/drivers/drivers.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/registry/registry.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/port_sockets.h"
#include "tarnwell/stack/radio_machines_fixture.h"
#include "tarnwell/stack/windows_stack_mode.h"

namespace tarnwell {
namespace {

namespace rfc = platform::radio::rfcomm;
using platform::radio::service::PortEvent;

constexpr auto kSocketWait = std::chrono::seconds(60);
constexpr UINT16 kSerialClass = 0x1101;
constexpr UINT16 kPushClass = 0x1105;
const BYTE kAnyPeer[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The security level bit that asks for the user's authorisation.
constexpr UINT16 kInAuthorize = 0x01;

// What the callbacks of A's socket ports saw.
struct SocketSeen {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<UINT32> codes;
  UINT32 events = 0;

  bool WaitCode(UINT32 code) {
    std::unique_lock<std::mutex> guard(lock);
    const bool got = changed.wait_for(guard, kSocketWait, [&] { return !codes.empty(); });
    if (!got) return false;
    const UINT32 first = codes.front();
    codes.pop_front();
    return first == code;
  }
  void WaitEvents(UINT32 bits, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, wait, [&] { return (events & bits) != 0; });
    events &= ~bits;
  }
};
SocketSeen* g_socketSeen = nullptr;

void SocketManagement(UINT32 code, PORT_HANDLE) {
  std::lock_guard<std::mutex> guard(g_socketSeen->lock);
  g_socketSeen->codes.push_back(code);
  g_socketSeen->changed.notify_all();
}

void SocketEvents(UINT32 code, PORT_HANDLE) {
  std::lock_guard<std::mutex> guard(g_socketSeen->lock);
  g_socketSeen->events |= code;
  g_socketSeen->changed.notify_all();
}

// An event callback that holds the reader which calls it until the test lets it go.
struct HeldReader {
  std::mutex lock;
  std::condition_variable changed;
  bool holding = false;
  bool released = false;
  std::atomic<int> callsAfterRelease{0};

  void Release() {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
    changed.notify_all();
  }
};
HeldReader* g_held = nullptr;

void HoldingEvents(UINT32 code, PORT_HANDLE handle) {
  std::unique_lock<std::mutex> guard(g_held->lock);
  if (g_held->released) {
    ++g_held->callsAfterRelease;
    return;
  }
  g_held->holding = true;
  g_held->changed.notify_all();
  g_held->changed.wait(guard, [] { return g_held->released; });
  (void)code;
  (void)handle;
}

void CountingManagement(UINT32 code, PORT_HANDLE handle) {
  if (g_held && code != 0) {
    std::lock_guard<std::mutex> guard(g_held->lock);
    if (g_held->released) ++g_held->callsAfterRelease;
  }
  SocketManagement(code, handle);
}

std::vector<BYTE> Filler(std::size_t size, unsigned seed) {
  std::vector<BYTE> out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) b = static_cast<BYTE>((x = x * 1664525u + 1013904223u) >> 24);
  return out;
}

std::size_t Digest(const std::vector<BYTE>& data) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

class SocketPorts : public testing::RadioMachines {
 protected:
  void SetUp() override {
    RadioMachines::SetUp();
    if (HasFatalFailure()) return;
    g_socketSeen = &seen_;
    ASSERT_TRUE(testing::EnterWindowsStackMode());
    MsGetLocalAddress(alpha_);
    std::memcpy(alphaAddr_.bytes.data(), alpha_, 6);
    GKI_init();
    RFCOMM_InitPorts();
    bStackStopped = FALSE;
  }

  void TearDown() override {
    for (PORT_HANDLE handle : opened_) RFCOMM_RemoveConnection(handle);
    if (scn_) RFCOMM_FreeSCN(scn_);
    bStackStopped = TRUE;
    EXPECT_TRUE(RFCOMM_WaitReadersEnd(10000)) << "a socket port's reader outlived the test";
    testing::LeaveWindowsStackMode();
    // The security settings are the process's: a later test's channel of the same number would
    // find them.
    btm::testing::ResetCommands();
    RadioMachines::TearDown();
    g_socketSeen = nullptr;
  }

  // A server port of A on a new SCN.
  PORT_HANDLE Serve(UINT16 serviceClass, tPORT_MGMT_CALLBACK management = SocketManagement) {
    GUID service{};
    BtUuidFromShort(serviceClass, &service);
    scn_ = RFCOMM_AllocateSCN(&service, "Service");
    EXPECT_GE(scn_, 1);
    EXPECT_LE(scn_, 30);
    PORT_HANDLE handle = 0;
    EXPECT_EQ(RFCOMM_CreateConnection(serviceClass, scn_, TRUE, 0, kAnyPeer, &handle, management), PORT_SUCCESS);
    EXPECT_GE(handle, PORT_FIRST_SOCKET_HANDLE);
    EXPECT_LE(handle, PORT_MAX_HANDLE);
    EXPECT_EQ(PORT_SetEventCallback(handle, SocketEvents), PORT_SUCCESS);
    opened_.push_back(handle);
    return handle;
  }

  // A server port of A on a new SCN whose service sets the security level under its identifier
  // before the port listens, as a local service does.
  PORT_HANDLE ServeSecured(UINT16 serviceClass, const char* name, UINT8 securityId, UINT16 level) {
    GUID service{};
    BtUuidFromShort(serviceClass, &service);
    scn_ = RFCOMM_AllocateSCN(&service, name);
    EXPECT_TRUE(BTM_SetSecurityLevel(FALSE, name, securityId, level, 3, 3, scn_));
    PORT_HANDLE handle = 0;
    EXPECT_EQ(RFCOMM_CreateConnection(serviceClass, scn_, TRUE, 0, kAnyPeer, &handle, SocketManagement), PORT_SUCCESS);
    opened_.push_back(handle);
    return handle;
  }

  // Server ports of a new channel (its SCN in *channel), opened until one has the block of the
  // closed port `closed`.
  std::vector<PORT_HANDLE> OpenUntilBlockOf(PORT_HANDLE closed, tPORT_MGMT_CALLBACK management, UINT8* channel) {
    GUID serial{};
    BtUuidFromShort(kSerialClass, &serial);
    *channel = RFCOMM_AllocateSCN(&serial, "Other");
    EXPECT_NE(*channel, 0);
    std::vector<PORT_HANDLE> others;
    for (int i = 0; i < 20 && (others.empty() || others.back() != closed); ++i) {
      PORT_HANDLE handle = 0;
      EXPECT_EQ(RFCOMM_CreateConnection(kSerialClass, *channel, TRUE, 0, kAnyPeer, &handle, management), PORT_SUCCESS);
      others.push_back(handle);
    }
    return others;
  }

  UINT32 BravoConnects() {
    UINT32 port = 0;
    EXPECT_EQ(bravo_->PortConnect(alphaAddr_, scn_, &port), ERROR_SUCCESS);
    PortEvent event;
    EXPECT_EQ(bravo_->PortWait(port, 0, 60000, &event), ERROR_SUCCESS);
    EXPECT_TRUE(event.code && *event.code == static_cast<UINT32>(rfc::PortCode::kConnected));
    return port;
  }

  // A client port of A to a new channel that B listens on; 0 when it could not be opened.
  PORT_HANDLE ConnectToBravo() {
    std::uint8_t channel = 0;
    std::uint32_t bravoServer = 0;
    EXPECT_EQ(bravo_->AllocateChannel(&channel), ERROR_SUCCESS);
    EXPECT_EQ(bravo_->PortListen(channel, &bravoServer), ERROR_SUCCESS);
    BD_ADDR bravoAddress;
    std::memcpy(bravoAddress, bravoAddr_.bytes.data(), 6);
    PORT_HANDLE client = 0;
    EXPECT_EQ(RFCOMM_CreateConnection(kSerialClass, channel, FALSE, 0, bravoAddress, &client, SocketManagement),
              PORT_SUCCESS);
    if (client) opened_.push_back(client);
    return client;
  }

  // Everything A's port receives until `size` bytes came.
  std::vector<BYTE> AlphaReads(PORT_HANDLE handle, std::size_t size) {
    std::vector<BYTE> got;
    const auto deadline = std::chrono::steady_clock::now() + kSocketWait;
    while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
      BYTE buffer[5000];
      UINT16 n = 0;
      EXPECT_EQ(PORT_ReadData(handle, buffer, sizeof buffer, &n), PORT_SUCCESS);
      got.insert(got.end(), buffer, buffer + n);
      if (n == 0) seen_.WaitEvents(PORT_EV_RXCHAR, std::chrono::milliseconds(100));
    }
    return got;
  }

  std::vector<BYTE> BravoReads(UINT32 port, std::size_t size) {
    std::vector<BYTE> got;
    const auto deadline = std::chrono::steady_clock::now() + kSocketWait;
    while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
      platform::radio::Bytes piece;
      if (bravo_->PortRead(port, 65536, &piece) != ERROR_SUCCESS) break;
      got.insert(got.end(), piece.begin(), piece.end());
      PortEvent event;
      if (piece.empty()) bravo_->PortWait(port, rfc::kEventRxChar, 100, &event);
    }
    return got;
  }

  void BravoWrites(UINT32 port, const std::vector<BYTE>& data) {
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + kSocketWait;
    while (sent < data.size() && std::chrono::steady_clock::now() < deadline) {
      std::uint32_t written = 0;
      const std::size_t n = std::min<std::size_t>(16384, data.size() - sent);
      if (bravo_->PortWrite(port, platform::radio::ByteSpan(data.data() + sent, n), &written) != ERROR_SUCCESS) return;
      sent += written;
      PortEvent event;
      if (written < n) bravo_->PortWait(port, rfc::kEventTxEmpty | rfc::kEventFlowChanged, 100, &event);
    }
  }

  void AlphaWrites(PORT_HANDLE handle, const std::vector<BYTE>& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const UINT16 n = static_cast<UINT16>(std::min<std::size_t>(20000, data.size() - sent));
      UINT16 written = 0;
      ASSERT_EQ(PORT_WriteData(handle, data.data() + sent, n, &written), PORT_SUCCESS);
      sent += written;
    }
  }

  // The port layer's trace (level 4) goes to the debugger's output, kept for the test.
  void CaptureTrace() {
    DWORD on = 1;
    ASSERT_EQ(SHSetValueA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", "TarnwellTrace", REG_DWORD, &on,
                          sizeof on),
              ERROR_SUCCESS);
    TraceInit();
    SetTraceLevel(TRACE_MODULE_RFCOMM, BT_TRACE_LEVEL_EVENT);
    platform::kernel::SetDebugOutputEcho(false);
    platform::kernel::ClearDebugOutput();
  }
  void EndTraceCapture() {
    platform::kernel::SetDebugOutputEcho(true);
    SetTraceLevel(TRACE_MODULE_RFCOMM, 0);
  }

  // B's connection to A ends (it may have come up first: A's radio took it before A's listener
  // decided), and no port of A heard of it.
  void ExpectBravoTurnedAway(UINT32 bravo) {
    std::optional<UINT32> code;
    for (int i = 0; i < 2 && (!code || *code == static_cast<UINT32>(rfc::PortCode::kConnected)); ++i) {
      PortEvent event;
      ASSERT_EQ(bravo_->PortWait(bravo, 0, 60000, &event), ERROR_SUCCESS);
      code = event.code;
    }
    EXPECT_TRUE(code && *code != static_cast<UINT32>(rfc::PortCode::kConnected));
    std::lock_guard<std::mutex> guard(seen_.lock);
    EXPECT_TRUE(seen_.codes.empty()) << "a port of A took the connection";
  }

  void ExpectBravoLink(bool authenticated) {
    std::vector<platform::radio::service::LinkSummary> links;
    ASSERT_EQ(bravo_->Links(&links), ERROR_SUCCESS);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].authenticated, authenticated);
    EXPECT_EQ(links[0].encrypted, authenticated);
  }

  SocketSeen seen_;
  BD_ADDR alpha_{};
  platform::hci::BdAddr alphaAddr_;
  UINT8 scn_ = 0;
  std::vector<PORT_HANDLE> opened_;
};

TEST_F(SocketPorts, AServerPortCarriesAMegabyteEachWayAndTakesASecondConnection) {
  const PORT_HANDLE handle = Serve(kSerialClass);
  UINT32 bravo = BravoConnects();
  ASSERT_TRUE(seen_.WaitCode(0));

  constexpr std::size_t kMegabyte = 1 << 20;
  const auto toAlpha = Filler(kMegabyte, 1), toBravo = Filler(kMegabyte, 2);
  std::vector<BYTE> atBravo;
  std::thread bravoSide([&] {
    std::thread writer([&] { BravoWrites(bravo, toAlpha); });
    atBravo = BravoReads(bravo, kMegabyte);
    writer.join();
  });
  std::thread alphaWriter([&] { AlphaWrites(handle, toBravo); });
  const auto atAlpha = AlphaReads(handle, kMegabyte);
  alphaWriter.join();
  bravoSide.join();
  ASSERT_EQ(atAlpha.size(), kMegabyte);
  ASSERT_EQ(atBravo.size(), kMegabyte);
  EXPECT_EQ(Digest(atAlpha), Digest(toAlpha));
  EXPECT_EQ(Digest(atBravo), Digest(toBravo));
  PORT_CONNECTION_STATS stats{};
  ASSERT_EQ(PORT_GetConnectionStats(handle, &stats), PORT_SUCCESS);
  EXPECT_EQ(stats.status, 1u);
  EXPECT_EQ(stats.bytes_sent, kMegabyte);
  EXPECT_EQ(stats.bytes_received, kMegabyte);

  // B leaves: the port hears the end and takes B's next connection.
  ASSERT_EQ(bravo_->Close(bravo), ERROR_SUCCESS);
  ASSERT_TRUE(seen_.WaitCode(19));
  bravo = BravoConnects();
  ASSERT_TRUE(seen_.WaitCode(0));
  const auto again = Filler(100, 3);
  AlphaWrites(handle, again);
  EXPECT_EQ(BravoReads(bravo, again.size()), again);

  // Closed while its reader waits: the reader is gone when the close returns.
  ASSERT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);
  opened_.clear();
  EXPECT_TRUE(RFCOMM_WaitReadersEnd(0)) << "the closed port's reader still runs";
  PortEvent event;
  ASSERT_EQ(bravo_->PortWait(bravo, 0, 60000, &event), ERROR_SUCCESS);
  EXPECT_TRUE(event.code && *event.code == static_cast<UINT32>(rfc::PortCode::kPeerClosed));
}

// A reader held in its callback while its port is closed and the port's block serves a new port:
// let go, it ends on its closed socket without a word to the new port.
TEST_F(SocketPorts, ALateReaderOfAClosedPortLeavesTheBlocksNextPortAlone) {
  HeldReader held;
  g_held = &held;
  const PORT_HANDLE handle = Serve(kSerialClass);
  ASSERT_EQ(PORT_SetEventCallback(handle, HoldingEvents), PORT_SUCCESS);
  const UINT32 bravo = BravoConnects();
  ASSERT_TRUE(seen_.WaitCode(0));
  BravoWrites(bravo, Filler(10, 5));
  {
    std::unique_lock<std::mutex> guard(held.lock);
    ASSERT_TRUE(held.changed.wait_for(guard, kSocketWait, [&] { return held.holding; }));
  }
  ASSERT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);  // waits for the held reader a while
  opened_.clear();
  // Twenty server ports later the block serves the same handle again.
  PORT_HANDLE again = 0;
  for (int i = 0; i < 20 && again != handle; ++i) {
    PORT_HANDLE next = 0;
    ASSERT_EQ(RFCOMM_CreateConnection(kSerialClass, scn_, TRUE, 0, kAnyPeer, &next, CountingManagement), PORT_SUCCESS);
    opened_.push_back(next);
    again = next;
  }
  ASSERT_EQ(again, handle);
  ASSERT_EQ(PORT_SetEventCallback(again, HoldingEvents), PORT_SUCCESS);
  held.Release();
  EXPECT_TRUE(RFCOMM_WaitReadersEnd(60000));
  EXPECT_EQ(held.callsAfterRelease.load(), 0) << "the old reader spoke to the new port";
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    EXPECT_TRUE(rfc_port_block(again).in_use);
    EXPECT_EQ(rfc_port_block(again).socket, RFC_NO_SOCKET);
  }
  for (PORT_HANDLE port : opened_) RFCOMM_RemoveConnection(port);
  opened_.clear();
  g_held = nullptr;
}

// The last port of a channel closing reopens its listening socket, so that a new port takes
// connections on it again; while the hub suspends, the channel is released instead.
TEST_F(SocketPorts, TheLastPortOfAChannelReopensItsSocketUnlessSuspending) {
  PORT_HANDLE handle = Serve(kSerialClass);
  ASSERT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);
  opened_.clear();
  EXPECT_GE(kestra_rfc_scn_find(scn_), 0);
  EXPECT_NE(kestra_rfc_scn_socket(scn_), INVALID_SOCKET);
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialClass, scn_, TRUE, 0, kAnyPeer, &handle, SocketManagement), PORT_SUCCESS);
  opened_.push_back(handle);
  const UINT32 bravo = BravoConnects();
  ASSERT_TRUE(seen_.WaitCode(0));
  ASSERT_EQ(bravo_->Close(bravo), ERROR_SUCCESS);
  ASSERT_TRUE(seen_.WaitCode(19));

  RFCOMM_SetSuspending();
  ASSERT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);
  opened_.clear();
  RFCOMM_ClearSuspending();
  EXPECT_EQ(kestra_rfc_scn_find(scn_), -1) << "released while suspending";
  scn_ = 0;
}

TEST_F(SocketPorts, ClientPortsConnectByChannelAndByServiceClass) {
  std::uint8_t channel = 0;
  std::uint32_t bravoServer = 0, record = 0;
  ASSERT_EQ(bravo_->AllocateChannel(&channel), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->PortListen(channel, &bravoServer), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->SdpAddRecord(platform::radio::sdp::testing::SerialRecord(kSerialClass, channel, "Serial"), &record),
            ERROR_SUCCESS);
  BD_ADDR bravoAddress;
  std::memcpy(bravoAddress, bravoAddr_.bytes.data(), 6);
  for (UINT8 scn : {channel, UINT8{0}}) {
    SCOPED_TRACE(scn);
    PORT_HANDLE handle = 0;
    ASSERT_EQ(RFCOMM_CreateConnection(kSerialClass, scn, FALSE, 0, bravoAddress, &handle, SocketManagement),
              PORT_SUCCESS);
    ASSERT_TRUE(seen_.WaitCode(0));
    PortEvent connected;
    ASSERT_EQ(bravo_->PortWait(bravoServer, 0, 60000, &connected), ERROR_SUCCESS);
    ASSERT_TRUE(connected.code && *connected.code == static_cast<UINT32>(rfc::PortCode::kConnected));
    EXPECT_EQ(PORT_SetEventCallback(handle, SocketEvents), PORT_SUCCESS);
    GUID uuids[20];
    BD_ADDR peers[20];
    UINT8 ports[20];
    ASSERT_EQ(RFCOMM_GetConnectedPorts(uuids, peers, ports), 1);
    EXPECT_EQ(BtUuidToShort(uuids[0]), kSerialClass);
    EXPECT_EQ(std::memcmp(peers[0], bravoAddress, 6), 0);
    const auto hello = Filler(300, 4);
    AlphaWrites(handle, hello);
    EXPECT_EQ(BravoReads(bravoServer, hello.size()), hello);
    BravoWrites(bravoServer, hello);
    EXPECT_EQ(AlphaReads(handle, hello.size()), hello);
    ASSERT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);
    PortEvent event;
    ASSERT_EQ(bravo_->PortWait(bravoServer, 0, 60000, &event), ERROR_SUCCESS);
    EXPECT_TRUE(event.code && *event.code == static_cast<UINT32>(rfc::PortCode::kPeerClosed));
  }
  // Nothing listens on the channel any more: refused.
  ASSERT_EQ(bravo_->Close(bravoServer), ERROR_SUCCESS);
  PORT_HANDLE handle = 7;
  EXPECT_EQ(RFCOMM_CreateConnection(kSerialClass, channel, FALSE, 0, bravoAddress, &handle, SocketManagement),
            PORT_FAILED);
  EXPECT_EQ(handle, 0);
}

TEST_F(SocketPorts, ReceivedDataIsTracedByItsLengthOnly) {
  CaptureTrace();
  const PORT_HANDLE handle = Serve(kSerialClass);
  const UINT32 bravo = BravoConnects();
  ASSERT_TRUE(seen_.WaitCode(0));
  const std::string secret = "PASSWORD=SECRET!";
  BravoWrites(bravo, std::vector<BYTE>(secret.begin(), secret.end()));
  EXPECT_EQ(AlphaReads(handle, secret.size()).size(), secret.size());
  const auto lines = platform::kernel::DebugOutput();
  EndTraceCapture();
  bool lengthTraced = false;
  for (const auto& line : lines) {
    if (line.find("recv   16 bytes") != std::string::npos) lengthTraced = true;
    EXPECT_EQ(line.find("50 41 53 53"), std::string::npos) << line;
    EXPECT_EQ(line.find("50415353"), std::string::npos) << line;
    EXPECT_EQ(line.find("PASSWORD"), std::string::npos) << line;
  }
  EXPECT_TRUE(lengthTraced);
}

// The stack's stop ends the readers of connected socket ports at once (rather than when their
// peers leave), and they say nothing more to their ports.
TEST_F(SocketPorts, TheStacksStopEndsTheReadersOfConnectedPorts) {
  Serve(kSerialClass);
  BravoConnects();
  ASSERT_TRUE(seen_.WaitCode(0));
  ASSERT_NE(ConnectToBravo(), 0);
  ASSERT_TRUE(seen_.WaitCode(0));

  bStackStopped = TRUE;
  RFCOMM_EndSocketReaders();
  EXPECT_TRUE(RFCOMM_WaitReadersEnd(10000)) << "a reader waited for its peer";
  std::lock_guard<std::mutex> guard(seen_.lock);
  EXPECT_TRUE(seen_.codes.empty()) << "a stopped reader spoke to its port";
}

// Where the stack driver is installed, a reader that cannot open it ends at once and gives up its
// connection, which its port hears; of a server port and of a client port alike.
TEST_F(SocketPorts, AReaderThatCannotOpenTheInstalledStackDriverGivesUpItsConnection) {
  namespace drivers = platform::radio::drivers;
  ASSERT_TRUE(BTM_IsKernelDriverPresent());
  CaptureTrace();
  struct Absent {  // the driver comes back however the test ends
    Absent() { drivers::SetDriverState("KESTRA", drivers::DriverState::kAbsent); }
    ~Absent() { drivers::SetDriverState("KESTRA", drivers::DriverState::kPresent); }
  } absent;
  Serve(kSerialClass);
  const UINT32 bravo = BravoConnects();
  EXPECT_TRUE(seen_.WaitCode(0));
  EXPECT_TRUE(seen_.WaitCode(19));
  PortEvent event;
  ASSERT_EQ(bravo_->PortWait(bravo, 0, 60000, &event), ERROR_SUCCESS);
  EXPECT_TRUE(event.code && *event.code == static_cast<UINT32>(rfc::PortCode::kPeerClosed));

  ASSERT_NE(ConnectToBravo(), 0);
  EXPECT_TRUE(seen_.WaitCode(19)) << "the client port was told it is connected";
  const auto lines = platform::kernel::DebugOutput();
  EndTraceCapture();
  int traced = 0;
  for (const auto& line : lines)
    if (line.find("ReadThread: Unable to open KESTRA device... port_handle=") != std::string::npos) ++traced;
  EXPECT_EQ(traced, 2);
}

// The object-push listener: a service that asks for authentication has it for every peer (an
// unpaired one pairs with the PIN); one that does not leaves unpaired peers plain.
TEST_F(SocketPorts, ObjectPushAuthenticatesAsItsServiceAsksWhateverThePeer) {
  ASSERT_EQ(platform::radio::winradio::Radio()->SetPinType(true, "1357"), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->SetPinType(true, "1357"), ERROR_SUCCESS);
  struct Case {
    const char* what;
    UINT16 level;
  } cases[] = {
      {"authentication not configured: the unpaired peer pushes plain", 0},
      {"authentication configured: the peer authenticates", 0x02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PORT_HANDLE handle = ServeSecured(kPushClass, "Object Push", 5, c.level);
    ASSERT_NE(handle, 0);
    const UINT32 bravo = BravoConnects();
    ASSERT_TRUE(seen_.WaitCode(0));
    ExpectBravoLink(c.level != 0);
    ASSERT_EQ(bravo_->Close(bravo), ERROR_SUCCESS);
    ASSERT_TRUE(seen_.WaitCode(19));
    ASSERT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);
    opened_.clear();
    RFCOMM_FreeSCN(scn_);
    scn_ = 0;
  }
}

// A paired peer's incoming RFCOMM session switches the listening socket to authentication and
// encryption; once its push has ended the socket listens plain again. Freeing the channel during
// the push stops the listen thread that waits for the push's end at once.
TEST_F(SocketPorts, APairedPeerPushesAuthenticatedAndTheSocketIsReopenedPlainAfterwards) {
  ASSERT_EQ(platform::radio::winradio::Radio()->SetPinType(true, "1357"), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->SetPinType(true, "1357"), ERROR_SUCCESS);
  std::uint8_t status = 0xFF;
  ASSERT_EQ(bravo_->Bond(alphaAddr_, "1357", &status), ERROR_SUCCESS);
  ASSERT_EQ(status, 0);
  // What the device notification of B's session on PSM 3 does, for a device the Windows stack knows.
  platform::radio::winradio::StoreDevice(bravoAddr_, 0x5A020C, "Bravo");
  BD_ADDR bravoAddress;
  std::memcpy(bravoAddress, bravoAddr_.bytes.data(), 6);
  CaptureTrace();
  for (bool freedDuringPush : {false, true}) {
    SCOPED_TRACE(freedDuringPush ? "channel freed during the push" : "the push ends");
    platform::kernel::ClearDebugOutput();
    const PORT_HANDLE handle = ServeSecured(kPushClass, "Object Push", 5, 0);
    ASSERT_NE(handle, 0);
    // The listen thread watches the socket from its start.
    for (int i = 0; i < 600 && rfc_watched_socket() != kestra_rfc_scn_socket(scn_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const SOCKET first = rfc_watched_socket();
    ASSERT_EQ(first, kestra_rfc_scn_socket(scn_));
    RFCOMMUpdateSocketSecurity(bravoAddress);
    ASSERT_TRUE(rfc_security_applied());
    const UINT32 bravo = BravoConnects();
    ASSERT_TRUE(seen_.WaitCode(0));
    ExpectBravoLink(true);
    if (freedDuringPush) {
      // Once the listen thread has seen the switch it waits for the push to end.
      const std::string seen = "security has been changed for scn " + std::to_string(scn_);
      auto traced = [&] {
        for (const auto& line : platform::kernel::DebugOutput())
          if (line.find(seen) != std::string::npos) return true;
        return false;
      };
      for (int i = 0; i < 600 && !traced(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(traced());
      const auto began = std::chrono::steady_clock::now();
      RFCOMM_FreeSCN(scn_);
      scn_ = 0;
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(3000))
          << "the listen thread waited out the limit";
    }
    ASSERT_EQ(bravo_->Close(bravo), ERROR_SUCCESS);
    ASSERT_TRUE(seen_.WaitCode(19));
    if (!freedDuringPush) {
      // The old socket's close forgets it at once; the new one is watched when it listens.
      auto reopened = [&] {
        const SOCKET watched = rfc_watched_socket();
        return !rfc_security_applied() && watched != first && watched != INVALID_SOCKET;
      };
      for (int i = 0; i < 600 && !reopened(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_FALSE(rfc_security_applied());
      EXPECT_NE(rfc_watched_socket(), first);
      EXPECT_EQ(rfc_watched_socket(), kestra_rfc_scn_socket(scn_)) << "the new listening socket is watched";
    }
    ASSERT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);
    opened_.clear();
    if (scn_) RFCOMM_FreeSCN(scn_);
    scn_ = 0;
  }
  EndTraceCapture();
}

// What the authorisation hook was asked, and its answer.
struct AuthorizeAsked {
  std::mutex lock;
  std::vector<std::tuple<platform::hci::BdAddr, UINT8, DWORD>> asked;
  BOOL answer = FALSE;
};
AuthorizeAsked* g_authorizeAsked = nullptr;

BOOL RecordingAuthorize(const BD_ADDR peer, UINT8 serviceId, DWORD timeoutMs) {
  std::lock_guard<std::mutex> guard(g_authorizeAsked->lock);
  platform::hci::BdAddr address;
  std::memcpy(address.bytes.data(), peer, 6);
  g_authorizeAsked->asked.emplace_back(address, serviceId, timeoutMs);
  return g_authorizeAsked->answer;
}

// A channel whose service asks for authorisation: the listener asks for each connection with the
// peer, the service's security identifier and its 30-second limit; a refusal closes the
// connection before the port hears of it, a yes hands it over.
TEST_F(SocketPorts, AGuardedChannelAsksForEachConnectionWithTheListenersLimit) {
  AuthorizeAsked asked;
  g_authorizeAsked = &asked;
  RFCOMM_SetAuthorizeHook(RecordingAuthorize);
  for (BOOL answer : {FALSE, TRUE}) {
    SCOPED_TRACE(answer ? "authorised" : "refused");
    {
      std::lock_guard<std::mutex> guard(asked.lock);
      asked.asked.clear();
      asked.answer = answer;
    }
    const PORT_HANDLE handle = ServeSecured(kSerialClass, "Serial", 3, kInAuthorize);
    ASSERT_NE(handle, 0);
    UINT32 bravo = 0;
    ASSERT_EQ(bravo_->PortConnect(alphaAddr_, scn_, &bravo), ERROR_SUCCESS);
    if (answer) {
      ASSERT_TRUE(seen_.WaitCode(0));
    } else {
      ASSERT_NO_FATAL_FAILURE(ExpectBravoTurnedAway(bravo));
    }
    {
      std::lock_guard<std::mutex> guard(asked.lock);
      ASSERT_EQ(asked.asked.size(), 1u);
      EXPECT_EQ(std::get<0>(asked.asked[0]), bravoAddr_);
      EXPECT_EQ(std::get<1>(asked.asked[0]), 3);
      EXPECT_EQ(std::get<2>(asked.asked[0]), 30000u);
    }
    bravo_->Close(bravo);
    if (answer) {
      ASSERT_TRUE(seen_.WaitCode(19));
    }
    ASSERT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);
    opened_.clear();
    RFCOMM_FreeSCN(scn_);
    scn_ = 0;
  }
  RFCOMM_SetAuthorizeHook(nullptr);
  g_authorizeAsked = nullptr;
}

// The user is still being asked about B's connection when its server port closes, and a port of
// another channel takes the same block: the late yes gives B's connection to nobody.
struct HeldQuestion {
  std::mutex lock;
  std::condition_variable changed;
  bool asked = false;
  bool answered = false;
};
HeldQuestion* g_heldQuestion = nullptr;

BOOL HeldAuthorize(const BD_ADDR, UINT8, DWORD) {
  std::unique_lock<std::mutex> guard(g_heldQuestion->lock);
  g_heldQuestion->asked = true;
  g_heldQuestion->changed.notify_all();
  g_heldQuestion->changed.wait(guard, [] { return g_heldQuestion->answered; });
  return TRUE;
}

TEST_F(SocketPorts, AnAnswerThatComesAfterItsPortClosedReachesNoOtherPort) {
  HeldQuestion held;
  g_heldQuestion = &held;
  RFCOMM_SetAuthorizeHook(HeldAuthorize);
  const PORT_HANDLE guarded = ServeSecured(kSerialClass, "Serial", 3, kInAuthorize);
  ASSERT_NE(guarded, 0);
  UINT32 bravo = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, scn_, &bravo), ERROR_SUCCESS);
  {
    std::unique_lock<std::mutex> guard(held.lock);
    ASSERT_TRUE(held.changed.wait_for(guard, kSocketWait, [&] { return held.asked; }));
  }
  // The guarded port closes (its channel's socket is made anew); ports of another channel are
  // opened until one has the closed port's block.
  ASSERT_EQ(RFCOMM_RemoveConnection(guarded), PORT_SUCCESS);
  opened_.clear();
  UINT8 other = 0;
  const std::vector<PORT_HANDLE> others = OpenUntilBlockOf(guarded, SocketManagement, &other);
  ASSERT_EQ(others.back(), guarded);
  {
    std::lock_guard<std::mutex> guard(held.lock);
    held.answered = true;
  }
  held.changed.notify_all();
  ASSERT_NO_FATAL_FAILURE(ExpectBravoTurnedAway(bravo));
  bravo_->Close(bravo);
  for (PORT_HANDLE handle : others) RFCOMM_RemoveConnection(handle);
  RFCOMM_FreeSCN(other);
  RFCOMM_SetAuthorizeHook(nullptr);
  g_heldQuestion = nullptr;
}


// A port closed as soon as it hears of its connection, while the listener is still starting the
// connection's reader: the reader is gone when the close returns. Several rounds, as the close
// meets the start at a different point each time.
TEST_F(SocketPorts, APortClosedAsItHearsOfItsConnectionLeavesNoReaderRunning) {
  PORT_HANDLE handle = Serve(kSerialClass);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    UINT32 bravo = 0;
    ASSERT_EQ(bravo_->PortConnect(alphaAddr_, scn_, &bravo), ERROR_SUCCESS);
    ASSERT_TRUE(seen_.WaitCode(0));
    ASSERT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);
    opened_.clear();
    EXPECT_TRUE(RFCOMM_WaitReadersEnd(0)) << "the closed port's reader still runs";
    bravo_->Close(bravo);
    ASSERT_EQ(RFCOMM_CreateConnection(kSerialClass, scn_, TRUE, 0, kAnyPeer, &handle, SocketManagement),
              PORT_SUCCESS);
    opened_.push_back(handle);
  }
}

// B's connection is reported to its port, and the port closes before the connection's reader is
// started; a port of another channel takes the closed port's block. The connection gets no reader
// and the late port hears nothing of it.
PORT_HANDLE g_heldPort = 0;

void HoldingManagement(UINT32 code, PORT_HANDLE handle) {
  {
    std::unique_lock<std::mutex> guard(g_held->lock);
    if (code == 0 && !g_held->released) {
      g_heldPort = handle;
      g_held->holding = true;
      g_held->changed.notify_all();
      g_held->changed.wait(guard, [] { return g_held->released; });
      return;
    }
  }
  SocketManagement(code, handle);
}

void LateManagement(UINT32, PORT_HANDLE) { ++g_held->callsAfterRelease; }

TEST_F(SocketPorts, AConnectionWhosePortClosesAsItIsReportedGetsNoReaderAndReachesNoOtherPort) {
  HeldReader held;
  g_held = &held;
  // Two ports on the channel: the one left keeps the channel's socket as it is.
  const PORT_HANDLE first = Serve(kSerialClass, HoldingManagement);
  PORT_HANDLE second = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialClass, scn_, TRUE, 0, kAnyPeer, &second, HoldingManagement), PORT_SUCCESS);
  opened_.push_back(second);
  UINT32 bravo = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, scn_, &bravo), ERROR_SUCCESS);
  {
    std::unique_lock<std::mutex> guard(held.lock);
    ASSERT_TRUE(held.changed.wait_for(guard, kSocketWait, [&] { return held.holding; }));
  }
  const PORT_HANDLE taken = g_heldPort;
  ASSERT_EQ(RFCOMM_RemoveConnection(taken), PORT_SUCCESS);
  opened_.erase(std::find(opened_.begin(), opened_.end(), taken));
  UINT8 other = 0;
  const std::vector<PORT_HANDLE> others = OpenUntilBlockOf(taken, LateManagement, &other);
  ASSERT_EQ(others.back(), taken);
  held.Release();
  // The listen thread is done with the connection once it hands B's next one to the port left.
  bravo_->Close(bravo);
  bravo = BravoConnects();
  ASSERT_TRUE(seen_.WaitCode(0));
  EXPECT_EQ(held.callsAfterRelease.load(), 0) << "the block's next port heard of the closed port's connection";
  // Only the port left has a reader.
  const PORT_HANDLE left = taken == first ? second : first;
  ASSERT_EQ(RFCOMM_RemoveConnection(left), PORT_SUCCESS);
  opened_.clear();
  EXPECT_TRUE(RFCOMM_WaitReadersEnd(0)) << "a reader runs for no port";
  bravo_->Close(bravo);
  for (PORT_HANDLE handle : others) RFCOMM_RemoveConnection(handle);
  RFCOMM_FreeSCN(other);
  g_held = nullptr;
}

}  // namespace
}  // namespace tarnwell
