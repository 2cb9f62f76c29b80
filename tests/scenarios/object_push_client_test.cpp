// The object-push client of the shipped server, driven by an automation client through
// Tarnwell.BTOPPApi: pushes to Debian's obex_tcp (a real receiver, behind an inward bridge in a
// network namespace of their own) arrive whole, and an exchange's pull, which obex_tcp does not
// answer, is reported. Real clock and real processes; every wait is for an event.
#include <gtest/gtest.h>

#include <functional>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/files/files.h"
#include "platform/radio/service/bridged_peers.h"
#include "tarnwell/automation/client/client_process.h"
#include "tarnwell/config/service_cfg.h"
#include "tests/scenarios/object_push_requests.h"
#include "tests/scenarios/radio_scenario_fixture.h"

namespace {

using platform::radio::bridged::StartBridgedObexTcp;
using scenarios::ClassGuidHex;
using scenarios::ClientProcess;
using scenarios::ExchangeFolder;
using scenarios::HexBytes;
using scenarios::LastField;
using scenarios::ObjectPushRequest;
using tarnwell::automation::testing::Ask;

class ObjectPushClient : public scenarios::RadioScenarioFixture {};

std::vector<char> Pattern(std::size_t n) {
  std::vector<char> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 13 + i / 509);
  return bytes;
}

// A file on the process's machine (A's), made through the Windows calls.
void MakeWindowsFile(const std::u16string& path, const std::vector<char>& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  if (!bytes.empty()) {
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  }
  CloseHandle(h);
}

std::vector<char> ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ObjectPushClient, PushesReachDebiansObexTcpWholeAndItsMissingGetIsReported) {
  Machines m;
  ClientProcess client;
  ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m, tarnwell::testing::MachineRadio::kOwnStack, 1, {&client}));
  ASSERT_TRUE(scenarios::CreateWithEvents(*client, "opp", "Tarnwell.BTOPPApi")) << client->Describe();
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Push", nullptr));
  const std::string objectPush = ClassGuidHex(0x1105);

  // A receiver of its own for each request: obex_tcp serves one connection and ends.
  const std::filesystem::path folder = platform::testing::MakeTempDir("obex-tcp");
  std::string error;
  platform::radio::bridged::BridgedObexftpd receiver;
  std::string peer;
  auto newReceiver = [&] {
    receiver = StartBridgedObexTcp(folder, &error);
    peer = receiver.process ? HexBytes(receiver.address) : "";
    return receiver.process != nullptr;
  };
  struct Case {
    const char* name;
    std::size_t size;
  };
  for (const Case& c : {Case{"large.bin", 200 * 1024}, Case{"one.bin", 1}}) {
    const std::vector<char> object = Pattern(c.size);
    const std::u16string path = u"C:\\Push\\" + platform::text::Utf8ToUtf16(c.name);
    ASSERT_NO_FATAL_FAILURE(MakeWindowsFile(path, object));
    ASSERT_TRUE(newReceiver()) << error;
    const auto pushed = ObjectPushRequest(
        *client, "call opp OPP_Push " + peer + " " + objectPush + " \"Object Push\" \"C:\\Push\\" + c.name + "\" &0",
        "opp.OPP_Push=", "0x00000000 out5=1", "event opp.OnPush=");
    ASSERT_TRUE(pushed) << client->Describe() << trace_.All();
    EXPECT_EQ(LastField(*pushed), "0") << *pushed << trace_.All();
    EXPECT_NE(pushed->find(std::string("C:\\Push\\") + c.name), std::string::npos) << *pushed;
    // obex_tcp has the object once it has answered the last PUT.
    EXPECT_EQ(ReadHostFile(folder / c.name), object) << c.name;
  }

  // An exchange: the card is pushed, obex_tcp answers the GET 0x51, and the exchange reports it.
  {
    const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;John\r\nFN:John Doe\r\nEND:VCARD\r\n";
    ASSERT_NO_FATAL_FAILURE(MakeWindowsFile(u"C:\\Push\\me.vcf", std::vector<char>(card.begin(), card.end())));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Cards", nullptr));
    ASSERT_TRUE(newReceiver()) << error;
    const auto exchanged = ObjectPushRequest(*client,
                                             "call opp OPP_Exchange " + peer + " " + objectPush +
                                                 " \"Object Push\" \"C:\\Push\\me.vcf\" \"C:\\Cards\" &0",
                                             "opp.OPP_Exchange=", "0x00000000 out6=1", "event opp.OnExchange=");
    ASSERT_TRUE(exchanged) << client->Describe() << trace_.All();
    EXPECT_EQ(LastField(*exchanged), std::to_string(static_cast<LONG>(0x8100012F))) << *exchanged;
    EXPECT_EQ(ReadHostFile(folder / "me.vcf"), std::vector<char>(card.begin(), card.end()));
  }
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get()}, m.server));
  receiver.process.reset();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// A pushes a megabyte to B, which runs the server too: B's inbox holds it whole, and A's client
