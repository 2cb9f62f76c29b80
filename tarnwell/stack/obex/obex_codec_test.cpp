#include "tarnwell/stack/obex/obex_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_test_support.h"

namespace tarnwell {
namespace {

using obex_testing::Bytes;
using obex_testing::BytesOf;
using obex_testing::Conn;
using obex_testing::Describe;
using obex_testing::EncodeAll;
using obex_testing::GkiBytes;
using obex_testing::GkiText;
using obex_testing::GkiUnicode;

class ObexCodec : public obex_testing::GkiTest {};

constexpr UINT8 kOpcodes[] = {OBEX_REQ_CONNECT, OBEX_REQ_DISCONNECT, OBEX_REQ_PUT,
                              OBEX_REQ_GET,     OBEX_REQ_SETPATH,    OBEX_REQ_ABORT};

UINT16 LengthField(const Bytes& packet) { return platform::bytes::LoadU16Be(packet.data() + 1); }

// The set as one final request of the opcode (SETPATH with backup); empty, and a failure, when it
// takes another number of packets.
Bytes OneRequest(tOBEX_HEADERS* h, UINT8 opcode) {
  tOBEX_CONN conn = Conn(OBEX_MAX_PACKET_LEN);
  conn.tx.opcode = opcode;
  conn.tx.final = 1;
  conn.tx.setpath_backup = 1;
  conn.tx.p_hdrs = h;
  tOBEX_STATUS status;
  const std::vector<Bytes> packets = EncodeAll(conn, true, &status);
  EXPECT_EQ(status, OBEX_SUCCESS);
  EXPECT_EQ(packets.size(), 1u);
  EXPECT_EQ(conn.tx.p_hdrs, nullptr);  // the encoder freed the set
  return packets.size() == 1 ? packets[0] : Bytes{};
}

TEST_F(ObexCodec, EveryHeaderKindRoundTripsInEveryRequest) {
  for (UINT8 opcode : kOpcodes) {
    tOBEX_HEADERS* h = obex_testing::EveryHeaderKind();
    const std::string sent = Describe(h);
    const Bytes packet = OneRequest(h, opcode);
    ASSERT_FALSE(packet.empty());
    EXPECT_EQ(packet[0], opcode | OBEX_FINAL_BIT);
    EXPECT_EQ(LengthField(packet), packet.size());

    tOBEX_PACKET rx{};
    UINT16 mtu = 1;
    ASSERT_EQ(obex_testing::DecodeRequest(packet, rx, &mtu), OBEX_SUCCESS) << int(opcode);
    EXPECT_EQ(rx.opcode, opcode);
    EXPECT_EQ(rx.final, 1);
    EXPECT_EQ(mtu, opcode == OBEX_REQ_CONNECT ? OBEX_MAX_PACKET_LEN : 0);
    if (opcode == OBEX_REQ_SETPATH) {
      EXPECT_EQ(rx.setpath_backup, 1);
      EXPECT_EQ(rx.setpath_no_create, 0);
    }
    EXPECT_EQ(Describe(rx.p_hdrs), sent) << int(opcode);
    obex_reset_packet(&rx);
  }
}

// The fullest set: every list at its limit, the most application parameters a packet may bring
// and a body that fills the rest of the packet. Its values read back intact, and the received
// set takes a pool-2 buffer, not one of the packet pool.
TEST_F(ObexCodec, TheFullestSetReadsBackIntact) {
  tOBEX_HEADERS* h = obex_testing::EveryHeaderKind();
  h->http_count = OBEX_MAX_HTTP;
  h->http[2] = tOBEX_BYTES{5, GkiBytes({'h', 't', 't', 'p', '2'})};
  h->auth_response_count = OBEX_MAX_AUTH_TRIPLETS;
  h->auth_response[2] = tOBEX_TRIPLET{2, 16, GkiBytes(Bytes(16, 0x33))};
  while (h->app_param_count < OBEX_MAX_RX_APP_PARAMS) {
    const auto tag = static_cast<UINT8>(0x20 + h->app_param_count);
    tOBEX_TRIPLET* p_t = OBEX_AddAppParam(h);
    ASSERT_NE(p_t, nullptr);
    *p_t = tOBEX_TRIPLET{tag, 30, GkiBytes(Bytes(30, tag))};
  }
  OBEX_FreeBuf(h->p_body);
  h->p_body = GkiBytes(Bytes(60000, 0xB7));
  h->body_len = 60000;
  const std::string sent = Describe(h);
  const Bytes packet = OneRequest(h, OBEX_REQ_PUT);
  ASSERT_FALSE(packet.empty());

  tOBEX_PACKET rx{};
  ASSERT_EQ(obex_testing::DecodeRequest(packet, rx), OBEX_SUCCESS);
  EXPECT_EQ(Describe(rx.p_hdrs), sent);
  EXPECT_EQ(GKI_get_pool_info(2).cur_cnt, 1);  // the set
  EXPECT_EQ(GKI_get_pool_info(3).cur_cnt, 2);  // the packet and the body
  obex_reset_packet(&rx);
}

TEST_F(ObexCodec, EveryResponseCodeRoundTripsWithItsHeaders) {
  const tOBEX_RSP_CODE codes[] = {0x10, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x30, 0x31, 0x32, 0x33, 0x34,
                                  0x35, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
                                  0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x60, 0x61};
  for (bool to_connect : {true, false}) {
    for (tOBEX_RSP_CODE code : codes) {
      tOBEX_HEADERS* h = obex_testing::EveryHeaderKind();
      const std::string sent = Describe(h);
      tOBEX_CONN conn = Conn(OBEX_MAX_PACKET_LEN);
      conn.local_mtu = 4321;
      conn.rx.opcode = to_connect ? OBEX_REQ_CONNECT : OBEX_REQ_GET;
      conn.tx.rsp_code = code;
      conn.tx.p_hdrs = h;
      tOBEX_STATUS status;
      const std::vector<Bytes> packets = EncodeAll(conn, false, &status);
      ASSERT_EQ(status, OBEX_SUCCESS);
      ASSERT_EQ(packets.size(), 1u);
      EXPECT_EQ(packets[0][0], code | OBEX_FINAL_BIT);

      tOBEX_PACKET rx{};
      UINT16 mtu = 1;
      BOOLEAN connect = 2;
      ASSERT_EQ(obex_testing::DecodeResponse(packets[0], rx, to_connect, &mtu, &connect), OBEX_SUCCESS);
      EXPECT_EQ(rx.rsp_code, code);
      EXPECT_EQ(rx.rsp_class, code >= 0x30 ? 1 : 0);
      EXPECT_EQ(connect, to_connect ? 1 : 0);
      EXPECT_EQ(mtu, to_connect ? 4321 : 0);
      EXPECT_EQ(Describe(rx.p_hdrs), sent) << std::hex << code;
      obex_reset_packet(&rx);
    }
  }
}

TEST_F(ObexCodec, FourByteTimeRoundTripsAsALocalTime) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags = OBEX_HF_TIME4;
  h->time = 0x12345678;
  tOBEX_CONN conn = Conn(OBEX_MAX_PACKET_LEN);
  conn.tx.opcode = OBEX_REQ_PUT;
  conn.tx.p_hdrs = h;
  tOBEX_STATUS status;
  const auto packets = EncodeAll(conn, true, &status);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], (Bytes{0x02, 0x00, 0x08, 0xC4, 0x12, 0x34, 0x56, 0x78}));
  tOBEX_PACKET rx{};
  ASSERT_EQ(obex_testing::DecodeRequest(packets[0], rx), OBEX_SUCCESS);
  EXPECT_EQ(rx.p_hdrs->flags, OBEX_HF_TIME | OBEX_HF_TIME4);
  EXPECT_EQ(rx.p_hdrs->time, 0x12345678u);
  EXPECT_EQ(rx.p_hdrs->time_kind, OBEX_TIME_LOCAL);
  obex_reset_packet(&rx);
}

