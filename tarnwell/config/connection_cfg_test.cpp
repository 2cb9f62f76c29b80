// Saved connections, send-to records, the remote service cache and registry tree copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/connection_cfg.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/registry_copy.h"
#include "tarnwell/config/send_to_cfg.h"
#include "tarnwell/config/service_cache_cfg.h"

namespace tarnwell {
namespace {

using testing::ConfigTest;
using Connections = ConfigTest;

std::string Entry(const char* name) { return std::string(kConnectionsPath) + "\\" + name; }

TEST_F(Connections, TheApplicationRecordFollowsTheServiceClass) {
  struct Case {
    DWORD uuid;  // 0: no "UUID" value
    const char* expected;
  };
  const Case cases[] = {{0, "plain"},       {0x1101, "serial"},  {0x1116, "LAN"},   {0x1102, "LAN"},
                        {0x1103, "dial-up"}, {0x1107, "sync"},    {0x1105, "push"},  {0x1111, "fax"},
                        {0x1108, "plain"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uuid);
    RegDeleteTreeA(HKEY_CURRENT_USER, kConnectionsPath);
    if (c.uuid) SetDword(HKEY_CURRENT_USER, Entry("Phone"), "UUID", c.uuid);
    SetRaw(HKEY_CURRENT_USER, Entry("Phone"), "BDAddress", REG_BINARY, "\x01\x02\x03\x04\x05\x06", 6);
    SetRaw(HKEY_CURRENT_USER, Entry("Phone"), "BDName", REG_BINARY, "Phone", 6);
    CBTConnectionInfoCfg entry("Phone");
    ASSERT_EQ(entry.Read(), ERROR_SUCCESS);
    ASSERT_TRUE(entry.m_appCfg);
    const CBTAppCfg* app = entry.m_appCfg.get();
    const std::string kind = dynamic_cast<const CBTLAPAppCfg*>(app)    ? "LAN"
                             : dynamic_cast<const CBTDUNAppCfg*>(app)  ? "dial-up"
                             : dynamic_cast<const CBTFAXAppCfg*>(app)  ? "fax"
                             : dynamic_cast<const CBTSPPAppCfg*>(app)  ? "serial"
                             : dynamic_cast<const CBTSYNCAppCfg*>(app) ? "sync"
                             : dynamic_cast<const CBTOPPAppCfg*>(app)  ? "push"
                                                                       : "plain";
    EXPECT_EQ(kind, c.expected);
    EXPECT_EQ(app->m_path, kConnectionsPath);
    EXPECT_EQ(app->m_subkey, "Phone");
    EXPECT_EQ(entry.m_bdAddress[5], 6);
    EXPECT_EQ(entry.m_bdName, "Phone");
  }
}

TEST_F(Connections, ALaterReadKeepsTheFirstRecord) {
  SetDword(HKEY_CURRENT_USER, Entry("Modem"), "UUID", 0x1103);
  SetString(HKEY_CURRENT_USER, Entry("Modem"), "RasConnection", "Office");
  CBTConnectionInfoCfg entry("Modem");
  ASSERT_EQ(entry.Read(), ERROR_SUCCESS);
  SetDword(HKEY_CURRENT_USER, Entry("Modem"), "UUID", 0x1105);
  ASSERT_EQ(entry.Read(), ERROR_SUCCESS);
  auto* dun = dynamic_cast<CBTDUNAppCfg*>(entry.m_appCfg.get());
  ASSERT_NE(dun, nullptr);
  EXPECT_EQ(dun->m_rasConnection, "Office");
  EXPECT_EQ(dun->m_uuid, 0x1105u);

  CBTConnectionInfoCfg missing("Nothing");
  EXPECT_EQ(missing.Read(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.m_appCfg);
}

TEST_F(Connections, SaveWritesTheRecordAndTheEntryIntoOneKey) {
  SetDword(HKEY_CURRENT_USER, Entry("Serial"), "UUID", 0x1101);
  CBTConnectionInfoCfg entry("Serial");
  ASSERT_EQ(entry.Read(), ERROR_SUCCESS);
  static_cast<CBTSPPAppCfg&>(*entry.m_appCfg).m_comPortNumber = 8;
  entry.m_defaultConnection = 1;
  entry.m_bdName = "GPS";
  ASSERT_EQ(entry.Save(), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, Entry("Serial"), "ComPortNumber").Dword(), 8u);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, Entry("Serial"), "DefaultConnection").Dword(), 1u);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, Entry("Serial"), "BDName").type, REG_BINARY);
  EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kConnectionsPath), std::vector<std::string>{"Serial"});
}

