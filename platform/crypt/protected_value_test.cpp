// Sealed values: the layout, round trips, and every kind of damage refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/protected_value.h"
#include "platform/testing/temp_machine.h"

namespace {

using platform::crypt::OpenProtectedValue;
using platform::crypt::SealProtectedValue;

constexpr DWORD kBinary = 3;

// A machine container with a key, released at the end.
class Sealing : public ::testing::Test {
 protected:
  Sealing() { key_ = MakeKey("Sealing", &prov_); }
  ~Sealing() override {
    for (HCRYPTKEY k : keys_) CryptDestroyKey(k);
    for (HCRYPTPROV p : provs_) CryptReleaseContext(p, 0);
  }

  HCRYPTKEY MakeKey(const char* container, HCRYPTPROV* out = nullptr) {
    HCRYPTPROV prov = 0;
    EXPECT_TRUE(CryptAcquireContextA(&prov, container, MS_DEF_PROV_A, PROV_RSA_FULL,
                                     CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    EXPECT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &key));
    provs_.push_back(prov);
    keys_.push_back(key);
    if (out) *out = prov;
    return key;
  }

  std::vector<BYTE> Seal(const std::string& name, const std::vector<BYTE>& data, DWORD type = kBinary) {
    std::vector<BYTE> sealed;
    EXPECT_EQ(SealProtectedValue(key_, name, type, data, sealed), ERROR_SUCCESS);
    return sealed;
  }

  DWORD Open(const std::string& name, const std::vector<BYTE>& sealed, std::vector<BYTE>* data = nullptr,
             DWORD* type = nullptr, HCRYPTKEY key = 0) {
    DWORD t = 0xAAAA;
    std::vector<BYTE> d = {0xEE};
    const DWORD result = OpenProtectedValue(key ? key : key_, name, sealed, t, d);
    if (result != ERROR_SUCCESS) {
      EXPECT_EQ(t, 0xAAAAu);  // nothing half-read
      EXPECT_EQ(d, std::vector<BYTE>{0xEE});
    }
    if (data) *data = d;
    if (type) *type = t;
    return result;
  }

  platform::testing::TempMachine machine_;
  HCRYPTPROV prov_ = 0;
  HCRYPTKEY key_ = 0;
  std::vector<HCRYPTPROV> provs_;
  std::vector<HCRYPTKEY> keys_;
};

TEST_F(Sealing, RoundTripsAnySize) {
  for (std::size_t size : {0u, 1u, 16u, 260u, 70000u}) {
    std::vector<BYTE> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i * 7);
    const auto sealed = Seal("LinkKey", data, 1);
    std::vector<BYTE> back;
    DWORD type = 0;
    ASSERT_EQ(Open("LinkKey", sealed, &back, &type), ERROR_SUCCESS) << size;
    EXPECT_EQ(back, data);
    EXPECT_EQ(type, 1u);
  }
}

TEST_F(Sealing, LayoutCountsAreWhereTheyBelong) {
  const std::vector<BYTE> key16(16, 0x5A);
  const auto sealed = Seal("LinkKey", key16);
  platform::bytes::ByteReader r(sealed);
  const DWORD total = r.U32Le();
  const DWORD blob = r.U32Le();
  EXPECT_EQ(total, sealed.size());
  EXPECT_EQ(blob, 72u);
  ASSERT_TRUE(r.Skip(blob));
  const DWORD body = r.U32Le();
  EXPECT_EQ(total, 12 + blob + body);
  // Inner record: 4 + 4 + "LinkKey\0" + 4 + 16, sealed with nonce and tag.
  EXPECT_EQ(body, 12u + (4 + 4 + 8 + 4 + 16) + 16u);
  // The blob begins with a SIMPLEBLOB header for an AES-256 key.
  EXPECT_EQ(sealed[8], SIMPLEBLOB);
  EXPECT_EQ(sealed[9], CUR_BLOB_VERSION);
  EXPECT_EQ(platform::bytes::LoadU32Le(&sealed[12]), CALG_AES_256);
  // The secret is nowhere in the clear.
  EXPECT_EQ(std::search(sealed.begin(), sealed.end(), key16.begin(), key16.begin() + 8), sealed.end());
}

