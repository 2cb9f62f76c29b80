// The container of sealed values: the name setting the caller gives, with the built-in name for
// every value that cannot be used, and the container it opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypt/sealing_container.h"
#include "platform/registry/registry.h"
#include "platform/registry/scoped_key.h"
#include "platform/testing/temp_machine.h"

namespace {

using platform::crypt::SealingContainerName;

constexpr const char* kBuiltIn = "Built-in Keys";
constexpr platform::crypt::SealingContainerSetting kSetting{"Software\\Maker\\Product", "Keys", kBuiltIn};

// Writes the setting as raw bytes, so a test can store values that lack a terminator or have the
// wrong type. Each test gets a fixture of its own, and with it a new machine_.
class SealingContainer : public ::testing::Test {
 protected:
  void SetName(DWORD type, const std::vector<BYTE>& data) {
    platform::registry::ScopedKey key;
    // A failed ASSERT in this helper leaves SetName but not the test that called it.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSetting.key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.out(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key.get(), kSetting.value, 0, type, data.data(),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  // The count of zero bytes after the text is extra: 1 gives an ordinary terminated string, 0
  // leaves the terminator out, and 5 after "Short" makes 10 bytes.
  static std::vector<BYTE> Text(const std::string& text, std::size_t extra = 1) {
    std::vector<BYTE> data(text.begin(), text.end());
    data.resize(text.size() + extra, 0);
    return data;
  }

  platform::testing::TempMachine machine_;
};

TEST_F(SealingContainer, TheNameIsTheCallersSetting) {
  // Has to come before the first SetName, while the value does not exist yet.
  EXPECT_EQ(SealingContainerName(kSetting), kBuiltIn);

  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    std::string expected;
  };
  // With its terminator this takes 260 bytes, exactly the room there is; one more character must
  // bring back the built-in name, with or without a terminator.
  const std::string longest(259, 'k');
  const std::vector<Case> cases = {
      {"text", REG_SZ, Text("Other Keys"), "Other Keys"},
      {"expandable text", REG_EXPAND_SZ, Text("Expand Keys"), "Expand Keys"},
      {"no terminator", REG_SZ, Text("Bare", 0), "Bare"},
      {"text before padding", REG_SZ, Text("Short", 5), "Short"},
      {"the longest name", REG_SZ, Text(longest), longest},
      {"empty", REG_SZ, Text(""), kBuiltIn},
      {"too long", REG_SZ, Text(std::string(260, 'k')), kBuiltIn},
      {"too long, no terminator", REG_SZ, Text(std::string(260, 'k'), 0), kBuiltIn},
      {"binary", REG_BINARY, Text("Binary Keys"), kBuiltIn},
      {"number", REG_DWORD, {1, 0, 0, 0}, kBuiltIn},
  };
  for (const auto& c : cases) {
    // Each case overwrites both type and data of the same value, so nothing of the case before
    // remains.
    SetName(c.type, c.data);
    EXPECT_EQ(SealingContainerName(kSetting), c.expected) << c.what;
  }
}

TEST_F(SealingContainer, OpensTheNamedContainerOfTheScopeAsked) {
  SetName(REG_SZ, Text("Named Keys"));
  HCRYPTPROV prov = 0;
  EXPECT_FALSE(platform::crypt::AcquireSealingContainer(kSetting, &prov, CRYPT_MACHINE_KEYSET));
  // Read directly after the failed call, before another call can change the last error.
  EXPECT_EQ(GetLastError(), CryptErrorCode(NTE_BAD_KEYSET));
  ASSERT_TRUE(platform::crypt::AcquireSealingContainer(kSetting, &prov, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET));
  CryptReleaseContext(prov, 0);

  // Opening by the literal name shows that the container was made under the name in the setting,
  // not under the built-in one.
  HCRYPTPROV direct = 0;
  ASSERT_TRUE(CryptAcquireContextA(&direct, "Named Keys", MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET));
  CryptReleaseContext(direct, 0);
  EXPECT_FALSE(platform::crypt::AcquireSealingContainer(kSetting, &prov, 0));  // the user's has none of that name
  // Deleting a key set yields no usable handle, so no release follows.
  ASSERT_TRUE(platform::crypt::AcquireSealingContainer(kSetting, &prov, CRYPT_MACHINE_KEYSET | CRYPT_DELETEKEYSET));
  EXPECT_FALSE(CryptAcquireContextA(&direct, "Named Keys", MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET));
}

}  // namespace
