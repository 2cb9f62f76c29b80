// The SyncML client engine against a scripted phone: the OBEX engine's test client over the
// loopback ports PUTs hand-written SyncML messages (and notifications) and GETs the answers, with
// the object-store stand-in as the PIM. Sessions slow then fast, objects in chunks, credentials
// asked of the user and the phone's first message replayed, refused and broken input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/hosts/ferrow_store.h"
#include "platform/kernel/debug_output.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/trace.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/obex/port_loopback.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/smlengine/syncml_engines.h"
#include "tarnwell/sync/syncml_client/smlc_engine.h"
#include "tarnwell/sync/testing/syncml_phone_messages.h"

namespace tarnwell {

namespace {

using namespace platform::hosts;
using obex_testing::Bytes;
using obex_testing::Seen;
using namespace sync_testing;

constexpr char16_t kCaps[] = u"C:\\Program Files\\Corvane\\Tarnwell\\";
constexpr const char* kServerId = sync_testing::kPhoneServerId;

// The name goes into N as it stands, so a caller writes the semicolon between its parts. The
// number has a default so that a test can change it alone and look for it later: the fast session
// is recognised by TEL:999 where the item had TEL:123.
std::string Card(const std::string& name, const std::string& tel = "123") {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nTEL:" + tel + "\r\nEND:VCARD\r\n";
}
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string ReadFile(const std::u16string& path) {
  if (!btIsFile(path.c_str())) return "<none>";
  BYTE error = 0;
  FILE* f = btOpenFile(path.c_str(), u"rb", &error);
  std::string bytes;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  btCloseFile(f);
  return bytes;
}

// A server-alerted notification, SyncML 1.2: digest, header, records (type, content type, URI).
Bytes Notification(int version = 12, const std::string& uri = "Contacts", UINT32 ctype = 7, int records = 1) {
  // Sixteen filler bytes fill the digest's place. The unpacker's data begins after them, so its
  // data[0] is b[16].
  Bytes b(16, 0xAB);
  // The version has ten bits: the upper eight go here and the lower two at the top of the next
  // byte. For 12 that gives 3 and then 0x18, the rest of which is user interface mode 1 and
  // initiator 1; the unpacker gets back (3 << 2) | 0 = 12. For 11 the bytes are 2 and 0xD8, read
  // as (2 << 2) | 3 = 11, which it refuses.
  b.push_back(static_cast<BYTE>(version >> 2));
  b.push_back(static_cast<BYTE>(((version & 3) << 6) | (1 << 4) | (1 << 3)));
  // The first three bytes are ones the unpacker skips, and the last two are the session id, high
  // byte first, here 1.
  b.insert(b.end(), {0, 0, 0, 0x00, 0x01});
  b.push_back(static_cast<BYTE>(std::strlen(kServerId)));
  b.insert(b.end(), kServerId, kServerId + std::strlen(kServerId));
  // The number of records sits in the upper four bits, so one record is 0x10. With none, the byte
  // is 0 and the unpacker refuses the notification, which a broken case below relies on.
  b.push_back(static_cast<BYTE>(records << 4));
  for (int i = 0; i < records; ++i) {
    // The sync type fills the upper four bits (6 becomes 0x60), then come three bytes of content
    // type, high byte first, and one byte of URI length, so a URI here can have at most 255 bytes.
    // Content type 7 with "Contacts" gives 60 00 00 07 08 before the text.
    b.insert(b.end(), {static_cast<BYTE>(6 << 4), static_cast<BYTE>(ctype >> 16), static_cast<BYTE>(ctype >> 8),
                       static_cast<BYTE>(ctype), static_cast<BYTE>(uri.size())});
    b.insert(b.end(), uri.begin(), uri.end());
  }
  return b;
}

// The first capture of the pattern in the text ("" when none).
std::string Find(const std::string& text, const std::string& pattern) {
  // The pattern must hold a capture group, since group 1 is what comes back; "" can mean no match
  // or an empty capture. A dot does not match a line break in this regex grammar, so a pattern
  // that has to cross an object's lines needs [^<]* or [\s\S] there instead.
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}
std::vector<std::string> FindAll(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  // The iterator refers to this regex and to the text while it walks, so the regex has a name of
  // its own and outlives the loop; a temporary one would not do.
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

// A WBXML message as XML, through libwbxml's decoder ("" when it fails).
std::string WbxmlToXml(const std::string& wbxml) {
  const char* dir = std::getenv("PLATFORM_TEST_TMP");
  // The process id in the name keeps test programs running side by side off each other's files.
  // The other direction uses its own prefix, so the two conversions do not share a file either.
  const std::string base = std::string(dir != nullptr ? dir : "/tmp") + "/smlc_" + std::to_string(::getpid());
  std::FILE* f = std::fopen((base + ".wbxml").c_str(), "wb");
  if (f == nullptr) return "";
  std::fwrite(wbxml.data(), 1, wbxml.size(), f);
  std::fclose(f);
  // Mode 0 writes compact XML with no indentation. The patterns in the tests count on that:
  // "<Map><CmdID>" would not match if white space stood between the two tags.
  const std::string command = "wbxml2xml -m 0 -o " + base + ".xml " + base + ".wbxml >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  std::string xml;
  if (std::FILE* in = std::fopen((base + ".xml").c_str(), "rb")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) xml.append(chunk, n);
    std::fclose(in);
  }
  std::remove((base + ".wbxml").c_str());
  std::remove((base + ".xml").c_str());
  return xml;
}

// An XML message as WBXML 1.2, through libwbxml's encoder (empty when it fails).
Bytes XmlToWbxml(const std::string& xml) {
  const char* dir = std::getenv("PLATFORM_TEST_TMP");
  const std::string base = std::string(dir != nullptr ? dir : "/tmp") + "/smlc_in_" + std::to_string(::getpid());
  std::FILE* f = std::fopen((base + ".xml").c_str(), "wb");
  if (f == nullptr) return {};
  std::fwrite(xml.data(), 1, xml.size(), f);
  std::fclose(f);
  // The 1.2 here is the version of WBXML, not of SyncML. The encoder learns the SyncML version
  // from the message's document type, which is why the WBXML test inserts one before encoding.
  const std::string command = "xml2wbxml -v 1.2 -o " + base + ".wbxml " + base + ".xml >/dev/null 2>&1";
  Bytes wbxml;
  if (std::system(command.c_str()) == 0) {
    if (std::FILE* in = std::fopen((base + ".wbxml").c_str(), "rb")) {
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) wbxml.insert(wbxml.end(), chunk, chunk + n);
      std::fclose(in);
    }
  }
  std::remove((base + ".wbxml").c_str());
  std::remove((base + ".xml").c_str());
  return wbxml;
}

// A message captured from SyncEvolution (tarnwell/sync/interop/fixtures).
Bytes Captured(const std::string& name) {
  Bytes bytes;
  // A file that cannot be opened gives empty bytes and no error. Callers must check for that, and
  // the thousand-card test uses it to find the end of its numbered messages.
  if (std::FILE* in = std::fopen((std::string(SYNCML_FIXTURES) + "/" + name).c_str(), "rb")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(in);
  }
  return bytes;
}

// The first Status for the command in a decoded message ("" when none).
std::string StatusFor(const std::string& xml, const std::string& cmd) {
  // A Cmd element belongs to a Status, so the search finds the command's name first and then goes
  // back to the nearest opening tag and on to the closing one. The text returned keeps "<Status>"
  // and leaves out "</Status>", so a Find on it cannot stray into the Status of another command.
  const std::size_t at = xml.find("<Cmd>" + cmd + "</Cmd>");
  if (at == std::string::npos) return "";
  const std::size_t begin = xml.rfind("<Status>", at), end = xml.find("</Status>", at);
  return begin == std::string::npos || end == std::string::npos ? "" : xml.substr(begin, end - begin);
}

// ---- what the engine's callbacks saw ----

struct Calls {
  int opens = 0;
  int closes = 0;
  // The retry argument of each credential question, in the order asked: 0 for the first question,
  // 1 once the phone has refused what the user gave.
  std::vector<UINT8> authRetries;
  // Kept from the latest question so that the test can play the user and answer when it chooses.
  // It is null until a question has come, so a test checks for the waiting state before calling
  // it.
  tOAPP_SYNC_AUTH_CB answer = nullptr;
};
// The engine takes plain function pointers, so what they record has to be global. SetUp resets it
// for each test, and the test of cancelled questions resets it again for each of its cases.
Calls g_calls;

BYTE OnOpen(const BYTE* /*peer*/, PORT_HANDLE /*port*/) {
  ++g_calls.opens;
  return 1;
}
void OnClose(UINT32 /*status*/) { ++g_calls.closes; }
// Records the question and returns without answering it. That leaves the engine in
// BTSMLC_STATE_WAIT_UI, with the phone's PUT unanswered, until the test calls the stored function;
// the tests pass 0 back as the context.
UINT8 OnAuth(UINT32 /*context*/, UINT8 retry, const BYTE* /*peer*/, tOAPP_SYNC_AUTH_CB answer) {
  g_calls.authRetries.push_back(retry);
  g_calls.answer = answer;
  return 0;
}

// What the phone got for one request. The type keeps its closing zero byte, so a comparison has to
// add '\0' to the expected text.
struct Answer {
  tOBEX_RSP_CODE rsp = 0;
  std::string body;
  std::string type;
};

// Plays the phone and the application around a real engine in one process. A test calls Start,
// then Phone for a connection, then moves through the packages with Exchange, ToPackage3,
// ToPackage5 and Finish, and ends with Hangup. Requests are carried out during Settle, so a state
// or an answer is read after it. Most helpers check the engine's state as they go, so a session
// out of step fails near its cause.
class SmlClient : public obex_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterFerrowLibrary();
    FerrowClear();
    // A folder of its own: the machine's disk outlives the test and the test program.
    static int tests = 0;
    // The process id separates test programs and the counter separates the tests of one program.
    // With a folder used before, an old anchor log could make a first session fast where the test
    // expects a slow one.
    const std::string name = "C:\\Sync" + std::to_string(::getpid()) + "_" + std::to_string(++tests);
    folder_.assign(name.begin(), name.end());
    btCreateFolder(folder_.c_str(), nullptr);
    g_calls = Calls{};
    RegisterClient();
    // The engine's trace, shown with a failure (SMLC_TRACE=1 shows it always).
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    const DWORD on = 1;
    RegSetValueExA(key, "TarnwellTrace", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(key);
    TraceInit();
    // The trace has to be on for more than showing failures: the credentials test searches the
    // debug output for the password, and that search would prove nothing if no line had been
    // written.
    SetTraceLevel(TRACE_MODULE_SYNC, 4);
    // Drops what was written before this point, so that the lines printed or searched later belong
    // to this test.
    platform::kernel::ClearDebugOutput();
  }
  void TearDown() override {
    // The trace is printed before the client is stopped, so it ends with the test's own work and
    // not with the shutdown.
    if (HasFailure() || std::getenv("SMLC_TRACE") != nullptr)
      for (const std::string& line : platform::kernel::DebugOutput()) std::printf("%s\n", line.c_str());
    // The stop takes effect during Settle, so the state is checked after it. A client that a test
    // has already stopped must also end in BTSMLC_STATE_INIT, as happens after the test of
    // cancelled questions, which stops it once per case.
    BTSML_StopClient();
    Settle();
    EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_INIT);
    EngineTest::TearDown();
    FerrowClear();
  }

  // Starts the client and waits until its server is registered. The call's 0 says just that the
  // start was taken; whether the channel could be had shows after Settle, as BTSMLC_STATE_WAIT or,
  // when it was taken, BTSMLC_STATE_STOP. An ASSERT that fails here leaves this helper and not the
  // test that called it.
  void Start(BYTE types = 0x15) {
    ASSERT_EQ(BTSML_StartClient(20, obex_testing::kScn, (folder_ + u"\\").c_str(), (folder_ + u"\\cfg").c_str(), kCaps,
                                types, OnOpen, OnClose, nullptr, nullptr, OnAuth),
              0u);
    Settle();
    ASSERT_EQ(btsmlc_cb.state, BTSMLC_STATE_WAIT);
  }
  tOBEX_HANDLE Phone() {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_TARGET;
    h->target_count = 1;
    // The length of "SYNCML-SYNC" without a closing zero: the Target is counted bytes, unlike the
    // Type header, whose length includes its zero. The client must send the same bytes back as its
    // Who.
    h->target[0].len = 11;
    h->target[0].p_value = obex_testing::GkiBytes(BytesOf("SYNCML-SYNC"));
    const tOBEX_HANDLE session = Connect(h);
    const Seen open = LastClient();
    EXPECT_EQ(open.rsp, OBEX_RSP_OK);
    EXPECT_EQ(Text(open.who), "SYNCML-SYNC");
    EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_PACKAGE_0);
    return session;
  }
  // After the connection ends the client has to be back in BTSMLC_STATE_WAIT, ready for the next
  // phone, however far the session had come. Many tests hang up in the middle of one and rely on
  // this.
  void Hangup(tOBEX_HANDLE session) {
    OBEX_CloseReq(client_, session, nullptr);
    Settle();
    EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_WAIT);
  }

  // A PUT of one message in packets of at most `packet` bytes (all in one when 0); the answer to
  // the last packet. With a type, the first packet carries it (with its zero byte).
  Answer Put(tOBEX_HANDLE session, const Bytes& body, const char* type, std::size_t packet = 0) {
    // One more than the body's size keeps the packet size above zero for an empty body too. The
    // first pass then takes everything and is the last.
    if (packet == 0) packet = body.size() + 1;
    std::size_t at = 0;
    for (;;) {
      const std::size_t n = std::min(packet, body.size() - at);
      // Equality counts as the end, so a body that fills its packets exactly gets no empty packet
      // after them. In packets of 4000, a body of 10001 bytes goes as 4000, 4000 and 2001, and one
      // of 8000 as two packets, the second marked as the end of the body.
      const bool last = at + n >= body.size();
      tOBEX_HEADERS* h = OBEX_AllocHeaders();
      if (at == 0 && type != nullptr) {
        h->flags |= OBEX_HF_TYPE;
        h->p_type = obex_testing::GkiText(type);
        h->type_len = static_cast<UINT32>(std::strlen(type) + 1);
      }
      h->flags |= last ? OBEX_HF_END_OF_BODY : OBEX_HF_BODY;
      // An empty part has no buffer, just a body header of length 0, so the last packet still
      // tells the client that the body is over.
      if (n > 0) h->p_body = obex_testing::GkiBytes(Bytes(body.begin() + at, body.begin() + at + n));
      h->body_len = static_cast<UINT32>(n);
      EXPECT_EQ(OBEX_PutReq(client_, session, last ? TRUE : FALSE, h), OBEX_SUCCESS);
      Settle();
      const Seen s = LastClient();
      at += n;
      // Anything but CONTINUE ends the transfer, so a refusal in the middle of a message is
      // returned and no further packet is sent. While the client waits for the user no answer has
      // come at all; the tests of that case ignore this result and look at ClientSeen instead.
      if (last || s.rsp != OBEX_RSP_CONTINUE) return Answer{s.rsp, Text(s.body), Text(s.type)};
    }
  }
  Answer PutXml(tOBEX_HANDLE session, const std::string& xml, std::size_t packet = 0) {
    return Put(session, BytesOf(xml), BTSMLC_TYPE_XML, packet);
  }
  // The request names the XML type whatever the session uses. The answer's encoding follows the
  // session and not this header: after a notification the same GET brings WBXML.
  Answer Get(tOBEX_HANDLE session) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_TYPE;
    h->p_type = obex_testing::GkiText(BTSMLC_TYPE_XML);
    h->type_len = static_cast<UINT32>(std::strlen(BTSMLC_TYPE_XML) + 1);
    EXPECT_EQ(OBEX_GetReq(client_, session, TRUE, h), OBEX_SUCCESS);
    Settle();
    const Seen s = LastClient();
    EXPECT_EQ(s.what, "get");
    return Answer{s.rsp, Text(s.body), Text(s.type)};
  }
  // PUT then GET: the client's answer, which must come.
  std::string Exchange(tOBEX_HANDLE session, const std::string& xml) {
    // These checks are EXPECTs because an ASSERT cannot be used in a function that returns a
    // value. After a failure the body may therefore be empty, and the searches in it fail in turn.
    const Answer put = PutXml(session, xml);
    EXPECT_EQ(put.rsp, OBEX_RSP_OK) << xml;
    const Answer get = Get(session);
    EXPECT_EQ(get.rsp, OBEX_RSP_OK);
    return get.body;
  }

  // Packages 0 to 3 of a session over contacts: the client's package 3. The phone's anchors
  // are last -> next; code is its Alert (200 fast, 201 slow).
  std::string ToPackage3(tOBEX_HANDLE session, const std::string& code, const std::string& last,
                         const std::string& next, const std::string& meta = "") {
    // The client numbers its own commands and chooses its own anchor, so both are taken from its
    // package 1 and put into the Status that accepts its Alert. CmdRef "0" refers to the message
    // header. With code 201, last "0" and next "1000" the phone asks for a slow sync, and 1000 is
    // what the client should keep if the session completes.
    const std::string p1 = Exchange(session, InitialAlert(meta));
    const std::string alertId = Find(p1, "<Alert><CmdID>(\\d+)</CmdID>");
    const std::string nextAnchor = Find(p1, "<Next>(\\d+)</Next>");
    EXPECT_FALSE(alertId.empty()) << p1;
    return Exchange(session, Message(Header(2, meta), Status(1, 1, "0", "SyncHdr", "200") +
                                                          Status(2, 1, alertId, "Alert", "200", AnchorItem(nextAnchor)) +
                                                          ServerAlert(code, last, next)));
  }
  // The phone's package 4 with the commands of its Sync; the client's package 5.
  std::string ToPackage5(tOBEX_HANDLE session, const std::string& commands, int msg = 3) {
    // The header Status refers to the client's previous message, hence msg - 1: the phone's
    // package 4 is normally its message 3 and answers the client's message 2. A session that
    // needed more messages on the way has to pass its own number.
    return Exchange(session, Message(Header(msg), Status(1, msg - 1, "0", "SyncHdr", "200") + Sync(commands)));
  }
  // Package 6: the Map acknowledged (or only the header when the client sent no Map).
  void Finish(tOBEX_HANDLE session, const std::string& p5, int msg = 4) {
    // The anchors are written when this message is taken, so a test reads the log after Finish and
    // expects it to be empty before. A session without new phone objects has no Map; mapId is then
    // "" and just the header is acknowledged. No GET follows, as the session has nothing more to
    // fetch.
    const std::string mapId = Find(p5, "<Map><CmdID>(\\d+)</CmdID>");
    std::string body = Status(1, msg - 1, "0", "SyncHdr", "200");
    if (!mapId.empty()) body += Status(2, msg - 1, mapId, "Map", "200");
    EXPECT_EQ(PutXml(session, Message(Header(msg), body)).rsp, OBEX_RSP_OK);
  }
  std::u16string File(const std::string& name) const { return folder_ + u"/" + std::u16string(name.begin(), name.end()); }
  // The name is built from the device id the engine holds at the moment of the call, so the path
  // is worked out anew each time and not kept.
  std::u16string AnchorLog() const { return File(btsmlc_cb.device_id + "_unspecified_pb_anchor.log"); }

  // A machine of its own: the stand-in PIM and the registry must not be shared with test
  // programs running beside this one.
  platform::testing::TempMachine machine_;
  // Holds no closing separator. Start adds one for the engine, which stores the path without it,
  // and File adds its own.
  std::u16string folder_;
};

