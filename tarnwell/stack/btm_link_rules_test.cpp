// The link and SCO commands' rules without a radio: a stack driver that cannot be reached, and a
// scripted one whose answers the test chooses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/kernel/handles.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_link_commands.h"
#include "tarnwell/stack/esco_record_test_support.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/scripted_kestra.h"

namespace tarnwell {
namespace link_rules_test {

const UINT8 kPeer[6] = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
std::vector<UINT8> g_roleReports;

void RoleReported(UINT8 status) { g_roleReports.push_back(status); }
void AnyScoEvent(UINT16) {}

class LinkRulesWithoutDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    g_roleReports.clear();
  }
  void TearDown() override { btm::testing::Reset(); }
};

// A failed driver call never looks like a link: SCO create and remove answer 6, create names index 6.
TEST_F(LinkRulesWithoutDriver, FailedCallsAnswerWithTheirFailureValues) {
  ASSERT_EQ(hKestraDevice.load(), INVALID_HANDLE_VALUE);
  UINT16 index = 0;
  EXPECT_EQ(BTM_CreateSco(kPeer, 1, 0x80, &index, AnyScoEvent, AnyScoEvent), BTM_NO_RESOURCES);
  EXPECT_EQ(index, BTM_SCO_ANY_INDEX);
  EXPECT_EQ(BTM_RemoveSco(0), BTM_NO_RESOURCES);
  EXPECT_EQ(BTM_RemoveSco(BTM_SCO_ANY_INDEX), 0) << "the any-device link exists only as callbacks";
  EXPECT_EQ(BTM_RemoveSco(9), 0);
  EXPECT_EQ(BTM_ReadScoBdAddr(9), nullptr);
  EXPECT_EQ(BTM_ReadScoBdAddr(0), nullptr);
  EXPECT_EQ(BTM_SetPacketTypes(kPeer, 0xCC18), BTM_NO_RESOURCES);
  EXPECT_EQ(BTM_SetSniffMode(kPeer, 0x800, 0x400, 4, 1), BTM_NO_RESOURCES);
  EXPECT_EQ(BTM_CancelSniffMode(kPeer), BTM_NO_RESOURCES);
  EXPECT_EQ(BTM_CancelParkMode(kPeer), BTM_DRIVER_FAILED);
  EXPECT_EQ(BTM_SetLinkSuperTout(kPeer, 0x3E80), BTM_DRIVER_FAILED);
  UINT8 mode = 0xEE;
  EXPECT_EQ(BTM_ReadAclMode(kPeer, &mode), BTM_DRIVER_FAILED);
  EXPECT_EQ(mode, 0xEE);
  EXPECT_EQ(BTM_SetEScoMode(BTM_ESCO_MODE_SCO, nullptr), BTM_NO_RESOURCES);
  EXPECT_EQ(BTM_EScoRegEvents(0, nullptr), BTM_NO_RESOURCES);
  EXPECT_EQ(BTM_SwitchRole(kPeer, 0, RoleReported), 0);
  EXPECT_EQ(g_roleReports, std::vector<UINT8>{BTM_DRIVER_FAILED}) << "reported once, as a failure";
  EXPECT_EQ(BTM_PANConnect(nullptr, nullptr, kPeer, 0), 0);
}

class LinkRulesOnScriptedDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    hKestraDevice = KestraOpen();
    ASSERT_NE(hKestraDevice.load(), INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (HANDLE h = hKestraDevice.exchange(INVALID_HANDLE_VALUE); h != INVALID_HANDLE_VALUE) CloseHandle(h);
    btm::testing::Reset();
  }

  testing::ScriptedKestra driver_;
};

// An index the stack driver does not own (3 or more) is reported but gets no callbacks.
TEST_F(LinkRulesOnScriptedDriver, ASCOIndexOutsideTheDriversOwnIsReportedWithoutCallbacks) {
  std::vector<UINT8> answer(drv::kResultBlockSize, 0);
  answer[0] = 1;
  platform::bytes::StoreU16Le(answer.data() + 2, 4);
  driver_.Answer(kestra::kCreateSco, answer);
  UINT16 index = 0;
  EXPECT_EQ(BTM_CreateSco(kPeer, 0, 0x80, &index, AnyScoEvent, AnyScoEvent), 1);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(BTM_GetReadMask() & 0xC000u, 0u);
  const auto sent = driver_.Requests(kestra::kCreateSco);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].in, (std::vector<UINT8>{0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C, 0, 0x80, 0, 0, 0, 0}));
}

// The caller's statistics record holds the driver's counters in the order 1, 5, 3, 4, 2.
TEST_F(LinkRulesOnScriptedDriver, PanStatisticsAreReorderedForTheCaller) {
  std::vector<UINT8> counters(drv::kPanStatsSize, 0);
  for (int i = 0; i < 5; ++i) platform::bytes::StoreU32Le(counters.data() + 4 * i, 100 + i + 1);
  driver_.Answer(kestra::kPan, counters);
  tBTM_PAN_STATS stats;
  BTM_PANGetConnectionStats(kPeer, 0x1234, nullptr, &stats);
  EXPECT_EQ(std::vector<UINT32>(stats.field, stats.field + 5), (std::vector<UINT32>{101, 105, 103, 104, 102}));
  const auto sent = driver_.Requests(kestra::kPan);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].in.size(), drv::kPanBlockSize);
  EXPECT_EQ(sent[0].in[0], 2);
  EXPECT_EQ(platform::bytes::LoadU16Le(sent[0].in.data() + 8), 0x1234);
}

// SCO mode sends the mode and the caller's record in the eSCO block; the response without a
// record says so.
TEST_F(LinkRulesOnScriptedDriver, EscoBlocksCarryTheirFields) {
  const tBTM_ESCO_PARAMS params = testing::EscoRecord(0x0380);
  EXPECT_EQ(BTM_SetEScoMode(BTM_ESCO_MODE_ESCO, &params), BTM_SUCCESS);
  BTM_EScoConnRsp(1, 0x0D, nullptr);
  const auto mode = driver_.Requests(kestra::kSetEscoMode);
  const auto response = driver_.Requests(kestra::kEscoConnResponse);
  ASSERT_EQ(mode.size(), 1u);
  ASSERT_EQ(response.size(), 1u);
  ASSERT_EQ(mode[0].in.size(), drv::kEscoBlockSize);
  EXPECT_EQ(mode[0].in[2], BTM_ESCO_MODE_ESCO);
  EXPECT_EQ(platform::bytes::LoadU32Le(mode[0].in.data() + 3), 8000u);
  EXPECT_EQ(platform::bytes::LoadU16Le(mode[0].in.data() + 13), 0x0060);
  EXPECT_EQ(mode[0].in[17], 1);
  EXPECT_EQ(platform::bytes::LoadU16Le(response[0].in.data()), 1);
  EXPECT_EQ(response[0].in[23], 0x0D);
  EXPECT_EQ(response[0].in[25], 1);
}

}  // namespace link_rules_test
}  // namespace tarnwell
