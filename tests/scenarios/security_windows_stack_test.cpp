// Who may use a local service when the Windows stack owns A's radio, across real processes: A
// runs the server with the shipped classes and the test class; a GAP client and a security client
// (automation clients) are the user's programs; the test, through the test class, offers serial
// ports on A whose channels ask for the user's authorisation, and radio bridges (machines of their
// own on the air) connect to them when the test opens their TCP side. The server's Windows-stack
// listener asks the security client for each connection, two devices at once each get their own
// answer, and a device trusted for the identifier passes unasked. Then the pairing dialogue, which
// reaches the server only through the device manager of its own stack: a PIN request the user
// refuses, or one refused because the pairing wizard is in charge, leaves A's pairing with B
// whole. Real clock: every wait is for an event (a trace line, a client's event, a TCP end), with
// a generous deadline.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/machine.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/radio/service/radio_client.h"
#include "platform/registry/registry.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_machine.h"
#include "platform/testing/watched_process.h"
#include "tarnwell/config/auto_connect_cfg.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/server/testing/server_process.h"
#include "tarnwell/server/testing/test_automation.h"
#include "tests/scenarios/security_clients.h"

namespace {

using namespace tarnwell::testing;
using platform::hci::BdAddr;
using platform::radio::service::RadioClient;
using scenarios::Bridge;
using scenarios::HexBytes;
using scenarios::HexText;
using scenarios::kAuthorizeQuestion;
using scenarios::kSecurityWaitMs;
using scenarios::TcpConnection;
using tarnwell::automation::testing::Ask;

constexpr char kPinQuestion[] = "event sec.BTPINCodeRequest=";

class SecurityWindowsStack : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestClassTables();
    ASSERT_TRUE(trace_.ok());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  }
  void TearDown() override {
    for (auto* client : {gap_.get(), security_.get()})
      if (client) client->Stop();
    if (test_) test_->Release();
    alpha_.reset();
    bravo_.reset();
    for (const auto* machine : {&alphaMachine_, &bravoMachine_}) EndRadio(*machine);
    CoUninitialize();
  }

  static void EndRadio(const platform::testing::TempMachine& machine) {
    auto radio = RadioClient::Attach(machine.root() / "radio" / "service.sock");
    const pid_t pid = radio ? radio->ServicePid() : 0;
    radio.reset();
    if (pid > 0) platform::testing::EndServiceAndWait(pid, SIGTERM);
  }

  // A's machine ready for the program with the radio given (this process is a program of A from
  // here on).
  void PrepareAlpha(MachineRadio radio, const char* program) {
    platform::SetMachineRoot(alphaMachine_.root());
    ASSERT_TRUE(PrepareServerMachine(program));
    ASSERT_TRUE(SetMachineRadio(radio));
    ASSERT_TRUE(trace_.Direct());
    ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  }

  // The GAP client on A (its activation starts the server), once the radio is up in the mode and
  // the server has brought the device up; A's radio, attached from here.
  void StartAlpha(int mode) {
    gap_ = scenarios::StartUiClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(gap_);
    ASSERT_NO_FATAL_FAILURE(scenarios::WaitRadioUp(*gap_, mode));
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(trace_.WaitForLine("BtComIf::device up")) << trace_.All();
    std::string error;
    alpha_ = RadioClient::Open(alphaMachine_.root(), &error);
    ASSERT_TRUE(alpha_) << error;
    platform::radio::service::LocalDevice device;
    ASSERT_EQ(alpha_->LocalInfo(&device), ERROR_SUCCESS);
    alphaAddr_ = device.address;
  }

  // A serial port of A whose channel asks for authorisation under the identifier: its channel.
  std::uint8_t OfferGuarded(LONG securityId, const char16_t* name) {
    if (!test_) {
      EXPECT_EQ(CoCreateInstance(CLSID_TarnwellTest, nullptr, CLSCTX_LOCAL_SERVER, IID_ITarnwellTest,
                                 reinterpret_cast<void**>(&test_)),
                S_OK);
      if (!test_) return 0;
    }
    BSTR text = SysAllocString(name);
    LONG channel = 0;
    EXPECT_EQ(test_->GuardedServerPort(securityId, text, &channel), S_OK);
    SysFreeString(text);
    EXPECT_GT(channel, 0);
    return static_cast<std::uint8_t>(channel);
  }

  // The user looks for devices: A keeps a record of each with its name. (The devices are reported
  // in any order, each once its name is known.)
  void Inquire(std::initializer_list<const Bridge*> devices) {
    ASSERT_EQ(Ask(*gap_, "call gap GAPStartInquiry 0", "gap.GAPStartInquiry="), "0x00000000");
    std::set<std::string> missing;
    for (const Bridge* device : devices) missing.insert(HexBytes(device->address));
    while (!missing.empty()) {
      const auto found = gap_->WaitLine("event gap.DeviceFound=bytes6=", kSecurityWaitMs);
      ASSERT_TRUE(found) << gap_->Describe();
      missing.erase(found->substr(0, found->find(',')));
    }
  }

  // What the TCP side sends comes back through A's echoing port.
  static void ExpectEcho(TcpConnection& tcp, const std::string& text) {
    ASSERT_TRUE(tcp.Send(text));
    EXPECT_EQ(tcp.ReceiveAll(text.size()), text);
  }

  std::pair<std::uint32_t, std::uint32_t> TrustOf(const BdAddr& device) {
    tarnwell::CBTDevPerUserCfg trust(tarnwell::BtDeviceKeyName(device.bytes.data()).c_str());
    trust.GetTrustedMask();
    return {trust.m_trustedMaskLow, trust.m_trustedMaskHigh};
  }

  scenarios::ScenarioAir air_{"winsec-air"};
  platform::testing::TempMachine bravoMachine_;
  platform::testing::TempMachine alphaMachine_;
  scenarios::TraceLines trace_;
  std::unique_ptr<platform::testing::ChildProcess> gap_;
  std::unique_ptr<platform::testing::ChildProcess> security_;
  ITarnwellTest* test_ = nullptr;
  std::unique_ptr<RadioClient> alpha_;
  std::unique_ptr<RadioClient> bravo_;
  BdAddr alphaAddr_;
};

