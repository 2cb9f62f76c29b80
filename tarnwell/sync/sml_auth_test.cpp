/*
 * Checks the credential, nonce and notification-digest functions against values computed
 * separately with libcrypto. Md5 and B64 are the building blocks of the expected texts, which nest
 * them in the order the protocol hashes. Cred wraps btsml_BuildCred, reporting success through a
 * flag and the text as its result, so one line can compare both. The remaining tests call the
 * functions directly and also look at the trace output, both for lines that must be there and for
 * secrets that must not.
 */
#include "tarnwell/sync/sml_auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <set>
#include <string>

#include "tarnwell/sync/sync_fixture.h"

namespace tarnwell {
namespace {

using SmlAuth = testing::SyncStoreTest;

// The independent computation, with libcrypto.
std::string Md5(const std::string& text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), out, &n, EVP_md5(), nullptr);
  // A digest is raw bytes and may hold zeros, so the string is built from the length and not as a
  // C string.
  return std::string(reinterpret_cast<char*>(out), n);
}
std::string B64(const std::string& bytes) {
  // Base64 takes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a
  // terminator: a 16-byte digest needs 4 * 6 + 1 = 25 bytes.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned count leaves out the terminator, so this cuts it off: 24 characters stay for a
  // digest.
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Cred(const char* user, const char* password, const char* nonce, bool md5, bool* built) {
  char out[BTSML_CRED_SIZE];
  // The fill makes a missing terminator show up, which a zeroed buffer would hide.
  std::memset(out, 'z', sizeof out);
  *built = btsml_BuildCred(user, password, nonce, md5, out);
  return *built ? std::string(out) : std::string();
}

TEST_F(SmlAuth, CredentialsAreTheSyncMLBasicAndMd5Texts) {
  bool built = false;
  EXPECT_EQ(Cred("Bruce2", "OhBehave", nullptr, false, &built), B64("Bruce2:OhBehave"));
  EXPECT_TRUE(built);
  // Basic credentials take no nonce, so a given one must not change the text.
  EXPECT_EQ(Cred("Bruce2", "OhBehave", "ignored", false, &built), B64("Bruce2:OhBehave"));
  // The inner digest is turned into Base64 before the nonce is joined to it; hashing its raw bytes
  // would give another credential.
  EXPECT_EQ(Cred("Bruce2", "OhBehave", "Nonce", true, &built),
            B64(Md5(B64(Md5("Bruce2:OhBehave")) + ":Nonce")));
  EXPECT_TRUE(built);
  // The nonce is used as the bytes it is kept as.
  EXPECT_EQ(Cred("u", "", "\x01\x02\xff", true, &built), B64(Md5(B64(Md5("u:")) + ":\x01\x02\xff")));

  // For a credential an empty nonce is refused just like a null one, unlike in the notification
  // digest below.
  Cred("Bruce2", "OhBehave", "", true, &built);
  EXPECT_FALSE(built);
  EXPECT_TRUE(Traced("BTSML: auth-md5 but no nonce"));
  Cred("Bruce2", "OhBehave", nullptr, true, &built);
  EXPECT_FALSE(built);
  Cred(nullptr, "p", nullptr, false, &built);
  EXPECT_FALSE(built);

  // Name and password together below 79 characters; with md5 the nonce counts too.
  const std::string a(40, 'a'), b38(38, 'b'), b39(39, 'b');
  // 40 + 38 = 78 characters is the longest pair accepted; with the colon that is 79 bytes, or 108
  // characters of Base64.
  EXPECT_EQ(Cred(a.c_str(), b38.c_str(), nullptr, false, &built), B64(a + ":" + b38));
  Cred(a.c_str(), b39.c_str(), nullptr, false, &built);
  EXPECT_FALSE(built);
  // The same pair that passed as basic fails here, because the one-character nonce brings the sum
  // to 79.
  Cred(a.c_str(), b38.c_str(), "n", true, &built);
  EXPECT_FALSE(built);
  const std::string b36(36, 'b');
  EXPECT_EQ(Cred(a.c_str(), b36.c_str(), "n", true, &built), B64(Md5(B64(Md5(a + ":" + b36)) + ":n")));
}

TEST_F(SmlAuth, ValidCredentialsOnlyAndNeverTraced) {
  const std::string md5 = B64(Md5(B64(Md5("user:secret")) + ":abc"));
  EXPECT_TRUE(btsml_IsCredValid("user", "secret", "abc", md5.c_str(), true));
  EXPECT_FALSE(btsml_IsCredValid("user", "secret", "abd", md5.c_str(), true));
  EXPECT_FALSE(btsml_IsCredValid("user", "secreT", "abc", md5.c_str(), true));
  EXPECT_TRUE(btsml_IsCredValid("user", "secret", nullptr, B64("user:secret").c_str(), false));
  // One more character after a correct credential must fail, so the whole text has to match and
  // not just its beginning.
  EXPECT_FALSE(btsml_IsCredValid("user", "secret", nullptr, (B64("user:secret") + "=").c_str(), false));
  EXPECT_FALSE(btsml_IsCredValid("user", "secret", nullptr, nullptr, false));
  // By now both matching and failing checks have run, so the search covers what either outcome
  // writes.
  for (const std::string& line : platform::kernel::DebugOutput()) {
    EXPECT_EQ(line.find(md5), std::string::npos) << line;
    EXPECT_EQ(line.find(B64("user:secret")), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST_F(SmlAuth, NoncesAreEightRandomBase64Characters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    // The nonce and its terminator take 9 of these 12 bytes; with the 'z' fill, a length of 8
    // proves that the terminator was written.
    char nonce[BTSML_NONCE_LEN + 4];
    std::memset(nonce, 'z', sizeof nonce);
    btsml_GenerateNextNonce(nonce);
    ASSERT_EQ(std::strlen(nonce), 8u);
    for (int k = 0; k < 8; ++k)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(nonce[k])) || nonce[k] == '+' || nonce[k] == '/') << nonce;
    // A repeated nonce would be stored once, leaving fewer than 200 entries at the end.
    seen.insert(nonce);
  }
  // The tick count does not move on the virtual clock: random seeds give a new nonce each time.
  EXPECT_EQ(seen.size(), 200u);
}

TEST_F(SmlAuth, NotificationDigestIsTheOmaOne) {
  // The length is given because the header contains zeros, at which a plain literal would end. 8 +
  // 6 bytes make the 14 seen in the trace below.
  const std::string body = std::string("\x03\x00\x00\x00\x00\x00\x01\x06", 8) + "server";
  const auto digest = [&](const char* server, const char* password, const char* nonce, bool* ok) {
    BYTE out[16] = {};
    *ok = btsml_GetSANDigest(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT32>(body.size()), server,
                             password, nonce, out);
    return std::string(reinterpret_cast<char*>(out), 16);
  };
  const auto expected = [&](const std::string& server, const std::string& password, const std::string& nonce) {
    // Three parts are joined by colons: the Base64 digest of server and password, the nonce as it
    // is, and the Base64 digest of the body.
    return Md5(B64(Md5(server + ":" + password)) + ":" + nonce + ":" + B64(Md5(body)));
  };
  bool ok = false;
  EXPECT_EQ(digest("Tarnwell", "secret", "n0nce", &ok), expected("Tarnwell", "secret", "n0nce"));
  EXPECT_TRUE(ok);
  // An empty password or nonce is a value like another.
  EXPECT_EQ(digest("Tarnwell", "", "n0nce", &ok), expected("Tarnwell", "", "n0nce"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(digest("Tarnwell", "secret", "", &ok), expected("Tarnwell", "secret", ""));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(Traced("BTSML: btsml_GetSANDigest(14) OK"));
  // Only a missing one, or an empty body, fails.
  digest(nullptr, "secret", "n", &ok);
  EXPECT_FALSE(ok);
  digest("s", nullptr, "n", &ok);
  EXPECT_FALSE(ok);
  digest("s", "p", nullptr, &ok);
  EXPECT_FALSE(ok);
  BYTE out[16];
  // The body pointer is valid here, so it is the zero length alone that makes the call fail.
  EXPECT_FALSE(btsml_GetSANDigest(reinterpret_cast<const BYTE*>(body.data()), 0, "s", "p", "n", out));
  EXPECT_TRUE(Traced("BTSML: btsml_GetSANDigest(0) FAIL"));
}

}  // namespace
}  // namespace tarnwell
