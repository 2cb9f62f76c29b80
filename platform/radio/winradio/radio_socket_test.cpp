// RFCOMM stream sockets of the radio family on machine A against machine B's radio client, on a
// served air with a radio service per machine. Real clock: every wait is for an event.
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/net/notice_window_testing.h"
#include "platform/net/winsock_testing.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/winradio/winradio_api.h"
#include "platform/radio/winradio/winradio_test_support.h"
#include "platform/user/messages.h"
#include "platform/user/windows.h"

namespace platform::radio::winradio {
namespace {

// Checks the radio family's sockets end to end: the socket calls run on machine A in this process,
// while bravo_, a client of machine B's radio service, plays the peer. The fixtures bring up both
// machines, start Winsock and take A's address from its service. A test typically lets one side
// listen and the other connect, then waits for B's port event before relying on the connection.
// Those events are taken in order, so a test that expects a close first takes the connect. Socket
// errors are read with WSAGetLastError directly after the failing call.
constexpr std::uint32_t kWaitMs = 60000;
// The first field holds the 16-bit class number, the rest is the Bluetooth base UUID. 0x1101
// matches the SDP record that the connect-by-class test adds on B; no test adds a record for
// 0x1103, so a lookup of it finds nothing.
constexpr GUID kSerialPortClass{0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
constexpr GUID kDialUpClass{0x00001103, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

using testing::Fnv;
using testing::Pattern;

// With the default class, the class field stays all zero, which suits bind and connects to a given
// channel. A class matters together with port 0, where connect looks the channel up.
SOCKADDR_BTH Address(std::uint64_t address, std::uint32_t port, const GUID& serviceClass = GUID{}) {
  SOCKADDR_BTH name{};
  name.addressFamily = AF_DURIDODOD;
  name.btAddr = address;
  name.serviceClassId = serviceClass;
  name.port = port;
  return name;
}

sockaddr* Raw(SOCKADDR_BTH* name) { return reinterpret_cast<sockaddr*>(name); }

class RadioSockets : public testing::RadioMachines {
 protected:
  // A fatal assertion in the base SetUp returns only from that function, so the failure has to be
  // checked here before A's service is asked for anything.
  void SetUp() override {
    RadioMachines::SetUp();
    if (HasFatalFailure()) return;
    StartAlpha();
  }
  // Winsock, and machine A's radio service started through it.
  void StartAlpha() {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    service::LocalDevice alpha;
    // The address is read from the running service, so the later checks of getsockname and the
    // connects from B use what the radio itself reports.
    ASSERT_EQ(Radio()->LocalInfo(&alpha), ERROR_SUCCESS);
    alphaAddr_ = alpha.address;
  }
  // Undoes SetUp in reverse: Winsock goes first, while the machines still exist. GoogleTest also
  // calls this after a fatal failure in SetUp, so WSACleanup may run without a successful
  // WSAStartup; its result is not looked at.
  void TearDown() override {
    WSACleanup();
    RadioMachines::TearDown();
  }

  // Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failure
  // the caller still gets INVALID_SOCKET and its next call fails too.
  SOCKET Socket() {
    const SOCKET s = socket(AF_DURIDODOD, SOCK_STREAM, BTHPROTO_RFCOMM);
    EXPECT_NE(s, INVALID_SOCKET);
    return s;
  }

  // A socket on A bound to a free channel; that channel.
  SOCKET BoundSocket(std::uint8_t* channel) {
    // The socket is bound but not yet listening, so a caller can set options before listen. The
    // caller closes it.
    const SOCKET s = Socket();
    SOCKADDR_BTH any = Address(0, BT_PORT_ANY);
    EXPECT_EQ(bind(s, Raw(&any), sizeof any), 0) << WSAGetLastError();
    SOCKADDR_BTH bound{};
    int length = sizeof bound;
    // bind does not write the chosen channel back into its argument, so getsockname is the way to
    // learn it.
    EXPECT_EQ(getsockname(s, Raw(&bound), &length), 0);
    *channel = static_cast<std::uint8_t>(bound.port);
    return s;
  }

  // A server port on B at a fresh channel.
  std::uint32_t BravoListens(std::uint8_t* channel) {
    // The returned port is the listener and, once a peer connects, also B's end of that
    // connection: the tests wait for its events, read and write on the same number. It stays 0 if
    // the listen fails.
    std::uint32_t port = 0;
    EXPECT_EQ(bravo_->AllocateChannel(channel), ERROR_SUCCESS);
    EXPECT_EQ(bravo_->PortListen(*channel, &port), ERROR_SUCCESS);
    return port;
  }

  // Waits for the port's next event and requires it to carry this code. An event is used up by the
  // wait, so calls must follow the order in which the events happen. A failed assertion leaves
  // only this helper, and the calling test goes on.
  void ExpectCode(std::uint32_t port, rfcomm::PortCode code) {
    service::PortEvent event;
    ASSERT_EQ(bravo_->PortWait(port, 0, kWaitMs, &event), ERROR_SUCCESS);
    ASSERT_TRUE(event.code);
    EXPECT_EQ(*event.code, static_cast<std::uint32_t>(code));
  }

  // Whether B's port shows the peer's signal (kStatus... bit) within the wait.
  bool BravoSeesPeerSignal(std::uint32_t port, std::uint8_t bit) {
    const std::uint64_t deadline = clock::DeadlineAfter(kWaitMs);
    // The status is read before the first wait, so a signal that arrived earlier is seen at once.
    // The wait is cut into slices of 100 ms and its result ignored: it only paces the loop, and
    // the status alone decides.
    do {
      service::PortStatus status;
      if (bravo_->PortGetStatus(port, &status) == ERROR_SUCCESS && (status.peerModemBits & bit)) return true;
      service::PortEvent event;
      bravo_->PortWait(port, rfcomm::kEventDsr, 100, &event);
    } while (clock::RemainingMs(deadline) > 0);
    return false;
  }

  // Returns a hash of the bytes instead of the bytes, which callers compare with Fnv over what was
  // sent.
  std::uint64_t BravoReads(std::uint32_t port, std::size_t total) { return testing::PortReads(*bravo_, port, total); }
  void BravoWrites(std::uint32_t port, const Bytes& data) { testing::PortWrites(*bravo_, port, data); }

  BdAddr alphaAddr_;
};

TEST_F(RadioSockets, AnyPortListensAcceptsAndCarriesAMegabyteEachWayThenReadsTheOrderlyClose) {
  const SOCKET server = Socket();
  SOCKADDR_BTH any = Address(0, BT_PORT_ANY);
  ASSERT_EQ(bind(server, Raw(&any), sizeof any), 0) << WSAGetLastError();
  SOCKADDR_BTH bound{};
  int length = sizeof bound;
  ASSERT_EQ(getsockname(server, Raw(&bound), &length), 0);
  // The braces make a copy of the field. SOCKADDR_BTH is a packed structure, and EXPECT_EQ takes
  // its arguments by reference, which cannot bind to a packed field.
  EXPECT_EQ(BTH_ADDR{bound.btAddr}, alphaAddr_.Value());
  ASSERT_GE(ULONG{bound.port}, 1u);
  // RFCOMM server channels run from 1 to 30, so 0 is free to mean "look it up" and 31 is refused
  // by connect.
  ASSERT_LE(ULONG{bound.port}, 30u);
  ASSERT_EQ(listen(server, 3), 0) << WSAGetLastError();

  std::uint32_t client = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, static_cast<std::uint8_t>(bound.port), &client), ERROR_SUCCESS);
  SOCKADDR_BTH peer{};
  // The length is both input and output; getsockname has written to it, so it is set again before
  // accept uses it.
  length = sizeof peer;
  const SOCKET taken = accept(server, Raw(&peer), &length);
  ASSERT_NE(taken, INVALID_SOCKET) << WSAGetLastError();
  EXPECT_EQ(BTH_ADDR{peer.btAddr}, bravoAddr_.Value());
  ExpectCode(client, rfcomm::PortCode::kConnected);

  constexpr std::size_t kMegabyte = 1024 * 1024;
  const Bytes toBravo = Pattern(kMegabyte, 1), toAlpha = Pattern(kMegabyte, 2);
  std::atomic<int> shortSends{0};
  // Each direction gets its own writing thread, because this thread first drains A's socket and
  // only then B's port. A writer on this thread could stall on full buffers with nobody left to
  // read.
  std::thread sender([&] {
    std::size_t offset = 0;
    while (offset < toBravo.size()) {
      // Asks for 102400 bytes at a time. If each send took everything, ten full sends would leave
      // 24576 bytes for an eleventh; as sends may be partial, the remainder is worked out anew
      // each round.
      const int want = static_cast<int>(std::min<std::size_t>(100 * 1024, toBravo.size() - offset));
      const int sent = send(taken, reinterpret_cast<const char*>(toBravo.data() + offset), want, 0);
      if (sent <= 0) {
        ADD_FAILURE() << "send " << WSAGetLastError();
        return;
      }
      if (sent < want) ++shortSends;
      offset += static_cast<std::size_t>(sent);
    }
  });
  std::thread bravoWriter([&] { BravoWrites(client, toAlpha); });
  // The running hash: each chunk's result seeds the next, so the chunk borders do not affect the
  // total. The start must equal the seed Fnv uses by default, or the comparison with the single
  // call over toAlpha would fail.
  std::uint64_t received = 0xcbf29ce484222325ull;
  std::size_t got = 0;
  char buffer[7000];
  while (got < kMegabyte) {
    // recv gives what is there, up to 7000 bytes, so the megabyte takes at least 150 calls (149
    // full ones leave 5576 bytes). Both 0 and SOCKET_ERROR count as failures here, since the peer
    // has not closed yet.
    const int n = recv(taken, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << WSAGetLastError();
    received = Fnv(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n), received);
    got += static_cast<std::size_t>(n);
  }
  // B's port is drained before the joins: the sender may be waiting for room that only this
  // reading makes.
  EXPECT_EQ(BravoReads(client, kMegabyte), Fnv(toBravo.data(), toBravo.size()));
  sender.join();
  bravoWriter.join();
  EXPECT_EQ(received, Fnv(toAlpha.data(), toAlpha.size()));
  EXPECT_GT(shortSends.load(), 0) << "a send larger than one transfer is taken in part";

  // Bytes written before the close are read before the close.
  std::uint32_t written = 0;
  ASSERT_EQ(bravo_->PortWrite(client, Pattern(10, 3), &written), ERROR_SUCCESS);
  ASSERT_EQ(written, 10u);
  ASSERT_EQ(bravo_->Close(client), ERROR_SUCCESS);
  int tail = 0;
  // Only 0, the orderly end, stops the loop. SOCKET_ERROR is -1 and so enters the body, where the
  // assertion catches it before it could be added to tail.
  for (int n; (n = recv(taken, buffer, sizeof buffer, 0)) != 0; tail += n) ASSERT_GT(n, 0) << WSAGetLastError();
  EXPECT_EQ(tail, 10);
  // The end is lasting: another recv gives 0 again instead of waiting.
  EXPECT_EQ(recv(taken, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(closesocket(taken), 0);
  EXPECT_EQ(closesocket(server), 0);
}

// An accepted socket whose peer has left, still open, takes no new connection: the peer's next
// connection waits for the next accept.
TEST_F(RadioSockets, AnAcceptedSocketWhosePeerLeftTakesNoNewConnection) {
  std::uint8_t channel = 0;
  const SOCKET server = BoundSocket(&channel);
  ASSERT_EQ(listen(server, 1), 0) << WSAGetLastError();
  std::uint32_t first = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, channel, &first), ERROR_SUCCESS);
  const SOCKET taken = accept(server, nullptr, nullptr);
  ASSERT_NE(taken, INVALID_SOCKET) << WSAGetLastError();
  ExpectCode(first, rfcomm::PortCode::kConnected);
  // B leaves and comes back at once, before anyone here has looked at the old socket.
  ASSERT_EQ(bravo_->Close(first), ERROR_SUCCESS);
  std::uint32_t next = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, channel, &next), ERROR_SUCCESS);
  // B is told it is connected before anyone here has called accept, so the connection is completed
  // by the listening side and merely waits for accept to hand it out.
  ExpectCode(next, rfcomm::PortCode::kConnected);
  std::atomic<SOCKET> accepted{INVALID_SOCKET};
  // accept has no time-out, so it runs on a thread of its own and the test polls for up to 10
  // seconds. If nothing comes, closing the listening socket is what lets the join return.
  std::thread acceptor([&] { accepted = accept(server, nullptr, nullptr); });
  const std::uint64_t deadline = clock::DeadlineAfter(10000);
  while (accepted == INVALID_SOCKET && clock::RemainingMs(deadline) > 0) Sleep(10);
  // Read once, so that the decision to close the server and the assertion below judge the same
  // value even if accept finishes late.
  const SOCKET again = accepted;
  if (again == INVALID_SOCKET) closesocket(server);  // ends the accept
  acceptor.join();
  ASSERT_NE(again, INVALID_SOCKET) << "the next connection went to the old socket";
  ASSERT_EQ(send(again, "next", 4, 0), 4) << WSAGetLastError();
  EXPECT_EQ(BravoReads(next, 4), Fnv(reinterpret_cast<const std::uint8_t*>("next"), 4));
  char buffer[16];
  EXPECT_EQ(recv(taken, buffer, sizeof buffer, 0), 0);  // the old one has ended
  bravo_->Close(next);
  EXPECT_EQ(closesocket(again), 0);
  EXPECT_EQ(closesocket(taken), 0);
  EXPECT_EQ(closesocket(server), 0);
}

