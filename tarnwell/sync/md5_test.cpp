/*
 * Checks MD5_Digest in two ways: against known digests of short texts, and against libcrypto over
 * many lengths of pseudo-random data. Digests are compared as lower-case hex, so a failure prints
 * readable values.
 */
#include "tarnwell/sync/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tarnwell {
namespace {

std::string Hex(const BYTE* p, int n) {
  std::string out;
  char two[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    out += two;
  }
  return out;
}

std::string Md5Hex(const std::string& text) {
  BYTE digest[MD5_DIGEST_LEN];
  MD5_Digest(digest, reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT32>(text.size()));
  return Hex(digest, MD5_DIGEST_LEN);
}

// The 62-character input leaves no room for the length in its first block, so padding spills into
// a second; the 80-character one fills a block with message alone.
TEST(Md5, MatchesThePublishedTestSuite) {
  const struct {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.input), c.digest) << '"' << c.input << '"';
}

// Every length around the block and padding boundaries, and a long buffer, against libcrypto.
TEST(Md5, AgreesWithLibcryptoAtEveryBoundary) {
  // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 random(1321);
  std::vector<BYTE> data(1 << 20);
  for (BYTE& b : data) b = static_cast<BYTE>(random());
  std::vector<UINT32> lengths;
  // Covers the padding edges at 55/56, 119/120 and 183/184 and the block edges at 64, 128 and 192.
  for (UINT32 n = 0; n <= 200; ++n) lengths.push_back(n);
  lengths.push_back(static_cast<UINT32>(data.size()));
  for (UINT32 n : lengths) {
    BYTE ours[MD5_DIGEST_LEN];
    MD5_Digest(ours, data.data(), n);
    unsigned char theirs[EVP_MAX_MD_SIZE];
    unsigned int theirs_len = 0;
    // A libcrypto failure stops the test, as there would be nothing to compare with; a digest
    // mismatch below lets the remaining lengths run.
    ASSERT_EQ(EVP_Digest(data.data(), n, theirs, &theirs_len, EVP_md5(), nullptr), 1);
    ASSERT_EQ(theirs_len, static_cast<unsigned>(MD5_DIGEST_LEN));
    EXPECT_EQ(Hex(ours, MD5_DIGEST_LEN), Hex(theirs, MD5_DIGEST_LEN)) << "length " << n;
  }
}

}  // namespace
}  // namespace tarnwell
