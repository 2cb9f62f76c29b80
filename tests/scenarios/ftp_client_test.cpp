// The FTP client of the shipped server, driven by an automation client through
// Tarnwell.BTFTPApi, against Debian's obexftpd behind an inward bridge in a namespace of its own:
// the session opens, the listing arrives decoded as obexftpd's own document, a file comes whole,
// a file is deleted, and a folder change, which obexftpd answers 0x51 unseen, is reported; PUTs go
// to obex_tcp, a receiver that keeps multi-packet PUTs whole. Against another machine running the
// shipped server: each request with its event and B's questions, the progress a client sees and
// an aborted PUT, A gone half-way through a PUT, and the device records that spare B's user the
// question.
// Real clock and real processes; every wait is for an event.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/calendar.h"
#include "platform/base/text.h"
#include "platform/base/time_zone.h"
#include "platform/radio/service/bridged_peers.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/device_cfg.h"
#include "platform/base/machine.h"
#include "tarnwell/config/service_cfg.h"
#include "tests/scenarios/application_records.h"
#include "tests/scenarios/guarded_server.h"
#include "tests/scenarios/object_push_requests.h"
#include "tests/scenarios/radio_scenario_fixture.h"

namespace {

using scenarios::ClassGuidHex;
using scenarios::ClientProcess;
using scenarios::EventArgs;
using scenarios::HexBytes;
using scenarios::HexToBytes;
using tarnwell::automation::testing::Ask;

class FtpClientScenario : public scenarios::RadioScenarioFixture {
 protected:
  void StartClient(Machines& m, ClientProcess& client);
  // B's server serving C:\Share (made by `share`, on B's machine) and asking its security client
  // about transfers; A's client with a session open to it (B's client saying yes to what it is
  // asked meanwhile): its handle in *handle.
  void OpenSessionToBravo(Machines& m, Bravo& bravo, ClientProcess& client, const std::function<void()>& share,
                          std::string* handle);

  // A session from A's client to B's share, empty at first, and A's outbox C:\Out.
  struct Session {
    Machines m;
    Bravo bravo;
    ClientProcess client;
    std::string handle;
    std::filesystem::path share = m.bravoMachine.root() / "drive_c" / "Share";
    std::filesystem::path outbox = m.alphaMachine.root() / "drive_c" / "Out";
  };
  void OpenToEmptyShare(Session& s) {
    ASSERT_NO_FATAL_FAILURE(OpenSessionToBravo(
        s.m, s.bravo, s.client, [&] { std::filesystem::create_directories(s.share); }, &s.handle));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Out", nullptr));
  }
  // B's clients go, then B's server ends by itself.
  void EndBravo(Session& s) {
    platform::SetMachineRoot(s.m.bravoMachine.root());
    ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({s.bravo.ui.get(), s.bravo.security.get()}, s.bravo.server));
  }
};

std::vector<char> FilePattern(std::size_t n) {
  std::vector<char> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 11 + i / 307);
  return bytes;
}

void WriteHostFile(const std::filesystem::path& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> ReadFileOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A listing event's characters (2 bytes each, little-endian) as UTF-8.
std::string ListingText(const std::string& bytesArg) {
  const std::size_t equals = bytesArg.find('=');
  if (equals == std::string::npos) return "";
  const std::vector<std::uint8_t> bytes = HexToBytes(bytesArg.substr(equals + 1));
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return platform::text::Utf16ToUtf8(text);
}

// The arrival stamps (the client's real clock, in ms) of the file transfer object's OnProgress
// events until its event `end`, whose arguments go to *ended.
std::vector<long long> ProgressStamps(ClientProcess& client, const std::string& end, std::string* ended) {
  std::vector<long long> stamps;
  while (const auto at = client->WaitLine("at ftp.", 120000)) {
    if (at->rfind("OnProgress=", 0) == 0) stamps.push_back(std::stoll(at->substr(11)));
    if (at->rfind(end + "=", 0) == 0) {
      *ended = client->WaitLine("event ftp." + end + "=", 10000).value_or("");
      break;
    }
  }
  return stamps;
}

// The OLE date (local time, as text) `days` from now.
std::string DateFromNow(double days) {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  DATE now = 0;
  SystemTimeToVariantTime(&local, &now);
  return std::to_string(now + days);
}

// A's server with a client whose Tarnwell.BTFTPApi object has its events advised.
void FtpClientScenario::StartClient(Machines& m, ClientProcess& client) {
  ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m, tarnwell::testing::MachineRadio::kOwnStack, 1, {&client}));
  ASSERT_TRUE(scenarios::EnsureFileTransferApplication());  // A's FTP client application record
  ASSERT_TRUE(scenarios::CreateWithEvents(*client, "ftp", "Tarnwell.BTFTPApi")) << client->Describe();
}