// A request that does not fit the state gets an error but does not end the session, unlike a
// message that cannot be read. The test therefore checks the state after each refusal and at last
// fetches the answer that was waiting all along. The open and close callbacks must each have run
// once for the connection.
TEST_F(SmlClient, ConnectRefusesSetpathAndAnswersTheWrongRequestOfAState) {
  Start();
  const tOBEX_HANDLE session = Phone();
  EXPECT_EQ(g_calls.opens, 1);
  // A GET while the client waits for the phone's first message: refused, the state kept.
  EXPECT_EQ(Get(session).rsp, OBEX_RSP_BAD_REQUEST);
  EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_PACKAGE_0);
  EXPECT_EQ(OBEX_SetpathReq(client_, session, FALSE, FALSE, obex_testing::GetHeaders(u"folder")), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_FORBIDDEN);
  // A PUT while the client waits for a GET: refused, and the GET still answered.
  EXPECT_EQ(PutXml(session, InitialAlert()).rsp, OBEX_RSP_OK);
  EXPECT_EQ(PutXml(session, InitialAlert()).rsp, OBEX_RSP_BAD_REQUEST);
  EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_PACKAGE_1);
  EXPECT_EQ(Get(session).rsp, OBEX_RSP_OK);
  Hangup(session);
  EXPECT_EQ(g_calls.closes, 1);
}