// The bytes of every body piece in order, and whether each packet's form is right.
struct Reassembly {
  Bytes body;
  std::vector<Bytes> packets;
};

Reassembly SendBody(UINT16 tx_limit, bool request, UINT32 body_len, bool with_id) {
  Reassembly out;
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags = OBEX_HF_NAME | OBEX_HF_TYPE | OBEX_HF_LENGTH | OBEX_HF_END_OF_BODY;
  h->p_name = GkiUnicode(u"picture-of-a-reasonably-long-name.jpg");
  h->name_len = 38;
  h->p_type = GkiText("image/jpeg");
  h->type_len = 11;
  h->length = body_len;
  Bytes body(body_len);
  for (UINT32 i = 0; i < body_len; ++i) body[i] = static_cast<BYTE>(i * 7 + i / 251);
  h->p_body = body_len == 0 ? nullptr : GkiBytes(body);
  h->body_len = body_len;
  tOBEX_CONN conn = Conn(tx_limit, with_id, 0xABCD);
  conn.tx.opcode = OBEX_REQ_PUT;
  conn.tx.final = 1;
  conn.rx.opcode = OBEX_REQ_GET;
  conn.tx.rsp_code = OBEX_RSP_OK;
  conn.tx.p_hdrs = h;
  tOBEX_STATUS status;
  out.packets = EncodeAll(conn, request, &status);
  EXPECT_EQ(status, OBEX_SUCCESS) << tx_limit;
  EXPECT_EQ(conn.tx.p_hdrs, nullptr);
  for (const Bytes& packet : out.packets) {
    tOBEX_PACKET rx{};
    const tOBEX_STATUS decoded =
        request ? obex_testing::DecodeRequest(packet, rx) : obex_testing::DecodeResponse(packet, rx, false);
    EXPECT_EQ(decoded, OBEX_SUCCESS);
    if (decoded == OBEX_SUCCESS && (rx.p_hdrs->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)))
      out.body.insert(out.body.end(), rx.p_hdrs->p_body.get(), rx.p_hdrs->p_body + rx.p_hdrs->body_len);
    obex_reset_packet(&rx);
  }
  EXPECT_EQ(out.body, body) << "limit " << tx_limit;
  return out;
}

