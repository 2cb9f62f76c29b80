// The hub's connection requests over a real radio: this process is machine A's stack server with
// its hub, machine B a radio service client offering a serial port. A serial-port request returns
// at once, the search crosses the air, the client connects to the channel of B's record and
// reports its COM port; the queries see the connection and its traffic; removing it ends the
// link. Plain discovery, a service B lacks, an address nobody answers, a second request while one
// pends, the FTP handle's wrap and device down during a pending search. tshark and btmon read A's
// capture of it all. Real clock: waits are for events, with a generous deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/poll_until.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/libraries.h"
#include "platform/radio/air/medium.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/winradio_library.h"
#include "platform/user/messages.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/service_cache_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/main_thread_calls.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/server/stack_start.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/radio_machines_fixture.h"
#include "tarnwell/stack/sdp_search.h"

namespace tarnwell {
namespace hub_radio_test {

namespace winradio = platform::radio::winradio;

constexpr DWORD kWaitMs = 60000;

// The requests' reports.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<UINT16, LONG>> ports;  // (port, status)
  std::vector<int> channels;

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return pred(); });
  }
};
Seen g_seen;

void PortReport(void*, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, UINT16 port, LONG status) {
  std::lock_guard<std::mutex> guard(g_seen.lock);
  g_seen.ports.emplace_back(port, status);
  g_seen.changed.notify_all();
}

void SdpReport(void*, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, const char*, BYTE channel) {
  std::lock_guard<std::mutex> guard(g_seen.lock);
  g_seen.channels.push_back(channel);
  g_seen.changed.notify_all();
}

// Polls the condition (real clock) until it holds or the deadline passes.
template <class Pred>
bool WaitUntil(Pred pred) {
  return platform::testing::PollUntil(pred, kWaitMs);
}

// Machine A's radio: its own stack over the stack driver, or the Windows stack.
enum class Mode { kOwnStack, kWindowsStack };

class HubRadio : public testing::RadioMachines, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    // The device manager's slots are empty again: the records' callbacks register anew.
    CBtRemDevInfo::ForgetRegistrationForTesting();
    {
      std::lock_guard<std::mutex> guard(g_seen.lock);
      g_seen.ports.clear();
      g_seen.channels.clear();
    }
    RadioMachines::SetUp();
    capture_ = airFolder_ / "alpha.btsnoop";
    CaptureAlpha(capture_);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    SetMainThread(GetCurrentThreadId());
    if (GetParam() == Mode::kWindowsStack) {
      winradio::RegisterWindowsRadioLibrary();
      platform::kernel::SetLibraryPresent(winradio::kLibraryName, true);
      CMSBTStack::Reload();
      MsResetForTesting();
      ASSERT_TRUE(BTM_DetectMsDevice());
    } else {
      // A Windows-stack run before leaves its detection behind.
      platform::kernel::SetLibraryPresent(winradio::kLibraryName, false);
      platform::kernel::SetLibraryPresent(winradio::kOlderLibraryName, false);
      CMSBTStack::Reload();
      MsResetForTesting();
      BTM_DetectMsDevice();
    }
    BTStart(BtReadTransportSettings());
    ASSERT_TRUE(StartStack());
    // The stack's second ticks, which the server's main thread gives from its timer (retries of
    // searches that could not start wait for them).
    ticking_ = true;
    ticker_ = std::thread([this] {
      while (ticking_) {
        Sleep(1000);
        if (ticking_) GKI_timer_tick();
      }
    });
    CBtComIf::Init();
    ASSERT_TRUE(WaitUntil([] { return CBtComIf::IsDeviceUp() != FALSE; }));
    ASSERT_EQ(BTM_IsMsDevice() != FALSE, GetParam() == Mode::kWindowsStack);
    ASSERT_EQ(bravo_->AllocateChannel(&channel_), ERROR_SUCCESS);
    ASSERT_EQ(bravo_->PortListen(channel_, &listener_), ERROR_SUCCESS);
    std::uint32_t record = 0;
    ASSERT_EQ(bravo_->SdpAddRecord(platform::radio::sdp::testing::SerialRecord(0x1101, channel_, "Bravo serial"),
                                   &record),
              ERROR_SUCCESS);
    std::memcpy(bravo_addr_, bravoAddr_.bytes.data(), sizeof bravo_addr_);
  }
  void TearDown() override {
    ticking_ = false;
    if (ticker_.joinable()) ticker_.join();
    CBtComIf::DeviceStatusChanged2(0);
    BTStop();
    EXPECT_TRUE(SDP_WaitReadThreadsEnd(kWaitMs));
    if (GetParam() == Mode::kWindowsStack) {
      platform::kernel::SetLibraryPresent(winradio::kLibraryName, false);
      platform::kernel::SetLibraryPresent(winradio::kOlderLibraryName, false);
      CMSBTStack::Reload();
      MsResetForTesting();
      winradio::DropRadio();
    }
    RadioMachines::TearDown();
    btm::testing::Reset();
  }

  std::filesystem::path capture_;
  std::atomic<bool> ticking_{false};
  std::thread ticker_;
  std::uint8_t channel_ = 0;
  std::uint32_t listener_ = 0;
  BD_ADDR bravo_addr_{};
};