TEST_F(SecurityWindowsStack, TheListenerAsksForEachConnectionAndATrustedDevicePassesUnasked) {
  constexpr LONG kSerialSecurityId = 3;
  ASSERT_NO_FATAL_FAILURE(PrepareAlpha(MachineRadio::kWindowsStack, TARNWELL_TEST_SERVER));
  // The configured serial port carries the identifier: its name is the service the user is asked
  // about. (The machine's value, which the user's tree takes at the server's first start.)
  const DWORD id = kSerialSecurityId;
  ASSERT_EQ(SHSetValueA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\BTConfig\\Services\\0001", "SecurityId",
                        REG_DWORD, &id, sizeof id),
            ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(StartAlpha(2));
  // B's two routes and C's one, each to a guarded channel of its own: one listener per channel,
  // so that B's and C's questions wait at the same time.
  const std::uint8_t bravoFirst = OfferGuarded(kSerialSecurityId, u"Guarded B");
  const std::uint8_t bravoAgain = OfferGuarded(kSerialSecurityId, u"Guarded B again");
  const std::uint8_t charlieChannel = OfferGuarded(kSerialSecurityId, u"Guarded C");
  ASSERT_TRUE(bravoFirst && bravoAgain && charlieChannel);
  std::string error;
  Bridge bravo = scenarios::StartBridge(alphaAddr_, "Bravo", {bravoFirst, bravoAgain}, "", std::nullopt, &error);
  ASSERT_TRUE(bravo.process) << error;
  Bridge charlie = scenarios::StartBridge(alphaAddr_, "Charlie", {charlieChannel}, "", std::nullopt, &error);
  ASSERT_TRUE(charlie.process) << error;
  ASSERT_TRUE(bravo.tcp.size() == 2 && charlie.tcp.size() == 1);
  ASSERT_NO_FATAL_FAILURE(Inquire({&bravo, &charlie}));

  // No security client: B is refused at once, and the server says why.
  {
    TcpConnection tcp(bravo.tcp[0]);
    ASSERT_TRUE(tcp.ok());
    EXPECT_TRUE(tcp.ClosedByPeer());
    EXPECT_TRUE(trace_.WaitFor("Failed to send Authorization Request:0x80004002")) << trace_.All();
    EXPECT_TRUE(trace_.WaitForLine("MSRfcServerListenThread: Authorization failed for scn " +
                                   std::to_string(bravoFirst)))
        << trace_.All();
  }

  // B and C at once: both questions wait together, each with its device's name and the service;
  // C's refusal fails C alone, B's yes lets B's bytes through.
  security_ = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
  ASSERT_TRUE(security_);
  TcpConnection bravoTcp(bravo.tcp[0]);
  TcpConnection charlieTcp(charlie.tcp[0]);
  ASSERT_TRUE(bravoTcp.ok() && charlieTcp.ok());
  std::map<std::string, std::string> questions;  // by the device's address
  for (int i = 0; i < 2; ++i) {
    const std::string question = scenarios::NextQuestion(*security_);
    ASSERT_EQ(question.rfind("bytes6=", 0), 0u) << question;
    questions[question.substr(7, 17)] = question;
  }
  for (const Bridge* device : {&bravo, &charlie}) {
    const std::string& question = questions[HexBytes(device->address)];
    SCOPED_TRACE(question);
    const std::string name = device == &bravo ? "Bravo" : "Charlie";
    EXPECT_NE(question.find(",bytes248=" + HexText(name) + ":00"), std::string::npos);
    EXPECT_NE(question.find("," + std::to_string(kSerialSecurityId) + ",\"Serial Port\""), std::string::npos);
  }
  scenarios::AnswerAuthorisation(*security_, charlie.address, false);
  EXPECT_TRUE(charlieTcp.ClosedByPeer());
  EXPECT_TRUE(trace_.WaitForLine("MSRfcServerListenThread: Authorization failed for scn " +
                                 std::to_string(charlieChannel)))
      << trace_.All();
  scenarios::AnswerAuthorisation(*security_, bravo.address, true, 1u << kSerialSecurityId);
  ASSERT_NO_FATAL_FAILURE(ExpectEcho(bravoTcp, "from B through A's listener"));
  EXPECT_EQ(TrustOf(bravo.address), std::make_pair(1u << kSerialSecurityId, 0u));

  // B, now trusted for the identifier, on another guarded channel: through without a question.
  const std::size_t asked = scenarios::EventsSoFar(*security_, kAuthorizeQuestion);
  {
    TcpConnection tcp(bravo.tcp[1]);
    ASSERT_TRUE(tcp.ok());
    ASSERT_NO_FATAL_FAILURE(ExpectEcho(tcp, "B again, trusted"));
  }
  EXPECT_EQ(scenarios::EventsSoFar(*security_, kAuthorizeQuestion), asked) << security_->Describe();
  bravo.process->Stop();
  charlie.process->Stop();
}

