// Key containers: acquiring, creating and deleting them, their keys and the files that hold them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypt/crypt.h"
#include "platform/crypt/protected_value.h"
#include "platform/testing/temp_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "Test Container";

class Containers : public ::testing::Test {
 protected:
  ~Containers() override {
    for (HCRYPTKEY key : keys_) CryptDestroyKey(key);
    for (HCRYPTPROV prov : contexts_) CryptReleaseContext(prov, 0);
  }

  // The provider error of an acquire, S_OK on success (the context is kept for release).
  HRESULT Acquire(const char* name, DWORD flags, HCRYPTPROV* out = nullptr, const char* provider = MS_DEF_PROV_A,
                  DWORD type = PROV_RSA_FULL) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, name, provider, type, flags)) return static_cast<HRESULT>(GetLastError());
    if (prov) contexts_.push_back(prov);
    if (out) *out = prov;
    return S_OK;
  }

  HRESULT UserKey(HCRYPTPROV prov, HCRYPTKEY* out) {
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(prov, AT_KEYEXCHANGE, &key)) return static_cast<HRESULT>(GetLastError());
    keys_.push_back(key);
    *out = key;
    return S_OK;
  }

  HRESULT GenKey(HCRYPTPROV prov, HCRYPTKEY* out) {
    HCRYPTKEY key = 0;
    if (!CryptGenKey(prov, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &key)) return static_cast<HRESULT>(GetLastError());
    keys_.push_back(key);
    *out = key;
    return S_OK;
  }

  // Whether a value sealed under one key opens under the other.
  static bool SameKey(HCRYPTKEY a, HCRYPTKEY b) {
    std::vector<BYTE> sealed, data;
    DWORD type = 0;
    const BYTE secret[] = {1, 2, 3};
    return platform::crypt::SealProtectedValue(a, "v", 0, secret, sealed) == ERROR_SUCCESS &&
           platform::crypt::OpenProtectedValue(b, "v", sealed, type, data) == ERROR_SUCCESS;
  }

  platform::testing::TempMachine machine_;
  std::vector<HCRYPTPROV> contexts_;
  std::vector<HCRYPTKEY> keys_;
};

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(Containers, AcquireFollowsTheContainersLife) {
  struct Step {
    const char* what;
    DWORD flags;
    HRESULT expected;
  };
  const Step steps[] = {
      {"open before creation", CRYPT_MACHINE_KEYSET, NTE_BAD_KEYSET},
      {"delete before creation", CRYPT_MACHINE_KEYSET | CRYPT_DELETEKEYSET, NTE_BAD_KEYSET},
      {"create", CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET, S_OK},
      {"create again", CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET, NTE_EXISTS},
      {"open", CRYPT_MACHINE_KEYSET | CRYPT_SILENT, S_OK},
      {"the user's is another container", 0, NTE_BAD_KEYSET},
      {"delete", CRYPT_MACHINE_KEYSET | CRYPT_DELETEKEYSET, S_OK},
      {"open after deletion", CRYPT_MACHINE_KEYSET, NTE_BAD_KEYSET},
      {"create the user's", CRYPT_NEWKEYSET, S_OK},
      {"the machine's is still gone", CRYPT_MACHINE_KEYSET, NTE_BAD_KEYSET},
  };
  for (const Step& step : steps) EXPECT_EQ(Acquire(kName, step.flags), step.expected) << step.what;
}

TEST_F(Containers, AcquireRefusesBadArguments) {
  struct Case {
    const char* what;
    const char* name;
    const char* provider;
    DWORD type;
    DWORD flags;
    HRESULT expected;
  };
  const Case cases[] = {
      {"unknown provider", kName, "Some Other Provider", PROV_RSA_FULL, CRYPT_NEWKEYSET, NTE_KEYSET_NOT_DEF},
      {"other provider type", kName, MS_DEF_PROV_A, 24, CRYPT_NEWKEYSET, NTE_PROV_TYPE_NO_MATCH},
      {"unknown flag", kName, MS_DEF_PROV_A, PROV_RSA_FULL, 0x1000, NTE_BAD_FLAGS},
      {"create and delete at once", kName, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET,
       NTE_BAD_FLAGS},
      {"no container name", nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET, NTE_BAD_KEYSET_PARAM},
      {"empty container name", "", MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET, NTE_BAD_KEYSET_PARAM},
      {"default provider by null", kName, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET, S_OK},
      {"verify context without a name", nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, S_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(Acquire(c.name, c.flags, nullptr, c.provider, c.type), c.expected) << c.what;
}

TEST_F(Containers, KeyLivesInAFileOnlyTheAccountCanRead) {
  HCRYPTPROV prov = 0;
  ASSERT_EQ(Acquire(kName, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET, &prov), S_OK);
  HCRYPTKEY key = 0;
  EXPECT_EQ(UserKey(prov, &key), NTE_NO_KEY);
  ASSERT_EQ(GenKey(prov, &key), S_OK);

  const fs::path keys = machine_.root() / "keys";
  const fs::path file = keys / "machine" / "test container" / "exchange.key";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(ModeOf(keys), 0700u);
  EXPECT_EQ(ModeOf(keys / "machine"), 0700u);
  EXPECT_EQ(ModeOf(file.parent_path()), 0700u);
  EXPECT_EQ(ModeOf(file), 0600u);

  // Another context of the same container (as another process would) gets the same key.
  HCRYPTPROV other = 0;
  ASSERT_EQ(Acquire("TEST CONTAINER", CRYPT_MACHINE_KEYSET, &other), S_OK);
  HCRYPTKEY again = 0;
  ASSERT_EQ(UserKey(other, &again), S_OK);
  EXPECT_TRUE(SameKey(key, again));
}

TEST_F(Containers, GenKeyReplacesAKeyButAdoptsOneMadeMeanwhile) {
  HCRYPTPROV first = 0, second = 0;
  ASSERT_EQ(Acquire(kName, CRYPT_NEWKEYSET, &first), S_OK);
  ASSERT_EQ(Acquire(kName, 0, &second), S_OK);
  HCRYPTKEY a = 0, b = 0, c = 0;
  ASSERT_EQ(UserKey(first, &a), NTE_NO_KEY);
  ASSERT_EQ(UserKey(second, &b), NTE_NO_KEY);
  ASSERT_EQ(GenKey(first, &a), S_OK);
  ASSERT_EQ(GenKey(second, &b), S_OK);  // both saw no key: the second adopts the first's
  EXPECT_TRUE(SameKey(a, b));
  ASSERT_EQ(GenKey(second, &c), S_OK);  // an explicit new key replaces it, as on Windows
  EXPECT_FALSE(SameKey(a, c));
  HCRYPTKEY now = 0;
  ASSERT_EQ(UserKey(first, &now), S_OK);
  EXPECT_TRUE(SameKey(c, now));
}

TEST_F(Containers, NamesNeverLeaveTheKeyStore) {
  for (const char* name : {"../../escape", "a/b\\c", ".hidden", "%41"}) {
    HCRYPTPROV prov = 0;
    ASSERT_EQ(Acquire(name, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET, &prov), S_OK) << name;
    HCRYPTKEY key = 0;
    ASSERT_EQ(GenKey(prov, &key), S_OK) << name;
  }
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(machine_.root() / "keys" / "machine"))
    folders.push_back(entry.path().filename().string());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"%2541", "%2E.%2F..%2Fescape", "%2Ehidden", "a%2Fb%5Cc"}));
  EXPECT_FALSE(fs::exists(machine_.root() / "escape"));
}

