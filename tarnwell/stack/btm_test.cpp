// The device manager over the stack driver. Mask and argument rules without a radio; then two
// machines on one served air, each with its radio service, this process being machine A's stack
// server: inquiry finds B, B's pairing asks A's PIN callback and A's reply goes back, and the
// stop ends every reader. Real clock: waits are for events, with a generous deadline.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/machine.h"
#include "platform/radio/air/air_client.h"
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
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/radio_machines_fixture.h"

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

  // Two server channels under one id: the second takes the id's record over, and the first keeps
  // its requirement (a listener starting late must still ask before it admits a peer).
  BTM_SetSecurityLevel(0, "Guarded one", 3, 0x01, 3, 3, 7);
  BTM_SetSecurityLevel(0, "Guarded two", 3, 0x02, 3, 3, 8);
  for (const auto& [scn, level] : {std::pair<UINT32, UINT16>{7, 0x81}, {8, 0x82}}) {
    ASSERT_TRUE(BTM_ReadScnSecurity(scn, &flags, &id)) << scn;
    EXPECT_EQ(id, 3) << scn;
    EXPECT_EQ(flags, level) << scn;
  }

  // A freed channel forgets its requirement: the next service given number 7 starts from its own
  // registration; number 8 keeps the record it took over.
  RFCOMM_FreeSCN(7);
  EXPECT_FALSE(BTM_ReadScnSecurity(7, &flags, &id));
  ASSERT_TRUE(BTM_ReadScnSecurity(8, &flags, &id));
  EXPECT_EQ(flags, 0x82);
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
  UINT32 completeStatus = 0;
  std::vector<std::pair<UINT8, std::array<UINT8, 6>>> aclChanges;  // state, peer
  int linkKeys = 0;
  std::array<UINT8, 6> keyPeer{};
  std::array<UINT8, 16> key{};
  UINT8 keyType = 0;
  std::string keyName;
  std::vector<UINT32> authentications;
  std::vector<std::string> namesHeard;
  std::vector<std::string> inquiryDatabase;  // "<in range> <name state> <name>"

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

void AclChanged(const UINT8* addr, const UINT8*, const UINT8*, const UINT8*, UINT8 state) {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  std::array<UINT8, 6> peer;
  std::memcpy(peer.data(), addr, 6);
  g_seen->aclChanges.emplace_back(state, peer);
  g_seen->changed.notify_all();
}

void LinkKey(const UINT8* addr, const UINT8*, const UINT8* name, const UINT8* key, UINT8 type) {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  g_seen->keyName = reinterpret_cast<const char*>(name);
  ++g_seen->linkKeys;
  std::memcpy(g_seen->keyPeer.data(), addr, 6);
  std::memcpy(g_seen->key.data(), key, 16);
  g_seen->keyType = type;
  g_seen->changed.notify_all();
}

void Authenticated(const UINT8*, const UINT8*, const UINT8*, UINT32 result) {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  g_seen->authentications.push_back(result);
  g_seen->changed.notify_all();
}

void NameHeard(const UINT8*, const UINT8*, const UINT8* name) {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  g_seen->namesHeard.emplace_back(reinterpret_cast<const char*>(name));
  g_seen->changed.notify_all();
}

void InquiryDatabaseChanged(const UINT8* entry, UINT8 inRange) {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  g_seen->inquiryDatabase.push_back(std::to_string(inRange) + " " + std::to_string(entry[BTM_INQ_DB_NAME_STATE]) + " " +
                                    reinterpret_cast<const char*>(entry + BTM_INQ_DB_NAME));
  g_seen->changed.notify_all();
}

void InquiryDone(const tBTM_INQUIRY_CMPL* complete) {
  std::lock_guard<std::mutex> guard(g_seen->lock);
  g_seen->complete = true;
  g_seen->completeStatus = complete->status;
  g_seen->changed.notify_all();
}