TEST_F(SmlClient, SlowThenFastSessionMovesObjectsBothWaysAndKeepsTheAnchors) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Local;One"));
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Local;Two"));
  ASSERT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 2u);
  Start();
  tOBEX_HANDLE session = Phone();
  const std::string p1 = Exchange(session, InitialAlert());
  EXPECT_NE(p1.find("<Data>201</Data>"), std::string::npos) << p1;  // no anchors yet: slow
  EXPECT_NE(p1.find("./devinf11"), std::string::npos) << p1;        // no device information kept
  EXPECT_EQ(btsmlc_cb.version, BTSML_VERSION_1_1);
  const std::string alertId = Find(p1, "<Alert><CmdID>(\\d+)</CmdID>");
  // The anchor is written out as "1" here and not taken from the client's message: with no log
  // yet, the client's first Next anchor is 1. It returns as LOCAL-ANCHOR:1 in the log and as Last
  // 1 in the second session, whose own Next is then 2.
  const std::string p3 = Exchange(session, Message(Header(2), Status(1, 1, "0", "SyncHdr", "200") +
                                                                  Status(2, 1, alertId, "Alert", "200", AnchorItem("1")) +
                                                                  ServerAlert("201", "0", "1000")));
  // A slow sync sends the whole store, so there is one Replace for each of the two local cards.
  // The fast session further down sends one, for the single card changed in between.
  EXPECT_EQ(FindAll(p3, "<Replace>").size(), 2u) << p3;
  EXPECT_NE(p3.find("N:Local;One"), std::string::npos);
  EXPECT_NE(p3.find("<Next>1000</Next>"), std::string::npos);  // the phone's next anchor acknowledged
  const std::string p5 = ToPackage5(session, Add(6, "g1", Card("Phone;One")) + Add(7, "g2", Card("Phone;Two")));
  EXPECT_EQ(FindAll(p5, "<Data>201</Data>").size(), 2u) << p5;
  EXPECT_EQ(FindAll(p5, "<MapItem>").size(), 2u) << p5;
  EXPECT_NE(p5.find("<LocURI>g1</LocURI>"), std::string::npos);
  EXPECT_EQ(ReadFile(AnchorLog()), "");  // written only once the Map is acknowledged
  Finish(session, p5);
  const std::string log = ReadFile(AnchorLog());
  EXPECT_NE(log.find("LOCAL-ANCHOR:1\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("DEVICE-ANCHOR:1000\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("AUTH-REQUIRED:no\r\n"), std::string::npos) << log;
  // Two local cards and two from the phone. The phone's Delete in the second session brings this
  // to 3.
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 4u);
  Hangup(session);

  // The second session is fast and carries only what changed since.
  ASSERT_TRUE(FerrowModifyItem(OSIF_TYPE_CONTACTS, 1, Card("Local;One", "999")));
  session = Phone();
  const std::string q1 = Exchange(session, InitialAlert());
  EXPECT_NE(q1.find("<Data>200</Data>"), std::string::npos) << q1;
  EXPECT_NE(q1.find("<Last>1</Last>"), std::string::npos) << q1;
  const std::string q3 =
      Exchange(session, Message(Header(2), Status(1, 1, "0", "SyncHdr", "200") +
                                               Status(2, 1, Find(q1, "<Alert><CmdID>(\\d+)</CmdID>"), "Alert", "200",
                                                      AnchorItem("2")) +
                                               ServerAlert("200", "1000", "1001")));
  EXPECT_EQ(FindAll(q3, "<Replace>").size(), 1u) << q3;
  EXPECT_NE(q3.find("TEL:999"), std::string::npos);
  // The phone names the item by the client's local id, here 2 for Local;Two. The Adds went by the
  // phone's ids g1 and g2, which is why those needed a Map and this does not.
  const std::string q5 = ToPackage5(session, "<Delete><CmdID>6</CmdID><Item><Target><LocURI>2</LocURI></Target>"
                                             "</Item></Delete>");
  EXPECT_NE(q5.find("<Cmd>Delete</Cmd>"), std::string::npos);
  EXPECT_EQ(Find(q5, "<Cmd>Delete</Cmd>.*?<Data>(\\d+)</Data>"), "200") << q5;
  Finish(session, q5);
  EXPECT_NE(ReadFile(AnchorLog()).find("DEVICE-ANCHOR:1001\r\n"), std::string::npos);
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 3u);
  Hangup(session);
}