TEST_F(RadioSockets, ConnectsByPortAndByServiceClassAndShutdownEndsTheConnection) {
  std::uint8_t channel = 0;
  const std::uint32_t port = BravoListens(&channel);
  std::uint32_t record = 0;
  // Ties class 0x1101 to the channel just opened, which the second case needs: it connects with
  // port 0 and has only the class to go by.
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1101, channel, "Serial"), &record), ERROR_SUCCESS);

  struct Case {
    const char* what;
    SOCKADDR_BTH to;
    bool shutdownFirst;
  } cases[] = {
      {"by port", Address(bravoAddr_.Value(), channel), true},
      {"by service class", Address(bravoAddr_.Value(), 0, kSerialPortClass), false},
  };
  const char hello[] = "hello";
  // Both cases use the same server port on B, one after the other. Each waits for kPeerClosed
  // before it ends, so the next connect meets a port that is free again and the next event is its
  // own kConnected.
  for (auto& c : cases) {
    const SOCKET s = Socket();
    ASSERT_EQ(connect(s, Raw(&c.to), sizeof c.to), 0) << c.what << " " << WSAGetLastError();
    ExpectCode(port, rfcomm::PortCode::kConnected);
    SOCKADDR_BTH local{};
    int length = sizeof local;
    ASSERT_EQ(getsockname(s, Raw(&local), &length), 0) << c.what;
    EXPECT_EQ(BTH_ADDR{local.btAddr}, alphaAddr_.Value()) << c.what;
    // On a connecting socket the local name carries A's address, but its port is the peer's
    // channel.
    EXPECT_EQ(ULONG{local.port}, channel) << c.what;
    EXPECT_EQ(connect(s, Raw(&c.to), sizeof c.to), SOCKET_ERROR) << c.what;
    EXPECT_EQ(WSAGetLastError(), WSAEISCONN) << c.what;
    ASSERT_EQ(send(s, hello, 5, 0), 5) << c.what;
    EXPECT_EQ(BravoReads(port, 5), Fnv(reinterpret_cast<const std::uint8_t*>(hello), 5)) << c.what;
    // One case shows that shutdown alone ends the connection: B hears of it while the socket is
    // still open, and both directions then give WSAESHUTDOWN. The other shows that closesocket
    // does it without a shutdown.
    if (c.shutdownFirst) {
      ASSERT_EQ(shutdown(s, SD_BOTH), 0);
      ExpectCode(port, rfcomm::PortCode::kPeerClosed);
      char buffer[8];
      EXPECT_EQ(send(s, hello, 5, 0), SOCKET_ERROR);
      EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
      EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
      EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
      EXPECT_EQ(closesocket(s), 0);
    } else {
      EXPECT_EQ(closesocket(s), 0);
      ExpectCode(port, rfcomm::PortCode::kPeerClosed);
    }
  }
}