// The length of the first packet's headers before the body: the boundary the table is built on.
UINT16 HeadersBeforeBody(bool with_id) {
  const Reassembly whole = SendBody(OBEX_MAX_PACKET_LEN, true, 0, with_id);
  return static_cast<UINT16>(whole.packets[0].size() - 3);  // the empty End of Body
}

TEST_F(ObexCodec, ABodySplitAtAnyPacketSizeReassembles) {
  for (bool with_id : {false, true}) {
    const UINT16 boundary = HeadersBeforeBody(with_id);
    const std::vector<UINT16> limits = {255,          256,          static_cast<UINT16>(boundary + 2),
                                        static_cast<UINT16>(boundary + 3), static_cast<UINT16>(boundary + 4),
                                        static_cast<UINT16>(boundary + 5), 4096,
                                        63999,        64000,        65535};
    for (bool request : {true, false}) {
      for (UINT16 limit : limits) {
        for (UINT32 body_len : {0u, 1u, 10000u, 64000u}) {
          const Reassembly r = SendBody(limit, request, body_len, with_id);
          const UINT32 cap = std::min<UINT32>(limit, OBEX_MAX_PACKET_LEN);
          for (std::size_t i = 0; i < r.packets.size(); ++i) {
            const Bytes& p = r.packets[i];
            const bool last = i + 1 == r.packets.size();
            SCOPED_TRACE("limit " + std::to_string(limit) + " body " + std::to_string(body_len) + " packet " +
                         std::to_string(i) + (request ? " request" : " response"));
            EXPECT_LE(p.size(), cap);
            EXPECT_EQ(LengthField(p), p.size());
            EXPECT_EQ(p[0], request ? (last ? 0x82 : 0x02) : (last ? 0xA0 : 0x90));
            // A packet that carries a body piece and is not the last is full, unless too little
            // room was left behind the other headers for a piece.
            if (!last && p.size() != cap) {
              EXPECT_LE(cap - p.size(), 3u);
            }
            if (with_id) {
              EXPECT_EQ(p[3], OBEX_HI_CONNECTION_ID);  // always the first header
            }
          }
        }
      }
    }
  }
}

TEST_F(ObexCodec, ALongEndOfBodyGoesOutAsBodyPiecesOfTheExactLimit) {
  const Reassembly r = SendBody(4096, true, 10000, false);
  ASSERT_EQ(r.packets.size(), 3u);
  for (std::size_t i = 0; i < r.packets.size(); ++i) {
    const Bytes& p = r.packets[i];
    const bool last = i + 1 == r.packets.size();
    if (!last) {
      EXPECT_EQ(p.size(), 4096u);
    }
    // The body header is the last in every packet.
    std::size_t at = 3;
    UINT8 body_id = 0;
    while (at < p.size()) {
      const UINT8 id = p[at];
      const std::size_t len = (id & 0xC0) == 0x80 ? 2 : (id & 0xC0) == 0xC0 ? 5 : LengthField(Bytes(p.begin() + static_cast<long>(at), p.end()));
      if (id == OBEX_HI_BODY || id == OBEX_HI_END_OF_BODY) body_id = id;
      at += len;
    }
    EXPECT_EQ(body_id, last ? OBEX_HI_END_OF_BODY : OBEX_HI_BODY);
  }
}

