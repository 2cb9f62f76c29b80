// The phone-book server and the imaging responder of the shipped server, reached by a car kit or
// camera on Debian's libopenobex (obex_request_peer) through a bridge machine that pairs with A's
// PIN: A's audio-gateway and imaging entries are set to start with the server, its security
// client answers the PIN and the questions, and every vCard is read back by python3-vobject. Real
// clock and real processes; every wait is for an event.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text.h"
#include "platform/devices/printers.h"
#include "platform/files/path_map.h"
#include "platform/files/shell_folders.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/sdp/uuid.h"
#include "platform/testing/child_process.h"
#include "platform/testing/poll_until.h"
#include "tarnwell/audio/phone/skype_pbap.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/service_cfg.h"
#include "tests/scenarios/guarded_server.h"
#include "tests/scenarios/object_push_requests.h"
#include "tests/scenarios/radio_scenario_fixture.h"
#include "tests/scenarios/sdp_capture.h"

// A namespace of its own: the scenario tests are built as one unit.
namespace phone_book_imaging {

using platform::testing::ChildProcess;
using scenarios::ClientProcess;
using scenarios::EventArgs;
using tarnwell::automation::testing::Ask;

constexpr DWORD kWaitMs = 60000;
constexpr char kPbapTarget[] = "46:x:796135f0f0c511d809660800200c9a66";
constexpr char kImagePushTarget[] = "46:x:e33d954583744ad79ec5c16be31ede8e";
constexpr char kImagePullTarget[] = "46:x:8ee9b3d0460811d5841a0002a5325b4e";

// ---- A's collection ---------------------------------------------------------------------------

// A contact as the Skype glue hands it over (bytes of the ANSI code page) and as a card should
// show it (UTF-8).
struct Contact {
  std::string handle, name, number, note, office, home, mobile;
};

std::string Utf8(const std::string& ansi) {
  std::string out;
  for (unsigned char c : ansi) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {  // the Latin-1 letters of code page 1252 that the collection uses
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::vector<Contact> Contacts() {
  static const char* const kFamilies[] = {"Smith",  "Sm\xE5land", "Osmond", "Caf\xE9", "M\xFCller",
                                          "Brown",  "Smart",      "J\xF6rgensen", "Lee", "Novak"};
  std::vector<Contact> contacts;
  for (int i = 0; i < 50; ++i) {
    Contact c;
    const std::string n = std::to_string(i);
    c.handle = "user" + std::string(i < 10 ? "0" : "") + n;
    c.name = kFamilies[i % 10] + std::string(" ") + n;
    c.number = "+1555000" + n;
    if (i % 2) c.office = "+4420700" + n;
    if (i % 3 == 0) c.home = "+4930100" + n;
    if (i % 5 == 0) c.mobile = "+3361200" + n;
    if (i % 4 == 0) c.note = "Met at the caf\xE9 " + n + "\nsecond line";
    // Long enough as quoted-printable to be folded.
    if (i == 7) c.note = "Caf\xE9 cr\xE8me br\xFBl\xE9" "e \xE0 la carte; d\xE9j\xE0 vu; na\xEFve fa\xE7" "ade " + n;
    contacts.push_back(c);
  }
  return contacts;
}

struct Call {
  std::string number;
  long time;
  int type;  // 1 missed, 2 incoming, 3 outgoing
};

std::vector<Call> Calls() {
  return {{"user03", 1765000000, 1}, {"user11", 1765003600, 1}, {"+4477009", 1765007200, 1},
          {"user05", 1765010800, 2}, {"user21", 1765014400, 2}, {"user33", 1765018000, 3},
          {"user40", 1765021600, 3}, {"+4977001", 1765025200, 3}};
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  return out;
}

void WriteCollection() {
  const std::filesystem::path file = tarnwell::SkypePbapSourceFile();
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  for (const Contact& c : Contacts())
    out << "C\t" << c.handle << '\t' << Escaped(c.name) << '\t' << c.number << '\t' << Escaped(c.note) << '\t' << c.office
        << '\t' << c.home << '\t' << c.mobile << '\n';
  for (const Call& call : Calls()) out << "L\t" << call.number << '\t' << call.time << '\t' << call.type << '\n';
}

// The card python3-vobject reads for the contact, as CardsByVobject prints it.
std::string ExpectedCard(const Contact& c, const char* version, bool uidOf = false, int handle = 0) {
  std::vector<std::string> props = {"fn=" + Utf8(c.name), "n=" + Utf8(c.name), "tel=" + c.number,
                                    std::string("version=") + version};
  if (!c.office.empty()) props.push_back("tel;WORK=" + c.office);
  if (!c.home.empty()) props.push_back("tel;HOME=" + c.home);
  if (!c.mobile.empty()) props.push_back("tel;CELL=" + c.mobile);
  if (!c.note.empty()) props.push_back("note=" + Escaped(Utf8(c.note)));
  if (uidOf) {
    char uid[16];
    std::snprintf(uid, sizeof uid, "%08x", handle);
    props.push_back(std::string("uid=") + uid);
  }
  std::sort(props.begin(), props.end());
  std::string card;
  for (const std::string& p : props) card += (card.empty() ? "" : "|") + p;
  return card;
}

std::string CallTime(long seconds) {
  const std::time_t t = seconds;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string ExpectedCallCard(const Call& call) {
  static const char* const kTypes[] = {"", "MISSED", "RECEIVED", "DIALED"};
  std::string name;
  for (const Contact& c : Contacts())
    if (c.handle == call.number) name = Utf8(c.name);
  // The default filter (VERSION, N, TEL) leaves FN out.
  std::vector<std::string> props = {"n=" + name, "tel=" + call.number, "version=2.1",
                                    std::string("x-irmc-call-datetime;") + kTypes[call.type] + "=" + CallTime(call.time)};
  std::sort(props.begin(), props.end());
  std::string card;
  for (const std::string& p : props) card += (card.empty() ? "" : "|") + p;
  return card;
}

// The cards of a file as python3-vobject reads them, in order: each property "name;TYPES=value"
// (N by its family name, line breaks as "\n"), sorted, joined by "|". A quoted-printable value
// folded by soft line breaks is joined first: vobject would keep one "=" per fold.
std::vector<std::string> CardsByVobject(const std::filesystem::path& file) {
  const std::string script =
      "import re, sys, vobject\n"
      "text = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
      "text = re.sub(r'=\\r\\n[ \\t]', '', text)\n"
      "for card in vobject.readComponents(text):\n"
      "    props = []\n"
      "    for name, lines in card.contents.items():\n"
      "        for line in lines:\n"
      "            value = line.value.family if name == 'n' else line.value\n"
      "            value = value.replace('\\r\\n', '\\n').replace('\\n', '\\\\n')\n"
      "            types = [t.upper() for t in line.singletonparams] + [t.upper() for t in line.params.get('TYPE', [])]\n"
      "            props.append(name + (';' + ','.join(sorted(types)) if types else '') + '=' + value)\n"
      "    print('card ' + '|'.join(sorted(props)))\n";
  std::string error;
  auto python = ChildProcess::Start({"/usr/bin/python3", "-c", script, file.string()}, {}, &error);
  if (!python) return {error};
  python->WaitExit(kWaitMs);
  python->WaitOutputEnd(kWaitMs);
  std::vector<std::string> cards;
  const std::string out = python->Output();
  for (std::size_t at = out.find("card "); at != std::string::npos; at = out.find("\ncard ", at + 1)) {
    if (out[at] == '\n') ++at;
    cards.push_back(out.substr(at + 5, out.find('\n', at) - at - 5));
  }
  if (cards.empty()) cards.push_back(python->Describe());
  return cards;
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- The peer ---------------------------------------------------------------------------------

std::string PercentText(const std::string& text) {
  std::string out;
  char hex[4];
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '/' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Plain lowercase hex, as the peer takes and prints bytes.
std::string PlainHex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// An application parameter: tag, length, value.
std::string Param(std::uint8_t tag, const std::string& value) {
  return std::string(1, static_cast<char>(tag)) + static_cast<char>(value.size()) + value;
}
std::string Word(unsigned value) { return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)}; }
std::string Filter(std::uint32_t low) {
  return std::string(4, '\0') + static_cast<char>(low >> 24) + static_cast<char>(low >> 16) +
         static_cast<char>(low >> 8) + static_cast<char>(low);
}
std::string AppParams(const std::string& params) { return "4c:x:" + PlainHex(params); }

// Raw OBEX for what libopenobex cannot send (its ABORT lacks the final bit): a packet, a
// length-prefixed header, a name as Unicode with its terminating zero.
std::string Packet(std::uint8_t code, const std::string& rest) {
  return std::string(1, static_cast<char>(code)) + Word(static_cast<unsigned>(rest.size() + 3)) + rest;
}
std::string Header(std::uint8_t id, const std::string& value) {
  return std::string(1, static_cast<char>(id)) + Word(static_cast<unsigned>(value.size() + 3)) + value;
}
std::string Unicode(const std::string& ascii) {
  std::string out;
  for (char c : ascii + '\0') out += std::string(1, '\0') + c;
  return out;
}
std::string FromPlainHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}
// A raw session's CONNECT with the target (plain hex) and packets up to 0x1000 bytes: its
// Connection Id header (5 bytes), or "" when it was not accepted.
std::string RawConnect(scenarios::TcpConnection& session, const std::string& targetHex) {
  if (!session.Send(Packet(0x80, std::string("\x10\x00\x10\x00", 4) + Header(0x46, FromPlainHex(targetHex))))) return "";
  const auto answer = scenarios::ObexAnswer(session);
  const std::size_t id = answer.second.find('\xCB', 7);
  return answer.first == 0xA0 && id != std::string::npos ? answer.second.substr(id, 5) : "";
}

// A raw session's final GET of the whole phone book with the application parameters given.
std::string RawPhoneBookGet(const std::string& connectionId, const std::string& params) {
  return Packet(0x83, connectionId + Header(0x42, std::string("x-bt/phonebook") + '\0') +
                          Header(0x01, Unicode("telecom/pb.vcf")) + Header(0x4C, params));
}

// obex_request_peer on the bridge's TCP port, with its own folder.
class Peer {
 public:
  bool Start(std::uint16_t port, int packetSize, std::string* error) {
    folder_ = platform::testing::MakeTempDir("obex-peer");
    process_ = ChildProcess::Start({OBEX_REQUEST_PEER, std::to_string(port), std::to_string(packetSize)},
                                   {.folder = folder_}, error);
    if (process_ && !process_->WaitLine("ready", kWaitMs)) {
      *error = "the peer did not connect: " + process_->Describe();
      process_.reset();
    }
    return process_ != nullptr;
  }
  ~Peer() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // The program ends, and its link with it.
  void Stop() {
    if (!process_) return;
    process_->WriteLine("quit");
    process_->WaitExit(kWaitMs);
    process_.reset();
  }
  // Sends the request line and gives its answer line (after the request's name).
  std::string Send(const std::string& request) {
    const std::string name = request.substr(0, request.find(' '));
    if (!process_->WriteLine(request)) return "not written";
    return process_->WaitLine(name + " ", 4 * kWaitMs).value_or("no answer: " + process_->Describe());
  }
  std::filesystem::path File(const std::string& name) const { return folder_ / name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> process_;
};

// A header's value in an answer line (" hNN=VALUE"), or nothing.
std::optional<std::string> HeaderOf(const std::string& answer, const std::string& id) {
  const std::size_t at = answer.find(" h" + id + "=");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + 3 + id.size();
  return answer.substr(start, answer.find(' ', start) - start);
}
std::string CodeOf(const std::string& answer) { return answer.substr(0, answer.find(' ')); }

// ---- Machine A --------------------------------------------------------------------------------

// Answers the security client's PIN questions with "1234" and its object-exchange questions
// (BTOPPServerEventCallback) yes, on a thread of its own; counts both.
class SecurityAnswers {
 public:
  explicit SecurityAnswers(ChildProcess& security) : security_(security) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto event = security_.WaitLine("event sec.", 200);
        if (!event) continue;
        const std::vector<std::string> args = EventArgs(event->substr(event->find('=') + 1));
        if (event->rfind("BTPINCodeRequest=", 0) == 0) {
          const std::string device = args[0].substr(args[0].find('=') + 1);
          if (Ask(security_, "call sec BTPINCodeRequestCallback " + device + " 00:00:00 00:00 31:32:33:34 4s 4u 0u 1",
                  "sec.BTPINCodeRequestCallback=") == "0x00000000")
            ++pins_;
        } else if (event->rfind("BTOPPServerEventCallback=", 0) == 0 && args.size() >= 5) {
          std::lock_guard<std::mutex> guard(lock_);
          questions_.push_back(args[0]);
          Ask(security_, "call sec OPP_ServerEventAuthorization " + args[4] + " " + args[0] + " 0 \"\"",
              "sec.OPP_ServerEventAuthorization=");
        } else if (event->rfind("BTOAPPAuthenticationEventCallback=", 0) == 0 && args.size() >= 7) {
          // (event, device, class, name, user id wanted, read only, reference, ...): the next
          // password given, or a cancel when none is left.
          std::optional<std::string> password;
          {
            std::lock_guard<std::mutex> guard(lock_);
            ++challenges_;
            if (!passwords_.empty()) {
              password = passwords_.front();
              passwords_.erase(passwords_.begin());
            }
          }
          const std::string answer = password ? "0 \"\" \"" + *password + "\"" : "2 \"\" \"\"";
          Ask(security_, "call sec OAPP_AuthenticateAuthentication " + args[6] + " " + args[0] + " " + answer,
              "sec.OAPP_AuthenticateAuthentication=");
        } else if (event->rfind("BTAuthorizeRequest=", 0) == 0) {
          const std::string device = args[0].substr(args[0].find('=') + 1);
          Ask(security_, "call sec BTAuthorizeRequestCallback " + device + " 00:00:00 00:00 0u 0u 1",
              "sec.BTAuthorizeRequestCallback=");
        }
      }
    });
  }
  ~SecurityAnswers() {
    stop_ = true;
    thread_.join();
  }
  int pins() const { return pins_; }
  // The passwords the user gives to the next authentication challenges, in turn.
  void GivePasswords(std::vector<std::optional<std::string>> passwords) {
    std::lock_guard<std::mutex> guard(lock_);
    passwords_ = std::move(passwords);
  }
  int challenges() const {
    std::lock_guard<std::mutex> guard(lock_);
    return challenges_;
  }
  std::vector<std::string> questions() const {
    std::lock_guard<std::mutex> guard(lock_);
    return questions_;
  }