// The phone leaves after the client has sent its objects but before anything is acknowledged. Had
// the anchors been written by then, the next session would be fast and would skip cards the phone
// may not have kept.
TEST_F(SmlClient, APhoneGoneMidPackageLeavesTheAnchorsForTheNextSession) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Local;One"));
  Start();
  tOBEX_HANDLE session = Phone();
  ToPackage3(session, "201", "0", "1000");
  Hangup(session);
  EXPECT_EQ(ReadFile(AnchorLog()), "");
  session = Phone();
  const std::string p1 = Exchange(session, InitialAlert());
  EXPECT_NE(p1.find("<Data>201</Data>"), std::string::npos) << p1;  // still slow: nothing was kept
  Hangup(session);
}

TEST_F(SmlClient, AnObjectLargerThanThePhoneTakesGoesInChunks) {
  // With the note of 2900 characters the card comes to 2955 bytes, while the phone announces
  // messages of at most 1500. Two such messages hold 3000 bytes including their headers and
  // markup, which leaves too little for the card, so at least three are needed.
  std::string big = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Big;One\r\nNOTE:" + std::string(2900, 'x') + "\r\nEND:VCARD\r\n";
  FerrowAddItem(OSIF_TYPE_CONTACTS, big);
  Start();
  const tOBEX_HANDLE session = Phone();
  std::string p3 = ToPackage3(session, "201", "0", "1000", MaxMsgSize(1500));
  // Both limits follow from the phone's MaxMsgSize of 1500: 750 is half of it and 1125 three
  // quarters.
  EXPECT_EQ(btsmlc_cb.full_threshold, 750u);
  EXPECT_EQ(btsmlc_cb.chunk_limit, 1125u);
  std::string assembled;
  int chunks = 0;
  // The first package 3 answered the phone's message 2, so its next is 3. The upper bound is there
  // so that a client that does not reach its Final fails the checks after the loop and does not
  // keep the test running for ever.
  for (int msg = 3; msg < 20; ++msg) {
    const std::string data = Find(p3, "<Replace>.*?<Data>([^<]*)</Data>");
    if (!data.empty()) {
      ++chunks;
      // The first chunk announces the whole size; all but the last say more follows.
      if (chunks == 1) {
        // The size is compared with the engine's own length of the object and not with big.size(),
        // so the test does not depend on the store handing the card back byte for byte.
        EXPECT_EQ(Find(p3, "<Size[^>]*>(\\d+)</Size>"), std::to_string(btsmlc_cb.obj_length)) << p3;
      } else {
        EXPECT_EQ(p3.find("<Size"), std::string::npos);
      }
      assembled += data;
    }
    if (p3.find("<Final/>") != std::string::npos) {
      EXPECT_EQ(p3.find("<MoreData/>"), std::string::npos);
      break;
    }
    // The phone takes the chunk (213) and asks for more.
    p3 = Exchange(session, Message(Header(msg, MaxMsgSize(1500)), Status(1, msg - 1, "0", "SyncHdr", "200") +
                                                                    Status(2, msg - 1, "9", "Replace", "213"),
                                   false));
  }
  EXPECT_GE(chunks, 3);
  EXPECT_NE(p3.find("<Final/>"), std::string::npos);
  // The unbroken run of 2900 characters shows that nothing was lost where two chunks meet; a
  // missing piece of the note would cut it short.
  EXPECT_NE(assembled.find(std::string(2900, 'x')), std::string::npos);
  EXPECT_NE(assembled.find("END:VCARD"), std::string::npos);
}

TEST_F(SmlClient, ChunksFromThePhoneAreJoinedAndCheckedAgainstTheirSize) {
  Start();
  const tOBEX_HANDLE session = Phone();
  ToPackage3(session, "201", "0", "1000");
  const std::string card = Card("Phone;Chunked");
  // The card has 63 bytes and is cut into 20, 20 and 23. The first Add alone names the size, 63,
  // and the first two say that more follows. The client answers those with 213 and the last with
  // 201, and one card is stored, not three.
  const std::string a = card.substr(0, 20), b = card.substr(20, 20), c = card.substr(40);
  const std::string size = "<Size xmlns=\"syncml:metinf\">" + std::to_string(card.size()) + "</Size>";
  const std::string p5 = ToPackage5(session, Add(6, "g9", a, size, true) + Add(7, "g9", b, "", true) + Add(8, "g9", c));
  EXPECT_EQ(FindAll(p5, "<Cmd>Add</Cmd>.*?<Data>(\\d+)</Data>"), (std::vector<std::string>{"213", "213", "201"}))
      << p5;
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 1u);
}

TEST_F(SmlClient, UnsafeOrMissingIdsAreRefusedAndNeverMapped) {
  Start();
  const tOBEX_HANDLE session = Phone();
  ToPackage3(session, "201", "0", "1000");
  // Three ids that must not get into the map: one with a line break, one of 513 characters and one
  // that is missing. Each is answered with 400 and its object is not stored, since an object
  // without a mapped id could not be matched with the phone's in a later session.
  const std::string p5 = ToPackage5(session, Add(6, "bad\r\nid", Card("A;A")) + Add(7, std::string(513, 'g'), Card("B;B")) +
                                                 "<Add><CmdID>8</CmdID><Item><Data>x</Data></Item></Add>" +
                                                 "<Delete><CmdID>9</CmdID><Item><Target><LocURI>777</LocURI></Target>"
                                                 "</Item></Delete>");
  EXPECT_EQ(FindAll(p5, "<Cmd>Add</Cmd>.*?<Data>(\\d+)</Data>"), (std::vector<std::string>{"400", "400", "400"}))
      << p5;
  // A delete of an id the PIM does not know.
  EXPECT_EQ(Find(p5, "<Cmd>Delete</Cmd>.*?<Data>(\\d+)</Data>"), "211") << p5;
  EXPECT_EQ(p5.find("<Map>"), std::string::npos);
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 0u);
  EXPECT_EQ(ReadFile(File("pb_map.tbl")).find("bad"), std::string::npos);
}

TEST_F(SmlClient, AFailingLocalDeleteIsAnsweredAsAFailure) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Local;One"));
  Start();
  const tOBEX_HANDLE session = Phone();
  ToPackage3(session, "201", "0", "1000");
  SetFerrowFailure("OSIF_DeleteObject", OSIF_ACCESS_DENIED);
  const std::string p5 = ToPackage5(session, "<Delete><CmdID>6</CmdID><Item><Target><LocURI>1</LocURI></Target>"
                                             "</Item></Delete>");
  EXPECT_EQ(Find(p5, "<Cmd>Delete</Cmd>.*?<Data>(\\d+)</Data>"), "500") << p5;
  SetFerrowFailure("OSIF_DeleteObject", 0);
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 1u);
}

