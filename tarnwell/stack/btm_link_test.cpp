// The device manager's link and SCO commands between two machines on one served air: machine A is
// this process's stack server, machine B a radio service reached through its client. Real clock:
// waits are for events, with a generous deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/radio/capture/capture_decoders.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_link_commands.h"
#include "tarnwell/stack/esco_record_test_support.h"
#include "tarnwell/stack/radio_machines_fixture.h"

namespace tarnwell {
namespace link_test {

constexpr auto kLinkWait = std::chrono::seconds(60);
constexpr std::uint16_t kSdpPsm = 1;

// What A's SCO and role callbacks heard.
struct Heard {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<UINT32, UINT16>> sco;  // event code (14 up, 15 down), SCO index
  std::vector<UINT8> roleSwitches;
  std::vector<std::vector<UINT8>> esco;  // eSCO event byte, then its data (address, class, link type)

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, kLinkWait, pred);
  }
  bool HeardSco(UINT32 code, UINT16 index) {
    return WaitFor([&] {
      for (const auto& [c, i] : sco)
        if (c == code && i == index) return true;
      return false;
    });
  }
};
Heard* g_heard = nullptr;

void ScoUp(UINT16 index) {
  std::lock_guard<std::mutex> guard(g_heard->lock);
  g_heard->sco.emplace_back(14, index);
  g_heard->changed.notify_all();
}

void ScoDown(UINT16 index) {
  std::lock_guard<std::mutex> guard(g_heard->lock);
  g_heard->sco.emplace_back(15, index);
  g_heard->changed.notify_all();
}

void EscoHeard(UINT8 event, const UINT8* data) {
  std::lock_guard<std::mutex> guard(g_heard->lock);
  std::vector<UINT8> heard{event};
  heard.insert(heard.end(), data, data + 10);
  g_heard->esco.push_back(std::move(heard));
  g_heard->changed.notify_all();
}

void RoleSwitched(UINT8 status) {
  std::lock_guard<std::mutex> guard(g_heard->lock);
  g_heard->roleSwitches.push_back(status);
}

class LinkCommands : public testing::RadioMachines {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    btm::testing::ResetCommands();
    g_heard = &heard_;
    RadioMachines::SetUp();
    ASSERT_NO_FATAL_FAILURE(BeforeStart());
    ASSERT_TRUE(StartStack());
    UINT8 local[6] = {};
    ASSERT_TRUE(BTM_ReadLocalBdAddr(local));
    std::memcpy(alpha_.bytes.data(), local, 6);
  }

  void TearDown() override {
    RadioMachines::TearDown();
    btm::testing::Reset();
    g_heard = nullptr;
  }

  virtual void BeforeStart() {}

  // B opens an ACL link to A (through an L2CAP channel to A's SDP server).
  void BravoConnects() {
    std::uint16_t result = 0xFFFF;
    std::uint32_t channel = 0;
    ASSERT_EQ(bravo_->L2capOpen(alpha_, kSdpPsm, 672, &result, &channel), ERROR_SUCCESS);
    ASSERT_EQ(result, 0);
  }

  const UINT8* bravo() const { return bravoAddr_.bytes.data(); }

  Heard heard_;
  platform::hci::BdAddr alpha_;
};