TEST_F(RadioSockets, ConnectFailuresGiveTheWindowsErrors) {
  std::uint8_t channel = 0;
  // Reserving the channel on B keeps it from being handed to a listener, so the refusal in the
  // second case is certain.
  ASSERT_EQ(bravo_->AllocateChannel(&channel), ERROR_SUCCESS);  // nothing listens on it
  struct Case {
    const char* what;
    SOCKADDR_BTH to;
    int error;
  } cases[] = {
      {"no record of the class", Address(bravoAddr_.Value(), 0, kDialUpClass), WSAEADDRNOTAVAIL},
      {"nothing listens on the channel", Address(bravoAddr_.Value(), channel), WSAEHOSTDOWN},
      {"nobody answers the address", Address(0x0000DEADBEEF01ull, 1), WSAETIMEDOUT},
      {"port out of range", Address(bravoAddr_.Value(), 31), WSAEINVAL},
  };
  for (auto& c : cases) {
    const SOCKET s = Socket();
    EXPECT_EQ(connect(s, Raw(&c.to), sizeof c.to), SOCKET_ERROR) << c.what;
    EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
    closesocket(s);
  }
}

TEST_F(RadioSockets, ClosesocketEndsABlockedAcceptAndABlockedRecv) {
  std::uint8_t bound = 0;
  const SOCKET server = BoundSocket(&bound);
  ASSERT_EQ(listen(server, 1), 0);

  // Closed while the call waits, or (a slow thread) before it began: either way it returns.
  auto endsBlocked = [](SOCKET s, auto call) {
    // The flag is raised just before the call, not inside it, so the close may come before or
    // during the wait. That is why two errors are accepted: WSAEINTR for a call that was waiting,
    // WSAENOTSOCK for one that found the socket gone.
    std::atomic<bool> started{false};
    int error = 0;
    std::thread blocked([&] {
      started = true;
      if (call(s) == SOCKET_ERROR) error = WSAGetLastError();
    });
    while (!started) std::this_thread::yield();
    EXPECT_EQ(closesocket(s), 0);
    // The join also makes the thread's write to the plain int visible, so error needs no atomic.
    blocked.join();
    EXPECT_TRUE(error == WSAEINTR || error == WSAENOTSOCK) << error;
  };

  std::uint32_t client = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, bound, &client), ERROR_SUCCESS);
  const SOCKET taken = accept(server, nullptr, nullptr);
  ASSERT_NE(taken, INVALID_SOCKET) << WSAGetLastError();
  ExpectCode(client, rfcomm::PortCode::kConnected);
  endsBlocked(taken, [](SOCKET s) {
    char buffer[16];
    return recv(s, buffer, sizeof buffer, 0);
  });
  ExpectCode(client, rfcomm::PortCode::kPeerClosed);
  // Narrowed to int, INVALID_SOCKET becomes -1, the value of SOCKET_ERROR, so the shared check
  // works for accept as well as recv.
  endsBlocked(server, [](SOCKET s) { return static_cast<int>(accept(s, nullptr, nullptr)); });
}