// A PIN request reaches the server only through the device manager of its own stack (with the
// Windows stack, Windows pairs by itself), so this runs over A's own stack with the shipped server.
// B pairs with A; then B forgets its key and pairs again: the security client's refusal fails B's
// pairing, and so does the pairing wizard being in charge (its named event open on A), which the
// client never hears of. A's link key, B's trust and B's auto-connect entry stay as they were.
TEST_F(SecurityWindowsStack, ARefusedPinRequestLeavesThePairingWhole) {
  platform::SetMachineRoot(bravoMachine_.root());
  {
    std::string error;
    bravo_ = RadioClient::Open(bravoMachine_.root(), &error);
    ASSERT_TRUE(bravo_) << error;
  }
  platform::radio::service::LocalDevice bravoDevice;
  ASSERT_EQ(bravo_->LocalInfo(&bravoDevice), ERROR_SUCCESS);
  const BdAddr bravoAddr = bravoDevice.address;
  const std::string bravoHex = HexBytes(bravoAddr);
  ASSERT_NO_FATAL_FAILURE(PrepareAlpha(MachineRadio::kOwnStack, TARNWELL_PROGRAM));
  ASSERT_NO_FATAL_FAILURE(StartAlpha(1));
  security_ = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
  ASSERT_TRUE(security_);

  // B pairs with A; the security client answers B's PIN "1234" (answered with `pinHex`, or
  // refused when empty, unless `asked` is false). B's pairing's HCI status.
  auto pair = [&](bool asked, const std::string& pinHex) {
    std::uint8_t hciStatus = 0xFF;
    DWORD bonded = ERROR_GEN_FAILURE;
    std::thread pairing([&] { bonded = bravo_->Bond(alphaAddr_, "1234", &hciStatus); });
    if (asked) {
      const auto question = security_->WaitLine(kPinQuestion, kSecurityWaitMs);
      EXPECT_TRUE(question) << security_->Describe();
      if (question) {
        EXPECT_EQ(question->rfind("bytes6=" + bravoHex + ",bytes3=", 0), 0u) << *question;
        const std::string answer = pinHex.empty() ? "00:00 0s 0u 0u 0" : pinHex + " 4s 4u 0u 1";
        EXPECT_EQ(Ask(*security_, "call sec BTPINCodeRequestCallback " + bravoHex + " 00:00:00 00:00 " + answer,
                      "sec.BTPINCodeRequestCallback="),
                  "0x00000000");
      }
    }
    pairing.join();
    EXPECT_EQ(bonded, static_cast<DWORD>(ERROR_SUCCESS));
    return hciStatus;
  };
  ASSERT_EQ(pair(true, "31:32:33:34"), 0);
  // The accepted answer's mask (0x4) is B's trust once A has the new key.
  const std::uint8_t* bravoBytes = bravoAddr.bytes.data();
  const std::uint8_t* alphaBytes = alphaAddr_.bytes.data();
  ASSERT_TRUE(platform::testing::PollUntil(
      [&] { return tarnwell::BtHasLinkKey(bravoBytes, alphaBytes) && TrustOf(bravoAddr).first == 0x4; },
      kSecurityWaitMs, 20));
  // The user made B's serial port connect automatically.
  tarnwell::CBTAutoConnect entry(5);
  std::memcpy(entry.m_bdAddress, bravoBytes, sizeof entry.m_bdAddress);
  entry.m_serviceName = "Serial Port";
  ASSERT_EQ(entry.Save(), ERROR_SUCCESS);

  struct Case {
    const char* what;
    bool wizard;
  };
  for (const Case& c : {Case{"the user refuses", false}, Case{"the pairing wizard is in charge", true}}) {
    SCOPED_TRACE(c.what);
    const std::size_t asked = scenarios::EventsSoFar(*security_, kPinQuestion);
    HANDLE wizard = c.wizard ? CreateEventA(nullptr, TRUE, FALSE, "WizardHandlesPairingResult") : nullptr;
    ASSERT_EQ(wizard != nullptr, c.wizard);
    // B forgets its key: its next pairing asks both sides for a PIN.
    ASSERT_EQ(bravo_->Unpair(alphaAddr_), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(pair(!c.wizard, ""), 0);
    if (wizard) {
      EXPECT_TRUE(trace_.WaitForLine("Wizard is in charge Failing PINCodeRequest")) << trace_.All();
      CloseHandle(wizard);
      EXPECT_EQ(scenarios::EventsSoFar(*security_, kPinQuestion), asked) << security_->Describe();
    }
    EXPECT_TRUE(tarnwell::BtHasLinkKey(bravoBytes, alphaBytes));
    EXPECT_EQ(TrustOf(bravoAddr), std::make_pair(0x4u, 0u));
    tarnwell::CBTAutoConnect kept(5);
    kept.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_EQ(kept.Read(), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(kept.m_bdAddress, bravoBytes, sizeof kept.m_bdAddress), 0);
  }
}

}  // namespace