// A body filled into a plain value buffer, into one with room in front of it, into a body block
// (whatever room its length leaves), or handed over in a set that the engine copies (a caller that
// is not well behaved).
enum class Fill { kPlain, kRoomy, kBlock, kEngineCopy };

tOBEX_HEADERS* BodySet(const Bytes& body, Fill fill, UINT32 name_units) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags = OBEX_HF_NAME | OBEX_HF_LENGTH;
  h->p_name = GkiUnicode(std::u16string(name_units - 1, u'n'));
  h->name_len = name_units;
  const auto len = static_cast<UINT32>(body.size());
  h->length = len;
  if (fill == Fill::kRoomy && len > 0) {
    BYTE* p_buf = OBEX_AllocBodyBuf(len);
    std::memcpy(p_buf + OBEX_BODY_HEADROOM, body.data(), len);
    OBEX_SetBody(h, p_buf, len, TRUE);
  } else if (fill == Fill::kBlock) {
    UINT16 room = 0;
    BYTE* p_buf = OBEX_AllocBodyBlock(len, &room);
    if (len > 0) std::memcpy(p_buf + room, body.data(), len);
    OBEX_SetBodyAt(h, p_buf, room, len, TRUE);
  } else {
    h->flags |= OBEX_HF_END_OF_BODY;
    h->p_body = len == 0 ? nullptr : GkiBytes(body);
    h->body_len = len;
  }
  if (fill == Fill::kEngineCopy) {
    tOBEX_HEADERS* copy = obex_copy_headers(h);
    OBEX_FreeHeaders(h);
    h = copy;
  }
  return h;
}

std::vector<Bytes> EncodeBody(const Bytes& body, Fill fill, UINT32 name_units, UINT16 limit, bool request) {
  tOBEX_CONN conn = Conn(limit, true, 7);
  conn.tx.opcode = OBEX_REQ_PUT;
  conn.tx.final = 1;
  conn.rx.opcode = OBEX_REQ_GET;
  conn.tx.rsp_code = OBEX_RSP_OK;
  conn.tx.p_hdrs = BodySet(body, fill, name_units);
  tOBEX_STATUS status;
  std::vector<Bytes> packets = EncodeAll(conn, request, &status);
  EXPECT_EQ(status, OBEX_SUCCESS);
  EXPECT_EQ(conn.tx.p_hdrs, nullptr);
  return packets;
}

TEST_F(ObexCodec, ABodyFilledWithRoomInFrontGoesOutAsTheSameBytes) {
  // 120 name units leave too little room in front of a body for the headers before it.
  for (UINT32 name_units : {10u, 120u}) {
    for (UINT32 len : {0u, 1u, 300u, 10000u, OBEX_MAX_ROOMY_BODY, 63940u, OBEX_MAX_BODY_BLOCK}) {
      Bytes body(len);
      for (UINT32 i = 0; i < len; ++i) body[i] = static_cast<BYTE>(i * 13 + i / 253);
      for (UINT16 limit : {UINT16{255}, UINT16{990}, UINT16{4096}, UINT16{64000}}) {
        for (bool request : {true, false}) {
          SCOPED_TRACE("name " + std::to_string(name_units) + " body " + std::to_string(len) + " limit " +
                       std::to_string(limit) + (request ? " request" : " response"));
          const std::vector<Bytes> plain = EncodeBody(body, Fill::kPlain, name_units, limit, request);
          if (len <= OBEX_MAX_ROOMY_BODY) {
            EXPECT_EQ(EncodeBody(body, Fill::kRoomy, name_units, limit, request), plain);
          }
          EXPECT_EQ(EncodeBody(body, Fill::kBlock, name_units, limit, request), plain);
          EXPECT_EQ(EncodeBody(body, Fill::kEngineCopy, name_units, limit, request), plain);
        }
      }
    }
  }
}