// select waits for data with a time-out, reads ahead what recv gives, sees the peer's end, and
// ends at once when another thread closes the socket; a non-blocking socket does not wait.
TEST_F(RadioSockets, SelectWaitsForDataAndTheEndAndNonBlockingCallsDoNotWait) {
  std::uint8_t channel = 0;
  const std::uint32_t port = BravoListens(&channel);
  const SOCKET s = Socket();
  SOCKADDR_BTH to = Address(bravoAddr_.Value(), channel);
  ASSERT_EQ(connect(s, Raw(&to), sizeof to), 0) << WSAGetLastError();
  ExpectCode(port, rfcomm::PortCode::kConnected);
  auto readable = [&](LONG ms) {
    // select overwrites the set with the sockets that are ready, so each call builds a new one.
    // The time-out is in microseconds: 50 ms becomes 50000.
    WINSOCK_FD_SET set{1, {s}};
    const TIMEVAL timeout{0, ms * 1000};
    return select(0, &set, nullptr, nullptr, &timeout);
  };
  EXPECT_EQ(readable(50), 0) << "nothing came";
  WINSOCK_FD_SET writable{1, {s}};
  // Without a time-out this select would wait for ever if the connected socket were not writable.
  EXPECT_EQ(select(0, nullptr, &writable, nullptr, nullptr), 1);
  ULONG on = 1;
  // Switched only after the connect, which therefore blocks until it is done. The mode affects
  // recv but not select, which still waits for its time-out below.
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  char buffer[16];
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  std::uint32_t written = 0;
  ASSERT_EQ(bravo_->PortWrite(port, Pattern(5, 9), &written), ERROR_SUCCESS);
  EXPECT_EQ(readable(60000), 1);
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 5);
  ULONG mtu = 0;
  int length = sizeof mtu;
  EXPECT_EQ(getsockopt(s, SOL_RFCOMM, SO_BTH_MTU, reinterpret_cast<char*>(&mtu), &length), 0);
  EXPECT_GE(mtu, RFCOMM_MIN_MTU);
  ASSERT_EQ(bravo_->Close(port), ERROR_SUCCESS);
  EXPECT_EQ(readable(60000), 1) << "the end is readable";
  EXPECT_EQ(recv(s, buffer, sizeof buffer, 0), 0);
  closesocket(s);

  // Another thread's closesocket ends a select without limit.
  std::uint8_t second = 0;
  const std::uint32_t other = BravoListens(&second);
  const SOCKET waiting = Socket();
  to = Address(bravoAddr_.Value(), second);
  ASSERT_EQ(connect(waiting, Raw(&to), sizeof to), 0) << WSAGetLastError();
  ExpectCode(other, rfcomm::PortCode::kConnected);
  int error = 0;
  std::atomic<bool> started{false};
  std::thread blocked([&] {
    WINSOCK_FD_SET set{1, {waiting}};
    // Raised once the set holds the socket but before select starts, so closesocket may again win
    // the race, and both errors are accepted at the end.
    started = true;
    if (select(0, &set, nullptr, nullptr, nullptr) == SOCKET_ERROR) error = WSAGetLastError();
  });
  while (!started) std::this_thread::yield();
  EXPECT_EQ(closesocket(waiting), 0);
  blocked.join();
  EXPECT_TRUE(error == WSAEINTR || error == WSAENOTSOCK) << error;
}

