#include "platform/net/winsock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/net/address_family.h"

namespace {

class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
  }
  void TearDown() override { EXPECT_EQ(WSACleanup(), 0); }

  // A loopback address of this test process's own, so that parallel runs do not collide.
  static sockaddr_in Loopback(u_short port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(0x7F000000u | (2 + static_cast<ULONG>(getpid()) % 250));
    return a;
  }

  static SOCKET BoundUdp(sockaddr_in* where) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_NE(s, INVALID_SOCKET);
    sockaddr_in a = Loopback();
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << WSAGetLastError();
    int length = sizeof *where;
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(where), &length), 0);
    return s;
  }
};

TEST(WinsockStartup, CallsNeedWinsockStarted) {
  EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(0, 1), &data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  EXPECT_STREQ(data.szSystemStatus, "Running");
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(WSACleanup(), 0);  // the last cleanup closes what is left
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(WinsockTest, DatagramReachesALoopbackListener) {
  sockaddr_in listenerAddress{};
  SOCKET listener = BoundUdp(&listenerAddress);
  EXPECT_NE(listenerAddress.sin_port, 0);

  SOCKET sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  const char payload[] = "\x01\x00\x05\x00\x00\x00\x00\x00hello";
  EXPECT_EQ(sendto(sender, payload, 13, 0, reinterpret_cast<sockaddr*>(&listenerAddress), sizeof listenerAddress), 13);

  char buffer[64];
  sockaddr_in from{};
  int fromLength = sizeof from;
  int n = recvfrom(listener, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  ASSERT_EQ(n, 13);
  EXPECT_EQ(std::memcmp(buffer, payload, 13), 0);
  EXPECT_EQ(fromLength, static_cast<int>(sizeof(sockaddr_in)));
  EXPECT_EQ(from.sin_family, AF_INET);
  EXPECT_NE(from.sin_port, 0);

  // A datagram larger than the buffer: the start is delivered, the rest is lost, as on Windows.
  EXPECT_EQ(sendto(sender, "0123456789", 10, 0, reinterpret_cast<sockaddr*>(&listenerAddress), sizeof listenerAddress), 10);
  EXPECT_EQ(recvfrom(listener, buffer, 4, 0, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  EXPECT_EQ(std::string(buffer, 4), "0123");

  ULONG nonBlocking = 1;
  EXPECT_EQ(ioctlsocket(listener, FIONBIO, &nonBlocking), 0);
  EXPECT_EQ(recvfrom(listener, buffer, sizeof buffer, 0, nullptr, nullptr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

  EXPECT_EQ(closesocket(sender), 0);
  EXPECT_EQ(closesocket(listener), 0);
}

TEST_F(WinsockTest, ErrorsHaveTheirWinsockNumbers) {
  sockaddr_in taken{};
  SOCKET first = BoundUdp(&taken);
  SOCKET second = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(bind(second, reinterpret_cast<sockaddr*>(&taken), sizeof taken), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  EXPECT_EQ(bind(second, reinterpret_cast<sockaddr*>(&taken), 8), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  sockaddr_in foreign = Loopback();
  foreign.sin_addr.s_addr = inet_addr("192.0.2.1");
  EXPECT_EQ(bind(second, reinterpret_cast<sockaddr*>(&foreign), sizeof foreign), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
  EXPECT_EQ(closesocket(second), 0);
  EXPECT_EQ(closesocket(second), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(sendto(second, "x", 1, 0, reinterpret_cast<sockaddr*>(&taken), sizeof taken), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(socket(32, SOCK_STREAM, 3), INVALID_SOCKET);  // no radio family yet
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  EXPECT_EQ(socket(AF_INET, 5, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAESOCKTNOSUPPORT);
  EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, IPPROTO_TCP), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEPROTONOSUPPORT);
  closesocket(first);
}

TEST_F(WinsockTest, ClosingWakesABlockedReceiver) {
  sockaddr_in where{};
  SOCKET s = BoundUdp(&where);
  int result = 0, error = 0;
  std::thread receiver([&] {
    char buffer[8];
    result = recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr);
    error = WSAGetLastError();
  });
  EXPECT_EQ(closesocket(s), 0);
  receiver.join();
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_TRUE(error == WSAEINTR || error == WSAENOTSOCK) << error;  // closed while, or before, it waited
}

TEST(WinsockAddresses, ByteOrderAndDottedText) {
  EXPECT_EQ(htons(0x9426), 0x2694);
  EXPECT_EQ(ntohs(htons(37926)), 37926);
  EXPECT_EQ(htonl(0xC0A80105u), 0x0501A8C0u);
  EXPECT_EQ(ntohl(htonl(0x7F000003u)), 0x7F000003u);
  struct Case {
    const char* text;
    ULONG hostOrder;
  };
  const Case cases[] = {
      {"192.168.1.5", 0xC0A80105u}, {"127.0.0.1", 0x7F000001u}, {"0x7f.1", 0x7F000001u},
      {"10.0.258", 0x0A000102u},    {"017.0.0.1", 0x0F000001u},  {"3232235781", 0xC0A80105u},
      {"1.2.3.4 ", 0x01020304u},
  };
  for (const auto& c : cases) EXPECT_EQ(ntohl(inet_addr(c.text)), c.hostOrder) << c.text;
  for (const char* bad : {"", "256.1.1.1", "1.2.3.4.5", "a.b.c.d", "1..2", "09.1.1.1", "1.2.3.4x"})
    EXPECT_EQ(inet_addr(bad), INADDR_NONE) << bad;
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

// A stand-in family shows the seam the radio's sockets will use.
class EchoFamily final : public platform::net::SocketImpl {
 public:
  int Bind(const sockaddr*, int) override { return 0; }
  int SendTo(const char*, int length, int, const sockaddr*, int, int* sent) override {
    *sent = length;
    return 0;
  }
  int RecvFrom(char*, int, int, sockaddr*, int*, int* received) override {
    *received = 0;
    return WSAEWOULDBLOCK;
  }
  int GetSockName(sockaddr*, int*) override { return WSAEINVAL; }
  int SetNonBlocking(bool) override { return 0; }
  void Cancel() override {}
};

TEST_F(WinsockTest, OtherFamiliesPlugIn) {
  platform::net::RegisterAddressFamily(99, [](int, int, std::unique_ptr<platform::net::SocketImpl>* out) {
    *out = std::make_unique<EchoFamily>();
    return 0;
  });
  SOCKET s = socket(99, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(sendto(s, "abc", 3, 0, nullptr, 0), 3);
  EXPECT_EQ(closesocket(s), 0);
}

}  // namespace
