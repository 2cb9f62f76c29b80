// Who may use a local service, across real processes: machine A runs the shipped server over its
// own stack, with a security client and a GAP client (automation clients) on A; the test, as a
// program of A, offers RFCOMM channels on A's radio whose security level asks for authorisation
// (the radio request that the device manager's BTM_SetSecurityLevel sends), and radio bridges
// (machines of their own on the air) connect to them when the test opens their TCP side. The
// server asks the security client (with the identifier the user sees), the answer lets the bytes
// through or refuses the connection, the 60-second window admits the same device again, another
// device's question closes it, and the trust the user gave survives a restart of A. Then the
// inquiry: a class filter of the configuration keeps one of two devices from the GAP client, and
// a client starting meanwhile gets the devices found so far. Real clock: every wait is for an
// event, with a generous deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/com/apartment.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/service/radio_client.h"
#include "platform/registry/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/server/testing/test_automation.h"
#include "tests/scenarios/guarded_server.h"
#include "tests/scenarios/trace_lines.h"

namespace {

using namespace tarnwell::testing;
using platform::hci::BdAddr;
using platform::radio::service::PortEvent;
using platform::testing::ChildProcess;
using scenarios::Bridge;
using scenarios::HexBytes;
using scenarios::HexText;
using scenarios::TcpConnection;
using tarnwell::automation::testing::Ask;
using tarnwell::automation::testing::StartAutomationClient;
namespace rfcomm = platform::radio::rfcomm;

constexpr DWORD kWaitMs = 60000;
// How long a connection that nobody should be asked about may take at most before the test
// decides that it was held for a question.
constexpr DWORD kUnaskedMs = 20000;

class SecurityScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestClassTables();
    airFolder_ = platform::testing::MakeTempDir("security-air");
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
    ASSERT_TRUE(trace_.ok());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    platform::SetMachineRoot(alphaMachine_.root());
    ASSERT_TRUE(trace_.Direct());
    std::string error;
    ASSERT_TRUE(scenarios::GuardedServer::Prepare(&error)) << error;
  }
  void TearDown() override {
    a_.Abandon();
    CoUninitialize();
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  // A started by the GAP client; this test attached to A's radio as a program of A.
  void StartAlpha() {
    std::string error;
    ASSERT_TRUE(a_.Start(&error)) << error;
  }
  void StartSecurityClient() {
    std::string error;
    ASSERT_TRUE(a_.StartSecurityClient(&error)) << error;
  }
  // The clients go, the server ends by itself, and A's radio service is ended.
  void StopAlpha() {
    std::string error;
    EXPECT_TRUE(a_.Stop(&error)) << error;
  }

  std::uint8_t OfferGuarded(std::uint8_t securityId, const std::string& name) {
    const std::uint8_t channel = a_.OfferGuarded(securityId, name);
    EXPECT_NE(channel, 0) << name;
    return channel;
  }
  std::uint32_t Listen(std::uint8_t channel) {
    const std::uint32_t port = a_.Listen(channel);
    EXPECT_NE(port, 0u) << int(channel);
    return port;
  }
  // Waits for the port's connection (or its failure): whether it connected, with the code seen.
  ::testing::AssertionResult Connected(std::uint32_t port, DWORD waitMs = kWaitMs) {
    const std::string failure = a_.WaitConnected(port, waitMs);
    return failure.empty() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << failure;
  }
  // Waits until the port's connection has ended (its TCP side closed).
  ::testing::AssertionResult Ended(std::uint32_t port) {
    const std::string failure = a_.WaitEnded(port);
    return failure.empty() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << failure;
  }

  // A bridge machine towards A's channels (see scenarios::StartBridge).
  Bridge StartBridge(const std::string& name, const std::vector<std::uint8_t>& channels,
                     const std::string& classOfDevice = "", const std::optional<BdAddr>& address = std::nullopt) {
    std::string error;
    Bridge bridge = scenarios::StartBridge(a_.address, name, channels, classOfDevice, address, &error);
    EXPECT_TRUE(bridge.process) << error;
    return bridge;
  }

  // The security client's next authorisation question (the text after the event's name).
  std::string NextQuestion() {
    const auto asked = a_.NextQuestion();
    EXPECT_TRUE(asked) << a_.security->Describe();
    return asked.value_or("");
  }
  // The security client's answer for the device: authorised with the trusted mask, or refused.
  void Answer(const BdAddr& device, bool authorised, std::uint32_t maskLow = 0) {
    EXPECT_TRUE(a_.Answer(device, authorised, maskLow)) << a_.security->Describe();
  }
  std::size_t QuestionsSoFar() const {
    const std::string output = a_.security->Output();
    std::size_t count = 0;
    for (std::size_t at = output.find("event sec.BTAuthorizeRequest="); at != std::string::npos;
         at = output.find("event sec.BTAuthorizeRequest=", at + 1))
      ++count;
    return count;
  }

  // Bytes both ways between the TCP side of a bridge and A's port.
  void ExpectBytesFlow(TcpConnection& tcp, std::uint32_t port) {
    const std::string out = "from B through A's guard";
    ASSERT_TRUE(tcp.Send(out));
    std::string arrived;
    for (int i = 0; i < 100 && arrived.size() < out.size(); ++i) {
      PortEvent event;
      ASSERT_EQ(a_.radio->PortWait(port, rfcomm::kEventRxChar, kWaitMs, &event), ERROR_SUCCESS);
      std::vector<std::uint8_t> data;
      ASSERT_EQ(a_.radio->PortRead(port, 256, &data), ERROR_SUCCESS);
      arrived.append(data.begin(), data.end());
    }
    EXPECT_EQ(arrived, out);
    const std::string back = "A answers";
    std::uint32_t written = 0;
    ASSERT_EQ(a_.radio->PortWrite(port, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(back.data()),
                                                                back.size()),
                                &written),
              ERROR_SUCCESS);
    ASSERT_EQ(written, back.size());
    std::string received;
    while (received.size() < back.size()) {
      const std::string part = tcp.Receive(back.size() - received.size());
      if (part.empty()) break;
      received += part;
    }
    EXPECT_EQ(received, back);
  }

  platform::testing::TempMachine alphaMachine_;
  std::filesystem::path airFolder_;
  scenarios::TraceLines trace_;
  scenarios::GuardedServer a_;
};

