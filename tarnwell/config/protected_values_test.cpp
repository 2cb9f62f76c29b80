// Protected values in the registry: round trips, refusals, the machine container and its key
// file, and the secrets that other programs may have left in the clear.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/kernel/debug_output.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/config/protected_values.h"

namespace tarnwell {
namespace {

using testing::ConfigTest;

constexpr const char* kKeyPath = "Software\\Corvane\\BTConfig\\Devices\\00:01:02:03:04:05";

// Gives each test an open key below HKEY_LOCAL_MACHINE, so its values are sealed with the
// machine's container. Put and Query go through sealing and opening, while Stored and Store handle
// the raw registry bytes, which lets a test compare or replace the sealed form itself.
class Protected : public ConfigTest {
 protected:
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow.
  Protected() { EXPECT_EQ(key_.Create(HKEY_LOCAL_MACHINE, kKeyPath, KEY_ALL_ACCESS), ERROR_SUCCESS); }

  LONG Put(const char* name, const std::vector<BYTE>& data, DWORD type = REG_BINARY) {
    return BtRegSetProtectedValue(key_.get(), name, 0, type, data.data(), static_cast<DWORD>(data.size()));
  }
  // The status; data and type when it succeeds.
  LONG Query(const char* name, std::vector<BYTE>& data, DWORD* type = nullptr, DWORD capacity = 64) {
    // The filler makes untouched bytes recognisable. After a failure the vector keeps its full
    // capacity, so only a successful query says anything about the length.
    data.assign(capacity, 0xCC);
    DWORD length = capacity;
    const LONG status = BtRegQueryProtectedValue(key_.get(), name, nullptr, type, data.data(), &length);
    if (status == ERROR_SUCCESS) data.resize(length);
    return status;
  }
  std::vector<BYTE> Stored(const char* name) { return Get(HKEY_LOCAL_MACHINE, kKeyPath, name).data; }
  void Store(const char* name, const std::vector<BYTE>& raw) {
    SetRaw(HKEY_LOCAL_MACHINE, kKeyPath, name, REG_BINARY, raw.data(), static_cast<DWORD>(raw.size()));
  }

