// The container of sealed values: its name setting, with the built-in name for every setting
// that cannot be used, and the container it opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypt/sealing_container.h"
#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"
#include "platform/testing/temp_machine.h"

namespace {

using platform::crypt::kDefaultKeyContainerName;
using platform::crypt::SealingContainerName;

class SealingContainer : public ::testing::Test {
 protected:
  void SetName(DWORD type, const std::vector<BYTE>& data) {
    platform::registry::ScopedKey install;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Install", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, install.out(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(install.get(), "KeyContainerName", 0, type, data.data(),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  static std::vector<BYTE> Text(const std::string& text, std::size_t extra = 1) {
    std::vector<BYTE> data(text.begin(), text.end());
    data.resize(text.size() + extra, 0);
    return data;
  }

  platform::testing::TempMachine machine_;
};

TEST_F(SealingContainer, TheNameIsTheInstallSetting) {
  EXPECT_EQ(SealingContainerName(), kDefaultKeyContainerName);

  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::string expected;
  };
  const std::string longest(259, 'k');
  const std::vector<Case> cases = {
      {"text", REG_SZ, Text("Other Keys"), "Other Keys"},
      {"expandable text", REG_EXPAND_SZ, Text("Expand Keys"), "Expand Keys"},
      {"no terminator", REG_SZ, Text("Bare", 0), "Bare"},
      {"text before padding", REG_SZ, Text("Short", 5), "Short"},
      {"the longest name", REG_SZ, Text(longest), longest},
      {"empty", REG_SZ, Text(""), kDefaultKeyContainerName},
      {"too long", REG_SZ, Text(std::string(260, 'k')), kDefaultKeyContainerName},
      {"too long, no terminator", REG_SZ, Text(std::string(260, 'k'), 0), kDefaultKeyContainerName},
      {"binary", REG_BINARY, Text("Binary Keys"), kDefaultKeyContainerName},
      {"number", REG_DWORD, {1, 0, 0, 0}, kDefaultKeyContainerName},
  };
  for (const auto& c : cases) {
    SetName(c.type, c.data);
    EXPECT_EQ(SealingContainerName(), c.expected) << c.what;
  }
}

TEST_F(SealingContainer, OpensTheNamedContainerOfTheScopeAsked) {
  SetName(REG_SZ, Text("Named Keys"));
  HCRYPTPROV prov = 0;
  EXPECT_FALSE(platform::crypt::AcquireSealingContainer(&prov, CRYPT_MACHINE_KEYSET));
  EXPECT_EQ(GetLastError(), CryptErrorCode(NTE_BAD_KEYSET));
  ASSERT_TRUE(platform::crypt::AcquireSealingContainer(&prov, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET));
  CryptReleaseContext(prov, 0);

  HCRYPTPROV direct = 0;
  ASSERT_TRUE(CryptAcquireContextA(&direct, "Named Keys", MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET));
  CryptReleaseContext(direct, 0);
  EXPECT_FALSE(platform::crypt::AcquireSealingContainer(&prov, 0));  // the user's has none of that name
  ASSERT_TRUE(platform::crypt::AcquireSealingContainer(&prov, CRYPT_MACHINE_KEYSET | CRYPT_DELETEKEYSET));
  EXPECT_FALSE(CryptAcquireContextA(&direct, "Named Keys", MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET));
}

}  // namespace
