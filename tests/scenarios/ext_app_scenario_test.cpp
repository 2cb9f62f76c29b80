// Outside applications and installed headsets in the shipped server. Machine A runs the server
// with a user-interface client (an automation client); a program of A's, ext_app_announcer, opens
// its own RFCOMM connection to machine B through A's radio service and announces it to the server's
// window "Tarnwell" by WM_COPYDATA. The GAP object lists the connection, counts its bytes from the
// announcer's own port and closes it on the client's removal, B seeing the end; while it is up the
// server keeps the machine from standby (its trace tells the execution state it asked for and the
// one it gave back). Refused announcements, and the ends of announcers and of links; over the
// Windows stack, a paired headset with its audio services installed listed at device up. Real
// processes, real clock: every wait is for an event.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/machine.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/service/radio_client.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/service_install.h"
#include "platform/testing/child_process.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/testing/server_process.h"
#include "tests/scenarios/server_machines.h"
#include "tests/scenarios/trace_lines.h"

namespace {

using namespace tarnwell::testing;
using platform::hci::BdAddr;
using platform::radio::service::RadioClient;
using scenarios::ClientProcess;
using scenarios::HexBytes;
using tarnwell::automation::testing::Ask;

constexpr DWORD kEventMs = 60000;
// The serial-port class's GUID as the client writes it (its in-memory layout).
constexpr char kSerial[] = "01:11:00:00:00:00:00:10:80:00:00:80:5f:9b:34:fb";
// SetThreadExecutionState's previous states as the server's trace prints them (%d): nothing held
// yet, and ES_SYSTEM_REQUIRED held.
constexpr char kNothingHeld[] = "-2147483648";
constexpr char kSystemRequiredHeld[] = "-2147483647";

// A peer address as the announcer takes it (12 hex digits).
std::string PeerDigits(const BdAddr& address) {
  std::string digits = HexBytes(address);
  std::erase(digits, ':');
  return digits;
}

// The byte array of an answer's "result=bytesN[=aa:bb:..]"; nullopt when it has none or its
// length does not match.
std::optional<std::vector<std::uint8_t>> ResultBytes(const std::string& answer) {
  const std::string head = "result=bytes";
  const std::size_t at = answer.find(head);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t digits = at + head.size();
  std::size_t end = digits;
  while (end < answer.size() && std::isdigit(static_cast<unsigned char>(answer[end]))) ++end;
  if (end == digits) return std::nullopt;
  const std::size_t length = std::stoul(answer.substr(digits, end - digits));
  std::vector<std::uint8_t> bytes;
  if (end < answer.size() && answer[end] == '=')
    bytes = scenarios::HexToBytes(answer.substr(end + 1, answer.find(' ', end) - end - 1));
  if (bytes.size() != length) return std::nullopt;
  return bytes;
}

// An announcement record for the announcer's command line.
std::string RecordArg(int connected, const std::string& handle, const std::string& peer, const std::string& tail = "") {
  return std::to_string(connected) + "," + handle + ",0,0," + peer + ",0x1101" + tail;
}

class ExtAppScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    airFolder_ = platform::testing::MakeTempDir("ext-app-air");
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
    ASSERT_TRUE(trace_.ok());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  // B with a serial port listening on a channel of its own; its class a phone's, so that its link
  // is one that keeps A from standby.
  void StartBravo() {
    platform::SetMachineRoot(bravoMachine_.root());
    bravo_ = scenarios::OpenRadio(bravoMachine_, &bravoAddr_);
    ASSERT_TRUE(bravo_);
    std::uint8_t hciStatus = 0xFF;
    ASSERT_EQ(bravo_->SetClassOfDevice(0x5A020C, &hciStatus), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(bravo_->AllocateChannel(&channel_), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(bravo_->PortListen(channel_, &listener_), static_cast<DWORD>(ERROR_SUCCESS));
  }

  // A: the shipped server over the radio given, started by the user-interface client.
  void StartAlpha(MachineRadio radio, int mode) {
    ASSERT_NO_FATAL_FAILURE(PrepareAlpha(radio));
    ASSERT_NO_FATAL_FAILURE(StartClient(mode));
  }
  // A's machine with the shipped server registered, over the radio given, its trace sent here.
  void PrepareAlpha(MachineRadio radio) {
    platform::SetMachineRoot(alphaMachine_.root());
    ASSERT_TRUE(PrepareServerMachine(TARNWELL_PROGRAM) && SetMachineRadio(radio) && trace_.Direct());
    ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
  }
  void StartClient(int mode) {
    client_ = scenarios::StartUiClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(client_);
    const DWORD pid = WaitForServerId();
    server_ = pid ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid) : nullptr;
    ASSERT_NE(server_, nullptr);
    ASSERT_NO_FATAL_FAILURE(scenarios::WaitRadioUp(*client_, mode));
    ASSERT_TRUE(trace_.WaitForLine("BtComIf::device up")) << trace_.All();
  }
  // The client goes; then the server ends by itself.
  void EndClientAndServer() {
    ASSERT_TRUE(client_->WriteLine("quit"));
    EXPECT_TRUE(client_->WaitExit(kEventMs)) << client_->Describe();
    EXPECT_EQ(WaitForEnd(std::exchange(server_, nullptr)), 0u) << trace_.All();
  }

  // The announcer on A with its arguments after the window's name.
  ClientProcess StartAnnouncer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {EXT_APP_ANNOUNCER, "Tarnwell"};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::testing::ChildOptions options;
    options.environment = {{"PLATFORM_ROOT", alphaMachine_.root().string()}};
    std::string error;
    auto announcer = platform::testing::ChildProcess::Start(argv, options, &error);
    EXPECT_TRUE(announcer) << error;
    return announcer;
  }
  // An announcer of A that connects to B's serial port and announces that connection, then stays.
  ClientProcess StartConnectedAnnouncer() {
    auto announcer = StartAnnouncer({"hold", "connect=" + bravoAddr_.ToString() + ":" + std::to_string(channel_),
                                     RecordArg(1, "port", PeerDigits(bravoAddr_))});
    if (!announcer) return announcer;
    const auto answer = announcer->WaitLine("answer 0=", kEventMs);
    EXPECT_EQ(answer.value_or(""), "1") << announcer->Describe();
    platform::radio::service::PortEvent event;
    EXPECT_EQ(bravo_->PortWait(listener_, 0, kEventMs, &event), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(event.state, platform::radio::service::PortState::kOpen);
    return announcer;
  }

  // The client records of the GAP object's active connections.
  std::vector<tarnwell::BtConnectionInfo> ActiveConnections() {
    const auto bytes = ResultBytes(Ask(*client_, "call gap GAPGetActiveConnections &0 32", "gap.GAPGetActiveConnections="));
    EXPECT_TRUE(bytes);
    std::vector<tarnwell::BtConnectionInfo> records;
    if (!bytes) return records;
    EXPECT_EQ(bytes->size() % tarnwell::BtConnectionInfo::kSize, 0u);
    for (std::size_t at = 0; at + tarnwell::BtConnectionInfo::kSize <= bytes->size();
         at += tarnwell::BtConnectionInfo::kSize) {
      records.emplace_back();
      std::memcpy(records.back().bytes, bytes->data() + at, tarnwell::BtConnectionInfo::kSize);
    }
    return records;
  }
  // The GAP object's state of the serial-port application to B ("" when the call failed).
  std::string ApplicationState() {
    const std::string answer = Ask(*client_, "call gap GAPGetApplicationState &" + HexBytes(bravoAddr_) + " " +
                                                 kSerial + " \"\" &0 &0",
                                   "gap.GAPGetApplicationState=");
    const std::size_t at = answer.find(" out4=");
    if (answer.rfind("0x00000000 ", 0) != 0 || at == std::string::npos) {
      ADD_FAILURE() << answer;
      return "";
    }
    return answer.substr(at + 6, answer.find(' ', at + 1) - at - 6);
  }
  // The GAP object's statistics of the serial-port client to B: status, signal, sent, received,
  // seconds.
  std::vector<std::uint32_t> ConnectionStats() {
    const auto bytes = ResultBytes(Ask(*client_, "call gap GAPGetConnectionStats " + HexBytes(bravoAddr_) + " " +
                                                     kSerial + " \"\" 0",
                                       "gap.GAPGetConnectionStats="));
    std::vector<std::uint32_t> fields;
    if (!bytes || bytes->size() != 20) return fields;
    for (std::size_t i = 0; i < 5; ++i) fields.push_back(platform::bytes::LoadU32Le(bytes->data() + 4 * i));
    return fields;
  }
  bool ListedOnce() {
    const auto records = ActiveConnections();
    if (records.size() != 1) return false;
    const auto& info = records[0];
    EXPECT_FALSE(info.Server());
    EXPECT_EQ(std::memcmp(info.bytes + tarnwell::BtConnectionInfo::kPeer, bravoAddr_.bytes.data(), 6), 0);
    EXPECT_EQ(tarnwell::BtUuidToShort(info.Uuid()), 0x1101u);
    return true;
  }

  // B ends its radio link to A.
  void BravoDropsTheLink() {
    std::vector<platform::radio::service::LinkSummary> links;
    ASSERT_EQ(bravo_->Links(&links), static_cast<DWORD>(ERROR_SUCCESS));
    OpenAlphaRadio();
    for (const auto& link : links) {
      if (link.peer != alphaAddr_) continue;
      const std::uint8_t params[3] = {static_cast<std::uint8_t>(link.handle), static_cast<std::uint8_t>(link.handle >> 8),
                                      0x13};  // remote user terminated
      std::uint8_t eventCode = 0;
      std::vector<std::uint8_t> answer;
      ASSERT_EQ(bravo_->RawHciCommand(0x0406, params, &eventCode, &answer), static_cast<DWORD>(ERROR_SUCCESS));
      return;
    }
    FAIL() << "no link to A";
  }
  // A's radio service, driven from here (for its address).
  void OpenAlphaRadio() {
    if (alphaRadio_) return;
    alphaRadio_ = scenarios::OpenRadio(alphaMachine_, &alphaAddr_);
  }

  std::filesystem::path airFolder_;
  scenarios::TraceLines trace_;
  platform::testing::TempMachine bravoMachine_;
  platform::testing::TempMachine alphaMachine_;
  scenarios::RadioServiceEnd endBravo_{bravoMachine_.root()};
  scenarios::RadioServiceEnd endAlpha_{alphaMachine_.root()};
  std::unique_ptr<RadioClient> bravo_;
  std::unique_ptr<RadioClient> alphaRadio_;
  BdAddr bravoAddr_;
  BdAddr alphaAddr_;
  std::uint8_t channel_ = 0;
  std::uint32_t listener_ = 0;
  ClientProcess client_;
  HANDLE server_ = nullptr;
};

// The announced connection is the GAP client's to see and to close: listed as a client connection
// to B's serial port, connected, its bytes those of the announcer's port; the machine kept from
// standby while it is up; the client's removal closes the announcer's port (B sees the end) and
// takes it from the lists; the link's end gives the standby back.
struct ServerRadio {
  MachineRadio radio;
  int deviceMode;
  const char* name;
};

class ExtAppScenarioInEachMode : public ExtAppScenario, public ::testing::WithParamInterface<ServerRadio> {};

TEST_P(ExtAppScenarioInEachMode, AnAnnouncedConnectionIsListedCountedAndClosedByTheGapClient) {
  ASSERT_NO_FATAL_FAILURE(StartBravo());
  ASSERT_NO_FATAL_FAILURE(StartAlpha(GetParam().radio, GetParam().deviceMode));
  auto announcer = StartConnectedAnnouncer();
  ASSERT_TRUE(announcer);

  EXPECT_TRUE(ListedOnce());
  EXPECT_EQ(ApplicationState(), "2");
  // The link to B is up and an announced connection runs on it: no standby, asked for once.
  ASSERT_TRUE(trace_.WaitFor("CBtRemDevInfo: No Standby")) << trace_.All();
  EXPECT_TRUE(trace_.Seen(std::string("CBtRemDevInfo: No Standby ") + kNothingHeld)) << trace_.All();

  // B's bytes reach the announcer's port: its statistics are the connection's.
  const std::uint8_t data[47] = {1, 2, 3};
  std::uint32_t written = 0;
  ASSERT_EQ(bravo_->PortWrite(listener_, data, &written), static_cast<DWORD>(ERROR_SUCCESS));
  std::vector<std::uint32_t> stats;
  EXPECT_TRUE(platform::testing::PollUntil(
      [&] {
        stats = ConnectionStats();
        return stats.size() == 5 && stats[3] >= sizeof data;
      },
      kEventMs, 100))
      << (stats.size() == 5 ? stats[3] : 0);
  ASSERT_EQ(stats.size(), 5u);
  EXPECT_EQ(stats[3], sizeof data);

  // The GAP client removes it: B sees the end, the lists no longer have it.
  EXPECT_EQ(Ask(*client_, "call gap GAPRemoveExtAppConnection " + HexBytes(bravoAddr_) + " " + kSerial,
                "gap.GAPRemoveExtAppConnection="),
            "0x00000000");
  platform::radio::service::PortEvent event;
  ASSERT_EQ(bravo_->PortWait(listener_, platform::radio::rfcomm::kEventConnectionLost, kEventMs, &event),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(event.events & platform::radio::rfcomm::kEventConnectionLost);
  EXPECT_TRUE(ActiveConnections().empty());
  EXPECT_EQ(ApplicationState(), "1");

  // The link ends: the standby is given back, ES_SYSTEM_REQUIRED having been held until then.
  ASSERT_NO_FATAL_FAILURE(BravoDropsTheLink());
  EXPECT_TRUE(trace_.WaitForLine(std::string("CBtRemDevInfo: No connections will allow standby ") +
                                 kSystemRequiredHeld))
      << trace_.All();

  announcer->Stop();
  ASSERT_NO_FATAL_FAILURE(EndClientAndServer());
}

INSTANTIATE_TEST_SUITE_P(Modes, ExtAppScenarioInEachMode,
                         ::testing::Values(ServerRadio{MachineRadio::kOwnStack, 1, "OwnStack"},
                                           ServerRadio{MachineRadio::kWindowsStack, 2, "WindowsStack"}),
                         [](const ::testing::TestParamInfo<ServerRadio>& row) { return std::string(row.param.name); });

// What the server refuses from a process of its machine: a record one byte short, a wrong record
// identifier, no data, an end or an update of another process's connection, an eighth connection.
// Another process's announcements go with it; the announcer's own with its end, or with the end of
// the link to its device.
TEST_F(ExtAppScenario, RefusedAnnouncementsAndTheEndsOfAnnouncersAndLinks) {
  ASSERT_NO_FATAL_FAILURE(StartBravo());
  ASSERT_NO_FATAL_FAILURE(StartAlpha(MachineRadio::kOwnStack, 1));
  auto holder = StartConnectedAnnouncer();
  ASSERT_TRUE(holder);

  const std::string bravo = PeerDigits(bravoAddr_);
  struct Case {
    std::string record;
    int answer;
  };
  std::vector<Case> cases = {
      {RecordArg(1, "3", bravo, ",47"), 0},      // 47 bytes
      {RecordArg(1, "3", bravo, ",48,bad"), 0},  // wrong record identifier
      {RecordArg(1, "3", bravo, ",0"), 0},       // null lpData
      {RecordArg(0, "0", bravo), 0},             // the holder's connection ended by another
      {RecordArg(1, "9", bravo), 0},             // ... or updated
  };
  // Six more connections fill the table of seven; the eighth is refused.
  for (int i = 1; i <= 7; ++i) cases.push_back({RecordArg(1, std::to_string(i), "00000000aa0" + std::to_string(i)), i < 7});
  std::vector<std::string> records;
  for (const Case& c : cases) records.push_back(c.record);
  auto other = StartAnnouncer(records);
  ASSERT_TRUE(other);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].record);
    const auto answer = other->WaitLine("answer " + std::to_string(i) + "=", kEventMs);
    ASSERT_TRUE(answer) << other->Describe();
    EXPECT_EQ(*answer, std::to_string(cases[i].answer));
  }
  ASSERT_TRUE(other->WaitExit(kEventMs));
  // The other process has ended: its six go, the holder's stays.
  EXPECT_TRUE(platform::testing::PollUntil([&] { return ActiveConnections().size() == 1; }, kEventMs, 100));
  EXPECT_TRUE(ListedOnce());

  // The holder is killed: its port closes (B sees the end) and its announcement goes.
  ASSERT_EQ(kill(holder->pid(), SIGKILL), 0);
  ASSERT_TRUE(holder->WaitExit(kEventMs));
  platform::radio::service::PortEvent event;
  ASSERT_EQ(bravo_->PortWait(listener_, platform::radio::rfcomm::kEventConnectionLost, kEventMs, &event),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(platform::testing::PollUntil([&] { return ActiveConnections().empty(); }, kEventMs, 100));
  EXPECT_EQ(ApplicationState(), "1");

  // A new announcer's connection (B's port listens again) goes from the lists when B ends the link
  // under it, the announcer still running.
  auto second = StartConnectedAnnouncer();
  ASSERT_TRUE(second);
  EXPECT_TRUE(ListedOnce());
  ASSERT_NO_FATAL_FAILURE(BravoDropsTheLink());
  EXPECT_TRUE(platform::testing::PollUntil([&] { return ActiveConnections().empty(); }, kEventMs, 100))
      << trace_.All();
  EXPECT_FALSE(second->WaitExit(0)) << "the announcer runs on";

  second->Stop();
  ASSERT_NO_FATAL_FAILURE(EndClientAndServer());
}

