// The device manager over the stack driver. Mask and argument rules without a radio; then two
// machines on one served air, each with its radio service, this process being machine A's stack
// server: inquiry finds B, B's pairing asks A's PIN callback and A's reply goes back, and the
// stop ends every reader. Real clock: waits are for events, with a generous deadline.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/base/machine.h"
#include "platform/radio/drivers/drivers.h"
#include "platform/radio/host/security_manager.h"
#include "platform/radio/service/radio_client.h"
#include "platform/radio/service/radio_stack.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/driver_contract.h"

namespace tarnwell {
namespace {

using platform::radio::service::RadioClient;

constexpr auto kWait = std::chrono::seconds(60);

void NoStatus() {}
void NoEsco(UINT8, const UINT8*) {}

class BtmRules : public ::testing::Test {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    btm::testing::ResetCommands();
  }
  void TearDown() override { btm::testing::Reset(); }
};

// Deregistering eSCO events keeps the radio-removed bit that the device-status callback needs.
TEST_F(BtmRules, MaskBitsBelongToTheirOwners) {
  BTM_RegisterDevStatusCallback(NoStatus);
  EXPECT_EQ(BTM_GetReadMask() & 0x06000006u, 0x06000006u);
  BTM_EScoRegEvents(0, NoEsco);
  EXPECT_TRUE(BTM_GetReadMask() & (1u << 29));
  BTM_EScoRegEvents(0, nullptr);
  EXPECT_FALSE(BTM_GetReadMask() & (1u << 29));
  EXPECT_TRUE(BTM_GetReadMask() & (1u << 2));
  // Without the device-status callback the eSCO registration alone owns bit 2.
  BTM_RegisterDevStatusCallback(nullptr);
  BTM_EScoRegEvents(1, NoEsco);
  BTM_EScoRegEvents(1, nullptr);
  EXPECT_EQ(BTM_GetReadMask(), 0u);
}

void AclA(const UINT8*, const UINT8*, const UINT8*, const UINT8*, UINT8) {}
void AclB(const UINT8*, const UINT8*, const UINT8*, const UINT8*, UINT8) {}
std::atomic<int> g_rdiCalls{0};
void Rdi(const UINT8*, const UINT8*, const UINT8*) { ++g_rdiCalls; }

TEST_F(BtmRules, SlotsAndRefusals) {
  EXPECT_EQ(BTM_RegisterAclDbCallback(AclA), 0);
  EXPECT_EQ(BTM_RegisterAclDbCallback(AclB), 2);
  EXPECT_EQ(BTM_RegisterAclDbCallback(nullptr), 0);
  EXPECT_TRUE(BTM_RegisterRemoteDevInfoCallback(Rdi));
  EXPECT_TRUE(BTM_RegisterRemoteDevInfoCallback(Rdi));
  EXPECT_FALSE(BTM_RegisterRemoteDevInfoCallback(Rdi));

  // Arguments refused before anything reaches a driver.
  const UINT8 addr[6] = {1, 2, 3, 4, 5, 6};
  const UINT8 pin[17] = {};
  EXPECT_FALSE(BTM_PINCodeReply(addr, 0, 17, pin, 0, 0));
  EXPECT_FALSE(BTM_SetPinType(1, pin, 17));
  EXPECT_EQ(BTM_SecBond(addr, 17, pin, nullptr), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_SetLocalDeviceName(nullptr), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_SetLocalDeviceName(""), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_SetLocalDeviceName(std::string(249, 'n').c_str()), BTM_ILLEGAL_VALUE);

  // Security records: id 64 is refused; id 63 is kept even when no driver takes it.
  EXPECT_FALSE(BTM_SetSecurityLevel(0, "Serial", 64, 0x12, 3, 3, 5));
  BTM_SetSecurityLevel(0, "Serial", 63, 0x12, 3, 3, 5);
  UINT16 flags = 0;
  UINT8 id = 0;
  ASSERT_TRUE(BTM_ReadScnSecurity(5, &flags, &id));
  EXPECT_EQ(id, 63);
  EXPECT_EQ(flags, 0x92);
  EXPECT_FALSE(BTM_ReadScnSecurity(6, &flags, &id));
}

TEST_F(BtmRules, NoDriverMeansNoStack) {
  platform::radio::drivers::InstallDrivers();
  platform::radio::drivers::SetDriverState("KESTRA", platform::radio::drivers::DriverState::kAbsent);
  EXPECT_EQ(KestraOpen(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(BTStartStack(), 0);
  EXPECT_FALSE(BTM_IsMvltDeviceUp());
  UINT8 addr[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(BTM_ReadLocalBdAddr(addr));
  EXPECT_EQ(addr[0], 9);
  platform::radio::drivers::SetDriverState("KESTRA", platform::radio::drivers::DriverState::kPresent);
}

// What machine A's callbacks saw.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  int devStatus = 0;
  int pinRequests = 0;
  UINT8 pinPeer[6] = {};
  bool answerPins = false;
  int results = 0;
  UINT8 resultAddr[6] = {};
  bool complete = false;
  UINT8 numResp = 0;

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, kWait, pred);
  }
};
Seen* g_seen = nullptr;

void DevStatus() {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  ++g_seen->devStatus;
  g_seen->changed.notify_all();
}

void PinRequest(const UINT8* addr, const UINT8*, const UINT8*) {
  bool answer = false;
  {
    std::lock_guard<std::mutex> guard(g_seen->lock);
    ++g_seen->pinRequests;
    std::memcpy(g_seen->pinPeer, addr, 6);
    answer = g_seen->answerPins;
    g_seen->changed.notify_all();
  }
  const UINT8 pin[4] = {'1', '2', '3', '4'};
  if (answer) BTM_PINCodeReply(addr, 0, 4, pin, 0, 0);
  else BTM_PINCodeReply(addr, 11, 0, pin, 0, 0);
}

void InquiryResult(const UINT8* result) {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  ++g_seen->results;
  std::memcpy(g_seen->resultAddr, result, 6);
}

void InquiryComplete(const tBTM_INQUIRY_CMPL* complete) {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  g_seen->complete = true;
  g_seen->numResp = complete->num_resp;
  g_seen->changed.notify_all();
}

class TwoMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    btm::testing::ResetCommands();
    g_seen = &seen_;
    airFolder_ = platform::testing::MakeTempDir("btm-air");
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
    platform::SetMachineRoot(b_.root());
    std::string error;
    bravo_ = RadioClient::Open(b_.root(), &error);
    ASSERT_TRUE(bravo_) << error;
    platform::radio::service::LocalDevice device;
    ASSERT_EQ(bravo_->LocalInfo(&device), ERROR_SUCCESS);
    bravoAddr_ = device.address;
    platform::SetMachineRoot(a_.root());
  }

  void TearDown() override {
    bStackStopped = TRUE;
    BTLowerEdgeStop(10000);
    std::vector<pid_t> services;
    if (bravo_) services.push_back(bravo_->ServicePid());
    std::string error;
    if (auto alpha = RadioClient::Open(a_.root(), &error)) services.push_back(alpha->ServicePid());
    for (pid_t pid : services)
      if (pid) kill(pid, SIGTERM);
    bravo_.reset();
    btm::testing::Reset();
    g_seen = nullptr;
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  platform::testing::TempMachine a_;
  platform::testing::TempMachine b_;
  std::filesystem::path airFolder_;
  std::unique_ptr<RadioClient> bravo_;
  platform::hci::BdAddr bravoAddr_;
  Seen seen_;
};

