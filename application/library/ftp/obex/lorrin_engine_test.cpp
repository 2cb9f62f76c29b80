// The server and client engines over a recording transport, with objects of the store on a
// temporary machine: what each request gets back and which events the user sees, the packets of
// a PUT, time-outs on the virtual clock (applied on the engine's own thread), and the small
// exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "application/library/ftp/obex/lorrin_test_support.h"
#include "application/library/ftp/obex/obex_roles.h"
#include "platform/base/clock.h"
#include "platform/files/files.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/testing/temp_machine.h"

namespace lorrin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sixteen raw bytes, so a header that carries them has length 19: one id byte, two length bytes
// and these.
const std::uint8_t kFolderBrowsing[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                          0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

// Events in the order they came. It sits outside the fixture because the engines take a plain
// function pointer, so SetUp clears it, and tests clear it again between rounds.
std::vector<int> g_seen;
// What the user of the engine does inside an event. Empty means events are only recorded and no
// response goes out.
std::function<void(std::uint8_t)> g_react;

// Records before reacting, because a reaction may call back into the engine; an event raised from
// inside it then lands after the one that caused it.
void OnEvent(std::uint8_t event) {
  g_seen.push_back(event);
  if (g_react) g_react(event);
}

Bytes Packet(std::uint8_t code, Bytes body) {
  // The big-endian length counts the code and itself, hence the 3: an empty body gives 00 03, the
  // four CONNECT bytes give 00 07.
  Bytes packet = {code, static_cast<std::uint8_t>((body.size() + 3) >> 8), static_cast<std::uint8_t>(body.size() + 3)};
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

// Name as big-endian UTF-16 with its terminator. The length is filled in last, once the size is
// known: u"n" gives 01 00 07 00 6E 00 00, that is 3 bytes of header and two units of 2.
Bytes NameHeader(const std::u16string& name) {
  Bytes header = {0x01, 0, 0};
  for (char16_t unit : name + u'\0') header.insert(header.end(), {static_cast<std::uint8_t>(unit >> 8), static_cast<std::uint8_t>(unit)});
  header[1] = static_cast<std::uint8_t>(header.size() >> 8);
  header[2] = static_cast<std::uint8_t>(header.size());
  return header;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One temporary machine, recording transport and pair of buffers per test. Both engines run
// without a real link: tests push packets in with ToServer or ToClient, take what was sent from
// the transport and report packets as sent with Sent.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Renew(Server());
    testing::Renew(Client());
    g_seen.clear();
    g_react = nullptr;
    // Comes before the store calls because the local directory below names no drive. StoreFile
    // writes its files under drive_c/inbox to match.
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
    wexlow::OBSTORE_SetLocalDir(u"\\inbox");
    wexlow::OBSTORE_ResetPath();
    wexlow::OBSTORE_Init();
  }
  void TearDown() override {
    g_react = nullptr;
    // The transports are detached by hand before the engines are shut down, so neither shutdown
    // runs with the fixture's transport attached. Store objects are closed last, after the engines
    // that used them.
    Server().conn.transport = nullptr;
    Client().conn.transport = nullptr;
    OBEX_ServerDeinit();
    OBEX_ClientDeinit();
    for (auto* object : objects_)
      if (object) wexlow::OBSTORE_Close(&object);
  }

  void StartServer() {
    ASSERT_EQ(OBEX_ServerInit(0, &OnEvent, server_buf_, sizeof server_buf_), 0);
    // Attached after the init has succeeded, so from here on the engine's output lands in
    // transport_.
    AttachTransport(&Server().conn, transport_.Object());
  }
  void StartClient() {
    ASSERT_EQ(OBEX_ClientInit(0, &OnEvent, client_buf_, sizeof client_buf_), 0);
    AttachTransport(&Client().conn, transport_.Object());
  }
  // Feeds the bytes on the calling thread. As the events and the user's answer happen inside this
  // call, a test can take the response right after it.
  static void ToServer(const Bytes& bytes) { ParseInput(&Server().conn, bytes.data(), static_cast<std::uint16_t>(bytes.size())); }
  static void ToClient(const Bytes& bytes) { ParseInput(&Client().conn, bytes.data(), static_cast<std::uint16_t>(bytes.size())); }
  // The packet-sent event of the transport.
  static void Sent() { ContinueSend(&Server().conn, true); }
  void BeginPut(const char16_t* file, const char16_t* name);

public:
  // Public, because the case tables call it through an Engine pointer, which protected access
  // would not allow from a derived test class. With `create` the store makes a new empty object
  // and `size` is ignored; otherwise a file of `size` bytes is written first and then opened.
  wexlow::OBSTORE_OBJECT* StoreFile(const char16_t* name, std::size_t size, bool create) {
    if (!create) {
      std::ofstream out(machine_.root() / "drive_c" / "inbox" / std::filesystem::path(std::u16string(name)),
                        std::ios::binary);
      // Byte i is i * 7 cut to 8 bits, so byte 37 is 259 - 256 = 3.
      // ClientPutInChunksOfThePeersPacket checks the body with the same formula.
      for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7));
    }
    wexlow::OBSTORE_OBJECT* object = wexlow::OBSTORE_New();
    wexlow::OBSTORE_AppendName(object, name);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(create ? wexlow::OBSTORE_Create(object, 1) : wexlow::OBSTORE_Open(object, 1), wexlow::OBSTORE_OK);
    objects_.push_back(object);
    return object;
  }

  platform::testing::TempMachine machine_;
  testing::RecordingTransport transport_;
  // Held by the fixture so that the buffers outlast the engines, which TearDown shuts down first.
  std::uint8_t server_buf_[512] = {};
  std::uint8_t client_buf_[512] = {};
  std::vector<wexlow::OBSTORE_OBJECT*> objects_;
};