// Over the Windows stack, device up lists the paired audio devices with an audio service installed:
// a headset paired with A and installed with hands-free and audio sink is listed; as a phone, or
// with only a serial port installed, it is not.
TEST_F(ExtAppScenario, APairedHeadsetWithItsAudioServicesInstalledIsListedAtDeviceUp) {
  ASSERT_NO_FATAL_FAILURE(StartBravo());
  ASSERT_EQ(bravo_->SetPinType(true, "1234"), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NO_FATAL_FAILURE(PrepareAlpha(MachineRadio::kWindowsStack));
  OpenAlphaRadio();
  ASSERT_TRUE(alphaRadio_);
  std::uint8_t hciStatus = 0xFF;
  ASSERT_EQ(alphaRadio_->Bond(bravoAddr_, "1234", &hciStatus), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(hciStatus, 0);

  struct Case {
    const char* what;
    std::uint32_t classOfDevice;
    std::vector<std::uint16_t> installed;
    int listed;
  };
  const Case cases[] = {
      {"headset", 0x240404, {0x111E, 0x110B}, 1},
      {"phone", 0x5A020C, {0x111E, 0x110B}, 0},
      {"headset with a serial port", 0x240404, {0x1101}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace_.Clear();
    platform::radio::winradio::StoreDevice(bravoAddr_, c.classOfDevice, "Bravo");
    std::vector<GUID> installed;
    for (std::uint16_t serviceClass : c.installed) installed.push_back(tarnwell::BtUuidOfShort(serviceClass));
    ASSERT_EQ(platform::radio::winradio::WriteInstalledServices(bravoAddr_, installed), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NO_FATAL_FAILURE(StartClient(2));
    EXPECT_TRUE(trace_.WaitForLine("CInsHeadsets::Init: m_AddressesCnt=" + std::to_string(c.listed))) << trace_.All();
    ASSERT_NO_FATAL_FAILURE(EndClientAndServer());
  }
}

}  // namespace