  CfgKey key_;
};

const std::vector<BYTE> kLinkKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST_F(Protected, RoundTripWithTheDeclaredType) {
  ASSERT_EQ(Put("LinkKey", kLinkKey), ERROR_SUCCESS);
  const auto raw = Get(HKEY_LOCAL_MACHINE, kKeyPath, "LinkKey");
  EXPECT_EQ(raw.type, REG_BINARY);
  // Searches the stored bytes for the last twelve bytes of the key, 4 to 15; reaching the end
  // means that this run does not appear in the clear.
  EXPECT_EQ(std::search(raw.data.begin(), raw.data.end(), kLinkKey.begin() + 4, kLinkKey.end()), raw.data.end());
  std::vector<BYTE> data;
  DWORD type = 0;
  ASSERT_EQ(Query("LinkKey", data, &type), ERROR_SUCCESS);
  EXPECT_EQ(data, kLinkKey);
  EXPECT_EQ(type, REG_BINARY);

  // An empty vector passes length 0, possibly with a null pointer. The REG_SZ expected below can
  // come only from inside the sealed data, since the registry type is REG_BINARY.
  ASSERT_EQ(Put("Empty", {}, REG_SZ), ERROR_SUCCESS);
  ASSERT_EQ(Query("Empty", data, &type), ERROR_SUCCESS);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(type, REG_SZ);

  // The starting 0 is no obstacle: without a buffer the size comparison is skipped and the length
  // is simply reported.
  DWORD length = 0;
  EXPECT_EQ(BtRegQueryProtectedValue(key_.get(), "LinkKey", nullptr, nullptr, nullptr, &length), ERROR_SUCCESS);
  EXPECT_EQ(length, 16u);
}

TEST_F(Protected, RefusalsLeaveTheCallerAndTheStoreAlone) {
  ASSERT_EQ(Put("LinkKey", kLinkKey), ERROR_SUCCESS);
  // Kept as the reference for the last check, which shows that none of the refused reads altered
  // the original value.
  const auto sealed = Stored("LinkKey");
  std::vector<BYTE> data;

  Store("CopiedKey", sealed);  // copied under another name
  EXPECT_EQ(Query("CopiedKey", data), static_cast<LONG>(ERROR_DECRYPTION_FAILED));
  // A DWORD value is turned away by its registry type, before any container is acquired.
  SetDword(HKEY_LOCAL_MACHINE, kKeyPath, "NotBinary", 5);
  EXPECT_EQ(Query("NotBinary", data), static_cast<LONG>(ERROR_DECRYPTION_FAILED));
  EXPECT_EQ(Query("Missing", data), ERROR_FILE_NOT_FOUND);

  struct Case {
    const char* what;
    std::vector<BYTE> raw;
  };
  auto lengthened = sealed;
  lengthened.push_back(0);
  auto miscounted = sealed;
  platform::bytes::StoreU32Le(miscounted.data(), static_cast<std::uint32_t>(sealed.size() + 1));
  auto flipped = sealed;
  flipped[sealed.size() / 2] ^= 0x10;
  const Case cases[] = {{"one byte added", lengthened},
                        {"first count differs", miscounted},
                        {"a changed byte", flipped},
                        {"a few bytes", {1, 2, 3}}};
  for (const Case& c : cases) {
    Store("Damaged", c.raw);
    EXPECT_EQ(Query("Damaged", data), static_cast<LONG>(ERROR_DECRYPTION_FAILED)) << c.what;
    EXPECT_EQ(Stored("Damaged"), c.raw) << c.what << ": a read never changes the value";
  }

  // A buffer too small: nothing copied, the length as it was.
  std::vector<BYTE> small(8, 0xCC);
  DWORD length = 8;
  // The value opens to sixteen bytes but only eight fit. The comparison comes before the copy, so
  // not even a first part reaches the buffer.
  EXPECT_EQ(BtRegQueryProtectedValue(key_.get(), "LinkKey", nullptr, nullptr, small.data(), &length),
            ERROR_MORE_DATA);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(small, std::vector<BYTE>(8, 0xCC));
  EXPECT_EQ(Stored("LinkKey"), sealed);
}

TEST_F(Protected, TheMachineContainerKeyIsAnOwnerOnlyFile) {
  // The first write on a new machine creates both the container and its key file, which the checks
  // below need.
  ASSERT_EQ(Put("LinkKey", kLinkKey), ERROR_SUCCESS);
  // The folder carries the container's name in lower case, unlike the setting itself.
  const auto folder = machine_.root() / "keys" / "machine" / "grybbmb pajfoeswr nsz zykhozcwp grff";
  struct stat st {};
  ASSERT_EQ(stat((folder / "exchange.key").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(machine_.root() / "keys" / "user"));  // subkeys use the machine's
}

TEST_F(Protected, TheContainerNameIsAMachineSetting) {
  EXPECT_EQ(BtKeyContainerName(), kDefaultKeyContainerName);
  ASSERT_EQ(Put("LinkKey", kLinkKey), ERROR_SUCCESS);
  // The name is looked up at each use, so the change takes effect within the running process,
  // without a restart.
  SetString(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Install", "KeyContainerName", "Other Keys");
  EXPECT_EQ(BtKeyContainerName(), "Other Keys");
  std::vector<BYTE> data;
  EXPECT_EQ(Query("LinkKey", data), static_cast<LONG>(ERROR_DECRYPTION_FAILED));  // another container
  // The write creates the newly named container and replaces the value sealed under the former
  // one, so the same query now succeeds.
  ASSERT_EQ(Put("LinkKey", kLinkKey), ERROR_SUCCESS);
  EXPECT_EQ(Query("LinkKey", data), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(machine_.root() / "keys" / "machine" / "other keys" / "exchange.key"));
}

TEST_F(Protected, ADeletedContainerIsMadeAgainAndOldValuesAreLost) {
  ASSERT_EQ(Put("Old", kLinkKey), ERROR_SUCCESS);
  EXPECT_TRUE(BtDeleteMachineKeyContainer());
  // The second deletion finds no container and reports failure, which also confirms that the first
  // one removed it.
  EXPECT_FALSE(BtDeleteMachineKeyContainer());
  // Earlier trace lines are dropped so that the first line examined below comes from the failed
  // query.
  platform::kernel::ClearDebugOutput();
  std::vector<BYTE> data;
  EXPECT_EQ(Query("Old", data), static_cast<LONG>(ERROR_DECRYPTION_FAILED));
  const auto lines = platform::kernel::DebugOutput();
  ASSERT_FALSE(lines.empty());
  // Searching backwards from position 0 matches only at the start, so this is a prefix test. The
  // 0x20 marks the machine's container, and the error number after it is left open.
  EXPECT_EQ(lines[0].rfind("decryptKeyValue: CryptAcquireContext failed. keyset=0x20, Error=", 0), 0u) << lines[0];

  ASSERT_EQ(Put("New", kLinkKey), ERROR_SUCCESS);  // re-creates the container and a new key
  EXPECT_EQ(Query("New", data), ERROR_SUCCESS);
  // The container has the same name as before but a different key, so the earlier value stays
  // unreadable.
  EXPECT_EQ(Query("Old", data), static_cast<LONG>(ERROR_DECRYPTION_FAILED));

  // The write above already brought the container back, hence the refusal; once it is deleted
  // again, the same call succeeds.
  EXPECT_EQ(BtInitializeMachineKeyContainer(), CryptErrorCode(NTE_EXISTS));
  EXPECT_TRUE(BtDeleteMachineKeyContainer());
  EXPECT_EQ(BtInitializeMachineKeyContainer(), 0u);
}

TEST_F(Protected, UserContainerUpkeep) {
  // Nothing has used the user's container yet, and asking whether it exists must not create it.
  EXPECT_FALSE(BtIsUserKeyContainerExist());
  EXPECT_EQ(BtInitializeUserKeyContainer(), 0u);
  EXPECT_TRUE(BtIsUserKeyContainerExist());
  // Only a value written to the root key itself uses the user's container.
  ASSERT_EQ(BtRegSetProtectedValue(HKEY_CURRENT_USER, "RootSecret", 0, REG_BINARY, kLinkKey.data(), 16),
            ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(machine_.root() / "keys" / "user" / "grybbmb pajfoeswr nsz zykhozcwp grff" /
                                      "exchange.key"));
  EXPECT_TRUE(BtDeleteUserKeyContainers());
  EXPECT_FALSE(BtIsUserKeyContainerExist());
  DWORD length = 16;
  BYTE out[16];
  // The value itself is still in the registry, but the key that sealed it went with the container,
  // and reading does not make a new one.
  EXPECT_EQ(BtRegQueryProtectedValue(HKEY_CURRENT_USER, "RootSecret", nullptr, nullptr, out, &length),
            static_cast<LONG>(ERROR_DECRYPTION_FAILED));
  // Deleting the container leaves registry values in place, so this one is removed separately.
  RegDeleteValueA(HKEY_CURRENT_USER, "RootSecret");
}

TEST_F(Protected, TraceLinesKeepTheLastError) {
  // An arbitrary value unlike the 5 passed as a format argument, so a mix-up of the two would
  // show.
  SetLastError(1234);
  KeyStoreTrace("encryptKeyValue: CryptAcquireContext failed. keyset=0x%x, Error=%d (0x%x)\n", 0x20, 5, 5);
  EXPECT_EQ(GetLastError(), 1234u);
}

// Secrets that were kept in the clear are sealed under the same names; a plain text left by
// another program is still read, and sealed at the next save.
TEST_F(Protected, PlainSecretsAreReadAndSealedAtTheNextSave) {
  const std::string app = std::string(kApplicationsPath) + "\\0001";
  // The entry is written with raw registry calls, in the clear, as another program would leave it.
  SetDword(HKEY_CURRENT_USER, app, "UUID", 0x1102);
  SetString(HKEY_CURRENT_USER, app, "UserName", "dialer");
  SetString(HKEY_CURRENT_USER, app, "Password", "s3cret");
  SetString(HKEY_CURRENT_USER, kGeneralPath, "PinCode", "1234");

  CBTLAPAppCfg lan;
  ASSERT_EQ(lan.Read(), ERROR_SUCCESS);
  EXPECT_EQ(lan.m_password, "s3cret");
  EXPECT_EQ(lan.m_userName, "dialer");
  CBTGeneralCfg general;
  ASSERT_EQ(general.Read(), ERROR_SUCCESS);
  EXPECT_EQ(general.m_pinCode, "1234");

  // Reading alone leaves the plain values as they are; these saves write the sealed form under the
  // same names.
  ASSERT_EQ(lan.Save(), ERROR_SUCCESS);
  ASSERT_EQ(general.Save(), ERROR_SUCCESS);
  const auto password = Get(HKEY_CURRENT_USER, app, "Password");
  const auto pin = Get(HKEY_CURRENT_USER, kGeneralPath, "PinCode");
  EXPECT_EQ(password.type, REG_BINARY);
  EXPECT_EQ(pin.type, REG_BINARY);
  const std::string clear = "s3cret";
  // The type alone would not prove sealing, so the stored bytes are also searched for the clear
  // password.
  EXPECT_EQ(std::search(password.data.begin(), password.data.end(), clear.begin(), clear.end()), password.data.end());
  EXPECT_EQ(Get(HKEY_CURRENT_USER, app, "UserName").type, REG_SZ);  // not a secret

  // Fresh objects are used so that the values must come from the registry and not from members
  // filled earlier.
  CBTLAPAppCfg again;
  ASSERT_EQ(again.Read(), ERROR_SUCCESS);
  EXPECT_EQ(again.m_password, "s3cret");
  CBTGeneralCfg generalAgain;
  ASSERT_EQ(generalAgain.Read(), ERROR_SUCCESS);
  EXPECT_EQ(generalAgain.m_pinCode, "1234");

  // A PIN longer than its field: cut when written, refused when left by another program.
  generalAgain.m_pinCode = std::string(40, '9');
  // Forty nines are cut to the fifteen that fit beside the terminator in a field of 16.
  generalAgain.Save();
  CBTGeneralCfg cut;
  cut.Read();
  EXPECT_EQ(cut.m_pinCode, std::string(15, '9'));
  // Overwrites the sealed PIN with a plain text of twenty characters, too long for the field.
  SetString(HKEY_CURRENT_USER, kGeneralPath, "PinCode", std::string(20, '7'));
  // The same object is read again on purpose: the refused text leaves the member untouched, so the
  // fifteen nines from the previous read must still be there. A new object would not show this.
  cut.Read();
  EXPECT_EQ(cut.m_pinCode, std::string(15, '9'));
}

}  // namespace
}  // namespace tarnwell