TEST_F(SmlClient, ANotificationOpensItsStoreAndIsAnsweredInSyncML12) {
  Start();
  const tOBEX_HANDLE session = Phone();
  EXPECT_EQ(Put(session, Notification(), BTSMLC_TYPE_SAN).rsp, OBEX_RSP_OK);
  EXPECT_EQ(btsmlc_cb.version, BTSML_VERSION_1_2);
  const Answer p1 = Get(session);
  ASSERT_EQ(p1.rsp, OBEX_RSP_OK);
  // A new connection speaks WBXML until an XML message comes; the Type of the answer is a text
  // with its zero byte.
  EXPECT_EQ(p1.type, std::string(BTSMLC_TYPE_WBXML) + '\0');
  const std::string xml = WbxmlToXml(p1.body);
  EXPECT_NE(xml.find("<VerDTD>1.2</VerDTD>"), std::string::npos) << xml;
  EXPECT_NE(xml.find(std::string("<LocURI>") + kServerId + "</LocURI>"), std::string::npos);
  EXPECT_NE(Find(xml, "<Alert>(.*?)</Alert>").find("<Data>201</Data>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("./devinf12"), std::string::npos);
  // A 1.2 phone chunks an object larger than a message only for a client that names its largest.
  EXPECT_NE(Find(xml, "<SyncHdr>.*?<MaxObjSize[^>]*>(\\d+)</MaxObjSize>.*?</SyncHdr>"), "") << xml;
  EXPECT_EQ(xml.find("<Status>"), std::string::npos);  // nothing of the phone's to answer
  EXPECT_EQ(btsmlc_cb.store, SYNC_STORE_PHONEBOOK);
}

TEST_F(SmlClient, BrokenNotificationsQueueNothing) {
  // The notification ends with its length byte and the eight bytes of "Contacts", so size - 9 is
  // the length. With 60 there, the record claims far more than the eight bytes that follow and the
  // unpacker stops before copying them.
  Bytes pastEnd = Notification();
  pastEnd.back() = 'X';
  pastEnd[pastEnd.size() - 9] = 60;  // the URI's length runs past the end
  const struct {
    const char* name;
    Bytes body;
  } cases[] = {{"version 11", Notification(11)}, {"length past its end", pastEnd}, {"no record", Notification(12, "", 7, 0)},
               {"digest only", Bytes(16, 0)}};
  Start();
  for (const auto& c : cases) {
    const tOBEX_HANDLE session = Phone();
    // The PUT itself is answered with OK even for a notification that cannot be used; the failure
    // shows at the GET, for which no message was queued. "Digest only" fails on the header, as
    // nothing follows the sixteen bytes and the header needs eight. "No record" has a good header
    // and fails on its count of 0.
    EXPECT_EQ(Put(session, c.body, BTSMLC_TYPE_SAN).rsp, OBEX_RSP_OK) << c.name;
    EXPECT_EQ(Get(session).rsp, OBEX_RSP_INTERNAL_SERVER_ERROR) << c.name;
    Hangup(session);
  }
}

TEST_F(SmlClient, BrokenMessagesEndTheSession) {
  const std::string good = InitialAlert();
  const struct {
    const char* name;
    std::string body;
    tOBEX_RSP_CODE rsp;
  } cases[] = {
      {"cut mid-element", good.substr(0, good.size() / 2), OBEX_RSP_BAD_REQUEST},
      {"10001 bytes", good + std::string(10001 - good.size(), ' '), BTSMLC_RSP_TOO_LARGE},
      {"not SyncML", "hello, phone", OBEX_RSP_BAD_REQUEST},
      {"Alert without Item", Message(Header(1), "<Alert><CmdID>1</CmdID><Data>206</Data></Alert>"),
       OBEX_RSP_BAD_REQUEST},
      {"Alert without Data",
       Message(Header(1), "<Alert><CmdID>1</CmdID><Item><Source><LocURI>Contacts</LocURI></Source><Meta><Type "
                          "xmlns=\"syncml:metinf\">text/x-vcard</Type></Meta></Item></Alert>"),
       OBEX_RSP_BAD_REQUEST},
      {"header without Source", Message("<SyncHdr><VerDTD>1.1</VerDTD><VerProto>SyncML/1.1</VerProto><SessionID>1"
                                        "</SessionID><MsgID>1</MsgID><Target><LocURI>/</LocURI></Target></SyncHdr>",
                                        ""),
       OBEX_RSP_BAD_REQUEST},
  };
  Start();
  for (const auto& c : cases) {
    const tOBEX_HANDLE session = Phone();
    EXPECT_EQ(PutXml(session, c.body, 4000).rsp, c.rsp) << c.name;
    EXPECT_NE(Get(session).rsp, OBEX_RSP_OK) << c.name;
    Hangup(session);
  }
  // A message of 10000 bytes is still taken.
  const tOBEX_HANDLE session = Phone();
  EXPECT_EQ(PutXml(session, good + std::string(10000 - good.size(), ' '), 4000).rsp, OBEX_RSP_OK);
  Hangup(session);
}

TEST_F(SmlClient, CredentialsAskedOnA407AndTheNotificationReplayed) {
  Start();
  const tOBEX_HANDLE session = Phone();
  ASSERT_EQ(Put(session, Notification(), BTSMLC_TYPE_SAN).rsp, OBEX_RSP_OK);
  const Answer p1 = Get(session);
  ASSERT_EQ(p1.rsp, OBEX_RSP_OK);
  EXPECT_EQ(p1.body.find("<Cred>"), std::string::npos);
  const std::string chal = "<Chal><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-basic</Type><Format "
                           "xmlns=\"syncml:metinf\">b64</Format></Meta></Chal>";
  const std::string p2 = Message(Header(2), Status(1, 1, "0", "SyncHdr", "407", chal));
  // Empties the record of answers, so that anything found in it afterwards can be the answer to
  // this PUT alone.
  ClearSeen();
  PutXml(session, p2);
  // The answer waits for the user.
  EXPECT_TRUE(ClientSeen().empty());
  EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_WAIT_UI);
  EXPECT_EQ(BTSML_GetClientState(), 1);
  ASSERT_EQ(g_calls.authRetries, std::vector<UINT8>{0});
  // The arguments are the context, whether the user cancelled, the name and the password. The call
  // releases the PUT that was held back; the client has then queued its first message again, now
  // with credentials, and is in BTSMLC_STATE_PACKAGE_1 waiting for the GET.
  g_calls.answer(0, FALSE, u"user", u"secret");
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);
  EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_PACKAGE_1);
  // The phone's refusal came as XML and the session has followed it, so this answer can be
  // searched as text without decoding. It is still SyncML 1.2, the version the notification set.
  const Answer again = Get(session);
  ASSERT_EQ(again.rsp, OBEX_RSP_OK);
  EXPECT_NE(again.body.find("<VerDTD>1.2</VerDTD>"), std::string::npos) << again.body;
  EXPECT_NE(again.body.find("dXNlcjpzZWNyZXQ="), std::string::npos) << again.body;  // user:secret
  EXPECT_NE(again.body.find("syncml:auth-basic"), std::string::npos);
  EXPECT_NE(again.body.find("<Alert>"), std::string::npos);
  // The password travels only in its Base64 form and is never traced.
  EXPECT_EQ(again.body.find("secret"), std::string::npos);
  for (const std::string& line : platform::kernel::DebugOutput()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("dXNlcjpzZWNyZXQ="), std::string::npos) << line;
  }
}

TEST_F(SmlClient, RefusedCredentialsAreAskedAgainAndACancelEndsTheSession) {
  Start();
  const tOBEX_HANDLE session = Phone();
  const std::string chal = "<Chal><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type><Format "
                           "xmlns=\"syncml:metinf\">b64</Format><NextNonce xmlns=\"syncml:metinf\">bm9uY2U=</NextNonce>"
                           "</Meta></Chal>";
  Exchange(session, InitialAlert());
  PutXml(session, Message(Header(2), Status(1, 1, "0", "SyncHdr", "407", chal)));
  ASSERT_EQ(btsmlc_cb.state, BTSMLC_STATE_WAIT_UI);
  g_calls.answer(0, FALSE, u"user", u"wrong");
  Settle();
  const std::string p1 = Get(session).body;
  EXPECT_NE(p1.find("syncml:auth-md5"), std::string::npos) << p1;
  // The challenge carries the nonce in Base64 and the engine keeps it decoded.
  EXPECT_EQ(btsmlc_cb.device_nonce, "nonce");
  // The phone refuses them: the user is asked again, this time as a retry, and gives up.
  PutXml(session, Message(Header(3), Status(1, 2, "0", "SyncHdr", "401", chal)));
  ASSERT_EQ(btsmlc_cb.state, BTSMLC_STATE_WAIT_UI);
  EXPECT_EQ(g_calls.authRetries, (std::vector<UINT8>{0, 1}));
  // The cancel passes no name or password. The engine drops the session at once: it is back in
  // BTSMLC_STATE_WAIT with no store open although the phone has not hung up.
  g_calls.answer(0, TRUE, nullptr, nullptr);
  Settle();
  EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_WAIT);
  EXPECT_EQ(btsmlc_cb.store, BTSML_STORE_NONE);
  EXPECT_EQ(ReadFile(AnchorLog()), "");
  // The PUT that brought the question is answered, refused, so the phone does not wait for ever.
  const Seen answer = LastClient();
  EXPECT_EQ(answer.what, "put");
  EXPECT_EQ(answer.rsp, OBEX_RSP_FORBIDDEN);
}