TEST_F(TwoMachines, InquiryPinRequestAndStop) {
  BTLowerEdgeStart(BtReadTransportSettings());
  EXPECT_EQ(BtGetTransportSettings().type, 2);  // no LocalDevice key: a USB radio, no transport
  bStackStopped = FALSE;
  ASSERT_EQ(BTStartStack(), 1);
  ASSERT_GE(BTM_GetApplicationId(), 0);
  BTM_RegisterDevStatusCallback(DevStatus);
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.devStatus > 0; }));
  ASSERT_TRUE(BTM_IsDeviceUp());
  UINT8 local[6] = {};
  ASSERT_TRUE(BTM_ReadLocalBdAddr(local));
  platform::hci::BdAddr alpha;
  std::memcpy(alpha.bytes.data(), local, 6);
  EXPECT_NE(alpha, bravoAddr_);

  // Inquiry from A finds B.
  tBTM_INQ_PARMS parms;
  parms.duration = 2;
  const UINT8 started = BTM_StartInquiry(&parms, InquiryResult, InquiryComplete);
  ASSERT_TRUE(started == BTM_SUCCESS || started == BTM_CMD_STARTED) << int(started);
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.complete; }));
  EXPECT_GE(seen_.numResp, 1);
  EXPECT_GE(seen_.results, 1);
  EXPECT_EQ(std::memcmp(seen_.resultAddr, bravoAddr_.bytes.data(), 6), 0);
  EXPECT_FALSE(BTM_GetReadMask() & 0x60);  // the one-shot inquiry bits went with the completion

  // Before A registers its security table, B's pairing is refused for it.
  std::uint8_t hciStatus = 0;
  ASSERT_EQ(bravo_->Bond(alpha, "1234", &hciStatus), ERROR_SUCCESS);
  EXPECT_NE(hciStatus, 0);

  // With the table, B's PIN request reaches A's callback, and A's reply pairs them.
  tBTM_APPL_INFO table;
  table.p_pin_callback = PinRequest;
  {
    std::lock_guard<std::mutex> guard(seen_.lock);
    seen_.answerPins = true;
  }
  ASSERT_TRUE(BTM_SecRegister(&table));
  ASSERT_EQ(bravo_->Bond(alpha, "1234", &hciStatus), ERROR_SUCCESS);
  EXPECT_EQ(hciStatus, 0);
  {
    std::lock_guard<std::mutex> guard(seen_.lock);
    EXPECT_EQ(seen_.pinRequests, 1);
    EXPECT_EQ(std::memcmp(seen_.pinPeer, bravoAddr_.bytes.data(), 6), 0);
  }

  // The stop ends the readers; the application id goes back to -1.
  BTLowerEdgeExit();
  bStackStopped = TRUE;
  BTLowerEdgeStop(10000);
  EXPECT_TRUE(BTM_WaitReadersEnd(0));
  EXPECT_EQ(BTM_GetApplicationId(), -1);
  EXPECT_EQ(hKestraDevice.load(), INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace tarnwell