TEST_F(ObexCodec, TheLastPacketOfABodyIsBuiltInTheBodysBufferWhenItHasRoomInFront) {
  const struct {
    const char* what;
    Fill fill;
    UINT32 len;
    UINT32 name_units;
    UINT16 limit;
    bool in_place;  // the packet carrying the (rest of the) body whole is the body's buffer
  } cases[] = {
      {"room in front, one packet", Fill::kRoomy, OBEX_MAX_ROOMY_BODY, 10, 64000, true},
      {"room in front, split", Fill::kRoomy, 10000, 10, 4096, true},
      {"the engine's copy of a long body", Fill::kEngineCopy, 20000, 10, 64000, true},
      {"the engine's copy of a body above the roomy limit", Fill::kEngineCopy, 63940, 10, 64000, true},
      {"a body block above the roomy limit, one packet", Fill::kBlock, 63940, 10, 64000, true},
      {"a body block above the roomy limit, split", Fill::kBlock, 63940, 10, 4096, true},
      {"a short body block", Fill::kBlock, 200, 10, 64000, false},
      {"a plain buffer, one packet", Fill::kPlain, 20000, 10, 64000, false},
      {"a plain buffer, the sent pieces make room", Fill::kPlain, 10000, 10, 4096, true},
      {"headers longer than the room", Fill::kRoomy, 10000, 120, 64000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tOBEX_CONN conn = Conn(c.limit, true, 7);
    conn.tx.opcode = OBEX_REQ_PUT;
    conn.tx.final = 1;
    conn.tx.p_hdrs = BodySet(Bytes(c.len, 0x5A), c.fill, c.name_units);
    BYTE* p_buf = conn.tx.p_hdrs->p_body;
    Bytes last;
    bool in_place = false;
    while (conn.tx.p_hdrs != nullptr) {
      ASSERT_EQ(obex_encode_request(&conn), OBEX_SUCCESS);
      in_place = reinterpret_cast<BYTE*>(conn.tx.p_packet) == p_buf;
      // Lower layers still find their room in front of the packet.
      EXPECT_GE(conn.tx.p_packet->offset, OBEX_TX_DATA_OFFSET);
      last = BytesOf(conn.tx.p_packet);
      GKI_freebuf(conn.tx.p_packet);
      conn.tx.p_packet = nullptr;
    }
    EXPECT_EQ(in_place, c.in_place);
    ASSERT_GT(last.size(), 3u);
    EXPECT_EQ(last[0], 0x82);
    EXPECT_EQ(LengthField(last), last.size());
    EXPECT_EQ(last.back(), 0x5A);
  }
}

TEST_F(ObexCodec, ListsAreSentEntryByEntryAcrossPackets) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags = OBEX_HF_TARGET | OBEX_HF_USER;
  h->target_count = 3;
  for (UINT32 i = 0; i < 3; ++i) h->target[i] = tOBEX_BYTES{100, GkiBytes(Bytes(100, static_cast<BYTE>(i)))};
  h->user_count = 2;
  h->user[0] = tOBEX_USER_HEADER{0x70, 200, 0, GkiBytes(Bytes(200, 0x70))};
  h->user[1] = tOBEX_USER_HEADER{0xF0, 4, 99, nullptr};
  tOBEX_CONN conn = Conn(255);
  conn.tx.opcode = OBEX_REQ_PUT;
  conn.tx.p_hdrs = h;
  tOBEX_STATUS status;
  const auto packets = EncodeAll(conn, true, &status);
  ASSERT_EQ(status, OBEX_SUCCESS);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].size(), 3u + 2 * 103);  // two targets
  EXPECT_EQ(packets[1].size(), 3u + 103);      // the third; the 203-byte user header does not fit behind it
  EXPECT_EQ(packets[2].size(), 3u + 203 + 5);
}

TEST_F(ObexCodec, AHeaderThatCanNeverFitFailsInsteadOfSendingEmptyPackets) {
  const struct {
    const char* what;
    UINT32 flags;
    UINT16 limit;
    bool with_id;
  } cases[] = {
      {"name beyond the limit", OBEX_HF_NAME, 255, false},
      {"name beyond the limit after the connection id", OBEX_HF_NAME, 255, true},
      {"application parameters beyond the limit", OBEX_HF_APP_PARAMS, 255, false},
      {"a limit of 0", OBEX_HF_COUNT, 0, false},
  };
  for (const auto& c : cases) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags = c.flags;
    if (c.flags & OBEX_HF_NAME) {
      h->p_name = GkiUnicode(std::u16string(150, u'n'));
      h->name_len = 151;
    }
    for (int i = 0; (c.flags & OBEX_HF_APP_PARAMS) && i < 3; ++i)
      *OBEX_AddAppParam(h) = tOBEX_TRIPLET{1, 100, GkiBytes(Bytes(100, 1))};
    tOBEX_CONN conn = Conn(c.limit, c.with_id, 5);
    conn.tx.opcode = OBEX_REQ_GET;
    conn.tx.final = 1;
    conn.tx.p_hdrs = h;
    tOBEX_STATUS status;
    const auto packets = EncodeAll(conn, true, &status);
    EXPECT_EQ(status, OBEX_ERR_TOO_BIG) << c.what;
    EXPECT_TRUE(packets.empty()) << c.what;
    EXPECT_EQ(conn.tx.p_packet, nullptr) << c.what;
    OBEX_FreeHeaders(conn.tx.p_hdrs);
  }
}

