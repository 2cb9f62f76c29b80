// The L2CAP interface on two machines: machine A's stack server registers a PSM through the
// interface, machine B opens channels to it through its radio service.
#include "tarnwell/stack/l2cap_if.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/libraries.h"
#include "platform/radio/air/air_client.h"
#include "platform/radio/drivers/drivers.h"
#include "platform/radio/winradio/winradio_library.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/radio_machines_fixture.h"

namespace tarnwell {
namespace l2cap_machines {

constexpr auto kWait = std::chrono::seconds(60);
constexpr UINT16 kMtu = 1000;
constexpr std::size_t kTransfer = 1024 * 1024;

// What A's callbacks saw, and how A answers.
struct L2capSeen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> steps;
  UINT16 cid = 0;
  UINT16 psm = 0;
  UINT16 answer = 0;  // A's connect response result
  tL2CAP_CFG_INFO configInd{};
  tL2CAP_CFG_INFO configCfm{};
  std::vector<UINT8> received;
  int uncongested = 0;
  int readerGone = 0;

  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, kWait, done);
  }
  template <class Change>
  void Update(Change change) {
    std::lock_guard<std::mutex> guard(lock);
    change();
    changed.notify_all();
  }
};
L2capSeen* g_seen = nullptr;

void OnConnectInd(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  UINT16 answer = 0;
  g_seen->Update([&] {
    g_seen->steps.push_back("connectInd");
    g_seen->cid = lcid;
    g_seen->psm = psm;
    answer = g_seen->answer;
  });
  EXPECT_TRUE(L2CA_ConnectRsp(bd_addr, id, lcid, answer, 0));
  if (answer != 0) return;
  tL2CAP_CFG_INFO cfg{};
  cfg.mtuPresent = true;
  cfg.mtu = kMtu;
  EXPECT_TRUE(L2CA_ConfigReq(lcid, &cfg));
}
void OnConnectCfm(UINT16, UINT16) {}
void OnConfigInd(UINT16, tL2CAP_CFG_INFO* p_cfg) {
  g_seen->Update([&] {
    g_seen->steps.push_back("configInd");
    g_seen->configInd = *p_cfg;
  });
}
void OnConfigCfm(UINT16, tL2CAP_CFG_INFO* p_cfg) {
  g_seen->Update([&] {
    g_seen->steps.push_back("configCfm");
    g_seen->configCfm = *p_cfg;
  });
}
void OnDisconnectInd(UINT16 lcid, UINT8 ack_needed) {
  if (lcid == L2CAP_READER_GONE_CID) {
    g_seen->Update([&] { ++g_seen->readerGone; });
    return;
  }
  g_seen->Update([&] { g_seen->steps.push_back("disconnectInd"); });
  // The peer may drop the link right after its request, so the answer may find no channel.
  if (ack_needed) L2CA_DisconnectRsp(lcid);
}
void OnDataInd(UINT16, BT_HDR* p_buf) {
  const UINT8* data = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  g_seen->Update([&] { g_seen->received.insert(g_seen->received.end(), data, data + p_buf->len); });
  GKI_freebuf(p_buf);
}
void OnCongestion(UINT16, UINT8 congested) {
  if (!congested) g_seen->Update([&] { ++g_seen->uncongested; });
}

const tL2CAP_APPL_INFO kCallbacks = {OnConnectInd, OnConnectCfm,  nullptr,  OnConfigInd, OnConfigCfm,
                                     OnDisconnectInd, nullptr, nullptr, OnDataInd, OnCongestion};

std::vector<UINT8> Pattern(std::size_t size, UINT8 seed) {
  std::vector<UINT8> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<UINT8>(i * 7 + i / 997 + seed);
  return data;
}

BT_HDR* Buffer(const UINT8* data, UINT16 length) {
  auto* buffer = static_cast<BT_HDR*>(GKI_getpoolbuf(L2CAP_DATA_POOL));
  if (!buffer) return nullptr;
  buffer->offset = 0;
  buffer->len = length;
  std::memcpy(reinterpret_cast<UINT8*>(buffer + 1), data, length);
  return buffer;
}