// WSAAsyncSelect: the connect runs in the background and its outcome is posted to the window as
// FD_CONNECT with the error in the high half.
TEST_F(RadioSockets, AnAsynchronousConnectPostsItsOutcomeToTheWindow) {
  std::uint8_t channel = 0;
  const std::uint32_t port = BravoListens(&channel);
  std::uint8_t unused = 0;
  ASSERT_EQ(bravo_->AllocateChannel(&unused), ERROR_SUCCESS);  // nothing listens on it
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  // The default procedure is enough, as the notifications are taken from the queue with
  // GetMessageW and never dispatched.
  windowClass.lpfnWndProc = &DefWindowProcW;
  windowClass.lpszClassName = u"AsyncSelectTest";
  RegisterClassExW(&windowClass);
  HWND window = CreateWindowExW(0, u"AsyncSelectTest", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  struct Case {
    const char* what;
    std::uint8_t channel;
    int error;
  } cases[] = {{"a listening channel", channel, 0}, {"nothing listens", unused, WSAEHOSTDOWN}};
  for (auto& c : cases) {
    const SOCKET s = Socket();
    // WSAAsyncSelect also makes the socket non-blocking, which is why the connect below returns
    // WSAEWOULDBLOCK whatever its later outcome.
    ASSERT_EQ(WSAAsyncSelect(s, window, WM_USER + 7, FD_CONNECT | FD_CLOSE), 0);
    SOCKADDR_BTH to = Address(bravoAddr_.Value(), c.channel);
    EXPECT_EQ(connect(s, Raw(&to), sizeof to), SOCKET_ERROR) << c.what;
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK) << c.what;
    MSG msg{};
    // The filter lets through only this window's notification. GetMessageW gives -1 on an error,
    // hence the check for more than 0 instead of non-zero.
    ASSERT_GT(GetMessageW(&msg, window, WM_USER + 7, WM_USER + 7), 0) << c.what;
    EXPECT_EQ(msg.wParam, s) << c.what;
    EXPECT_EQ(msg.lParam & 0xFFFF, FD_CONNECT) << c.what;
    // The low half is the event, the high half the error. For the refused channel, FD_CONNECT
    // (0x10) with WSAEHOSTDOWN (10064, 0x2750) makes 0x27500010.
    EXPECT_EQ(msg.lParam >> 16, c.error) << c.what;
    // An event mask of 0 cancels the notifications, so the close of this socket posts nothing that
    // the next case could take for its own.
    EXPECT_EQ(WSAAsyncSelect(s, window, 0, 0), 0);
    closesocket(s);
  }
  // Only the first case reaches B's port; its event has waited there since, so it can be checked
  // after the loop.
  ExpectCode(port, rfcomm::PortCode::kConnected);
  DestroyWindow(window);
}