TEST_F(LinkCommands, SniffRoleSupervisionPacketTypesAndCountsOnALink) {
  const UINT8 nobody[6] = {0x00, 0x1B, 0xDC, 7, 7, 7};
  EXPECT_EQ(BTM_GetNumAclLinks(), 0);
  EXPECT_FALSE(BTM_IsAclConnectionUp(bravo()));
  ASSERT_NO_FATAL_FAILURE(BravoConnects());
  EXPECT_EQ(BTM_GetNumAclLinks(), 1);
  EXPECT_TRUE(BTM_IsAclConnectionUp(bravo()));
  EXPECT_FALSE(BTM_IsAclConnectionUp(nobody));

  UINT8 mode = 0xEE;
  EXPECT_EQ(BTM_SetSniffMode(bravo(), 0x0800, 0x0400, 4, 1), BTM_SUCCESS);
  EXPECT_EQ(BTM_ReadAclMode(bravo(), &mode), BTM_SUCCESS);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(BTM_CancelSniffMode(bravo()), BTM_SUCCESS);
  EXPECT_EQ(BTM_ReadAclMode(bravo(), &mode), BTM_SUCCESS);
  EXPECT_EQ(mode, 0);
  mode = 0xEE;
  EXPECT_EQ(BTM_ReadAclMode(nobody, &mode), BTM_NO_RESOURCES);
  EXPECT_EQ(mode, 0xEE) << "the mode is written only on success";

  // A accepted B's link as slave: the switch to master is reported once, with its outcome.
  EXPECT_EQ(BTM_SwitchRole(bravo(), 0, RoleSwitched), BTM_SUCCESS);
  EXPECT_EQ(BTM_SwitchRole(nobody, 0, RoleSwitched), BTM_NO_RESOURCES);
  {
    std::lock_guard<std::mutex> guard(heard_.lock);
    EXPECT_EQ(heard_.roleSwitches, (std::vector<UINT8>{BTM_SUCCESS, BTM_NO_RESOURCES}));
  }

  EXPECT_EQ(BTM_SetLinkSuperTout(bravo(), 0x3E80), BTM_SUCCESS);
  EXPECT_EQ(BTM_SetLinkSuperTout(nobody, 0x3E80), BTM_NO_RESOURCES);
  EXPECT_EQ(BTM_SetPacketTypes(bravo(), 0xCC18), BTM_SUCCESS);
  EXPECT_EQ(BTM_SetPacketTypes(bravo(), 0x0001), BTM_NO_RESOURCES) << "no ACL packet type: the radio refuses";
  EXPECT_EQ(BTM_CancelParkMode(bravo()), BTM_NO_RESOURCES) << "the link is not parked";
  INT8 rssi = 0;
  EXPECT_TRUE(BTM_ReadRSSI(bravo(), &rssi));
  EXPECT_FALSE(BTM_ReadRSSI(nobody, &rssi));
}

TEST_F(LinkCommands, ASCOLinkRaisesUpAndDownEventsForItsIndex) {
  UINT16 index = 0xEEEE;
  ASSERT_EQ(BTM_CreateSco(bravo(), 1, 0x80, &index, ScoUp, ScoDown), BTM_CMD_STARTED);
  ASSERT_EQ(index, 0);
  ASSERT_TRUE(heard_.HeardSco(14, 0));
  const UINT8* peer = BTM_ReadScoBdAddr(0);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(std::memcmp(peer, bravo(), 6), 0);
  EXPECT_EQ(BTM_GetNumAclLinks(), 1) << "the SCO link brought its ACL link";
  EXPECT_EQ(BTM_RemoveSco(0), BTM_SUCCESS);
  ASSERT_TRUE(heard_.HeardSco(15, 0));
}

// A listening index with eSCO events hears B's request and answers it: refused with "limited
// resources" B's link fails with that reason; accepted with a record, the record is what A's radio
// offers (an air coding B does not speak fails the link); a record the radio cannot offer leaves
// the set parameters, and the link comes up on the index.
TEST_F(LinkCommands, AnIncomingSCORequestWaitsForTheApplicationsAnswer) {
  UINT16 index = 0xEEEE;
  ASSERT_EQ(BTM_CreateSco(bravo(), 0, 0x80, &index, ScoUp, ScoDown), BTM_CMD_STARTED);
  ASSERT_EQ(index, 0);
  ASSERT_EQ(BTM_EScoRegEvents(0, EscoHeard), BTM_SUCCESS);
  tBTM_ESCO_PARAMS transparent = testing::EscoRecord(0x0388);
  transparent.voice_contfmt = 0x0063;
  const tBTM_ESCO_PARAMS noPacketTypes = testing::EscoRecord(0x0380);  // the radio cannot offer it
  const struct {
    UINT8 answer;
    const tBTM_ESCO_PARAMS* record;
    std::uint8_t linkStatus;  // what B hears
  } answers[] = {{0x0D, nullptr, 0x0D}, {0x00, &transparent, 0x20}, {0x00, &noPacketTypes, 0x00}};
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    SCOPED_TRACE(i);
    std::uint8_t hciStatus = 0xFF;
    std::uint32_t link = 0;
    DWORD called = ERROR_GEN_FAILURE;
    std::thread bravoCalls([&] { called = bravo_->ScoConnect(alpha_, &hciStatus, &link); });
    const bool asked = heard_.WaitFor([&] { return heard_.esco.size() == i + 1; });
    EXPECT_TRUE(asked);
    if (asked) {
      std::lock_guard<std::mutex> guard(heard_.lock);
      EXPECT_EQ(heard_.esco[i][0], BTM_ESCO_CONN_REQ_EVT);
      EXPECT_EQ(std::memcmp(heard_.esco[i].data() + 1, bravo(), 6), 0);
    }
    BTM_EScoConnRsp(0, answers[i].answer, answers[i].record);
    bravoCalls.join();
    EXPECT_EQ(called, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(hciStatus, answers[i].linkStatus);
  }
  ASSERT_TRUE(heard_.HeardSco(14, 0));
  EXPECT_EQ(BTM_EScoRegEvents(0, nullptr), BTM_SUCCESS);
  EXPECT_EQ(BTM_EScoRegEvents(3, EscoHeard), BTM_ILLEGAL_VALUE);
}

