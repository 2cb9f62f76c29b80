// The L2CAP interface on two machines: machine A's stack server registers a PSM through the
// interface, machine B opens channels to it through its radio service.
#include "tarnwell/stack/l2cap_if.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/files/files.h"
#include "platform/kernel/device_control.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/overlapped_io.h"
#include "platform/kernel/stream_objects.h"
#include "platform/radio/air/air_client.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/capture/capture_setting.h"
#include "platform/radio/drivers/drivers.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/winradio_library.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/radio_machines_fixture.h"

namespace tarnwell {
namespace l2cap_machines {

constexpr auto kWait = std::chrono::seconds(60);
constexpr UINT16 kMtu = 1000;       // B's
constexpr UINT16 kAlphaMtu = 900;   // A's configuration request
constexpr std::size_t kTransfer = 1024 * 1024;

// What A's callbacks saw, and how A answers.
struct L2capSeen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> steps;
  UINT16 cid = 0;
  UINT16 psm = 0;
  UINT16 answer = 0;  // A's connect response result
  bool answerFails = false;  // and whether that response is to fail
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
  bool fails = false;
  g_seen->Update([&] {
    g_seen->steps.push_back("connectInd");
    g_seen->cid = lcid;
    g_seen->psm = psm;
    answer = g_seen->answer;
    fails = g_seen->answerFails;
  });
  EXPECT_EQ(L2CA_ConnectRsp(bd_addr, id, lcid, answer, 0) != 0, !fails);
  if (answer != 0 || fails) return;
  tL2CAP_CFG_INFO cfg{};
  cfg.mtuPresent = true;
  cfg.mtu = kAlphaMtu;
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
    btm::testing::ResetCommands();  // the security settings a test made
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
  void DelayAlpha(std::uint32_t ms) { ControlAlpha("delay", std::to_string(ms)); }
  // What A's radio reads as the signal strength of its links.
  void SetAlphaRssi(int db) { ControlAlpha("rssi", std::to_string(db)); }
  void ControlAlpha(const std::string& verb, const std::string& value) {
    std::string error;
    auto control = platform::air::ControlClient::Connect(airFolder_, &error);
    ASSERT_TRUE(control) << error;
    std::vector<std::string> lines;
    ASSERT_TRUE(control->Request(verb + " " + alpha_.ToString() + " " + value, &lines, &error)) << error;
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
  // A's radio service, started with A's stack, writes a capture of A's radio.
  const auto capture = platform::testing::MakeTempDir("l2cap-capture") / "alpha.btsnoop";
  setenv(platform::radio::capture::kCaptureEnvironmentVariable, capture.c_str(), 1);
  StartStack(windowsStack);
  unsetenv(platform::radio::capture::kCaptureEnvironmentVariable);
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
    EXPECT_EQ(info.peerMtu, kAlphaMtu);    // A's configuration request
  }

