// Application-driven L2CAP through the radio service: B's process registers a PSM and answers
// each step of A's channel itself.
#include "platform/radio/service/service_test_support.h"

namespace platform::radio::service::testing {
namespace l2cap_app {

// The next event of the registration that is not a congestion report.
L2capAppEvent NextEvent(RadioClient& client, std::uint32_t registration) {
  L2capAppEvent event;
  do {
    EXPECT_EQ(client.L2capAppWaitEvent(registration, kWaitMs, &event), ERROR_SUCCESS);
  } while (event.kind == L2capAppEventKind::kCongestion);
  return event;
}

TEST_F(TwoMachines, AnApplicationDrivenChannelIsAnsweredStepByStepByItsRegistrationOnly) {
  const std::array<std::uint8_t, 16> id = {0x11, 0x22};
  std::uint32_t allocated = 0, again = 0;
  std::uint16_t psm = 0, same = 0;
  ASSERT_EQ(bravo_->L2capAppAllocatePsm(id, &allocated, &psm), ERROR_SUCCESS);
  ASSERT_NE(psm, 0);
  ASSERT_EQ(bravo_->L2capAppAllocatePsm(id, &again, &same), ERROR_SUCCESS);
  EXPECT_EQ(same, psm);  // the same service id, the same PSM
  std::uint32_t registration = 0, other = 0, twice = 0;
  ASSERT_EQ(bravo_->L2capAppRegister(psm, &registration), ERROR_SUCCESS);
  EXPECT_EQ(bravo_->L2capAppRegister(psm, &twice), ERROR_ALREADY_EXISTS);
  ASSERT_EQ(bravo_->L2capAppRegister(static_cast<std::uint16_t>(psm + 2), &other), ERROR_SUCCESS);

  std::uint16_t result = 0xFFFF;
  std::uint32_t channel = 0;
  std::thread opener([&] { EXPECT_EQ(alpha_->L2capOpen(bravoAddr_, psm, 800, &result, &channel), ERROR_SUCCESS); });
  const L2capAppEvent indication = NextEvent(*bravo_, registration);
  ASSERT_EQ(indication.kind, L2capAppEventKind::kConnectInd);
  EXPECT_EQ(indication.value, psm);
  EXPECT_EQ(indication.peer, alphaAddr_);
  const std::uint16_t cid = indication.cid;
  bool done = false;
  // Another registration's calls do not reach the channel.
  EXPECT_EQ(bravo_->L2capAppConnectRsp(other, alphaAddr_, indication.identifier, cid, 0, 0, &done), ERROR_NOT_FOUND);
  ASSERT_EQ(bravo_->L2capAppConnectRsp(registration, alphaAddr_, indication.identifier, cid, 0, 0, &done),
            ERROR_SUCCESS);
  EXPECT_TRUE(done);
  L2capAppConfig ours;
  ours.mtuPresent = true;
  ours.mtu = 700;
  ASSERT_EQ(bravo_->L2capAppConfigReq(registration, cid, ours, &done), ERROR_SUCCESS);
  EXPECT_TRUE(done);
  for (int answered = 0; answered < 2;) {
    const L2capAppEvent event = NextEvent(*bravo_, registration);
    if (event.kind == L2capAppEventKind::kConfigInd) {
      EXPECT_EQ(event.config.mtu, 800);
      L2capAppConfig accept;
      accept.mtuPresent = true;
      accept.mtu = event.config.mtu;
      ASSERT_EQ(bravo_->L2capAppConfigRsp(registration, cid, accept, &done), ERROR_SUCCESS);
      EXPECT_TRUE(done);
      ++answered;
    } else {
      ASSERT_EQ(event.kind, L2capAppEventKind::kConfigCfm);
      EXPECT_EQ(event.config.result, 0);
      ++answered;
    }
  }
  opener.join();
  ASSERT_EQ(result, 0);
  L2capChannelInfo info;
  ASSERT_EQ(alpha_->L2capGetInfo(channel, &info), ERROR_SUCCESS);
  EXPECT_EQ(info.peerMtu, 700);

  // Data both ways; a write over A's MTU fails, one naming another registration is not found.
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  bool queued = false;
  ASSERT_EQ(alpha_->L2capSend(channel, hello, &queued), ERROR_SUCCESS);
  const L2capAppEvent data = NextEvent(*bravo_, registration);
  EXPECT_EQ(data.kind, L2capAppEventKind::kData);
  EXPECT_EQ(data.data, hello);
  std::uint8_t written = 0xFF;
  EXPECT_EQ(bravo_->L2capAppWrite(other, cid, 0, hello, &written), ERROR_NOT_FOUND);
  ASSERT_EQ(bravo_->L2capAppWrite(registration, cid, 0, Bytes(801, 1), &written), ERROR_SUCCESS);
  EXPECT_EQ(written, 0);
  ASSERT_EQ(bravo_->L2capAppWrite(registration, cid, 0, hello, &written), ERROR_SUCCESS);
  EXPECT_EQ(written, 1);
  bool got = false;
  Bytes sdu;
  ASSERT_EQ(alpha_->L2capReceive(channel, kWaitMs, &got, &sdu), ERROR_SUCCESS);
  EXPECT_EQ(sdu, hello);
  L2capAppStats stats;
  ASSERT_EQ(bravo_->L2capAppGetStats(registration, cid, &stats), ERROR_SUCCESS);
  EXPECT_EQ(stats.bytesReceived, hello.size());
  // Another process names the channel by its owner, CID and peer: only all three together reach it.
  const auto self = static_cast<std::uint32_t>(getpid());
  L2capAppStats foreign;
  ASSERT_EQ(bravo_->ForeignL2capStats(self, cid, alphaAddr_, &foreign), ERROR_SUCCESS);
  EXPECT_EQ(foreign.bytesReceived, hello.size());
  EXPECT_EQ(foreign.bytesSent, stats.bytesSent);
  EXPECT_EQ(bravo_->ForeignL2capStats(self + 1, cid, alphaAddr_, &foreign), ERROR_NOT_FOUND);
  EXPECT_EQ(bravo_->ForeignL2capStats(self, static_cast<std::uint16_t>(cid + 1), alphaAddr_, &foreign),
            ERROR_NOT_FOUND);
  EXPECT_EQ(bravo_->ForeignL2capStats(self, cid, bravoAddr_, &foreign), ERROR_NOT_FOUND);
  EXPECT_EQ(bravo_->ForeignL2capClose(self + 1, cid, alphaAddr_), ERROR_NOT_FOUND);

  // A's close: the disconnection waits for B's acknowledgement.
  ASSERT_EQ(alpha_->Close(channel), ERROR_SUCCESS);
  const L2capAppEvent gone = NextEvent(*bravo_, registration);
  ASSERT_EQ(gone.kind, L2capAppEventKind::kDisconnectInd);
  EXPECT_EQ(gone.value, 1);
  ASSERT_EQ(bravo_->L2capAppDisconnectRsp(registration, cid, &done), ERROR_SUCCESS);
  EXPECT_TRUE(done);

  // Closing the registration gives the PSM up: A's channel is refused.
  ASSERT_EQ(bravo_->Close(registration), ERROR_SUCCESS);
  ASSERT_EQ(alpha_->L2capOpen(bravoAddr_, psm, 800, &result, &channel), ERROR_SUCCESS);
  EXPECT_EQ(result, static_cast<std::uint16_t>(L2capResult::kPsmNotSupported));
  EXPECT_EQ(bravo_->Close(other), ERROR_SUCCESS);
  EXPECT_EQ(bravo_->Close(allocated), ERROR_SUCCESS);
  EXPECT_EQ(bravo_->Close(again), ERROR_SUCCESS);
}

}  // namespace l2cap_app
}  // namespace platform::radio::service::testing