class L2capMachines : public testing::RadioMachines {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    g_seen = &seen_;
    GKI_init();
    l2cap_if_init();
    platform::radio::drivers::InstallDrivers();  // the add-on driver too, as the server's start does
    RadioMachines::SetUp();
  }

  void TearDown() override {
    if (windowsStack_) {
      // The Windows stack goes away again for the tests after this one.
      for (const char* library : {"bthprops.cpl", "irprops.cpl"}) platform::kernel::RegisterLibrary(library, {});
      CMSBTStack::Reload();
      MsResetForTesting();
    }
    RadioMachines::TearDown();
    l2cap_if_cleanup();
    btm::testing::Reset();
    g_seen = nullptr;
  }

  // Own-stack mode: A's stack driver starts the stack. Windows-stack mode: A's Windows radio
  // library answers, and the L2CAP add-on driver carries the channels.
  void StartStack(bool windowsStack = false) {
    windowsStack_ = windowsStack;
    if (windowsStack) {
      platform::radio::winradio::RegisterWindowsRadioLibrary();
      CMSBTStack::Reload();
      MsResetForTesting();
      ASSERT_TRUE(BTM_IsMsDevice());
    } else {
      ASSERT_TRUE(RadioMachines::StartStack());
    }
    UINT8 local[6] = {};
    ASSERT_TRUE(BTM_ReadLocalBdAddr(local));
    std::memcpy(alpha_.bytes.data(), local, 6);
  }

  // B opens a channel to A's PSM: the result and B's channel handle.
  std::pair<UINT16, std::uint32_t> Open(UINT16 psm) {
    UINT16 result = 0xFFFF;
    std::uint32_t channel = 0;
    EXPECT_EQ(bravo_->L2capOpen(alpha_, psm, kMtu, &result, &channel), ERROR_SUCCESS);
    return {result, channel};
  }

  // Holds A's frames on the air for ms (0: none), so that A's writes outrun the link.
  void DelayAlpha(std::uint32_t ms) {
    std::string error;
    auto control = platform::air::ControlClient::Connect(airFolder_, &error);
    ASSERT_TRUE(control) << error;
    std::vector<std::string> lines;
    ASSERT_TRUE(control->Request("delay " + alpha_.ToString() + " " + std::to_string(ms), &lines, &error)) << error;
  }

  L2capSeen seen_;
  platform::hci::BdAddr alpha_;
  bool windowsStack_ = false;
};

class L2capModes : public L2capMachines, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Modes, L2capModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return mode.param ? std::string("WindowsStack") : std::string("OwnStack");
                         });

const UINT8 kServiceId[16] = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// A channel to A's registered PSM, accepted and refused by A's connect response; its
// configuration both ways; 1 MB each way (own stack: A's writes answered "congested" and written
// again); B's disconnection reaching A through slot 5.
TEST_P(L2capModes, ChannelAcceptedRefusedConfiguredCarriesAMegabyteEachWayAndDisconnects) {
  const bool windowsStack = GetParam();
  StartStack(windowsStack);
  const UINT16 psm = L2CA_AllocatePSM(kServiceId);
  ASSERT_NE(psm, 0);
  EXPECT_EQ(L2CA_AllocatePSM(kServiceId), psm);  // the same service id, the same PSM
  ASSERT_EQ(L2CA_Register(psm, &kCallbacks), 1);

  seen_.answer = 4;  // no resources
  EXPECT_EQ(Open(psm).first, 4);
  seen_.Update([&] {
    seen_.steps.clear();
    seen_.answer = 0;
  });

  const auto opened = Open(psm);
  ASSERT_EQ(opened.first, 0);
  const std::uint32_t channel = opened.second;
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.steps.size() >= 3; }));
  EXPECT_EQ(seen_.steps, (std::vector<std::string>{"connectInd", "configInd", "configCfm"}));
  EXPECT_EQ(seen_.psm, psm);
  EXPECT_TRUE(seen_.configInd.mtuPresent);
  EXPECT_EQ(seen_.configCfm.result, 0);
  platform::radio::service::L2capChannelInfo info;
  ASSERT_EQ(bravo_->L2capGetInfo(channel, &info), ERROR_SUCCESS);
  if (windowsStack) {
    // The add-on driver configured the channel with its default MTU (A's configuration request
    // came after the connect response) and answered it.
    EXPECT_EQ(seen_.configInd.mtu, platform::radio::drivers::zynl2cap::kDefaultMtu);
    EXPECT_EQ(seen_.configCfm.mtu, platform::radio::drivers::zynl2cap::kDefaultMtu);
    EXPECT_EQ(info.peerMtu, platform::radio::drivers::zynl2cap::kDefaultMtu);
  } else {
    EXPECT_EQ(seen_.configInd.mtu, kMtu);  // B's own MTU, asked of A
    EXPECT_EQ(info.peerMtu, kMtu);         // A's configuration request
  }

  // B receives what A writes, and sends its own.
  const auto toB = Pattern(kTransfer, 1);
  const auto toA = Pattern(kTransfer, 2);
  std::vector<UINT8> atB;
  std::thread receiver([&] {
    while (atB.size() < kTransfer) {
      bool got = false;
      std::vector<std::uint8_t> sdu;
      if (bravo_->L2capReceive(channel, 60000, &got, &sdu) != ERROR_SUCCESS || !got) break;
      atB.insert(atB.end(), sdu.begin(), sdu.end());
    }
  });
  std::thread sender([&] {
    for (std::size_t at = 0; at < kTransfer;) {
      const std::size_t n = std::min<std::size_t>(kMtu, kTransfer - at);
      bool queued = false;
      if (bravo_->L2capSend(channel, platform::radio::ByteSpan(toA.data() + at, n), &queued) != ERROR_SUCCESS) break;
      if (queued) at += n;
    }
  });
  int congested = 0;
  if (!windowsStack) DelayAlpha(200);  // until the first congestion
  for (std::size_t at = 0; at < kTransfer;) {
    const auto n = static_cast<UINT16>(std::min<std::size_t>(kMtu, kTransfer - at));
    BT_HDR* buffer = Buffer(toB.data() + at, n);
    ASSERT_NE(buffer, nullptr);
    int before = 0;
    {
      std::lock_guard<std::mutex> guard(seen_.lock);
      before = seen_.uncongested;
    }
    const UINT8 written = L2CA_DataWrite(seen_.cid, buffer);
    ASSERT_NE(written, L2CAP_DW_FAILED);
    if (written == L2CAP_DW_SUCCESS) {
      at += n;
      continue;
    }
    if (congested++ == 0) DelayAlpha(0);
    // Written again once the driver says the congestion is over.
    ASSERT_TRUE(seen_.WaitFor([&] { return seen_.uncongested != before; }));
  }
  sender.join();
  receiver.join();
  if (!windowsStack) {
    EXPECT_GT(congested, 0);  // the add-on driver's writes wait instead
  }
  EXPECT_TRUE(atB == toB);
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.received.size() >= kTransfer; }));
  EXPECT_TRUE(seen_.received == toA);

  PORT_CONNECTION_STATS stats{};
  L2CA_GetConnectionStats(seen_.cid, 0, &stats);
  EXPECT_EQ(stats.status, 1u);
  EXPECT_GE(stats.bytes_sent, kTransfer);
  EXPECT_GE(stats.bytes_received, kTransfer);

  ASSERT_EQ(bravo_->Close(channel), ERROR_SUCCESS);
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.steps.size() >= 4; }));
  EXPECT_EQ(seen_.steps.back(), "disconnectInd");

  L2CA_Deregister(psm);
  L2CA_FreePSM(psm);
  UINT16 refused = 0;
  std::uint32_t none = 0;
  ASSERT_EQ(bravo_->L2capOpen(alpha_, psm, kMtu, &refused, &none), ERROR_SUCCESS);
  EXPECT_NE(refused, 0);
  EXPECT_EQ(seen_.readerGone, 0);  // a deregistered PSM is not told its reader ended
}