TEST_F(Containers, HandlesAreChecked) {
  HCRYPTKEY key = 0;
  EXPECT_FALSE(CryptGetUserKey(0x12345, AT_KEYEXCHANGE, &key));
  EXPECT_EQ(GetLastError(), CryptErrorCode(NTE_BAD_UID));
  EXPECT_FALSE(CryptDestroyKey(0x12345));
  EXPECT_EQ(GetLastError(), CryptErrorCode(NTE_BAD_KEY));
  EXPECT_FALSE(CryptReleaseContext(0x12345, 0));
  EXPECT_EQ(GetLastError(), CryptErrorCode(NTE_BAD_UID));

  HCRYPTPROV prov = 0;
  ASSERT_EQ(Acquire(kName, CRYPT_NEWKEYSET, &prov), S_OK);
  EXPECT_FALSE(CryptGenKey(prov, AT_SIGNATURE, 0, &key));
  EXPECT_EQ(GetLastError(), CryptErrorCode(NTE_BAD_ALGID));
  HCRYPTPROV verify = 0;
  ASSERT_EQ(Acquire(nullptr, CRYPT_VERIFYCONTEXT, &verify), S_OK);
  EXPECT_EQ(UserKey(verify, &key), NTE_NO_KEY);
}

TEST_F(Containers, RandomBytesComeThroughAnOpenContext) {
  BYTE bytes[32] = {};
  EXPECT_FALSE(CryptGenRandom(0x12345, sizeof bytes, bytes));
  EXPECT_EQ(GetLastError(), CryptErrorCode(NTE_BAD_UID));
  HCRYPTPROV verify = 0;
  ASSERT_EQ(Acquire(nullptr, CRYPT_VERIFYCONTEXT, &verify), S_OK);
  BYTE other[32] = {};
  ASSERT_TRUE(CryptGenRandom(verify, sizeof bytes, bytes));
  ASSERT_TRUE(CryptGenRandom(verify, sizeof other, other));
  EXPECT_NE(std::memcmp(bytes, other, sizeof bytes), 0);
  EXPECT_TRUE(CryptReleaseContext(verify, 0));
}

TEST_F(Containers, ADeletedContainerTakesItsKeyAlong) {
  HCRYPTPROV prov = 0;
  ASSERT_EQ(Acquire(kName, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET, &prov), S_OK);
  HCRYPTKEY old = 0;
  ASSERT_EQ(GenKey(prov, &old), S_OK);
  ASSERT_EQ(Acquire(kName, CRYPT_MACHINE_KEYSET | CRYPT_DELETEKEYSET), S_OK);
  HCRYPTKEY key = 0;
  EXPECT_EQ(UserKey(prov, &key), NTE_BAD_KEYSET);
  HCRYPTPROV fresh = 0;
  ASSERT_EQ(Acquire(kName, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET, &fresh), S_OK);
  EXPECT_EQ(UserKey(fresh, &key), NTE_NO_KEY);
  ASSERT_EQ(GenKey(fresh, &key), S_OK);
  EXPECT_FALSE(SameKey(old, key));
}

TEST_F(Containers, DamagedKeyFileIsAFailureNotAKey) {
  HCRYPTPROV prov = 0;
  ASSERT_EQ(Acquire(kName, CRYPT_NEWKEYSET, &prov), S_OK);
  HCRYPTKEY key = 0;
  ASSERT_EQ(GenKey(prov, &key), S_OK);
  const fs::path file = machine_.root() / "keys" / "user" / "test container" / "exchange.key";
  fs::resize_file(file, 20);
  EXPECT_EQ(UserKey(prov, &key), NTE_FAIL);
}

}  // namespace