// B's server serving C:\Share and asking about transfers; A's client with a session open to it.
void FtpClientScenario::OpenSessionToBravo(Machines& m, Bravo& bravo, ClientProcess& client,
                                           const std::function<void()>& share, std::string* handle) {
  ASSERT_NO_FATAL_FAILURE(StartBravo(m, bravo, [&] {
    if (share) share();
    tarnwell::CBTFTPServiceCfg cfg;
    ASSERT_EQ(cfg.Read(), ERROR_SUCCESS);
    cfg.m_root = "C:\\Share";
    cfg.m_authorization = 1;
    cfg.m_authentication = 0;
    cfg.m_encryption = 0;
    ASSERT_EQ(cfg.Save(), ERROR_SUCCESS);
    ASSERT_EQ(Ask(*bravo.ui, "call btm ResetConfiguration", "btm.ResetConfiguration="), "0x00000000");
  }));
  scenarios::ServerAuthoriser authoriser(*bravo.security, "FTP");  // the link's authorisation
  ASSERT_NO_FATAL_FAILURE(StartClient(m, client));
  const std::string opening = Ask(*client, "call ftp FTP_ClientOpen " + HexBytes(m.bravoAddr) + " " +
                                               ClassGuidHex(0x1106) + " \"FTP\" &0",
                                  "ftp.FTP_ClientOpen=");
  ASSERT_EQ(opening.rfind("0x00000000 out4=", 0), 0u) << opening << client->Describe();
  *handle = opening.substr(16);
  const auto opened = client->WaitLine("event ftp.OnOpen=", 60000);
  ASSERT_TRUE(opened) << client->Describe() << trace_.All();
  ASSERT_EQ(*opened, *handle + ",0") << trace_.All();
}

// The body of a session's GET of the current folder's listing: CONNECT to the file transfer
// target, GET with the listing's Type, each CONTINUE's Body and the End-of-Body joined; a message
// when the session fails.
std::string ListingBody(scenarios::TcpConnection& session) {
  const std::string target("\xF9\xEC\x7B\xC4\x95\x3C\x11\xD2\x98\x4E\x52\x54\x00\xDC\x9E\x09", 16);
  if (!session.Send(std::string("\x80\x00\x1A\x10\x00\x20\x00\x46\x00\x13", 10) + target)) return "no CONNECT sent";
  const auto connected = scenarios::ObexAnswer(session);
  // The answer's headers: Connection Id (0xCB) first, then Who.
  if (connected.first != 0xA0 || connected.second.size() < 12 || connected.second[7] != '\xCB')
    return "CONNECT answered " + std::to_string(connected.first);
  const std::string id = connected.second.substr(7, 5);
  const std::string type("x-obex/folder-listing\0", 22);
  std::string get =
      std::string("\x83\x00\x00", 3) + id + "\x42" + std::string(1, '\0') + static_cast<char>(type.size() + 3) + type;
  std::string body;
  for (;;) {
    get[1] = static_cast<char>(get.size() >> 8);
    get[2] = static_cast<char>(get.size() & 0xFF);
    if (!session.Send(get)) return "GET not sent";
    const auto [code, packet] = scenarios::ObexAnswer(session);
    if (code != 0x90 && code != 0xA0) return "GET answered " + std::to_string(code);
    for (std::size_t at = 3; at < packet.size();) {
      const auto header = static_cast<std::uint8_t>(packet[at]);
      std::size_t length = (header & 0xC0) == 0x80 ? 2 : (header & 0xC0) == 0xC0 ? 5 : 0;
      if (length == 0 && at + 3 <= packet.size())
        length = static_cast<std::uint8_t>(packet[at + 1]) << 8 | static_cast<std::uint8_t>(packet[at + 2]);
      if (length == 0 || at + length > packet.size()) return "a header overruns its packet";
      if (header == 0x48 || header == 0x49) body += packet.substr(at + 3, length - 3);
      at += length;
    }
    if (code == 0xA0) return body;
    get = std::string("\x83\x00\x00", 3) + id;
  }
}

