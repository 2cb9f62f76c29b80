#include "platform/radio/host/security_manager.h"

#include <gtest/gtest.h>

#include "platform/radio/host/host_test_support.h"

namespace platform::radio {
namespace {

using namespace hci;
using namespace testing;

constexpr std::uint16_t kPsm = 0x1001;
constexpr std::uint8_t kServiceId = 5;

// The application of a machine: answers PIN requests with its PIN and authorisations as told
// (or not at all), and counts what it was asked.
struct Application {
  std::optional<std::string> pin;
  std::optional<bool> authorize;
  int pinRequests = 0;
  std::vector<AuthorizationRequest> authorizations;
  std::vector<std::uint8_t> authenticationResults;

  void Register(Machine& m) {
    SecurityManager& security = m.stack.security();
    SecurityApplication app;
    app.pin = [this, &security](const PinRequest& r) {
      ++pinRequests;
      if (pin) security.PinCodeReply(r.peer, sec::kAccepted, *pin, 0);
    };
    app.authorize = [this, &security](const AuthorizationRequest& r) {
      authorizations.push_back(r);
      if (authorize) security.DeviceAuthorized(r.peer, *authorize ? sec::kAccepted : sec::kRefused, 0);
    };
    app.authenticationComplete = [this](const BdAddr&, std::uint8_t st) { authenticationResults.push_back(st); };
    m.stack.Call([&] { security.RegisterApplication(app); });
  }
};

class SecurityTest : public HostTest {
 protected:
  // B serves kPsm at the level given.
  void Serve(std::uint16_t level) {
    b_.stack.Call([&] {
      ASSERT_TRUE(b_.stack.security().SetSecurityLevel(false, "Service", kServiceId, level, kPsm, sec::kProtoL2cap, 0));
      b_.stack.l2cap().Listen(kPsm, 672, [this](std::shared_ptr<L2capChannel> c) {
        if (serving_) served_.push_back(c);
      });
    });
  }

  // A channel B accepts late (its opener gave up) must not outlive the list it goes into: B stops
  // serving, and lets its channels go, on its own loop before the fixture goes. A channel whose
  // configuration ends after that is let go at once.
  void TearDown() override {
    b_.stack.Call([&] {
      serving_ = false;
      b_.stack.l2cap().StopListening(kPsm);
      served_.clear();
    });
  }

