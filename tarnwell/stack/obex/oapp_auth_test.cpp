#include "tarnwell/stack/obex/oapp_auth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/stack/obex/obex_auth.h"
#include "tarnwell/stack/obex/obex_test_support.h"
#include "tarnwell/stack/obex/sec_oapp_request.h"

namespace tarnwell::obex_testing {
namespace {

constexpr BYTE kDevice[6] = {0x00, 0x0a, 0x3a, 0x12, 0x34, 0x56};
const Bytes kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Answer {
  UINT32 owner = 0;
  UINT8 kind = 0xFF;
  Bytes digest;
  std::string user_id;
  bool challenge = false;
  Bytes challenge_nonce;
  Bytes expected;
};
std::vector<Answer> g_answers;
std::vector<SecOappAuthQuestion> g_questions;
std::vector<std::u16string> g_realms;

void OnAnswer(UINT32 owner, UINT32, UINT8 kind, tOBEX_HEADERS* h, const BYTE* p_expected) {
  Answer a;
  a.owner = owner;
  a.kind = kind;
  if (h != nullptr) {
    for (UINT32 i = 0; i < h->auth_response_count; ++i) {
      const tOBEX_TRIPLET& t = h->auth_response[i];
      if (t.tag == OBEX_AUTH_TAG_DIGEST) a.digest.assign(t.p_value.get(), t.p_value + t.len);
      if (t.tag == OBEX_AUTH_TAG_USER_ID) a.user_id.assign(t.p_value.get(), t.p_value + t.len);
    }
    if (h->flags & OBEX_HF_AUTH_CHALLENGE) {
      a.challenge = true;
      a.challenge_nonce.assign(h->auth_challenge[0].p_value.get(), h->auth_challenge[0].p_value + 16);
    }
  }
  if (p_expected != nullptr) a.expected.assign(p_expected, p_expected + 16);
  g_answers.push_back(a);
  OBEX_FreeHeaders(h);
}

BOOL OnQuestion(const SecOappAuthQuestion& q) {
  g_questions.push_back(q);
  g_realms.push_back(q.p_realm != nullptr ? std::u16string(q.p_realm) : u"");
  return TRUE;
}

Bytes Digest(const Bytes& nonce, const std::string& password) {
  BYTE d[16];
  obex_auth_digest(nonce.data(), reinterpret_cast<const BYTE*>(password.data()), static_cast<UINT32>(password.size()), d);
  return Bytes(d, d + 16);
}

class OappAuth : public GkiTest {
 protected:
  void SetUp() override {
    GkiTest::SetUp();
    g_answers.clear();
    g_questions.clear();
    g_realms.clear();
    SecOappSetAuthenticationHandler(OnQuestion);
  }
  void TearDown() override {
    // Every pending question is cancelled, so that no record outlives the test.
    for (UINT32 owner = 0; owner < 40; ++owner) OAPP_AuthenticationReply(owner, 0, OAPP_AUTH_CANCEL, nullptr, nullptr);
    SecOappSetAuthenticationHandler(nullptr);
    GkiTest::TearDown();
  }
  static void Store(const std::string& user, const std::string& password) {
    CBTDevPerUserCfg record("00:0a:3a:12:34:56");
    record.m_obexUserId = user;
    record.m_obexPassword = password;
    ASSERT_EQ(record.Save(), ERROR_SUCCESS);
  }
  // A challenge with the options byte and a realm (character set, then the text).
  static tOBEX_HEADERS* Challenge(UINT8 options, const Bytes& realm = {}) {
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_AUTH_CHALLENGE;
    h->auth_challenge[h->auth_challenge_count++] = tOBEX_TRIPLET{0, 16, GkiBytes(kNonce)};
    h->auth_challenge[h->auth_challenge_count++] = tOBEX_TRIPLET{1, 1, GkiBytes({options})};
    if (!realm.empty())
      h->auth_challenge[h->auth_challenge_count++] = tOBEX_TRIPLET{2, static_cast<UINT8>(realm.size()), GkiBytes(realm)};
    return h;
  }
  static UINT8 Handle(UINT32 owner, UINT32 event, const tOBEX_HEADERS* h, UINT8 forget = 0) {
    return OAPP_HandleAuthChallenge(owner, event, forget, kDevice, nullptr, "phone", u"FTP", h, OnAnswer);
  }