  // The air, decoded by tshark: the MTU of A's Configure Request is the one A asked for.
  {
    const auto [mtus, status] = platform::radio::capture::RunCommand(
        "tshark -n -r '" + capture.string() +
        "' -Y 'btl2cap.cmd_code == 4 && hci_h4.direction == 0' -T fields -e btl2cap.option_mtu");
    EXPECT_EQ(status, 0) << mtus;
    std::vector<std::string> values;  // the field's lines, among whatever tshark says besides
    for (std::size_t at = 0; at < mtus.size();) {
      const std::size_t end = std::min(mtus.find('\n', at), mtus.size());
      const std::string line = mtus.substr(at, end - at);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) values.push_back(line);
      at = end + 1;
    }
    const UINT16 asked = windowsStack ? platform::radio::drivers::zynl2cap::kDefaultMtu : kAlphaMtu;
    EXPECT_EQ(values, std::vector<std::string>{std::to_string(asked)}) << mtus;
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
      const std::size_t n = std::min<std::size_t>(kAlphaMtu, kTransfer - at);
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
  SetAlphaRssi(-42);
  L2CA_GetConnectionStats(seen_.cid, 0, &stats);
  EXPECT_EQ(stats.status, 1u);
  EXPECT_GE(stats.bytes_sent, kTransfer);
  EXPECT_GE(stats.bytes_received, kTransfer);
  EXPECT_EQ(static_cast<INT32>(stats.signal), -42) << "the signal strength is the link's RSSI";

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
  std::error_code ec;
  std::filesystem::remove_all(capture.parent_path(), ec);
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

// Windows-stack mode with authentication in the last security setting: A's connect response asks
// the add-on driver for an authenticated and encrypted link, so a peer whose PIN does not match is
// refused with a security block (and A's channel block is freed, four times over), and one that
// pairs is accepted on an authenticated and encrypted link.
TEST_F(L2capMachines, AWindowsStackChannelIsAcceptedOnlyOnAnAuthenticatedEncryptedLink) {
  StartStack(true);
  ASSERT_EQ(platform::radio::winradio::Radio()->SetPinType(true, "1357"), ERROR_SUCCESS);
  const UINT8 id[16] = {4};
  const UINT16 psm = L2CA_AllocatePSM(id);
  ASSERT_NE(psm, 0);
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "Channel", 20, 0x02, psm, 0, 0));
  ASSERT_EQ(L2CA_Register(psm, &kCallbacks), 1);
  auto bravoLink = [&] {
    std::vector<platform::radio::service::LinkSummary> links;
    EXPECT_EQ(bravo_->Links(&links), ERROR_SUCCESS);
    return links.empty() ? std::make_pair(false, false) : std::make_pair(links[0].authenticated, links[0].encrypted);
  };
  const struct {
    const char* pin;
    UINT16 result;  // B's
  } attempts[] = {{"2468", 3}, {"2468", 3}, {"2468", 3}, {"2468", 3}, {"1357", 0}};
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.pin);
    seen_.Update([&] {
      seen_.steps.clear();
      seen_.answerFails = a.result != 0;
    });
    ASSERT_EQ(bravo_->SetPinType(true, a.pin), ERROR_SUCCESS);
    const auto opened = Open(psm);
    EXPECT_EQ(opened.first, a.result);
    if (a.result != 0) {
      // A's service hears the channel fail and go.
      ASSERT_TRUE(seen_.WaitFor([&] { return seen_.steps.size() >= 3; }));
      EXPECT_EQ(seen_.steps, (std::vector<std::string>{"connectInd", "configCfm", "disconnectInd"}));
      EXPECT_EQ(seen_.configCfm.result, 2);
      continue;
    }
    ASSERT_TRUE(seen_.WaitFor([&] { return seen_.steps.size() >= 3; }));
    EXPECT_EQ(seen_.steps, (std::vector<std::string>{"connectInd", "configInd", "configCfm"}));
    EXPECT_EQ(bravoLink(), std::make_pair(true, true));
    EXPECT_EQ(bravo_->Close(opened.second), ERROR_SUCCESS);
    ASSERT_TRUE(seen_.WaitFor([&] { return seen_.steps.size() >= 4; }));
  }
  L2CA_Deregister(psm);
  L2CA_FreePSM(psm);
}

// The stack driver's L2CAP requests that lie about their length, come short or name no channel.
TEST_F(L2capMachines, StackDriverRefusesShortAndLyingRequests) {
  StartStack();
  namespace kes = platform::radio::drivers::kestra;
  namespace blk = platform::radio::drivers::l2cap_block;
  struct Case {
    const char* what;
    DWORD function;
    std::vector<UINT8> in;
    DWORD outSize;
    BOOL ok;
    DWORD error;  // the last error when refused, else the answer's code
  };
  const Case cases[] = {
      {"write longer than it brings", kes::kL2capDataWrite, {0x40, 0, 0xFF, 0x00, 'a'}, blk::kAnswerSize, FALSE,
       ERROR_INVALID_PARAMETER},
      {"write over the most a write carries", kes::kL2capDataWrite, std::vector<UINT8>(4 + 1692, 0), blk::kAnswerSize,
       FALSE, ERROR_INVALID_PARAMETER},
      {"short configuration request", kes::kL2capConfigReq, std::vector<UINT8>(2 + 32, 0), blk::kAnswerSize, FALSE,
       ERROR_INVALID_PARAMETER},
      {"short connect response", kes::kL2capConnectRsp, std::vector<UINT8>(12, 0), blk::kAnswerSize, FALSE,
       ERROR_INVALID_PARAMETER},
      {"read into a short buffer", kes::kL2capReadEvent, {0x01, 0x10}, 100, FALSE, ERROR_INSUFFICIENT_BUFFER},
      {"write to no channel", kes::kL2capDataWrite, {0x40, 0, 1, 0, 'a'}, blk::kAnswerSize, TRUE, blk::kCodeFailed},
      {"disconnect of no channel", kes::kL2capDisconnectReq, {0x40, 0}, blk::kAnswerSize, TRUE, blk::kCodeFailed},
      {"deregister of no PSM", kes::kL2capDeregister, {0x01, 0x10}, blk::kAnswerSize, TRUE, blk::kCodeFailed},
  };
  for (const auto& c : cases) {
    std::vector<UINT8> in = c.in;
    if (c.function == kes::kL2capDataWrite && in.size() == 4 + 1692) platform::bytes::StoreU16Le(in.data() + 2, 1692);
    std::vector<UINT8> out(c.outSize);
    DWORD got = 0;
    const BOOL ok = KestraIoctl(hKestraDevice.load(), c.function, in.data(), static_cast<DWORD>(in.size()), out.data(),
                                c.outSize, &got);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!ok) EXPECT_EQ(GetLastError(), c.error) << c.what;
    else EXPECT_EQ(platform::bytes::LoadU16Le(out.data()), c.error) << c.what;
  }
  // A reading of a PSM that is not registered answers nothing: its reader ends.
  std::vector<UINT8> answer(blk::kReadAnswerSize);
  DWORD got = 1;
  const UINT8 psm[2] = {0x01, 0x10};
  EXPECT_TRUE(KestraIoctl(hKestraDevice.load(), kes::kL2capReadEvent, psm, sizeof psm, answer.data(),
                          static_cast<DWORD>(answer.size()), &got));
  EXPECT_EQ(got, 0u);
}