TEST_F(Sealing, EveryDamageIsRefused) {
  const std::vector<BYTE> data = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto good = Seal("TrustedMaskUser", data);
  using Change = std::function<void(std::vector<BYTE>&)>;
  auto flip = [](std::size_t at) { return Change([at](std::vector<BYTE>& v) { v[at] ^= 0x01; }); };
  const std::size_t body = 12 + 72;  // first byte of the sealed record
  struct Case {
    const char* what;
    Change change;
  };
  const Case cases[] = {
      {"total count", flip(0)},
      {"blob count", flip(4)},
      {"blob header", flip(8)},
      {"wrapping algorithm", flip(16)},
      {"wrap nonce", flip(20)},
      {"wrapped key", flip(40)},
      {"wrap tag", flip(8 + 71)},
      {"record count", flip(8 + 72)},
      {"record nonce", flip(body)},
      {"ciphertext", flip(body + 14)},
      {"record tag", [](std::vector<BYTE>& v) { v.back() ^= 0x80; }},
      {"one byte added", [](std::vector<BYTE>& v) { v.push_back(0); }},
      {"one byte added and counted",
       [](std::vector<BYTE>& v) {
         v.push_back(0);
         platform::bytes::StoreU32Le(v.data(), static_cast<std::uint32_t>(v.size()));
       }},
      {"cut short", [](std::vector<BYTE>& v) { v.pop_back(); }},
      {"only the counts", [](std::vector<BYTE>& v) { v.resize(8); }},
      {"empty", [](std::vector<BYTE>& v) { v.clear(); }},
      {"huge blob count", [](std::vector<BYTE>& v) { platform::bytes::StoreU32Le(&v[4], 0xFFFFFFF0u); }},
  };
  ASSERT_EQ(Open("TrustedMaskUser", good), ERROR_SUCCESS);
  for (const Case& c : cases) {
    auto bad = good;
    c.change(bad);
    EXPECT_EQ(Open("TrustedMaskUser", bad), ERROR_DECRYPTION_FAILED) << c.what;
  }
}

TEST_F(Sealing, TheNameIsBoundToTheValue) {
  const auto sealed = Seal("LinkKey", std::vector<BYTE>(16, 1));
  for (const char* other : {"linkkey", "LinkKey2", "LinkKe", "", "OAPPAuthenticationPassword"})
    EXPECT_EQ(Open(other, sealed), ERROR_DECRYPTION_FAILED) << other;
  EXPECT_EQ(Open("LinkKey", sealed), ERROR_SUCCESS);
}

TEST_F(Sealing, AnotherContainersValueIsForeign) {
  const auto sealed = Seal("LinkKey", std::vector<BYTE>(16, 1));
  const HCRYPTKEY other = MakeKey("Another");
  EXPECT_EQ(Open("LinkKey", sealed, nullptr, nullptr, other), ERROR_DECRYPTION_FAILED);
  // Two sealings of one value differ (fresh session key and nonces).
  EXPECT_NE(Seal("LinkKey", std::vector<BYTE>(16, 1)), sealed);
}

TEST_F(Sealing, UnknownKeyHandleFails) {
  std::vector<BYTE> sealed;
  EXPECT_EQ(SealProtectedValue(0x4242, "v", kBinary, std::vector<BYTE>{1}, sealed), ERROR_ENCRYPTION_FAILED);
  EXPECT_TRUE(sealed.empty());
  EXPECT_EQ(Open("v", Seal("v", {1}), nullptr, nullptr, 0x4242), ERROR_DECRYPTION_FAILED);
}

}  // namespace