// Answers at once from within the event, for intermediate and final responses alike.
void AnswerResponses(std::uint8_t event) {
  if (event == OBSE_SEND_FINAL_RSP || event == OBSE_SEND_RESPONSE) OBEX_ServerSendResponse();
}

// A started server in the middle of a PUT: the peer's first packet (name `name`, body "hi") taken
// into the new store file `file` and answered with Continue.
void Engine::BeginPut(const char16_t* file, const char16_t* name) {
  StartServer();
  // This reaction stays installed after BeginPut returns and keeps the `file` pointer, so callers
  // must pass a string that lives as long as the test, such as a literal.
  g_react = [this, file](std::uint8_t event) {
    if (event == OBSE_PROVIDE_OBJECT) OBEX_ServerAccept(StoreFile(file, 0, true));
    AnswerResponses(event);
  };
  // Opcode 0x02 lacks the final bit 0x80, so the PUT stays open and gets 0x90. The Body length 5
  // is its 3 header bytes plus "hi".
  ToServer(Packet(0x02, Join({NameHeader(name), {0x48, 0x00, 0x05, 'h', 'i'}})));
  EXPECT_EQ(transport_.TakeBytes(), Packet(0x90, {}));
  Sent();
}

TEST_F(Engine, ServerConnectEchoesTheTargetWithConnectionIdZero) {
  StartServer();
  OBEX_TARGET target{kFolderBrowsing, 16, 5};
  ASSERT_EQ(OBEX_ServerRegisterTarget(&target), 0);
  // Registering overwrites the 5 given above with -1, meaning not connected; the CONNECT below
  // turns it into 0.
  EXPECT_EQ(target.connection_id, -1);
  g_react = &AnswerResponses;
  Bytes targetHeader = {0x46, 0x00, 19};
  targetHeader.insert(targetHeader.end(), kFolderBrowsing, kFolderBrowsing + 16);
  ToServer(Packet(0x80, Join({{0x10, 0x00, 0x10, 0x00}, targetHeader})));
  Bytes who = {0x4A, 0x00, 19};
  who.insert(who.end(), kFolderBrowsing, kFolderBrowsing + 16);
  // The engine states its own packet limit, 0x2FE2, whatever the peer offered (0x1000). The target
  // comes back under header 0x4A, followed by the four-byte connection id.
  EXPECT_EQ(transport_.TakeBytes(), Packet(0xA0, Join({{0x10, 0x00, 0x2F, 0xE2}, who, {0xCB, 0, 0, 0, 0}})));
  EXPECT_EQ(target.connection_id, 0);
  EXPECT_EQ(OBEX_ServerDeregisterTarget(&target), 0x20);  // selected until the response has gone
  Sent();
  // The single Target header brings two OBSE_HEADER_RX events. The closing OBSE_COMPLETE comes
  // only with the packet-sent report.
  EXPECT_EQ(g_seen, (std::vector<int>{OBSE_CONNECT_START, OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_SEND_FINAL_RSP,
                                      OBSE_COMPLETE}));
  // An unknown target: 0xA0 without Who or Connection ID.
  ToServer(Packet(0x80, {0x10, 0x00, 0x10, 0x00, 0x46, 0x00, 0x05, 'x', 'y'}));
  EXPECT_EQ(transport_.TakeBytes(), Packet(0xA0, {0x10, 0x00, 0x2F, 0xE2}));
  Sent();
  // A non-final CONNECT and an unknown opcode.
  ToServer(Packet(0x00, {0x10, 0x00, 0x10, 0x00}));
  // Even a refused CONNECT carries the four version, flags and packet size bytes, unlike the bare
  // 0xD1 for an unknown opcode.
  EXPECT_EQ(transport_.TakeBytes(), Packet(0xC0, {0x10, 0x00, 0x2F, 0xE2}));
  Sent();
  ToServer(Packet(0x86, {}));
  EXPECT_EQ(transport_.TakeBytes(), Packet(0xD1, {}));
  Sent();
  EXPECT_EQ(OBEX_ServerDeregisterTarget(&target), 0);
  // The second removal finds nothing registered and returns 1, as against 0x20 for a target still
  // in use.
  EXPECT_EQ(OBEX_ServerDeregisterTarget(&target), 1);
}