 private:
  ChildProcess& security_;
  std::atomic<bool> stop_{false};
  std::atomic<int> pins_{0};
  mutable std::mutex lock_;
  std::vector<std::string> questions_;
  std::vector<std::optional<std::string>> passwords_;
  int challenges_ = 0;
  std::thread thread_;
};

// How A starts.
struct Options {
  std::filesystem::path capture;  // A's radio records what it sends and receives there
  // A has a default printer (a USB laser) and its printing services start instead of imaging.
  bool printing = false;
};

class PhoneBookAndImaging : public scenarios::RadioScenarioFixture {
 protected:
  // B's radio (to search A's records), then A with the audio gateway and imaging set to start,
  // the collection written, and its clients.
  void StartA(Machines& m, ClientProcess& ui, ClientProcess& security, const Options& options = {}) {
    ASSERT_NO_FATAL_FAILURE(OpenBravo(m));
    ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m, tarnwell::testing::MachineRadio::kOwnStack, 1, {&ui}, [&] {
      if (!options.capture.empty()) platform::radio::capture::SetMachineCaptureSetting(options.capture);
      if (options.printing) AddDefaultPrinter();
    }));
    // The audio gateway and imaging (or printing) entries (the server made them at its first
    // start) set to start, and the hub reads its configuration again.
    {
      tarnwell::CBTHAGServiceCfg gateway;
      ASSERT_EQ(gateway.Read(), ERROR_SUCCESS);
      gateway.m_auto = 1;
      ASSERT_EQ(gateway.Save(), ERROR_SUCCESS);
      tarnwell::CBTBIPServiceCfg imaging;
      ASSERT_EQ(imaging.Read(), ERROR_SUCCESS);
      imaging.m_auto = options.printing ? 0 : 1;
      imaging.m_authorization = 1;  // the user is asked about devices that are not trusted
      ASSERT_EQ(imaging.Save(), ERROR_SUCCESS);
      if (options.printing) {
        // The printing entry, as a printer's software adds it (the default configuration has none).
        tarnwell::CBTPrintServiceCfg print;
        if (print.Read() != ERROR_SUCCESS) {
          print.m_uuid = tarnwell::CBTPrintServiceCfg::kUuid;
          print.m_name = "Printer";
          tarnwell::BtMakeBaseUuid(0x1126, &print.m_guid);
          print.m_guidText = "{00001126-0000-1000-8000-00805F9B34FB}";
        }
        print.m_auto = 1;
        ASSERT_EQ(print.Save(), ERROR_SUCCESS);
      }
      WriteCollection();
    }
    ASSERT_EQ(Ask(*ui, "call btm ResetConfiguration", "btm.ResetConfiguration="), "0x00000000");
    security = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
    ASSERT_TRUE(security);
    pinFile_ = platform::testing::MakeTempDir("pin") / "pin";
    std::ofstream(pinFile_) << "1234\n";
  }

  // The RFCOMM channel of A's record of the service class, as B's service search finds it.
  static std::uint8_t ChannelOf(Machines& m, std::uint16_t serviceClass) {
    std::uint8_t channel = 0;
    platform::testing::PollUntil(
        [&] {
          std::uint8_t status = 0xFF;
          std::vector<std::uint8_t> raw;
          if (m.bravo->SdpSearchAttributes(m.alphaAddr, {platform::radio::sdp::Uuid::From16(serviceClass)},
                                           {platform::radio::sdp::kAllAttributes}, &status, &raw) != ERROR_SUCCESS)
            return false;
          // RFCOMM's UUID, then the channel: 19 00 03 08 NN.
          for (std::size_t i = 0; i + 5 <= raw.size(); ++i)
            if (raw[i] == 0x19 && raw[i + 1] == 0x00 && raw[i + 2] == 0x03 && raw[i + 3] == 0x08) channel = raw[i + 4];
          return channel != 0;
        },
        kWaitMs, 50);
    return channel;
  }

  // A USB laser printer, A's default printer (its identifier read from the device).
  static void AddDefaultPrinter() {
    namespace dev = platform::devices;
    ASSERT_EQ(dev::AddPrinterClassDriver({"Laser 5000 Series", "USBPRINT\\MAKERLASER_5000", {"MAKER\\LASER_5000"}}),
              ERROR_SUCCESS);
    dev::UsbPrinter laser;
    laser.instanceId = "USB\\VID_04B8&PID_0005\\L1";
    const std::string id = "MFG:Maker;MDL:Laser 5000;";
    laser.deviceId = std::vector<BYTE>(id.begin(), id.end());
    ASSERT_EQ(dev::AddUsbPrinter(laser), ERROR_SUCCESS);
    ASSERT_EQ(dev::AddPrinter("Office Laser", "USB001", "Laser 5000 Series"), ERROR_SUCCESS);
    ASSERT_TRUE(SetDefaultPrinterA("Office Laser"));
  }

  std::filesystem::path pinFile_;
};