class TwoMachines : public testing::RadioMachines {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    btm::testing::ResetCommands();
    g_seen = &seen_;
    RadioMachines::SetUp();
  }

  void TearDown() override {
    RadioMachines::TearDown();
    btm::testing::Reset();
    g_seen = nullptr;
  }

  // Starts A's stack with the device-status callback; A's address in *alpha.
  void StartStack(platform::hci::BdAddr* alpha) {
    ASSERT_TRUE(RadioMachines::StartStack());
    BTM_RegisterDevStatusCallback(DevStatus);
    ASSERT_TRUE(seen_.WaitFor([&] { return seen_.devStatus > 0; }));
    UINT8 local[6] = {};
    ASSERT_TRUE(BTM_ReadLocalBdAddr(local));
    std::memcpy(alpha->bytes.data(), local, 6);
  }

  // Whether B's inquiry finds A (and then A's class and name).
  bool BravoFinds(const platform::hci::BdAddr& alpha, std::uint32_t* classOfDevice = nullptr,
                  std::string* name = nullptr) {
    std::vector<platform::radio::service::FoundDevice> found;
    if (bravo_->Inquiry(2, 0, &found) != ERROR_SUCCESS) return false;
    for (const auto& device : found) {
      if (device.address != alpha) continue;
      if (classOfDevice) *classOfDevice = device.classOfDevice;
      std::uint8_t status = 0xFF;
      if (name && bravo_->RemoteName(alpha, &status, name) != ERROR_SUCCESS) return false;
      return true;
    }
    return false;
  }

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

  // Before A registers its security table, B's pairing is refused for it, by A's reader at once:
  // A's radio would give up on its own only after its 30-second question time-out. (The reader's
  // refusals on the virtual clock: BtmReader.RequestsWithoutAHandlerAreRefusedAtOnce.)
  std::uint8_t hciStatus = 0;
  const auto bondStart = std::chrono::steady_clock::now();
  ASSERT_EQ(bravo_->Bond(alpha, "1234", &hciStatus), ERROR_SUCCESS);
  EXPECT_NE(hciStatus, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - bondStart, std::chrono::seconds(20)) << "refused by the time-out";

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

TEST_F(TwoMachines, ANewNameClassAndScanModeAreWhatTheOtherMachineSees) {
  platform::hci::BdAddr alpha;
  ASSERT_NO_FATAL_FAILURE(StartStack(&alpha));
  ASSERT_EQ(BTM_SetLocalDeviceName(std::string(248, 'a').c_str()), BTM_SUCCESS);
  ASSERT_EQ(BTM_SetLocalDeviceName("Alpha Desk"), BTM_SUCCESS);
  const UINT8 laptop[3] = {0x1C, 0x01, 0x0C};
  ASSERT_EQ(BTM_SetDeviceClass(laptop), BTM_SUCCESS);
  ASSERT_TRUE(BTM_IsMvltDeviceUp());
  EXPECT_EQ(std::memcmp(BTM_ReadDeviceClass(), laptop, 3), 0);
  std::uint32_t classOfDevice = 0;
  std::string name;
  ASSERT_TRUE(BravoFinds(alpha, &classOfDevice, &name));
  EXPECT_EQ(classOfDevice, 0x1C010Cu);
  EXPECT_EQ(name, "Alpha Desk");

  // Not discoverable: B's inquiry no longer finds A; discoverable again with scan values.
  EXPECT_EQ(BTM_SetDiscoverability(0, 1, 0, 0, 1, 0, 0, 0), BTM_SUCCESS);
  EXPECT_FALSE(BravoFinds(alpha));
  EXPECT_EQ(BTM_SetDiscoverability(1, 0, 0x12, 0x800, 1, 0, 0x12, 0x800), BTM_SUCCESS);
  EXPECT_TRUE(BravoFinds(alpha));
  // Values the radio refuses come back as a failure.
  EXPECT_NE(BTM_SetDiscoverability(1, 0, 0x900, 0x800, 1, 0, 0x12, 0x800), BTM_SUCCESS);
}

TEST_F(TwoMachines, InquiryFiltersAndNamesFoundAfterAnInquiry) {
  platform::hci::BdAddr alpha;
  ASSERT_NO_FATAL_FAILURE(StartStack(&alpha));
  BTM_RegisterRemoteDevInfoCallback(NameHeard);
  ASSERT_EQ(BTM_RegisterInqDbCallback(InquiryDatabaseChanged), 0);
  struct Unregister {
    ~Unregister() { BTM_RegisterInqDbCallback(nullptr); }
  } unregister;
  // B is a laptop: a filter for phones only leaves the inquiry empty.
  const UINT8 phones[4 + 7] = {1, 0, 0, 0, 1, 0, 0x02, 0x00, 0, 0x1F, 0x00};
  BTM_SetInqFilters(phones, sizeof phones);
  tBTM_INQ_PARMS parms;
  parms.duration = 2;
  ASSERT_EQ(BTM_StartInquiry(&parms, InquiryResult, InquiryComplete), BTM_CMD_STARTED);
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.complete; }));
  EXPECT_EQ(seen_.results, 0);

  const UINT8 none[4] = {};
  BTM_SetInqFilters(none, sizeof none);
  {
    std::lock_guard<std::mutex> guard(seen_.lock);
    seen_.complete = false;
  }
  ASSERT_EQ(BTM_StartInquiry(&parms, InquiryResult, InquiryComplete), BTM_CMD_STARTED);
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.complete; }));
  EXPECT_GE(seen_.results, 1);
  ASSERT_TRUE(seen_.WaitFor([&] { return !seen_.namesHeard.empty(); }));
  const std::string bravoName = platform::radio::service::MachineRadioConfig(b_.root()).name;
  EXPECT_EQ(seen_.namesHeard.front(), bravoName);
  // The inquiry database heard of B in range: found, then named.
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.inquiryDatabase.size() >= 2; }));
  EXPECT_EQ(seen_.inquiryDatabase[0], "1 0 ");
  EXPECT_EQ(seen_.inquiryDatabase[1], "1 2 " + bravoName);
}

