// Device records, per-user records and the link-key store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel/debug_output.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/protected_values.h"

namespace tarnwell {
namespace {

using testing::ConfigTest;

// The address is written most significant byte first, the order in which the key name spells it.
constexpr BD_ADDR kDevice = {0x00, 0x0a, 0x3a, 0x12, 0x34, 0x56};
constexpr BD_ADDR kRadio = {0x00, 0x10, 0x60, 0xAB, 0xCD, 0xEF};
const std::string kDeviceKey = std::string(kDevicesPath) + "\\00:0a:3a:12:34:56";
// The device comes first and the radio below it, so one device can hold an entry for each radio.
// The radio bytes AB CD EF appear as ab:cd:ef, as key names use lower-case digits.
const std::string kEntryKey = std::string(kLinkKeysPath) + "\\00:0a:3a:12:34:56\\00:10:60:ab:cd:ef";

class Devices : public ConfigTest {
 protected:
  // Installed version 6.0 puts every test on the branch where only the link-key store decides
  // whether a device is paired. A test that wants the older rule overwrites VERSION.
  Devices() { SetString(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Install", "VERSION", "6.0"); }

  // A link-key store entry holding a sealed key, as the pairing leaves it.
  void StoreLinkKey(BYTE first) {
    // A failed ASSERT here ends only this helper, not the test that called it, so later checks in
    // the test still run.
    CfgKey entry;
    ASSERT_EQ(entry.Create(HKEY_LOCAL_MACHINE, kEntryKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Only the first byte varies, which is enough for a test to tell whose key it got back.
    LINK_KEY key{};
    key[0] = first;
    ASSERT_EQ(BtRegSetProtectedValue(entry.get(), "LinkKey", 0, REG_BINARY, key, 16), ERROR_SUCCESS);
  }
};

TEST_F(Devices, KeyNamesAndAddresses) {
  EXPECT_EQ(BtDeviceKeyName(kDevice), "00:0a:3a:12:34:56");
  struct Case {
    const char* text;
    bool parses;
  };
  // The failing texts cover a wrong separator, five bytes instead of six, a digit outside hex and
  // an empty string.
  for (const Case& c : {Case{"00:0a:3a:12:34:56", true}, Case{"00:0A:3A:12:34:56", true},
                        Case{"00-0a-3a-12-34-56", false}, Case{"00:0a:3a:12:34", false},
                        Case{"00:0a:3a:12:34:5g", false}, Case{"", false}}) {
    BD_ADDR address;
    // The 0xEE filling makes the zero check below meaningful: a parser that failed without
    // touching the address would leave 0xEE behind.
    std::memset(address, 0xEE, 6);
    EXPECT_EQ(BtParseDeviceKeyName(c.text, address), c.parses) << c.text;
    const BD_ADDR zero{};
    EXPECT_EQ(std::memcmp(address, c.parses ? kDevice : zero, 6), 0) << c.text;
  }
}

TEST_F(Devices, MissingValuesGiveTheDefaults) {
  // The key exists but holds no values, so Read succeeds with defaults. The unknown device further
  // down has no key at all and gets ERROR_FILE_NOT_FOUND.
  MakeKey(HKEY_LOCAL_MACHINE, kDeviceKey);
  CBTDevCfg device("00:0a:3a:12:34:56");
  EXPECT_EQ(device.m_root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(std::memcmp(device.m_address, kDevice, 6), 0);
  ASSERT_EQ(device.Read(), ERROR_SUCCESS);
  EXPECT_EQ(device.m_desktopShortcutRemovedByZyn, 1u);
  EXPECT_EQ(device.m_programFilesShortcutRemovedByZyn, 1u);
  EXPECT_EQ(device.m_manufacturer, 0xFFFFFFFFu);
  EXPECT_EQ(device.m_handsfreeCfg, 2u);
  EXPECT_EQ(device.m_showUi, 1u);
  EXPECT_EQ(device.m_linkKeyPresent, 0u);
  CBTDevCfg unknown("00:00:00:00:00:01");
  EXPECT_EQ(unknown.Read(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Devices, SwitchesReadAsZeroOrOne) {
  SetDword(HKEY_LOCAL_MACHINE, kDeviceKey, "AllowWakeup", 5);
  SetDword(HKEY_LOCAL_MACHINE, kDeviceKey, "HidDisabled", 0);
  // 0x100 has a zero low byte, so a conversion that looked at one byte only would wrongly give 0.
  SetDword(HKEY_LOCAL_MACHINE, kDeviceKey, "DefaultAudio", 0x100);
  CBTDevCfg device("00:0a:3a:12:34:56");
  ASSERT_EQ(device.Read(), ERROR_SUCCESS);
  EXPECT_EQ(device.m_allowWakeup, 1u);
  EXPECT_EQ(device.m_hidDisabled, 0u);
  EXPECT_EQ(device.m_defaultAudio, 1u);
  // The object now holds 1, so saving also replaces the stored 5 in the registry.
  ASSERT_EQ(device.Save(), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kDeviceKey, "AllowWakeup").Dword(), 1u);
}

TEST_F(Devices, RoundTripOfEveryKindOfValue) {
  CBTDevCfg device("00:0a:3a:12:34:56");
  // The accented letter takes two bytes, so the name is 8 bytes long and the stored value 9 with
  // its terminator.
  device.m_name = "Phone \xC3\xA9";  // UTF-8
  std::memcpy(device.m_class, "\x5a\x02\x0c", 3);
  // The last byte of the features, and below of the link key, is set to show that the full length
  // travels through the registry.
  device.m_features[7] = 0x80;
  device.m_timeStamp = 0x5A21;
  device.m_oppAuthorizationExpires = "45000.5";
  device.m_code = "0042";
  device.m_remoteName = "Nokia";
  // 0 differs from the default of 2, so reading 0 back proves that the value was stored and not
  // just defaulted.
  device.m_handsfreeCfg = 0;
  device.m_linkKey[15] = 0x99;
  // Without this flag Save would delete the link key instead of sealing it.
  device.m_linkKeyPresent = 1;
  ASSERT_EQ(device.Save(), ERROR_SUCCESS);
  const auto name = Get(HKEY_LOCAL_MACHINE, kDeviceKey, "Name");
  EXPECT_EQ(name.type, REG_BINARY);
  EXPECT_EQ(name.data.size(), device.m_name.size() + 1);
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kDeviceKey, "LinkKey").type, REG_BINARY);

  CBTDevCfg read("00:0a:3a:12:34:56");
  ASSERT_EQ(read.Read(), ERROR_SUCCESS);
  EXPECT_EQ(read.m_name, device.m_name);
  EXPECT_EQ(std::memcmp(read.m_class, device.m_class, 3), 0);
  EXPECT_EQ(read.m_features[7], 0x80);
  EXPECT_EQ(read.m_timeStamp, 0x5A21u);
  EXPECT_EQ(read.m_oppAuthorizationExpires, "45000.5");
  EXPECT_EQ(read.m_code, "0042");
  EXPECT_EQ(read.m_remoteName, "Nokia");
  EXPECT_EQ(read.m_handsfreeCfg, 0u);
  EXPECT_FALSE(read.AllowsPhoneBookAccess());
  EXPECT_EQ(read.m_linkKeyPresent, 1u);
  EXPECT_EQ(read.m_linkKey[15], 0x99);

  // Values of the wrong size count as missing.
  SetRaw(HKEY_LOCAL_MACHINE, kDeviceKey, "DevClass", REG_BINARY, "\x01\x02", 2);
  // DevClass gets 2 bytes instead of 3 and Features 9 instead of 8, so both a short and a long
  // value are tried. Each starts with a nonzero byte that would show if it were copied.
  SetRaw(HKEY_LOCAL_MACHINE, kDeviceKey, "Features", REG_BINARY, "\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
  CBTDevCfg wrong("00:0a:3a:12:34:56");
  ASSERT_EQ(wrong.Read(), ERROR_SUCCESS);
  EXPECT_EQ(wrong.m_class[0], 0);
  EXPECT_EQ(wrong.m_features[0], 0);
}

TEST_F(Devices, AnUnreadableLinkKeyIsDroppedByTheNextSave) {
  SetRaw(HKEY_LOCAL_MACHINE, kDeviceKey, "LinkKey", REG_BINARY, "garbage", 7);
  CBTDevCfg device("00:0a:3a:12:34:56");
  // The key is filled beforehand so that the zero seen after Read can only come from Read clearing
  // it.
  std::memset(device.m_linkKey, 0x11, 16);
  // An unreadable key does not fail the whole read; it shows only in the cleared flag.
  ASSERT_EQ(device.Read(), ERROR_SUCCESS);
  EXPECT_EQ(device.m_linkKeyPresent, 0u);
  EXPECT_EQ(device.m_linkKey[0], 0);
  ASSERT_EQ(device.Save(), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kDeviceKey, "LinkKey"));
}

TEST_F(Devices, SaveNamesTheKeyAfterTheAddress) {
  CBTDevCfg device("00:0A:3A:12:34:56");
  // The constructor keeps the text as it was given. Only an empty subkey makes Save build the
  // lower-case name from the address.
  EXPECT_EQ(device.m_subkey, "00:0A:3A:12:34:56");
  ASSERT_EQ(device.Save(), ERROR_SUCCESS);  // the same key: names compare without case
  device.m_subkey.clear();
  ASSERT_EQ(device.Save(), ERROR_SUCCESS);
  EXPECT_EQ(device.m_subkey, "00:0a:3a:12:34:56");
  // Both spellings reached one key; a second subkey here would mean the device had been recorded
  // twice.
  EXPECT_EQ(Subkeys(HKEY_LOCAL_MACHINE, kDevicesPath).size(), 1u);
}

TEST_F(Devices, UpdateNameKeepsTheUsersOwnName) {
  CBTDevCfg device("00:0a:3a:12:34:56");
  // RemoteName is still empty, so the reported name is compared with Name and stored there.
  EXPECT_TRUE(device.UpdateName("Phone"));
  EXPECT_EQ(device.m_name, "Phone");
  EXPECT_FALSE(device.UpdateName("Phone"));
  // With RemoteName set, Name belongs to the user: a new reported name must go to RemoteName and
  // leave "My phone" alone.
  device.m_remoteName = "Phone";
  device.m_name = "My phone";
  EXPECT_TRUE(device.UpdateName("Phone 2"));
  EXPECT_EQ(device.m_remoteName, "Phone 2");
  EXPECT_EQ(device.m_name, "My phone");
  const std::string longName(300, 'n');
  // Clearing RemoteName sends the update back to Name, where 300 characters are cut to 247.
  device.m_remoteName.clear();
  EXPECT_TRUE(device.UpdateName(longName.c_str()));
  EXPECT_EQ(device.m_name.size(), 247u);
}

TEST_F(Devices, DeviceDwords) {
  BtCfgSetDeviceDword(kDevice, "PopUpGenForAccessPIM", 1);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kDeviceKey));  // never creates a device key
  MakeKey(HKEY_LOCAL_MACHINE, kDeviceKey);
  BtCfgSetDeviceDword(kDevice, "PopUpGenForAccessPIM", 1);
  EXPECT_EQ(BtCfgGetDeviceDword(kDevice, "PopUpGenForAccessPIM"), 1u);
  // The text "2" has the wrong type, and the next value has the right type but 2 bytes instead of
  // 4. Both must read as 0, as does a device without a key.
  SetString(HKEY_LOCAL_MACHINE, kDeviceKey, "HandsfreeCfg", "2");
  EXPECT_EQ(BtCfgGetDeviceDword(kDevice, "HandsfreeCfg"), 0u);
  SetRaw(HKEY_LOCAL_MACHINE, kDeviceKey, "HandsfreeCfg", REG_DWORD, "\x02\x00", 2);
  EXPECT_EQ(BtCfgGetDeviceDword(kDevice, "HandsfreeCfg"), 0u);
  EXPECT_EQ(BtCfgGetDeviceDword(kRadio, "HandsfreeCfg"), 0u);
}

TEST_F(Devices, DeleteDeviceRecordTakesTheServiceCacheAlong) {
  // Subkeys matter here because a plain registry key deletion refuses a key that still has
  // children.
  MakeKey(HKEY_LOCAL_MACHINE, kDeviceKey + "\\0");
  MakeKey(HKEY_LOCAL_MACHINE, kDeviceKey + "\\1");
  BtDeleteDeviceRecord(kDevice);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kDeviceKey));
}

TEST_F(Devices, LinkKeysFromTheStoreOrTheDeviceRecord) {
  LINK_KEY key{};
  // Neither the store nor a device record holds a key yet.
  EXPECT_FALSE(BtGetLinkKey(kDevice, kRadio, key));
  EXPECT_FALSE(BtHasLinkKey(kDevice, kRadio));

  StoreLinkKey(0x42);
  EXPECT_TRUE(BtHasLinkKey(kDevice, kRadio));
  ASSERT_TRUE(BtGetLinkKey(kDevice, kRadio, key));
  EXPECT_EQ(key[0], 0x42);

  // Falls back to the key of the device record.
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kLinkKeysPath);
  // With the store gone, the record's key is the only one left. Its first byte 0x17 differs from
  // the store's 0x42, so the result shows which source answered.
  CBTDevCfg device("00:0a:3a:12:34:56");
  device.m_linkKey[0] = 0x17;
  device.m_linkKeyPresent = 1;
  device.Save();
  std::memset(key, 0, 16);
  ASSERT_TRUE(BtGetLinkKey(kDevice, kRadio, key));
  EXPECT_EQ(key[0], 0x17);
  EXPECT_FALSE(BtHasLinkKey(kDevice, kRadio));  // from version 5 only the store counts
  // Major version 4 is below 5, so the key in the device record now counts as a pairing too.
  SetString(HKEY_LOCAL_MACHINE, "Software\\Corvane\\Install", "VERSION", "4.2");
  EXPECT_TRUE(BtHasLinkKey(kDevice, kRadio));
}

TEST_F(Devices, AnEntryWithoutAReadableKeyIsRemoved) {
  MakeKey(HKEY_LOCAL_MACHINE, kEntryKey);  // an empty entry
  // The entry key alone is no pairing; it needs a "LinkKey" value.
  EXPECT_FALSE(BtHasLinkKey(kDevice, kRadio));
  LINK_KEY key{};
  EXPECT_FALSE(BtGetLinkKey(kDevice, kRadio, key));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kEntryKey));
  // ... and leaves a device record without a key.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kDeviceKey));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kDeviceKey, "LinkKey"));

  StoreLinkKey(1);
  // This time the value is present but was never sealed, so it cannot be opened and the entry goes
  // the same way as the empty one.
  SetRaw(HKEY_LOCAL_MACHINE, kEntryKey, "LinkKey", REG_BINARY, "not sealed", 10);
  EXPECT_FALSE(BtGetLinkKey(kDevice, kRadio, key));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kEntryKey));
}

