// The device manager's link and SCO commands in Windows-stack mode, two machines on one served
// air: machine A is this process with the Windows radio library and the AV add-on driver over its
// radio service, machine B a radio service reached through its client. Real clock: waits are for
// events, with a generous deadline.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/kernel/libraries.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/drivers/drivers.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/winradio_library.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_link_commands.h"
#include "tarnwell/stack/esco_record_test_support.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/radio_machines_fixture.h"

namespace tarnwell {
namespace link_ms_test {

namespace drivers = platform::radio::drivers;
namespace winradio = platform::radio::winradio;

constexpr std::uint16_t kSdpPsm = 1;
constexpr DWORD kLinkWaitMs = 60000;
const UINT8 kNobody[6] = {0x00, 0x1B, 0xDC, 7, 7, 7};

class MsLinkCommands : public testing::RadioMachines {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    RadioMachines::SetUp();
    capture_ = a_.root() / "alpha.btsnoop";
    ASSERT_NO_FATAL_FAILURE(CaptureAlpha(capture_));
    winradio::RegisterWindowsRadioLibrary();
    platform::kernel::SetLibraryPresent(winradio::kLibraryName, true);
    CMSBTStack::Reload();
    MsResetForTesting();
    ASSERT_TRUE(BTM_DetectMsDevice());
    BD_ADDR local = {};
    MsGetLocalAddress(local);
    std::memcpy(alpha_.bytes.data(), local, 6);
  }

  void TearDown() override {
    drivers::SetDriverState("ZYNAVDT", drivers::DriverState::kPresent);
    platform::kernel::SetLibraryPresent(winradio::kLibraryName, false);
    platform::kernel::SetLibraryPresent(winradio::kOlderLibraryName, false);
    CMSBTStack::Reload();
    MsResetForTesting();
    winradio::DropRadio();
    RadioMachines::TearDown();
    btm::testing::Reset();
  }

  // B opens an ACL link to A (through an L2CAP channel to A's SDP server).
  void BravoConnects() {
    std::uint16_t result = 0xFFFF;
    std::uint32_t channel = 0;
    ASSERT_EQ(bravo_->L2capOpen(alpha_, kSdpPsm, 672, &result, &channel), ERROR_SUCCESS);
    ASSERT_EQ(result, 0);
  }

  // The mode of A's link to B as A's radio sees it.
  std::uint8_t AlphaLinkMode() {
    std::uint8_t mode = 0xEE, role = 0xEE;
    const auto radio = winradio::Radio();
    EXPECT_TRUE(radio);
    if (radio) {
      EXPECT_EQ(radio->LinkState(bravoAddr_, &mode, &role), ERROR_SUCCESS);
    }
    return mode;
  }

  // Waits until A's radio sees its link to B in the mode (B's mode change reaches A on its own).
  bool AlphaLinkModeBecomes(std::uint8_t mode) {
    const DWORD start = GetTickCount();
    while (AlphaLinkMode() != mode) {
      if (GetTickCount() - start > kLinkWaitMs) return false;
      Sleep(1);
    }
    return true;
  }

  const UINT8* bravo() const { return bravoAddr_.bytes.data(); }

