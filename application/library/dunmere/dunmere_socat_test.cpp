// A stream peer that is not ours: Debian's socat on the far side of the TCP bridge, a machine of
// its own on the air. socat echoes what a client channel of the library sends to the bridge's
// serial-port service (found by class), and feeds a file into a server channel of the library
// through the bridge's TCP port. Real clock: every wait is for a line, an event or the data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/library/dunmere/dunmere_api.h"
#include "application/library/dunmere/dunmere_test_support.h"
#include "platform/testing/child_process.h"

namespace dunmere {
namespace {

using platform::radio::Bytes;
using platform::radio::winradio::testing::Fnv;
using platform::radio::winradio::testing::Pattern;
using platform::testing::ChildProcess;

constexpr std::size_t kSocatBytes = 18 * testing::kSendSize;  // about a megabyte, in whole sends

// A program started for the test (standard error joined to its output), ended when the object goes.
std::unique_ptr<ChildProcess> StartPeerProgram(const std::vector<std::string>& arguments) {
  std::string error;
  auto child = ChildProcess::Start(arguments, {}, &error);
  EXPECT_TRUE(child) << error;
  return child;
}

std::unique_ptr<ChildProcess> StartSocat(const std::string& arguments) {
  return StartPeerProgram({"/bin/sh", "-c", "exec socat -d -d " + arguments + " 2>&1"});
}

// The next line of the program's output that contains `marker`, from the marker on; empty when
// the program ended first.
std::string LineWith(ChildProcess& child, const std::string& marker) {
  for (;;) {
    const std::optional<std::string> line = child.WaitLine("", platform::testing::kReadyMs);
    if (!line) return "";
    const std::size_t at = line->find(marker);
    if (at != std::string::npos) return line->substr(at);
  }
}

std::uint16_t NumberAfter(const std::string& text, const std::string& key) {
  if (text.rfind(key, 0) != 0) return 0;
  return static_cast<std::uint16_t>(std::strtoul(text.c_str() + key.size(), nullptr, 10));
}

std::unique_ptr<ChildProcess> StartBridge(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), PLATFORM_RADIO_BRIDGE_PATH);
  return StartPeerProgram(arguments);
}

using DunmereAndSocat = testing::DunmereMachines;

// socat echoes on 127.0.0.1; the bridge offers the serial port and hands its connections to
// socat; A's client of service 4 finds the bridge's record by class and gets back every byte it
// sent, in order, one event 6 per send.
TEST_F(DunmereAndSocat, SocatBehindTheBridgeEchoesAMegabyteToAClientChannel) {
  auto socat = StartSocat("TCP-LISTEN:0,bind=127.0.0.1 PIPE");
  ASSERT_TRUE(socat);
  const std::uint16_t tcpPort = NumberAfter(LineWith(*socat, "listening on AF=2 "), "listening on AF=2 127.0.0.1:");
  ASSERT_NE(tcpPort, 0) << socat->Describe();

  auto bridge = StartBridge({"--name", "Bridge", "--offer", "serial", "--to-tcp", std::to_string(tcpPort)});
  ASSERT_TRUE(bridge);
  const auto bridgeAddr = platform::radio::BdAddr::Parse(LineWith(*bridge, "address ").substr(8));
  ASSERT_TRUE(bridgeAddr) << bridge->Describe();
  ASSERT_NE(NumberAfter(LineWith(*bridge, "channel "), "channel "), 0) << bridge->Describe();

  std::uint8_t user = 0;
  ASSERT_EQ(BTRF_RegisterUser(&testing::RecordUserEvent, &user), RF_SUCCESS);
  std::uint8_t bridgeBytes[6] = {};
  testing::AddressBytesOf(*bridgeAddr, bridgeBytes);
  std::uint32_t device = 0;
  ASSERT_EQ(BTDDB_AddDevice(bridgeBytes, 0, &device), RF_SUCCESS);
  std::uint8_t channel = 0xFF;
  ASSERT_EQ(BTRF_OpenClientChannel(user, device, 0, 4096, 0, 8, &channel, 4), RF_PENDING);
  ASSERT_TRUE(log_.WaitForEvents(1));
  const auto opened = log_.Events()[0];
  ASSERT_EQ(opened.type, RFCOMM_EVT_OPEN) << bridge->Describe() << socat->Describe();
  EXPECT_EQ(std::memcmp(opened.peer, bridgeBytes, 6), 0);

  const Bytes out = Pattern(kSocatBytes, 21);
  AlphaSends(channel, out);
  ASSERT_TRUE(log_.WaitForBytes(kSocatBytes)) << bridge->Describe() << socat->Describe();
  EXPECT_EQ(log_.Checksum(), Fnv(out.data(), out.size()));
  ASSERT_TRUE(log_.WaitForEvents(1 + kSocatBytes / testing::kSendSize));
  std::vector<std::uintptr_t> expected;
  for (std::uintptr_t n = 0; n < kSocatBytes / testing::kSendSize; ++n) expected.push_back(n);
  EXPECT_EQ(Handled(), expected);

  // socat ends its connection when the bridge's ends; closing ours gives event 4.
  EXPECT_EQ(BTRF_CloseChannel(channel), RF_PENDING);
  ASSERT_TRUE(log_.WaitForType(RFCOMM_EVT_CLOSED));
}