TEST_F(Devices, DeleteLinkKeyUnpairs) {
  StoreLinkKey(3);
  CBTDevCfg device("00:0a:3a:12:34:56");
  // The key is put in both places on purpose. If only the store entry were deleted, BtGetLinkKey
  // would fall back to the record and the device would still look paired.
  device.m_linkKeyPresent = 1;
  device.m_name = "Phone";
  device.Save();
  BtDeleteLinkKey(kDevice, kRadio);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kEntryKey));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kDeviceKey, "LinkKey"));
  CBTDevCfg read("00:0a:3a:12:34:56");
  read.Read();
  // Unpairing rewrites the record, so the other values have to survive it.
  EXPECT_EQ(read.m_name, "Phone");
  LINK_KEY key{};
  EXPECT_FALSE(BtGetLinkKey(kDevice, kRadio, key));
}

TEST_F(Devices, PerUserCredentialsAndTrust) {
  CBTDevPerUserCfg user("00:0a:3a:12:34:56");
  EXPECT_EQ(user.m_root, HKEY_CURRENT_USER);
  // The user has no key for this device yet; SetTrustedMask below creates it.
  EXPECT_EQ(user.GetTrustedMask(), ERROR_FILE_NOT_FOUND);
  // The two words differ, so swapping low and high would be noticed.
  ASSERT_EQ(user.SetTrustedMask(0x40, 0x10000000), ERROR_SUCCESS);
  user.m_obexUserId = "user";
  user.m_obexPassword = "pass";
  user.m_autoAuthorize = 1;
  ASSERT_EQ(user.Save(), ERROR_SUCCESS);
  const std::string key = std::string(kDevicesPath) + "\\00:0a:3a:12:34:56";
  EXPECT_EQ(Get(HKEY_CURRENT_USER, key, "OAPPAuthenticationPassword").type, REG_BINARY);
  // The mask is still there after Save, which writes only the other values.
  EXPECT_EQ(Get(HKEY_CURRENT_USER, key, "TrustedMaskUser").type, REG_BINARY);

  CBTDevPerUserCfg read("00:0a:3a:12:34:56");
  ASSERT_EQ(read.Read(), ERROR_SUCCESS);
  EXPECT_EQ(read.m_obexUserId, "user");
  EXPECT_EQ(read.m_obexPassword, "pass");
  EXPECT_EQ(read.m_autoAuthorize, 1u);
  EXPECT_EQ(read.m_trustedMaskLow, 0u);  // only GetTrustedMask reads the mask
  ASSERT_EQ(read.GetTrustedMask(), ERROR_SUCCESS);
  EXPECT_EQ(read.m_trustedMaskLow, 0x40u);
  EXPECT_EQ(read.m_trustedMaskHigh, 0x10000000u);

  // The credentials are sealed as the whole 260-byte field.
  DWORD length = 0;
  CfgKey opened;
  ASSERT_EQ(opened.Open(HKEY_CURRENT_USER, key, KEY_READ), ERROR_SUCCESS);
  // Null buffers ask for the length alone.
  ASSERT_EQ(BtRegQueryProtectedValue(opened.get(), "OAPPAuthenticationUserId", nullptr, nullptr, nullptr, &length),
            ERROR_SUCCESS);
  // The text "user" needs 5 bytes with its terminator, yet the opened value has the full field
  // length.
  EXPECT_EQ(length, 260u);

  // An unreadable mask keeps what the object held.
  SetRaw(HKEY_CURRENT_USER, key, "TrustedMaskUser", REG_BINARY, "12345678", 8);
  // The 8 raw bytes are as long as the two words but not sealed, so they are not taken. The result
  // is still ERROR_SUCCESS, since it reports only the opening of the key.
  ASSERT_EQ(read.GetTrustedMask(), ERROR_SUCCESS);
  EXPECT_EQ(read.m_trustedMaskLow, 0x40u);
}

}  // namespace
}  // namespace tarnwell
