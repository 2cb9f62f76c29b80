// The codec and the header builders and readers, without a radio: events of split and whole
// input, packet sizes, protocol errors on bad input, pieces of a long packet, and byte-exact
// headers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "application/library/ftp/obex/lorrin_test_support.h"
#include "application/library/ftp/obex/obex_roles.h"

namespace lorrin {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct SeenEvent {
  std::uint8_t event;
  std::uint8_t header_id;
  std::uint16_t chunk_len;
  Bytes chunk;
};
std::vector<SeenEvent> g_events;
OBEX_CONN* g_conn = nullptr;

void Record(std::uint8_t event) {
  SeenEvent seen{event, g_conn->header_id, g_conn->chunk_len, {}};
  if (event == CONN_HEADER_DATA) seen.chunk.assign(g_conn->data, g_conn->data + g_conn->chunk_len);
  g_events.push_back(seen);
}

class Codec : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = std::make_unique<OBEX_CONN>();
    g_conn = conn_.get();
    g_events.clear();
    conn_->on_event = &Record;
    AttachTransport(conn_.get(), transport_.Object());
  }
  void Role(std::uint8_t flags, std::uint8_t opcode_sent = 0) {
    conn_->flags = flags;
    conn_->opcode = opcode_sent;
  }
  void Feed(const Bytes& bytes, std::size_t piece = 0) {
    if (!piece) piece = bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t n = std::min(piece, bytes.size() - at);
      // Each piece in a buffer of its own, so that a read past it is seen by the sanitizer.
      std::vector<std::uint8_t> copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      ParseInput(conn_.get(), copy.data(), static_cast<std::uint16_t>(n));
    }
  }
  std::vector<int> Events() const {
    std::vector<int> codes;
    for (auto& e : g_events) codes.push_back(e.event);
    return codes;
  }

  testing::RecordingTransport transport_;
  std::unique_ptr<OBEX_CONN> conn_;
};

TEST_F(Codec, ConnectResponseOneByteAtATime) {
  Role(CONN_CLIENT, OBEX_CONNECT);
  EXPECT_EQ(MaxHeaderBytes(conn_.get(), 0x02), 247);
  Feed({0xA0, 0x00, 0x07, 0x10, 0x00, 0x10, 0x00}, 1);
  EXPECT_EQ(Events(), (std::vector<int>{CONN_PACKET_START, CONN_PACKET_COMPLETE}));
  EXPECT_EQ(conn_->rsp_code, 0xA0);
  EXPECT_EQ(conn_->peer_max, 4096);
  EXPECT_EQ(MaxHeaderBytes(conn_.get(), 0x02), 4088);
}

TEST_F(Codec, MaxHeaderBytesByRoleOpcodeAndPeer) {
  struct Case {
    std::uint8_t flags;
    int peer_max;  // -1 unknown
    std::uint8_t opcode;
    std::uint16_t bytes;
  } cases[] = {
      {CONN_CLIENT, -1, 0x02, 247},   {CONN_CLIENT, 4096, 0x02, 4088}, {CONN_CLIENT, 4096, 0x03, 4088},
      {CONN_CLIENT, 4096, 0x05, 4091}, {CONN_CLIENT, 4096, 0x00, 4089}, {CONN_SERVER, 4096, 0x02, 4093},
      {CONN_SERVER, -1, 0x00, 248},   {CONN_SERVER, 4096, 0x80, 4093},
      // A peer announcing less than OBEX's minimum of 255 is held to 255: nothing wraps.
      {CONN_CLIENT, 0, 0x02, 247},    {CONN_SERVER, 2, 0x00, 248},     {CONN_CLIENT, 7, 0x05, 250},
  };
  for (auto& c : cases) {
    OBEX_CONN conn{};
    conn.flags = static_cast<std::uint8_t>(c.flags | (c.peer_max >= 0 ? CONN_PEER_MAX_KNOWN : 0));
    conn.peer_max = static_cast<std::uint16_t>(c.peer_max < 0 ? 0 : c.peer_max);
    EXPECT_EQ(MaxHeaderBytes(&conn, c.opcode), c.bytes) << int{c.flags} << " " << c.peer_max << " " << int{c.opcode};
  }
}

