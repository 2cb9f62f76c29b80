// What the shipped server knows of a remote device, across real processes: machine A runs the
// server with a user-interface client (an automation client with a GAP sink) on A, machine B is a
// radio service driven from this test on the same air. B's link coming up is stored in A's device
// record and reaches the GAP client once the hub's delay has passed; a full discovery of B over
// the Windows stack lists B's records (names in either encoding, attribute texts) and fills A's
// service cache; a pairing and discovery run seen by independent decoders in A's radio capture
// leaves neither PIN nor link key on A. Real clock: every wait is for an event, with a generous
// deadline.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/time_zone.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/sdp/data_element.h"
#include "platform/radio/service/radio_client.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/testing/poll_until.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/config/service_cache_cfg.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/testing/server_process.h"
#include "tests/scenarios/sdp_capture.h"
#include "tests/scenarios/server_machines.h"
#include "tests/scenarios/trace_lines.h"

namespace remote_device_scenario {
namespace {

using namespace tarnwell::testing;
using platform::hci::BdAddr;
using platform::radio::sdp::DataElement;
using platform::radio::service::RadioClient;
using scenarios::ClientProcess;
using scenarios::EventArgs;
using scenarios::HexBytes;
using tarnwell::LocalServiceState;
using tarnwell::automation::testing::Ask;

constexpr DWORD kWaitMs = 60000;

// Today's local date in the MS-DOS form a device's last-seen date takes: years since 1980, month
// and day in 7, 4 and 5 bits.
DWORD TodayDosDate() {
  SYSTEMTIME today{};
  GetLocalTime(&today);
  return static_cast<DWORD>((today.wYear - 1980) << 9 | today.wMonth << 5 | today.wDay);
}

// One attribute (or member) of a listed service's attribute text: its id, its type-and-length
// word, its value bytes (as stored: at least four) or its members.
struct TextElement {
  std::uint16_t id = 0;
  std::uint16_t typeAndLength = 0;
  std::vector<std::uint8_t> value;
  std::vector<TextElement> members;

  int Type() const { return typeAndLength >> 12; }
  std::size_t Length() const { return typeAndLength & 0x0FFF; }
};

// Reads elements from the bytes; false when they do not add up.
bool ReadElements(const std::uint8_t* bytes, std::size_t size, std::vector<TextElement>* out) {
  std::size_t at = 0;
  while (at < size) {
    if (size - at < 4) return false;
    TextElement element;
    element.id = static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
    element.typeAndLength = static_cast<std::uint16_t>(bytes[at + 2] | bytes[at + 3] << 8);
    at += 4;
    if (element.Type() == 6 || element.Type() == 7) {
      if (size - at < 2) return false;
      const std::size_t length = bytes[at] | bytes[at + 1] << 8;
      at += 2;
      if (size - at < length || !ReadElements(bytes + at, length, &element.members)) return false;
      at += length;
    } else {
      const std::size_t length = std::max<std::size_t>(element.Length(), 4);
      if (size - at < length) return false;
      element.value.assign(bytes + at, bytes + at + length);
      at += length;
    }
    out->push_back(std::move(element));
  }
  return true;
}

// A listed service's attribute text: its total length, then the attributes.
std::vector<TextElement> ReadAttributeText(const std::uint8_t* record) {
  const std::uint8_t* text = record + LocalServiceState::kAttributes;
  const std::size_t total = text[0] | text[1] << 8;
  std::vector<TextElement> attributes;
  EXPECT_LE(total + 2, LocalServiceState::kAttributesSize);
  EXPECT_TRUE(ReadElements(text + 2, total, &attributes)) << "attribute text of " << total << " bytes";
  return attributes;
}

const TextElement* FindAttribute(const std::vector<TextElement>& attributes, std::uint16_t id) {
  const auto found =
      std::find_if(attributes.begin(), attributes.end(), [&](const TextElement& a) { return a.id == id; });
  return found == attributes.end() ? nullptr : &*found;
}

// The services the GAP client lists for the device: one 2435-byte record each.
std::vector<std::vector<std::uint8_t>> ListedServices(platform::testing::ChildProcess& client,
                                                      const std::string& deviceHex) {
  const std::string answer =
      Ask(client, "call gap GAPGetAvailableServices " + deviceHex + " &0i 20i", "gap.GAPGetAvailableServices=");
  const std::string head = "0x00000000 result=bytes";
  EXPECT_EQ(answer.rfind(head, 0), 0u) << answer.substr(0, 80);
  const std::size_t equals = answer.find('=', head.size());
  if (answer.rfind(head, 0) != 0 || equals == std::string::npos) return {};
  const std::vector<std::uint8_t> bytes =
      scenarios::HexToBytes(answer.substr(equals + 1, answer.find(' ', equals) - equals - 1));
  EXPECT_EQ(bytes.size() % LocalServiceState::kSize, 0u);
  std::vector<std::vector<std::uint8_t>> records;
  for (std::size_t at = 0; at + LocalServiceState::kSize <= bytes.size(); at += LocalServiceState::kSize)
    records.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + LocalServiceState::kSize));
  return records;
}

