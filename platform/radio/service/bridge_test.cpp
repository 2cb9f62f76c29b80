// The TCP bridge, a machine of its own on the air: a machine's RFCOMM client reaches a TCP server
// through the bridge's server channel (found by SDP), and a TCP client reaches a machine's
// server channel through the bridge's TCP port. Bytes both ways, checksummed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/radio/service/service_test_support.h"
#include "platform/radio/service/tcp_bridge.h"
#include "platform/testing/child_process.h"

namespace platform::radio::service::testing {
namespace {

constexpr std::size_t kMegabyte = 1024 * 1024;

// The bridge's program, ended when the object goes.
std::unique_ptr<platform::testing::ChildProcess> StartBridge(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), PLATFORM_RADIO_BRIDGE_PATH);
  std::string error;
  auto bridge = platform::testing::ChildProcess::Start(arguments, {}, &error);
  EXPECT_TRUE(bridge) << error;
  return bridge;
}

// The next line the bridge printed ("address ...", "tcp N", "channel N"), empty at its end.
std::string NextLine(platform::testing::ChildProcess& bridge) {
  return bridge.WaitLine("", platform::testing::kReadyMs).value_or("");
}

// Sends `out` and reads as many bytes on a TCP socket, on two threads.
void ExchangeOverTcp(int fd, const Bytes& out, Checksum* received) {
  std::thread writer([&] {
    std::size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  });
  std::size_t got = 0;
  Bytes buffer(64 * 1024);
  while (got < out.size()) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received->Add(ByteSpan(buffer.data(), static_cast<std::size_t>(n)));
    got += static_cast<std::size_t>(n);
  }
  writer.join();
  EXPECT_EQ(got, out.size());
}

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::uint16_t Value(const std::string& line, const std::string& key) {
  EXPECT_EQ(line.rfind(key + " ", 0), 0u) << line;
  return static_cast<std::uint16_t>(std::strtoul(line.c_str() + key.size() + 1, nullptr, 10));
}

// Pumps a megabyte each way between a radio port and a TCP connection, and compares.
void ExchangeBetween(RadioClient& client, std::uint32_t port, int tcpFd, std::uint32_t seed) {
  PortPump radio{client, port, Pattern(kMegabyte, seed)};
  const Bytes tcpOut = Pattern(kMegabyte, seed + 1);
  Checksum tcpIn;
  std::thread tcp([&] { ExchangeOverTcp(tcpFd, tcpOut, &tcpIn); });
  std::thread writer([&] { radio.Write(); });
  radio.Read(kMegabyte);
  writer.join();
  tcp.join();
  EXPECT_FALSE(radio.failed);
  EXPECT_EQ(radio.sent.value, tcpIn.value);
  Checksum expected;
  expected.Add(tcpOut);
  EXPECT_EQ(radio.received.value, expected.value);
}