// A's temporary folder's files.
std::set<std::string> TempFiles() {
  WCHAR temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  platform::files::HostPath host;
  std::set<std::string> names;
  if (platform::files::ResolvePath(temp, platform::files::PathUse::kFile, &host) != ERROR_SUCCESS) return names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(host.host, ec))
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(PhoneBookAndImaging, ACarKitReadsThePhoneBookAndTheCallHistories) {
  Machines m;
  ClientProcess ui, security;
  const std::filesystem::path capture = m.alphaMachine.root() / "alpha.btsnoop";
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security, {.capture = capture}));
  SecurityAnswers answers(*security);
  const std::uint8_t channel = ChannelOf(m, 0x112F);
  ASSERT_NE(channel, 0) << trace_.All();
  EXPECT_NE(ChannelOf(m, 0x111B), 0);  // the imaging record, for the capture
  std::string error;
  scenarios::Bridge bridge = scenarios::StartBridge(m.alphaAddr, "Car kit", {channel}, "", std::nullopt, &error, pinFile_);
  ASSERT_TRUE(bridge.process) << error;
  Peer peer;
  ASSERT_TRUE(peer.Start(bridge.tcp[0], 4096, &error)) << error;

  // The link pairs (A's user gives the PIN) and the car kit gets a device record, which makes it a
  // hands-free device that may read the phone book ("HandsfreeCfg" 2). Once the user takes that
  // back, its CONNECT is refused and the user told, once.
  const BYTE* carKit = bridge.address.bytes.data();
  ASSERT_TRUE(platform::testing::PollUntil(
      [&] { return answers.pins() == 1 && tarnwell::BtCfgGetDeviceDword(carKit, "HandsfreeCfg") == 2; }, kWaitMs, 20))
      << security->Describe();
  tarnwell::BtCfgSetDeviceDword(carKit, "HandsfreeCfg", 0);
  const std::set<std::string> tempBefore = TempFiles();
  // The refusal (0x41) reaches libopenobex as an answer it cannot parse: it carries no CONNECT
  // fields. The server's own account says what it answered.
  const std::string refusal = "PBAP: open failed due to lack of Authorization";
  EXPECT_NE(CodeOf(peer.Send(std::string("connect ") + kPbapTarget)), "rsp=0x20");
  EXPECT_TRUE(trace_.WaitFor(refusal)) << trace_.All();
  EXPECT_EQ(tarnwell::BtCfgGetDeviceDword(carKit, "PopUpGenForAccessPIM"), 1u);
  EXPECT_NE(CodeOf(peer.Send(std::string("connect ") + kPbapTarget)), "rsp=0x20");
  EXPECT_TRUE(platform::testing::PollUntil([&] { return trace_.Count(refusal) == 2; }, kWaitMs, 20)) << trace_.All();
  EXPECT_EQ(trace_.Count("HagFireStateChange: handle 100 status 0x810001d6"), 1u) << trace_.All();
  tarnwell::BtCfgSetDeviceDword(carKit, "HandsfreeCfg", 2);
  const std::string connected = peer.Send(std::string("connect ") + kPbapTarget);
  ASSERT_EQ(CodeOf(connected), "rsp=0x20") << connected << trace_.All();
  EXPECT_EQ(HeaderOf(connected, "4a"), std::optional<std::string>("796135f0f0c511d809660800200c9a66")) << connected;

  const std::vector<Contact> contacts = Contacts();
  const std::uint32_t fields = 0x1 | 0x2 | 0x4 | 0x80 | 0x20000;  // VERSION, FN, N, TEL, NOTE
  auto pull = [&](const std::string& name, const std::string& params, const std::string& file) {
    return peer.Send("get 42:s:x-bt/phonebook 01:s:" + name + " " + AppParams(params) + " out=" + file);
  };
  // The whole phone book in 2.1.
  std::string answer = pull("telecom/pb.vcf", Param(6, Filter(fields)), "pb21.vcf");
  ASSERT_EQ(CodeOf(answer), "rsp=0x20") << answer << trace_.All();
  std::vector<std::string> expected;
  for (const Contact& c : contacts) expected.push_back(ExpectedCard(c, "2.1"));
  EXPECT_EQ(CardsByVobject(peer.File("pb21.vcf")), expected) << FileText(peer.File("pb21.vcf"));
  // 3.0 with UID: every card has its handle.
  answer = pull("telecom/pb.vcf", Param(6, Filter(fields | 0x200000)) + Param(7, "\x01"), "pb30.vcf");
  ASSERT_EQ(CodeOf(answer), "rsp=0x20") << answer;
  expected.clear();
  for (std::size_t i = 0; i < contacts.size(); ++i) expected.push_back(ExpectedCard(contacts[i], "3.0", true, static_cast<int>(i)));
  EXPECT_EQ(CardsByVobject(peer.File("pb30.vcf")), expected) << FileText(peer.File("pb30.vcf"));
  // The size only.
  answer = pull("telecom/pb.vcf", Param(4, Word(0)), "size.vcf");
  EXPECT_EQ(CodeOf(answer), "rsp=0x20") << answer;
  EXPECT_EQ(HeaderOf(answer, "4c"), std::optional<std::string>("08020032")) << answer;
  EXPECT_NE(answer.find(" body=0"), std::string::npos) << answer;
  // A window: five from the eleventh on.
  answer = pull("telecom/pb.vcf", Param(6, Filter(fields)) + Param(4, Word(5)) + Param(5, Word(10)), "window.vcf");
  ASSERT_EQ(CodeOf(answer), "rsp=0x20") << answer;
  expected.clear();
  for (int i = 10; i < 15; ++i) expected.push_back(ExpectedCard(contacts[i], "2.1"));
  EXPECT_EQ(CardsByVobject(peer.File("window.vcf")), expected);
  // Past the end.
  EXPECT_EQ(CodeOf(pull("telecom/pb.vcf", Param(5, Word(60)), "past.vcf")), "rsp=0x46");

  // The call histories, each with its calls' kind and time (UTC).
  const std::vector<Call> calls = Calls();
  const std::map<std::string, std::set<int>> lists = {{"ich", {2}}, {"och", {3}}, {"mch", {1}}, {"cch", {1, 2, 3}}};
  for (const auto& [list, types] : lists) {
    SCOPED_TRACE(list);
    answer = pull("telecom/" + list + ".vcf", "", list + ".vcf");
    ASSERT_EQ(CodeOf(answer), "rsp=0x20") << answer;
    std::multiset<std::string> want;
    for (const Call& call : calls)
      if (types.count(call.type)) want.insert(ExpectedCallCard(call));
    const auto got = CardsByVobject(peer.File(list + ".vcf"));
    EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), want) << FileText(peer.File(list + ".vcf"));
  }

  // Browsing: into telecom and pb, a listing of the names that begin with "sm", one entry by handle.
  EXPECT_EQ(CodeOf(peer.Send("setpath 2 01:s:pb")), "rsp=0x44");
  EXPECT_EQ(CodeOf(peer.Send("setpath 2 01:s:telecom")), "rsp=0x20");
  EXPECT_EQ(CodeOf(peer.Send("setpath 0 01:s:pb")), "rsp=0x46");  // without "don't create"
  EXPECT_EQ(CodeOf(peer.Send("setpath 2 01:s:pb")), "rsp=0x20");
  answer = peer.Send("get 42:s:x-bt/vcard-listing " + AppParams(Param(2, "sm")) + " out=list.xml");
  ASSERT_EQ(CodeOf(answer), "rsp=0x20") << answer;
  const std::string listing = FileText(peer.File("list.xml"));
  std::string wantLines;
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    const std::string name = Utf8(contacts[i].name);
    if (name.rfind("Sm", 0) != 0) continue;
    char line[160];
    std::snprintf(line, sizeof line, " <card handle = \"%zx.vcf\" name = \"%s\"/>\r\n", i, name.c_str());
    wantLines += line;
  }
  EXPECT_EQ(listing, "<?xml version=\"1.0\"?>\r\n<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\r\n"
                     "<vCard-listing version=\"1.0\">\r\n" + wantLines + "</vCard-listing>\r\n");
  {
    // The listing's DTD as the profile gives it.
    std::ofstream(peer.File("vcard-listing.dtd"))
        << "<!ELEMENT vCard-listing ( card )*>\n<!ATTLIST vCard-listing version CDATA #FIXED \"1.0\">\n"
           "<!ELEMENT card EMPTY>\n<!ATTLIST card handle CDATA #REQUIRED name CDATA #IMPLIED>\n";
    const std::string command = "xmllint --noout --dtdvalid '" + peer.File("vcard-listing.dtd").string() + "' '" +
                                peer.File("list.xml").string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << platform::radio::capture::RunCommand(command).first;
  }
  answer = peer.Send("get 42:s:x-bt/vcard 01:s:1f.vcf out=entry.vcf");
  ASSERT_EQ(CodeOf(answer), "rsp=0x20") << answer;
  const auto entry = CardsByVobject(peer.File("entry.vcf"));
  ASSERT_EQ(entry.size(), 1u);
  EXPECT_NE(entry[0].find("n=" + Utf8(contacts[0x1F].name)), std::string::npos) << entry[0];

  EXPECT_EQ(CodeOf(peer.Send("setpath 3")), "rsp=0x20");  // up, to telecom
  answer = pull("telecom/pb.vcf", Param(4, Word(0)), "size.vcf");
  EXPECT_EQ(HeaderOf(answer, "4c"), std::optional<std::string>("08020032")) << answer;
  EXPECT_EQ(CodeOf(peer.Send("disconnect")), "rsp=0x20");
  peer.Stop();

  // An ABORT in the middle of a GET (sent raw): the session goes on.
  {
    scenarios::TcpConnection session(bridge.tcp[0]);
    ASSERT_TRUE(session.ok());
    const std::string id = RawConnect(session, std::string(kPbapTarget).substr(5));
    ASSERT_EQ(id.size(), 5u) << trace_.All();
    ASSERT_TRUE(session.Send(RawPhoneBookGet(id, Param(6, Filter(0)))));
    EXPECT_EQ(scenarios::ObexAnswer(session).first, 0x90) << trace_.All();
    ASSERT_TRUE(session.Send(Packet(0xFF, id)));
    EXPECT_EQ(scenarios::ObexAnswer(session).first, 0xA0) << trace_.All();
    ASSERT_TRUE(session.Send(RawPhoneBookGet(id, Param(4, Word(0)))));
    const auto size = scenarios::ObexAnswer(session);
    EXPECT_EQ(size.first, 0xA0);
    EXPECT_NE(size.second.find(std::string("\x4C\x00\x07\x08\x02\x00\x32", 7)), std::string::npos);
    ASSERT_TRUE(session.Send(Packet(0x81, id)));
    EXPECT_EQ(scenarios::ObexAnswer(session).first, 0xA0);
  }
  // No GET left a result file behind.
  EXPECT_EQ(TempFiles(), tempBefore);
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({security.get(), ui.get()}, m.server));
  // A's radio service ends and closes its capture, which tshark reads whole: both records as the
  // services made them and the phone-book requests' application parameters.
  scenarios::EndRadioService(m.alphaMachine.root());
  if (!platform::radio::capture::HasProgram("tshark")) GTEST_SKIP() << "tshark missing: run tools/setup";
  platform::radio::capture::ExpectTsharkDecodes(capture);
  EXPECT_EQ(platform::radio::capture::TsharkFields(capture, "_ws.malformed", {"frame.number"}), std::vector<std::string>{});
  std::optional<std::map<std::uint16_t, std::string>> phoneBook, imaging;
  for (const auto& [record, attributes] : scenarios::TsharkSdpRecords(capture)) {
    const auto classes = attributes.find(0x0001);
    if (classes == attributes.end()) continue;
    if (classes->second == "350319112f") phoneBook = attributes;
    if (classes->second == "350319111b") imaging = attributes;
  }
  ASSERT_TRUE(phoneBook && imaging);
  EXPECT_EQ((*phoneBook)[0x0314], "0801");  // SupportedRepositories: the local phone book
  for (std::uint16_t id : {0x0310, 0x0311, 0x0312, 0x0313}) EXPECT_EQ(imaging->count(id), 1u) << id;
  using Fields = std::vector<std::string>;
  EXPECT_EQ(platform::radio::capture::TsharkFields(capture, "obex.parameter.value.search_value",
                                                   {"obex.parameter.value.search_value"}),
            Fields{"sm"});
  EXPECT_EQ(platform::radio::capture::TsharkFields(
                capture, "obex.parameter.value.list_start_offset == 10",
                {"obex.parameter.value.max_list_count", "obex.parameter.value.list_start_offset"}),
            Fields{"5\t10"});
  const Fields sizes = platform::radio::capture::TsharkFields(capture, "obex.parameter.value.phonebook_size",
                                                              {"obex.parameter.value.phonebook_size"});
  EXPECT_EQ(sizes, Fields(sizes.size(), "50"));
  EXPECT_GE(sizes.size(), 3u);
}

