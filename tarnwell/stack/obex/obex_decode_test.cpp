// What the decoder makes of packets from a peer, the malformed ones above all.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/gki_testing.h"
#include "tarnwell/stack/obex/obex_codec.h"
#include "tarnwell/stack/obex/obex_test_support.h"

namespace tarnwell {
namespace {

using obex_testing::Bytes;

class ObexDecode : public obex_testing::GkiTest {
 protected:
  void TearDown() override {
    obex_reset_packet(&rx_);
    obex_testing::GkiTest::TearDown();
  }
  // A request of the opcode with the given bytes after the fixed fields; the length is filled in.
  static Bytes Request(UINT8 code, const Bytes& rest, Bytes fixed = {}) {
    Bytes p = {code, 0, 0};
    p.insert(p.end(), fixed.begin(), fixed.end());
    p.insert(p.end(), rest.begin(), rest.end());
    p[1] = static_cast<BYTE>(p.size() >> 8);
    p[2] = static_cast<BYTE>(p.size());
    return p;
  }
  tOBEX_STATUS Put(const Bytes& headers) { return obex_testing::DecodeRequest(Request(0x82, headers), rx_); }
  tOBEX_HEADERS* h() { return rx_.p_hdrs; }

  tOBEX_PACKET rx_{};
};

TEST_F(ObexDecode, MalformedPacketsAreRefused) {
  const struct {
    const char* what;
    Bytes packet;
    tOBEX_STATUS status;
  } cases[] = {
      {"shorter than 3 bytes", {0x82, 0x00}, OBEX_ERROR},
      {"length field says more", {0x82, 0x00, 0x04}, OBEX_ERROR},
      {"length field says less", {0x82, 0x00, 0x03, 0xC0, 0, 0, 0, 1}, OBEX_ERROR},
      {"CONNECT without its fields", {0x80, 0x00, 0x05, 0x10, 0x00}, OBEX_ERROR},
      {"SETPATH without its fields", {0x85, 0x00, 0x04, 0x00}, OBEX_ERROR},
      {"unknown opcode", {0x84, 0x00, 0x03}, OBEX_ERROR},
      {"unknown opcode 0x06", {0x86, 0x00, 0x03}, OBEX_ERROR},
      {"header length below 3", {0x82, 0x00, 0x06, 0x42, 0x00, 0x02}, OBEX_ERR_HEADER},
      {"header longer than its packet", {0x82, 0x00, 0x07, 0x42, 0x00, 0x09, 'a'}, OBEX_ERR_HEADER},
      {"Unicode header longer than its packet", {0x82, 0x00, 0x08, 0x01, 0x00, 0x10, 0, 'a'}, OBEX_ERR_HEADER},
      {"header cut before its length", {0x82, 0x00, 0x05, 0x42, 0x00}, OBEX_ERR_HEADER},
      {"header id alone", {0x82, 0x00, 0x04, 0x01}, OBEX_ERR_HEADER},
      {"four-byte header cut short", {0x82, 0x00, 0x06, 0xC3, 0x00, 0x01}, OBEX_ERR_HEADER},
      {"one-byte header cut short", {0x82, 0x00, 0x04, 0xB0}, OBEX_ERR_HEADER},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(obex_testing::DecodeRequest(c.packet, rx_), c.status) << c.what;
  }
}

// Every truncation and every single-byte change of a valid packet decodes or is refused, and
// reads nothing outside the bytes given (the header loop runs on an exact heap copy here).
TEST_F(ObexDecode, DamagedHeadersNeverReadOutsideThePacket) {
  tOBEX_CONN conn = obex_testing::Conn(OBEX_MAX_PACKET_LEN);
  conn.tx.opcode = OBEX_REQ_PUT;
  conn.tx.p_hdrs = obex_testing::EveryHeaderKind();
  tOBEX_STATUS status;
  const Bytes packet = obex_testing::EncodeAll(conn, true, &status).at(0);
  const Bytes headers(packet.begin() + 3, packet.end());
  auto run = [&](const Bytes& data) {
    std::unique_ptr<BYTE[]> exact(new BYTE[data.size() + 1]);
    if (!data.empty()) std::memcpy(exact.get(), data.data(), data.size());
    tOBEX_PACKET pkt{};
    pkt.p_hdrs = OBEX_AllocHeaders();
    const tOBEX_STATUS s = obex_decode_headers(&pkt, exact.get(), static_cast<UINT32>(data.size()));
    EXPECT_TRUE(s == OBEX_SUCCESS || s == OBEX_ERR_HEADER) << int(s);
    obex_reset_packet(&pkt);
  };
  for (std::size_t n = 0; n <= headers.size(); ++n) run(Bytes(headers.begin(), headers.begin() + static_cast<long>(n)));
  for (std::size_t i = 0; i < headers.size(); ++i) {
    for (BYTE v : {BYTE{0x00}, BYTE{0xFF}, BYTE{0x03}, static_cast<BYTE>(headers[i] ^ 0x80)}) {
      Bytes changed = headers;
      changed[i] = v;
      run(changed);
    }
  }
}

TEST_F(ObexDecode, ARepeatedKindKeepsTheFirstAndListsKeepTheirLimit) {
  Bytes headers = {0x01, 0x00, 0x07, 0x00, 'a', 0x00, 0x00,   // Name "a"
                   0x01, 0x00, 0x07, 0x00, 'b', 0x00, 0x00,   // a second Name: ignored
                   0xC0, 0, 0, 0, 1, 0xC0, 0, 0, 0, 2,        // Count twice
                   0x48, 0x00, 0x04, 'x', 0x49, 0x00, 0x04, 'y'};  // Body, then End of Body: ignored
  for (int i = 0; i < 4; ++i) headers.insert(headers.end(), {0x46, 0x00, 0x04, static_cast<BYTE>(i)});
  for (int i = 0; i < 5; ++i) headers.insert(headers.end(), {static_cast<BYTE>(0xB0 + i), static_cast<BYTE>(i)});
  ASSERT_EQ(Put(headers), OBEX_SUCCESS);
  EXPECT_EQ(h()->name_len, 2u);
  EXPECT_EQ(h()->p_name[0], u'a');
  EXPECT_EQ(h()->count, 1u);
  EXPECT_EQ(h()->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY), OBEX_HF_BODY);
  EXPECT_EQ(h()->p_body[0], 'x');
  EXPECT_EQ(h()->target_count, 3u);
  EXPECT_EQ(h()->target[2].p_value[0], 2);
  ASSERT_EQ(h()->user_count, 4u);  // the fifth is dropped
  EXPECT_EQ(h()->user[0].id, 0xB0);
  EXPECT_EQ(h()->user[0].len, 1);
  EXPECT_EQ(h()->user[3].value, 3u);
}

TEST_F(ObexDecode, ValuesAreStoredWithATerminatorBehindThem) {
  // A Name without its zero unit, an odd-length Unicode value and a Type without its zero byte.
  ASSERT_EQ(Put({0x01, 0x00, 0x07, 0x00, 'a', 0x00, 'b', 0x05, 0x00, 0x06, 0x00, 'c', 0x7F, 0x42, 0x00, 0x05, 't',
                 'x'}),
            OBEX_SUCCESS);
  EXPECT_EQ(h()->name_len, 2u);
  EXPECT_EQ(std::u16string(h()->p_name), u"ab");
  EXPECT_EQ(h()->description_len, 1u);  // the odd byte is left out
  EXPECT_EQ(std::u16string(h()->p_description), u"c");
  EXPECT_EQ(h()->type_len, 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(h()->p_type.get()), "tx");
}

TEST_F(ObexDecode, EmptyValuesArePresentWithoutStorage) {
  ASSERT_EQ(Put({0x01, 0x00, 0x03, 0x42, 0x00, 0x03, 0x49, 0x00, 0x03}), OBEX_SUCCESS);
  EXPECT_EQ(h()->flags, OBEX_HF_NAME | OBEX_HF_TYPE | OBEX_HF_END_OF_BODY);
  EXPECT_EQ(h()->name_len, 0u);
  EXPECT_EQ(h()->p_name, nullptr);
  EXPECT_EQ(h()->p_type, nullptr);
  EXPECT_EQ(h()->p_body, nullptr);
}

TEST_F(ObexDecode, AuthenticationTripletsKeepTheFirstThreeAndStopAtDamage) {
  Bytes challenge = {0x4D, 0x00, 0x00};
  for (BYTE tag = 0; tag < 4; ++tag) challenge.insert(challenge.end(), {tag, 0x02, 0xAA, tag});
  challenge[2] = static_cast<BYTE>(challenge.size());
  // A response whose second triplet runs past the header's end, then a Count that still counts.
  const Bytes response = {0x4E, 0x00, 0x0B, 0x00, 0x02, 0x11, 0x22, 0x01, 0x05, 0x33, 0x44};
  Bytes headers = challenge;
  headers.insert(headers.end(), response.begin(), response.end());
  headers.insert(headers.end(), {0xC0, 0, 0, 0, 9});
  ASSERT_EQ(Put(headers), OBEX_SUCCESS);
  EXPECT_EQ(h()->auth_challenge_count, 3u);
  EXPECT_EQ(h()->auth_challenge[2].tag, 2);
  EXPECT_EQ(h()->auth_response_count, 1u);
  EXPECT_EQ(h()->auth_response[0].p_value[1], 0x22);
  EXPECT_EQ(h()->count, 9u);
}

TEST_F(ObexDecode, DamagedApplicationParametersKeepWhatCameBefore) {
  ASSERT_EQ(Put({0x4C, 0x00, 0x0B, 0x01, 0x01, 0x10, 0x02, 0x00, 0x03, 0x04, 0x01, 0xC3, 0, 0, 0, 5}), OBEX_SUCCESS);
  ASSERT_EQ(h()->app_param_count, 2u);
  EXPECT_EQ(OBEX_GetAppParam(h(), 0)->p_value[0], 0x10);
  EXPECT_EQ(OBEX_GetAppParam(h(), 1)->len, 0);
  EXPECT_EQ(h()->length, 5u);
}

// One application-parameters header with a triplet of each value length, tags and values
// counting up from the first tag.
Bytes AppParamsHeader(const std::vector<int>& lengths, int first_tag) {
  Bytes header = {0x4C, 0x00, 0x00};
  int tag = first_tag;
  for (int len : lengths) {
    header.insert(header.end(), {static_cast<BYTE>(tag), static_cast<BYTE>(len)});
    header.insert(header.end(), static_cast<std::size_t>(len), static_cast<BYTE>(tag));
    ++tag;
  }
  header[1] = static_cast<BYTE>(header.size() >> 8);
  header[2] = static_cast<BYTE>(header.size());
  return header;
}

// Each parameter takes a buffer: a packet past the limits is refused before it takes any, also
// when the parameters are spread over several headers, and keeps none of those it already held.
TEST_F(ObexDecode, ApplicationParametersPastTheLimitsRefuseThePacketAndTakeNoBuffer) {
  constexpr int kMost = static_cast<int>(OBEX_MAX_RX_APP_PARAMS);
  constexpr int kBytes = static_cast<int>(OBEX_MAX_RX_APP_PARAM_BYTES);
  const std::vector<int> long_values(kBytes / 255, 255);
  auto with = [](std::vector<int> v, int last) {
    v.push_back(last);
    return v;
  };
  const struct {
    const char* what;
    std::vector<std::vector<int>> headers;  // value lengths, one list per header
    tOBEX_STATUS status;
  } cases[] = {
      {"the most parameters", {std::vector<int>(kMost, 1)}, OBEX_SUCCESS},
      {"one parameter too many", {std::vector<int>(kMost + 1, 1)}, OBEX_ERR_HEADER},
      {"empty values count too", {std::vector<int>(kMost + 1, 0)}, OBEX_ERR_HEADER},
      {"the most over two headers", {std::vector<int>(20, 1), std::vector<int>(kMost - 20, 2)}, OBEX_SUCCESS},
      {"too many over two headers", {std::vector<int>(20, 1), std::vector<int>(kMost - 19, 2)}, OBEX_ERR_HEADER},
      {"the most value bytes", {with(long_values, kBytes % 255)}, OBEX_SUCCESS},
      {"one value byte too many", {with(long_values, kBytes % 255 + 1)}, OBEX_ERR_HEADER},
      {"too many bytes over two headers", {long_values, {kBytes % 255 + 1}}, OBEX_ERR_HEADER},
      {"a small packet of tiny triplets", {std::vector<int>(3000, 1)}, OBEX_ERR_HEADER},
  };
  for (const auto& c : cases) {
    Bytes headers;
    std::vector<int> lengths;
    for (const auto& list : c.headers) {
      const Bytes header = AppParamsHeader(list, static_cast<int>(lengths.size()));
      headers.insert(headers.end(), header.begin(), header.end());
      lengths.insert(lengths.end(), list.begin(), list.end());
    }
    obex_reset_packet(&rx_);
    rx_.p_hdrs = OBEX_AllocHeaders();
    rx_.p_packet = obex_testing::PacketOf(Request(0x82, headers));
    const std::vector<int> before = obex_testing::PoolsInUse();
    ASSERT_EQ(obex_decode_request(&rx_, nullptr), c.status) << c.what;
    if (c.status != OBEX_SUCCESS) {
      EXPECT_EQ(obex_testing::PoolsInUse(), before) << c.what;
      EXPECT_EQ(h()->app_param_count, 0u) << c.what;
      EXPECT_EQ(h()->flags & OBEX_HF_APP_PARAMS, 0u) << c.what;
      continue;
    }
    ASSERT_EQ(h()->app_param_count, lengths.size()) << c.what;
    for (UINT32 i = 0; i < lengths.size(); ++i) {
      const tOBEX_TRIPLET* p_t = OBEX_GetAppParam(h(), i);
      ASSERT_EQ(p_t->tag, i) << c.what;
      ASSERT_EQ(p_t->len, lengths[i]) << c.what;
      EXPECT_EQ(Bytes(p_t->p_value.get(), p_t->p_value + p_t->len), Bytes(p_t->len, static_cast<BYTE>(i))) << c.what;
    }
  }
}

TEST_F(ObexDecode, UnsupportedHeadersAreSkipped) {
  ASSERT_EQ(Put({0x52, 0x00, 0x04, 0x01, 0x93, 0x05, 0xC3, 0, 0, 0, 7}), OBEX_SUCCESS);
  EXPECT_EQ(h()->flags, OBEX_HF_LENGTH);
  EXPECT_EQ(h()->length, 7u);
}

TEST_F(ObexDecode, ConnectFieldsAreReadOnlyFromTheAnswerToACONNECT) {
  UINT16 mtu = 0;
  BOOLEAN connect = 0;
  // A PUT answer whose first headers are newer ids (0x93 one byte, 0xCB the connection id): the
  // byte after the length is no version.
  const Bytes put_answer = {0xA0, 0x00, 0x0A, 0x93, 0x20, 0xCB, 0x00, 0x00, 0x00, 0x05};
  ASSERT_EQ(obex_testing::DecodeResponse(put_answer, rx_, false, &mtu, &connect), OBEX_SUCCESS);
  EXPECT_EQ(connect, 0);
  EXPECT_EQ(mtu, 0);
  EXPECT_EQ(h()->flags, OBEX_HF_CONNECTION_ID);
  EXPECT_EQ(h()->connection_id, 5u);

  const Bytes connect_answer = {0xA0, 0x00, 0x0C, 0x10, 0x00, 0xFF, 0xFF, 0xCB, 0x00, 0x00, 0x00, 0x07};
  ASSERT_EQ(obex_testing::DecodeResponse(connect_answer, rx_, true, &mtu, &connect), OBEX_SUCCESS);
  EXPECT_EQ(connect, 1);
  EXPECT_EQ(mtu, OBEX_MAX_PACKET_LEN);  // 65535 announced
  EXPECT_EQ(h()->connection_id, 7u);

  // A short refusal of a CONNECT without the fields is still read.
  ASSERT_EQ(obex_testing::DecodeResponse({0xC3, 0x00, 0x03}, rx_, true, &mtu, &connect), OBEX_SUCCESS);
  EXPECT_EQ(connect, 0);
  EXPECT_EQ(rx_.rsp_code, 0x43u);
  EXPECT_EQ(rx_.rsp_class, 1);

  EXPECT_EQ(obex_testing::DecodeResponse({0xA0, 0x00, 0x04}, rx_, false), OBEX_ERROR);
  EXPECT_EQ(h(), nullptr);  // freed with the refusal
}

TEST_F(ObexDecode, ConnectRequestAnnouncingMoreThanTheLimitIsCapped) {
  UINT16 mtu = 0;
  ASSERT_EQ(obex_testing::DecodeRequest({0x80, 0x00, 0x07, 0x13, 0x00, 0xFF, 0xFF}, rx_, &mtu), OBEX_SUCCESS);
  EXPECT_EQ(mtu, OBEX_MAX_PACKET_LEN);
  ASSERT_EQ(obex_testing::DecodeRequest({0x80, 0x00, 0x07, 0x10, 0x00, 0x01, 0x00}, rx_, &mtu), OBEX_SUCCESS);
  EXPECT_EQ(mtu, 256);
}

TEST_F(ObexDecode, TimeTextsAreConvertedOrDropped) {
  ASSERT_EQ(Put({0x44, 0x00, 0x13, '2', '0', '0', '7', '0', '1', '0', '1', 'T', '1', '2', '0', '0', '0', '0', 'Z'}),
            OBEX_SUCCESS);
  EXPECT_EQ(h()->flags, OBEX_HF_TIME);
  EXPECT_EQ(h()->time, 1167652800u);
  EXPECT_EQ(h()->time_kind, OBEX_TIME_UTC);

  ASSERT_EQ(Put({0x44, 0x00, 0x12, '2', '0', '0', '7', '0', '2', '3', '0', 'T', '1', '2', '0', '0', '0', '0'}),
            OBEX_SUCCESS);
  EXPECT_EQ(h()->flags, 0u);
}

TEST_F(ObexDecode, AReusedRecordStartsFromAnEmptySet) {
  ASSERT_EQ(Put({0x42, 0x00, 0x05, 'a', 'b', 0x49, 0x00, 0x04, 'z'}), OBEX_SUCCESS);
  ASSERT_EQ(Put({0xC0, 0, 0, 0, 3}), OBEX_SUCCESS);  // the first set's values are released
  EXPECT_EQ(h()->flags, OBEX_HF_COUNT);
  EXPECT_EQ(h()->p_type, nullptr);
}

}  // namespace
}  // namespace tarnwell