bool Holds(const Bytes& raw, const Bytes& part) {
  return std::search(raw.begin(), raw.end(), part.begin(), part.end()) != raw.end();
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An offer, the service class A searches it by and what its record must hold besides its channel.
struct Offer {
  const char* name;
  sdp::Uuid searchedClass;
  std::vector<Bytes> recordHolds;
};

// A machine's RFCOMM client finds each offer by its class, reaches the TCP server through it, and
// both see each other's bytes.
TEST_F(TwoMachines, AMachinesRfcommClientReachesATcpServerThroughTheBridge) {
  Bytes syncMlClass{0x1C};
  syncMlClass.insert(syncMlClass.end(), SyncMlClientClass().Bytes().begin(), SyncMlClientClass().Bytes().end());
  const Bytes obex{0x19, 0x00, 0x08};
  const std::vector<Offer> offers{
      {"opush", sdp::Uuid::From16(0x1105), {{0x19, 0x11, 0x05}, obex, TextBytes("Bridge")}},
      // A SyncML server (a phone) looks for this 128-bit class; the service keeps its own name.
      {"syncml", SyncMlClientClass(), {syncMlClass, obex, TextBytes("SyncML Client")}},
  };
  std::uint32_t seed = 5;
  for (const Offer& offer : offers) {
    SCOPED_TRACE(offer.name);
    // The TCP server.
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 1), 0);
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &size), 0);

    auto bridge =
        StartBridge({"--name", "Bridge", "--offer", offer.name, "--to-tcp", std::to_string(ntohs(address.sin_port))});
    ASSERT_TRUE(bridge);
    const std::string addressLine = NextLine(*bridge);
    const auto bridgeAddr = BdAddr::Parse(addressLine.substr(std::min<std::size_t>(8, addressLine.size())));
    ASSERT_TRUE(bridgeAddr) << bridge->Describe();
    const std::uint8_t channel = static_cast<std::uint8_t>(Value(NextLine(*bridge), "channel"));
    ASSERT_NE(channel, 0);

    // A finds the bridge's service and its channel.
    std::uint8_t status = 0xFF;
    Bytes raw;
    ASSERT_EQ(alpha_->SdpSearchAttributes(*bridgeAddr, {offer.searchedClass}, {sdp::kAllAttributes}, &status, &raw),
              ERROR_SUCCESS);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(Holds(raw, Bytes{0x08, channel}));
    for (const Bytes& part : offer.recordHolds) EXPECT_TRUE(Holds(raw, part)) << ::testing::PrintToString(part);

    std::uint32_t port = 0;
    ASSERT_EQ(alpha_->PortConnect(*bridgeAddr, channel, &port), ERROR_SUCCESS);
    ExpectConnected(*alpha_, port);
    const int accepted = accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);

    ExchangeBetween(*alpha_, port, accepted, seed++);

    // The TCP side ending ends the radio connection.
    close(accepted);
    PortEvent event;
    ASSERT_EQ(alpha_->PortWait(port, rfcomm::kEventConnectionLost, kWaitMs, &event), ERROR_SUCCESS);
    close(server);
  }
}

// The bridge machine's class of device is the one given; an inquiry reports it.
TEST_F(TwoMachines, TheBridgesClassOfDeviceIsTheOneGiven) {
  auto bridge = StartBridge({"--class", "240404", "--tcp-listen", "0", "--to", bravoAddr_.ToString() + ":1"});
  ASSERT_TRUE(bridge);
  const std::string addressLine = NextLine(*bridge);
  const auto bridgeAddr = BdAddr::Parse(addressLine.substr(std::min<std::size_t>(8, addressLine.size())));
  ASSERT_TRUE(bridgeAddr) << bridge->Describe();
  std::vector<FoundDevice> found;
  ASSERT_EQ(alpha_->Inquiry(2, 0, &found), ERROR_SUCCESS);
  auto it = std::find_if(found.begin(), found.end(), [&](const FoundDevice& d) { return d.address == *bridgeAddr; });
  ASSERT_NE(it, found.end());
  EXPECT_EQ(it->classOfDevice, 0x240404u);
}

TEST_F(TwoMachines, ATcpClientReachesAMachinesServerChannelThroughTheBridge) {
  std::uint8_t channel = 0;
  std::uint32_t port = 0;
  ASSERT_EQ(bravo_->AllocateChannel(&channel), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->PortListen(channel, &port), ERROR_SUCCESS);

  auto bridge = StartBridge({"--tcp-listen", "0", "--to", bravoAddr_.ToString() + ":" + std::to_string(channel)});
  ASSERT_TRUE(bridge);
  ASSERT_EQ(NextLine(*bridge).rfind("address ", 0), 0u) << bridge->Describe();
  const std::uint16_t tcpPort = Value(NextLine(*bridge), "tcp");
  ASSERT_NE(tcpPort, 0);

  const int client = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = Loopback(tcpPort);
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ExpectConnected(*bravo_, port);

  ExchangeBetween(*bravo_, port, client, 7);
  close(client);
}

}  // namespace
}  // namespace platform::radio::service::testing