TEST_F(Connections, EqualityStopsAtTheApplicationLevel) {
  SetDword(HKEY_CURRENT_USER, Entry("A"), "UUID", 0x1101);
  SetDword(HKEY_CURRENT_USER, Entry("A"), "ComPortNumber", 3);
  CBTConnectionInfoCfg a("A");
  ASSERT_EQ(a.Read(), ERROR_SUCCESS);
  CBTConnectionInfoCfg b = a;  // a copy owns a copy of the record
  ASSERT_NE(a.m_appCfg.get(), b.m_appCfg.get());
  static_cast<CBTSPPAppCfg&>(*b.m_appCfg).m_comPortNumber = 4;
  EXPECT_TRUE(a == b);
  b.m_appCfg->m_name = "other";
  EXPECT_FALSE(a == b);
  b.m_appCfg->m_name.clear();
  b.m_flags = 1;
  EXPECT_FALSE(a == b);

  CBTConnectionInfoCfg c("C");
  c.CopyFrom(b);
  EXPECT_TRUE(c == b);
  EXPECT_EQ(c.m_subkey, "A");
  // The leaf values are not copied.
  EXPECT_EQ(static_cast<CBTSPPAppCfg&>(*c.m_appCfg).m_comPortNumber, 0u);
}

TEST_F(Connections, DeleteByNameWithoutCase) {
  for (const char* name : {"Headset", "Phone"}) SetDword(HKEY_CURRENT_USER, Entry(name), "UUID", 0x1108);
  EXPECT_FALSE(BtDeleteConnection("Unknown"));
  EXPECT_TRUE(BtDeleteConnection("PHONE"));
  EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kConnectionsPath), std::vector<std::string>{"Headset"});
  EXPECT_FALSE(BtDeleteConnection(nullptr));
}

TEST_F(Connections, SendToRecords) {
  CBTSendToNotesCfg notes;
  EXPECT_EQ(notes.Read(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(notes.m_installed, 0u);
  notes.m_installed = 1;
  ASSERT_EQ(notes.Save(), ERROR_SUCCESS);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\SendTo\\Notes", "Installed").Dword(), 1u);
  CBTSendToCfg other("Office");
  EXPECT_FALSE(other == notes);
  other.m_installed = 1;
  EXPECT_TRUE(other == notes);  // the flag only, not the name
}

// Copies keep every value, however long, and everything already in the destination.
TEST_F(Connections, TreeCopyCopiesEverything) {
  const std::string from = "Software\\Source";
  const std::string big(2000, 'b');
  const std::string longName(300, 'n');
  SetString(HKEY_CURRENT_USER, from, "first", "1");
  SetRaw(HKEY_CURRENT_USER, from, "big", REG_BINARY, big.data(), 2000);
  SetDword(HKEY_CURRENT_USER, from, longName.c_str(), 7);
  SetString(HKEY_CURRENT_USER, from, "after", "2");
  SetDword(HKEY_CURRENT_USER, from + "\\Sub\\Deeper", "leaf", 3);
  SetString(HKEY_CURRENT_USER, "Software\\Target", "first", "old");
  SetString(HKEY_CURRENT_USER, "Software\\Target", "own", "kept");
  MakeKey(HKEY_CURRENT_USER, "Software\\Target\\OwnKey");

  CfgKey source, target;
  ASSERT_EQ(source.Open(HKEY_CURRENT_USER, from, KEY_READ), ERROR_SUCCESS);
  ASSERT_EQ(target.Open(HKEY_CURRENT_USER, "Software\\Target", KEY_ALL_ACCESS), ERROR_SUCCESS);
  BtCopyRegistryTree(source.get(), target.get());

  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Target", "first").Text(), "1");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Target", "big").data.size(), 2000u);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Target", longName.c_str()).Dword(), 7u);
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Target", "after").Text(), "2");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Target", "own").Text(), "kept");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, "Software\\Target\\Sub\\Deeper", "leaf").Dword(), 3u);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "Software\\Target\\OwnKey"));
}

// The remote service cache of one device.
class ServiceCache : public ConfigTest {
 protected:
  void Add(const char* name, DWORD serviceClass, DWORD security = 0) {
    CBTServiceCacheCfg entry(kAddress, name, serviceClass);
    entry.m_security = security;
    ASSERT_EQ(entry.Save(), ERROR_SUCCESS) << name;
  }
  std::string Shown(DWORD serviceClass, const char* name) {
    char out[260];
    BtGetCachedServiceName(kAddress, serviceClass, name, out);
    return out;
  }
  static constexpr BD_ADDR kAddress = {0x00, 0x0a, 0x3a, 0x12, 0x34, 0x56};
  const std::string device_ = std::string(kDevicesPath) + "\\00:0a:3a:12:34:56";
};