TEST_F(TwoMachines, APairingRaisesTheLinkKeyAndLinkEventsAndALostLinkIsReported) {
  // A device added before the stack starts is known to the radio once it runs.
  const UINT8 laptop[3] = {0x10, 0x01, 0x0C};
  EXPECT_EQ(BTM_AddDevice(bravoAddr_.bytes.data(), laptop, reinterpret_cast<const UINT8*>("Bravo Known"), nullptr,
                          nullptr, nullptr),
            1);
  platform::hci::BdAddr alpha;
  ASSERT_NO_FATAL_FAILURE(StartStack(&alpha));
  std::uint32_t bravoEvents = 0;
  ASSERT_EQ(bravo_->SubscribeDeviceEvents(&bravoEvents), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->RegisterSecurityApplication(), ERROR_SUCCESS);
  ASSERT_EQ(BTM_RegisterAclDbCallback(AclChanged), 0);
  ASSERT_TRUE(BTM_SecRegisterLinkKeyNotificationCallback(LinkKey));
  tBTM_APPL_INFO table;
  table.p_auth_complete_callback = Authenticated;
  ASSERT_TRUE(BTM_SecRegister(&table));

  // A bonds with B; B answers its PIN question with the same PIN.
  std::thread answerer([&] {
    platform::radio::service::SecurityQuestion question;
    for (int i = 0; i < 300; ++i) {
      if (bravo_->WaitSecurityQuestion(200, &question) != ERROR_SUCCESS) return;
      if (question.kind != platform::radio::service::SecurityQuestion::kPin) continue;
      bravo_->PinReply(question.peer, 0, "2580", 0);
      return;
    }
  });
  const UINT8 pin[4] = {'2', '5', '8', '0'};
  EXPECT_EQ(BTM_SecBond(bravoAddr_.bytes.data(), 4, pin, nullptr), BTM_CMD_STARTED);
  answerer.join();
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.linkKeys > 0 && !seen_.authentications.empty(); }));
  platform::radio::service::DeviceEvent bravoKey;
  do {
    ASSERT_EQ(bravo_->WaitDeviceEvent(bravoEvents, 60000, &bravoKey), ERROR_SUCCESS);
  } while (bravoKey.kind != platform::radio::service::DeviceEventKind::kLinkKey &&
           bravoKey.kind != platform::radio::service::DeviceEventKind::kNone);
  {
    std::lock_guard<std::mutex> guard(seen_.lock);
    EXPECT_EQ(std::memcmp(seen_.keyPeer.data(), bravoAddr_.bytes.data(), 6), 0);
    EXPECT_EQ(seen_.keyType, 0xFF);
    EXPECT_EQ(seen_.keyName, "Bravo Known");
    ASSERT_EQ(bravoKey.key.size(), 16u);
    EXPECT_EQ(std::memcmp(seen_.key.data(), bravoKey.key.data(), 16), 0) << "both sides hold one key";
    EXPECT_EQ(seen_.authentications.front(), 0u);
    ASSERT_FALSE(seen_.aclChanges.empty());
    EXPECT_EQ(seen_.aclChanges.front().first, 1);
  }

  // The link is up: B's version is readable; with no link to a device the radio says so.
  UINT8 lmp = 0;
  UINT16 manufacturer = 0, subversion = 0;
  EXPECT_EQ(BTM_ReadRemoteVersion(bravoAddr_.bytes.data(), &lmp, &manufacturer, &subversion), BTM_SUCCESS);
  EXPECT_NE(lmp, 0);
  const UINT8 nobody[6] = {0x00, 0x1B, 0xDC, 1, 2, 3};
  lmp = 0;
  EXPECT_EQ(BTM_ReadRemoteVersion(nobody, &lmp, nullptr, nullptr), 2);
  EXPECT_EQ(lmp, 0) << "outs are filled only on success";

  // B's radio vanishes: A hears its link go down.
  kill(bravo_->ServicePid(), SIGKILL);
  ASSERT_TRUE(seen_.WaitFor([&] {
    for (const auto& [state, peer] : seen_.aclChanges)
      if (state == 0 && std::memcmp(peer.data(), bravoAddr_.bytes.data(), 6) == 0) return true;
    return false;
  }));
  bravo_.reset();
}