// FD_CLOSE: the peer's close of a connection made in the background comes once with error 0, and
// the data sent before it stays for recv; a socket connected before it asks for FD_CLOSE hears of
// the link's loss (B's radio service killed) with WSAECONNRESET.
TEST_F(RadioSockets, TheEndOfAConnectionIsPostedAsClose) {
  net::testing::NoticeWindow notified;
  ASSERT_NE(notified.window, nullptr);
  std::uint8_t channel = 0;
  const std::uint32_t port = BravoListens(&channel);
  const SOCKET s = Socket();
  ASSERT_EQ(WSAAsyncSelect(s, notified.window, net::testing::NoticeWindow::kMessage, FD_CONNECT | FD_CLOSE), 0);
  SOCKADDR_BTH to = Address(bravoAddr_.Value(), channel);
  EXPECT_EQ(connect(s, Raw(&to), sizeof to), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  MSG msg{};
  ASSERT_TRUE(notified.Next(&msg));
  // Compares the whole value, not just the low half, so it also requires the error in the high
  // half to be 0.
  EXPECT_EQ(msg.lParam, FD_CONNECT);
  ExpectCode(port, rfcomm::PortCode::kConnected);
  BravoWrites(port, Bytes{'b', 'y', 'e'});
  ASSERT_EQ(bravo_->Close(port), ERROR_SUCCESS);
  notified.ExpectPeerClose(s, "bye");
  closesocket(s);

  // Connected first (blocking), asking for FD_CLOSE afterwards.
  const std::uint32_t second = BravoListens(&channel);
  const SOCKET lost = Socket();
  to = Address(bravoAddr_.Value(), channel);
  ASSERT_EQ(connect(lost, Raw(&to), sizeof to), 0) << WSAGetLastError();
  ExpectCode(second, rfcomm::PortCode::kConnected);
  ASSERT_EQ(WSAAsyncSelect(lost, notified.window, net::testing::NoticeWindow::kMessage, FD_CLOSE), 0);
  // A's modem status went out as the channel opened and waits for B's answer: B answers it before
  // it dies, or A would end the session when that wait runs out (a time-out, not a lost link).
  ASSERT_TRUE(BravoSeesPeerSignal(second, rfcomm::kStatusDsr));
  const pid_t bravoPid = bravo_->ServicePid();
  ASSERT_NE(bravoPid, 0);
  // SIGKILL leaves B's service no chance to close the channel, so A sees a lost link and not an
  // orderly end. The test waits for the process to be gone before it expects the notification.
  ASSERT_TRUE(platform::testing::EndServiceAndWait(bravoPid, SIGKILL));
  ASSERT_TRUE(notified.Next(&msg));
  EXPECT_EQ(msg.wParam, lost);
  EXPECT_EQ(msg.lParam & 0xFFFF, FD_CLOSE);
  EXPECT_EQ(msg.lParam >> 16, WSAECONNRESET);
  closesocket(lost);
  EXPECT_FALSE(notified.Pending()) << "one notification each";
}

// Test controls: the next calls of a kind fail with the chosen error.
TEST_F(RadioSockets, TheNextSocketAndBindCallsFailWhenTheTestSaysSo) {
  net::testing::FailNextCalls(net::testing::FailingCall::kSocket, 1, WSAEMFILE);
  EXPECT_EQ(socket(AF_DURIDODOD, SOCK_STREAM, BTHPROTO_RFCOMM), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEMFILE);
  const SOCKET s = Socket();
  // Two failures are ordered and then used up; the third bind on the same socket succeeds, so a
  // forced failure leaves the socket unbound and usable.
  net::testing::FailNextCalls(net::testing::FailingCall::kBind, 2, WSAEADDRINUSE);
  SOCKADDR_BTH any = Address(0, BT_PORT_ANY);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bind(s, Raw(&any), sizeof any), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  }
  EXPECT_EQ(bind(s, Raw(&any), sizeof any), 0);
  closesocket(s);
}