// Registration rules: the six required callbacks; a second registration of a PSM only replaces
// its table; four registrations at most.
TEST_P(L2capModes, RegistrationRules) {
  StartStack(GetParam());
  UINT16 psms[5] = {0x1001, 0x1003, 0x1005, 0x1007, 0x1009};
  if (GetParam()) {  // the add-on driver serves allocated PSMs
    for (UINT8 i = 0; i < 4; ++i) {
      UINT8 id[16] = {i, 1, 2, 3};
      psms[i] = L2CA_AllocatePSM(id);
      ASSERT_NE(psms[i], 0);
    }
  }
  tL2CAP_APPL_INFO missing = kCallbacks;
  missing.pL2CA_DataInd_Cb = nullptr;
  EXPECT_EQ(L2CA_Register(psms[0], &missing), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(L2CA_Register(psms[i], &kCallbacks), 1) << psms[i];
  EXPECT_EQ(L2CA_Register(psms[1], &kCallbacks), 1);
  EXPECT_EQ(L2CA_Register(psms[4], &kCallbacks), 0);
  for (int i = 0; i < 4; ++i) L2CA_Deregister(psms[i]);
  if (!GetParam()) {
    EXPECT_EQ(L2CA_Register(psms[4], &kCallbacks), 1);
    L2CA_Deregister(psms[4]);
  }
  for (int i = 0; GetParam() && i < 4; ++i) L2CA_FreePSM(psms[i]);
}

// Each Windows-stack registration's read worker has a shutdown event of its own: deregistering
// one PSM leaves the other's worker taking its connections.
TEST_F(L2capMachines, DeregisteringOneWindowsStackPsmLeavesTheOtherRunning) {
  StartStack(true);
  const UINT8 first[16] = {1};
  const UINT8 second[16] = {2};
  const UINT16 leaving = L2CA_AllocatePSM(first);
  const UINT16 staying = L2CA_AllocatePSM(second);
  ASSERT_NE(leaving, 0);
  ASSERT_NE(staying, 0);
  ASSERT_EQ(L2CA_Register(leaving, &kCallbacks), 1);
  ASSERT_EQ(L2CA_Register(staying, &kCallbacks), 1);
  L2CA_Deregister(leaving);
  const auto opened = Open(staying);
  EXPECT_EQ(opened.first, 0);
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.steps.size() >= 3; }));
  EXPECT_EQ(seen_.psm, staying);
  EXPECT_EQ(seen_.readerGone, 0);
  EXPECT_EQ(bravo_->Close(opened.second), ERROR_SUCCESS);
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.steps.size() >= 4; }));
  L2CA_Deregister(staying);
  L2CA_FreePSM(leaving);
  L2CA_FreePSM(staying);
}

}  // namespace l2cap_machines
}  // namespace tarnwell