// The listing document obexftpd gives for `folder`, through a bridge of its own.
std::string ObexftpdDocument(const std::filesystem::path& folder) {
  std::string error;
  const auto server = platform::radio::bridged::StartBridgedObexftpd(folder, &error);
  if (!server.process) return error;
  const auto bridge = platform::radio::bridged::StartOutwardBridge(server.address, server.channel, &error);
  if (!bridge.process) return error;
  scenarios::TcpConnection session(bridge.tcpPort);
  return session.ok() ? ListingBody(session) : "no session";
}

TEST_F(FtpClientScenario, ObexftpdListsGivesAndDeletesAndItsUnseenSetpathIsReported) {
  Machines m;
  ClientProcess client;
  ASSERT_NO_FATAL_FAILURE(StartClient(m, client));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Got", nullptr));

  const std::filesystem::path folder = platform::testing::MakeTempDir("obexftpd");
  const std::vector<char> hello = FilePattern(3000);
  WriteHostFile(folder / "hello.txt", hello);
  WriteHostFile(folder / "gone.txt", FilePattern(5));
  const std::string document = ObexftpdDocument(folder);
  ASSERT_NE(document.find("hello.txt"), std::string::npos) << document;
  std::string error;
  platform::radio::bridged::BridgedObexftpd server = platform::radio::bridged::StartBridgedObexftpd(folder, &error);
  ASSERT_TRUE(server.process) << error;
  const std::string peer = HexBytes(server.address);

  ASSERT_EQ(Ask(*client, "call ftp FTP_ClientOpen " + peer + " " + ClassGuidHex(0x1106) + " \"FTP\" &0",
                "ftp.FTP_ClientOpen="),
            "0x00000000 out4=65536")
      << client->Describe();
  const auto opened = client->WaitLine("event ftp.OnOpen=", 60000);
  ASSERT_TRUE(opened) << client->Describe() << trace_.All();
  ASSERT_EQ(*opened, "65536,0") << trace_.All();

  ASSERT_EQ(Ask(*client, "call ftp FTP_FolderListing 65536", "ftp.FTP_FolderListing="), "0x00000000");
  const auto listed = client->WaitLine("event ftp.OnFolderListing=", 60000);
  ASSERT_TRUE(listed) << client->Describe() << trace_.All();
  const std::vector<std::string> listing = EventArgs(*listed);
  ASSERT_EQ(listing.size(), 4u) << *listed;
  EXPECT_EQ(listing[3], "0");
  const std::string text = ListingText(listing[1]);
  EXPECT_EQ(std::to_string(platform::text::Utf8ToUtf16(text).size()), listing[2]);
  EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
  EXPECT_NE(text.find("name=\"hello.txt\""), std::string::npos) << text;
  EXPECT_NE(text.find("name=\"gone.txt\""), std::string::npos) << text;
  EXPECT_NE(text.find("</folder-listing>"), std::string::npos) << text;
  EXPECT_EQ(text.find('\0'), std::string::npos);
  // The document less the NUL that obexftpd ends it with.
  EXPECT_EQ(text, document.substr(0, document.find('\0')));

  ASSERT_EQ(Ask(*client, "call ftp FTP_GetFile 65536 \"hello.txt\" \"C:\\Got\"", "ftp.FTP_GetFile="), "0x00000000");
  const auto got = client->WaitLine("event ftp.OnGet=", 60000);
  ASSERT_TRUE(got) << client->Describe() << trace_.All();
  EXPECT_EQ(*got, "65536,\"hello.txt\",0");
  EXPECT_EQ(ReadFileOf(m.alphaMachine.root() / "drive_c" / "Got" / "hello.txt"), hello);

  ASSERT_EQ(Ask(*client, "call ftp FTP_DeleteFile 65536 \"gone.txt\"", "ftp.FTP_DeleteFile="), "0x00000000");
  const auto deleted = client->WaitLine("event ftp.OnDelete=", 60000);
  ASSERT_TRUE(deleted) << client->Describe() << trace_.All();
  EXPECT_EQ(*deleted, "65536,\"gone.txt\",0");
  EXPECT_FALSE(std::filesystem::exists(folder / "gone.txt"));

  ASSERT_EQ(Ask(*client, "call ftp FTP_ChangeFolder 65536 \"sub\"", "ftp.FTP_ChangeFolder="), "0x00000000");
  const auto changed = client->WaitLine("event ftp.OnChangeFolder=", 60000);
  ASSERT_TRUE(changed) << client->Describe() << trace_.All();
  EXPECT_EQ(*changed, "65536,3,\"sub\"," + std::to_string(static_cast<LONG>(0x81000113)));

  ASSERT_EQ(Ask(*client, "call ftp FTP_ClientClose 65536", "ftp.FTP_ClientClose="), "0x00000000");
  const auto closed = client->WaitLine("event ftp.OnClose=", 60000);
  ASSERT_TRUE(closed) << client->Describe() << trace_.All();
  EXPECT_EQ(*closed, "65536,0");

  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get()}, m.server));
  server.process.reset();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// The client's PUTs, a megabyte over many packets and an empty file, reach obex_tcp (a receiver
