// The object-push server of the shipped server, pushed to by Debian's obexftp (the phone) through a
// bridge machine: the security client is asked and answers, the GAP client hears the session open
// and close, and the object lands in the inbox; refused pushes leave nothing. Real clock and real
// processes; every wait is for an event.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/files/path_map.h"
#include "platform/files/shell_folders.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/sdp/uuid.h"
#include "platform/testing/child_process.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/filter_cfg.h"
#include "tarnwell/config/service_cfg.h"
#include "tests/scenarios/guarded_server.h"
#include "tests/scenarios/radio_scenario_fixture.h"
#include "tests/scenarios/sdp_capture.h"
#include "tests/scenarios/security_clients.h"

namespace {

using scenarios::ClientProcess;
using scenarios::EventArgs;
using scenarios::HexBytes;
using tarnwell::automation::testing::Ask;

// Machine A with its GAP client, its security client and the object push service's settings.
class ObjectPushServer : public scenarios::RadioScenarioFixture {
 protected:
  void StartA(Machines& m, ClientProcess& ui, ClientProcess& security, std::uint8_t& channel);
};

constexpr DWORD kPushWaitMs = 60000;
const std::string kCard = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nFN:John Doe\r\nTEL:+15551234\r\nEND:VCARD\r\n";

// A's object push settings (read afresh at every connect).
void SetInbox(DWORD acceptCards, DWORD acceptOther = 0) {
  CreateDirectoryW(u"C:\\Inbox", nullptr);
  tarnwell::CBTOPPServiceCfg cfg;
  ASSERT_EQ(cfg.Read(), ERROR_SUCCESS);
  cfg.m_inboxDirectory = "C:\\Inbox";
  cfg.m_acceptBusinessCards = acceptCards;
  cfg.m_acceptOther = acceptOther;
  ASSERT_EQ(cfg.Save(), ERROR_SUCCESS);
}

std::vector<char> ReadWindowsFile(const std::u16string& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::vector<char> out(1 << 20);
  DWORD read = 0;
  ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &read, nullptr);
  CloseHandle(h);
  out.resize(read);
  return out;
}

// The channel the server's object push service took, from its trace.
std::uint8_t OppChannel(scenarios::TraceLines& trace) {
  const std::string start = "CBtOppService::StartService: channel ";
  if (!trace.WaitFor(start)) return 0;
  const std::string all = trace.All();
  const std::size_t at = all.find(start);
  return at == std::string::npos ? 0 : static_cast<std::uint8_t>(std::stoi(all.substr(at + start.size())));
}

// Whether obexftp reports the object sent (its spinner between the name and "done").
bool Sent(const platform::testing::ChildProcess& obexftp, const std::string& name) {
  const std::string errors = obexftp.Errors();
  const std::size_t at = errors.find("Sending \"" + name + "\"...");
  if (at == std::string::npos) return false;
  const std::size_t end = errors.find('\n', at);
  const std::string line = errors.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return line.find("done") != std::string::npos && line.find("failed") == std::string::npos;
}

// The text of an event's UTF-16 name argument ("bytesN=hex"), ASCII characters only.
std::string WideText(const std::string& arg) {
  const std::size_t equals = arg.find('=');
  const auto bytes = scenarios::HexToBytes(equals == std::string::npos ? arg : arg.substr(equals + 1));
  std::string text;
  for (std::size_t i = 0; i + 1 < bytes.size() && (bytes[i] || bytes[i + 1]); i += 2) text.push_back(static_cast<char>(bytes[i]));
  return text;
}

// The state and peer of a LocalServiceStateChange event's record (its byte array's hex).
struct StateRecord {
  unsigned state = 99;
  std::string peer;
};
StateRecord ReadState(const std::string& line) {
  StateRecord record;
  const std::size_t equals = line.find('=', line.find("bytes"));
  if (equals == std::string::npos) return record;
  const auto bytes = scenarios::HexToBytes(line.substr(equals + 1));
  if (bytes.size() < 2136) return record;
  record.state = bytes[2122] | bytes[2123] << 8;
  record.peer = scenarios::HexOf(bytes.data() + 2130, 6);
  return record;
}