// Machine A's radio writes a capture, read by the independent decoders.
class CapturedLinkCommands : public LinkCommands {
 protected:
  void BeforeStart() override {
    capture_ = a_.root() / "alpha.btsnoop";
    CaptureAlpha(capture_);
  }
  std::filesystem::path capture_;
};

// The eSCO mode decides what A's radio asks for in its next Setup Synchronous Connection: SCO
// mode 64 kb/s CVSD (voice setting 0x0060) on the HV packets that the create call names, eSCO mode
// the caller's record whatever the call names. The stack's stop gives the radio its own
// parameters back. tshark reads the commands off the air; btmon reads the whole capture.
TEST_F(CapturedLinkCommands, TheEscoModeDecidesTheRadiosSynchronousConnection) {
  if (!platform::radio::capture::HasProgram("tshark") || !platform::radio::capture::HasProgram("btmon"))
    GTEST_SKIP() << "tshark or btmon is not installed (tools/setup installs them)";
  const tBTM_ESCO_PARAMS esco = testing::EscoRecord(0x0388);  // EV3, no EDR packets
  const struct {
    const char* what;
    bool restart;  // the stack stops and starts again first
    UINT8 mode;
    const tBTM_ESCO_PARAMS* params;
    UINT16 packetTypes;  // BTM_CreateSco's: HV1 0x20, HV2 0x40, HV3 0x80
    const char* setup;   // what tshark reads of the radio's command
  } links[] = {
      {"SCO mode, HV3", false, BTM_ESCO_MODE_SCO, nullptr, 0x80, "8000\t8000\t65535\t0\t0x0004\t0\t1\t1\t0\t0"},
      {"SCO mode, HV1 and HV2", false, BTM_ESCO_MODE_SCO, nullptr, 0x60, "8000\t8000\t65535\t0\t0x0003\t0\t1\t1\t0\t0"},
      {"eSCO mode", false, BTM_ESCO_MODE_ESCO, &esco, 0x80, "8000\t8000\t10\t1\t0x0388\t0\t1\t1\t0\t0"},
      {"after the stack's stop", true, 0, nullptr, 0x80, "8000\t8000\t65535\t255\t0x0004\t0\t1\t1\t0\t0"},
  };
  std::vector<std::string> expected;
  for (const auto& l : links) {
    SCOPED_TRACE(l.what);
    if (l.restart) {
      StopStack();
      ASSERT_TRUE(StartStack());
    } else {
      ASSERT_EQ(BTM_SetEScoMode(l.mode, l.params), BTM_SUCCESS);
    }
    UINT16 index = 0xEEEE;
    ASSERT_EQ(BTM_CreateSco(bravo(), 1, l.packetTypes, &index, ScoUp, ScoDown), BTM_CMD_STARTED);
    ASSERT_TRUE(heard_.HeardSco(14, index));
    EXPECT_EQ(BTM_RemoveSco(index), BTM_SUCCESS);
    ASSERT_TRUE(heard_.HeardSco(15, index));
    std::lock_guard<std::mutex> guard(heard_.lock);
    heard_.sco.clear();
    expected.push_back(l.setup);
  }
  EXPECT_EQ(BTM_SetEScoMode(1, &esco), BTM_ILLEGAL_VALUE) << "the radio knows modes 0 and 2 only";

  const auto setups = platform::radio::capture::TsharkFields(
      capture_, "bthci_cmd.opcode == 0x0428",
      {"bthci_cmd.tx_bandwidth", "bthci_cmd.rx_bandwidth", "bthci_cmd.max_latency_ms", "bthci_cmd.retransmission_effort",
       "bthci_cmd.sco_packet_type", "bthci_cmd.voice.input_coding", "bthci_cmd.voice.input_data_format",
       "bthci_cmd.voice.input_sample_size", "bthci_cmd.voice.linear_pcm_bit_pos", "bthci_cmd.voice.air_coding_format"});
  EXPECT_EQ(setups, expected);
  platform::radio::capture::ExpectBtmonDecodes(capture_);
}

}  // namespace link_test
}  // namespace tarnwell