// The MD5 digest of the bytes as python's hashlib gives it, in plain hex.
std::string Md5ByPython(const std::string& bytes) {
  const auto [out, status] = platform::radio::capture::RunCommand(
      "/usr/bin/python3 -c 'import hashlib, sys; print(hashlib.md5(bytes.fromhex(sys.argv[1])).hexdigest())' " +
      PlainHex(bytes));
  return status == 0 ? out.substr(0, out.find('\n')) : "python failed: " + out;
}

// A's trace as a car kit's channel goes.
constexpr const char* kChannelGone = "RFCOMM_RemoveConnection() handle:";

// A car kit whose CONNECT challenges A: the user is asked each time (nothing is remembered) and
// either gives the password, whose digest the car kit checks, or cancels (0x41). A car kit that
// vanishes in the middle of a GET leaves no result file on A.
TEST_F(PhoneBookAndImaging, AChallengeGoesToTheUserAndAVanishedCarKitLeavesNoResult) {
  Machines m;
  ClientProcess ui, security;
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security));
  SecurityAnswers answers(*security);
  const std::uint8_t channel = ChannelOf(m, 0x112F);
  ASSERT_NE(channel, 0) << trace_.All();
  std::string error;
  scenarios::Bridge bridge = scenarios::StartBridge(m.alphaAddr, "Car kit", {channel}, "", std::nullopt, &error, pinFile_);
  ASSERT_TRUE(bridge.process) << error;
  const std::string target = FromPlainHex(std::string(kPbapTarget).substr(5));
  const std::string nonce = "\x01\x23\x45\x67\x89\xab\xcd\xef\x10\x32\x54\x76\x98\xba\xdc\xfe";
  answers.GivePasswords({"kit-secret"});
  {
    Peer peer;
    ASSERT_TRUE(peer.Start(bridge.tcp[0], 4096, &error)) << error;
    const std::string connected =
        peer.Send(std::string("connect ") + kPbapTarget + " 4d:x:0010" + PlainHex(nonce));
    ASSERT_EQ(CodeOf(connected), "rsp=0x20") << connected << trace_.All();
    EXPECT_EQ(answers.challenges(), 1);
    // The response's digest tag: MD5 of the nonce, ":" and the password.
    EXPECT_EQ(HeaderOf(connected, "4e").value_or("").substr(0, 36), "0010" + Md5ByPython(nonce + ":kit-secret"))
        << connected;
    EXPECT_EQ(CodeOf(peer.Send("disconnect")), "rsp=0x20");
  }
  // The next challenge is asked again, and the user cancels (sent raw: libopenobex cannot read a
  // refused CONNECT's answer).
  {
    scenarios::TcpConnection session(bridge.tcp[0]);
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session.Send(Packet(0x80, std::string("\x10\x00\x10\x00", 4) + Header(0x46, target) +
                                              Header(0x4D, std::string("\x00\x10", 2) + nonce))));
    EXPECT_EQ(scenarios::ObexAnswer(session).first, 0xC1) << trace_.All();
    EXPECT_EQ(answers.challenges(), 2);
  }

  // Each further car kit is a device of its own: a bridge's next channel could race with the
  // closing of its last one. A takes it once the refused car kit's channel is gone.
  EXPECT_TRUE(platform::testing::PollUntil([&] { return trace_.Count(kChannelGone) >= 2; }, kWaitMs, 20))
      << trace_.All();
  scenarios::Bridge vanishing =
      scenarios::StartBridge(m.alphaAddr, "Vanishing kit", {channel}, "", std::nullopt, &error, pinFile_);
  ASSERT_TRUE(vanishing.process) << error;

  // The car kit goes in the middle of a GET: the result file it was read from goes with it.
  const std::set<std::string> tempBefore = TempFiles();
  {
    scenarios::TcpConnection session(vanishing.tcp[0]);
    ASSERT_TRUE(session.ok());
    const std::string id = RawConnect(session, std::string(kPbapTarget).substr(5));
    ASSERT_EQ(id.size(), 5u) << trace_.All();
    ASSERT_TRUE(session.Send(RawPhoneBookGet(id, Param(6, Filter(0)))));
    EXPECT_EQ(scenarios::ObexAnswer(session).first, 0x90) << trace_.All();
    EXPECT_NE(TempFiles(), tempBefore);  // the rest of the answer waits in its file
  }
  EXPECT_TRUE(platform::testing::PollUntil([&] { return TempFiles() == tempBefore; }, kWaitMs, 20)) << trace_.All();
  EXPECT_TRUE(platform::testing::PollUntil([&] { return trace_.Count(kChannelGone) >= 3; }, kWaitMs, 20))
      << trace_.All();
  // The server takes the next car kit.
  scenarios::Bridge next = scenarios::StartBridge(m.alphaAddr, "Next kit", {channel}, "", std::nullopt, &error, pinFile_);
  ASSERT_TRUE(next.process) << error;
  {
    Peer peer;
    ASSERT_TRUE(peer.Start(next.tcp[0], 4096, &error)) << error;
    ASSERT_EQ(CodeOf(peer.Send(std::string("connect ") + kPbapTarget)), "rsp=0x20") << trace_.All();
    const std::string answer =
        peer.Send("get 42:s:x-bt/phonebook 01:s:telecom/pb.vcf " + AppParams(Param(4, Word(0))) + " out=size.vcf");
    EXPECT_EQ(HeaderOf(answer, "4c"), std::optional<std::string>("08020032")) << answer;
    EXPECT_EQ(CodeOf(peer.Send("disconnect")), "rsp=0x20");
  }
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({security.get(), ui.get()}, m.server));
}