// that keeps multi-packet PUTs whole) behind a bridge offering file transfer, each whole.
TEST_F(FtpClientScenario, ItsPutsReachAReceiverWhole) {
  Machines m;
  ClientProcess client;
  ASSERT_NO_FATAL_FAILURE(StartClient(m, client));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Out", nullptr));
  const std::vector<char> mega = FilePattern(1 << 20);
  WriteHostFile(m.alphaMachine.root() / "drive_c" / "Out" / "mega.bin", mega);
  WriteHostFile(m.alphaMachine.root() / "drive_c" / "Out" / "empty.txt", {});

  const std::filesystem::path folder = platform::testing::MakeTempDir("obex-tcp");
  std::string error;
  platform::radio::bridged::BridgedObexftpd receiver =
      platform::radio::bridged::StartBridgedObexTcp(folder, &error, "ftp");
  ASSERT_TRUE(receiver.process) << error;
  ASSERT_EQ(Ask(*client, "call ftp FTP_ClientOpen " + HexBytes(receiver.address) + " " + ClassGuidHex(0x1106) +
                             " \"FTP\" &0",
                "ftp.FTP_ClientOpen="),
            "0x00000000 out4=65536")
      << client->Describe();
  const auto opened = client->WaitLine("event ftp.OnOpen=", 60000);
  ASSERT_TRUE(opened) << client->Describe() << trace_.All();
  ASSERT_EQ(*opened, "65536,0") << trace_.All();
  for (const char* name : {"mega.bin", "empty.txt"}) {
    ASSERT_EQ(Ask(*client, std::string("call ftp FTP_PutFile 65536 \"C:\\Out\\") + name + "\"", "ftp.FTP_PutFile="),
              "0x00000000");
    const auto put = client->WaitLine("event ftp.OnPut=", 60000);
    ASSERT_TRUE(put) << client->Describe() << trace_.All();
    EXPECT_EQ(*put, std::string("65536,\"") + name + "\",0");
  }
  ASSERT_EQ(Ask(*client, "call ftp FTP_ClientClose 65536", "ftp.FTP_ClientClose="), "0x00000000");
  ASSERT_TRUE(client->WaitLine("event ftp.OnClose=", 60000)) << client->Describe();
  EXPECT_EQ(ReadFileOf(folder / "mega.bin"), mega) << receiver.process->Describe();
  // obex_tcp stores no file for a PUT whose body is empty; it reports the PUT.
  EXPECT_NE(receiver.process->Errors().find("Got a PUT without a body"), std::string::npos)
      << receiver.process->Describe();

  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get()}, m.server));
  receiver.process.reset();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// A's client opens a session to B's file transfer service (B runs the server too): each request
