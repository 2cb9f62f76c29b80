// Two machines: the local radio's settings changed at run time and seen over the air, versions,
// filters, and the device events a subscribed process hears.
#include <future>

#include "platform/radio/air/medium.h"
#include "platform/radio/service/service_test_support.h"

namespace platform::radio::service::testing {
namespace {

// Runs one short inquiry and looks for `wanted` among the answers. The length 2 is in units of
// 1.28 s, so about 2.6 s. A failed inquiry gives false just as an absent device does, and
// `classOfDevice` is written only on a match.
bool Finds(RadioClient& client, const BdAddr& wanted, std::uint32_t* classOfDevice = nullptr) {
  std::vector<FoundDevice> found;
  if (client.Inquiry(2, 0, &found) != ERROR_SUCCESS) return false;
  for (const auto& device : found)
    if (device.address == wanted) {
      if (classOfDevice) *classOfDevice = device.classOfDevice;
      return true;
    }
  return false;
}

// Waits for the next event of a kind (others are skipped); false when none came in time.
bool NextEvent(RadioClient& client, std::uint32_t subscription, DeviceEventKind kind, DeviceEvent* event) {
  const std::uint64_t deadline = clock::DeadlineAfter(kWaitMs);
  while (clock::NowMs() < deadline) {
    // A wait that runs out succeeds with kind kNone, so a quiet second simply goes round the loop
    // until the deadline. Events of other kinds are consumed here, so callers must ask for kinds
    // in the order they occur.
    if (client.WaitDeviceEvent(subscription, 1000, event) != ERROR_SUCCESS) return false;
    if (event->kind == kind) return true;
  }
  return false;
}

TEST_F(TwoMachines, ANewNameAndClassAreWhatTheOtherMachineSees) {
  std::uint8_t status = 0xFF;
  // Setters report twice: the return value says whether the service took the request, `status`
  // what the radio answered. Both must be checked.
  ASSERT_EQ(bravo_->SetLocalName("Bravo Renamed", &status), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(bravo_->SetClassOfDevice(0x240404, &status), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
  LocalDevice local;
  ASSERT_EQ(bravo_->LocalInfo(&local), ERROR_SUCCESS);
  EXPECT_EQ(local.name, "Bravo Renamed");
  EXPECT_EQ(local.classOfDevice, 0x240404u);

  // The class arrives in the inquiry's answer, while the name takes a request of its own to the
  // other radio.
  std::uint32_t classOfDevice = 0;
  ASSERT_TRUE(Finds(*alpha_, bravoAddr_, &classOfDevice));
  EXPECT_EQ(classOfDevice, 0x240404u);
  std::string name;
  ASSERT_EQ(alpha_->RemoteName(bravoAddr_, &status, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "Bravo Renamed");
}

TEST_F(TwoMachines, ARadioThatStopsInquiryScanningIsNotFound) {
  std::uint8_t status = 0xFF;
  ScanSettings pageOnly;
  // Page scan alone leaves the radio connectable but silent to inquiries.
  pageOnly.scanEnable = hci::kScanPage;
  ASSERT_EQ(bravo_->SetScan(pageOnly, &status), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Finds(*alpha_, bravoAddr_));
  ScanSettings both;
  both.scanEnable = hci::kScanInquiry | hci::kScanPage;
  // Both values count slots of 0.625 ms: 0x0800 is 2048 slots, or 1.28 s between scans, and 0x0012
  // is 18 slots, or 11.25 ms of listening.
  both.inquiryScanInterval = 0x0800;
  both.inquiryScanWindow = 0x0012;
  ASSERT_EQ(bravo_->SetScan(both, &status), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Finds(*alpha_, bravoAddr_));
  // A window wider than its interval is the radio's to refuse.
  ScanSettings wrong = both;
  // 0x0900 is 2304 slots against an interval of 2048. The call still returns ERROR_SUCCESS, since
  // the request itself is well formed, and the refusal shows in `status`.
  wrong.inquiryScanWindow = 0x0900;
  ASSERT_EQ(bravo_->SetScan(wrong, &status), ERROR_SUCCESS);
  EXPECT_NE(status, 0);
}

TEST_F(TwoMachines, InquiryFiltersKeepOnlyTheDevicesAsked) {
  std::uint8_t status = 0xFF;
  // The last two values are a class and a mask. The mask 0x001F00 keeps the major device class: a
  // phone gives 0x000200 there, which differs from the 0x000100 asked for, so B is filtered out.
  DeviceFilter otherClass{DeviceFilter::kClass, {}, 0x000100, 0x001F00};  // computers only (B is a phone)
  ASSERT_EQ(alpha_->SetInquiryFilters({otherClass}, &status), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Finds(*alpha_, bravoAddr_));
  DeviceFilter byAddress{DeviceFilter::kAddress, bravoAddr_, 0, 0};
  // Filters in a list are alternatives: B still fails the class filter but passes by its address.
  ASSERT_EQ(alpha_->SetInquiryFilters({otherClass, byAddress}, &status), ERROR_SUCCESS);
  EXPECT_TRUE(Finds(*alpha_, bravoAddr_));
  // An empty list lifts the filtering.
  ASSERT_EQ(alpha_->SetInquiryFilters({}, &status), ERROR_SUCCESS);
  EXPECT_TRUE(Finds(*alpha_, bravoAddr_));
}

TEST_F(TwoMachines, DeviceFiltersTurnAwayDevicesNotListed) {
  // The right PIN is ready from the start, so the first bond's failure can only come from the
  // filter and not from the pairing.
  PinAnswerer answerer(*bravo_, "0000");
  DeviceFilter someoneElse{DeviceFilter::kAddress, BdAddr{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, 0, 0};
  ASSERT_EQ(bravo_->SetDeviceFilters({someoneElse}), ERROR_SUCCESS);
  std::uint8_t status = 0;
  ASSERT_EQ(alpha_->Bond(bravoAddr_, "0000", &status), ERROR_SUCCESS);
  EXPECT_EQ(status, hci::status::kRejectedBdAddr);
  // The new list replaces the old one, and matching one of its entries is enough for A to be let
  // in.
  ASSERT_EQ(bravo_->SetDeviceFilters({someoneElse, DeviceFilter{DeviceFilter::kAddress, alphaAddr_, 0, 0}}),
            ERROR_SUCCESS);
  ASSERT_EQ(alpha_->Bond(bravoAddr_, "0000", &status), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
}

TEST_F(TwoMachines, VersionsOfBothRadios) {
  std::uint8_t status = 0xFF;
  LocalVersion local;
  // B's own reading is the reference against which A's reading over the air is compared below.
  ASSERT_EQ(bravo_->ReadLocalVersion(&status, &local), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
  EXPECT_NE(local.lmpVersion, 0);
  RemoteVersion remote;
  ASSERT_EQ(alpha_->ReadRemoteVersion(bravoAddr_, &status, &remote), ERROR_SUCCESS);
  EXPECT_EQ(status, hci::status::kUnknownConnection) << "no link yet";

  std::uint32_t client = 0, server = 0;
  std::uint8_t channel = 0;
  // The version is asked of the peer over an existing link, so a port connection is opened first
  // to bring one up.
  ConnectPorts(&client, &server, &channel);
  ASSERT_EQ(alpha_->ReadRemoteVersion(bravoAddr_, &status, &remote), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(remote.lmpVersion, local.lmpVersion);
  EXPECT_EQ(remote.manufacturer, local.manufacturer);
  EXPECT_EQ(remote.lmpSubversion, local.lmpSubversion);
}

// A link's remote features are what the peer's controller supports; without a link the read
// fails as the version read does.
TEST_F(TwoMachines, RemoteFeaturesOfALink) {
  std::uint8_t status = 0xFF;
  std::array<std::uint8_t, 8> features{};
  ASSERT_EQ(alpha_->ReadRemoteFeatures(bravoAddr_, &status, &features), ERROR_SUCCESS);
  EXPECT_EQ(status, hci::status::kUnknownConnection) << "no link yet";
  std::uint32_t client = 0, server = 0;
  std::uint8_t channel = 0;
  ConnectPorts(&client, &server, &channel);
  ASSERT_EQ(alpha_->ReadRemoteFeatures(bravoAddr_, &status, &features), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
  // Compared with the feature set the simulated air gives its controllers, so the expectation
  // follows that definition.
  EXPECT_EQ(features, platform::air::local::Features());
}

TEST_F(TwoMachines, APairingIsHeardAsLinkUpKeyAndAuthenticationOnBothSides) {
  // Two subscriptions of one process each hear every event.
  std::uint32_t alphaEvents = 0, alphaEvents2 = 0, bravoEvents = 0;
  // Subscribed before bonding, so that the events of the pairing are not missed.
  ASSERT_EQ(alpha_->SubscribeDeviceEvents(&alphaEvents), ERROR_SUCCESS);
  ASSERT_EQ(alpha_->SubscribeDeviceEvents(&alphaEvents2), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->SubscribeDeviceEvents(&bravoEvents), ERROR_SUCCESS);
  PinAnswerer answerer(*bravo_, "4321");
  std::uint8_t status = 0xFF;
  ASSERT_EQ(alpha_->Bond(bravoAddr_, "4321", &status), ERROR_SUCCESS);
  ASSERT_EQ(status, 0);

  DeviceEvent up;
  // Link up, link key, authentication: the checks on this subscription follow the order of the
  // pairing, because NextEvent discards what it passes over.
  ASSERT_TRUE(NextEvent(*alpha_, alphaEvents, DeviceEventKind::kLinkUp, &up));
  EXPECT_EQ(up.peer, bravoAddr_);
  EXPECT_TRUE(up.flag) << "A connected";
  DeviceEvent alphaKey, alphaKey2, bravoKey;
  ASSERT_TRUE(NextEvent(*alpha_, alphaEvents, DeviceEventKind::kLinkKey, &alphaKey));
  // The second subscription has its own queue, so the key is still there although the first has
  // already taken its copy.
  ASSERT_TRUE(NextEvent(*alpha_, alphaEvents2, DeviceEventKind::kLinkKey, &alphaKey2));
  ASSERT_TRUE(NextEvent(*bravo_, bravoEvents, DeviceEventKind::kLinkKey, &bravoKey));
  EXPECT_EQ(alphaKey2.key, alphaKey.key);
  EXPECT_EQ(alphaKey.peer, bravoAddr_);
  EXPECT_EQ(bravoKey.peer, alphaAddr_);
  ASSERT_EQ(alphaKey.key.size(), 16u);
  // Both ends of a pairing must hold the same 16-byte key, or a later authentication between them
  // would fail.
  EXPECT_EQ(alphaKey.key, bravoKey.key);
  DeviceEvent authenticated;
  ASSERT_TRUE(NextEvent(*alpha_, alphaEvents, DeviceEventKind::kAuthentication, &authenticated));
  // For this event `value` carries the status, and 0 is success.
  EXPECT_EQ(authenticated.value, 0u);

  ASSERT_EQ(alpha_->Unpair(bravoAddr_), ERROR_SUCCESS);
  DeviceEvent unpaired;
  ASSERT_TRUE(NextEvent(*alpha_, alphaEvents, DeviceEventKind::kUnpaired, &unpaired));
  EXPECT_EQ(unpaired.peer, bravoAddr_);
  // A closed subscription is gone.
  ASSERT_EQ(alpha_->Close(alphaEvents2), ERROR_SUCCESS);
  EXPECT_EQ(alpha_->WaitDeviceEvent(alphaEvents2, 0, &unpaired), ERROR_INVALID_HANDLE);
}

TEST_F(TwoMachines, ABondWithNoOneToAnswerIsStillReportedAsAnAuthentication) {
  std::uint32_t alphaEvents = 0;
  ASSERT_EQ(alpha_->SubscribeDeviceEvents(&alphaEvents), ERROR_SUCCESS);
  // An address that neither machine has, so paging it gets no answer.
  const BdAddr nobody{{0x00, 0x1B, 0xDC, 0x0F, 0x0F, 0x0F}};
  std::uint8_t status = 0;
  ASSERT_EQ(alpha_->Bond(nobody, "1234", &status), ERROR_SUCCESS);
  EXPECT_NE(status, 0);
  DeviceEvent event;
  ASSERT_TRUE(NextEvent(*alpha_, alphaEvents, DeviceEventKind::kAuthentication, &event));
  EXPECT_EQ(event.peer, nobody);
  // The event repeats the status that Bond returned, so a subscriber learns of the same failure as
  // the caller.
  EXPECT_EQ(event.value, status);
}

TEST_F(TwoMachines, ALinkLostWithTheOtherRadioIsHeardAsLinkDown) {
  std::uint32_t alphaEvents = 0;
  ASSERT_EQ(alpha_->SubscribeDeviceEvents(&alphaEvents), ERROR_SUCCESS);
  std::uint32_t client = 0, server = 0;
  std::uint8_t channel = 0;
  ConnectPorts(&client, &server, &channel);
  DeviceEvent up;
  ASSERT_TRUE(NextEvent(*alpha_, alphaEvents, DeviceEventKind::kLinkUp, &up));
  // SIGKILL cannot be caught, so B's service has no chance to close the link in an orderly way and
  // A has to notice the loss itself.
  platform::testing::EndServiceAndWait(bravo_->ServicePid(), SIGKILL);
  bravo_.reset();
  DeviceEvent down;
  ASSERT_TRUE(NextEvent(*alpha_, alphaEvents, DeviceEventKind::kLinkDown, &down));
  EXPECT_EQ(down.peer, bravoAddr_);
  // The same handle ties the loss to the link whose start was heard, not just to the same peer.
  EXPECT_EQ(down.handle, up.handle);
}

TEST_F(TwoMachines, ACancelledInquiryEndsAtOnce) {
  std::vector<FoundDevice> found;
  // 0x30 is 48 units of 1.28 s, about 61 s. The task's future is used because, unlike a thread's
  // join, it can be waited on with a time limit.
  std::packaged_task<DWORD()> run([&] { return alpha_->Inquiry(0x30, 0, &found); });  // a minute long
  std::future<DWORD> result = run.get_future();
  std::thread inquiry(std::move(run));
  // The cancel may come before the inquiry started: it is repeated until the inquiry ends, each
  // time after waiting a while for that end.
  bool ended = false;
  // At most 100 rounds of 100 ms, about ten seconds, well short of the inquiry's natural end.
  for (int i = 0; i < 100 && !ended; ++i) {
    ASSERT_EQ(alpha_->CancelInquiry(), ERROR_SUCCESS);
    ended = result.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
  }
  inquiry.join();
  // Being cancelled is not an error for the caller that was running the inquiry.
  EXPECT_EQ(result.get(), ERROR_SUCCESS);
}

// Tries values on either side of the limits. Those outside come back as ERROR_INVALID_PARAMETER in
// the return value, unlike settings the radio itself refuses, which show in `status`.
TEST_F(TwoMachines, BadSettingsAndWaitsWithoutASubscriptionAreRefused) {
  std::uint8_t status = 0;
  EXPECT_EQ(bravo_->SetLocalName("", &status), ERROR_INVALID_PARAMETER);
  // A Bluetooth device name holds at most 248 bytes, so 249 is the first length refused and 248
  // the last accepted.
  EXPECT_EQ(bravo_->SetLocalName(std::string(249, 'n'), &status), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(bravo_->SetLocalName(std::string(248, 'n'), &status), ERROR_SUCCESS);
  // A class of device has 24 bits, and 0x1000000 is the first value that does not fit.
  EXPECT_EQ(bravo_->SetClassOfDevice(0x1000000, &status), ERROR_INVALID_PARAMETER);
  // Security modes run from 1 to 3; 0 and 4 are the neighbours just outside.
  EXPECT_EQ(bravo_->SetSecurityMode(0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(bravo_->SetSecurityMode(4), ERROR_INVALID_PARAMETER);
  // A fixed PIN needs 1 to 16 bytes, so empty and 17 are refused. With a variable PIN there is
  // none to give, and empty is accepted.
  EXPECT_EQ(bravo_->SetPinType(true, ""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(bravo_->SetPinType(true, std::string(17, '1')), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(bravo_->SetPinType(false, ""), ERROR_SUCCESS);
  ScanSettings tooMuch;
  // Inquiry and page scan take the two lowest bits, and 4 sets a bit beyond them.
  tooMuch.scanEnable = 4;
  EXPECT_EQ(bravo_->SetScan(tooMuch, &status), ERROR_INVALID_PARAMETER);
  std::vector<DeviceFilter> many(65, DeviceFilter{DeviceFilter::kAddress, alphaAddr_, 0, 0});
  EXPECT_EQ(bravo_->SetDeviceFilters(many), ERROR_INVALID_PARAMETER);
  DeviceEvent event;
  // No subscription has been made yet, so 7 is a handle that was not given out.
  EXPECT_EQ(bravo_->WaitDeviceEvent(7, 0, &event), ERROR_INVALID_HANDLE);
  std::uint32_t events = 0;
  ASSERT_EQ(bravo_->SubscribeDeviceEvents(&events), ERROR_SUCCESS);
  EXPECT_EQ(alpha_->WaitDeviceEvent(events, 0, &event), ERROR_INVALID_HANDLE) << "another machine's handle";
  // With an open subscription and nothing to report, a wait of 0 ms returns at once with success
  // and kNone; NextEvent relies on this to tell silence from failure.
  ASSERT_EQ(bravo_->WaitDeviceEvent(events, 0, &event), ERROR_SUCCESS);
  EXPECT_EQ(event.kind, DeviceEventKind::kNone);
}

TEST_F(TwoMachines, AFixedPinPairsWithoutAsking) {
  // The answerer would give a PIN that does not match, so the bond can succeed only if the fixed
  // PIN is used; the count of 0 confirms that nobody was asked.
  PinAnswerer answerer(*bravo_, "wrong");
  ASSERT_EQ(bravo_->SetPinType(true, "8642"), ERROR_SUCCESS);
  std::uint8_t status = 0xFF;
  ASSERT_EQ(alpha_->Bond(bravoAddr_, "8642", &status), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(answerer.asked(), 0);
}

}  // namespace
}  // namespace platform::radio::service::testing