// A session whose credential question the user cancels leaves nothing of itself behind: the
// next session, with no credentials wanted, runs whole from the same anchors. The question
// comes on the phone's package 2, while the client's answer to it is half built.
TEST_F(SmlClient, ACancelledQuestionLeavesTheNextSessionWhole) {
  const std::string chal = "<Chal><Meta><Type xmlns=\"syncml:metinf\">syncml:auth-md5</Type><Format "
                           "xmlns=\"syncml:metinf\">b64</Format><NextNonce xmlns=\"syncml:metinf\">bm9uY2U=</NextNonce>"
                           "</Meta></Chal>";
  const struct {
    const char* name;
    bool notification;                  // package 0 a notification (else SyncML 1.1 XML)
    std::vector<const char*> refusals;  // the phone's header statuses, each asking the user
  } cases[] = {
      {"407 cancelled, notification", true, {"407"}},
      {"407 cancelled, XML", false, {"407"}},
      {"wrong password 401, then cancelled", true, {"407", "401"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string base = folder_;
    // The index of the case, found from its address, gives each its own folder, ending in _a, _b
    // or _c. This needs c to be a reference into the array; a copy would have an address of its
    // own.
    folder_ += u"_" + std::u16string(1, static_cast<char16_t>(u'a' + (&c - cases)));
    btCreateFolder(folder_.c_str(), nullptr);
    FerrowClear();
    FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Local;One"));
    Start();
    tOBEX_HANDLE session = Phone();
    // Captures the session by reference, because the variable is given a new connection for the
    // second session and the same lambda runs on both. The notification's answer is WBXML and is
    // decoded, so either way the caller gets XML text.
    auto package1 = [&] {
      if (c.notification) {
        EXPECT_EQ(Put(session, Notification(), BTSMLC_TYPE_SAN).rsp, OBEX_RSP_OK);
        const Answer p1 = Get(session);
        EXPECT_EQ(p1.rsp, OBEX_RSP_OK);
        return WbxmlToXml(p1.body);
      }
      return Exchange(session, InitialAlert());
    };
    package1();
    g_calls = Calls{};
    for (std::size_t i = 0; i < c.refusals.size(); ++i) {
      // The phone's package 0 counts as message 1, so the first refusal is message 2 and the
      // second message 3, each refusing the message the client sent just before.
      const int msg = static_cast<int>(i) + 2;
      ClearSeen();
      PutXml(session, Message(Header(msg), Status(1, msg - 1, "0", "SyncHdr", c.refusals[i], chal)));
      ASSERT_EQ(btsmlc_cb.state, BTSMLC_STATE_WAIT_UI);
      EXPECT_TRUE(ClientSeen().empty());
      // Between two refusals the user gives a wrong password and the phone fetches the message
      // that carries it; the next status then has a message to refuse. The last refusal is left
      // for the cancel after the loop.
      if (i + 1 < c.refusals.size()) {
        g_calls.answer(0, FALSE, u"user", u"wrong");
        Settle();
        ASSERT_EQ(Get(session).rsp, OBEX_RSP_OK);
      }
    }
    g_calls.answer(0, TRUE, nullptr, nullptr);
    Settle();
    EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_WAIT);
    EXPECT_EQ(LastClient().rsp, OBEX_RSP_FORBIDDEN);
    Hangup(session);
    EXPECT_EQ(ReadFile(AnchorLog()), "");

    // The next session: no credentials wanted; it is slow again and every message is whole.
    session = Phone();
    const std::string p1 = package1();
    EXPECT_NE(Find(p1, "<Alert>(.*?)</Alert>").find("<Data>201</Data>"), std::string::npos) << p1;
    EXPECT_EQ(p1.find("<Cred>"), std::string::npos) << p1;
    const std::string p3 = Exchange(
        session, Message(Header(2), Status(1, 1, "0", "SyncHdr", "200") +
                                        Status(2, 1, Find(p1, "<Alert><CmdID>(\\d+)</CmdID>"), "Alert", "200",
                                               AnchorItem(Find(p1, "<Next>(\\d+)</Next>"))) +
                                        ServerAlert("201", "0", "1000")));
    // The first and the last place where the opening tag occurs are the same when there is one
    // message. Remains of the answer that was half built at the cancel would show up as a second
    // opening tag, or as extra statuses in the next check.
    EXPECT_EQ(p3.find("<SyncML"), p3.rfind("<SyncML")) << p3;  // one message, not two
    EXPECT_EQ(FindAll(p3, "<Cmd>(SyncHdr|Alert)</Cmd>"), (std::vector<std::string>{"SyncHdr", "Alert"})) << p3;
    EXPECT_EQ(FindAll(p3, "(<Replace>)").size(), 1u) << p3;
    EXPECT_NE(p3.find("<Final/></SyncBody></SyncML>"), std::string::npos) << p3;
    const std::string p5 = ToPackage5(session, Add(6, "g1", Card("Phone;One")));
    EXPECT_EQ(Find(p5, "<Cmd>Add</Cmd>.*?<Data>(\\d+)</Data>"), "201") << p5;
    Finish(session, p5);
    EXPECT_NE(ReadFile(AnchorLog()).find("DEVICE-ANCHOR:1000\r\n"), std::string::npos) << ReadFile(AnchorLog());
    EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 2u);
    Hangup(session);
    // Each case starts its own client on its own folder, so this one has to be stopped first; a
    // start while it runs would be refused with SYNC_ERR_ALREADY_STARTED.
    BTSML_StopClient();
    Settle();
    // Without this the next case would add its letter to this one's folder name.
    folder_ = base;
  }
}

// A 401 that brings no challenge does not say which kind of credentials is wanted. The client does
// not ask the user then but refuses the message.
TEST_F(SmlClient, A401WithoutChallengeAborts) {
  Start();
  const tOBEX_HANDLE session = Phone();
  Exchange(session, InitialAlert());
  EXPECT_EQ(PutXml(session, Message(Header(2), Status(1, 1, "0", "SyncHdr", "401"))).rsp, OBEX_RSP_BAD_REQUEST);
  EXPECT_TRUE(g_calls.authRetries.empty());
}

TEST_F(SmlClient, AMessageTheQueueRefusesAbortsTheSession) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Local;One"));
  Start();
  const tOBEX_HANDLE session = Phone();
  const std::string p1 = Exchange(session, InitialAlert());
  const BYTE filler[] = {1};
  // Fills the queue before the client has to add its package 3. The entries are one byte long and
  // each add is asserted, so the failure further down is the client's own message being refused.
  // The client must then answer 500 and give up the session, not go on as if its objects had been
  // sent.
  for (UINT32 i = 0; i < BTSML_SENDQ_SIZE; ++i) ASSERT_TRUE(btsml_SendQAdd(&btsmlc_cb.sendq, filler, 1));
  const std::string p2 = Message(Header(2), Status(1, 1, "0", "SyncHdr", "200") +
                                                Status(2, 1, Find(p1, "<Alert><CmdID>(\\d+)</CmdID>"), "Alert", "200",
                                                       AnchorItem(Find(p1, "<Next>(\\d+)</Next>"))) +
                                                ServerAlert("201", "0", "1000"));
  EXPECT_EQ(PutXml(session, p2).rsp, OBEX_RSP_INTERNAL_SERVER_ERROR);
  EXPECT_TRUE(btsmlc_cb.abort);
  // The session is over for the client: whatever comes next is refused.
  btsml_SendQClear(&btsmlc_cb.sendq);
  Hangup(session);
  EXPECT_EQ(ReadFile(AnchorLog()), "");
}

TEST_F(SmlClient, StartStopAndTheStateOfAFailedRegistration) {
  Start();
  // A second start is refused before its other arguments matter: the folders and callbacks here
  // are null, and the running client keeps its own.
  EXPECT_EQ(BTSML_StartClient(20, obex_testing::kScn, nullptr, nullptr, kCaps, 1, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
            SYNC_ERR_ALREADY_STARTED);
  EXPECT_EQ(BTSML_GetClientState(), 0);
  BTSML_StopClient();
  Settle();
  EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_INIT);

  // The channel taken by another server: the client stops (STOP), and a stop leaves it.
  RegisterServer();
  ASSERT_EQ(BTSML_StartClient(20, obex_testing::kScn, (folder_ + u"\\").c_str(), nullptr, kCaps, 1, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
            0u);
  Settle();
  EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_STOP);
  EXPECT_EQ(BTSML_GetClientState(), 0);
  BTSML_StopClient();
  Settle();
  EXPECT_EQ(btsmlc_cb.state, BTSMLC_STATE_INIT);
  OBEX_ServerUnregister(server_);
  Settle();
  Start();
  // Start passed the folder with a backslash at its end; the engine keeps it without one.
  EXPECT_EQ(btsmlc_cb.folder, folder_);
}

