/*
 * Tests the anchor log's round trip, the credential checks, the challenges in both directions and
 * the hand-over of the user's answer. SmlsAnchors works with real log text, written or compared
 * through the fixture, while SmlsAuth starts with authentication required and a known user,
 * password and nonce. The code under test keeps its state in the context returned by btsmls_cb(),
 * so the tests set fields there, call one step and read the result back. Loops over cases reset
 * the field they examine, because one case would otherwise influence the next.
 */
#include "tarnwell/sync/syncml_server/smls_auth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tarnwell/sync/sml_auth.h"
#include "tarnwell/sync/sml_common.h"
#include "tarnwell/sync/syncml/base64.h"
#include "tarnwell/sync/syncml/devinf.h"
#include "tarnwell/sync/syncml_server/smls_fixture.h"

namespace tarnwell {
namespace {

using testing::SmlsTest;

// GoogleTest builds a new fixture object for each test, so the store is initialised before every
// test body.
class SmlsAnchors : public SmlsTest {
 protected:
  SmlsAnchors() { btsmls_InitStore(); }
  static std::u16string AnchorLog() { return btsmls_StoreFile("_anchor.log"); }
};

// Next is 1 because it is computed as last + 1 even without a log. The nonce stays empty because
// one is generated only after a log has been opened.
TEST_F(SmlsAnchors, NoLogMeansNoAnchorsAndNoNonce) {
  btsmls_ReadAnchorLog();
  const tBTSMLS_CONTEXT& cb = btsmls_cb();
  EXPECT_EQ(cb.local_last, 0u);
  EXPECT_EQ(cb.local_next, 1u);
  EXPECT_STREQ(cb.device_last, "");
  EXPECT_STREQ(cb.local_nonce, "");
  EXPECT_EQ(cb.auth_required, 0);
}

// What one session writes as Next, the next session reads as Last; authentication is asked
// again only when the phone asks for it.
TEST_F(SmlsAnchors, TheAnchorsRotate) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // The values differ from each other, so a key written from the wrong field shows up in the text
  // comparison.
  cb.local_anchor.changeCounter = 42;
  std::strcpy(cb.local_anchor.timeStamp, "20261217T230000Z");
  std::strcpy(cb.local_did, "DB-1");
  cb.temp_guid_next = 7;
  cb.local_next = 5;
  std::strcpy(cb.device_next, "20261217T230001Z");
  std::strcpy(cb.local_nonce, "bm9uY2U=");
  std::strcpy(cb.device_nonce, "phone");
  // Set on purpose: writing the log must clear it and store "no".
  cb.auth_required = 1;
  cb.auth_md5 = 0;
  btsmls_WriteAnchorLog();
  EXPECT_EQ(cb.anchors_written, 1);
  EXPECT_EQ(cb.auth_required, 0);
  // TEMP-GUID and LOCAL-ANCHOR come from the next values, 7 and 5, and DEVICE-ANCHOR from
  // device_next. The comparison also fixes the order of the keys and the line ends.
  EXPECT_EQ(Read(AnchorLog()),
            "LOCAL-CC:42\r\nLOCAL-TS:20261217T230000Z\r\nLOCAL-DID:DB-1\r\nTEMP-GUID:7\r\nLOCAL-ANCHOR:5\r\n"
            "DEVICE-ANCHOR:20261217T230001Z\r\nLOCAL-NONCE:bm9uY2U=\r\nDEVICE-NONCE:phone\r\nAUTH-REQUIRED:no\r\n"
            "AUTH-TYPE:auth-basic\r\n");

