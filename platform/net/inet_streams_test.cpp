// IPv4 stream sockets on a loopback address of the test's own: connect, listen and accept, select
// on them, and WSAAsyncSelect's FD_CLOSE when the peer closes. Real sockets, real clock: every wait
// is for an event, with a generous deadline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/net/notice_window_testing.h"
#include "platform/net/winsock.h"
#include "platform/testing/temp_machine.h"

namespace {

using platform::net::testing::NoticeWindow;

class InetStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { EXPECT_EQ(WSACleanup(), 0); }

  // A listening socket on a loopback address of this process's own (parallel runs do not meet).
  static SOCKET Listening(sockaddr_in* where) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000000u | (2 + static_cast<ULONG>(getpid()) % 250));
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << WSAGetLastError();
    EXPECT_EQ(listen(s, 4), 0) << WSAGetLastError();
    int length = sizeof *where;
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(where), &length), 0);
    return s;
  }

  static SOCKET Connected(const sockaddr_in& to) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << WSAGetLastError();
    return s;
  }

  // select on one set with a zero wait: the count, or SOCKET_ERROR.
  static int ReadyNow(SOCKET s, bool write) {
    WINSOCK_FD_SET set{};
    set.fd_count = 1;
    set.fd_array[0] = s;
    const TIMEVAL now{0, 0};
    return select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &now);
  }

  // Waits without limit for the socket to become readable.
  static int ReadyEventually(SOCKET s) {
    WINSOCK_FD_SET set{};
    set.fd_count = 1;
    set.fd_array[0] = s;
    return select(0, &set, nullptr, nullptr, nullptr);
  }
};

// A listener becomes readable with a connection to take; accept gives the peer's address; a
// connected socket is writable, and readable once data or the peer's close came; a set of several
// is rewritten to the ready ones.
TEST_F(InetStreams, SelectTellsWhatIsReady) {
  sockaddr_in where{};
  const SOCKET listener = Listening(&where);
  EXPECT_EQ(ReadyNow(listener, false), 0);
  const SOCKET client = Connected(where);
  EXPECT_EQ(ReadyEventually(listener), 1);
  sockaddr_in peer{};
  int peerLength = sizeof peer;
  const SOCKET server = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
  ASSERT_NE(server, INVALID_SOCKET) << WSAGetLastError();
  EXPECT_EQ(peerLength, static_cast<int>(sizeof peer));
  sockaddr_in clientName{};
  int clientLength = sizeof clientName;
  ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&clientName), &clientLength), 0);
  EXPECT_EQ(peer.sin_port, clientName.sin_port);
  EXPECT_EQ(peer.sin_addr.s_addr, clientName.sin_addr.s_addr);

  EXPECT_EQ(ReadyNow(client, true), 1);
  EXPECT_EQ(ReadyNow(server, false), 0);
  ASSERT_EQ(send(client, "hello", 5, 0), 5);
  EXPECT_EQ(ReadyEventually(server), 1);

  // Both sockets in one read set: only the one with data stays.
  WINSOCK_FD_SET both{};
  both.fd_count = 2;
  both.fd_array[0] = client;
  both.fd_array[1] = server;
  const TIMEVAL brief{1, 0};
  EXPECT_EQ(select(0, &both, nullptr, nullptr, &brief), 1);
  ASSERT_EQ(both.fd_count, 1u);
  EXPECT_EQ(both.fd_array[0], server);
  char buffer[8] = {};
  EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  EXPECT_EQ(closesocket(client), 0);
  EXPECT_EQ(ReadyEventually(server), 1) << "the peer's close is readable";
  EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 0);
  closesocket(server);
  closesocket(listener);
}

// closesocket from another thread ends a select that waits without limit, and a blocked accept.
TEST_F(InetStreams, ClosingEndsABlockedSelectOrAccept) {
  for (const bool viaAccept : {false, true}) {
    SCOPED_TRACE(viaAccept ? "accept" : "select");
    sockaddr_in where{};
    const SOCKET listener = Listening(&where);
    int result = 0, error = 0;
    std::thread waiter([&] {
      if (viaAccept) {
        result = accept(listener, nullptr, nullptr) == INVALID_SOCKET ? SOCKET_ERROR : 0;
      } else {
        result = ReadyEventually(listener);
      }
      error = WSAGetLastError();
    });
    EXPECT_EQ(closesocket(listener), 0);
    waiter.join();
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_TRUE(error == WSAEINTR || error == WSAENOTSOCK) << error;  // closed while, or before, it waited
  }
}

// FD_CLOSE comes once, error 0, when the peer closes a connection, for a socket connected before
// the selection and for one connected in the background (FD_CONNECT first); the data sent before
// the close stays for recv. A socket closed here hears nothing.
TEST_F(InetStreams, ThePeersCloseIsPostedAsClose) {
  platform::testing::TempMachine machine;  // the window's desktop
  NoticeWindow notice;
  ASSERT_NE(notice.window, nullptr);
  sockaddr_in where{};
  const SOCKET listener = Listening(&where);

  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "connected in the background" : "connected first");
    SOCKET s = INVALID_SOCKET;
    MSG msg{};
    if (background) {
      s = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_EQ(WSAAsyncSelect(s, notice.window, NoticeWindow::kMessage, FD_CONNECT | FD_CLOSE), 0);
      EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&where), sizeof where), SOCKET_ERROR);
      EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
      ASSERT_TRUE(notice.Next(&msg));
      EXPECT_EQ(msg.lParam, FD_CONNECT);
    } else {
      s = Connected(where);
      ASSERT_EQ(WSAAsyncSelect(s, notice.window, NoticeWindow::kMessage, FD_CLOSE), 0);
    }
    const SOCKET server = accept(listener, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET) << WSAGetLastError();
    ASSERT_EQ(send(server, "bye", 3, 0), 3);
    ASSERT_EQ(closesocket(server), 0);
    notice.ExpectPeerClose(s, "bye");
    closesocket(s);
  }

  // Closed here while the peer stays: no notification.
  const SOCKET quiet = Connected(where);
  ASSERT_EQ(WSAAsyncSelect(quiet, notice.window, NoticeWindow::kMessage, FD_CLOSE), 0);
  const SOCKET server = accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);
  ASSERT_EQ(closesocket(quiet), 0);
  closesocket(server);
  closesocket(listener);
  EXPECT_FALSE(notice.Pending()) << "one notification each, none after a close here";
}

}  // namespace