class Phone {
 public:
  bool Start(const platform::hci::BdAddr& target, std::uint8_t channel, std::string* error) {
    bridge_ = scenarios::StartBridge(target, "Phone", {channel}, "", std::nullopt, error);
    folder_ = platform::testing::MakeTempDir("phone");
    return bridge_.process != nullptr;
  }
  // obexftp with the operation, started (it runs while the test answers the server's questions).
  std::unique_ptr<platform::testing::ChildProcess> Run(const std::vector<std::string>& operation, std::string* error) {
    std::vector<std::string> argv{"obexftp", "-n", "127.0.0.1:" + std::to_string(bridge_.tcp[0])};
    argv.insert(argv.end(), operation.begin(), operation.end());
    return platform::testing::ChildProcess::Start(argv, {.folder = folder_}, error);
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }
  std::string Address() const { return HexBytes(bridge_.address); }
  // The bridge's TCP port: a connection to it is an RFCOMM session to A's channel.
  std::uint16_t Port() const { return bridge_.tcp[0]; }
  // The bridge killed, its links dropped without a word.
  void Cut() {
    kill(bridge_.process->pid(), SIGKILL);
    bridge_.process->WaitExit(kPushWaitMs);
  }
  // The card puller against the bridge, started; it writes the card to `name` in its folder.
  std::unique_ptr<platform::testing::ChildProcess> PullCard(const std::string& name, std::string* error) {
    return platform::testing::ChildProcess::Start({CARD_PULLER, std::to_string(bridge_.tcp[0]), (folder_ / name).string()},
                                                  {.folder = folder_}, error);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~Phone() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  scenarios::Bridge bridge_;
  std::filesystem::path folder_;
};

// A push from a new phone that the security client authorises; obexftp's report, once it ended.
struct PushReport {
  bool sent = false;
  std::string report;
};
PushReport PushAuthorised(const platform::hci::BdAddr& target, std::uint8_t channel, ClientProcess& security,
                          const std::string& name, const std::string& bytes) {
  Phone phone;
  std::string error;
  if (!phone.Start(target, channel, &error)) return {false, error};
  phone.Write(name, bytes);
  auto obexftp = phone.Run({"-U", "none", "-H", "-S", "-p", name}, &error);
  if (!obexftp) return {false, error};
  const auto asked = security->WaitLine("event sec.BTOPPServerEventCallback=104,", kPushWaitMs);
  if (!asked || EventArgs(*asked).size() < 5) return {false, security->Describe()};
  if (Ask(*security, "call sec OPP_ServerEventAuthorization " + EventArgs(*asked)[3] + " 104 0 \"\"",
          "sec.OPP_ServerEventAuthorization=") != "0x00000000")
    return {false, security->Describe()};
  if (!obexftp->WaitExit(kPushWaitMs) || !obexftp->WaitOutputEnd(kPushWaitMs)) return {false, obexftp->Describe()};
  return {Sent(*obexftp, name), obexftp->Describe()};
}

// The names of the files of a folder of A.
std::set<std::string> FolderFiles(const std::u16string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + u"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = platform::text::Utf16ToUtf8(found.cFileName);
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.insert(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// The cards of A's PIM as python3-vobject reads them from the stored items: "family;given|FN|TEL".
std::set<std::string> PimCardsByVobject() {
  platform::files::HostPath folder;
  if (platform::files::ResolvePath(platform::hosts::FerrowFolder(platform::hosts::OSIF_TYPE_CONTACTS),
                                   platform::files::PathUse::kFile, &folder) != ERROR_SUCCESS)
    return {};
  const std::string script =
      "import os, sys, vobject\n"
      "for f in sorted(os.listdir(sys.argv[1])):\n"
      "    for c in vobject.readComponents(open(os.path.join(sys.argv[1], f), encoding='utf-8').read()):\n"
      "        print('card ' + c.n.value.family + ';' + c.n.value.given + '|' + c.fn.value + '|' + c.tel.value)\n";
  std::string error;
  auto python = platform::testing::ChildProcess::Start({"/usr/bin/python3", "-c", script, folder.host.string()}, {}, &error);
  if (!python) return {error};
  python->WaitExit(kPushWaitMs);
  python->WaitOutputEnd(kPushWaitMs);
  std::set<std::string> cards;
  const std::string out = python->Output();
  for (std::size_t at = out.find("card "); at != std::string::npos; at = out.find("card ", at + 1))
    cards.insert(out.substr(at + 5, out.find('\n', at) - at - 5));
  if (cards.empty()) cards.insert(python->Describe());
  return cards;
}

void ObjectPushServer::StartA(Machines& m, ClientProcess& ui, ClientProcess& security, std::uint8_t& channel) {
  ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m, tarnwell::testing::MachineRadio::kOwnStack, 1, {&ui}));
  security = scenarios::StartSecurityClient(AUTOMATION_CLIENT);
  ASSERT_TRUE(security);
  ASSERT_NO_FATAL_FAILURE(SetInbox(1));
  channel = OppChannel(trace_);
  ASSERT_NE(channel, 0) << trace_.All();
}

TEST_F(ObjectPushServer, APhonesCardIsAskedAboutAndLandsInTheInbox) {
  Machines m;
  ClientProcess ui, security;
  std::uint8_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security, channel));

  Phone phone;
  std::string error;
  ASSERT_TRUE(phone.Start(m.alphaAddr, channel, &error)) << error;
  phone.Write("john.vcf", kCard);
  auto obexftp = phone.Run({"-U", "none", "-H", "-S", "-p", "john.vcf"}, &error);
  ASSERT_TRUE(obexftp) << error;

  const auto asked = security->WaitLine("event sec.BTOPPServerEventCallback=104,", kPushWaitMs);
  ASSERT_TRUE(asked) << security->Describe() << trace_.All();
  const auto args = EventArgs(*asked);
  // What follows the event's number: address, class, name, session, object.
  ASSERT_GE(args.size(), 5u) << *asked;
  EXPECT_NE(WideText(args[4]).find("\\Temp\\john.vcf"), std::string::npos) << *asked;
  EXPECT_EQ(Ask(*security, "call sec OPP_ServerEventAuthorization " + args[3] + " 104 0 \"\"",
                "sec.OPP_ServerEventAuthorization="),
            "0x00000000");
  ASSERT_TRUE(obexftp->WaitExit(kPushWaitMs)) << obexftp->Describe();
  ASSERT_TRUE(obexftp->WaitOutputEnd(kPushWaitMs));
  EXPECT_TRUE(Sent(*obexftp, "john.vcf")) << obexftp->Describe();

  const auto received = security->WaitLine("event sec.BTOPPServerEventCallback=109,", kPushWaitMs);
  ASSERT_TRUE(received) << security->Describe() << trace_.All();
  EXPECT_EQ(WideText(EventArgs(*received).back()), "John Doe.vcf") << *received;
  const auto opened = ui->WaitLine("event gap.LocalServiceStateChange=", kPushWaitMs);
  ASSERT_TRUE(opened) << ui->Describe();
  const auto closed = ui->WaitLine("event gap.LocalServiceStateChange=", kPushWaitMs);
  ASSERT_TRUE(closed) << ui->Describe();
  EXPECT_EQ(ReadState(*opened).state, 2u) << *opened;
  EXPECT_EQ(ReadState(*closed).state, 0u) << *closed;
  EXPECT_EQ(ReadState(*opened).peer, phone.Address());
  EXPECT_EQ(ReadState(*closed).peer, phone.Address());
  EXPECT_EQ(ReadWindowsFile(u"C:\\Inbox\\John Doe.vcf"), std::vector<char>(kCard.begin(), kCard.end()));

  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({security.get(), ui.get()}, m.server));
}