  btsmls_InitStore();
  // These fields are cleared by hand, so the values expected below can only come from the file.
  std::memset(cb.local_did, 0, sizeof cb.local_did);
  cb.temp_guid_first = cb.temp_guid_next = 0;
  btsmls_ReadAnchorLog();
  EXPECT_EQ(cb.local_anchor.changeCounter, 42u);
  EXPECT_STREQ(cb.local_anchor.timeStamp, "20261217T230000Z");
  EXPECT_STREQ(cb.local_did, "DB-1");
  EXPECT_EQ(cb.temp_guid_first, 7u);
  EXPECT_EQ(cb.temp_guid_next, 7u);
  // The 5 written as next is now the last anchor, and the new next is 5 + 1 = 6.
  EXPECT_EQ(cb.local_last, 5u);
  EXPECT_EQ(cb.local_next, 6u);
  EXPECT_STREQ(cb.device_last, "20261217T230001Z");
  EXPECT_STREQ(cb.local_nonce, "bm9uY2U=");
  EXPECT_STREQ(cb.device_nonce, "phone");
  EXPECT_EQ(cb.auth_required, 0);
}

TEST_F(SmlsAnchors, ALogWithoutNonceGetsOneAndAskedAuthentication) {
  // LOCAL-NONCE is left out, which makes the reader generate one. Required authentication without
  // a user name or password must then call for the user.
  Write(AnchorLog(), "LOCAL-ANCHOR:3\r\nAUTH-REQUIRED:yes\r\nAUTH-TYPE:auth-md5\r\n");
  btsmls_ReadAnchorLog();
  const tBTSMLS_CONTEXT& cb = btsmls_cb();
  EXPECT_EQ(std::strlen(cb.local_nonce), static_cast<std::size_t>(BTSML_NONCE_LEN));
  EXPECT_EQ(cb.auth_required, 1);
  EXPECT_EQ(cb.auth_md5, 1);
  EXPECT_TRUE(btsmls_IsAuthUIRequired());
}

// The nonce has 8 characters, the full length that btsmls_SetAuthChallenge encodes.
class SmlsAuth : public SmlsTest {
 protected:
  SmlsAuth() {
    tBTSMLS_CONTEXT& cb = btsmls_cb();
    btsmls_InitStore();
    cb.auth_required = 1;
    std::strcpy(cb.user, "phoneuser");
    std::strcpy(cb.password, "secret");
    std::strcpy(cb.local_nonce, "Zm9vYmFy");
  }
  // Builds a credential as it would arrive from the phone; the caller releases it with
  // smltk_FreeCred.
  static tSMLTK_CRED* Cred(const char* type, const char* data) {
    tSMLTK_CRED* cred = smltk_NewCred();
    if (type) btsml_SetMetaPcdata(&cred->meta, BTSML_META_TYPE_SIZE, type, nullptr);
    btsml_SetPcdata(&cred->data, data);
    return cred;
  }
};

TEST_F(SmlsAuth, TheClientsCredentialsAreChecked) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  char md5[BTSML_CRED_SIZE];
  // Built with the same user, password and nonce that the fixture put into the context, so it must
  // pass.
  ASSERT_TRUE(btsml_BuildCred("phoneuser", "secret", "Zm9vYmFy", true, md5));
  char basic[BTSML_CRED_SIZE];
  ASSERT_TRUE(btsml_BuildCred("phoneuser", "secret", "", false, basic));
  // The md5 column is the flag expected after the call: it follows the type named by the client
  // even when the check fails. The fourth case sends Basic data under the MD5 type and must fail.
  const struct {
    const char* type;
    std::string data;
    bool pass;
    bool md5;
  } cases[] = {
      {BTSML_AUTH_MD5, md5, true, true},
      {BTSML_AUTH_BASIC, basic, true, false},
      {BTSML_AUTH_BASIC, "cGhvbmV1c2VyOndyb25n", false, false},  // phoneuser:wrong
      {BTSML_AUTH_MD5, basic, false, true},
      {BTSML_AUTH_BASIC, std::string(200, 'A'), false, false},    // longer than its field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // An accepted client is not checked again, so without this reset the failing cases would
    // inherit the first pass.
    cb.client_authenticated = 0;
    tSMLTK_CRED* cred = Cred(c.type, c.data.c_str());
    btsmls_CheckCredData(cred);
    smltk_FreeCred(cred);
    EXPECT_EQ(cb.cred_received, 1);
    EXPECT_EQ(cb.client_authenticated, c.pass ? 1 : 0);
    EXPECT_EQ(cb.auth_md5, c.md5 ? 1 : 0);
  }
  // Without credentials the flag from the previous case must fall back to 0, and the client stays
  // unaccepted.
  btsmls_CheckCredData(nullptr);
  EXPECT_EQ(cb.cred_received, 0);
  EXPECT_EQ(cb.client_authenticated, 0);
}