TEST_F(ServiceCache, EntriesAreNumberedAndReused) {
  Add("Dial-up", 0x1103);
  Add("Fax", 0x1111);
  Add("Serial Port 2", 0x1101, 5);
  EXPECT_EQ(Subkeys(HKEY_LOCAL_MACHINE, device_), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, device_ + "\\2", "ServiceNameUTF8").type, REG_BINARY);

  struct Case {
    const char* name;
    DWORD serviceClass;
    const char* entry;
  };
  const Case cases[] = {
      {"Serial Port", 0x1101, "2"},    // the stored name begins with the given one
      {"SERIAL PORT 2", 0x1101, "2"},  // without regard to case
      {"", 0x1101, "2"},               // every name begins with the empty one
      {"Serial Port 22", 0x1101, "3"}, // longer than the stored name: new
      {"Fax", 0x1103, "3"},            // same name, other class: new
  };
  for (const Case& c : cases) {
    CBTServiceCacheCfg entry(kAddress, c.name, c.serviceClass);
    EXPECT_EQ(entry.m_subkey, c.entry) << c.name;
    EXPECT_EQ(entry.m_root, HKEY_LOCAL_MACHINE);
  }
  CBTServiceCacheCfg taken(kAddress, "Serial Port", 0x1101);
  EXPECT_EQ(taken.m_security, 5u);  // taken over from the entry it reuses
  taken.Locate(kAddress, "Serial Port", 0x1101, 9, 1, TRUE);
  EXPECT_EQ(taken.m_security, 9u);
  EXPECT_EQ(taken.m_defaultConnection, 1u);
  EXPECT_EQ(taken.m_subkey, "2");
}

// Names are UTF-8: letters beyond ASCII match their other case whatever the machine's code page.
TEST_F(ServiceCache, NamesMatchAsUnicodeWithoutCase) {
  Add("Kopfhörer", 0x1108);
  Add("Гарнитура", 0x1108);
  Add("Écouteur stéréo", 0x110B);

  struct Case {
    const char* name;
    DWORD serviceClass;
    const char* entry;
  };
  const Case cases[] = {
      {"KOPFHÖRER", 0x1108, "0"},
      {"ГАРНИТУРА", 0x1108, "1"},
      {"гарн", 0x1108, "1"},  // the stored name begins with it
      {"éCOUTEUR STÉ", 0x110B, "2"},
      {"Kopfhärer", 0x1108, "3"},  // another letter: a new entry
  };
  for (const Case& c : cases) {
    CBTServiceCacheCfg entry(kAddress, c.name, c.serviceClass);
    EXPECT_EQ(entry.m_subkey, c.entry) << c.name;
  }
}

TEST_F(ServiceCache, ShownNames) {
  EXPECT_EQ(Shown(0x1103, "Modem"), "Modem");
  Add("Dial-up", 0x1103);
  Add("Fax", 0x1103);
  Add("Other", 0x1101);
  EXPECT_EQ(Shown(0x1103, "Modem"), "Fax");
  EXPECT_EQ(Shown(0x1103, "Dial-up"), "Dial-up");
  EXPECT_EQ(Shown(0x1103, "dial-up"), "Fax");
  EXPECT_EQ(Shown(0x1105, "Push"), "Push");
  const std::string longName(400, 'x');
  EXPECT_EQ(Shown(0x1105, longName.c_str()).size(), 259u);
}

TEST_F(ServiceCache, DeleteRemovesEveryEntry) {
  EXPECT_TRUE(BtDeleteServiceCache(kAddress));
  Add("A", 1);
  Add("B", 2);
  Add("C", 3);
  SetDword(HKEY_LOCAL_MACHINE, device_, "TimeStamp", 1);
  EXPECT_TRUE(BtDeleteServiceCache(kAddress));
  EXPECT_TRUE(Subkeys(HKEY_LOCAL_MACHINE, device_).empty());
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, device_, "TimeStamp"));
}

TEST_F(ServiceCache, MissingValuesReadAsZero) {
  SetRaw(HKEY_LOCAL_MACHINE, device_ + "\\0", "ServiceNameUTF8", REG_BINARY, "Imaging", 8);
  SetDword(HKEY_LOCAL_MACHINE, device_ + "\\0", "UUID", 0x111B);
  CBTServiceCacheCfg entry(kAddress, "0");
  entry.m_security = 4;
  entry.m_sdpAttr = 4;
  ASSERT_EQ(entry.Read(), ERROR_SUCCESS);
  EXPECT_EQ(entry.m_serviceName, "Imaging");
  EXPECT_EQ(entry.m_security, 0u);
  EXPECT_EQ(entry.m_sdpAttr, 0u);
  CBTServiceCacheCfg other(kAddress, "0");
  other.Read();
  EXPECT_TRUE(entry == other);
  other.m_addressText = "elsewhere";
  EXPECT_FALSE(entry == other);
}

}  // namespace
}  // namespace tarnwell