TEST_F(SmlClient, DataTypesChangeOnlyBetweenSessions) {
  Start(0x01);
  const tOBEX_HANDLE session = Phone();
  // During a session the call changes nothing and is not remembered for later: after the hangup it
  // has to be made again to take effect.
  BTSML_ResetDatatypes(0x15);
  EXPECT_EQ(btsmlc_cb.data_types, 0x01);
  Hangup(session);
  BTSML_ResetDatatypes(0x15);
  EXPECT_EQ(btsmlc_cb.data_types, 0x15);
}

TEST_F(SmlClient, WbxmlPackageZeroIsAnsweredInWbxmlAndEachConnectionStartsInWbxml) {
  const std::string doctype = "<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.1//EN\" \"http://www.syncml.org/docs/"
                              "syncml_represent_v11_20020213.dtd\">";
  std::string xml = InitialAlert();
  // The encoder needs the document type to choose its SyncML tables, and it has to stand in front
  // of the root element.
  xml.insert(xml.find("<SyncML"), doctype);
  const Bytes wbxml = XmlToWbxml(xml);
  ASSERT_FALSE(wbxml.empty()) << "xml2wbxml (libwbxml2-utils) is needed";
  Start();
  // The first connection switches to XML.
  tOBEX_HANDLE session = Phone();
  Exchange(session, InitialAlert());
  EXPECT_FALSE(btsmlc_cb.wbxml);
  Hangup(session);
  // The next one is WBXML again, even for a PUT that names no type.
  session = Phone();
  // With no Type header the client has nothing but its default to go by. That this message is
  // understood, right after a connection that ended in XML, shows that the encoding is set back
  // for each connection.
  EXPECT_EQ(Put(session, wbxml, nullptr).rsp, OBEX_RSP_OK);
  const Answer p1 = Get(session);
  ASSERT_EQ(p1.rsp, OBEX_RSP_OK);
  EXPECT_EQ(p1.type, std::string(BTSMLC_TYPE_WBXML) + '\0');
  const std::string answer = WbxmlToXml(p1.body);
  EXPECT_NE(answer.find("<VerDTD>1.1</VerDTD>"), std::string::npos) << answer;
  EXPECT_EQ(FindAll(answer, "<Cmd>(SyncHdr|Alert)</Cmd>"), (std::vector<std::string>{"SyncHdr", "Alert"})) << answer;
  EXPECT_EQ(FindAll(answer, "<Status>.*?<Data>(\\d+)</Data>"), (std::vector<std::string>{"200", "200"})) << answer;
  EXPECT_NE(Find(answer, "<Alert>(.*?)</Alert>").find("<Data>201</Data>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<Last>0</Last>"), std::string::npos) << answer;
  Hangup(session);
}

TEST_F(SmlClient, ThePhonesDeviceInformationIsKeptAndNotAskedForAgain) {
  Start();
  tOBEX_HANDLE session = Phone();
  const std::string p1 = Exchange(session, InitialAlert());
  const std::string getId = Find(p1, "<Get><CmdID>(\\d+)</CmdID>");
  ASSERT_FALSE(getId.empty()) << p1;
  const std::string devinf =
      "<DevInf xmlns=\"syncml:devinf\"><VerDTD>1.1</VerDTD><Man>Phone</Man><Mod>P1</Mod><DevID>IMEI:1</DevID>"
      "<DevTyp>phone</DevTyp><DataStore><SourceRef>Contacts</SourceRef><Rx-Pref><CTType>text/x-vcard</CTType>"
      "<VerCT>2.1</VerCT></Rx-Pref><Tx-Pref><CTType>text/x-vcard</CTType><VerCT>2.1</VerCT></Tx-Pref><SyncCap>"
      "<SyncType>1</SyncType><SyncType>2</SyncType></SyncCap></DataStore><CTCap><CTType>text/x-vcard</CTType>"
      "<PropName>N</PropName><PropName>TEL</PropName></CTCap></DevInf>";
  // The Results refer to the client's own Get, by the id found in its message 1. The id is taken
  // from the message and not written out, because the client does the numbering.
  const std::string results = "<Results><CmdID>4</CmdID><MsgRef>1</MsgRef><CmdRef>" + getId +
                              "</CmdRef><Meta><Type xmlns=\"syncml:metinf\">application/vnd.syncml-devinf+xml</Type>"
                              "</Meta><Item><Source><LocURI>./devinf11</LocURI></Source><Data>" +
                              devinf + "</Data></Item></Results>";
  const std::string p3 = Exchange(
      session, Message(Header(2), Status(1, 1, "0", "SyncHdr", "200") +
                                      Status(2, 1, Find(p1, "<Alert><CmdID>(\\d+)</CmdID>"), "Alert", "200",
                                             AnchorItem(Find(p1, "<Next>(\\d+)</Next>"))) +
                                      ServerAlert("201", "0", "1000") + results));
  EXPECT_EQ(Find(p3, "<Cmd>Results</Cmd>.*?<Data>(\\d+)</Data>"), "200") << p3;
  const std::string kept = ReadFile(File(btsmlc_cb.device_id + "_ver11_pb_server.xml"));
  // The device information is stored as a whole message with a Put in it, not as the bare DevInf
  // element.
  EXPECT_NE(kept.find("<Put>"), std::string::npos) << kept;
  EXPECT_NE(kept.find("IMEI:1"), std::string::npos) << kept;
  // The session is broken off after package 3 and yet the next one does not ask again: the device
  // information is kept as soon as it arrives, whereas the anchors wait for the last
  // acknowledgement.
  Hangup(session);
  session = Phone();
  const std::string again = Exchange(session, InitialAlert());
  EXPECT_EQ(again.find("./devinf11"), std::string::npos) << again;
  // The statuses refer to this session's first message, not to the last one of the session before.
  EXPECT_EQ(FindAll(again, "<MsgRef>(\\d+)</MsgRef>"), (std::vector<std::string>{"1", "1"})) << again;
  Hangup(session);
}