namespace tarnwell {
namespace {

// Every buffer of every pool taken, for the life of the object.
class PoolsExhausted {
 public:
  PoolsExhausted() {
    for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id)
      for (void* p = GKI_getpoolbuf(id); p != nullptr; p = GKI_getpoolbuf(id)) taken_.push_back(p);
  }
  ~PoolsExhausted() {
    for (void* p : taken_) GKI_freebuf(p);
  }
  PoolsExhausted(const PoolsExhausted&) = delete;
  PoolsExhausted& operator=(const PoolsExhausted&) = delete;

 private:
  std::vector<void*> taken_;
};

class ObexResources : public obex_testing::GkiTest {};

TEST_F(ObexResources, WithoutBuffersTheCodecReportsItAndKeepsNothing) {
  const Bytes put = {0x82, 0x00, 0x08, 0x42, 0x00, 0x05, 'a', 'b'};
  {
    // No header set can be had.
    tOBEX_PACKET rx{};
    rx.p_packet = obex_testing::PacketOf(put);
    {
      PoolsExhausted exhausted;
      EXPECT_EQ(obex_decode_request(&rx, nullptr), OBEX_ERR_RESOURCES);
    }
    obex_reset_packet(&rx);
  }
  {
    // A header set, but no storage for the Type value.
    tOBEX_PACKET rx{};
    rx.p_packet = obex_testing::PacketOf(put);
    rx.p_hdrs = OBEX_AllocHeaders();
    {
      PoolsExhausted exhausted;
      EXPECT_EQ(obex_decode_request(&rx, nullptr), OBEX_ERR_RESOURCES);
    }
    obex_reset_packet(&rx);
  }
  {
    // No transmit packet.
    tOBEX_CONN conn = obex_testing::Conn(255);
    conn.tx.opcode = OBEX_REQ_PUT;
    conn.tx.p_hdrs = OBEX_AllocHeaders();
    {
      PoolsExhausted exhausted;
      EXPECT_EQ(obex_encode_request(&conn), OBEX_ERROR);
      EXPECT_EQ(obex_encode_response(&conn), OBEX_ERROR);
    }
    EXPECT_EQ(conn.tx.p_packet, nullptr);
    obex_reset_packet(&conn.tx);
  }
  gki::testing::ClearErrorLog();  // running the pools dry is logged by GKI itself
}

}  // namespace
}  // namespace tarnwell