// An IrMC command object: asked about like any push, its "SYNC:" lines reach the synchronisation
// request (phone book and notes: 0x11) and the file is gone.
TEST_F(ObjectPushServer, ACommandObjectIsAskedAboutAndStartsASynchronisation) {
  Machines m;
  ClientProcess ui, security;
  std::uint8_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security, channel));
  Phone phone;
  std::string error;
  ASSERT_TRUE(phone.Start(m.alphaAddr, channel, &error)) << error;
  phone.Write("cmd.txt", "SYNC:telecom/pb.vcf\r\nSYNC:telecom/note.vnt\r\n");
  auto obexftp = phone.Run({"-U", "none", "-H", "-S", "-o", "telecom/push.txt", "-p", "cmd.txt"}, &error);
  ASSERT_TRUE(obexftp) << error;
  const auto asked = security->WaitLine("event sec.BTOPPServerEventCallback=104,", kPushWaitMs);
  ASSERT_TRUE(asked) << security->Describe() << trace_.All();
  const auto args = EventArgs(*asked);
  ASSERT_GE(args.size(), 5u) << *asked;
  const std::string path = WideText(args[4]);
  EXPECT_NE(path.find("\\Temp\\push.txt"), std::string::npos) << path;
  EXPECT_EQ(Ask(*security, "call sec OPP_ServerEventAuthorization " + args[3] + " 104 0 \"\"",
                "sec.OPP_ServerEventAuthorization="),
            "0x00000000");
  ASSERT_TRUE(obexftp->WaitExit(kPushWaitMs)) << obexftp->Describe();
  ASSERT_TRUE(obexftp->WaitOutputEnd(kPushWaitMs));
  EXPECT_TRUE(Sent(*obexftp, "cmd.txt")) << obexftp->Describe();
  ASSERT_TRUE(trace_.WaitFor("CBtOppService::StartSynchronize: data types 0x11")) << trace_.All();
  EXPECT_EQ(GetFileAttributesW(platform::text::Utf8ToUtf16(path).c_str()), INVALID_FILE_ATTRIBUTES) << path;
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({security.get(), ui.get()}, m.server));
}

