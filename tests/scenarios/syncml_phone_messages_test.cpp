// SyncML 1.1 sessions of a scripted phone against the SyncML client engine of a machine that runs
// the shipped server with its synchronisation service: the phone is obex_request_peer (Debian's
// libopenobex, a process of its own) on a bridge machine whose TCP side becomes an RFCOMM link to
// the channel of the service's SyncML client record. It PUTs hand-written messages (package 0 in
// SyncEvolution's own 1.1 form, as XML or encoded by xml2wbxml) and GETs the answers, which
// wbxml2xml decodes and xmllint reads. The service's PIM (the object-store stand-in) and anchor
// log are read back from the machine's files. Real processes on the real clock; every wait is for
// an answer or an event.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/radio/sdp/uuid.h"
#include "platform/testing/poll_until.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/sync/testing/syncml_phone_messages.h"
#include "tests/scenarios/guarded_server.h"
#include "tests/scenarios/object_push_requests.h"
#include "tests/scenarios/radio_scenario_fixture.h"
#include "tests/scenarios/record_channel.h"
#include "tests/scenarios/syncevolution_peer.h"

namespace syncml_phone_messages {
namespace {

namespace fs = std::filesystem;
using platform::hosts::OSIF_TYPE_CONTACTS;
using platform::hosts::OSIF_TYPE_NOTES;
using platform::testing::ChildProcess;
using tarnwell::automation::testing::Ask;
using namespace tarnwell::sync_testing;

constexpr DWORD kWaitMs = 120000;
constexpr char kXml[] = "application/vnd.syncml+xml";
constexpr char kWbxml[] = "application/vnd.syncml+wbxml";

std::string Card(const std::string& name, const std::string& tel) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nTEL:" + tel + "\r\nEND:VCARD\r\n";
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- What xmllint reads in an answer ----

// A step to an element of the local name, whatever its namespace.
std::string E(const std::string& name) { return "*[local-name()='" + name + "']"; }

// xmllint's result for the XPath expression over the XML file.
std::string XPath(const fs::path& xml, const std::string& expression) {
  auto [ok, text] = syncml_interop::RunTool({"xmllint", "--xpath", expression, xml.string()});
  EXPECT_TRUE(ok) << expression << ": " << text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}
// The code of the answer's status for the command ("SyncHdr", "Alert", "Map", ...).
std::string StatusOf(const fs::path& xml, const std::string& cmd) {
  return XPath(xml, "string(//" + E("Status") + "[" + E("Cmd") + "='" + cmd + "']/" + E("Data") + ")");
}
std::string Text(const fs::path& xml, const std::string& steps) { return XPath(xml, "string(" + steps + ")"); }
int Count(const fs::path& xml, const std::string& steps) {
  return std::stoi("0" + XPath(xml, "count(" + steps + ")"));
}
const std::string kAlert = "/" + E("SyncML") + "/" + E("SyncBody") + "/" + E("Alert");

// ---- The phone ----

// obex_request_peer on the bridge's TCP port: each Connect is a new process and a new link. The
// messages it PUTs and GETs are files of its folder; an answer in WBXML is decoded beside it.
class ScriptedPhone {
 public:
  ScriptedPhone() : folder_(platform::testing::MakeTempDir("syncml-phone")) {}
  ~ScriptedPhone() {
    Hangup();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // The link and the CONNECT to the SyncML client's target; false (with a failure) when either fails.
  bool Connect(std::uint16_t port) {
    std::string error;
    peer_ = ChildProcess::Start({OBEX_REQUEST_PEER, std::to_string(port), "8192"}, {.folder = folder_}, &error);
    if (!peer_ || !peer_->WaitLine("ready", kWaitMs)) {
      ADD_FAILURE() << "the phone did not connect: " << (peer_ ? peer_->Describe() : error);
      return false;
    }
    const std::string answer = Send("connect 46:x:53594e434d4c2d53594e43");  // Target "SYNCML-SYNC"
    EXPECT_EQ(answer.substr(0, 8), "rsp=0x20") << answer;
    return answer.rfind("rsp=0x20", 0) == 0;
  }
  // DISCONNECT, and the process ends.
  void Hangup() {
    if (!peer_) return;
    Send("disconnect");
    Vanish();
  }
  // The process ends without a word: its link goes.
  void Vanish() {
    if (!peer_) return;
    peer_->WriteLine("quit");
    peer_->WaitExit(kWaitMs);
    peer_.reset();
  }

  // A PUT of the message with its Type; the answer line.
  std::string Put(const std::string& bytes, const char* type) {
    const std::string name = "put" + std::to_string(++count_);
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return Send(std::string("put 42:s:") + type + " body=" + name);
  }
  // A GET that asks for the type; the answer's file (decoded to XML when WBXML came), empty (with a
  // failure) when it was not answered 0x20.
  fs::path Get(const char* type) {
    const std::string name = "get" + std::to_string(++count_);
    const std::string answer = Send(std::string("get 42:s:") + type + " out=" + name);
    EXPECT_EQ(answer.substr(0, 8), "rsp=0x20") << answer;
    if (answer.rfind("rsp=0x20", 0) != 0) return {};
    if (std::string(type) == kXml) return folder_ / name;
    const auto decoded = syncml_interop::RunTool(
        {"wbxml2xml", "-m", "0", "-o", (folder_ / (name + ".xml")).string(), (folder_ / name).string()});
    EXPECT_TRUE(decoded.first) << decoded.second;
    return folder_ / (name + ".xml");
  }
  // A PUT of the XML message, encoded as WBXML 1.2 by xml2wbxml when `wbxml`, then the GET of the
  // answer; its XML file.
  fs::path Exchange(const std::string& xml, bool wbxml = false) {
    const char* type = wbxml ? kWbxml : kXml;
    const std::string put = Put(wbxml ? Wbxml(xml) : xml, type);
    EXPECT_EQ(put.substr(0, 8), "rsp=0x20") << put << "\n" << xml;
    return Get(type);
  }

  // The XML message as xml2wbxml encodes it (WBXML 1.2), with the document type it needs.
  std::string Wbxml(std::string xml) {
    const std::size_t root = xml.find("<SyncML");
    xml.insert(root, "<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.1//EN\" "
                     "\"http://www.syncml.org/docs/syncml_represent_v11_20020213.dtd\">");
    const fs::path in = folder_ / ("wbxml" + std::to_string(++count_) + ".xml"), out = in.string() + ".wbxml";
    std::ofstream(in, std::ios::binary) << xml;
    const auto encoded = syncml_interop::RunTool({"xml2wbxml", "-v", "1.2", "-o", out.string(), in.string()});
    EXPECT_TRUE(encoded.first) << encoded.second;
    return ReadBytes(out);
  }

 private:
  std::string Send(const std::string& request) {
    const std::string name = request.substr(0, request.find(' '));
    if (!peer_->WriteLine(request)) return "not written";
    return peer_->WaitLine(name + " ", kWaitMs).value_or("no answer: " + peer_->Describe());
  }

  fs::path folder_;
  std::unique_ptr<ChildProcess> peer_;
  int count_ = 0;
};

// The phone's package 2: statuses of the client's header and Alert (its Next anchor echoed), and
// its own Alert of the sync type with its anchors.
std::string Package2(const fs::path& p1, const std::string& code, const std::string& last, const std::string& next,
                     const std::string& meta = "") {
  const std::string alertId = Text(p1, kAlert + "/" + E("CmdID"));
  const std::string clientNext = Text(p1, kAlert + "//" + E("Next"));
  return Message(Header(2, meta), Status(1, 1, "0", "SyncHdr", "200") +
                                      Status(2, 1, alertId, "Alert", "200", AnchorItem(clientNext)) +
                                      ServerAlert(code, last, next));
}
// Package 4 with the commands of the phone's Sync.
std::string Package4(const std::string& commands) {
  return Message(Header(3), Status(1, 2, "0", "SyncHdr", "200") + Sync(commands));
}
// Package 6: the client's Map acknowledged.
std::string Package6(const fs::path& p5) {
  return Message(Header(4), Status(1, 3, "0", "SyncHdr", "200") +
                                Status(2, 3, Text(p5, "//" + E("Map") + "/" + E("CmdID")), "Map", "200"));
}

// ---- The PC ----

class SyncMlPhoneMessages : public scenarios::RadioScenarioFixture {
 protected:
  // B, the PC: the shipped server with its synchronisation service set to start, over the PIM
  // objects given, and a security client saying yes to its questions; A's radio searches B's
  // SyncML client record, and a bridge machine routes a TCP port to its channel.
  void StartPc(const std::vector<std::pair<DWORD, std::string>>& objects) {
    m_ = std::make_unique<Machines>();
    ASSERT_NO_FATAL_FAILURE(StartBravo(*m_, pc_, [&] {
      for (const auto& [type, text] : objects) ASSERT_FALSE(platform::hosts::FerrowAddItem(type, text).empty());
      tarnwell::CBTSYNCServiceCfg cfg;
      ASSERT_EQ(cfg.Read(), ERROR_SUCCESS);
      cfg.m_auto = 1;
      cfg.m_localStoreDirectory = "C:\\Sync\\";
      cfg.m_syncBusinessCards = cfg.m_syncNotes = 1;
      cfg.m_syncCalendarItems = cfg.m_syncEmailMessages = 0;
      cfg.m_authentication = cfg.m_encryption = 0;
      ASSERT_EQ(cfg.Save(), ERROR_SUCCESS);
      ASSERT_EQ(Ask(*pc_.ui, "call btm ResetConfiguration", "btm.ResetConfiguration="), "0x00000000");
    }));
    authoriser_ = std::make_unique<scenarios::ServerAuthoriser>(*pc_.security, "Sync");
    const auto radio = scenarios::OpenRadio(m_->alphaMachine, &m_->alphaAddr);
    ASSERT_TRUE(radio);
    const std::array<std::uint8_t, 16> record = {0, 0, 0, 2, 0, 0, 0x10, 0, 0x80, 0, 0, 2, 0xEE, 0, 0, 2};
    const std::uint8_t channel =
        scenarios::RecordChannel(*radio, m_->bravoAddr, *platform::radio::sdp::Uuid::FromBytes(record), kWaitMs);
    ASSERT_NE(channel, 0) << trace_.All();
    std::string error;
    bridge_ = scenarios::StartBridge(m_->bravoAddr, "Phone", {channel}, "", std::nullopt, &error);
    ASSERT_TRUE(bridge_.process) << error;
  }