// ends with its event; B's security client is asked about each PUT, GET, delete, create and folder
// creation and says yes; B's GAP client sees the session open (2) and close (0).
TEST_F(FtpClientScenario, ASessionToAnotherMachinesServiceEndsEachRequestWithItsEvent) {
  Machines m;
  Bravo bravo;
  const std::vector<char> hello = FilePattern(5000);
  const std::filesystem::path share = m.bravoMachine.root() / "drive_c" / "Share";
  ClientProcess client;
  std::string handle;
  ASSERT_NO_FATAL_FAILURE(OpenSessionToBravo(m, bravo, client, [&] {
    std::filesystem::create_directories(share / "sub");
    WriteHostFile(share / "hello.txt", hello);
    WriteHostFile(share / "gone.txt", FilePattern(7));
  }, &handle));
  scenarios::ServerAuthoriser authoriser(*bravo.security, "FTP");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Out", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Got", nullptr));
  const std::vector<char> mega = FilePattern(1 << 20);
  WriteHostFile(m.alphaMachine.root() / "drive_c" / "Out" / "mega.bin", mega);
  WriteHostFile(m.alphaMachine.root() / "drive_c" / "Out" / "empty.txt", {});
  const auto sessionOpen = bravo.ui->WaitLine("event gap.LocalServiceStateChange=", 60000);
  ASSERT_TRUE(sessionOpen) << bravo.ui->Describe();
  EXPECT_EQ(scenarios::ReadState(*sessionOpen).state, 2u) << *sessionOpen;

  // A request and the event it ends with: its last field, the error, is 0.
  auto request = [&](const std::string& call, const std::string& event) {
    const std::string member = call.substr(0, call.find(' '));
    EXPECT_EQ(Ask(*client, "call ftp " + call, "ftp." + member + "="), "0x00000000") << call;
    const auto line = client->WaitLine("event ftp." + event + "=", 60000);
    EXPECT_TRUE(line) << call << client->Describe() << trace_.All();
    if (line) {
      EXPECT_EQ(line->substr(line->rfind(',') + 1), "0") << call << ": " << *line << trace_.All();
    }
    return line.value_or("");
  };
  const std::string listed = request("FTP_FolderListing " + handle, "OnFolderListing");
  const std::vector<std::string> listing = EventArgs(listed);
  ASSERT_EQ(listing.size(), 4u) << listed;
  EXPECT_NE(ListingText(listing[1]).find("name=\"hello.txt\""), std::string::npos) << ListingText(listing[1]);
  EXPECT_NE(ListingText(listing[1]).find("name=\"sub\""), std::string::npos) << ListingText(listing[1]);

  request("FTP_PutFile " + handle + " \"C:\\Out\\mega.bin\"", "OnPut");
  EXPECT_EQ(ReadFileOf(share / "mega.bin"), mega);
  request("FTP_PutFile " + handle + " \"C:\\Out\\empty.txt\"", "OnPut");
  EXPECT_TRUE(std::filesystem::exists(share / "empty.txt"));
  EXPECT_EQ(ReadFileOf(share / "empty.txt"), std::vector<char>{});
  request("FTP_GetFile " + handle + " \"hello.txt\" \"C:\\Got\"", "OnGet");
  EXPECT_EQ(ReadFileOf(m.alphaMachine.root() / "drive_c" / "Got" / "hello.txt"), hello);
  request("FTP_GetFile " + handle + " \"mega.bin\" \"C:\\Got\"", "OnGet");
  EXPECT_EQ(ReadFileOf(m.alphaMachine.root() / "drive_c" / "Got" / "mega.bin"), mega);
  request("FTP_DeleteFile " + handle + " \"gone.txt\"", "OnDelete");
  EXPECT_FALSE(std::filesystem::exists(share / "gone.txt"));
  request("FTP_CreateEmpty " + handle + " \"new.txt\"", "OnCreate");
  EXPECT_TRUE(std::filesystem::exists(share / "new.txt"));
  request("FTP_CreateFolder " + handle + " \"made\"", "OnCreate");
  EXPECT_TRUE(std::filesystem::is_directory(share / "made"));
  request("FTP_Parent " + handle, "OnChangeFolder");
  request("FTP_ChangeFolder " + handle + " \"sub\"", "OnChangeFolder");
  request("FTP_Root " + handle, "OnChangeFolder");

  request("FTP_ClientClose " + handle, "OnClose");
  const auto sessionClosed = bravo.ui->WaitLine("event gap.LocalServiceStateChange=", 60000);
  ASSERT_TRUE(sessionClosed) << bravo.ui->Describe();
  EXPECT_EQ(scenarios::ReadState(*sessionClosed).state, 0u) << *sessionClosed;
  EXPECT_GE(authoriser.answered(), 6) << bravo.security->Describe();
  EXPECT_EQ(authoriser.failed(), 0) << bravo.security->Describe();

  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get()}, m.server));
  platform::SetMachineRoot(m.bravoMachine.root());
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({bravo.ui.get(), bravo.security.get()}, bravo.server));
}