// hears of its progress no more often than every 250 ms; then a connection opened for three
// pushes delivers each and closes.
TEST_F(ObjectPushClient, AMegabyteAndThePushesOfAnOpenConnectionReachAnotherMachine) {
  Machines m;
  Bravo bravo;
  ASSERT_NO_FATAL_FAILURE(StartBravo(m, bravo));
  scenarios::ServerAuthoriser authoriser(*bravo.security);

  // A: the server and a client with the object push object.
  ClientProcess client;
  ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m, tarnwell::testing::MachineRadio::kOwnStack, 1, {&client}));
  ASSERT_TRUE(scenarios::CreateWithEvents(*client, "opp", "Tarnwell.BTOPPApi")) << client->Describe();
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Push", nullptr));
  const std::vector<char> object = Pattern(1 << 20);
  ASSERT_NO_FATAL_FAILURE(MakeWindowsFile(u"C:\\Push\\big.bin", object));

  const auto start = std::chrono::steady_clock::now();
  const auto pushed = ObjectPushRequest(*client,
                                        "call opp OPP_Push " + HexBytes(m.bravoAddr) + " " + ClassGuidHex(0x1105) +
                                            " \"PIM Item Transfer\" \"C:\\Push\\big.bin\" &0",
                                        "opp.OPP_Push=", "0x00000000 out5=1", "event opp.OnPush=");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(pushed) << client->Describe() << trace_.All();
  EXPECT_EQ(LastField(*pushed), "0") << *pushed << trace_.All();
  EXPECT_GE(authoriser.answered(), 1) << bravo.security->Describe();
  EXPECT_EQ(authoriser.failed(), 0) << bravo.security->Describe();
  EXPECT_EQ(ReadHostFile(ExchangeFolder(m.bravoMachine.root()) / "big.bin"), object);
  // Progress: at least one report, and no more than one per 250 ms of the transfer (and the last).
  std::size_t reports = 0;
  for (std::size_t at = client->Output().find("event opp.OnProgress="); at != std::string::npos;
       at = client->Output().find("event opp.OnProgress=", at + 1))
    ++reports;
  EXPECT_GE(reports, 1u);
  EXPECT_LE(reports, static_cast<std::size_t>(took.count() / 250 + 2)) << took.count() << " ms";

  // A connection kept open for three pushes, then closed.
  const auto opened = ObjectPushRequest(*client,
                                        "call opp OPP_Open " + HexBytes(m.bravoAddr) + " " + ClassGuidHex(0x1105) +
                                            " \"PIM Item Transfer\" &0",
                                        "opp.OPP_Open=", "0x00000000 out4=1", "event opp.OnOpen=");
  ASSERT_TRUE(opened) << client->Describe() << trace_.All();
  EXPECT_EQ(LastField(*opened), "0") << *opened;
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    const std::string text = std::string("object ") + name;
    ASSERT_NO_FATAL_FAILURE(
        MakeWindowsFile(u"C:\\Push\\" + platform::text::Utf8ToUtf16(name), std::vector<char>(text.begin(), text.end())));
    EXPECT_EQ(Ask(*client, std::string("call opp OPP_PushEx \"C:\\Push\\") + name + "\"", "opp.OPP_PushEx="), "0x00000000");
    const auto pushedEx = client->WaitLine("event opp.OnPushEx=", 60000);
    ASSERT_TRUE(pushedEx) << client->Describe() << trace_.All();
    EXPECT_EQ(LastField(*pushedEx), "0") << *pushedEx;
    EXPECT_EQ(ReadHostFile(ExchangeFolder(m.bravoMachine.root()) / name),
              std::vector<char>(text.begin(), text.end()));
  }
  EXPECT_EQ(Ask(*client, "call opp OPP_Close 1", "opp.OPP_Close="), "0x00000000");
  const auto closed = client->WaitLine("event opp.OnClose=", 60000);
  ASSERT_TRUE(closed) << client->Describe() << trace_.All();
  EXPECT_EQ(LastField(*closed), "0") << *closed;

  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get()}, m.server));
  platform::SetMachineRoot(m.bravoMachine.root());
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({bravo.ui.get(), bravo.security.get()}, bravo.server));
}

