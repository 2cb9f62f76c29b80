// The engine against Debian's obexftp and obexftpd, through the radio service's TCP bridge.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tarnwell/stack/obex/interop/bridged_peers.h"
#include "tarnwell/stack/obex/interop/radio_machines.h"
#include "platform/radio/air/hci_packets.h"
#include "platform/radio/rfcomm/port_events.h"

namespace tarnwell::interop {
namespace {

class ObexInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ours_ = machines_.Add(&error);
    ASSERT_GE(ours_, 0) << error;
    folder_ = machines_.root(ours_) / "interop";
    std::filesystem::create_directories(folder_);
  }

  RadioMachines machines_;
  int ours_ = -1;
  std::filesystem::path folder_;
};

TEST_F(ObexInterop, ObexftpdComesUpBehindItsBridge) {
  std::string error;
  auto peer = StartBridgedObexftpd(folder_, &error);
  ASSERT_TRUE(peer.process) << error;
  std::uint32_t port = 0;
  auto& radio = machines_.radio(ours_);
  ASSERT_EQ(radio.PortConnect(peer.address, peer.channel, &port), ERROR_SUCCESS);
  platform::radio::service::PortEvent event;
  ASSERT_EQ(radio.PortWait(port, 0, kReadyMs, &event), ERROR_SUCCESS);
  const platform::hci::Bytes connect{0x80, 0x00, 0x07, 0x10, 0x00, 0x04, 0x00};
  std::uint32_t written = 0;
  ASSERT_EQ(radio.PortWrite(port, connect, &written), ERROR_SUCCESS);
  ASSERT_EQ(radio.PortWait(port, platform::radio::rfcomm::kEventRxChar, kReadyMs, &event), ERROR_SUCCESS);
  platform::hci::Bytes answer;
  ASSERT_EQ(radio.PortRead(port, 64, &answer), ERROR_SUCCESS);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0], 0xA0) << peer.process->Describe();
}

}  // namespace
}  // namespace tarnwell::interop