TEST_F(Codec, SplitHeadersByteSequenceInChunksUnicodeWhole) {
  Role(CONN_SERVER);
  // PUT: Name "ab.txt" (7 units, 14 bytes), then Body of 10 bytes; each over three data events.
  Bytes name = {0x01, 0x00, 17};
  for (char16_t unit : std::u16string(u"ab.txt")) name.insert(name.end(), {0x00, static_cast<std::uint8_t>(unit)});
  name.insert(name.end(), {0x00, 0x00});
  Bytes body = {0x48, 0x00, 13, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes packet = {0x82, 0x00, static_cast<std::uint8_t>(3 + name.size() + body.size())};
  packet.insert(packet.end(), name.begin(), name.end());
  packet.insert(packet.end(), body.begin(), body.end());
  // Three data events: split inside the Name (at an odd byte) and inside the Body.
  const std::size_t cut1 = 3 + 8, cut2 = 3 + name.size() + 7;
  for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, cut1}, {cut1, cut2}, {cut2, packet.size()}})
    Feed(Bytes(packet.begin() + static_cast<std::ptrdiff_t>(from), packet.begin() + static_cast<std::ptrdiff_t>(to)));
  ASSERT_EQ(Events(), (std::vector<int>{CONN_PACKET_START, CONN_HEADER_START, CONN_HEADER_DATA, CONN_HEADER_START,
                                        CONN_HEADER_DATA, CONN_HEADER_DATA, CONN_PACKET_COMPLETE}));
  EXPECT_EQ(g_events[1].chunk_len, 0);
  EXPECT_EQ(g_events[2].chunk, Bytes(name.begin() + 3, name.end()));  // the Name whole, as one event
  EXPECT_EQ(g_events[4].chunk, (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(g_events[5].chunk, (Bytes{4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(transport_.closes, 0);

  // A Body split over three data events gives three events 2.
  g_events.clear();
  Bytes second = {0x82, 0x00, 13, 0x48, 0x00, 10, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  Feed(second, 4);
  int data_events = 0;
  std::size_t data_bytes = 0;
  for (auto& e : g_events)
    if (e.event == CONN_HEADER_DATA) {
      ++data_events;
      data_bytes += e.chunk_len;
    }
  EXPECT_EQ(data_events, 3);
  EXPECT_EQ(data_bytes, 7u);
}

// Bad input from a peer ends in a protocol error: the parser stops, the channel is asked to
// close, and no event shows bytes beyond the packet.
TEST_F(Codec, BadInputEndsTheLink) {
  struct Case {
    const char* what;
    std::uint8_t role;
    Bytes bytes;
  } cases[] = {
      {"length 5 with a header of 10", CONN_SERVER, {0x02, 0x00, 0x05, 0x48, 0x00, 0x0A, 1, 2, 3, 4}},
      {"packet length 0", CONN_SERVER, {0x82, 0x00, 0x00}},
      {"packet length 2", CONN_CLIENT, {0xA0, 0x00, 0x02, 0x48, 0x00}},
      {"header longer than its packet", CONN_SERVER, {0x82, 0x00, 0x08, 0x48, 0x00, 0x10, 0x41, 0x42, 0x43}},
      {"header length below 3", CONN_SERVER, {0x82, 0x00, 0x06, 0x48, 0x00, 0x02}},
      {"Unicode length below 3", CONN_SERVER, {0x82, 0x00, 0x08, 0x01, 0x00, 0x01, 0x00, 0x41}},
      {"Unicode longer than any packet", CONN_SERVER, {0x82, 0xFF, 0xFF, 0x01, 0xFF, 0xF0, 0x00, 0x41}},
      {"4-byte header past the end", CONN_SERVER, {0x82, 0x00, 0x05, 0xCB, 0x00, 0x00, 0x00, 0x01}},
      {"CONNECT shorter than its fields", CONN_SERVER, {0x80, 0x00, 0x05, 0x10, 0x00, 0x10, 0x00}},
      {"another opcode in an operation", CONN_SERVER, {0x02, 0x00, 0x03, 0x03, 0x00, 0x03}},
  };
  for (auto& c : cases) {
    SetUp();
    Role(c.role);
    transport_.closes = 0;
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      ResetParser(conn_.get());
      g_events.clear();
      transport_.closes = 0;
      Feed(c.bytes, piece);
      EXPECT_EQ(transport_.closes, 1) << c.what << " piece " << piece;
      EXPECT_EQ(conn_->state, 0) << c.what;
      for (auto& e : g_events)
        if (e.event == CONN_HEADER_DATA) {
          EXPECT_LE(e.chunk_len + 6u, c.bytes.size()) << c.what;
        }
      // Whatever follows is ignored.
      g_events.clear();
      Feed({0x81, 0x00, 0x03});
      EXPECT_TRUE(g_events.empty()) << c.what;
    }
  }
}

// The peer reads a server's final response and sends its next request at once; the transport
// may hand that request in before its packet-sent event for the response. The request starts the
// next operation, after the end of the last one (event 6), and the late packet-sent event ends
// nothing more. A Continue response leaves the operation open: its next packet goes on with it.
TEST_F(Codec, NextRequestBeforeTheFinalResponsesSentEvent) {
  struct Case {
    const char* what;
    Bytes first;           // a whole request packet
    std::uint8_t answer;   // the server's response to it
    Bytes next;            // what the peer sends after reading the response
    std::vector<int> seen; // events from `next` on, the late packet-sent event included
  } cases[] = {
      {"SETPATH then PUT", {0x85, 0x00, 0x05, 0x02, 0x00}, OBEX_OK, {0x02, 0x00, 0x03},
       {CONN_RESPONSE_SENT, CONN_PACKET_START, CONN_PACKET_COMPLETE}},
      {"GET then GET", {0x83, 0x00, 0x03}, OBEX_OK, {0x83, 0x00, 0x03},
       {CONN_RESPONSE_SENT, CONN_PACKET_START, CONN_PACKET_COMPLETE}},
      {"refused PUT then DISCONNECT", {0x02, 0x00, 0x03}, OBEX_NOT_FOUND, {0x81, 0x00, 0x03},
       {CONN_RESPONSE_SENT, CONN_PACKET_START, CONN_PACKET_COMPLETE}},
      {"PUT continued", {0x02, 0x00, 0x03}, OBEX_CONTINUE, {0x82, 0x00, 0x03}, {CONN_PACKET_COMPLETE}},
  };
  for (auto& c : cases) {
    SetUp();
    Role(CONN_SERVER);
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      ResetParser(conn_.get());
      Feed(c.first);
      ASSERT_EQ(SendPacket(conn_.get(), c.answer), kSendQueued) << c.what;
      g_events.clear();
      Feed(c.next, piece);
      ContinueSend(conn_.get(), true);  // the packet-sent event of the response, late
      EXPECT_EQ(Events(), c.seen) << c.what << " piece " << piece;
      EXPECT_EQ(conn_->opcode, c.next[0]) << c.what;
      EXPECT_EQ(transport_.closes, 0) << c.what;
      EXPECT_NE(conn_->state, 0) << c.what;
    }
  }
}

TEST_F(Codec, LongPacketLeavesInFramePieces) {
  OBEX_CLIENT& client = Client();
  std::vector<std::uint8_t> headers(6000);
  for (std::size_t i = 0; i < headers.size(); ++i) headers[i] = static_cast<std::uint8_t>(i);
  testing::Renew(client);
  client.conn.flags = CONN_CLIENT;
  client.conn.provider_ops = &kClientProvider;
  client.hdr_buf = headers.data();
  client.hdr_cap = 6000;
  client.hdr_len = 5997;
  AttachTransport(&client.conn, transport_.Object());
  client.conn.opcode = 0x02;
  client.conn.provider = PROVIDE_HEADERS;
  EXPECT_EQ(SendPacket(&client.conn, 0x02), 2);
  ASSERT_EQ(transport_.pieces.size(), 3u);
  EXPECT_EQ(transport_.pieces[0].size(), 2043u);
  EXPECT_EQ(transport_.pieces[1].size(), 2043u);
  EXPECT_EQ(transport_.pieces[2].size(), 1914u);
  EXPECT_EQ(transport_.pieces[0][1], 6000 >> 8);
  EXPECT_EQ(transport_.pieces[0][2], 6000 & 0xFF);
  const auto all = transport_.TakeBytes();
  EXPECT_TRUE(std::equal(all.begin() + 3, all.end(), headers.begin()));
  EXPECT_EQ(client.conn.provider, 0);

  // CONNECT announces six frames, at least 255.
  for (auto [frame, announced] : {std::pair<int, int>{2043, 12258}, {42, 255}, {43, 258}}) {
    transport_.frame = static_cast<std::uint16_t>(frame);
    client.conn.opcode = OBEX_CONNECT;
    client.conn.provider = PROVIDE_NOTHING;
    SendPacket(&client.conn, OBEX_CONNECT);
    const auto packet = transport_.TakeBytes();
    EXPECT_EQ(packet, (Bytes{0x80, 0x00, 0x07, 0x10, 0x00, static_cast<std::uint8_t>(announced >> 8),
                             static_cast<std::uint8_t>(announced)}))
        << frame;
  }
  testing::Renew(client);
}

class Headers : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Renew(Client());
    testing::Renew(Server());
    Client().hdr_buf = client_buf_;
    Client().hdr_cap = sizeof client_buf_;
    Client().conn.flags = CONN_CLIENT;
    Server().hdr_buf = server_buf_;
    Server().hdr_cap = sizeof server_buf_;
    Server().conn.flags = CONN_SERVER;
  }
  void TearDown() override {
    testing::Renew(Client());
    testing::Renew(Server());
  }
  Bytes ClientBytes() const { return Bytes(client_buf_, client_buf_ + Client().hdr_len); }
  std::uint8_t client_buf_[100] = {};
  std::uint8_t server_buf_[1000] = {};
};

TEST_F(Headers, BuildersWriteWireForm) {
  EXPECT_EQ(OBEXH_ClientBuildUnicode(0x01, u"a.txt", 12), 1);
  EXPECT_EQ(ClientBytes(), (Bytes{0x01, 0x00, 0x0F, 0x00, 0x61, 0x00, 0x2E, 0x00, 0x74, 0x00, 0x78, 0x00, 0x74, 0x00, 0x00}));
  OBEXH_ClientFlushHeaders();
  EXPECT_EQ(OBEXH_ClientBuild4Byte(0xC3, 1000), 1);
  EXPECT_EQ(OBEXH_ClientBuild1Byte(0x97, 0x42), 1);
  const std::uint8_t type[] = {'x', 0};
  EXPECT_EQ(OBEXH_ClientBuildByteSeq(0x42, type, 2), 1);
  EXPECT_EQ(ClientBytes(), (Bytes{0xC3, 0x00, 0x00, 0x03, 0xE8, 0x97, 0x42, 0x42, 0x00, 0x05, 'x', 0}));

  // 96 of 100 bytes used: a 4-byte header does not fit and nothing changes.
  Client().hdr_len = 96;
  std::memset(client_buf_ + 96, 0xEE, 4);
  EXPECT_EQ(OBEXH_ClientBuild4Byte(0xC3, 1), 0);
  EXPECT_EQ(Client().hdr_len, 96);
  EXPECT_EQ(client_buf_[96], 0xEE);

  // Built after a Name, outside a PUT's next packet, the Connection ID is appended.
  OBEXH_ClientFlushHeaders();
  EXPECT_EQ(OBEXH_ClientBuildUnicode(0x01, u"a", 4), 1);
  EXPECT_EQ(OBEXH_ClientBuild4Byte(0xCB, 0), 1);
  EXPECT_EQ(ClientBytes(), (Bytes{0x01, 0x00, 0x07, 0x00, 'a', 0x00, 0x00, 0xCB, 0, 0, 0, 0}));

  // Between the packets of a PUT, with a 4088-byte chunk pending, the Connection ID goes first.
  Client().hdr_len = 4088;
  Client().send_off = 0;
  Client().next_cmd = 0x02;
  EXPECT_EQ(OBEXH_ClientBuild4Byte(0xCB, 0), 1);
  EXPECT_EQ(Client().hdr_len, 4093);
  EXPECT_EQ(Bytes(client_buf_, client_buf_ + 5), (Bytes{0xCB, 0, 0, 0, 0}));

  // A server header that fits the buffer but not the peer's packet is refused.
  Server().conn.flags |= CONN_PEER_MAX_KNOWN;
  Server().conn.peer_max = 255;
  Server().conn.opcode = 0x83;
  std::vector<std::uint8_t> big(250, 7);
  EXPECT_EQ(OBEXH_ServerBuildByteSeq(0x42, big.data(), 250), 0);
  EXPECT_EQ(Server().hdr_len, 0);
  EXPECT_EQ(OBEXH_ServerBuildByteSeq(0x42, big.data(), 249), 1);
  EXPECT_EQ(Server().hdr_len, 252);
}

TEST_F(Headers, ReadersGiveTheCurrentHeaderUnicodeInHostOrder) {
  OBEX_CONN& conn = Server().conn;
  const std::uint8_t wire[10] = {0x00, 'a', 0x00, 'b', 0x30, 0x42, 0x00, 'c', 0x00, 0x00};
  std::memcpy(conn.unicode, wire, 10);
  conn.data = conn.unicode;
  conn.chunk_len = 10;
  conn.header_id = 0x01;
  Server().total_len = 10;
  EXPECT_EQ(OBEXH_ServerGetHeaderType(), 0x01);
  EXPECT_EQ(OBEXH_ServerGetHeaderAvailLen(), 10);
  EXPECT_EQ(OBEXH_ServerGetTotalHeaderLen(), 10);
  const auto* units = reinterpret_cast<const char16_t*>(OBEXH_ServerGetHeaderBuff());
  EXPECT_EQ(std::u16string(units, 5), std::u16string(u"ab\u3042c") + u'\0');
  conn.header_id = 0xCB;
  conn.value[0] = 0x01;
  conn.value[1] = 0x02;
  conn.value[2] = 0x03;
  conn.value[3] = 0x04;
  EXPECT_EQ(OBEXH_ServerGetHeader4Byte(), 0x01020304u);
  EXPECT_EQ(OBEXH_ServerGetHeader1Byte(), 0x01);
}

}  // namespace
}  // namespace lorrin