std::string ListedName(const std::vector<std::uint8_t>& record) {
  return reinterpret_cast<const char*>(record.data() + LocalServiceState::kName);
}
std::uint16_t ListedClass(const std::vector<std::uint8_t>& record) {
  return static_cast<std::uint16_t>(record[LocalServiceState::kUuid] | record[LocalServiceState::kUuid + 1] << 8);
}
std::uint32_t Dword(const std::vector<std::uint8_t>& record, std::size_t at) {
  return static_cast<std::uint32_t>(record[at] | record[at + 1] << 8 | record[at + 2] << 16 | record[at + 3] << 24);
}

// Machine A runs the shipped server; B is a radio service on the same air. The air is the
// test's own; the radio services started for the machines end with the test.
class RemoteDeviceScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestClassTables();
    airFolder_ = platform::testing::MakeTempDir("remote-device-air");
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
    ASSERT_TRUE(trace_.ok());
    platform::SetMachineRoot(bravoMachine_.root());
    bravo_ = scenarios::OpenRadio(bravoMachine_, &bravoAddr_);
    ASSERT_TRUE(bravo_);
    bravoHex_ = HexBytes(bravoAddr_);
  }
  void TearDown() override {
    bravo_.reset();
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  // A: the shipped server with the radio given, started by the user-interface client's
  // activation, with the radio up in the mode given.
  void StartAlpha(MachineRadio radio, int mode) {
    platform::SetMachineRoot(alphaMachine_.root());
    ASSERT_TRUE(PrepareServerMachine(TARNWELL_PROGRAM));
    ASSERT_TRUE(SetMachineRadio(radio));
    ASSERT_TRUE(trace_.Direct());
    ASSERT_EQ(WaitForEnd(StartServer(u" /RegServer")), static_cast<DWORD>(S_OK));
    ui_ = scenarios::StartUiClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(ui_);
    const DWORD pid = WaitForServerId();
    ASSERT_NE(pid, 0u);
    server_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    ASSERT_NE(server_, nullptr);
    ASSERT_NO_FATAL_FAILURE(scenarios::WaitRadioUp(*ui_, mode));
    // The radio may be up before the server has done bringing the device up.
    ASSERT_TRUE(trace_.WaitForLine("BtComIf::device up")) << trace_.All();
    ASSERT_TRUE(scenarios::OpenRadio(alphaMachine_, &alphaAddr_));
  }

  // The clients go; then the server ends by itself.
  void StopAlpha(std::initializer_list<platform::testing::ChildProcess*> others = {}) {
    std::vector<platform::testing::ChildProcess*> clients(others);
    clients.push_back(ui_.get());
    for (auto* client : clients) {
      ASSERT_TRUE(client->WriteLine("quit"));
      EXPECT_TRUE(client->WaitExit(kWaitMs)) << client->Describe();
    }
    EXPECT_EQ(WaitForEnd(std::exchange(server_, nullptr)), 0u) << trace_.All();
  }

  // B's published records.
  std::uint32_t Publish(const DataElement& record) {
    std::uint32_t handle = 0;
    EXPECT_EQ(bravo_->SdpAddRecord(platform::radio::sdp::Encode(record), &handle), static_cast<DWORD>(ERROR_SUCCESS));
    return handle;
  }

  platform::testing::TempMachine bravoMachine_;
  platform::testing::TempMachine alphaMachine_;
  scenarios::RadioServiceEnd endBravo_{bravoMachine_.root()};
  scenarios::RadioServiceEnd endAlpha_{alphaMachine_.root()};
  std::filesystem::path airFolder_;
  scenarios::TraceLines trace_;
  std::unique_ptr<RadioClient> bravo_;
  BdAddr bravoAddr_;
  BdAddr alphaAddr_;
  std::string bravoHex_;
  ClientProcess ui_;
  HANDLE server_ = nullptr;
};