// The user's Pictures folder on A, made when missing, as a host path.
std::filesystem::path PicturesFolder() {
  WCHAR pictures[MAX_PATH] = {};
  if (!SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, pictures))) return {};
  CreateDirectoryW(pictures, nullptr);
  platform::files::HostPath host;
  if (platform::files::ResolvePath(pictures, platform::files::PathUse::kFile, &host) != ERROR_SUCCESS) return {};
  return host.host;
}

std::set<std::string> FilesOf(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(PhoneBookAndImaging, ACameraPushesImagesIntoThePicturesFolder) {
  Machines m;
  ClientProcess ui, security;
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security));
  SecurityAnswers answers(*security);
  const std::uint8_t channel = ChannelOf(m, 0x111B);
  ASSERT_NE(channel, 0) << trace_.All();
  const std::filesystem::path pictures = PicturesFolder();
  ASSERT_FALSE(pictures.empty());
  std::string error;
  scenarios::Bridge bridge = scenarios::StartBridge(m.alphaAddr, "Camera", {channel}, "", std::nullopt, &error);
  ASSERT_TRUE(bridge.process) << error;

  // Image Pull is not served (0x43; libopenobex cannot read a refused CONNECT's answer, so the
  // server's account says what it answered).
  {
    Peer puller;
    ASSERT_TRUE(puller.Start(bridge.tcp[0], 4096, &error)) << error;
    EXPECT_NE(CodeOf(puller.Send(std::string("connect ") + kImagePullTarget)), "rsp=0x20");
    EXPECT_TRUE(trace_.WaitFor("BIP Server: OPEN rejected due to wrong target")) << trace_.All();
  }
  // At the smallest packet size the capabilities come in parts and make the whole document.
  {
    Peer small;
    ASSERT_TRUE(small.Start(bridge.tcp[0], 255, &error)) << error;
    const std::string connected = small.Send(std::string("connect ") + kImagePushTarget);
    ASSERT_EQ(CodeOf(connected), "rsp=0x20") << connected << trace_.All();
    EXPECT_EQ(HeaderOf(connected, "4a"), std::optional<std::string>(std::string(kImagePushTarget).substr(5)));
    const std::string answer = small.Send("get 42:s:x-bt/img-capabilities out=caps.xml");
    EXPECT_EQ(CodeOf(answer), "rsp=0x20") << answer;
    EXPECT_NE(answer.find(" body=356"), std::string::npos) << answer;
    const std::string command = "xmllint --noout '" + small.File("caps.xml").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << FileText(small.File("caps.xml"));
    EXPECT_EQ(CodeOf(small.Send("disconnect")), "rsp=0x20");
  }
  Peer camera;
  ASSERT_TRUE(camera.Start(bridge.tcp[0], 4096, &error)) << error;
  ASSERT_EQ(CodeOf(camera.Send(std::string("connect ") + kImagePushTarget)), "rsp=0x20") << trace_.All();
  std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
  for (int i = 0; i < 100000; ++i) jpeg.push_back(static_cast<char>(i * 7 + i / 251));
  jpeg += "\xFF\xD9";
  camera.Write("photo.jpg", jpeg);
  const std::string descriptor = "71:s:" + PercentText("<image-descriptor version=\"1.0\"><image encoding=\"JPEG\" "
                                                       "pixel=\"640*480\" size=\"" + std::to_string(jpeg.size()) +
                                                       "\"/></image-descriptor>");
  auto push = [&](const std::string& headers) { return camera.Send("put " + headers + " body=photo.jpg"); };
  // Each image lands byte for byte and gets the one handle; the same name again gets "_2".
  const std::string handle = PlainHex(std::string("\0" "1\0" "0\0" "0\0" "0\0" "0\0" "0\0" "1", 14));
  for (const char* name : {"holiday.jpg", "holiday_2.jpg"}) {
    SCOPED_TRACE(name);
    const std::string answer = push("42:s:x-bt/img-img 01:s:holiday.jpg " + descriptor);
    ASSERT_EQ(CodeOf(answer), "rsp=0x20") << answer << trace_.All();
    EXPECT_EQ(HeaderOf(answer, "30").value_or("").substr(0, handle.size()), handle) << answer;
    EXPECT_EQ(FileText(pictures / name), jpeg);
  }
  // Headers missing or a name that is no plain file name: 0x4C, and nothing stored.
  struct Refused {
    const char* what;
    std::string headers;
  };
  const Refused refusals[] = {
      {"no Type", "01:s:a.jpg " + descriptor},
      {"no Name", "42:s:x-bt/img-img " + descriptor},
      {"no descriptor", "42:s:x-bt/img-img 01:s:a.jpg"},
      {"a stream", "42:s:x-bt/img-img 01:s:a.jpg%3Ahidden " + descriptor},
      {"a device", "42:s:x-bt/img-img 01:s:con.jpg " + descriptor},
      {"a wildcard", "42:s:x-bt/img-img 01:s:%2A.jpg " + descriptor},
  };
  for (const Refused& r : refusals) EXPECT_EQ(CodeOf(push(r.headers)), "rsp=0x4c") << r.what;
  EXPECT_EQ(FilesOf(pictures), (std::set<std::string>{"holiday.jpg", "holiday_2.jpg"}));
  // The camera is not trusted: the user was asked about each image (event 204).
  const auto asked = answers.questions();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "204"), 2) << security->Describe();
  // A device trusted for imaging, or authorised until a later day, is not asked; one trusted for
  // other services only, or whose authorisation ran out, is.
  {
    char cameraText[18];
    const auto& b = bridge.address.bytes;
    std::snprintf(cameraText, sizeof cameraText, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    struct Standing {
      const char* what;
      DWORD trustedMask;
      const char* authorizedUntil;  // a day as a variant date, or none
      bool asked;
    };
    const Standing standings[] = {
        {"trusted for imaging", 0x02000000, "", false},
        {"trusted for other services", 0x01000000, "", true},
        {"authorised until 2100", 0, "73051", false},
        {"authorised until 2000", 0, "36526", true},
    };
    for (const Standing& standing : standings) {
      SCOPED_TRACE(standing.what);
      tarnwell::CBTDevCfg device(cameraText);
      device.SetRootKey(HKEY_LOCAL_MACHINE);
      device.Read();
      device.m_bipAuthorizationExpires = standing.authorizedUntil;
      ASSERT_EQ(device.Save(), ERROR_SUCCESS);
      ASSERT_EQ(tarnwell::CBTDevPerUserCfg(cameraText).SetTrustedMask(standing.trustedMask, 0), ERROR_SUCCESS);
      const auto before = answers.questions().size();
      const std::string answer = push("42:s:x-bt/img-img 01:s:trust.jpg " + descriptor);
      EXPECT_EQ(CodeOf(answer), "rsp=0x20") << answer;
      EXPECT_EQ(answers.questions().size(), before + (standing.asked ? 1 : 0));
      std::filesystem::remove(pictures / "trust.jpg");
    }
  }
  EXPECT_EQ(CodeOf(camera.Send("disconnect")), "rsp=0x20");
  camera.Stop();

  // An ABORT in the middle of a PUT (sent raw): the partly written image goes.
  {
    scenarios::TcpConnection session(bridge.tcp[0]);
    ASSERT_TRUE(session.ok());
    const std::string id = RawConnect(session, std::string(kImagePushTarget).substr(5));
    ASSERT_EQ(id.size(), 5u) << trace_.All();
    const std::string image = jpeg.substr(0, 3000);
    ASSERT_TRUE(session.Send(Packet(0x02, id + Header(0x42, std::string("x-bt/img-img") + '\0') +
                                              Header(0x01, Unicode("partial.jpg")) +
                                              Header(0x71, FromPlainHex(PlainHex("<image-descriptor version=\"1.0\"/>"))) +
                                              Header(0x48, image.substr(0, 1000)))));
    EXPECT_EQ(scenarios::ObexAnswer(session).first, 0x90) << trace_.All();
    ASSERT_TRUE(session.Send(Packet(0x02, id + Header(0x48, image.substr(1000, 1000)))));
    EXPECT_EQ(scenarios::ObexAnswer(session).first, 0x90) << trace_.All();
    EXPECT_TRUE(std::filesystem::exists(pictures / "partial.jpg"));
    ASSERT_TRUE(session.Send(Packet(0xFF, id)));
    EXPECT_EQ(scenarios::ObexAnswer(session).first, 0xA0) << trace_.All();
    EXPECT_EQ(FilesOf(pictures), (std::set<std::string>{"holiday.jpg", "holiday_2.jpg"}));
    ASSERT_TRUE(session.Send(Packet(0x81, id)));
    EXPECT_EQ(scenarios::ObexAnswer(session).first, 0xA0);
  }
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({security.get(), ui.get()}, m.server));
}