TEST_F(TwoMachines, TheLocalVersionIsTheControllersAndKeptSettingsAreTaken) {
  platform::hci::BdAddr alpha;
  ASSERT_NO_FATAL_FAILURE(StartStack(&alpha));
  tBTM_VERSION_INFO first, second;
  ASSERT_EQ(BTM_ReadLocalVersion(&first), BTM_SUCCESS);
  EXPECT_NE(first.lmp_version, 0);
  ASSERT_EQ(BTM_ReadLocalVersion(&second), BTM_SUCCESS);
  EXPECT_EQ(second.lmp_subversion, first.lmp_subversion);
  EXPECT_EQ(second.manufacturer, first.manufacturer);
  // Known devices, kept settings.
  const UINT8 phone[3] = {0x5A, 0x02, 0x0C};
  const UINT8 key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const UINT32 trusted[2] = {0x3, 0};
  EXPECT_EQ(BTM_AddDevice(bravoAddr_.bytes.data(), phone, reinterpret_cast<const UINT8*>("Bravo"), nullptr, trusted,
                          key),
            1);
  EXPECT_EQ(BTM_SetTraceLevel(3), BTM_SUCCESS);
  btm_if_power_state_change(1);
  const UINT8 pin[4] = {'1', '1', '1', '1'};
  EXPECT_TRUE(BTM_SetPinType(1, pin, 4));
  EXPECT_FALSE(btm_is_remname_active());
}

// A's radio goes, by its service's death or by its controller leaving the air (which ends the
// service): the inquiry under way ends, the device-status callback hears of it, and the commands
// after it fail at once. The next stack start brings a radio up again.
TEST_F(TwoMachines, ARadioThatVanishesEndsItsCommandsAndIsReportedRemoved) {
  struct Case {
    const char* how;
    bool offTheAir;
  };
  for (const Case& c : {Case{"its service killed", false}, Case{"its controller taken off the air", true}}) {
    SCOPED_TRACE(c.how);
    {
      std::lock_guard<std::mutex> guard(seen_.lock);
      seen_.devStatus = 0;
      seen_.complete = false;
    }
    platform::hci::BdAddr alpha;
    ASSERT_NO_FATAL_FAILURE(StartStack(&alpha));
    tBTM_INQ_PARMS parms;
    parms.duration = 8;  // ten seconds: the radio goes before it ends
    ASSERT_EQ(BTM_StartInquiry(&parms, nullptr, InquiryDone), BTM_CMD_STARTED);
    const int before = seen_.devStatus;
    std::string error;
    if (c.offTheAir) {
      auto control = platform::air::ControlClient::Connect(airFolder_, &error);
      ASSERT_TRUE(control) << error;
      std::vector<std::string> lines;
      ASSERT_TRUE(control->Request("vanish " + alpha.ToString(), &lines, &error)) << error;
    } else {
      auto service = RadioClient::Open(a_.root(), &error);
      ASSERT_TRUE(service) << error;
      kill(service->ServicePid(), SIGKILL);
    }
    ASSERT_TRUE(seen_.WaitFor([&] { return seen_.complete && seen_.devStatus > before; }));
    EXPECT_NE(seen_.completeStatus, 0u);
    EXPECT_FALSE(BTM_IsDeviceUp());
    // Commands after it fail as failed driver calls, at once.
    EXPECT_EQ(BTM_SetLocalDeviceName("Gone"), BTM_NO_RESOURCES);
    EXPECT_EQ(BTM_ReadRemoteVersion(bravoAddr_.bytes.data(), nullptr, nullptr, nullptr), BTM_DRIVER_FAILED);
    EXPECT_FALSE(BTM_IsMvltDeviceUp());
    const UINT8 pin[4] = {'1', '2', '3', '4'};
    EXPECT_EQ(BTM_SecBond(bravoAddr_.bytes.data(), 4, pin, nullptr), BTM_NO_RADIO);
    StopStack();
  }
}

}  // namespace
}  // namespace tarnwell