  // The applications outlive the machines whose security managers call them.
  Application appA_, appB_;
  Machine a_{air_, "00:1A:7D:00:00:01", "Alpha"};
  Machine b_{air_, "00:1A:7D:00:00:02", "Bravo"};
  std::vector<std::shared_ptr<L2capChannel>> served_;  // B's loop
  bool serving_ = true;                                 // B's loop
};

TEST_F(SecurityTest, AuthorisationWaitsForTheApplication) {
  struct Case {
    const char* name;
    std::optional<bool> answer;
    L2capResult result;
  };
  const Case cases[] = {
      {"granted", true, L2capResult::kSuccess},
      {"refused", false, L2capResult::kSecurityBlock},
      {"never answered", std::nullopt, L2capResult::kSecurityBlock},
  };
  appB_.Register(b_);
  Serve(sec::kInAuthorize);
  for (const Case& c : cases) {
    appB_.authorize = c.answer;
    appB_.authorizations.clear();
    L2capResult result{};
    auto channel = a_.Open(b_, kPsm, 672, &result);
    EXPECT_EQ(result, c.result) << c.name;
    b_.stack.Call([&] {
      ASSERT_EQ(appB_.authorizations.size(), 1u) << c.name;
      EXPECT_EQ(appB_.authorizations[0].peer, a_.addr);
      // B did not know A: it read A's name for the question.
      EXPECT_EQ(appB_.authorizations[0].deviceName, "Alpha");
      EXPECT_EQ(appB_.authorizations[0].serviceName, "Service");
      EXPECT_EQ(appB_.authorizations[0].serviceId, kServiceId);
      EXPECT_FALSE(appB_.authorizations[0].originator);
    });
    if (channel) a_.stack.Call([&] { channel->Disconnect(); });
  }
}

TEST_F(SecurityTest, ATrustedDeviceNeedsNoAuthorisation) {
  appB_.Register(b_);
  Serve(sec::kInAuthorize);
  b_.stack.Call([&] { b_.stack.security().AddDevice(a_.addr, 0, "Alpha", std::nullopt, 1ull << kServiceId); });
  EXPECT_TRUE(a_.Open(b_, kPsm));
  b_.stack.Call([&] { EXPECT_TRUE(appB_.authorizations.empty()); });
}

// A device the system added is asked about under the name it was added with.
TEST_F(SecurityTest, AKnownDeviceIsAskedAboutUnderItsAddedName) {
  appB_.Register(b_);
  appB_.authorize = true;
  Serve(sec::kInAuthorize);
  b_.stack.Call([&] { b_.stack.security().AddDevice(a_.addr, 0, "A's saved name", std::nullopt, 0); });
  EXPECT_TRUE(a_.Open(b_, kPsm));
  b_.stack.Call([&] {
    ASSERT_EQ(appB_.authorizations.size(), 1u);
    EXPECT_EQ(appB_.authorizations[0].deviceName, "A's saved name");
  });
}

TEST_F(SecurityTest, NoApplicationRefusesAtOnce) {
  Serve(sec::kInAuthorize);
  L2capResult result{};
  EXPECT_FALSE(a_.Open(b_, kPsm, 672, &result));
  EXPECT_EQ(result, L2capResult::kSecurityBlock);
}

TEST_F(SecurityTest, PairingWithTheRightPinAndReusingTheKey) {
  appA_.Register(a_);
  appB_.Register(b_);
  appA_.pin = "1234";
  appB_.pin = "1234";
  Serve(sec::kInAuthenticate | sec::kInEncrypt);
  auto channel = a_.Open(b_, kPsm);
  ASSERT_TRUE(channel);
  std::optional<LinkKey> keyA = a_.keys.Find(a_.addr, b_.addr);
  std::optional<LinkKey> keyB = b_.keys.Find(b_.addr, a_.addr);
  ASSERT_TRUE(keyA && keyB);
  EXPECT_EQ(*keyA, *keyB);
  bool encrypted = false;
  b_.stack.Call([&] { encrypted = b_.stack.links().LinkTo(a_.addr)->encrypted; });
  EXPECT_TRUE(encrypted);
  // A new link authenticates with the stored key: nobody is asked for a PIN again.
  const std::uint16_t handle = channel->AclHandle();
  a_.stack.Call([&] { a_.stack.links().Disconnect(handle); });
  Sleep(100);
  const int pinsBefore = appA_.pinRequests + appB_.pinRequests;
  EXPECT_TRUE(a_.Open(b_, kPsm));
  EXPECT_EQ(appA_.pinRequests + appB_.pinRequests, pinsBefore);
}

TEST_F(SecurityTest, PairingWithAWrongPinFails) {
  appA_.Register(a_);
  appB_.Register(b_);
  appA_.pin = "1234";
  appB_.pin = "9999";
  Serve(sec::kInAuthenticate);
  L2capResult result{};
  EXPECT_FALSE(a_.Open(b_, kPsm, 672, &result));
  EXPECT_EQ(result, L2capResult::kSecurityBlock);
  EXPECT_FALSE(a_.keys.Find(a_.addr, b_.addr));
  EXPECT_FALSE(b_.keys.Find(b_.addr, a_.addr));
}

TEST_F(SecurityTest, BondWithTheFixedPin) {
  appA_.Register(a_);
  b_.stack.Call([&] { b_.stack.security().SetPinType(true, "0000"); });
  auto st = a_.Await<std::uint8_t>(
      [&](std::function<void(std::uint8_t)> done) { a_.stack.security().Bond(b_.addr, "0000", done); });
  EXPECT_EQ(st, status::kSuccess);
  a_.stack.Call([&] {
    EXPECT_EQ(appA_.pinRequests, 0);
    EXPECT_TRUE(a_.stack.security().IsPaired(b_.addr));
    EXPECT_EQ(appA_.authenticationResults, std::vector<std::uint8_t>{status::kSuccess});
  });
  auto wrong = a_.Await<std::uint8_t>(
      [&](std::function<void(std::uint8_t)> done) { a_.stack.security().Bond(b_.addr, "1111", done); });
  EXPECT_EQ(wrong, status::kAuthenticationFailure);
}

TEST_F(SecurityTest, UnansweredPinRequestIsRefused) {
  appA_.Register(a_);
  appB_.Register(b_);
  appA_.pin = "1234";  // B's application never answers
  Serve(sec::kInAuthenticate);
  L2capResult result{};
  EXPECT_FALSE(a_.Open(b_, kPsm, 672, &result));
  EXPECT_EQ(result, L2capResult::kSecurityBlock);
  b_.stack.Call([&] { EXPECT_EQ(appB_.pinRequests, 1); });
}

TEST_F(SecurityTest, LinkLevelSecurityPairsAtLinkSetUp) {
  appA_.Register(a_);
  appB_.Register(b_);
  appA_.pin = "2468";
  appB_.pin = "2468";
  a_.stack.Call([&] { a_.stack.security().SetSecurityMode(sec::kModeLink); });
  const std::uint16_t handle = a_.Connect(b_);
  ASSERT_NE(handle, 0);
  EXPECT_TRUE(a_.keys.Find(a_.addr, b_.addr));
  // The answering side stores the key when its controller tells it, a moment after this side.
  bool bKept = false;
  for (int i = 0; i < 100 && !bKept; ++i) {
    b_.stack.Call([&] { bKept = b_.keys.Find(b_.addr, a_.addr).has_value(); });
    if (!bKept) Sleep(10);
  }
  EXPECT_TRUE(bKept);
  bool authenticated = false;
  a_.stack.Call([&] { authenticated = a_.stack.links().Link(handle)->authenticated; });
  EXPECT_TRUE(authenticated);
}

TEST_F(SecurityTest, LevelsOfOneSideOnly) {
  b_.stack.Call([&] {
    SecurityManager& security = b_.stack.security();
    EXPECT_FALSE(security.SetSecurityLevel(false, "x", 64, sec::kInAuthorize, kPsm, sec::kProtoL2cap, 0));
    EXPECT_TRUE(security.SetSecurityLevel(false, "x", 63, sec::kInAuthorize, kPsm, sec::kProtoL2cap, 0));
    EXPECT_TRUE(security.SetSecurityLevel(true, "y", 63, sec::kOutAuthenticate, kPsm, sec::kProtoL2cap, 0));
    auto record = security.Record(63);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->flags, sec::kInUse | sec::kInAuthorize | sec::kOutAuthenticate);
    EXPECT_EQ(record->acceptorName, "x");
    EXPECT_EQ(record->originatorName, "y");
    // Setting a side again replaces that side's bits only.
    security.SetSecurityLevel(false, "x", 63, sec::kInEncrypt, kPsm, sec::kProtoL2cap, 0);
    EXPECT_EQ(security.Record(63)->flags, sec::kInUse | sec::kInEncrypt | sec::kOutAuthenticate);
  });
  // An RFCOMM channel's record answers for that channel on its side only.
  b_.stack.Call([&] {
    b_.stack.security().SetSecurityLevel(false, "Serial", 7, sec::kInAuthorize, kPsmRfcomm, sec::kProtoRfcomm, 3);
  });
  auto verdict = [&](std::uint16_t channel, bool incoming) {
    return b_.Await<bool>([&, channel, incoming](std::function<void(bool)> done) {
      b_.stack.security().Check(a_.addr, 0, SecuredBy::kRfcommChannel, channel, incoming, done);
    });
  };
  EXPECT_EQ(verdict(3, true), false);  // no link, no application: refused
  EXPECT_EQ(verdict(4, true), true);
  EXPECT_EQ(verdict(3, false), true);
}

}  // namespace
}  // namespace platform::radio
