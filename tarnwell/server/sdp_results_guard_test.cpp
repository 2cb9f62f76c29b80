// The server's start installs the SDP layer's results guard: a search's results go into the
// caller's discovery database under the stack lock. Two machines on one served air (this process
// is machine A's stack server, B a radio service client); real clock, waits for events.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/testing/poll_until.h"
#include "platform/base/clock.h"
#include "platform/kernel/threads.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/user/messages.h"
#include "tarnwell/server/main_thread_calls.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/server/stack_start.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/radio_machines_fixture.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/sdp_search.h"

namespace tarnwell {
namespace results_guard_test {

constexpr DWORD kWaitMs = 60000;

std::atomic<bool> g_deviceUp{false};
std::atomic<int> g_searchStatus{-1};
void DeviceUp() { g_deviceUp = true; }
void SearchDone(UINT16 status) { g_searchStatus = status; }

// Polls the condition until it holds or the deadline passes.
template <class Pred>
bool WaitUntil(Pred pred) {
  return platform::testing::PollUntil(pred, kWaitMs, 1);
}

class SdpResultsGuard : public testing::RadioMachines {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    g_deviceUp = false;
    g_searchStatus = -1;
    RadioMachines::SetUp();
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetMainThread(GetCurrentThreadId());
  }
  void TearDown() override {
    BTStop();
    RadioMachines::TearDown();
    EXPECT_TRUE(SDP_WaitReadThreadsEnd(kWaitMs));
    SDP_SetResultsGuard(nullptr);
    btm::testing::Reset();
  }
};

// While a thread holds the stack lock, a finished search waits to write its results: the
// database stays empty and no callback comes until the lock is left.
TEST_F(SdpResultsGuard, SearchResultsWaitForTheStackLock) {
  std::uint32_t record = 0;
  ASSERT_EQ(bravo_->SdpAddRecord(platform::radio::sdp::testing::SerialRecord(0x1101, 3, "Guarded"), &record),
            ERROR_SUCCESS);
  SDP_SetResultsGuard(nullptr);
  BTStart(BtReadTransportSettings());  // the server's start; its timer is not run here
  ASSERT_TRUE(StartStack());           // the lower edge, as the timer's first tick starts it
  BTM_RegisterDevStatusCallback(DeviceUp);
  ASSERT_TRUE(WaitUntil([] { return g_deviceUp.load(); }));

  std::vector<UINT8> block(16 * 1024);
  auto* db = reinterpret_cast<SDP_DISC_DB*>(block.data());
  SDP_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = 0x1101;
  ASSERT_TRUE(SDP_InitDiscoveryDb(db, static_cast<UINT32>(block.size()), 1, &uuid, 0, nullptr));
  {
    CStackLock lock("SdpResultsGuard");
    const LONG holders = CStackLock::Counter();
    ASSERT_TRUE(SDP_StartDiscovery(bravoAddr_.bytes.data(), db, SearchDone));
    // Either the search's thread comes to wait for the lock, or (without the guard) it finishes.
    ASSERT_TRUE(WaitUntil([&] { return CStackLock::Counter() > holders || g_searchStatus.load() >= 0; }));
    EXPECT_EQ(g_searchStatus.load(), -1) << "the search finished while the stack lock was held";
    EXPECT_EQ(SDP_DiscFirstRecord(db), nullptr);
  }
  ASSERT_TRUE(WaitUntil([] { return g_searchStatus.load() >= 0; }));
  EXPECT_EQ(g_searchStatus.load(), SDP_SUCCESS);
  EXPECT_NE(SDP_DiscFirstRecord(db), nullptr);
}

}  // namespace results_guard_test
}  // namespace tarnwell