// The stack's stop ends the add-on driver's read workers, which wait for nothing else, and gives
// their PSMs up.
TEST_F(L2capMachines, StopEndsTheWindowsStackWorkers) {
  StartStack(true);
  const UINT8 id[16] = {3};
  const UINT16 psm = L2CA_AllocatePSM(id);
  ASSERT_NE(psm, 0);
  ASSERT_EQ(L2CA_Register(psm, &kCallbacks), 1);
  const std::uint64_t start = platform::clock::NowMs();
  l2cap_if_cleanup();
  EXPECT_LT(platform::clock::NowMs() - start, 4000u);  // not the wait's time-out
  EXPECT_NE(Open(psm).first, 0);
  EXPECT_EQ(seen_.readerGone, 0);
  l2cap_if_init();
}

// The add-on driver's requests that name no channel of the handle, or lie about their length.
TEST_F(L2capMachines, AddOnDriverRefusesUnknownChannelsAndLyingLengths) {
  StartStack(true);
  namespace zyn = platform::radio::drivers::zynl2cap;
  HANDLE device = CreateFileA("\\\\.\\ZYNL2CAP", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  auto call = [&](DWORD function, const std::vector<UINT8>& in, DWORD outSize) {
    std::vector<UINT8> out(outSize);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(device, platform::radio::drivers::ZynL2capCode(function),
                                    const_cast<UINT8*>(in.data()), static_cast<DWORD>(in.size()), out.data(), outSize,
                                    &got, nullptr);
    return ok ? ERROR_SUCCESS : GetLastError();
  };
  const std::vector<UINT8> unknown = {0x39, 0x05, 0, 0};
  struct Case {
    const char* what;
    DWORD function;
    std::vector<UINT8> in;
    DWORD outSize;
    DWORD error;
  };
  const Case cases[] = {
      {"disconnect", zyn::kDisconnect, unknown, 0, ERROR_INVALID_HANDLE},
      {"statistics", zyn::kStats, unknown, zyn::kStatsAnswerSize, ERROR_INVALID_HANDLE},
      {"connect response", zyn::kConnectRsp, {0x39, 0x05, 0, 0, 0, 0, 0, 0, 0xF5, 0x03, 0, 0, 0, 0}, 2,
       ERROR_INVALID_HANDLE},
      {"write", zyn::kWrite, {0x39, 0x05, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}, 0, ERROR_INVALID_HANDLE},
      {"write longer than it brings", zyn::kWrite, {0x39, 0x05, 0, 0, 0xFF, 0xFF, 0, 0, 'a'}, 0,
       ERROR_INVALID_PARAMETER},
      {"write over the most a write carries", zyn::kWrite, std::vector<UINT8>(8 + 1692, 0), 0, ERROR_INVALID_PARAMETER},
      {"short connect response", zyn::kConnectRsp, unknown, 2, ERROR_INVALID_PARAMETER},
      {"deregister of no server", zyn::kDeregisterServer, unknown, 0, ERROR_INVALID_HANDLE},
      {"free of no PSM", zyn::kFreePsm, {0x01, 0x10}, 0, ERROR_NOT_FOUND},
  };
  for (const auto& c : cases) {
    std::vector<UINT8> in = c.in;
    if (c.function == zyn::kWrite && in.size() == 8 + 1692) platform::bytes::StoreU32Le(in.data() + 4, 1692);
    EXPECT_EQ(call(c.function, in, c.outSize), c.error) << c.what;
  }
  CloseHandle(device);
}

// The read worker drops data for a channel it does not know, even when the message claims more
// than the read brought, and goes on to deliver the next message.
TEST_F(L2capMachines, ReadWorkerDropsDataOfUnknownChannelsAndGoesOn) {
  StartStack(true);
  namespace zyn = platform::radio::drivers::zynl2cap;
  // A scripted add-on driver: PSM 0x1001 for every service id, server 7, and reads answered with
  // the messages below, in order.
  class ScriptedAddOn final : public platform::kernel::DeviceControlObject {
   public:
    explicit ScriptedAddOn(std::vector<std::vector<UINT8>> messages) : messages_(std::move(messages)) {}
    BOOL Control(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override {
      const DWORD function = (code >> 2) & 0xFFF;
      *returned = 0;
      auto* answer = static_cast<UINT8*>(out);
      if (function == zyn::kAllocatePsm && outSize >= 2) {
        platform::bytes::StoreU16Le(answer, 0x1001);
        *returned = 2;
      } else if (function == zyn::kRegisterServer && outSize >= 4) {
        platform::bytes::StoreU32Le(answer, 7);
        *returned = 4;
      } else if (function == zyn::kConnectRsp && outSize >= 2) {
        platform::bytes::StoreU16Le(answer, zyn::kDefaultMtu);
        *returned = 2;
      }
      return TRUE;
    }
    void StartControl(const std::shared_ptr<platform::kernel::IoRequest>& request) override {
      if (((request->code() >> 2) & 0xFFF) != zyn::kRead) return DeviceControlObject::StartControl(request);
      std::lock_guard<std::mutex> guard(lock_);
      if (next_ < messages_.size()) {
        const auto& message = messages_[next_++];
        request->Complete(ERROR_SUCCESS, static_cast<DWORD>(message.size()), message.data());
      } else {
        held_.push_back(request);  // nothing more to say: pending until the worker ends
      }
    }

   private:
    std::mutex lock_;
    std::vector<std::vector<UINT8>> messages_;
    std::size_t next_ = 0;
    std::vector<std::shared_ptr<platform::kernel::IoRequest>> held_;
  };
  auto message = [](UINT32 type, UINT32 channel, UINT32 claimed, std::size_t brought) {
    std::vector<UINT8> m(zyn::kReadData + brought, 0x5A);
    platform::bytes::StoreU32Le(m.data() + zyn::kReadType, type);
    platform::bytes::StoreU16Le(m.data() + zyn::kReadPsm, 0x1001);
    platform::bytes::StoreU32Le(m.data() + zyn::kReadChannel, channel);
    platform::bytes::StoreU32Le(m.data() + zyn::kReadLength, claimed);
    return m;
  };
  const std::vector<std::vector<UINT8>> script = {
      message(zyn::kMessageData, 99, 0xFFFFFFFF, 4),  // no such channel, and a lying length
      message(zyn::kMessageDisconnect, 98, 0, 0),     // no such channel either
      message(zyn::kMessageConnect, 5, 0, 0),
      message(zyn::kMessageData, 5, 1691, 3),          // claims more than it brought
  };
  platform::kernel::RegisterDeviceNamespace(u"ZYNL2CAP", [&script](std::u16string_view, DWORD) {
    return std::static_pointer_cast<platform::kernel::StreamObject>(std::make_shared<ScriptedAddOn>(script));
  });
  const UINT8 id[16] = {9};
  const UINT16 psm = L2CA_AllocatePSM(id);
  ASSERT_EQ(psm, 0x1001);
  ASSERT_EQ(L2CA_Register(psm, &kCallbacks), 1);
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.received.size() == 3; }));
  EXPECT_EQ(seen_.steps, (std::vector<std::string>{"connectInd", "configInd", "configCfm"}));
  EXPECT_EQ(seen_.cid, 1);  // the first channel block
  EXPECT_EQ(seen_.received, (std::vector<UINT8>{0x5A, 0x5A, 0x5A}));
  L2CA_Deregister(psm);  // ends the worker, whose reads the driver still holds
  L2CA_FreePSM(psm);
  platform::radio::drivers::ReinstallDrivers();
}