  std::filesystem::path capture_;
  platform::hci::BdAddr alpha_;
};

// Sniff ends through the AV add-on driver; the ACL mode and supervision time-out answer from
// Windows without a driver call; every add-on failure is 6.
TEST_F(MsLinkCommands, SniffEndsThroughTheAddOnDriverAndTheOtherLinkCallsAnswerFromWindows) {
  winradio::StoreDevice(bravoAddr_, 0x5A020C, "Bravo");  // A's Windows stack has seen B, as an inquiry leaves it
  UINT8 mode = 0xEE;
  EXPECT_EQ(BTM_ReadAclMode(bravo(), &mode), BTM_SUCCESS);
  EXPECT_EQ(mode, 0xEE) << "not connected: the mode is left alone";
  ASSERT_NO_FATAL_FAILURE(BravoConnects());
  EXPECT_EQ(BTM_ReadAclMode(bravo(), &mode), BTM_SUCCESS);
  EXPECT_EQ(mode, 0) << "connected: active";
  EXPECT_EQ(BTM_SetLinkSuperTout(bravo(), 0x3E80), BTM_SUCCESS);
  EXPECT_EQ(BTM_SetLinkSuperTout(kNobody, 0x3E80), BTM_SUCCESS) << "nothing is asked of the radio";

  std::uint8_t hciStatus = 0xFF;
  ASSERT_EQ(bravo_->LinkSniff(alpha_, {0x0800, 0x0400, 4, 1}, &hciStatus), ERROR_SUCCESS);
  ASSERT_EQ(hciStatus, 0);
  ASSERT_TRUE(AlphaLinkModeBecomes(2));
  EXPECT_EQ(BTM_CancelSniffMode(bravo()), BTM_SUCCESS);
  EXPECT_EQ(AlphaLinkMode(), 0);
  EXPECT_EQ(BTM_CancelSniffMode(kNobody), BTM_NO_RESOURCES);

  drivers::SetDriverState("ZYNAVDT", drivers::DriverState::kAbsent);
  ASSERT_EQ(bravo_->LinkSniff(alpha_, {0x0800, 0x0400, 4, 1}, &hciStatus), ERROR_SUCCESS);
  ASSERT_TRUE(AlphaLinkModeBecomes(2));
  EXPECT_EQ(BTM_CancelSniffMode(bravo()), BTM_NO_RESOURCES);
  EXPECT_EQ(AlphaLinkMode(), 2) << "without the add-on driver the link stays in sniff";
  EXPECT_EQ(BTM_SetEScoMode(BTM_ESCO_MODE_SCO, nullptr), BTM_NO_RESOURCES);
}

// The eSCO mode sent to the add-on driver is what A's radio offers when it accepts B's voice link:
// a record whose air coding B does not speak fails B's link; the eSCO record and SCO mode (64 kb/s
// CVSD, voice setting 0x0060, HV3) bring it up. tshark reads A's answers off the air.
TEST_F(MsLinkCommands, TheEscoModeIsWhatTheRadioOffersWhenItAccepts) {
  const tBTM_ESCO_PARAMS esco = testing::EscoRecord(0x0388);  // EV3, no EDR packets
  tBTM_ESCO_PARAMS transparent = esco;
  transparent.voice_contfmt = 0x0063;
  EXPECT_EQ(BTM_SetEScoMode(1, &esco), BTM_NO_RESOURCES);
  const struct {
    const char* what;
    UINT8 mode;
    const tBTM_ESCO_PARAMS* params;
    std::uint8_t status;  // of B's link
  } cases[] = {{"transparent air coding", BTM_ESCO_MODE_ESCO, &transparent, 0x20},
               {"eSCO record", BTM_ESCO_MODE_ESCO, &esco, 0},
               {"SCO mode", BTM_ESCO_MODE_SCO, nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(BTM_SetEScoMode(c.mode, c.params), BTM_SUCCESS);
    std::uint8_t hciStatus = 0xFF;
    std::uint32_t link = 0;
    ASSERT_EQ(bravo_->ScoConnect(alpha_, &hciStatus, &link), ERROR_SUCCESS);
    EXPECT_EQ(hciStatus, c.status);
    if (link) {
      EXPECT_EQ(bravo_->Close(link), ERROR_SUCCESS);
    }
  }

  if (!platform::radio::capture::HasProgram("tshark") || !platform::radio::capture::HasProgram("btmon"))
    GTEST_SKIP() << "tshark or btmon is not installed (tools/setup installs them)";
  const auto accepts = platform::radio::capture::TsharkFields(
      capture_, "bthci_cmd.opcode == 0x0429",
      {"bthci_cmd.tx_bandwidth", "bthci_cmd.rx_bandwidth", "bthci_cmd.max_latency_ms", "bthci_cmd.retransmission_effort",
       "bthci_cmd.sco_packet_type", "bthci_cmd.voice.input_data_format", "bthci_cmd.voice.input_sample_size",
       "bthci_cmd.voice.air_coding_format"});
  // The add-on driver takes the basic packet types only (EV3 of 0x0388).
  EXPECT_EQ(accepts, (std::vector<std::string>{"8000\t8000\t10\t1\t0x0008\t1\t1\t3",
                                               "8000\t8000\t10\t1\t0x0008\t1\t1\t0",
                                               "8000\t8000\t65535\t0\t0x0004\t1\t1\t0"}));
  platform::radio::capture::ExpectBtmonDecodes(capture_);
}

// A radio service that went away fails the add-on driver's request once; the next reaches the
// service that starts in its place.
TEST_F(MsLinkCommands, TheAddOnDriverReachesARestartedRadioService) {
  ASSERT_EQ(BTM_SetEScoMode(BTM_ESCO_MODE_SCO, nullptr), BTM_SUCCESS);
  const pid_t alpha = AlphaServicePid();
  ASSERT_GT(alpha, 0);
  platform::testing::EndServiceAndWait(alpha, SIGTERM);
  EXPECT_EQ(BTM_SetEScoMode(BTM_ESCO_MODE_SCO, nullptr), BTM_NO_RESOURCES);
  EXPECT_EQ(BTM_SetEScoMode(BTM_ESCO_MODE_SCO, nullptr), BTM_SUCCESS);
  EXPECT_NE(AlphaServicePid(), alpha);
}

}  // namespace link_ms_test
}  // namespace tarnwell