// A PUT that takes seconds: A's client sees its progress at most once per 250 ms (by the stamps
// of the events' arrival, less 50 ms for their delivery's jitter); a PUT aborted half-way leaves
// no part of the file on B.
TEST_F(FtpClientScenario, ProgressComesAtMostEvery250MsAndAnAbortedPutLeavesNothingOnB) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(OpenToEmptyShare(session));
  auto& [m, bravo, client, handle, share, outbox] = session;
  scenarios::ServerAuthoriser authoriser(*bravo.security, "FTP");
  const std::vector<char> big = FilePattern(12 << 20);
  WriteHostFile(outbox / "big.bin", big);
  WriteHostFile(outbox / "cut.bin", big);
  ASSERT_EQ(Ask(*client, "stamps", "stamps="), "on");

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Ask(*client, "call ftp FTP_PutFile " + handle + " \"C:\\Out\\big.bin\"", "ftp.FTP_PutFile="),
            "0x00000000");
  std::string put;
  const std::vector<long long> stamps = ProgressStamps(client, "OnPut", &put);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(put, handle + ",\"big.bin\",0") << client->Describe() << trace_.All();
  EXPECT_EQ(ReadFileOf(share / "big.bin"), big);
  ASSERT_GE(stamps.size(), 2u) << "the PUT was too quick to show the progress' spacing";
  for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GE(stamps[i] - stamps[i - 1], 200) << i;
  EXPECT_LE(stamps.size(), static_cast<std::size_t>(took.count() / 250 + 2)) << took.count() << " ms";

  ASSERT_EQ(Ask(*client, "call ftp FTP_PutFile " + handle + " \"C:\\Out\\cut.bin\"", "ftp.FTP_PutFile="),
            "0x00000000");
  ASSERT_TRUE(client->WaitLine("event ftp.OnProgress=", 120000)) << client->Describe();
  ASSERT_EQ(Ask(*client, "call ftp FTP_Abort " + handle, "ftp.FTP_Abort="), "0x00000000");
  // The ABORT goes out at once. Between two packets it ends the PUT (OnAbort) and the session goes
  // on; while a packet awaits its answer (nearly always), the engine closes the session instead
  // (OnClose), and B drops its session.
  std::optional<std::string> ended;
  while ((ended = client->WaitLine("at ftp.", 120000)) && ended->rfind("OnAbort=", 0) != 0 &&
         ended->rfind("OnClose=", 0) != 0) {
  }
  ASSERT_TRUE(ended) << client->Describe() << trace_.All();
  if (ended->rfind("OnAbort=", 0) == 0) {
    EXPECT_EQ(client->WaitLine("event ftp.OnAbort=", 10000), handle + ",0");
    EXPECT_FALSE(std::filesystem::exists(share / "cut.bin"));
    ASSERT_EQ(Ask(*client, "call ftp FTP_CreateEmpty " + handle + " \"after.txt\"", "ftp.FTP_CreateEmpty="),
              "0x00000000");
    EXPECT_EQ(client->WaitLine("event ftp.OnCreate=", 60000), handle + ",\"after.txt\",0") << client->Describe();
    ASSERT_EQ(Ask(*client, "call ftp FTP_ClientClose " + handle, "ftp.FTP_ClientClose="), "0x00000000");
  }
  // B's session ends either way (its GAP client sees the service's state 0), its file gone with it.
  std::optional<std::string> state;
  while ((state = bravo.ui->WaitLine("event gap.LocalServiceStateChange=", 60000)) &&
         scenarios::ReadState(*state).state != 0) {
  }
  ASSERT_TRUE(state) << bravo.ui->Describe() << trace_.All();
  EXPECT_FALSE(std::filesystem::exists(share / "cut.bin"));
  EXPECT_EQ(ReadFileOf(share / "big.bin"), big);

  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get()}, m.server));
  ASSERT_NO_FATAL_FAILURE(EndBravo(session));
}