TEST_P(HubRadio, ASerialPortRequestConnectsToTheChannelOfThePeersRecord) {
  CBtComIf& hub = CBtComIf::Hub();
  const GUID serial = BtUuidOfShort(0x1101);
  ASSERT_EQ(CBtComIf::SPPCreateConnection(nullptr, PortReport, bravo_addr_, serial, "", FALSE), 0);
  // A second request while one pends: busy, the first untouched.
  EXPECT_EQ(CBtComIf::SDPDiscovery(nullptr, SdpReport, bravo_addr_, serial, nullptr), BTCOM_BUSY);
  EXPECT_EQ(g_BtConnRequest.type, kReqSerial);

  ASSERT_TRUE(g_seen.WaitFor([] { return !g_seen.ports.empty(); }));
  const auto [comPort, status] = g_seen.ports[0];
  ASSERT_EQ(status, 0);
  ASSERT_GE(comPort, 3);
  EXPECT_EQ(hub.m_ConnSlots[comPort].kind, kSlotSerialApp);

  // B's side: the connection came to its listening port; what B sends is counted on A's.
  platform::radio::service::PortEvent event;
  ASSERT_EQ(bravo_->PortWait(listener_, 0xFFFFFFFF, kWaitMs, &event), ERROR_SUCCESS);
  const std::string text = "through the air";
  std::uint32_t written = 0;
  ASSERT_EQ(bravo_->PortWrite(listener_,
                              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                            text.size()),
                              &written),
            ERROR_SUCCESS);
  PORT_CONNECTION_STATS stats{};
  ASSERT_TRUE(WaitUntil([&] {
    CBtComIf::GAPGetConnectionStats(bravo_addr_, serial, "", FALSE, &stats);
    return stats.bytes_received >= text.size();
  }));
  EXPECT_EQ(stats.status, 1u);

  BtConnectionInfo records[4];
  LONG count = 0;
  ASSERT_EQ(CBtComIf::GAPGetActiveConnections(&count, 4, records), 0);
  ASSERT_EQ(count, 1);
  EXPECT_FALSE(records[0].Server());
  EXPECT_EQ(records[0].Port(), comPort);
  EXPECT_EQ(std::memcmp(records[0].bytes + BtConnectionInfo::kPeer, bravo_addr_, 6), 0);
  EXPECT_EQ(records[0].Uuid().Data1, 0x1101u);
  BD_ADDR peer;
  std::memcpy(peer, bravo_addr_, sizeof peer);
  LONG state = 0;
  LONG extra = 0;
  ASSERT_EQ(CBtComIf::GAPGetApplicationState(peer, serial, "", &state, &extra), 0);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(extra, comPort);

  // Removing the connection ends the link: B's port hears of it.
  EXPECT_EQ(CBtComIf::SPPRemoveConnection(FALSE, static_cast<BYTE>(comPort)), 0);
  EXPECT_EQ(hub.m_ConnSlots[comPort].object, nullptr);
  bool ended = false;
  for (int i = 0; i < 10 && !ended; ++i) {
    ASSERT_EQ(bravo_->PortWait(listener_, 0xFFFFFFFF, kWaitMs, &event), ERROR_SUCCESS);
    ended = event.code.has_value() && *event.code != 0;
  }
  EXPECT_TRUE(ended);

  // The capture: the search asked for 0x1101 and the channel of the answer is the one opened.
  if (!platform::radio::capture::HasProgram("tshark") || !platform::radio::capture::HasProgram("btmon"))
    GTEST_SKIP() << "tshark or btmon is not installed (tools/setup installs them)";
  const auto patterns =
      platform::radio::capture::TsharkFields(capture_, "btsdp.service_search_pattern", {"btsdp.data_element.value.uuid_16"});
  ASSERT_FALSE(patterns.empty());
  EXPECT_NE(patterns[0].find("0x1101"), std::string::npos) << patterns[0];
  // The first SABM after the multiplexer's own (channel 0).
  const auto channels = platform::radio::capture::TsharkFields(
      capture_, "btrfcomm.frame_type == 0x2f && btrfcomm.channel != 0", {"btrfcomm.channel"});
  ASSERT_FALSE(channels.empty());
  EXPECT_EQ(channels[0], std::to_string(channel_));
  platform::radio::capture::ExpectTsharkDecodes(capture_);
  platform::radio::capture::ExpectBtmonDecodes(capture_);
}