// A client accepted in the session sends its later messages without credentials (or with any):
// it stays accepted and its headers are answered as such.
TEST_F(SmlsAuth, AnAcceptedClientStaysAcceptedWithoutCredentials) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  char md5[BTSML_CRED_SIZE];
  ASSERT_TRUE(btsml_BuildCred("phoneuser", "secret", "Zm9vYmFy", true, md5));
  tSMLTK_CRED* cred = Cred(BTSML_AUTH_MD5, md5);
  btsmls_CheckCredData(cred);
  smltk_FreeCred(cred);
  ASSERT_EQ(cb.client_authenticated, 1);
  btsmls_CheckCredData(nullptr);
  EXPECT_EQ(cb.cred_received, 0);
  EXPECT_EQ(cb.client_authenticated, 1);
  EXPECT_FALSE(btsmls_IsClientAuthRequired());
  cred = Cred(BTSML_AUTH_BASIC, "cGhvbmV1c2VyOndyb25n");  // phoneuser:wrong
  // The credential is still read, but the comparison is skipped for an accepted client, so a wrong
  // password does not undo the acceptance.
  btsmls_CheckCredData(cred);
  smltk_FreeCred(cred);
  EXPECT_EQ(cb.client_authenticated, 1);
}

// Reads the meta information back from a challenge, giving null where the code under test has not
// built any.
const tSMLTK_METINF* MetInf(const tSMLTK_CHAL* chal) {
  return chal && chal->meta && chal->meta->kind == SMLTK_PCDATA_EXTENSION
             ? static_cast<const tSMLTK_METINF*>(chal->meta->content)
             : nullptr;
}

TEST_F(SmlsAuth, OurChallengeCarriesTheNonce) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  cb.auth_md5 = 1;
  // Starting from null makes the function allocate the challenge, which the test then has to free.
  tSMLTK_CHAL* chal = nullptr;
  btsmls_SetAuthChallenge(&chal);
  const tSMLTK_METINF* metinf = MetInf(chal);
  ASSERT_NE(metinf, nullptr);
  EXPECT_STREQ(btsml_PcdataString(metinf->type), BTSML_AUTH_MD5);
  EXPECT_STREQ(btsml_PcdataString(metinf->format), "b64");
  // Eight characters are two groups of three and a rest of two, which gives 12 Base64 characters
  // with one padding sign.
  EXPECT_STREQ(btsml_PcdataString(metinf->nextNonce), "Wm05dlltRnk=");  // Base64 of "Zm9vYmFy"
  smltk_FreeChal(chal);

  cb.auth_md5 = 0;
  // The first challenge has been freed, so the pointer must be null again or the function would
  // write into released memory.
  chal = nullptr;
  btsmls_SetAuthChallenge(&chal);
  metinf = MetInf(chal);
  ASSERT_NE(metinf, nullptr);
  EXPECT_STREQ(btsml_PcdataString(metinf->type), BTSML_AUTH_BASIC);
  // Basic credentials are not computed with a nonce, so none is offered.
  EXPECT_EQ(metinf->nextNonce, nullptr);
  smltk_FreeChal(chal);
}