// The next DeviceFound of the device on the client whose connected flag is the one given (the
// arguments after the address), skipping the others.
std::optional<std::vector<std::string>> NextFound(platform::testing::ChildProcess& client, const std::string& deviceHex,
                                                  const char* connected) {
  for (;;) {
    const auto found = client.WaitLine("event gap.DeviceFound=bytes6=" + deviceHex, kWaitMs);
    if (!found) return std::nullopt;
    auto args = EventArgs(*found);
    if (args.size() == 4 && args[3] == connected) return args;
  }
}

// A's radio for the link scenario: the mode the server runs in, and whether the link's report
// carries the device's LMP features (the own stack's device manager reads them; the Windows
// stack's link notice has none).
struct LinkMode {
  MachineRadio radio;
  int mode;
  bool features;
  const char* name;
};

class LinkUpScenario : public RemoteDeviceScenario, public ::testing::WithParamInterface<LinkMode> {};

// The user looks for devices first (A learns B's name and keeps B's record); then B opens a
// channel to A. The link's report keeps B's name, class and today's date in A's machine-wide
// device record, adds B's LMP features where the radio gives them, and the GAP client hears of
// B, connected, no sooner than two seconds after the link came up (the hub holds a connected
// device's report that long), with the record already written. B's radio going away ends the
// link: B, found by the inquiry, is reported again, not connected.
TEST_P(LinkUpScenario, ALinkUpIsStoredAndReachesTheGapClientAfterTheHubsDelay) {
  std::uint8_t hciStatus = 0xFF;
  ASSERT_EQ(bravo_->SetLocalName("Bravo Remote", &hciStatus), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(bravo_->SetClassOfDevice(0x5A020C, &hciStatus), static_cast<DWORD>(ERROR_SUCCESS));
  // B's LMP features as its own controller gives them (Read Local Supported Features).
  std::uint8_t eventCode = 0;
  std::vector<std::uint8_t> complete;
  ASSERT_EQ(bravo_->RawHciCommand(0x1003, {}, &eventCode, &complete), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(eventCode, 0x0E);
  ASSERT_EQ(complete.size(), 12u);
  ASSERT_EQ(complete[3], 0) << "status";
  const std::vector<std::uint8_t> features(complete.begin() + 4, complete.end());
  ASSERT_NE(features, std::vector<std::uint8_t>(8, 0));

  // No discovery of the devices found: its SDP connection would bring the link up from A's side.
  platform::SetMachineRoot(alphaMachine_.root());
  tarnwell::CBTInquiryCfg inquiry;
  inquiry.SetRootKey(HKEY_LOCAL_MACHINE);
  inquiry.Read();
  inquiry.m_autoDiscovery = 0;
  ASSERT_EQ(inquiry.Save(), ERROR_SUCCESS);
  ASSERT_NO_FATAL_FAILURE(StartAlpha(GetParam().radio, GetParam().mode));

  const std::string name = "Bravo Remote";
  const std::string nameHex = scenarios::HexOf(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  ASSERT_EQ(Ask(*ui_, "call gap GAPStartInquiry 0", "gap.GAPStartInquiry="), "0x00000000");
  for (;;) {
    const auto found = NextFound(*ui_, bravoHex_, "0");
    ASSERT_TRUE(found) << ui_->Describe();
    // Named once the inquiry has ended and the name was read.
    if ((*found)[2].rfind("bytes248=" + nameHex + ":00", 0) == 0) break;
  }
  const std::string key = tarnwell::BtDeviceKeyName(bravoAddr_.bytes.data());
  {
    tarnwell::CBTDevCfg known(key.c_str());
    known.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(known.Read(), ERROR_SUCCESS);
    ASSERT_EQ(std::vector<std::uint8_t>(known.m_features, known.m_features + 8), std::vector<std::uint8_t>(8, 0))
        << "features known before any link";
  }

  // B's link to A: an L2CAP channel to A's SDP server, held open.
  const auto linkAsked = std::chrono::steady_clock::now();
  std::uint16_t result = 0xFFFF;
  std::uint32_t channel = 0;
  ASSERT_EQ(bravo_->L2capOpen(alphaAddr_, 0x0001, 672, &result, &channel), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(result, 0);
  const auto connected = NextFound(*ui_, bravoHex_, "1");
  const auto heard = std::chrono::steady_clock::now();
  ASSERT_TRUE(connected) << ui_->Describe() << trace_.All();
  EXPECT_EQ((*connected)[1], "bytes3=5a:02:0c");
  EXPECT_EQ((*connected)[2].rfind("bytes248=" + nameHex + ":00", 0), 0u) << (*connected)[2];
  EXPECT_GE(heard - linkAsked, std::chrono::milliseconds(1900)) << "reported before the hub's delay";

  // The device record was written before the report went out.
  tarnwell::CBTDevCfg device(key.c_str());
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(device.Read(), ERROR_SUCCESS);
  EXPECT_EQ(device.m_name, name);
  EXPECT_EQ(std::vector<std::uint8_t>(device.m_class, device.m_class + 3), (std::vector<std::uint8_t>{0x5A, 0x02, 0x0C}));
  EXPECT_EQ(std::vector<std::uint8_t>(device.m_features, device.m_features + 8),
            GetParam().features ? features : std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(device.m_timeStamp, TodayDosDate());

  // B's radio goes: its link ends, and the GAP client hears of B not connected.
  bravo_.reset();
  scenarios::EndRadioService(bravoMachine_.root());
  EXPECT_TRUE(NextFound(*ui_, bravoHex_, "0")) << ui_->Describe();
  ASSERT_NO_FATAL_FAILURE(StopAlpha());
}

INSTANTIATE_TEST_SUITE_P(Radios, LinkUpScenario,
                         ::testing::Values(LinkMode{MachineRadio::kOwnStack, 1, true, "OwnStack"},
                                           LinkMode{MachineRadio::kWindowsStack, 2, false, "WindowsStack"}),
                         [](const ::testing::TestParamInfo<LinkMode>& row) { return std::string(row.param.name); });

// A record's attributes as B publishes them, in ascending order: class, RFCOMM channel, name and
// the further attributes given.
DataElement Record(std::uint16_t serviceClass, std::uint8_t channel, const std::string& name,
                   std::map<std::uint16_t, DataElement> more = {}) {
  using E = DataElement;
  more.emplace(0x0001, E::Sequence({E::Uuid16(serviceClass)}));
  more.emplace(0x0004, E::Sequence({E::Sequence({E::Uuid16(0x0100)}),
                                     E::Sequence({E::Uuid16(0x0003), E::Uint8(channel)})}));
  more.emplace(0x0100, E::Text(name));
  std::vector<E> attributes;
  for (auto& [id, value] : more) {
    attributes.push_back(E::Uint16(id));
    attributes.push_back(std::move(value));
  }
  return E::Sequence(std::move(attributes));
}

// UTF-16 text in network order, as a record's name under encoding 1015.
std::string Utf16Be(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit >> 8));
    bytes.push_back(static_cast<char>(unit & 0xFF));
  }
  return bytes;
}

// Over the Windows stack, a full discovery of B, which publishes several records: each supported
// record is listed once with its name (a UTF-16 name under language base encoding 1015 as UTF-8),
// its class and its attributes as B published them (the name's bytes as they came, the record's
// handle first); a name differing from another of its class only by letter case is not listed
// again; the imaging record's features are its value. A's service cache then holds each listed
// service by name and class, the imaging features with it.
TEST_F(RemoteDeviceScenario, AFullDiscoveryListsTheRecordsAndFillsTheServiceCache) {
  using E = DataElement;
  const std::u16string pushName = u"Objekt\u00FCbertragung \u20AC";
  struct Published {
    std::uint16_t serviceClass;
    std::string listedName;  // empty: not listed
    std::string nameBytes;   // the name attribute's bytes
    std::uint32_t value;
    std::uint32_t handle;
  };
  std::vector<Published> published = {
      {0x1101, "Serial Port", "Serial Port", 0, 0},
      {0x1101, "", "SERIAL port", 0, 0},
      {0x1105, "Objekt\xC3\xBC" "bertragung \xE2\x82\xAC", Utf16Be(pushName), 0, 0},
      {0x111B, "Imaging", "Imaging", 0x0F, 0},
  };
  published[0].handle = Publish(Record(0x1101, 3, published[0].nameBytes));
  published[1].handle = Publish(Record(0x1101, 4, published[1].nameBytes));
  // The push record's language base list (0x0006): English, UTF-16 (1015), base 0x0100.
  published[2].handle = Publish(Record(
      0x1105, 9, published[2].nameBytes,
      {{0x0006, E::Sequence({E::Uint16(0x656E), E::Uint16(1015), E::Uint16(0x0100)})}}));
  // The imaging record's supported features (0x0311).
  published[3].handle = Publish(Record(0x111B, 10, published[3].nameBytes, {{0x0311, E::Uint16(0x0F)}}));
  ASSERT_NO_FATAL_FAILURE(StartAlpha(MachineRadio::kWindowsStack, 2));

  ASSERT_EQ(Ask(*ui_, "call gap GAPStartDiscovery " + bravoHex_ + " 1", "gap.GAPStartDiscovery="), "0x00000000");
  const auto discovered = ui_->WaitLine("event gap.DiscoveryEvent=", kWaitMs);
  ASSERT_TRUE(discovered) << ui_->Describe();
  EXPECT_EQ(EventArgs(*discovered).back(), "0") << *discovered;

  const auto listed = ListedServices(*ui_, bravoHex_);
  std::set<std::tuple<std::string, std::uint16_t, std::uint32_t>> expectedCache;
  for (const Published& p : published)
    if (!p.listedName.empty()) expectedCache.emplace(p.listedName, p.serviceClass, p.serviceClass == 0x111B ? p.value : 0);
  ASSERT_EQ(listed.size(), expectedCache.size());
  for (const auto& record : listed) {
    const std::string name = ListedName(record);
    SCOPED_TRACE(name);
    const auto match = std::find_if(published.begin(), published.end(),
                                    [&](const Published& p) { return !p.listedName.empty() && p.listedName == name; });
    ASSERT_NE(match, published.end());
    EXPECT_EQ(ListedClass(record), match->serviceClass);
    EXPECT_EQ(Dword(record, LocalServiceState::kValue), match->value);
    const auto attributes = ReadAttributeText(record.data());
    ASSERT_FALSE(attributes.empty());
    EXPECT_EQ(attributes.front().id, 0x0000);
    EXPECT_EQ(Dword(attributes.front().value, 0), match->handle);
    const TextElement* nameAttribute = FindAttribute(attributes, 0x0100);
    ASSERT_NE(nameAttribute, nullptr);
    ASSERT_EQ(nameAttribute->Length(), match->nameBytes.size());
    EXPECT_EQ(std::string(nameAttribute->value.begin(),
                          nameAttribute->value.begin() + static_cast<std::ptrdiff_t>(match->nameBytes.size())),
              match->nameBytes);
  }

  // A's service cache: one entry per listed service.
  std::set<std::tuple<std::string, std::uint16_t, std::uint32_t>> cached;
  tarnwell::CBTServiceCacheCfgIterator entries(bravoAddr_.bytes.data());
  std::string entry;
  while (entries.GetNext(entry)) {
    tarnwell::CBTServiceCacheCfg service(bravoAddr_.bytes.data(), entry.c_str());
    ASSERT_EQ(service.Read(), ERROR_SUCCESS) << entry;
    cached.emplace(service.m_serviceName, static_cast<std::uint16_t>(service.m_serviceClass), service.m_sdpAttr);
  }
  EXPECT_EQ(cached, expectedCache);

  ASSERT_NO_FATAL_FAILURE(StopAlpha());
}

// The forms in which bytes could show in a text or a file: as they are, and as hex (plain, with
// colons, commas as a .reg file writes binary data, or spaces; either case).
std::vector<std::string> SecretForms(const std::string& secret) {
  std::vector<std::string> forms = {secret};
  for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"})
    for (const char* between : {"", ":", ",", " "}) {
      std::string hex;
      for (std::size_t i = 0; i < secret.size(); ++i) {
        if (i) hex += between;
        const auto byte = static_cast<unsigned char>(secret[i]);
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
      }
      forms.push_back(hex);
    }
  return forms;
}

// Each form of the secret found in the text, named for a failure's message.
std::vector<std::string> SecretsIn(const std::string& text, const std::string& secret) {
  std::vector<std::string> found;
  for (const std::string& form : SecretForms(secret))
    if (text.find(form) != std::string::npos) found.push_back(form);
  return found;
}

std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every module of the user's trace at its most detailed level.
void TraceEverything() {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD level = 5;
  for (const char* name : {"trace_level", "sdp_trace_level", "rfcomm_trace_level", "sync_trace_level",
                           "btcom_trace_level", "obex_trace_level", "l2cap_trace_level", "avdt_trace_level"})
    EXPECT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level),
              ERROR_SUCCESS);
  RegCloseKey(key);
}