// The bridge listens on 127.0.0.1 and connects each TCP client to A's server channel; socat sends
// a file there and ends. The server indicates the bridge, accepts, receives the file whole and
// gets event 3 when the bridge closes after the last byte.
TEST_F(DunmereAndSocat, SocatThroughTheBridgeFeedsAServerChannel) {
  std::uint8_t user = 0, channel = 0xFF;
  ASSERT_NO_FATAL_FAILURE(RegisterServer16(31, &user, &channel));
  const std::uint16_t port = BTRF_GetRfcommPort(channel);

  auto bridge = StartBridge({"--tcp-listen", "0", "--to", alphaAddr_.ToString() + ":" + std::to_string(port)});
  ASSERT_TRUE(bridge);
  const auto bridgeAddr = platform::radio::BdAddr::Parse(LineWith(*bridge, "address ").substr(8));
  ASSERT_TRUE(bridgeAddr) << bridge->Describe();
  const std::uint16_t tcpPort = NumberAfter(LineWith(*bridge, "tcp "), "tcp ");
  ASSERT_NE(tcpPort, 0) << bridge->Describe();

  const Bytes in = Pattern(kSocatBytes, 22);
  const std::filesystem::path file = airFolder_ / "socat-feed.bin";
  {
    std::ofstream stream(file, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
    ASSERT_TRUE(stream.good());
  }
  auto socat = StartSocat("-u OPEN:" + file.string() + " TCP:127.0.0.1:" + std::to_string(tcpPort));
  ASSERT_TRUE(socat);

  ASSERT_TRUE(log_.WaitForEvents(1)) << bridge->Describe() << socat->Describe();
  const auto indicated = log_.Events()[0];
  ASSERT_EQ(indicated.type, RFCOMM_EVT_OPEN_IND);
  EXPECT_EQ(indicated.userValue, 31u);
  std::uint8_t bridgeBytes[6] = {};
  testing::AddressBytesOf(*bridgeAddr, bridgeBytes);
  EXPECT_EQ(std::memcmp(indicated.peer, bridgeBytes, 6), 0);
  ASSERT_EQ(BTRF_AcceptChannel(channel), RF_SUCCESS);

  ASSERT_TRUE(log_.WaitForBytes(kSocatBytes)) << bridge->Describe() << socat->Describe();
  EXPECT_EQ(log_.Checksum(), Fnv(in.data(), in.size()));
  ASSERT_TRUE(log_.WaitForType(RFCOMM_EVT_CLOSE_IND)) << bridge->Describe() << socat->Describe();
  EXPECT_EQ(log_.Types(), (std::vector<int>{RFCOMM_EVT_OPEN_IND, RFCOMM_EVT_OPEN, RFCOMM_EVT_CLOSE_IND}));
  EXPECT_EQ(socat->WaitExit(platform::testing::kReadyMs), 0) << socat->Describe();
  EXPECT_EQ(BTRF_DeregisterService(user, 16), RF_SUCCESS);
}

}  // namespace
}  // namespace dunmere