TEST_P(HubRadio, PlainDiscoveryAndServicesThePeerLacks) {
  const GUID serial = BtUuidOfShort(0x1101);
  ASSERT_EQ(CBtComIf::SDPDiscovery(nullptr, SdpReport, bravo_addr_, serial, nullptr), 0);
  ASSERT_TRUE(g_seen.WaitFor([] { return g_seen.channels.size() == 1; }));
  EXPECT_EQ(g_seen.channels[0], channel_);
  if (GetParam() == Mode::kOwnStack) {
    // The link's report carried B's LMP features into B's stored device record.
    CBTDevCfg device(BtDeviceKeyName(bravo_addr_).c_str());
    device.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(WaitUntil([&] { return device.Read() == ERROR_SUCCESS && device.m_features[0] != 0; }));
    const auto expected = platform::air::local::Features();
    EXPECT_EQ(std::vector<BYTE>(device.m_features, device.m_features + 8),
              std::vector<BYTE>(expected.begin(), expected.end()));
  }

  ASSERT_EQ(CBtComIf::SDPDiscovery(nullptr, SdpReport, bravo_addr_, BtUuidOfShort(0x1105), nullptr), 0);
  ASSERT_TRUE(g_seen.WaitFor([] { return g_seen.channels.size() == 2; }));
  EXPECT_EQ(g_seen.channels[1], 0);

  ASSERT_EQ(CBtComIf::FAXCreateConnection(nullptr, PortReport, bravo_addr_, BtUuidOfShort(0x1111), "", FALSE), 0);
  ASSERT_TRUE(g_seen.WaitFor([] { return g_seen.ports.size() == 1; }));
  EXPECT_EQ(g_seen.ports[0], (std::pair<UINT16, LONG>{0, BTCOM_NOT_FOUND}));

  // Nobody answers at this address: the search's failure, mapped.
  const BD_ADDR nobody = {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  ASSERT_EQ(CBtComIf::SPPCreateConnection(nullptr, PortReport, nobody, serial, "", FALSE), 0);
  ASSERT_TRUE(g_seen.WaitFor([] { return g_seen.ports.size() == 2; }));
  EXPECT_EQ(g_seen.ports[1].first, 0);
  EXPECT_EQ(static_cast<UINT32>(g_seen.ports[1].second) & 0xFFFFFFF0u, 0x81000180u) << std::hex
                                                                                      << g_seen.ports[1].second;

  // The FTP handle's sequence runs past 65535 to 1, never 0.
  CBtComIf::Hub().m_wFtpSequence = 0xFFFF;
  LONG handle = 0;
  ASSERT_EQ(CBtComIf::FTPCreateClientConnection(nullptr, bravo_addr_, BtUuidOfShort(0x1106), "", &handle), 0);
  EXPECT_EQ(static_cast<UINT32>(handle) >> 16, 1u);
}

// A full discovery of B, which publishes several records, ends well; the own stack lists none of
// its services, as the clients expect of it, and leaves the device's service cache empty.
TEST_P(HubRadio, AFullDiscoveryInOwnStackModeListsNoServices) {
  if (GetParam() == Mode::kWindowsStack) GTEST_SKIP() << "the Windows stack's listing is ServiceListing's";
  std::uint32_t record = 0;
  ASSERT_EQ(bravo_->SdpAddRecord(platform::radio::sdp::testing::SerialRecord(0x1105, 9, "Push"), &record),
            ERROR_SUCCESS);
  static std::mutex lock;
  static LONG status = -1;
  status = -1;
  ASSERT_EQ(CBtComIf::GAPStartDiscovery(bravo_addr_, TRUE, nullptr,
                                        [](void*, const BD_ADDR, LONG, LONG result) {
                                          std::lock_guard<std::mutex> guard(lock);
                                          status = result;
                                        }),
            0);
  ASSERT_TRUE(WaitUntil([] {
    std::lock_guard<std::mutex> guard(lock);
    return status != -1;
  }));
  EXPECT_EQ(status, 0);
  std::vector<LocalServiceState> list(32);
  LONG count = -1;
  ASSERT_EQ(CBtComIf::GAPGetAvailableServices(bravo_addr_, &count, 32, list.data()), 0);
  EXPECT_EQ(count, 0);
  CBTServiceCacheCfgIterator entries(bravo_addr_);
  std::string entry;
  EXPECT_FALSE(entries.GetNext(entry));
}

// Two requests at once: one wins, the other is told busy; the winner's result comes once. The
// second is made while the first's search is still open: the search's end takes the stack lock,
// which this thread holds across both (a second thread racing the first could come after a quick
// peer had already answered it).
TEST_P(HubRadio, TwoRequestsAtOnceOneWins) {
  LONG results[2] = {-1, -1};
  {
    CStackLock hold("TwoRequestsAtOnceOneWins");
    for (LONG& result : results)
      result = CBtComIf::SDPDiscovery(nullptr, SdpReport, bravo_addr_, BtUuidOfShort(0x1101), nullptr);
  }
  EXPECT_EQ(std::min(results[0], results[1]), BTCOM_BUSY);  // the codes are negative as LONG
  EXPECT_EQ(std::max(results[0], results[1]), 0);
  ASSERT_TRUE(g_seen.WaitFor([] { return g_seen.channels.size() == 1; }));
  EXPECT_EQ(g_seen.channels[0], channel_);
}

// Bonding with the PIN that B's radio answers pairs the two: B learns a link key for A; the
// widened mask is kept in the device's per-user record.
TEST_P(HubRadio, BondingWithThePeersPinPairs) {
  if (GetParam() == Mode::kWindowsStack) GTEST_SKIP() << "Windows pairs through its own wizard";
  ASSERT_EQ(bravo_->SetPinType(true, "4321"), ERROR_SUCCESS);
  std::uint32_t subscription = 0;
  ASSERT_EQ(bravo_->SubscribeDeviceEvents(&subscription), ERROR_SUCCESS);
  const UINT32 mask[2] = {0x4, 0};
  EXPECT_EQ(CBtComIf::GAPBond(bravo_addr_, 4, reinterpret_cast<const BYTE*>("4321"), mask), 0);
  bool keyed = false;
  for (int i = 0; i < 50 && !keyed; ++i) {
    platform::radio::service::DeviceEvent event;
    ASSERT_EQ(bravo_->WaitDeviceEvent(subscription, kWaitMs, &event), ERROR_SUCCESS);
    keyed = event.kind == platform::radio::service::DeviceEventKind::kLinkKey;
  }
  EXPECT_TRUE(keyed);
  bravo_->Close(subscription);
  CBTDevPerUserCfg perUser(BtDeviceKeyName(bravo_addr_).c_str());
  perUser.GetTrustedMask();
  EXPECT_EQ(perUser.m_trustedMaskLow, 0x0001C004u);
}

// In Windows-stack mode bonding leaves the pairing to Windows (its own wizard pairs): GAPBond
// answers 0, pairs nothing and keeps the widened mask; unbonding makes Windows forget the device
// and keeps the given mask.
TEST_P(HubRadio, BondingInWindowsStackModeLeavesThePairingToWindows) {
  if (GetParam() == Mode::kOwnStack) GTEST_SKIP() << "the own stack's bonding is BondingWithThePeersPinPairs";
  winradio::StoreDevice(bravoAddr_, 0x5A020C, "Bravo");
  winradio::SetRemembered(bravoAddr_, true);
  ASSERT_TRUE(IsRememberedByMsStack(bravo_addr_));
  const UINT32 mask[2] = {0x4, 0x7};
  EXPECT_EQ(CBtComIf::GAPBond(bravo_addr_, 4, reinterpret_cast<const BYTE*>("4321"), mask), 0);
  CBTDevPerUserCfg perUser(BtDeviceKeyName(bravo_addr_).c_str());
  perUser.GetTrustedMask();
  EXPECT_EQ(perUser.m_trustedMaskLow, 0x0001C004u);
  EXPECT_EQ(perUser.m_trustedMaskHigh, 7u);
  EXPECT_FALSE(IsDevicePaired(bravo_addr_, LocalRadioAddress()));
  EXPECT_TRUE(IsRememberedByMsStack(bravo_addr_));

  EXPECT_EQ(CBtComIf::GAPBond(bravo_addr_, 0, nullptr, mask), 0);
  EXPECT_FALSE(IsRememberedByMsStack(bravo_addr_));
  perUser.GetTrustedMask();
  EXPECT_EQ(perUser.m_trustedMaskLow, 4u);
}

// Device down while a search runs: the request goes, the search's end finds nothing to report to
// and nothing freed is touched (the sanitizer watches).
TEST_P(HubRadio, DeviceDownDuringAPendingSearch) {
  ASSERT_EQ(CBtComIf::SPPCreateConnection(nullptr, PortReport, bravo_addr_, BtUuidOfShort(0x1101), "", FALSE), 0);
  CBtComIf::DeviceStatusChanged2(0);
  EXPECT_EQ(g_BtConnRequest.busy, 0);
  EXPECT_TRUE(SDP_WaitReadThreadsEnd(kWaitMs));
  EXPECT_TRUE(g_seen.ports.empty());
  CBtComIf::DeviceStatusChanged2(1);
  ASSERT_EQ(CBtComIf::SDPDiscovery(nullptr, SdpReport, bravo_addr_, BtUuidOfShort(0x1101), nullptr), 0);
  ASSERT_TRUE(g_seen.WaitFor([] { return g_seen.channels.size() == 1; }));
  EXPECT_EQ(g_seen.channels[0], channel_);
}

INSTANTIATE_TEST_SUITE_P(Modes, HubRadio, ::testing::Values(Mode::kOwnStack, Mode::kWindowsStack),
                         [](const ::testing::TestParamInfo<Mode>& row) {
                           return row.param == Mode::kOwnStack ? "OwnStack" : "WindowsStack";
                         });

}  // namespace hub_radio_test
}  // namespace tarnwell