// The owner's card on request: asked about, then sent whole (it spans several packets); with
// "SendBusinessCardOnRequest" 0 the pull is refused and nobody is asked.
TEST_F(ObjectPushServer, TheOwnersCardGoesToAPhoneThatAsksForIt) {
  Machines m;
  ClientProcess ui, security;
  std::uint8_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security, channel));
  std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Owner;Anna\r\nFN:Anna Owner\r\n";
  while (card.size() < 150000) card += "NOTE:0123456789012345678901234567890123456789012345678901234567890123\r\n";
  card += "END:VCARD\r\n";
  {
    HANDLE h = CreateFileW(u"C:\\Inbox\\me.vcf", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, card.data(), static_cast<DWORD>(card.size()), &written, nullptr);
    CloseHandle(h);
  }
  auto cardSettings = [](DWORD send) {
    tarnwell::CBTOPPServiceCfg cfg;
    ASSERT_EQ(cfg.Read(), ERROR_SUCCESS);
    cfg.m_sendBusinessCardOnRequest = send;
    cfg.m_defaultBusinessCard = "FILE:C:\\Inbox\\me.vcf";
    ASSERT_EQ(cfg.Save(), ERROR_SUCCESS);
  };
  ASSERT_NO_FATAL_FAILURE(cardSettings(1));
  std::string error;
  {
    Phone phone;
    ASSERT_TRUE(phone.Start(m.alphaAddr, channel, &error)) << error;
    auto puller = phone.PullCard("card.vcf", &error);
    ASSERT_TRUE(puller) << error;
    const auto asked = security->WaitLine("event sec.BTOPPServerEventCallback=101,", kPushWaitMs);
    ASSERT_TRUE(asked) << security->Describe() << puller->Describe() << trace_.All();
    EXPECT_EQ(Ask(*security, "call sec OPP_ServerEventAuthorization " + EventArgs(*asked)[3] + " 101 0 \"\"",
                  "sec.OPP_ServerEventAuthorization="),
              "0x00000000");
    // What it says, not its exit status: the sanitizers' leak check reports libobexftp's own.
    EXPECT_TRUE(puller->WaitLine("got", kPushWaitMs)) << puller->Describe();
    ASSERT_TRUE(puller->WaitExit(kPushWaitMs)) << puller->Describe();
    EXPECT_EQ(phone.Read("card.vcf"), card);
  }
  ASSERT_NO_FATAL_FAILURE(cardSettings(0));
  {
    Phone phone;
    ASSERT_TRUE(phone.Start(m.alphaAddr, channel, &error)) << error;
    auto puller = phone.PullCard("card.vcf", &error);
    ASSERT_TRUE(puller) << error;
    EXPECT_TRUE(puller->WaitLine("failed get", kPushWaitMs)) << puller->Describe();
    ASSERT_TRUE(puller->WaitExit(kPushWaitMs)) << puller->Describe();
  }
  EXPECT_EQ(scenarios::EventsSoFar(*security, "event sec.BTOPPServerEventCallback=101,"), 1u);
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({security.get(), ui.get()}, m.server));
}