// The own-stack reader over a stack driver of the test's own: a data event that claims more than
// its answer brought, a connection, nothing yet, an unknown code, then an empty answer.
TEST(L2capReader, HandsOnWhatTheDriverBroughtAndReportsItsEnd) {
  namespace blk = platform::radio::drivers::l2cap_block;
  namespace kes = platform::radio::drivers::kestra;
  class ScriptedDriver final : public platform::kernel::DeviceControlObject {
   public:
    explicit ScriptedDriver(std::shared_ptr<std::deque<std::vector<UINT8>>> reads) : reads_(std::move(reads)) {}
    BOOL Control(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override {
      const DWORD function = (code >> 2) & 0xFFF;
      auto* answer = static_cast<UINT8*>(out);
      *returned = 0;
      if (function == kes::kVersion && outSize >= 4) {
        platform::bytes::StoreU32Le(answer, 0x00060100);
        *returned = 4;
      } else if (function == kes::kL2capReadEvent) {
        std::lock_guard<std::mutex> guard(lock_);
        if (reads_->empty()) return TRUE;  // nothing more: an empty answer
        const auto next = std::move(reads_->front());
        reads_->pop_front();
        std::memcpy(answer, next.data(), std::min<std::size_t>(next.size(), outSize));
        *returned = static_cast<DWORD>(std::min<std::size_t>(next.size(), outSize));
      } else if (outSize >= blk::kAnswerSize) {
        std::memset(answer, 0, blk::kAnswerSize);  // every other request succeeds
        *returned = blk::kAnswerSize;
      }
      return TRUE;
    }

   private:
    std::mutex lock_;
    std::shared_ptr<std::deque<std::vector<UINT8>>> reads_;
  };
  // An answer: status, the claimed length, then the record: code, CID and what follows them (the
  // 16-bit value first, or a data event's data).
  auto read = [](UINT16 status, UINT32 code, UINT16 cid, UINT16 claimed, std::vector<UINT8> rest) {
    std::vector<UINT8> answer(blk::kRecordOffset + blk::kRecordData, 0);
    platform::bytes::StoreU16Le(answer.data(), status);
    platform::bytes::StoreU16Le(answer.data() + 4, claimed);
    platform::bytes::StoreU32Le(answer.data() + blk::kRecordOffset, code);
    platform::bytes::StoreU16Le(answer.data() + blk::kRecordOffset + blk::kRecordCid, cid);
    answer.insert(answer.end(), rest.begin(), rest.end());
    return answer;
  };
  namespace evt = platform::radio::drivers::l2cap_event;
  constexpr UINT16 kPsm = 0x1011;
  auto reads = std::make_shared<std::deque<std::vector<UINT8>>>(std::deque<std::vector<UINT8>>{
      read(blk::kReadEvent, evt::kData, 0x40, 1691, {'a', 'b', 'c'}),  // claims more than it brought
      read(blk::kReadEvent, evt::kConnectInd, 0x41, 15, {0x11, 0x10, 0x00, 0x1B, 0xDC, 1, 2, 3, 9}),
      read(blk::kReadNothing, 0, 0, 0, {}),
      read(blk::kReadEvent, 77, 0x41, 0, {0, 0}),
  });
  platform::radio::drivers::InstallDrivers();
  platform::radio::drivers::SetKestraFace([reads] {
    return std::static_pointer_cast<platform::kernel::StreamObject>(std::make_shared<ScriptedDriver>(reads));
  });
  L2capSeen seen;
  g_seen = &seen;
  GKI_init();
  l2cap_if_init();
  hKestraDevice = KestraOpen();
  ASSERT_NE(hKestraDevice.load(), INVALID_HANDLE_VALUE);
  bStackStopped = FALSE;
  ASSERT_EQ(L2CA_Register(kPsm, &kCallbacks), 1);
  ASSERT_TRUE(seen.WaitFor([&] { return seen.readerGone == 1; }));
  EXPECT_EQ(seen.received, (std::vector<UINT8>{'a', 'b', 'c'}));
  EXPECT_EQ(seen.steps.front(), "connectInd");
  EXPECT_EQ(seen.cid, 0x41);
  EXPECT_EQ(seen.psm, kPsm);
  // A block longer than one write request carries is refused whole, not cut short.
  const std::vector<UINT8> block(1692, 0x33);
  EXPECT_EQ(L2CA_DataWrite(0x41, Buffer(block.data(), 1692)), L2CAP_DW_FAILED);
  EXPECT_EQ(L2CA_DataWrite(0x41, Buffer(block.data(), 1691)), L2CAP_DW_SUCCESS);
  L2CA_Deregister(kPsm);
  l2cap_if_cleanup();
  bStackStopped = TRUE;
  CloseHandle(hKestraDevice.exchange(INVALID_HANDLE_VALUE));
  platform::radio::drivers::SetKestraFace({});
  g_seen = nullptr;
}

}  // namespace l2cap_machines
}  // namespace tarnwell