TEST_F(ObexCodec, RefusedEncodings) {
  {
    tOBEX_CONN conn = Conn(255);
    conn.tx.opcode = 0x04;  // no such request
    EXPECT_EQ(obex_encode_request(&conn), OBEX_ERROR);
    EXPECT_EQ(conn.tx.p_packet, nullptr);
  }
  {
    tOBEX_CONN conn = Conn(255);
    conn.tx.opcode = OBEX_REQ_PUT;
    conn.tx.p_hdrs = OBEX_AllocHeaders();
    conn.tx.p_hdrs->flags = OBEX_HF_USER;
    conn.tx.p_hdrs->user_count = 1;
    conn.tx.p_hdrs->user[0] = tOBEX_USER_HEADER{0x42, 1, 0, nullptr};  // not a user id
    EXPECT_EQ(obex_encode_request(&conn), OBEX_ERR_HEADER);
    EXPECT_EQ(conn.tx.p_packet, nullptr);
    obex_reset_packet(&conn.tx);
  }
  {
    // Flag bits without a header are dropped.
    tOBEX_CONN conn = Conn(255);
    conn.tx.opcode = OBEX_REQ_PUT;
    conn.tx.final = 1;
    conn.tx.p_hdrs = OBEX_AllocHeaders();
    conn.tx.p_hdrs->flags = 0x80000000u | OBEX_HF_COUNT;
    conn.tx.p_hdrs->count = 1;
    tOBEX_STATUS status;
    const auto packets = EncodeAll(conn, true, &status);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], (Bytes{0x82, 0x00, 0x08, 0xC0, 0, 0, 0, 1}));
  }
}

TEST_F(ObexCodec, FixedFieldsOfEachRequestAndResponse) {
  const struct {
    const char* what;
    bool request;
    UINT8 opcode;
    UINT8 rx_opcode;
    tOBEX_RSP_CODE rsp;
    bool use_id;
    Bytes expected;
  } cases[] = {
      {"CONNECT", true, OBEX_REQ_CONNECT, 0, 0, true, {0x80, 0x00, 0x07, 0x10, 0x00, 0xFA, 0x00}},
      {"DISCONNECT with id", true, OBEX_REQ_DISCONNECT, 0, 0, true, {0x81, 0x00, 0x08, 0xCB, 0, 0, 0, 9}},
      {"SETPATH up, no create", true, OBEX_REQ_SETPATH, 0, 0, false, {0x85, 0x00, 0x05, 0x03, 0x00}},
      {"ABORT", true, OBEX_REQ_ABORT, 0, 0, false, {0xFF, 0x00, 0x03}},
      {"CONNECT response", false, 0, OBEX_REQ_CONNECT, 0x20, true, {0xA0, 0x00, 0x07, 0x10, 0x00, 0xFA, 0x00}},
      {"PUT response with id", false, 0, OBEX_REQ_PUT, 0x43, true, {0xC3, 0x00, 0x08, 0xCB, 0, 0, 0, 9}},
  };
  for (const auto& c : cases) {
    tOBEX_CONN conn = Conn(255, c.use_id, 9);
    conn.local_mtu = 64000;
    conn.tx.opcode = c.opcode;
    conn.tx.final = 1;
    conn.tx.setpath_backup = 1;
    conn.tx.setpath_no_create = 1;
    conn.rx.opcode = c.rx_opcode;
    conn.tx.rsp_code = c.rsp;
    tOBEX_STATUS status;
    const auto packets = EncodeAll(conn, c.request, &status);
    ASSERT_EQ(packets.size(), 1u) << c.what;
    EXPECT_EQ(packets[0], c.expected) << c.what;
    obex_reset_packet(&conn.tx);
  }
}

}  // namespace
}  // namespace tarnwell