// An element of a listed service's attribute text as the data element it stands for: the header
// with the smallest size field, then integers and short UUIDs in network order (the text keeps
// them as stored, least significant byte first) and other values as they are.
std::vector<std::uint8_t> DataElementOf(const TextElement& element) {
  std::vector<std::uint8_t> body;
  const int type = element.Type();
  if (type == 6 || type == 7) {
    for (const TextElement& member : element.members) {
      const auto bytes = DataElementOf(member);
      body.insert(body.end(), bytes.begin(), bytes.end());
    }
  } else {
    body.assign(element.value.begin(), element.value.begin() + static_cast<std::ptrdiff_t>(element.Length()));
    const bool number = type >= 1 && type <= 3;
    if (number && (body.size() == 2 || body.size() == 4)) std::reverse(body.begin(), body.end());
  }
  std::vector<std::uint8_t> out;
  if (type == 4 || type == 6 || type == 7 || type == 8) {
    out.push_back(static_cast<std::uint8_t>(type << 3 | (body.size() < 0x100 ? 5 : 6)));
    if (body.size() >= 0x100) out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(body.size()));
  } else {
    const std::size_t n = body.size();
    const int size = n <= 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : n == 8 ? 3 : 4;
    out.push_back(static_cast<std::uint8_t>(type << 3 | size));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Bytes as plain lowercase hex, as tshark prints a field's raw bytes.
std::string PlainHex(const std::vector<std::uint8_t>& bytes) {
  std::string hex = scenarios::HexOf(bytes.data(), bytes.size());
  hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
  return hex;
}

// B pairs with A over A's own stack, the PIN answered by A's security client; then A, now over the
// Windows stack, discovers B and lists its services. A's radio capture of the whole run reads
// whole in tshark and btmon; the SDP attributes tshark reads from B's answers are the ones A's
// service list carries; and neither the PIN nor the link key shows anywhere on A: in the server's
// trace (every module at its most detailed level), in any file of A's machine (its registry
// database, logs, the capture) or in an export of its registry.
TEST_F(RemoteDeviceScenario, APairingAndDiscoveryRunReadsWholeInIndependentDecodersAndKeepsItsSecrets) {
  using E = DataElement;
  const std::string pin = "7Qx93kLp";
  // (A name in UTF-16 is left out: tshark reads a service name as UTF-8 whatever the record's
  // language base list says.)
  Publish(Record(0x1101, 3, "Serial Port"));
  Publish(Record(0x111B, 10, "Imaging", {{0x0311, E::Uint16(0x0F)}}));
  std::uint32_t bravoEvents = 0;
  ASSERT_EQ(bravo_->SubscribeDeviceEvents(&bravoEvents), static_cast<DWORD>(ERROR_SUCCESS));

  platform::SetMachineRoot(alphaMachine_.root());
  const std::filesystem::path capture = alphaMachine_.root() / "alpha.btsnoop";
  ASSERT_NO_FATAL_FAILURE(platform::radio::capture::SetMachineCaptureSetting(capture));
  ASSERT_NO_FATAL_FAILURE(TraceEverything());

  // Own stack: B bonds with A, whose security client gives the PIN.
  ASSERT_NO_FATAL_FAILURE(StartAlpha(MachineRadio::kOwnStack, 1));
  auto security = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
  ASSERT_TRUE(security);
  std::uint8_t hciStatus = 0xFF;
  DWORD bonded = ERROR_GEN_FAILURE;
  std::thread pairing([&] { bonded = bravo_->Bond(alphaAddr_, pin, &hciStatus); });
  const auto asked = security->WaitLine("event sec.BTPINCodeRequest=bytes6=" + bravoHex_, kWaitMs);
  EXPECT_TRUE(asked) << security->Describe();
  if (asked) {
    const std::string pinHex = scenarios::HexOf(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
    EXPECT_EQ(Ask(*security,
                  "call sec BTPINCodeRequestCallback " + bravoHex_ + " 00:00:00 00:00 " + pinHex + " " +
                      std::to_string(pin.size()) + "s 4u 0u 1",
                  "sec.BTPINCodeRequestCallback="),
              "0x00000000");
  }
  pairing.join();
  ASSERT_EQ(bonded, static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(hciStatus, 0);
  std::string linkKey;
  while (linkKey.empty()) {
    platform::radio::service::DeviceEvent event;
    ASSERT_EQ(bravo_->WaitDeviceEvent(bravoEvents, kWaitMs, &event), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(event.kind, platform::radio::service::DeviceEventKind::kNone) << "no key on B";
    if (event.kind == platform::radio::service::DeviceEventKind::kLinkKey && event.peer == alphaAddr_)
      linkKey.assign(event.key.begin(), event.key.end());
  }
  ASSERT_EQ(linkKey.size(), 16u);
  // A keeps the new key, and the server's report of B reaches the GAP client.
  EXPECT_TRUE(platform::testing::PollUntil(
      [&] { return tarnwell::BtHasLinkKey(bravoAddr_.bytes.data(), alphaAddr_.bytes.data()) != FALSE; }, kWaitMs, 20));
  ASSERT_TRUE(ui_->WaitLine("event gap.DeviceFound=bytes6=" + bravoHex_, kWaitMs)) << ui_->Describe();
  ASSERT_NO_FATAL_FAILURE(StopAlpha({security.get()}));

  // Windows stack: a full discovery of B and its services listed.
  ASSERT_NO_FATAL_FAILURE(StartAlpha(MachineRadio::kWindowsStack, 2));
  ASSERT_EQ(Ask(*ui_, "call gap GAPStartDiscovery " + bravoHex_ + " 1", "gap.GAPStartDiscovery="), "0x00000000");
  const auto discovered = ui_->WaitLine("event gap.DiscoveryEvent=", kWaitMs);
  ASSERT_TRUE(discovered) << ui_->Describe();
  const auto listed = ListedServices(*ui_, bravoHex_);
  ASSERT_EQ(listed.size(), 2u);
  ASSERT_NO_FATAL_FAILURE(StopAlpha());
  // A's radio service ends and closes its capture.
  scenarios::EndRadioService(alphaMachine_.root());

  // The secrets: nowhere on A.
  for (const auto& [what, secret] : {std::pair<const char*, std::string>{"PIN", pin}, {"link key", linkKey}}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(SecretsIn(trace_.All(), secret), std::vector<std::string>{}) << "in the server's trace";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(alphaMachine_.root())) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(SecretsIn(FileBytes(entry.path()), secret), std::vector<std::string>{}) << entry.path();
    }
    for (const char16_t* root : {u"HKEY_LOCAL_MACHINE", u"HKEY_CURRENT_USER"}) {
      std::string exported;
      ASSERT_EQ(platform::registry::ExportRegText(root, exported), static_cast<DWORD>(ERROR_SUCCESS));
      EXPECT_EQ(SecretsIn(exported, secret), std::vector<std::string>{}) << "in the export of the registry";
    }
  }

  if (!platform::radio::capture::HasProgram("tshark") || !platform::radio::capture::HasProgram("btmon"))
    GTEST_SKIP() << "tshark or btmon missing: run tools/setup";
  platform::radio::capture::ExpectTsharkDecodes(capture);
  EXPECT_EQ(platform::radio::capture::TsharkFields(capture, "_ws.malformed", {"frame.number"}),
            std::vector<std::string>{});
  platform::radio::capture::ExpectBtmonDecodes(capture);

  // Each listed service's attributes are those of B's record in the capture, value for value.
  const auto records = scenarios::TsharkSdpRecords(capture);
  for (const auto& service : listed) {
    SCOPED_TRACE(ListedName(service));
    const auto attributes = ReadAttributeText(service.data());
    ASSERT_FALSE(attributes.empty());
    ASSERT_EQ(attributes.front().id, 0x0000);
    const auto record = records.find(Dword(attributes.front().value, 0));
    ASSERT_NE(record, records.end()) << "the record's handle is in no SDP answer";
    std::map<std::uint16_t, std::string> fromText;
    for (const TextElement& attribute : attributes) fromText[attribute.id] = PlainHex(DataElementOf(attribute));
    EXPECT_EQ(fromText, record->second);
  }
}

}  // namespace
}  // namespace remote_device_scenario