TEST_F(SmlsAuth, ThePhonesChallengeGivesItsNonce) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  // The kept column is the device nonce afterwards: decoded for the b64 format, unchanged where no
  // format is given.
  const struct {
    const char* format;
    const char* nonce;
    const char* kept;
  } cases[] = {{"b64", "cGhvbmVub25jZQ==", "phonenonce"}, {nullptr, "raw-nonce", "raw-nonce"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nonce);
    tSMLTK_CHAL* chal = smltk_NewChal();
    // Meta information that came with the new challenge is released before it is replaced, as in
    // btsmls_SetAuthChallenge.
    smltk_FreePcdata(chal->meta);
    chal->meta = nullptr;
    btsml_SetMetaPcdata(&chal->meta, BTSML_META_TYPE_NONCE, BTSML_AUTH_MD5, c.nonce);
    // The helper adds a format along with the nonce; removing it sends the second case through the
    // branch that copies the raw text.
    if (c.format == nullptr) {
      auto* metinf = static_cast<tSMLTK_METINF*>(chal->meta->content);
      smltk_FreePcdata(metinf->format);
      metinf->format = nullptr;
    }
    // Starting at 0 shows that the 1 expected below comes from the challenge's type.
    cb.auth_md5 = 0;
    EXPECT_TRUE(btsmls_CheckChalData(chal));
    EXPECT_EQ(cb.auth_md5, 1);
    EXPECT_STREQ(cb.device_nonce, c.kept);
    smltk_FreeChal(chal);
  }
  EXPECT_FALSE(btsmls_CheckChalData(nullptr));
}

// AskUser only records how it was called. The test gives the answer later through g_answer, as an
// application would once the user has typed.
UINT8 g_asked = 0;
UINT8 g_retry = 0xFF;
tOAPP_SYNC_AUTH_CB g_answer = nullptr;
UINT8 AskUser(UINT32, UINT8 retry, const BYTE*, tOAPP_SYNC_AUTH_CB answer) {
  ++g_asked;
  g_retry = retry;
  g_answer = answer;
  return 0;
}

TEST_F(SmlsAuth, TheUserIsAskedAndTheAnswerTakenOnTheEngineTask) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  g_asked = 0;
  cb.app.OnAuthRequest = AskUser;
  // The fixture filled both texts; they must be empty here or no question would be asked.
  cb.user[0] = cb.password[0] = 0;
  cb.auth_retry = 1;
  cb.state = BTSMLS_STATE_PACKAGE_1;
  EXPECT_EQ(btsmls_RequestAuth(), BTSMLS_STATE_WAIT_UI);
  EXPECT_EQ(g_asked, 1);
  EXPECT_EQ(g_retry, 1);
  EXPECT_EQ(cb.saved_state, BTSMLS_STATE_PACKAGE_1);
  EXPECT_EQ(cb.waiting_ui, 1);
  EXPECT_EQ(cb.session_active, 0);
  ASSERT_EQ(g_answer, btsmls_AuthCallback);

  // Only output from the answer onwards is searched for the password below.
  platform::kernel::ClearDebugOutput();
  g_answer(0, FALSE, u"phoneuser", u"secret");
  EXPECT_STREQ(cb.user, "") << "the answer's thread does not touch the context";
  ASSERT_TRUE(btsmls_TakeAuthData());
  EXPECT_STREQ(cb.user, "phoneuser");
  EXPECT_STREQ(cb.password, "secret");
  // The first call emptied the slot, so the same answer cannot be taken twice.
  EXPECT_FALSE(btsmls_TakeAuthData());
  for (const std::string& line : platform::kernel::DebugOutput()) EXPECT_EQ(line.find("secret"), std::string::npos);

  // With both texts at hand no question is needed.
  EXPECT_EQ(btsmls_RequestAuth(), BTSMLS_STATE_KEEP);
  EXPECT_EQ(g_asked, 1);
}

TEST_F(SmlsAuth, ACancelledOrEmptyAnswerGivesNoCredentials) {
  // A null user or password has the same effect as the cancelled flag.
  const struct {
    BOOLEAN cancelled;
    const WCHAR* user;
    const WCHAR* password;
  } cases[] = {{TRUE, u"u", u"p"}, {FALSE, nullptr, u"p"}, {FALSE, u"u", nullptr}};
  for (const auto& c : cases) {
    // An accepted answer is left waiting first; if the second call did not discard it,
    // btsmls_TakeAuthData would return true.
    btsmls_AuthCallback(0, FALSE, u"earlier", u"answer");
    btsmls_AuthCallback(0, c.cancelled, c.user, c.password);
    EXPECT_FALSE(btsmls_TakeAuthData());
  }
}

}  // namespace
}  // namespace tarnwell