// Refusals that obexftp reports, and nothing stored: the user denies; a pull by name; a CONNECT
// for folder browsing; no security client to ask (refused at once).
TEST_F(ObjectPushServer, RefusedPushesAndPullsLeaveNothing) {
  Machines m;
  ClientProcess ui, security;
  std::uint8_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security, channel));
  std::string error;
  auto run = [&](const std::vector<std::string>& operation, bool deny) {
    Phone phone;
    EXPECT_TRUE(phone.Start(m.alphaAddr, channel, &error)) << error;
    phone.Write("john.vcf", kCard);
    auto obexftp = phone.Run(operation, &error);
    EXPECT_TRUE(obexftp) << error;
    if (!obexftp) return std::string();
    if (deny) {
      const auto asked = security->WaitLine("event sec.BTOPPServerEventCallback=104,", kPushWaitMs);
      EXPECT_TRUE(asked) << security->Describe();
      if (asked) {
        EXPECT_EQ(Ask(*security, "call sec OPP_ServerEventAuthorization " + EventArgs(*asked)[3] + " 104 1 \"\"",
                      "sec.OPP_ServerEventAuthorization="),
                  "0x00000000");
      }
    }
    EXPECT_TRUE(obexftp->WaitExit(kPushWaitMs)) << obexftp->Describe();
    EXPECT_TRUE(obexftp->WaitOutputEnd(kPushWaitMs));
    return obexftp->Errors();
  };
  const std::vector<std::string> push = {"-U", "none", "-H", "-S", "-p", "john.vcf"};
  std::string denied = run(push, true);
  EXPECT_NE(denied.find("failed"), std::string::npos) << denied;
  std::string pulled = run({"-U", "none", "-H", "-S", "-g", "john.vcf"}, false);
  EXPECT_NE(pulled.find("failed"), std::string::npos) << pulled;
  std::string browsing = run({"-H", "-S", "-p", "john.vcf"}, false);
  EXPECT_NE(browsing.find("failed"), std::string::npos) << browsing;
  // Without a security client the question reaches nobody: refused at once.
  ASSERT_TRUE(security->WriteLine("quit"));
  EXPECT_TRUE(security->WaitExit(kPushWaitMs));
  std::string unasked = run(push, false);
  EXPECT_NE(unasked.find("failed"), std::string::npos) << unasked;

  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(u"C:\\Inbox\\*.vcf", &found);
  EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "the inbox holds a card";
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({ui.get()}, m.server));
}

