#include "tarnwell/stack/obex/obex_auth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tarnwell/stack/obex/obex_test_support.h"

namespace tarnwell {
namespace {

using obex_testing::Bytes;
using obex_testing::GkiBytes;

class ObexAuth : public obex_testing::GkiTest {};

Bytes Digest(const Bytes& nonce, const std::string& password) {
  Bytes digest(OBEX_AUTH_DIGEST_LEN);
  obex_auth_digest(nonce.data(), reinterpret_cast<const BYTE*>(password.data()), static_cast<UINT32>(password.size()),
                   digest.data());
  return digest;
}

TEST_F(ObexAuth, TheDigestIsMd5OfNonceColonPassword) {
  const Bytes expected = {0xa5, 0x8d, 0x05, 0xfc, 0xc3, 0x62, 0xb2, 0x4d,
                          0x51, 0xbd, 0x81, 0xd9, 0x67, 0x6c, 0x6d, 0xb9};
  EXPECT_EQ(Digest(Bytes(16, 0x11), "secret"), expected);
  EXPECT_NE(Digest(Bytes(16, 0x11), ""), expected);
}

// A response as a peer sends it: encoded, sent and decoded again, then checked.
TEST_F(ObexAuth, AResponseIsAcceptedOnlyWithTheExpectedDigest) {
  const Bytes nonce(16, 0x42);
  const Bytes expected = Digest(nonce, "right");
  const struct {
    const char* what;
    UINT8 tag;
    Bytes value;
    bool user_id_first;
    bool accepted;
  } cases[] = {
      {"right password", OBEX_AUTH_TAG_DIGEST, expected, false, true},
      {"right password after a user id", OBEX_AUTH_TAG_DIGEST, expected, true, true},
      {"wrong password", OBEX_AUTH_TAG_DIGEST, Digest(nonce, "wrong"), false, false},
      {"digest under another tag", OBEX_AUTH_TAG_USER_ID, expected, false, false},
      {"digest cut short", OBEX_AUTH_TAG_DIGEST, Bytes(expected.begin(), expected.end() - 1), false, false},
  };
  for (const auto& c : cases) {
    tOBEX_CONN conn = obex_testing::Conn(OBEX_MAX_PACKET_LEN);
    conn.tx.opcode = OBEX_REQ_CONNECT;
    conn.tx.final = 1;
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags = OBEX_HF_AUTH_RESPONSE;
    if (c.user_id_first) h->auth_response[h->auth_response_count++] = tOBEX_TRIPLET{1, 2, GkiBytes({'m', 'e'})};
    h->auth_response[h->auth_response_count++] =
        tOBEX_TRIPLET{c.tag, static_cast<UINT8>(c.value.size()), GkiBytes(c.value)};
    conn.tx.p_hdrs = h;
    tOBEX_STATUS status;
    const auto packets = obex_testing::EncodeAll(conn, true, &status);
    ASSERT_EQ(packets.size(), 1u);
    tOBEX_PACKET rx{};
    ASSERT_EQ(obex_testing::DecodeRequest(packets[0], rx), OBEX_SUCCESS);
    EXPECT_EQ(OAPP_CheckAuthResponse(rx.p_hdrs, expected.data()) != 0, c.accepted) << c.what;
    obex_reset_packet(&rx);
  }
}

TEST_F(ObexAuth, ASetWithoutAResponseIsRefused) {
  const Bytes expected(16, 0);
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  // A response triplet that is not flagged present does not count.
  h->auth_response_count = 1;
  h->auth_response[0] = tOBEX_TRIPLET{0, 16, GkiBytes(expected)};
  EXPECT_FALSE(OAPP_CheckAuthResponse(h, expected.data()));
  h->flags = OBEX_HF_AUTH_RESPONSE;
  EXPECT_TRUE(OAPP_CheckAuthResponse(h, expected.data()));
  EXPECT_FALSE(OAPP_CheckAuthResponse(h, nullptr));
  EXPECT_FALSE(OAPP_CheckAuthResponse(nullptr, expected.data()));
  OBEX_FreeHeaders(h);
}

}  // namespace
}  // namespace tarnwell
