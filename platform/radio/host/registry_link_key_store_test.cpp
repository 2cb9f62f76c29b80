// The registry store must be what the system's configuration reads: keys written here are read by
// its link-key calls, and keys it keeps are found here.
#include "platform/radio/host/registry_link_key_store.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/device_cfg.h"

namespace platform::radio {
namespace {

class RegistryLinkKeyStoreTest : public ::testing::Test {
 protected:
  static void Raw(const BdAddr& addr, std::uint8_t (&out)[6]) { std::copy(addr.bytes.begin(), addr.bytes.end(), out); }

  platform::testing::TempMachine machine_;
  RegistryLinkKeyStore store_;
  const BdAddr radio_ = *BdAddr::Parse("00:1A:7D:DA:71:13");
  const BdAddr device_ = *BdAddr::Parse("00:0A:3A:12:34:56");
  const LinkKey key_{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
};

TEST_F(RegistryLinkKeyStoreTest, TheConfigurationReadsWhatThePairingWrote) {
  EXPECT_FALSE(store_.Find(radio_, device_));
  ASSERT_TRUE(store_.Store(radio_, device_, key_));
  EXPECT_EQ(store_.Find(radio_, device_), std::optional<LinkKey>(key_));
  EXPECT_FALSE(store_.Find(device_, radio_));  // the pair's order matters

  std::uint8_t device[6], radio[6], key[16] = {};
  Raw(device_, device);
  Raw(radio_, radio);
  EXPECT_TRUE(tarnwell::BtHasLinkKey(device, radio));
  ASSERT_TRUE(tarnwell::BtGetLinkKey(device, radio, key));
  EXPECT_TRUE(std::equal(key_.begin(), key_.end(), key));

  // The entry's key name and the value are the configuration's, and the key is not in the clear.
  HKEY entry = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "Software\\Corvane\\BTConfig\\LinkKeys\\00:0a:3a:12:34:56\\00:1a:7d:da:71:13", 0, KEY_READ,
                          &entry),
            ERROR_SUCCESS);
  std::vector<BYTE> stored(1024);
  DWORD size = static_cast<DWORD>(stored.size());
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(entry, "LinkKey", nullptr, &type, stored.data(), &size), ERROR_SUCCESS);
  RegCloseKey(entry);
  stored.resize(size);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(std::search(stored.begin(), stored.end(), key_.begin(), key_.end()), stored.end());

  // Unpairing on the configuration's side is seen here.
  tarnwell::BtDeleteLinkKey(device, radio);
  EXPECT_FALSE(store_.Find(radio_, device_));
}

TEST_F(RegistryLinkKeyStoreTest, KeysKeptByTheConfigurationAreFound) {
  tarnwell::CBTDevCfg record("00:0a:3a:12:34:56");
  std::copy(key_.begin(), key_.end(), record.m_linkKey);
  record.m_linkKeyPresent = 1;
  ASSERT_EQ(record.Save(), ERROR_SUCCESS);
  EXPECT_EQ(store_.Find(radio_, device_), std::optional<LinkKey>(key_));
  store_.Remove(radio_, device_);
  EXPECT_FALSE(store_.Find(radio_, device_));
}

TEST_F(RegistryLinkKeyStoreTest, AValueThatDoesNotOpenIsNoKey) {
  ASSERT_TRUE(store_.Store(radio_, device_, key_));
  HKEY entry = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "Software\\Corvane\\BTConfig\\LinkKeys\\00:0a:3a:12:34:56\\00:1a:7d:da:71:13", 0,
                          KEY_ALL_ACCESS, &entry),
            ERROR_SUCCESS);
  const BYTE junk[20] = {1, 2, 3};
  ASSERT_EQ(RegSetValueExA(entry, "LinkKey", 0, REG_BINARY, junk, sizeof junk), ERROR_SUCCESS);
  RegCloseKey(entry);
  EXPECT_FALSE(store_.Find(radio_, device_));
}

}  // namespace
}  // namespace platform::radio