// Where the settings send objects: cards into the PIM (each card of a file an item of its own), a
// picture beside the user's own file of its name in Pictures, an unparsable card among the other
// objects or refused, and a name's ':' as 'x'.
TEST_F(ObjectPushServer, ObjectsGoWhereTheSettingsSay) {
  Machines m;
  ClientProcess ui, security;
  std::uint8_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security, channel));
  ASSERT_NO_FATAL_FAILURE(SetInbox(2, 1));
  platform::hosts::FerrowClear();

  PushReport pushed = PushAuthorised(m.alphaAddr, channel, security, "john.vcf", kCard);
  EXPECT_TRUE(pushed.sent) << pushed.report;
  EXPECT_EQ(PimCardsByVobject(), std::set<std::string>{"Doe;John|John Doe|+15551234"});
  const std::string two = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Roe;Jane\r\nFN:Jane Roe\r\nTEL:+15550001\r\nEND:VCARD\r\n"
                          "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Moe;Max\r\nFN:Max Moe\r\nTEL:+15550002\r\nEND:VCARD\r\n";
  pushed = PushAuthorised(m.alphaAddr, channel, security, "two.vcf", two);
  EXPECT_TRUE(pushed.sent) << pushed.report;
  EXPECT_EQ(PimCardsByVobject(), (std::set<std::string>{"Doe;John|John Doe|+15551234", "Roe;Jane|Jane Roe|+15550001",
                                                        "Moe;Max|Max Moe|+15550002"}));

  WCHAR pictures[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, pictures)));
  const std::u16string picturesFolder(pictures);
  CreateDirectoryW(pictures, nullptr);
  const std::string mine = "the user's own photo";
  {
    HANDLE h = CreateFileW((picturesFolder + u"\\photo.jpg").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, mine.data(), static_cast<DWORD>(mine.size()), &written, nullptr);
    CloseHandle(h);
  }
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(3000, '\x5A') + "\xFF\xD9";
  pushed = PushAuthorised(m.alphaAddr, channel, security, "photo.jpg", jpeg);
  EXPECT_TRUE(pushed.sent) << pushed.report;
  EXPECT_EQ(ReadWindowsFile(picturesFolder + u"\\photo.jpg"), std::vector<char>(mine.begin(), mine.end()));
  EXPECT_EQ(ReadWindowsFile(picturesFolder + u"\\photo (2).jpg"), std::vector<char>(jpeg.begin(), jpeg.end()));

  pushed = PushAuthorised(m.alphaAddr, channel, security, "a:b.txt", "plain words");
  EXPECT_TRUE(pushed.sent) << pushed.report;
  EXPECT_EQ(ReadWindowsFile(u"C:\\Inbox\\axb.txt"), std::vector<char>({'p', 'l', 'a', 'i', 'n', ' ', 'w', 'o', 'r', 'd', 's'}));

  // A card the PIM cannot read: kept among the other objects, or refused when they are not accepted.
  const std::string broken = "BEGIN:VCARD\r\nVERSION:9.9\r\nFN:Odd One\r\nEND:VCARD\r\n";
  pushed = PushAuthorised(m.alphaAddr, channel, security, "broken.vcf", broken);
  EXPECT_TRUE(pushed.sent) << pushed.report;
  EXPECT_EQ(ReadWindowsFile(u"C:\\Inbox\\broken.vcf"), std::vector<char>(broken.begin(), broken.end())) << trace_.All();
  ASSERT_NO_FATAL_FAILURE(SetInbox(2, 0));
  pushed = PushAuthorised(m.alphaAddr, channel, security, "refused.vcf", broken);
  EXPECT_FALSE(pushed.sent) << pushed.report;
  EXPECT_EQ(FolderFiles(u"C:\\Inbox"), (std::set<std::string>{"axb.txt", "broken.vcf"}));
  EXPECT_EQ(platform::hosts::FerrowItems(platform::hosts::OSIF_TYPE_CONTACTS).size(), 3u);
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({security.get(), ui.get()}, m.server));
}

// The phone's link gone in the middle of a PUT: nothing of the object stays, and the next phone's
// push is stored.
TEST_F(ObjectPushServer, ALinkLostMidPutLeavesNothingAndTheNextPushLands) {
  Machines m;
  ClientProcess ui, security;
  std::uint8_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security, channel));
  ASSERT_NO_FATAL_FAILURE(SetInbox(1, 1));
  std::string error;
  std::u16string partial;
  {
    Phone phone;
    ASSERT_TRUE(phone.Start(m.alphaAddr, channel, &error)) << error;
    const std::string big(16 << 20, 'b');
    phone.Write("big.bin", big);
    auto obexftp = phone.Run({"-U", "none", "-H", "-S", "-p", "big.bin"}, &error);
    ASSERT_TRUE(obexftp) << error;
    const auto asked = security->WaitLine("event sec.BTOPPServerEventCallback=104,", kPushWaitMs);
    ASSERT_TRUE(asked) << security->Describe() << trace_.All();
    ASSERT_GE(EventArgs(*asked).size(), 5u) << *asked;
    partial = platform::text::Utf8ToUtf16(WideText(EventArgs(*asked)[4]));
    EXPECT_EQ(Ask(*security, "call sec OPP_ServerEventAuthorization " + EventArgs(*asked)[3] + " 104 0 \"\"",
                  "sec.OPP_ServerEventAuthorization="),
              "0x00000000");
    // Cut once the object's first blocks are written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPushWaitMs);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    while (!(GetFileAttributesExW(partial.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(data.nFileSizeLow, 0u) << trace_.All();
    ASSERT_LT(data.nFileSizeLow, big.size()) << "the push ended before the cut";
    phone.Cut();
    obexftp->Stop();
  }
  // A hears of the loss when the link's supervision times out; until then the session holds it.
  const auto opened = ui->WaitLine("event gap.LocalServiceStateChange=", kPushWaitMs);
  ASSERT_TRUE(opened) << ui->Describe();
  EXPECT_EQ(ReadState(*opened).state, 2u) << *opened;
  const auto closed = ui->WaitLine("event gap.LocalServiceStateChange=", kPushWaitMs);
  ASSERT_TRUE(closed) << ui->Describe() << trace_.All();
  EXPECT_EQ(ReadState(*closed).state, 0u) << *closed;
  const PushReport next = PushAuthorised(m.alphaAddr, channel, security, "john.vcf", kCard);
  EXPECT_TRUE(next.sent) << next.report << trace_.All();
  EXPECT_EQ(FolderFiles(u"C:\\Inbox"), std::set<std::string>{"John Doe.vcf"});
  EXPECT_EQ(GetFileAttributesW(partial.c_str()), INVALID_FILE_ATTRIBUTES) << platform::text::Utf16ToUtf8(partial);
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({security.get(), ui.get()}, m.server));
}