// A push aborted in the middle: a push asked for meanwhile is refused as busy, both of A's clients
// hear how it ended, and B keeps nothing of the object. Then an exchange brings B's card (sent on
// request) into A's folder.
TEST_F(ObjectPushClient, AnAbortedPushLeavesNothingOnBAndAnExchangeBringsBsCard) {
  Machines m;
  Bravo bravo;
  const std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Bravo;Bea\r\nFN:Bea Bravo\r\nTEL:+15559876\r\nEND:VCARD\r\n";
  ASSERT_NO_FATAL_FAILURE(StartBravo(m, bravo, [&] {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Card", nullptr));
    MakeWindowsFile(u"C:\\Card\\bea.vcf", std::vector<char>(card.begin(), card.end()));
    tarnwell::CBTOPPServiceCfg cfg;
    ASSERT_EQ(cfg.Read(), ERROR_SUCCESS);
    cfg.m_acceptBusinessCards = 1;
    cfg.m_sendBusinessCardOnRequest = 1;
    cfg.m_defaultBusinessCard = "FILE:C:\\Card\\bea.vcf";
    ASSERT_EQ(cfg.Save(), ERROR_SUCCESS);
  }));
  scenarios::ServerAuthoriser authoriser(*bravo.security);
  ClientProcess client, watcher;
  ASSERT_NO_FATAL_FAILURE(
      StartServerAndClients(m, tarnwell::testing::MachineRadio::kOwnStack, 1, {&client, &watcher}));
  for (ClientProcess* c : {&client, &watcher})
    ASSERT_TRUE(scenarios::CreateWithEvents(**c, "opp", "Tarnwell.BTOPPApi")) << (*c)->Describe();
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Push", nullptr));
  ASSERT_NO_FATAL_FAILURE(MakeWindowsFile(u"C:\\Push\\big.bin", Pattern(64 << 20)));
  ASSERT_NO_FATAL_FAILURE(MakeWindowsFile(u"C:\\Push\\small.txt", {'s'}));
  const std::string target = HexBytes(m.bravoAddr) + " " + ClassGuidHex(0x1105) + " \"PIM Item Transfer\" ";

  // The push is under way once its first progress is heard (a search that failed at once is asked
  // again, as in ObjectPushRequest).
  std::optional<std::string> heard;
  for (int attempt = 0; attempt < 50; ++attempt) {
    ASSERT_EQ(Ask(*client, "call opp OPP_Push " + target + "\"C:\\Push\\big.bin\" &0", "opp.OPP_Push="),
              "0x00000000 out5=1")
        << client->Describe();
    heard = client->WaitLine("event opp.On", 60000);  // the rest of the line: "Progress=..." or "Push=..."
    if (!heard || heard->rfind("Push=", 0) != 0 ||
        LastField(*heard) != std::to_string(static_cast<LONG>(0x81000181)))
      break;
  }
  ASSERT_TRUE(heard && heard->rfind("Progress=", 0) == 0)
      << client->Describe() << trace_.All();
  // A push of the second client's object meanwhile: busy, and that object has no handle yet.
  EXPECT_EQ(Ask(*watcher, "call opp OPP_Push " + target + "\"C:\\Push\\small.txt\" &0", "opp.OPP_Push="),
            "0x81000124 out5=0");
  EXPECT_EQ(Ask(*client, "call opp OPP_Abort 1", "opp.OPP_Abort="), "0x00000000");
  // The abort ends the push: with a PUT outstanding (nearly always) the session is closed at once
  // and the push reports the transmission ended (0x8100012A); between two PUTs the ABORT goes out
  // and OnAbort carries 0. Every client's object hears it.
  const std::string closed = "Push=1," , transmitEnded = std::to_string(static_cast<LONG>(0x8100012A));
  for (ClientProcess* c : {&client, &watcher}) {
    std::optional<std::string> end;
    do end = (*c)->WaitLine("event opp.On", 60000);
    while (end && end->rfind("Progress=", 0) == 0);
    ASSERT_TRUE(end) << (*c)->Describe() << trace_.All();
    if (end->rfind("Abort=", 0) == 0) {
      EXPECT_EQ(LastField(*end), "0") << *end;
    } else {
      EXPECT_TRUE(end->rfind(closed, 0) == 0 && LastField(*end) == transmitEnded) << *end;
    }
  }
  EXPECT_NE(watcher->Output().find("event opp.OnProgress="), std::string::npos) << watcher->Describe();
  EXPECT_EQ(std::filesystem::file_size(m.alphaMachine.root() / "drive_c" / "Push" / "big.bin"), 64u << 20)
      << "the pushed file itself stays";

  // The exchange is B's next session: B ended the aborted one before it.
  const std::string mine = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Alpha;Al\r\nFN:Al Alpha\r\nEND:VCARD\r\n";
  ASSERT_NO_FATAL_FAILURE(MakeWindowsFile(u"C:\\Push\\me.vcf", std::vector<char>(mine.begin(), mine.end())));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Cards", nullptr));
  const auto exchanged = ObjectPushRequest(*client,
                                           "call opp OPP_Exchange " + target + "\"C:\\Push\\me.vcf\" \"C:\\Cards\" &0",
                                           "opp.OPP_Exchange=", "0x00000000 out6=1", "event opp.OnExchange=");
  ASSERT_TRUE(exchanged) << client->Describe() << trace_.All();
  EXPECT_EQ(LastField(*exchanged), "0") << *exchanged << trace_.All();
  EXPECT_EQ(ReadHostFile(m.alphaMachine.root() / "drive_c" / "Cards" / "Bea Bravo.vcf"),
            std::vector<char>(card.begin(), card.end()));
  EXPECT_EQ(ReadHostFile(ExchangeFolder(m.bravoMachine.root()) / "Al Alpha.vcf"),
            std::vector<char>(mine.begin(), mine.end()));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m.bravoMachine.root() / "drive_c"))
    EXPECT_NE(entry.path().filename(), "big.bin") << entry.path();

  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({client.get(), watcher.get()}, m.server));
  platform::SetMachineRoot(m.bravoMachine.root());
  ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({bravo.ui.get(), bravo.security.get()}, bravo.server));
}

}  // namespace