TEST_F(RadioSockets, TheMtuOptionIsTheFrameSizeAgreedWithThePeer) {
  // Different values for the two directions, both within 23 to 1011, so a frame size left over
  // from the first connection cannot pass for the second.
  const ULONG clientMtu = 100, serverMtu = 200;
  // A: a client socket with its MTU connects to B's server port.
  std::uint8_t channel = 0;
  const std::uint32_t port = BravoListens(&channel);
  const SOCKET client = Socket();
  ASSERT_EQ(setsockopt(client, SOL_RFCOMM, SO_BTH_MTU, reinterpret_cast<const char*>(&clientMtu), sizeof clientMtu), 0);
  SOCKADDR_BTH to = Address(bravoAddr_.Value(), channel);
  ASSERT_EQ(connect(client, Raw(&to), sizeof to), 0) << WSAGetLastError();
  ExpectCode(port, rfcomm::PortCode::kConnected);
  service::PortConnection connection;
  ASSERT_EQ(bravo_->PortGetConnection(port, &connection), ERROR_SUCCESS);
  // Read from B's side, so it shows the size agreed over the air and not just the option stored on
  // A.
  EXPECT_EQ(connection.frameSize, clientMtu);
  closesocket(client);

  // A: a listening socket with its MTU takes B's connection.
  std::uint8_t bound = 0;
  const SOCKET server = BoundSocket(&bound);
  ASSERT_EQ(setsockopt(server, SOL_RFCOMM, SO_BTH_MTU, reinterpret_cast<const char*>(&serverMtu), sizeof serverMtu), 0);
  ASSERT_EQ(listen(server, 1), 0);
  std::uint32_t bravoClient = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, bound, &bravoClient), ERROR_SUCCESS);
  const SOCKET taken = accept(server, nullptr, nullptr);
  ASSERT_NE(taken, INVALID_SOCKET) << WSAGetLastError();
  ExpectCode(bravoClient, rfcomm::PortCode::kConnected);
  ASSERT_EQ(bravo_->PortGetConnection(bravoClient, &connection), ERROR_SUCCESS);
  // Here B opens the connection and A only answers, yet the listening socket's 200 still sets the
  // agreed size.
  EXPECT_EQ(connection.frameSize, serverMtu);
  closesocket(taken);
  closesocket(server);
}

// Machine A's radio writes a capture: the independent decoder reads the socket's MTU as the frame
// size A asked for in its parameter negotiation.
class CapturedRadioSockets : public RadioSockets {
 protected:
  void SetUp() override {
    // Calls the base of RadioSockets, not RadioSockets itself, whose SetUp would start A's radio
    // service at once. The capture setting has to be in place before StartAlpha does that.
    testing::RadioMachines::SetUp();
    if (HasFatalFailure()) return;
    capture_ = a_.root() / "alpha.btsnoop";
    capture::SetMachineCaptureSetting(capture_);
    if (HasFatalFailure()) return;
    StartAlpha();
  }
  std::filesystem::path capture_;
};

TEST_F(CapturedRadioSockets, TheDecoderReadsTheMtuOptionAsTheFrameSizeAsked) {
  const ULONG mtu = 321;
  std::uint8_t channel = 0;
  const std::uint32_t port = BravoListens(&channel);
  const SOCKET client = Socket();
  ASSERT_EQ(setsockopt(client, SOL_RFCOMM, SO_BTH_MTU, reinterpret_cast<const char*>(&mtu), sizeof mtu), 0);
  SOCKADDR_BTH to = Address(bravoAddr_.Value(), channel);
  ASSERT_EQ(connect(client, Raw(&to), sizeof to), 0) << WSAGetLastError();
  ExpectCode(port, rfcomm::PortCode::kConnected);
  closesocket(client);
  // Waiting for B to see the close makes sure the whole exchange is over before the capture file
  // is read.
  ExpectCode(port, rfcomm::PortCode::kPeerClosed);
  // The display filter keeps only packets that have the frame size field, and the output is that
  // field alone, one packet per line.
  const auto [sizes, status] = capture::RunCommand("tshark -n -r '" + capture_.string() +
                                                   "' -Y btrfcomm.max_frame_size -T fields -e btrfcomm.max_frame_size");
  ASSERT_EQ(status, 0) << sizes;
  // The frame sizes of the PN frames, A's request first (tshark's notices are other lines).
  std::vector<std::string> asked;
  // Splits the output into lines. find gives npos for a last line without a newline, and min cuts
  // that to the end of the text. For "321\n127" the lines are [0,3) and [4,7), and at then becomes
  // 8, past the end. Lines with anything but digits are dropped.
  for (std::size_t at = 0, end = 0; at < sizes.size(); at = end + 1) {
    end = std::min(sizes.find('\n', at), sizes.size());
    const std::string line = sizes.substr(at, end - at);
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) asked.push_back(line);
  }
  ASSERT_FALSE(asked.empty()) << sizes;
  EXPECT_EQ(asked.front(), std::to_string(mtu)) << "A's PN asks for the MTU:\n" << sizes;
  capture::ExpectBtmonDecodes(capture_);
}