// SyncEvolution's first session as it sent it: package 2 (its device information, whose CTCaps
// make it three times longer as XML than as WBXML; its Alert 201 with a Next anchor and no Last;
// its Get of the client's device information), package 4 (its three cards) and package 6 (the Map
// acknowledged). It gives up on a 500 for its Results and cannot end a session while its Get waits
// for a status.
TEST_F(SmlClient, SyncEvolutionsFirstSessionReplayed) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Ann", "101"));
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Cid", "102"));
  const Bytes notification = Captured("notification12_contacts.bin");
  const Bytes package2 = Captured("package2_12_phone.wbxml");
  const Bytes package4 = Captured("package4_12_phone.wbxml");
  const Bytes package6 = Captured("package6_12_phone.wbxml");
  ASSERT_FALSE(notification.empty() || package2.empty() || package4.empty() || package6.empty());
  const std::string phone2 = WbxmlToXml(Text(package2));
  // The search starts at the Alert because the statuses before it can hold a Next as well, the
  // client's own anchor returned by the phone.
  const std::string phoneNext = Find(phone2.substr(phone2.find("<Alert>")), "<Next>([^<]+)</Next>");
  ASSERT_FALSE(phoneNext.empty());
  Start();
  const tOBEX_HANDLE session = Phone();
  ASSERT_EQ(Put(session, notification, BTSMLC_TYPE_SAN).rsp, OBEX_RSP_OK);
  ASSERT_EQ(Get(session).rsp, OBEX_RSP_OK);

  ASSERT_EQ(Put(session, package2, BTSMLC_TYPE_WBXML).rsp, OBEX_RSP_OK);
  const Answer p3 = Get(session);
  ASSERT_EQ(p3.rsp, OBEX_RSP_OK);
  const std::string xml3 = WbxmlToXml(p3.body);
  EXPECT_EQ(Find(StatusFor(xml3, "Results"), "<Data>(\\d+)</Data>"), "200") << xml3;
  const std::string kept = ReadFile(File(btsmlc_cb.device_id + "_ver12_pb_server.xml"));
  // More than 10000 bytes are expected although a received message may not be longer than that:
  // the limit applies to the bytes on the wire, and the kept file is the much longer XML form. A
  // buffer measured by the wire size would cut it, which the search for the closing tag also
  // guards against.
  EXPECT_GT(kept.size(), 10000u);
  EXPECT_NE(kept.find("<DevID>syncevolution-fixture</DevID>"), std::string::npos) << kept;
  EXPECT_NE(kept.find("</SyncML>"), std::string::npos);
  EXPECT_EQ(Find(StatusFor(xml3, "Get"), "<Data>(\\d+)</Data>"), "200") << xml3;
  // The client's device information says it takes objects in chunks.
  EXPECT_NE(xml3.find("<SupportLargeObjs"), std::string::npos) << xml3;
  EXPECT_EQ(Find(StatusFor(xml3, "Alert"), "<Next>([^<]+)</Next>"), phoneNext) << xml3;

  ASSERT_EQ(Put(session, package4, BTSMLC_TYPE_WBXML).rsp, OBEX_RSP_OK);
  const Answer p5 = Get(session);
  ASSERT_EQ(p5.rsp, OBEX_RSP_OK);
  const std::string xml5 = WbxmlToXml(p5.body);
  // The Map goes from the local store to the phone's database, as the Sync does.
  EXPECT_EQ(Find(xml5, "<Map><CmdID>\\d+</CmdID><Target><LocURI>([^<]*)</LocURI>"), "Contacts") << xml5;
  EXPECT_EQ(Find(xml5, "<Map><CmdID>\\d+</CmdID><Target><LocURI>[^<]*</LocURI></Target><Source><LocURI>([^<]*)</LocURI>"),
            "Contacts")
      << xml5;
  EXPECT_EQ(FindAll(xml5, "(<MapItem>)").size(), 3u) << xml5;

  ASSERT_EQ(Put(session, package6, BTSMLC_TYPE_WBXML).rsp, OBEX_RSP_OK);
  // Two local cards and the three the phone added.
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 5u);
  EXPECT_NE(ReadFile(AnchorLog()).find("DEVICE-ANCHOR:" + phoneNext), std::string::npos) << ReadFile(AnchorLog());
  Hangup(session);
}

// SyncEvolution's slow session of 1,000 cards against an empty PIM, replayed from the messages
// it sent: its package 4 comes in 29 messages, each answered with the Adds' statuses and a Map of
// their ids, which its next message acknowledges. Every card is kept and mapped once, no command
// is refused, and the anchor log is written once the last Map is acknowledged.
TEST_F(SmlClient, SyncEvolutionsThousandCardSessionReplayed) {
  const Bytes notification = Captured("notification12_contacts.bin");
  std::vector<Bytes> messages;
  // Reads the numbered messages until one is missing. The count after the loop guards against a
  // gap, which would otherwise end the replay early: one message of package 2, the 29 of package 4
  // and the last acknowledgement make 31.
  for (int n = 1;; ++n) {
    char name[40];
    std::snprintf(name, sizeof name, "slow1000_phone_%02d.wbxml", n);
    Bytes message = Captured(name);
    if (message.empty()) break;
    messages.push_back(std::move(message));
  }
  ASSERT_EQ(messages.size(), 31u);
  Start();
  const tOBEX_HANDLE session = Phone();
  ASSERT_EQ(Put(session, notification, BTSMLC_TYPE_SAN).rsp, OBEX_RSP_OK);
  ASSERT_EQ(Get(session).rsp, OBEX_RSP_OK);
  std::size_t mapped = 0;
  std::vector<std::string> refused;
  for (std::size_t n = 0; n < messages.size(); ++n) {
    ASSERT_EQ(Put(session, messages[n], BTSMLC_TYPE_WBXML).rsp, OBEX_RSP_OK) << "message " << n + 1;
    // The last message acknowledges the final Map and is not followed by a GET, as there is
    // nothing left to fetch.
    if (n + 1 == messages.size()) break;
    const Answer answer = Get(session);
    ASSERT_EQ(answer.rsp, OBEX_RSP_OK) << "message " << n + 1;
    const std::string xml = WbxmlToXml(answer.body);
    mapped += FindAll(xml, "(<MapItem>)").size();
    // Takes the code of each Status in the answer. One that does not begin with 2 is collected
    // with its message number, so that a failure lists all refusals together and does not stop at
    // the first.
    for (const std::string& code : FindAll(xml, "<Status><CmdID>\\d+</CmdID>.*?<Data>(\\d+)</Data>"))
      if (code[0] != '2') refused.push_back("message " + std::to_string(n + 1) + ": " + code);
  }
  EXPECT_EQ(refused, std::vector<std::string>{});
  EXPECT_EQ(mapped, 1000u);
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).size(), 1000u);
  EXPECT_NE(ReadFile(AnchorLog()).find("DEVICE-ANCHOR:"), std::string::npos) << ReadFile(AnchorLog());
  Hangup(session);
}

TEST_F(SmlClient, NotesTravelAsVNotes) {
  FerrowAddItem(OSIF_TYPE_NOTES, "BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:buy milk\r\nEND:VNOTE\r\n");
  Start();
  const tOBEX_HANDLE session = Phone();
  const std::string p1 = Exchange(session, InitialAlert("", "Notes", "text/vnote"));
  EXPECT_EQ(btsmlc_cb.store, SYNC_STORE_NOTES);
  EXPECT_NE(Find(p1, "<Alert>(.*?)</Alert>").find("<LocURI>Notes</LocURI>"), std::string::npos) << p1;
  const std::string p3 = Exchange(
      session, Message(Header(2), Status(1, 1, "0", "SyncHdr", "200") +
                                      Status(2, 1, Find(p1, "<Alert><CmdID>(\\d+)</CmdID>"), "Alert", "200",
                                             AnchorItem(Find(p1, "<Next>(\\d+)</Next>"))) +
                                      ServerAlert("201", "0", "1000")));
  // [\s\S] is needed because the note's text has line breaks, which a dot does not match.
  const std::string replace = Find(p3, "<Replace>([\\s\\S]*?)</Replace>");
  EXPECT_NE(replace.find("text/vnote"), std::string::npos) << p3;
  EXPECT_NE(replace.find("BODY:buy milk"), std::string::npos) << p3;
  const std::string p5 =
      ToPackage5(session, "<Add><CmdID>6</CmdID><Meta><Type xmlns=\"syncml:metinf\">text/vnote</Type></Meta><Item>"
                          "<Source><LocURI>n1</LocURI></Source><Data>BEGIN:VNOTE\r\nVERSION:1.1\r\nBODY:call home"
                          "\r\nEND:VNOTE\r\n</Data></Item></Add>");
  EXPECT_EQ(Find(p5, "<Cmd>Add</Cmd>.*?<Data>(\\d+)</Data>"), "201") << p5;
  EXPECT_EQ(FerrowItems(OSIF_TYPE_NOTES).size(), 2u);
}

TEST_F(SmlClient, AReplaceOfALocalIdModifiesItOrAddsItWhenUnknown) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, Card("Local;One"));
  Start();
  const tOBEX_HANDLE session = Phone();
  ToPackage3(session, "201", "0", "1000");
  auto replace = [](int id, const std::string& target, const std::string& card) {
    return "<Replace><CmdID>" + std::to_string(id) + "</CmdID><Item><Target><LocURI>" + target +
           "</LocURI></Target><Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type></Meta><Data>" + card +
           "</Data></Item></Replace>";
  };
  // Item 1 exists and is modified, answered with 200; 999 is unknown, so its card is added and
  // answered with 201. The store therefore ends with two items, the first carrying the new number.
  const std::string p5 = ToPackage5(session, replace(6, "1", Card("Local;One", "555")) + replace(7, "999", Card("New;One")));
  EXPECT_EQ(FindAll(p5, "<Cmd>Replace</Cmd>.*?<Data>(\\d+)</Data>"), (std::vector<std::string>{"200", "201"})) << p5;
  const auto items = FerrowItems(OSIF_TYPE_CONTACTS);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(items[0].find("TEL:555"), std::string::npos) << items[0];
  // The phone gave no id of its own for it: there is nothing to map.
  EXPECT_EQ(p5.find("<MapItem>"), std::string::npos) << p5;
}

}  // namespace

}  // namespace tarnwell