// A CONNECT on a session that is already connected is answered "service unavailable" (0x53, final
// bit set); the first connection stays, and its DISCONNECT is answered.
TEST_F(ObjectPushServer, ASecondConnectOnAnOpenSessionIsRefused) {
  Machines m;
  ClientProcess ui, security;
  std::uint8_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security, channel));
  Phone phone;
  std::string error;
  ASSERT_TRUE(phone.Start(m.alphaAddr, channel, &error)) << error;
  scenarios::TcpConnection session(phone.Port());
  ASSERT_TRUE(session.ok());
  // CONNECT: OBEX 1.0, no flags, packets up to 0x2000 bytes, no headers.
  const std::string connect("\x80\x00\x07\x10\x00\x20\x00", 7);
  ASSERT_TRUE(session.Send(connect));
  const auto first = scenarios::ObexAnswer(session);
  ASSERT_EQ(first.first, 0xA0) << scenarios::HexOf(reinterpret_cast<const std::uint8_t*>(first.second.data()),
                                                    first.second.size())
                               << trace_.All();
  ASSERT_TRUE(session.Send(connect));
  EXPECT_EQ(scenarios::ObexAnswer(session).first, 0xD3) << trace_.All();
  ASSERT_TRUE(session.Send(std::string("\x81\x00\x03", 3)));
  EXPECT_EQ(scenarios::ObexAnswer(session).first, 0xA0) << trace_.All();
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({security.get(), ui.get()}, m.server));
}

// The class of device B's inquiry reports for A: whether its Object Transfer service bit is set;
// nothing when B did not find A.
std::optional<bool> ObjectTransferBitSeen(platform::radio::service::RadioClient& bravo, const platform::hci::BdAddr& alpha) {
  std::vector<platform::radio::service::FoundDevice> found;
  EXPECT_EQ(bravo.Inquiry(2, 0, &found), static_cast<DWORD>(ERROR_SUCCESS));
  for (const auto& device : found)
    if (device.address == alpha) return (device.classOfDevice & 0x100000) != 0;
  return std::nullopt;
}