// The printing variant: A has a default printer and its printing services, whose imaging
// responder prints each picture pushed to it through the shell's "print" verb and refuses a file
// of another type (0x51) before storing anything.
TEST_F(PhoneBookAndImaging, AnImagePrinterPrintsAPushedPictureAndRefusesText) {
  Machines m;
  ClientProcess ui, security;
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security, {.printing = true}));
  SecurityAnswers answers(*security);
  const std::uint8_t channel = ChannelOf(m, 0x111B);
  ASSERT_NE(channel, 0) << trace_.All();
  std::string error;
  // The printing entry asks for pairing and the user's authorisation: the camera pairs with A's PIN.
  scenarios::Bridge bridge =
      scenarios::StartBridge(m.alphaAddr, "Camera", {channel}, "", std::nullopt, &error, pinFile_);
  ASSERT_TRUE(bridge.process) << error;
  Peer camera;
  ASSERT_TRUE(camera.Start(bridge.tcp[0], 4096, &error)) << error;
  ASSERT_EQ(CodeOf(camera.Send(std::string("connect ") + kImagePushTarget)), "rsp=0x20") << trace_.All();
  std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(6000, '\x5A') + "\xFF\xD9";
  camera.Write("photo.jpg", jpeg);
  const std::string descriptor = "71:s:" + PercentText("<image-descriptor version=\"1.0\"><image encoding=\"JPEG\" "
                                                       "pixel=\"640*480\" size=\"" + std::to_string(jpeg.size()) +
                                                       "\"/></image-descriptor>");
  const std::filesystem::path opened = m.alphaMachine.root() / "shell" / "opened.log";
  struct Push {
    const char* name;
    const char* answer;
    bool printed;
  };
  const Push pushes[] = {{"snap.jpg", "rsp=0x20", true}, {"notes.txt", "rsp=0x51", false}};
  for (const Push& p : pushes) {
    SCOPED_TRACE(p.name);
    const std::string answer = camera.Send("put 42:s:x-bt/img-img 01:s:" + std::string(p.name) + " " + descriptor +
                                           " body=photo.jpg");
    EXPECT_EQ(CodeOf(answer), p.answer) << answer << trace_.All();
  }
  // The picture went to the default printer through its verb; the text was never printed.
  EXPECT_TRUE(platform::testing::PollUntil(
      [&] {
        const std::string log = FileText(opened);
        return log.rfind("print\t", 0) == 0 && log.find("snap.jpg\t") != std::string::npos;
      },
      kWaitMs, 20))
      << FileText(opened) << trace_.All();
  EXPECT_EQ(FileText(opened).find("notes.txt"), std::string::npos);
  EXPECT_EQ(CodeOf(camera.Send("disconnect")), "rsp=0x20");
  camera.Stop();
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({security.get(), ui.get()}, m.server));
}

}  // namespace phone_book_imaging