TEST_F(SecurityScenario, AuthorisationTheWindowAndTrustAcrossARestart) {
  ASSERT_NO_FATAL_FAILURE(StartAlpha());
  const std::uint8_t guarded19 = OfferGuarded(19, "Guarded 19");
  const std::uint8_t guarded12 = OfferGuarded(12, "Guarded 12");
  ASSERT_NE(guarded19, 0);
  ASSERT_NE(guarded12, 0);
  // B's routes: 0 to A's identifier-19 channel, 1 to its identifier-12 channel.
  Bridge bravo = StartBridge("Bravo", {guarded19, guarded12});
  ASSERT_TRUE(bravo.process && bravo.tcp.size() == 2);
  const std::string bravoHex = HexBytes(bravo.address);

  // The user looks for devices first: A learns B's name and keeps B's device record. (The names
  // are read after the inquiry's end: B is reported once its name is known.)
  ASSERT_EQ(Ask(*a_.gap, "call gap GAPStartInquiry 0", "gap.GAPStartInquiry="), "0x00000000");
  ASSERT_TRUE(a_.gap->WaitLine("event gap.DeviceFound=bytes6=" + bravoHex, kWaitMs)) << a_.gap->Describe();

  // No security client: B is refused at once, and the server says why.
  std::uint32_t port = Listen(guarded19);
  {
    TcpConnection tcp(bravo.tcp[0]);
    ASSERT_TRUE(tcp.ok());
    EXPECT_TRUE(tcp.ClosedByPeer());
    EXPECT_TRUE(trace_.WaitFor("Failed to send Authorization Request:0x80004002")) << trace_.All();
  }

  // The security client is asked with the identifier the user sees (19 shows as 8) and B's name;
  // its yes with a mask lets the bytes through.
  ASSERT_NO_FATAL_FAILURE(StartSecurityClient());
  {
    TcpConnection tcp(bravo.tcp[0]);
    ASSERT_TRUE(tcp.ok());
    const std::string question = NextQuestion();
    EXPECT_EQ(question.rfind("bytes6=" + bravoHex + ",bytes3=", 0), 0u) << question;
    EXPECT_NE(question.find(",bytes248=" + HexText("Bravo") + ":00"), std::string::npos) << question;
    EXPECT_NE(question.find(",8,\"Guarded 19\""), std::string::npos) << question;
    Answer(bravo.address, true, 1u << 19);
    ASSERT_TRUE(Connected(port)) << trace_.All();
    ASSERT_NO_FATAL_FAILURE(ExpectBytesFlow(tcp, port));
  }
  // A's per-user record of B holds the mask (with its service group), sealed: the stored bytes are
  // not the mask itself.
  {
    tarnwell::CBTDevPerUserCfg trust(tarnwell::BtDeviceKeyName(bravo.address.bytes.data()).c_str());
    ASSERT_EQ(trust.GetTrustedMask(), ERROR_SUCCESS);
    EXPECT_EQ(trust.m_trustedMaskLow, 0xC0100u);
    EXPECT_EQ(trust.m_trustedMaskHigh, 0u);
    HKEY key = nullptr;
    const std::string path = std::string(tarnwell::kDevicesPath) + "\\" +
                             tarnwell::BtDeviceKeyName(bravo.address.bytes.data());
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    BYTE stored[256] = {};
    DWORD size = sizeof stored;
    ASSERT_EQ(RegQueryValueExA(key, "TrustedMaskUser", nullptr, nullptr, stored, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    const BYTE plain[8] = {0x00, 0x01, 0x0C, 0x00, 0, 0, 0, 0};
    EXPECT_FALSE(size == sizeof plain && std::memcmp(stored, plain, sizeof plain) == 0) << "stored in the clear";
  }

  // B again, now for identifier 12, within the minute: let through without a question.
  const std::size_t asked = QuestionsSoFar();
  const std::uint32_t port12 = Listen(guarded12);
  {
    TcpConnection tcp(bravo.tcp[1]);
    ASSERT_TRUE(tcp.ok());
    ASSERT_TRUE(Connected(port12, kUnaskedMs)) << a_.security->Describe();
    EXPECT_EQ(QuestionsSoFar(), asked) << a_.security->Describe();
    ASSERT_NO_FATAL_FAILURE(ExpectBytesFlow(tcp, port12));
  }
  ASSERT_TRUE(Ended(port12));

  // Another device C for identifier 12 is asked; the refusal fails its connection, and asking
  // about C closed B's window: B is asked again.
  Bridge charlie = StartBridge("Charlie", {guarded12});
  ASSERT_TRUE(charlie.process && charlie.tcp.size() == 1);
  {
    TcpConnection tcp(charlie.tcp[0]);
    ASSERT_TRUE(tcp.ok());
    const std::string question = NextQuestion();
    EXPECT_EQ(question.rfind("bytes6=" + HexBytes(charlie.address) + ",", 0), 0u) << question;
    EXPECT_NE(question.find(",12,\"Guarded 12\""), std::string::npos) << question;
    Answer(charlie.address, false);
    EXPECT_TRUE(tcp.ClosedByPeer());
  }
  {
    TcpConnection tcp(bravo.tcp[1]);
    ASSERT_TRUE(tcp.ok());
    const std::string question = NextQuestion();
    EXPECT_EQ(question.rfind("bytes6=" + bravoHex + ",", 0), 0u) << question;
    EXPECT_NE(question.find(",12,\"Guarded 12\""), std::string::npos) << question;
    Answer(bravo.address, true, 1u << 19);
    ASSERT_TRUE(Connected(port12)) << trace_.All();
  }
  charlie.process->Stop();
  const BdAddr bravoAddress = bravo.address;
  bravo.process->Stop();

  // A's server and radio service start again: B's trusted identifier passes without a question
  // (no security client is registered, so a question would be refused at once).
  ASSERT_NO_FATAL_FAILURE(StopAlpha());
  ASSERT_NO_FATAL_FAILURE(StartAlpha());
  const std::uint8_t again19 = OfferGuarded(19, "Guarded 19");
  bravo = StartBridge("Bravo", {again19}, "", bravoAddress);
  ASSERT_TRUE(bravo.process && bravo.tcp.size() == 1);
  port = Listen(again19);
  {
    TcpConnection tcp(bravo.tcp[0]);
    ASSERT_TRUE(tcp.ok());
    ASSERT_TRUE(Connected(port, kUnaskedMs)) << trace_.All();
    ASSERT_NO_FATAL_FAILURE(ExpectBytesFlow(tcp, port));
  }
  bravo.process->Stop();
}

// Writes a DWORD value of a key of the user's configuration, creating the key.
void SetUserDword(const std::string& path, const char* name, DWORD value, HKEY root = HKEY_CURRENT_USER) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// B (a phone: major class 2, minor 0x0C) and C (a computer: major 1) on the air; the user's
// configuration keeps phones of minor class 0x0C only. An inquiry that asks for every result
// hears of both, but the GAP client is told of B alone; in a filtered inquiry the radio is given
// the filter (seen in A's radio capture, which tshark decodes whole, as HCI Set_Event_Filter for
// inquiry results by class under the class mask); a second client that starts while it runs gets
// the devices found so far at once, and no second inquiry starts.
TEST_F(SecurityScenario, AClassFilterKeepsTheOtherDeviceFromTheGapClient) {
  const std::string config = "Software\\Corvane\\BTConfig";
  ASSERT_NO_FATAL_FAILURE(SetUserDword(config + "\\General", "UseInquiryFilters", 1));
  // No automatic discovery of the devices found: its SDP connection would bring C's link up, and
  // a connected device is reported whatever the filters say. (The machine's value, which the
  // user's tree takes at the server's first start.)
  ASSERT_NO_FATAL_FAILURE(SetUserDword(config + "\\General", "AutoDiscovery", 0, HKEY_LOCAL_MACHINE));
  ASSERT_NO_FATAL_FAILURE(SetUserDword(config + "\\Filters\\Inquiry\\0", "Type", 0));
  ASSERT_NO_FATAL_FAILURE(SetUserDword(config + "\\Filters\\Inquiry\\0", "MajorClass", 0x02));
  ASSERT_NO_FATAL_FAILURE(SetUserDword(config + "\\Filters\\Inquiry\\0", "MinorClass", 0x0C));
  Bridge bravo = StartBridge("Bravo", {}, "5A020C");
  Bridge charlie = StartBridge("Charlie", {}, "3E0104");
  ASSERT_TRUE(bravo.process && charlie.process);
  const std::filesystem::path capture = alphaMachine_.root() / "alpha.btsnoop";
  ASSERT_NO_FATAL_FAILURE(platform::radio::capture::SetMachineCaptureSetting(capture));
  const std::string found = "event gap.DeviceFound=bytes6=";
  const std::string bravoHex = HexBytes(bravo.address), charlieHex = HexBytes(charlie.address);
  ASSERT_NO_FATAL_FAILURE(StartAlpha());

  // Every result asked for: both are heard of, C is filtered out by the server.
  ASSERT_EQ(Ask(*a_.gap, "call gap GAPStartInquiry 1", "gap.GAPStartInquiry="), "0x00000000");
  ASSERT_TRUE(a_.gap->WaitLine("event gap.InquiryComplete=", kWaitMs)) << a_.gap->Describe();
  ASSERT_TRUE(a_.gap->WaitLine(found + bravoHex, kWaitMs)) << a_.gap->Describe();
  EXPECT_TRUE(trace_.WaitFor("Device [" + charlie.address.ToString() + "] filtered out")) << trace_.All();
  EXPECT_NE(a_.gap->Output().find("event gap.DeviceFoundNoFilters=bytes6=" + charlieHex), std::string::npos)
      << a_.gap->Describe();

  // A filtered inquiry; the second client starts while it runs.
  ASSERT_EQ(Ask(*a_.gap, "call gap GAPStartInquiry 0", "gap.GAPStartInquiry="), "0x00000000");
  auto second = StartAutomationClient(AUTOMATION_CLIENT);
  ASSERT_TRUE(second);
  ASSERT_EQ(Ask(*second, "create gap Tarnwell.BTGAPApi", "created gap="), "0x00000000");
  ASSERT_EQ(Ask(*second, "call gap RegisterSink sink pid", "gap.RegisterSink="), "0x00000000");
  ASSERT_EQ(Ask(*second, "call gap GAPStartInquiry 0", "gap.GAPStartInquiry="), "0x00000000");
  ASSERT_TRUE(second->WaitLine("event gap.InquiryComplete=", kWaitMs)) << second->Describe();
  const std::string early = second->Output();
  EXPECT_LT(early.find(found + bravoHex), early.find("event gap.InquiryComplete=")) << early;
  EXPECT_EQ(trace_.Count("Inquiry Started"), 2u) << trace_.All();
  // The names are read after the inquiry: B is reported again to both, C to neither.
  ASSERT_TRUE(a_.gap->WaitLine(found + bravoHex, kWaitMs)) << a_.gap->Describe();
  ASSERT_TRUE(second->WaitLine(found + bravoHex, kWaitMs)) << second->Describe();
  for (auto* client : {a_.gap.get(), second.get()})
    EXPECT_EQ(client->Output().find(found + charlieHex), std::string::npos) << client->Describe();
  second->Stop();

  // A's radio service ends and closes its capture.
  ASSERT_NO_FATAL_FAILURE(StopAlpha());
  if (!platform::radio::capture::HasProgram("tshark")) GTEST_SKIP() << "tshark missing: run tools/setup";
  platform::radio::capture::ExpectTsharkDecodes(capture);
  EXPECT_TRUE(platform::radio::capture::TsharkFields(capture, "_ws.malformed", {"frame.number"}).empty());
  // Set_Event_Filter (OGF 3, OCF 5): inquiry results (type 1) of a class (condition 1).
  const auto filters =
      platform::radio::capture::TsharkFields(capture, "bthci_cmd.opcode == 0x0c05 && bthci_cmd.filter_type == 1",
                                             {"bthci_cmd.filter_condition_type", "btcommon.cod.class_of_device",
                                              "bthci_cmd.class_of_device_mask"});
  EXPECT_NE(std::find(filters.begin(), filters.end(), "0x01\t0x00020c\t0x001ffc"), filters.end())
      << ::testing::PrintToString(filters);
}

}  // namespace