// Whether B's user is asked about A's request, by B's record of A: not for a device trusted for
// file transfer (bit 0x40 of its trusted mask) or one whose "FTPAuthorizationExpires" is still to
// come; asked once that date has passed, or when the device is trusted for another service only.
TEST_F(FtpClientScenario, TrustOrAnExpiryStillToComeSkipsBsQuestion) {
  struct Case {
    const char* what;
    DWORD trusted;
    double expiresInDays;  // 0: no date
    bool asked;
  };
  const Case cases[] = {
      {"trusted for file transfer", 0x40, 0, false},
      {"a date still to come", 0, 1, false},
      {"a date passed", 0, -1, true},
      {"trusted for another service", 0x20, 0, true},
  };
  Session session;
  ASSERT_NO_FATAL_FAILURE(OpenToEmptyShare(session));
  auto& [m, bravo, client, handle, share, outbox] = session;
  const std::string alphaKey = tarnwell::BtDeviceKeyName(m.alphaAddr.bytes.data());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SetMachineRoot(m.bravoMachine.root());
    tarnwell::CBTDevCfg device(alphaKey.c_str());
    device.Read();
    std::copy(m.alphaAddr.bytes.begin(), m.alphaAddr.bytes.end(), device.m_address);
    device.m_ftpAuthorizationExpires = c.expiresInDays == 0 ? "" : DateFromNow(c.expiresInDays);
    ASSERT_EQ(device.Save(), ERROR_SUCCESS);
    ASSERT_EQ(tarnwell::CBTDevPerUserCfg(alphaKey.c_str()).SetTrustedMask(c.trusted, 0), ERROR_SUCCESS);
    platform::SetMachineRoot(m.alphaMachine.root());

    const std::string name = "case" + std::to_string(++n) + ".txt";
    ASSERT_EQ(Ask(*client, "call ftp FTP_CreateEmpty " + handle + " \"" + name + "\"", "ftp.FTP_CreateEmpty="),
              "0x00000000");
    if (c.asked) {
      // B's request waits for the answer.
      const auto question = bravo.security->WaitLine("event sec.BTFTPServerEventCallback=", 60000);
      ASSERT_TRUE(question) << bravo.security->Describe() << trace_.All();
      const std::vector<std::string> args = EventArgs(*question);
      ASSERT_GE(args.size(), 6u) << *question;
      ASSERT_EQ(Ask(*bravo.security, "call sec FTP_ServerEventAuthorization " + args[4] + " " + args[0] + " 0 \"\"",
                    "sec.FTP_ServerEventAuthorization="),
                "0x00000000");
    }
    // Unasked, the request ends with nobody answering anything.
    const auto created = client->WaitLine("event ftp.OnCreate=", 60000);
    ASSERT_TRUE(created) << client->Describe() << bravo.security->Describe() << trace_.All();
    EXPECT_EQ(*created, handle + ",\"" + name + "\",0");
    EXPECT_FALSE(bravo.security->WaitLine("event sec.BTFTPServerEventCallback=", 0)) << bravo.security->Describe();
    EXPECT_TRUE(std::filesystem::exists(share / name));
  }

  ASSERT_EQ(Ask(*client, "call ftp FTP_ClientClose " + handle, "ftp.FTP_ClientClose="), "0x00000000");
  ASSERT_TRUE(client->WaitLine("event ftp.OnClose=", 60000)) << client->Describe();
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get()}, m.server));
  ASSERT_NO_FATAL_FAILURE(EndBravo(session));
}