TEST_F(Engine, ServerUnknownConnectionIdGivesD3) {
  StartServer();
  g_react = &AnswerResponses;
  ToServer(Packet(0x83, Join({NameHeader(u"a"), {0xCB, 0, 0, 0, 7}})));
  EXPECT_EQ(transport_.TakeBytes(), Packet(0xD3, {}));
  Sent();
  // No OBSE_PROVIDE_OBJECT here: the request is turned down before the user is asked for an
  // object.
  EXPECT_EQ(g_seen, (std::vector<int>{OBSE_GET_START, OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_SEND_FINAL_RSP, OBSE_ABORTED}));
}

TEST_F(Engine, ServerPutsAndGets) {
  StartServer();
  struct Case {
    const char* what;
    Bytes request;
    // Runs before the standard answer; null where the user does nothing beyond sending the
    // response.
    std::function<void(Engine*, std::uint8_t)> user;
    Bytes response;
    std::vector<int> events;
  } cases[] = {
      {"PUT never accepted", Packet(0x82, Join({NameHeader(u"n"), {0x49, 0x00, 0x04, 'z'}})), nullptr,
       Packet(0xC4, {}),
       {OBSE_PUT_START, OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_PROVIDE_OBJECT, OBSE_SEND_FINAL_RSP, OBSE_ABORTED}},
      {"PUT without body", Packet(0x82, NameHeader(u"gone")), nullptr, Packet(0xA0, {}),
       {OBSE_PUT_START, OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_DELETE_OBJECT, OBSE_SEND_FINAL_RSP, OBSE_COMPLETE}},
      {"PUT of 3 bytes", Packet(0x82, Join({NameHeader(u"p"), {0x49, 0x00, 0x06, 'a', 'b', 'c'}})),
       [](Engine* test, std::uint8_t event) {
         if (event == OBSE_PROVIDE_OBJECT) OBEX_ServerAccept(test->StoreFile(u"p.bin", 0, true));
       },
       Packet(0xA0, {}),
       {OBSE_PUT_START, OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_PROVIDE_OBJECT, OBSE_SEND_FINAL_RSP, OBSE_COMPLETE}},
      {"GET of 0 bytes", Packet(0x83, NameHeader(u"e")),
       [](Engine* test, std::uint8_t event) {
         // An existing file of no bytes still gets a body: the response holds an End of Body
         // header of length 3, the header alone.
         if (event == OBSE_PROVIDE_OBJECT) OBEX_ServerAccept(test->StoreFile(u"empty.bin", 0, false));
       },
       Packet(0xA0, {0x49, 0x00, 0x03}),
       {OBSE_GET_START, OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_PROVIDE_OBJECT, OBSE_SEND_FINAL_RSP, OBSE_COMPLETE}},
      {"GET not found", Packet(0x83, NameHeader(u"e")), nullptr, Packet(0xC4, {}),
       {OBSE_GET_START, OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_PROVIDE_OBJECT, OBSE_SEND_FINAL_RSP, OBSE_ABORTED}},
      {"SETPATH with a name", Packet(0x85, Join({{0x02, 0x00}, NameHeader(u"docs")})),
       [](Engine*, std::uint8_t event) {
         // The flags, the first of the two bytes after the packet length, are read while the
         // response is still pending. That is why the user's part must run before AnswerResponses.
         if (event == OBSE_SEND_FINAL_RSP) {
           EXPECT_EQ(OBEX_ServerGetPathFlags(), 0x02);
         }
       },
       Packet(0xA0, {}), {OBSE_SET_PATH_START, OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_SEND_FINAL_RSP, OBSE_COMPLETE}},
      {"ABORT while idle", Packet(0xFF, {}), nullptr, Packet(0xA0, {}),
       {OBSE_ABORT_START, OBSE_SEND_FINAL_RSP, OBSE_ABORTED}},
  };
  // All cases share one started server, so each one also relies on the case before having left it
  // ready for a new request.
  for (auto& c : cases) {
    g_seen.clear();
    g_react = [&](std::uint8_t event) {
      if (c.user) c.user(this, event);
      AnswerResponses(event);
    };
    ToServer(c.request);
    EXPECT_EQ(transport_.TakeBytes(), c.response) << c.what;
    Sent();
    EXPECT_EQ(g_seen, c.events) << c.what;
  }
  // Closed before the file is read back. The loop takes references so that whatever Close does to
  // the pointer stays in objects_, where TearDown skips null entries.
  for (auto*& object : objects_) wexlow::OBSTORE_Close(&object);
  std::ifstream written(machine_.root() / "drive_c" / "inbox" / "p.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "abc");
}

TEST_F(Engine, ServerAbortDuringAPut) {
  BeginPut(u"half.bin", u"half");
  ToServer(Packet(0xFF, {}));
  EXPECT_EQ(transport_.TakeBytes(), Packet(0xA0, {}));
  Sent();
  // A single OBSE_ABORTED ends both the PUT and the ABORT, and there is no OBSE_ABORT_START as
  // there is when the server is idle.
  EXPECT_EQ(g_seen, (std::vector<int>{OBSE_PUT_START, OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_PROVIDE_OBJECT,
                                      OBSE_SEND_RESPONSE, OBSE_SEND_FINAL_RSP, OBSE_ABORTED}));
}

// The transport may deliver the peer's next request before the packet-sent event of the final
// response it answers: that request begins a new operation (not a further packet of the last one),
// the last operation ends first, and the late packet-sent events end nothing twice.
TEST_F(Engine, ServerTakesARequestAheadOfTheLastResponsesPacketSentAsANewOne) {
  StartServer();
  const Bytes getEmpty = Packet(0x83, NameHeader(u"e"));
  const std::vector<int> emptyGot = {OBSE_GET_START,      OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_PROVIDE_OBJECT,
                                     OBSE_SEND_FINAL_RSP, OBSE_COMPLETE};
  struct Case {
    const char* what;
    Bytes next;
    bool present;  // the store has the object the next request asks for
    Bytes response;
    std::vector<int> events;  // of the next request, its late packet-sent events included
  } cases[] = {
      {"GET of an absent object after a GET", Packet(0x83, NameHeader(u"absent")), false, Packet(0xC4, {}),
       {OBSE_GET_START, OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_PROVIDE_OBJECT, OBSE_SEND_FINAL_RSP, OBSE_ABORTED}},
      {"GET of an object after a GET", getEmpty, true, Packet(0xA0, {0x49, 0x00, 0x03}), emptyGot},
      {"SETPATH after a GET", Packet(0x85, Join({{0x02, 0x00}, NameHeader(u"docs")})), false, Packet(0xA0, {}),
       {OBSE_SET_PATH_START, OBSE_HEADER_RX, OBSE_HEADER_RX, OBSE_SEND_FINAL_RSP, OBSE_COMPLETE}},
  };
  for (auto& c : cases) {
    // True for the first GET, then switched to the case's value between the two requests. The
    // reaction refers to this local, so it must be replaced or cleared before another event comes;
    // the next round or TearDown does that.
    bool present = true;
    g_react = [this, &present](std::uint8_t event) {
      if (event == OBSE_PROVIDE_OBJECT && present) OBEX_ServerAccept(StoreFile(u"empty.bin", 0, false));
      AnswerResponses(event);
    };
    g_seen.clear();
    ToServer(getEmpty);
    EXPECT_EQ(transport_.TakeBytes(), Packet(0xA0, {0x49, 0x00, 0x03})) << c.what;
    present = c.present;
    ToServer(c.next);  // ahead of the packet-sent event of that 0xA0
    EXPECT_EQ(transport_.TakeBytes(), c.response) << c.what;
    // Two reports for two responses: the first belongs to the GET that has already ended, the
    // second ends the next request.
    Sent();
    Sent();
    std::vector<int> events = emptyGot;
    events.insert(events.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(g_seen, events) << c.what;
    EXPECT_EQ(transport_.closes, 0) << c.what;
  }
}

// 120 s without a request: the time-out only marks the server; at the next packet the operation
// is dropped before anything else and the response is 0xC8.
TEST_F(Engine, ServerTimeOutTurnsTheNextResponseInto0xC8) {
  // Put in place before the PUT starts, so that the server's timer runs on virtual time.
  platform::clock::VirtualClock clock;
  BeginPut(u"slow.bin", u"slow");
  clock.Advance(119999);
  EXPECT_FALSE(Server().timed_out);
  // Reaches exactly 120000 ms. The flag may be set from another thread, so the test waits for it
  // instead of checking at once.
  clock.Advance(1);
  while (!Server().timed_out) std::this_thread::yield();
  EXPECT_NE(Server().op_handler, nullptr);  // nothing changed under the engine
  EXPECT_NE(Server().object, nullptr);
  // An ordinary further packet, which would have been answered with 0x90 had the time-out not been
  // marked.
  ToServer(Packet(0x02, {0x48, 0x00, 0x05, 'h', 'o'}));
  EXPECT_EQ(transport_.TakeBytes(), Packet(0xC8, {}));
  Sent();
  EXPECT_EQ(g_seen.back(), OBSE_ABORTED);
}

void SendNextWithConnectionId(std::uint8_t event) {
  if (event != OBCE_SEND_COMMAND) return;
  // An ABORT has to go out bare, as FF 00 03, so headers already built are dropped. Other packets
  // gain the 5 bytes of a connection id.
  if (Client().next_cmd == OBEX_ABORT) OBEXH_ClientFlushHeaders();
  else OBEXH_ClientBuild4Byte(0xCB, 0);
  OBEX_ClientSendCommand2(4);
}

TEST_F(Engine, ClientPutInChunksOfThePeersPacket) {
  StartClient();
  EXPECT_EQ(OBEX_ClientSendRequest(0x00, 0), 2);
  EXPECT_EQ(transport_.TakeBytes(), Packet(0x80, {0x10, 0x00, 0x2F, 0xE2}));
  // The peer accepts packets of 0x1000 = 4096 bytes, which sets the chunk size of the PUT below.
  ToClient(Packet(0xA0, {0x10, 0x00, 0x10, 0x00}));
  EXPECT_EQ(g_seen, (std::vector<int>{OBCE_COMPLETE}));
  g_seen.clear();
  g_react = &SendNextWithConnectionId;
  wexlow::OBSTORE_OBJECT* object = StoreFile(u"ten.bin", 10000, false);
  EXPECT_EQ(OBEX_ClientPut(object), 2);
  std::vector<Bytes> packets;
  // OBEX_ClientPut sends the first packet itself. Each 0x90 then raises OBCE_SEND_COMMAND, whose
  // reaction sends the next, so four packets go with three such events.
  for (int i = 0; i < 4; ++i) {
    packets.push_back(transport_.TakeBytes());
    ToClient(Packet(i == 3 ? 0xA0 : 0x90, {}));
  }
  EXPECT_EQ(g_seen, (std::vector<int>{OBCE_SEND_COMMAND, OBCE_SEND_COMMAND, OBCE_SEND_COMMAND, OBCE_COMPLETE}));
  // The chunk leaves 5 bytes free although no connection id is in this packet: 3 + 4088 = 4091 =
  // 0x0FFB. The Body header's 4088 includes its own 3 bytes, so 4085 bytes of the file travel.
  ASSERT_EQ(packets[0].size(), 3u + 4088u);
  EXPECT_EQ(Bytes(packets[0].begin(), packets[0].begin() + 6), (Bytes{0x02, 0x0F, 0xFB, 0x48, 0x0F, 0xF8}));
  // With the connection id the packet is exactly full: 3 + 5 + 4088 = 4096. Its body starts at
  // offset 11, not 6.
  ASSERT_EQ(packets[1].size(), 4096u);
  EXPECT_EQ(Bytes(packets[1].begin(), packets[1].begin() + 11),
            (Bytes{0x02, 0x10, 0x00, 0xCB, 0, 0, 0, 0, 0x48, 0x0F, 0xF8}));
  // What is left of the file: 10000 - 2 * 4085 = 1830 bytes. The end is told by a separate final
  // packet with an empty End of Body.
  ASSERT_EQ(packets[2].size(), 3u + 5u + 3u + 1830u);
  EXPECT_EQ(packets[3], (Bytes{0x82, 0x00, 0x0B, 0xCB, 0, 0, 0, 0, 0x49, 0x00, 0x03}));
  Bytes body;
  body.insert(body.end(), packets[0].begin() + 6, packets[0].end());
  body.insert(body.end(), packets[1].begin() + 11, packets[1].end());
  body.insert(body.end(), packets[2].begin() + 11, packets[2].end());
  ASSERT_EQ(body.size(), 10000u);
  for (std::size_t i = 0; i < body.size(); ++i) ASSERT_EQ(body[i], static_cast<std::uint8_t>(i * 7)) << i;
  EXPECT_EQ(OBEX_ClientGetAbortReason(), 0x20);

  // A delete: a bare final PUT with the built headers.
  g_seen.clear();
  // The size 4 is in bytes and includes the terminator, so the header is 3 + 4 = 7 bytes long.
  OBEXH_ClientBuildUnicode(0x01, u"x", 4);
  EXPECT_EQ(OBEX_ClientPut(nullptr), 2);
  EXPECT_EQ(transport_.TakeBytes(), Packet(0x82, {0x01, 0x00, 0x07, 0x00, 'x', 0x00, 0x00}));
  // A request while one runs is refused and keeps the headers built meanwhile.
  OBEXH_ClientBuild1Byte(0x97, 1);
  EXPECT_EQ(OBEX_ClientSendRequest(0x01, 0), 0x20);
  // A one-byte header takes 2 bytes, its id and its value, and the refused request has not used it
  // up.
  EXPECT_EQ(Client().hdr_len, 2);
  ToClient(Packet(0xA0, {}));
  EXPECT_EQ(g_seen, (std::vector<int>{OBCE_COMPLETE}));
}

TEST_F(Engine, ClientEndings) {
  StartClient();
  struct Case {
    const char* what;
    Bytes response;
    bool link_lost;  // after the response's bytes
    std::vector<int> events;
    // The response code without its final bit, so 0xC4 gives 0x44, or 0x80 for a lost link. In the
    // last case the request is still running and the reason is 0x20, not the 0x80 left by the case
    // before.
    std::uint8_t reason;
    int closes;
  } cases[] = {
      {"GET answered 0xC4", Packet(0xC4, {}), false, {OBCE_ABORTED}, 0x44, 0},
      // The first response's packet is cut inside its Body.
      {"link lost mid-GET", {0x90, 0x00, 0x20, 0xC3, 0, 0, 0, 9, 0x48, 0x00, 0x10, 'a', 'b'}, true,
       {OBCE_HEADER_RX, OBCE_ABORTED}, 0x80, 0},
      {"response without the final bit", Packet(0x20, {}), false, {}, 0x20, 1},
  };
  for (auto& c : cases) {
    g_seen.clear();
    transport_.closes = 0;
    // Attached anew each round, because an earlier round may have ended in TransportGone.
    AttachTransport(&Client().conn, transport_.Object());
    EXPECT_EQ(OBEX_ClientSendRequest(0x03, reinterpret_cast<std::uintptr_t>(StoreFile(u"in.bin", 0, true))), 2);
    transport_.TakeBytes();
    ToClient(c.response);
    if (c.link_lost) TransportGone(&Client().conn);
    EXPECT_EQ(g_seen, c.events) << c.what;
    EXPECT_EQ(OBEX_ClientGetAbortReason(), c.reason) << c.what;
    EXPECT_EQ(transport_.closes, c.closes) << c.what;
    // The response without the final bit closes the transport but leaves the request running. It
    // is ended here, after the checks, so that its events do not count in them.
    if (Client().op_handler) TransportGone(&Client().conn);
  }
}

// 40 s without a response: the time-out only marks the client; the response that comes at last
// prepares an ABORT, and the request ends complete with reason 0x83.
TEST_F(Engine, ClientTimeOutAbortsAtTheNextSendCommand) {
  platform::clock::VirtualClock clock;
  StartClient();
  g_react = &SendNextWithConnectionId;
  ASSERT_EQ(OBEX_ClientPut(StoreFile(u"big.bin", 30000, false)), 2);
  transport_.TakeBytes();
  ToClient(Packet(0x90, {}));  // the user sends the next packet and the timer starts
  transport_.TakeBytes();
  clock.Advance(40000);
  while (!Client().timed_out) std::this_thread::yield();
  EXPECT_EQ(Client().status, 0x20);  // nothing changed under the engine
  ToClient(Packet(0x90, {}));
  EXPECT_EQ(transport_.TakeBytes(), Packet(0xFF, {}));
  ToClient(Packet(0xA0, {}));
  // The first OBCE_SEND_COMMAND sent the second PUT packet, the other sent the ABORT. The ending
  // event is OBCE_COMPLETE, so only the reason tells that the transfer was cut short.
  EXPECT_EQ(g_seen, (std::vector<int>{OBCE_SEND_COMMAND, OBCE_SEND_COMMAND, OBCE_COMPLETE}));
  EXPECT_EQ(OBEX_ClientGetAbortReason(), 0x83);
}

TEST_F(Engine, TransportsAndTheOutsideLibrarysVersion) {
  EXPECT_EQ(OBEX_EnumTransports(), 2);
  // With any of these masks both inits return 1, where the fixture's mask 0 returns 0.
  for (std::uint8_t mask : {0x01, 0x04, 0x07}) {
    EXPECT_EQ(OBEX_ClientInit(mask, &OnEvent, client_buf_, 10), 1) << int{mask};
    EXPECT_EQ(OBEX_ServerInit(mask, &OnEvent, server_buf_, 10), 1) << int{mask};
  }
  EXPECT_EQ(OBEX_ClientTpDisconnect(), 18);
  platform::hosts::SetCroskVersion(std::nullopt);
  EXPECT_EQ(OBEX_GetApiVer(), 0u);
  // The result is the upper 32 bits of the 64-bit version: 0x0005000700010002 gives 0x00050007.
  // With no version set it is 0.
  platform::hosts::SetCroskVersion(0x0005000700010002ull);
  EXPECT_EQ(OBEX_GetApiVer(), 0x00050007u);
  // Clears the version again, so that the value set here does not reach later tests in the
  // process.
  platform::hosts::SetCroskVersion(std::nullopt);
  EXPECT_EQ(OBEX_GetApiVer(), 0u);
}

}  // namespace
}  // namespace lorrin