// While A's object push service runs B's inquiry sees the Object Transfer bit in A's class of
// device, and B's service search finds its record; once a client removes the service, neither.
// B's capture of the air reads whole in tshark, whose SDP dissector reads the record as the
// settings made it: the class, L2CAP/RFCOMM on A's channel/OBEX, and the formats list.
TEST_F(ObjectPushServer, TheServiceShowsInTheClassOfDeviceAndItsRecordUntilRemoved) {
  Machines m;
  platform::SetMachineRoot(m.bravoMachine.root());
  const std::filesystem::path capture = m.bravoMachine.root() / "bravo.btsnoop";
  ASSERT_NO_FATAL_FAILURE(platform::radio::capture::SetMachineCaptureSetting(capture));
  ASSERT_NO_FATAL_FAILURE(OpenBravo(m));
  ClientProcess ui, security;
  std::uint8_t channel = 0;
  ASSERT_NO_FATAL_FAILURE(StartA(m, ui, security, channel));
  // A open to inquiries; its service takes cards, calendar items and messages, not notes or other
  // objects: the record is made again.
  {
    tarnwell::CBTConnectCfg connect;
    ASSERT_EQ(connect.Read(), ERROR_SUCCESS);
    connect.m_allowOthersToDiscover = 1;
    ASSERT_EQ(connect.Save(), ERROR_SUCCESS);
    tarnwell::CBTOPPServiceCfg cfg;
    ASSERT_EQ(cfg.Read(), ERROR_SUCCESS);
    cfg.m_acceptBusinessCards = 1;
    cfg.m_acceptCalendarItems = 1;
    cfg.m_acceptEmailMessages = 1;
    cfg.m_acceptNotes = 0;
    cfg.m_acceptOther = 0;
    cfg.m_sendBusinessCardOnRequest = 0;
    ASSERT_EQ(cfg.Save(), ERROR_SUCCESS);
    // The file transfer service, which a new machine starts too, sets the same bit: it goes.
    tarnwell::CBTFTPServiceCfg transfer;
    ASSERT_EQ(transfer.Read(), ERROR_SUCCESS);
    transfer.m_auto = 0;
    ASSERT_EQ(transfer.Save(), ERROR_SUCCESS);
  }
  ASSERT_EQ(Ask(*ui, "call btm ResetConfiguration", "btm.ResetConfiguration="), "0x00000000");
  ASSERT_TRUE(scenarios::CreateWithEvents(*ui, "opp", "Tarnwell.BTOPPApi")) << ui->Describe();

  const std::vector<platform::radio::sdp::Uuid> objectPush{platform::radio::sdp::Uuid::From16(0x1105)};
  auto searchObjectPush = [&] {
    std::uint8_t status = 0xFF;
    std::vector<std::uint8_t> raw;
    EXPECT_EQ(m.bravo->SdpSearchAttributes(m.alphaAddr, objectPush, {platform::radio::sdp::kAllAttributes}, &status, &raw),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(status, 0);
    return raw;
  };
  EXPECT_EQ(ObjectTransferBitSeen(*m.bravo, m.alphaAddr), std::optional<bool>(true));
  const auto record = searchObjectPush();
  EXPECT_GT(record.size(), 2u);  // more than an empty list of records
  EXPECT_EQ(Ask(*ui, "call opp OPP_RemoveServerConnection", "opp.OPP_RemoveServerConnection="), "0x00000000");
  EXPECT_EQ(ObjectTransferBitSeen(*m.bravo, m.alphaAddr), std::optional<bool>(false));
  EXPECT_EQ(searchObjectPush(), (std::vector<std::uint8_t>{0x35, 0x00}));

  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({security.get(), ui.get()}, m.server));
  // B's radio service ends and closes its capture.
  m.bravo.reset();
  scenarios::EndRadioService(m.bravoMachine.root());
  if (!platform::radio::capture::HasProgram("tshark")) GTEST_SKIP() << "tshark missing: run tools/setup";
  platform::radio::capture::ExpectTsharkDecodes(capture);
  EXPECT_EQ(platform::radio::capture::TsharkFields(capture, "_ws.malformed", {"frame.number"}),
            std::vector<std::string>{});
  std::vector<std::map<std::uint16_t, std::string>> objectPushRecords;
  for (const auto& [handle, attributes] : scenarios::TsharkSdpRecords(capture)) {
    const auto classes = attributes.find(0x0001);
    if (classes != attributes.end() && classes->second == "3503191105") objectPushRecords.push_back(attributes);
  }
  ASSERT_EQ(objectPushRecords.size(), 1u);
  char protocols[64];
  std::snprintf(protocols, sizeof protocols, "35113503190100350519000308%02x3503190008", channel);
  EXPECT_EQ(objectPushRecords[0][0x0004], protocols);  // L2CAP, RFCOMM with the channel, OBEX
  EXPECT_EQ(objectPushRecords[0][0x0303], "350a0801080208030804" "0806");  // vCard 2.1, 3.0, vCal, iCal, vMessage
}

}  // namespace