// A's server gone half-way through a PUT (killed, its connections ending with it): B drops the
// session and the part of the file it had received.
TEST_F(FtpClientScenario, APeerGoneMidPutLeavesNoPartOfTheFileOnB) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(OpenToEmptyShare(session));
  auto& [m, bravo, client, handle, share, outbox] = session;
  scenarios::ServerAuthoriser authoriser(*bravo.security, "FTP");
  WriteHostFile(outbox / "big.bin", FilePattern(12 << 20));
  const auto opened = bravo.ui->WaitLine("event gap.LocalServiceStateChange=", 60000);
  ASSERT_TRUE(opened) << bravo.ui->Describe();
  ASSERT_EQ(scenarios::ReadState(*opened).state, 2u);

  ASSERT_EQ(Ask(*client, "call ftp FTP_PutFile " + handle + " \"C:\\Out\\big.bin\"", "ftp.FTP_PutFile="),
            "0x00000000");
  ASSERT_TRUE(client->WaitLine("event ftp.OnProgress=", 120000)) << client->Describe();
  // Part of the file is on B.
  std::error_code ec;
  for (int i = 0; i < 6000 && std::filesystem::file_size(share / "big.bin", ec) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(std::filesystem::file_size(share / "big.bin", ec), 0u) << trace_.All();
  const DWORD alphaServer = scenarios::tt::WaitForServerId();
  ASSERT_NE(alphaServer, 0u);
  ASSERT_EQ(kill(static_cast<pid_t>(alphaServer), SIGKILL), 0);
  const auto closed = bravo.ui->WaitLine("event gap.LocalServiceStateChange=", 60000);
  ASSERT_TRUE(closed) << bravo.ui->Describe() << trace_.All();
  EXPECT_EQ(scenarios::ReadState(*closed).state, 0u);
  EXPECT_FALSE(std::filesystem::exists(share / "big.bin")) << trace_.All();

  ASSERT_TRUE(client->WriteLine("quit"));
  EXPECT_TRUE(client->WaitExit(60000)) << client->Describe();
  ASSERT_NO_FATAL_FAILURE(EndBravo(session));
}

}  // namespace