  platform::testing::TempMachine machine_;
};

TEST_F(OappAuth, StoredCredentialsAnswerAtOnce) {
  Store("alice", "a password longer than nineteen characters");
  tOBEX_HEADERS* h = Challenge(0x01);
  EXPECT_EQ(Handle(7, 0, h), OAPP_AUTH_ANSWERED);
  OBEX_FreeHeaders(h);
  ASSERT_EQ(g_answers.size(), 1u);
  EXPECT_EQ(g_answers[0].kind, OAPP_AUTH_ANSWER_USER_ID);
  EXPECT_EQ(g_answers[0].user_id, "alice");
  // The whole password goes into the digest, or a peer that knows it could never agree.
  EXPECT_EQ(g_answers[0].digest, Digest(kNonce, "a password longer than nineteen characters"));
  EXPECT_TRUE(g_questions.empty());
}

TEST_F(OappAuth, MissingCredentialsGoToTheUser) {
  struct Case {
    const char* what;
    std::string user, password;
    UINT8 options;
    UINT8 forget;
  };
  const Case cases[] = {{"no password", "", "", 0, 0},
                        {"user id wanted, only a password stored", "", "pw", 1, 0},
                        {"forgotten credentials", "bob", "pw", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_questions.clear();
    Store(c.user, c.password);
    tOBEX_HEADERS* h = Challenge(c.options);
    EXPECT_EQ(Handle(9, 0, h, c.forget), OAPP_AUTH_ASKED);
    OBEX_FreeHeaders(h);
    ASSERT_EQ(g_questions.size(), 1u);
    EXPECT_EQ(g_questions[0].reference, 9u);
    EXPECT_EQ(g_questions[0].user_id_wanted, c.options & 1);
    OAPP_AuthenticationReply(9, 0, OAPP_AUTH_ANSWER, nullptr, u"pw");
    ASSERT_FALSE(g_answers.empty());
    EXPECT_EQ(g_answers.back().digest, Digest(kNonce, "pw"));
  }
  // The forget flag cleared what was stored.
  CBTDevPerUserCfg record("00:0a:3a:12:34:56");
  record.Read();
  EXPECT_TRUE(record.m_obexPassword.empty());
}

TEST_F(OappAuth, OwnChallengeIsRandomAndItsDigestChecksTheAnswer) {
  Store("", "secret");
  for (int i = 0; i < 2; ++i) {
    tOBEX_HEADERS* h = Challenge(0);
    EXPECT_EQ(Handle(3, OAPP_AUTH_EVT_OWN_CHALLENGE, h), OAPP_AUTH_ANSWERED);
    OBEX_FreeHeaders(h);
  }
  ASSERT_EQ(g_answers.size(), 2u);
  ASSERT_TRUE(g_answers[0].challenge);
  // Not derived from the password: two challenges differ.
  EXPECT_NE(g_answers[0].challenge_nonce, g_answers[1].challenge_nonce);
  EXPECT_EQ(g_answers[0].expected, Digest(g_answers[0].challenge_nonce, "secret"));
  tOBEX_HEADERS* reply = OBEX_AllocHeaders();
  reply->flags |= OBEX_HF_AUTH_RESPONSE;
  reply->auth_response_count = 1;
  reply->auth_response[0] = tOBEX_TRIPLET{0, 16, GkiBytes(Digest(g_answers[0].challenge_nonce, "secret"))};
  EXPECT_TRUE(OAPP_CheckAuthResponse(reply, g_answers[0].expected.data()));
  EXPECT_FALSE(OAPP_CheckAuthResponse(reply, g_answers[1].expected.data()));
  OBEX_FreeHeaders(reply);
}

TEST_F(OappAuth, TableOfPendingQuestionsIsBoundedAndItsRecordsExpire) {
  platform::clock::VirtualClock clock;
  tOBEX_HEADERS* h = Challenge(0);
  // Owner 0 is a request like any other.
  for (UINT32 owner = 0; owner < OAPP_MAX_AUTH_REQUESTS; ++owner) EXPECT_EQ(Handle(owner, 0, h), OAPP_AUTH_ASKED);
  EXPECT_EQ(Handle(100, 0, h), OAPP_AUTH_NO_RECORD);
  // A reply for owner 0 completes its own request.
  OAPP_AuthenticationReply(0, 0, OAPP_AUTH_CANCEL, nullptr, nullptr);
  ASSERT_EQ(g_answers.size(), 1u);
  EXPECT_EQ(g_answers[0].owner, 0u);
  EXPECT_EQ(g_answers[0].kind, OAPP_AUTH_CANCEL);
  EXPECT_EQ(Handle(100, 0, h), OAPP_AUTH_ASKED);
  EXPECT_EQ(Handle(101, 0, h), OAPP_AUTH_NO_RECORD);
  // Questions nobody answers give their records back after a while.
  clock.Advance(OAPP_AUTH_REQUEST_LIFETIME_MS + 1);
  EXPECT_EQ(Handle(101, 0, h), OAPP_AUTH_ASKED);
  OAPP_AuthenticationReply(5, 0, OAPP_AUTH_ANSWER, nullptr, u"x");
  EXPECT_EQ(g_answers.size(), 1u);  // owner 5's record had expired
  OBEX_FreeHeaders(h);
}

// A question the user interface does not take is never answered: the caller hears so at once
// and answers its peer itself, and no record waits for a reply.
TEST_F(OappAuth, QuestionNoUserInterfaceTakesIsNotLeftPending) {
  SecOappSetAuthenticationHandler([](const SecOappAuthQuestion&) -> BOOL { return FALSE; });
  std::vector<UINT32> direct;
  static std::vector<UINT32>* p_direct = nullptr;
  p_direct = &direct;
  const auto on_direct = [](UINT32 owner, BOOLEAN, const WCHAR*, const WCHAR*) { p_direct->push_back(owner); };
  tOBEX_HEADERS* h = Challenge(0);
  // More refused questions than the table has records: none keeps one.
  for (UINT32 owner = 0; owner <= OAPP_MAX_AUTH_REQUESTS; ++owner) {
    EXPECT_EQ(Handle(owner, 0, h), OAPP_AUTH_NO_RECORD);
    EXPECT_EQ(OAPP_HandleSyncAuthChallenge(owner, 0, kDevice, nullptr, "phone", on_direct), OAPP_AUTH_NO_RECORD);
  }
  for (UINT32 owner = 0; owner <= OAPP_MAX_AUTH_REQUESTS; ++owner)
    OAPP_AuthenticationReply(owner, 0, OAPP_AUTH_ANSWER, nullptr, u"pw");
  EXPECT_TRUE(g_answers.empty());
  EXPECT_TRUE(direct.empty());
  // A user interface that takes questions gets them again.
  SecOappSetAuthenticationHandler(OnQuestion);
  EXPECT_EQ(Handle(1, 0, h), OAPP_AUTH_ASKED);
  EXPECT_EQ(g_questions.size(), 1u);
  OBEX_FreeHeaders(h);
  p_direct = nullptr;
}

TEST_F(OappAuth, RealmsAreConvertedFromTheirCharacterSet) {
  struct Case {
    Bytes realm;
    std::u16string text;
  };
  const Case cases[] = {{{0x00, 'h', 'o', 'm', 'e'}, u"home"},
                        {{0xFF, 0x00, 'h', 0x04, 0x10}, u"h\u0410"},
                        {{0x05, 0xC0}, u"\u0410"},
                        {{12, 'x'}, u"x"}};
  for (const Case& c : cases) {
    g_realms.clear();
    tOBEX_HEADERS* h = Challenge(0, c.realm);
    EXPECT_EQ(Handle(1, 0, h), OAPP_AUTH_ASKED);
    OBEX_FreeHeaders(h);
    ASSERT_EQ(g_realms.size(), 1u);
    EXPECT_EQ(g_realms[0], c.text);
    OAPP_AuthenticationReply(1, 0, OAPP_AUTH_CANCEL, nullptr, nullptr);
  }
}

}  // namespace
}  // namespace tarnwell::obex_testing