TEST_F(RadioSockets, AuthenticationAskedByTheSocketIsRunOnTheLinkAndItsFailureIsAccessRefused) {
  // Nobody can give a PIN: authentication fails, and the connect with it.
  std::uint8_t channel = 0;
  const std::uint32_t port = BravoListens(&channel);
  const ULONG on = 1;
  const SOCKET client = Socket();
  ASSERT_EQ(setsockopt(client, SOL_RFCOMM, SO_BTH_AUTHENTICATE, reinterpret_cast<const char*>(&on), sizeof on), 0);
  SOCKADDR_BTH to = Address(bravoAddr_.Value(), channel);
  EXPECT_EQ(connect(client, Raw(&to), sizeof to), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEACCES);
  closesocket(client);
  service::PortEvent event;
  // A time-out of 0 only polls. No event code means that the authentication failed before the
  // channel was opened, so B's listener was never involved.
  ASSERT_EQ(bravo_->PortWait(port, 0, 0, &event), ERROR_SUCCESS);
  EXPECT_FALSE(event.code) << "B's port heard of no connection";

  // With a PIN on both sides: a listening socket switched to authentication and encryption after
  // listen has the link authenticated and encrypted before it takes B's plain connection.
  ASSERT_EQ(Radio()->SetPinType(true, "2468"), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->SetPinType(true, "2468"), ERROR_SUCCESS);
  std::uint8_t bound = 0;
  const SOCKET server = BoundSocket(&bound);
  ASSERT_EQ(listen(server, 1), 0);
  // Both options are set after listen on purpose: a listening socket must apply them at once, not
  // only to a later listen.
  ASSERT_EQ(setsockopt(server, SOL_RFCOMM, SO_BTH_AUTHENTICATE, reinterpret_cast<const char*>(&on), sizeof on), 0);
  ASSERT_EQ(setsockopt(server, SOL_RFCOMM, SO_BTH_ENCRYPT, reinterpret_cast<const char*>(&on), sizeof on), 0);
  std::uint32_t bravoClient = 0;
  ASSERT_EQ(bravo_->PortConnect(alphaAddr_, bound, &bravoClient), ERROR_SUCCESS);
  const SOCKET taken = accept(server, nullptr, nullptr);
  ASSERT_NE(taken, INVALID_SOCKET) << WSAGetLastError();
  ExpectCode(bravoClient, rfcomm::PortCode::kConnected);
  std::vector<service::LinkSummary> links;
  // Asked of B and before the sockets are closed, while the link is still up, so the flags show
  // what really took effect between the two machines.
  ASSERT_EQ(bravo_->Links(&links), ERROR_SUCCESS);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_TRUE(links[0].authenticated);
  EXPECT_TRUE(links[0].encrypted);
  closesocket(taken);
  closesocket(server);
}

TEST_F(RadioSockets, OptionsAtTheRfcommLevelAndAddressText) {
  const SOCKET s = Socket();
  struct Case {
    const char* what;
    int level;
    int option;
    ULONG value;
    int error;  // 0: accepted
  } cases[] = {
      {"authenticate", SOL_RFCOMM, SO_BTH_AUTHENTICATE, 1, 0},
      {"encrypt", SOL_RFCOMM, SO_BTH_ENCRYPT, 1, 0},
      {"smallest MTU", SOL_RFCOMM, SO_BTH_MTU, RFCOMM_MIN_MTU, 0},
      {"largest MTU", SOL_RFCOMM, SO_BTH_MTU, RFCOMM_MAX_MTU, 0},
      {"MTU too small", SOL_RFCOMM, SO_BTH_MTU, RFCOMM_MIN_MTU - 1, WSAEINVAL},
      {"MTU too large", SOL_RFCOMM, SO_BTH_MTU, RFCOMM_MAX_MTU + 1, WSAEINVAL},
      {"unknown option", SOL_RFCOMM, 0x12345, 1, WSAENOPROTOOPT},
      {"other level", 0xFFFF, SO_BTH_ENCRYPT, 1, WSAENOPROTOOPT},
  };
  for (auto& c : cases) {
    const int result = setsockopt(s, c.level, c.option, reinterpret_cast<const char*>(&c.value), sizeof c.value);
    EXPECT_EQ(result, c.error ? SOCKET_ERROR : 0) << c.what;
    if (c.error) {
      EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
    }
  }
  const ULONG one = 1;
  // The value needs the 4 bytes of a ULONG; a length of 2 gives WSAEFAULT, although the option and
  // the value are valid.
  EXPECT_EQ(setsockopt(s, SOL_RFCOMM, SO_BTH_ENCRYPT, reinterpret_cast<const char*>(&one), 2), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  closesocket(s);

  SOCKADDR_BTH name = Address(0x0012AB34CD56ull, 3);
  // Exactly enough: 12 hex digits, 5 colons, 2 brackets and the closing zero make 20. The port, 3
  // here, does not appear in the text.
  char text[20];
  DWORD length = sizeof text;
  ASSERT_EQ(WSAAddressToStringA(Raw(&name), sizeof name, nullptr, text, &length), 0);
  EXPECT_STREQ(text, "(00:12:AB:34:CD:56)");
  EXPECT_EQ(length, 20u);
  // One short: the call fails and writes the needed length, 20, back into length.
  length = 19;
  EXPECT_EQ(WSAAddressToStringA(Raw(&name), sizeof name, nullptr, text, &length), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_EQ(length, 20u);
  WCHAR wide[20];
  // Counted in characters, not bytes: the wide buffer takes 40 bytes, but its length is 20 as for
  // the narrow one.
  length = 20;
  ASSERT_EQ(WSAAddressToStringW(Raw(&name), sizeof name, nullptr, wide, &length), 0);
  EXPECT_EQ(std::u16string(wide), u"(00:12:AB:34:CD:56)");
}

}  // namespace
}  // namespace platform::radio::winradio