  // The bridge, the clients and the server end, then the machines' radio services.
  void TearDown() override {
    bridge_.process.reset();
    authoriser_.reset();
    if (pc_.server) {
      platform::SetMachineRoot(m_->bravoMachine.root());
      EndClientsAndServer({pc_.ui.get(), pc_.security.get()}, pc_.server);
    }
    pc_ = Bravo{};
    m_.reset();
    RadioScenarioFixture::TearDown();
  }

  std::vector<std::string> Pim(DWORD type) {
    platform::SetMachineRoot(m_->bravoMachine.root());
    std::vector<std::string> items = platform::hosts::FerrowItems(type);
    std::sort(items.begin(), items.end());
    return items;
  }
  // The engine's anchor log of the phone's contacts, "<none>" while there is none.
  std::string AnchorLog() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(m_->bravoMachine.root() / "drive_c" / "Sync", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 14 && name.substr(name.size() - 14) == "_pb_anchor.log") return ReadBytes(entry.path());
    }
    return "<none>";
  }

  std::uint16_t port() const { return bridge_.tcp.at(0); }

  std::unique_ptr<Machines> m_;
  Bravo pc_;
  std::unique_ptr<scenarios::ServerAuthoriser> authoriser_;
  scenarios::Bridge bridge_;
};

// A slow session in XML moves each side's contacts and writes the anchor log once the Map is
// acknowledged; a fast one in WBXML carries only the PC's edit. A phone gone mid-package changes
// no anchor, and the next session starts from those of the last complete one.
TEST_F(SyncMlPhoneMessages, SessionsInXmlAndWbxmlAndAPhoneGoneMidPackage) {
  ASSERT_NO_FATAL_FAILURE(StartPc({{OSIF_TYPE_CONTACTS, Card("Pc;One", "101")},
                                   {OSIF_TYPE_CONTACTS, Card("Pc;Two", "102")}}));
  ScriptedPhone phone;

  // Slow, XML: package 0 switches the client to XML; it answers with a slow Alert without anchors.
  ASSERT_TRUE(phone.Connect(port()));
  const fs::path p1 = phone.Exchange(InitialAlert());
  ASSERT_FALSE(p1.empty());
  EXPECT_EQ(StatusOf(p1, "SyncHdr"), "200");
  EXPECT_EQ(StatusOf(p1, "Alert"), "200");
  EXPECT_EQ(Text(p1, kAlert + "/" + E("Data")), "201");
  EXPECT_EQ(Text(p1, kAlert + "//" + E("Last")), "0");
  EXPECT_NE(Text(p1, kAlert + "//" + E("Next")), "");
  const fs::path p3 = phone.Exchange(Package2(p1, "201", "0", "1000"));
  ASSERT_FALSE(p3.empty());
  EXPECT_EQ(Count(p3, "//" + E("Sync") + "/" + E("Replace")), 2) << ReadBytes(p3);
  EXPECT_EQ(Text(p3, "//" + E("Status") + "[" + E("Cmd") + "='Alert']//" + E("Next")), "1000");
  const fs::path p5 = phone.Exchange(Package4(Add(6, "g1", Card("Phone;One", "201"))));
  ASSERT_FALSE(p5.empty());
  EXPECT_EQ(StatusOf(p5, "Add"), "201") << ReadBytes(p5);
  EXPECT_EQ(Count(p5, "//" + E("Map") + "/" + E("MapItem")), 1);
  EXPECT_EQ(Text(p5, "//" + E("MapItem") + "/" + E("Target") + "/" + E("LocURI")), "g1");
  EXPECT_NE(Text(p5, "//" + E("MapItem") + "/" + E("Source") + "/" + E("LocURI")), "");
  EXPECT_EQ(AnchorLog().find("ANCHOR"), std::string::npos) << "written only once the Map is acknowledged";
  EXPECT_EQ(phone.Put(Package6(p5), kXml).substr(0, 8), "rsp=0x20");
  phone.Hangup();
  const std::string anchors = AnchorLog();
  EXPECT_NE(anchors.find("DEVICE-ANCHOR:1000\r\n"), std::string::npos) << anchors;
  EXPECT_EQ(Pim(OSIF_TYPE_CONTACTS).size(), 3u);

  // Fast, WBXML: only the PC's edit travels.
  platform::SetMachineRoot(m_->bravoMachine.root());
  ASSERT_TRUE(platform::hosts::FerrowModifyItem(OSIF_TYPE_CONTACTS, 1, Card("Pc;One", "999")));
  ASSERT_TRUE(phone.Connect(port()));
  const fs::path q1 = phone.Exchange(InitialAlert(), true);
  ASSERT_FALSE(q1.empty());
  EXPECT_EQ(StatusOf(q1, "SyncHdr"), "200");
  EXPECT_EQ(Text(q1, kAlert + "/" + E("Data")), "200");
  const std::string last = Text(q1, kAlert + "//" + E("Last"));
  EXPECT_NE(last, "0");
  const fs::path q3 = phone.Exchange(Package2(q1, "200", "1000", "1001"), true);
  ASSERT_FALSE(q3.empty());
  EXPECT_EQ(Count(q3, "//" + E("Sync") + "/" + E("Replace")), 1) << ReadBytes(q3);
  EXPECT_NE(ReadBytes(q3).find("TEL:999"), std::string::npos);
  const fs::path q5 = phone.Exchange(Package4(""), true);
  ASSERT_FALSE(q5.empty());
  EXPECT_EQ(StatusOf(q5, "Sync"), "200") << ReadBytes(q5);
  EXPECT_EQ(phone.Put(phone.Wbxml(Package6(q5)), kWbxml).substr(0, 8), "rsp=0x20");
  phone.Hangup();
  const std::string fast = AnchorLog();
  EXPECT_NE(fast.find("DEVICE-ANCHOR:1001\r\n"), std::string::npos) << fast;

  // Gone after its package 4 was taken, before the client's answer: the anchors stay.
  ASSERT_TRUE(phone.Connect(port()));
  const fs::path r1 = phone.Exchange(InitialAlert());
  ASSERT_FALSE(r1.empty());
  ASSERT_FALSE(phone.Exchange(Package2(r1, "200", "1001", "1002")).empty());
  EXPECT_EQ(phone.Put(Package4(Add(6, "g2", Card("Phone;Two", "202"))), kXml).substr(0, 8), "rsp=0x20");
  phone.Vanish();
  ASSERT_TRUE(phone.Connect(port()));
  const fs::path s1 = phone.Exchange(InitialAlert());
  ASSERT_FALSE(s1.empty());
  EXPECT_EQ(Text(s1, kAlert + "/" + E("Data")), "200");
  EXPECT_EQ(Text(s1, kAlert + "//" + E("Last")), Text(q1, kAlert + "//" + E("Next")))
      << "the last complete session's anchor";
  phone.Hangup();
  EXPECT_EQ(AnchorLog(), fast);
}

// Notes travel as text/vnote; an object larger than half the phone's MaxMsgSize goes in chunks
// (Size in the first, MoreData in all but the last), each taken with 213.
TEST_F(SyncMlPhoneMessages, NotesAsVNotesAndALargeContactInChunks) {
  const std::string big = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Big;One\r\nNOTE:" + std::string(2900, 'x') +
                          "\r\nEND:VCARD\r\n";
  ASSERT_NO_FATAL_FAILURE(StartPc({{OSIF_TYPE_NOTES, "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:buy milk\r\nEND:VNOTE\r\n"},
                                   {OSIF_TYPE_CONTACTS, big}}));
  ScriptedPhone phone;

  ASSERT_TRUE(phone.Connect(port()));
  const fs::path n1 = phone.Exchange(InitialAlert("", "Notes", "text/vnote"));
  ASSERT_FALSE(n1.empty());
  EXPECT_EQ(Text(n1, kAlert + "//" + E("Target") + "/" + E("LocURI")), "Notes");
  const fs::path n3 = phone.Exchange(Package2(n1, "201", "0", "1000"));
  ASSERT_FALSE(n3.empty());
  EXPECT_EQ(Text(n3, "//" + E("Replace") + "//" + E("Type")), "text/vnote") << ReadBytes(n3);
  EXPECT_NE(Text(n3, "//" + E("Replace") + "//" + E("Data")).find("BODY:buy milk"), std::string::npos);
  const fs::path n5 = phone.Exchange(Package4(
      "<Add><CmdID>6</CmdID><Meta><Type xmlns=\"syncml:metinf\">text/vnote</Type></Meta><Item><Source><LocURI>n1"
      "</LocURI></Source><Data>BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:call home\r\nEND:VNOTE\r\n</Data></Item></Add>"));
  ASSERT_FALSE(n5.empty());
  EXPECT_EQ(StatusOf(n5, "Add"), "201") << ReadBytes(n5);
  phone.Hangup();
  const std::vector<std::string> notes = Pim(OSIF_TYPE_NOTES);
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                          [](const std::string& note) { return note.find("BODY:call home") != std::string::npos; }))
      << ::testing::PrintToString(notes);

  ASSERT_TRUE(phone.Connect(port()));
  const fs::path c1 = phone.Exchange(InitialAlert(MaxMsgSize(1500)));
  ASSERT_FALSE(c1.empty());
  fs::path answer = phone.Exchange(Package2(c1, "201", "0", "1000", MaxMsgSize(1500)));
  std::string assembled;
  std::vector<int> moreData;  // per chunk
  for (int msg = 3; msg < 20 && !answer.empty(); ++msg) {
    const std::string replace = "//" + E("Replace");
    if (Count(answer, replace) == 1) {
      EXPECT_LE(fs::file_size(answer), 1500u);
      EXPECT_EQ(Count(answer, replace + "//" + E("Size")), moreData.empty() ? 1 : 0) << ReadBytes(answer);
      moreData.push_back(Count(answer, replace + "//" + E("MoreData")));
      assembled += Text(answer, replace + "//" + E("Data"));
    }
    if (Count(answer, "//" + E("Final")) == 1) break;
    answer = phone.Exchange(Message(Header(msg, MaxMsgSize(1500)), Status(1, msg - 1, "0", "SyncHdr", "200") +
                                                                     Status(2, msg - 1, "9", "Replace", "213"),
                                    false));
  }
  phone.Hangup();
  ASSERT_GE(moreData.size(), 3u);
  EXPECT_EQ(std::vector<int>(moreData.begin(), moreData.end() - 1), std::vector<int>(moreData.size() - 1, 1));
  EXPECT_EQ(moreData.back(), 0);
  EXPECT_NE(assembled.find(std::string(2900, 'x')), std::string::npos) << assembled.size();
  EXPECT_NE(assembled.find("END:VCARD"), std::string::npos);
}

}  // namespace
}  // namespace syncml_phone_messages
