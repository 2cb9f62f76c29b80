// Record mechanics on the real registry store: numbering, reading and saving, values of the wrong
// type or size, look-ups, iteration, and the registry view under WOW64.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/cfg_iterator.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/service_cfg.h"

namespace tarnwell {
namespace {

using testing::ConfigTest;
using Records = ConfigTest;

// The precision pads with zeros to four digits, so 7 becomes 0007 and 32 becomes 0032; a larger
// number keeps all its digits.
std::string Number(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "%4.4d", n);
  return name;
}

// A record saved without a subkey takes the highest numeric name plus one. With 0001 and 0007
// present that is 0008, so a hole left by a deleted entry stays empty.
TEST_F(Records, NewEntriesAreNumberedAboveTheHighest) {
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::string expected;
  };
  std::vector<std::string> first31, first40;
  for (int i = 1; i <= 31; ++i) first31.push_back(Number(i));
  for (int i = 1; i <= 40; ++i) first40.push_back(Number(i));
  const Case cases[] = {
      {"empty path", {}, "0001"},
      {"three in a row", {"0001", "0002", "0003"}, "0004"},
      {"gaps are not reused", {"0001", "0007"}, "0008"},
      {"other names are ignored", {"0002", "Serial", "12a"}, "0003"},
      {"past 31", first31, "0032"},
      {"past 40", first40, "0041"},
      {"past 9999", {"9999"}, "10000"},
  };
  for (const Case& c : cases) {
    // Each case needs an empty path. The entries 0001, 0007 and 0008 left by the gaps case would
    // otherwise turn the next case's 0003 into 0009.
    RegDeleteTreeA(HKEY_CURRENT_USER, kServicesPath);
    for (const auto& name : c.present) MakeKey(HKEY_CURRENT_USER, std::string(kServicesPath) + "\\" + name);
    CBTServiceCfg service;
    service.m_uuid = 0x1105;
    ASSERT_EQ(service.Save(), ERROR_SUCCESS) << c.what;
    // Save leaves the chosen number in m_subkey, so the same object then refers to its new entry.
    // The registry look-up below shows that the value went under that number too.
    EXPECT_EQ(service.m_subkey, c.expected) << c.what;
    EXPECT_EQ(Get(HKEY_CURRENT_USER, std::string(kServicesPath) + "\\" + c.expected, "UUID").Dword(), 0x1105u)
        << c.what;
  }
}

TEST_F(Records, NumberingHappensUnderTheRecordsOwnRoot) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kServicesPath);  // the machine's defaults
  // The user's root has no services here, so numbering there would give 0001. The expected 0004
  // can come only from the 0003 under the record's own root.
  MakeKey(HKEY_LOCAL_MACHINE, std::string(kServicesPath) + "\\0003");
  CBTServiceCfg machineService;
  machineService.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(machineService.Save(), ERROR_SUCCESS);
  EXPECT_EQ(machineService.m_subkey, "0004");
  EXPECT_TRUE(Subkeys(HKEY_CURRENT_USER, kServicesPath).empty());
}

TEST_F(Records, ReadOfAMissingEntryChangesNothing) {
  CBTServiceCfg service("0009");
  service.m_name = "kept";
  // A read of an existing entry resets m_auto to 0 when Auto is unusable. Keeping 7 shows that no
  // default is applied when the entry itself is missing.
  service.m_auto = 7;
  EXPECT_EQ(service.Read(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(service.m_name, "kept");
  EXPECT_EQ(service.m_auto, 7u);
}

TEST_F(Records, SaveAndReadRoundTripWithDefaultsForMissingValues) {
  CBTServiceCfg saved("0002");
  saved.m_uuid = 0x1106;
  saved.m_name = "File Transfer";
  saved.m_description = "Shares a folder";
  // Only the text form is set on the saved record; m_guid is left alone, so the read record's
  // m_guid has to come out of what was stored.
  saved.m_guidText = "{00001106-0000-1000-8000-00805F9B34FB}";
  saved.m_securityId = 9;
  saved.m_auto = 1;
  saved.m_defaultRadio = 5;              // read only: never written
  saved.m_doNotUseMicrosoftDevice = 1;   // read only: never written
  ASSERT_EQ(saved.Save(), ERROR_SUCCESS);
  const std::string entry = std::string(kServicesPath) + "\\0002";
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, entry, "DefaultRadio"));
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, entry, "DoNotUseMicrosoftDevice"));
  EXPECT_EQ(Get(HKEY_CURRENT_USER, entry, "Name").type, REG_SZ);

  CBTServiceCfg read("0002");
  ASSERT_EQ(read.Read(), ERROR_SUCCESS);
  EXPECT_EQ(read.m_uuid, 0x1106u);
  EXPECT_EQ(read.m_name, "File Transfer");
  EXPECT_EQ(read.m_description, "Shares a folder");
  EXPECT_EQ(read.m_securityId, 9u);
  EXPECT_EQ(read.m_auto, 1u);
  // The short UUID fills the first group of the base UUID: 0x1106 gives
  // {00001106-0000-1000-8000-00805F9B34FB}, the same value as the text saved above.
  GUID base{};
  BtMakeBaseUuid(0x1106, &base);
  EXPECT_EQ(read.m_guid, base);
  // The 5 set on the saved record was not stored, so a fresh read falls back to the default of 1.
  EXPECT_EQ(read.m_defaultRadio, 1u);
  EXPECT_EQ(read.m_installOnDemand, 1u);
  EXPECT_EQ(read.m_authorization, 1u);  // services default to full security
  EXPECT_EQ(read.m_doNotUseMicrosoftDevice, 0u);
}

// A value that cannot be used has one of two effects: fields with a preset, such as m_auto, return
// to their default, and the others keep what they held before the read.
TEST_F(Records, AValueOfTheWrongTypeOrSizeCountsAsMissing) {
  const std::string entry = std::string(kServicesPath) + "\\0001";
  // With its terminator this takes 301 bytes, more than the 260 that the text fields tested here
  // can hold.
  const std::string tooLong(300, 'n');
  // 1039 characters and a terminator make 1040 bytes, the most that a Description can hold; one
  // character more needs 1041.
  const std::string description1039(1039, 'd');
  const std::string description1040(1040, 'd');
  const BYTE twoBytes[2] = {1, 2};
  const BYTE eightBytes[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  const DWORD one = 1;
  struct Case {
    const char* what;
    const char* name;
    DWORD type;
    const void* data;
    // Size in bytes as stored, with the terminator counted for texts: "1" takes 2 and the 300
    // characters take 301.
    DWORD size;
  };
  const Case cases[] = {
      {"a number stored as text", "Auto", REG_SZ, "1", 2},
      {"a number of two bytes", "UUID", REG_BINARY, twoBytes, 2},
      {"a number of eight bytes", "SecurityId", REG_QWORD, eightBytes, 8},
      {"a number in a binary value", "Encryption", REG_BINARY, &one, 4},
      {"text stored as a number", "Name", REG_DWORD, &one, 4},
      {"text in a binary value", "StatusDll", REG_BINARY, "abc", 4},
      {"text longer than its field", "PropertiesDll", REG_SZ, tooLong.c_str(), 301},
  };
  for (const Case& c : cases) SetRaw(HKEY_CURRENT_USER, entry, c.name, c.type, c.data, c.size);
  SetString(HKEY_CURRENT_USER, entry, "Description", description1040);

  CBTServiceCfg service("0001");
  // These starting values differ from what the entry stores, so a field that wrongly accepted its
  // value would show it.
  service.m_name = "before";
  service.m_uuid = 0x42;
  service.m_securityId = 3;
  service.m_statusDll = "status";
  service.m_propertiesDll = "props";
  service.m_description = "before";
  // Read reports success although the values are unusable: its result tells whether the entry
  // could be read, not whether each value was good.
  ASSERT_EQ(service.Read(), ERROR_SUCCESS);
  EXPECT_EQ(service.m_auto, 0u) << cases[0].what;
  EXPECT_EQ(service.m_uuid, 0x42u) << cases[1].what;
  EXPECT_EQ(service.m_securityId, 3u) << cases[2].what;
  EXPECT_EQ(service.m_encryption, 1u) << cases[3].what;
  EXPECT_EQ(service.m_name, "before") << cases[4].what;
  EXPECT_EQ(service.m_statusDll, "status") << cases[5].what;
  EXPECT_EQ(service.m_propertiesDll, "props") << cases[6].what;
  EXPECT_EQ(service.m_description, "") << "a Description that does not fit reads as empty";

  // The same record is read again with a text one character shorter, which now fits and replaces
  // the empty one.
  SetString(HKEY_CURRENT_USER, entry, "Description", description1039);
  ASSERT_EQ(service.Read(), ERROR_SUCCESS);
  EXPECT_EQ(service.m_description, description1039);
}

TEST_F(Records, TextWithoutTerminatorIsReadWhenItFits) {
  const std::string entry = std::string(kServicesPath) + "\\0001";
  // Three bytes without a terminator are still a complete text, so a reader must not count on
  // finding a zero at the end of the data.
  SetRaw(HKEY_CURRENT_USER, entry, "Name", REG_SZ, "abc", 3);
  // 260 characters fill the whole field and leave no room for a terminator, so the value counts as
  // missing and the field keeps its text.
  std::string full(260, 'x');
  SetRaw(HKEY_CURRENT_USER, entry, "StatusDll", REG_SZ, full.data(), 260);
  CBTServiceCfg service("0001");
  service.m_statusDll = "kept";
  service.Read();
  EXPECT_EQ(service.m_name, "abc");
  EXPECT_EQ(service.m_statusDll, "kept");
}

TEST_F(Records, WritesCutTextsToWhatReadsBack) {
  CBTServiceCfg service("0001");
  // Stored uncut, 400 characters would be too long for the field and would be ignored by the next
  // read. Save therefore cuts them to 259, which with the terminator makes 260 bytes.
  service.m_name = std::string(400, 'a');
  ASSERT_EQ(service.Save(), ERROR_SUCCESS);
  CBTServiceCfg read("0001");
  read.Read();
  EXPECT_EQ(read.m_name, std::string(259, 'a'));
}

TEST_F(Records, FindByUuidAndByGuid) {
  // A zero UUID or a null text leaves that value out of the entry, which gives the searches below
  // incomplete entries to deal with.
  auto entry = [](const char* number, DWORD uuid, const char* name, const char* guid) {
    const std::string path = std::string(kApplicationsPath) + "\\" + number;
    if (uuid) SetDword(HKEY_CURRENT_USER, path, "UUID", uuid);
    if (name) SetString(HKEY_CURRENT_USER, path, "Name", name);
    if (guid) SetString(HKEY_CURRENT_USER, path, "GUID", guid);
  };
  entry("0001", 0x1101, "COM3 link", "{11111111-2222-3333-4444-555555555555}");
  entry("0002", 0x1101, "Printer", nullptr);
  entry("0003", 0, "No class", "not a guid");
  entry("0004", 0x1105, nullptr, "{AAAAAAAA-2222-3333-4444-555555555555}");

  CBTAppCfg app;
  std::string found;
  // Both 0001 and 0002 have this UUID; without a name the first one in the walk wins.
  EXPECT_TRUE(app.FindByUuid(found, 0x1101));
  EXPECT_EQ(found, "0001");
  EXPECT_TRUE(app.FindByUuid(found, 0x1101, "Printer"));
  EXPECT_EQ(found, "0002");
  // Names are compared with case. A failed search also empties the result, so the 0002 found
  // before does not remain in it.
  EXPECT_FALSE(app.FindByUuid(found, 0x1101, "printer"));
  EXPECT_EQ(found, "");
  // An entry without a UUID value counts as having UUID 0, so it can be found by 0 and its name.
  EXPECT_TRUE(app.FindByUuid(found, 0, "No class"));
  EXPECT_EQ(found, "0003");
  EXPECT_TRUE(app.FindByUuid(found, 0x1105, ""));
  EXPECT_EQ(found, "0004");

  GUID guid{};
  // The stored text has capitals and this one does not; they match because the parsed GUIDs are
  // compared, not the texts.
  BtGuidFromString(&guid, "{aaaaaaaa-2222-3333-4444-555555555555}");
  EXPECT_TRUE(app.FindByGuid(found, guid));
  EXPECT_EQ(found, "0004");
  EXPECT_TRUE(app.FindByGuid(found, GUID{}, "No class"));  // an unparsable text gives the zero GUID
  EXPECT_EQ(found, "0003");

  CBTAppCfg byUuid;
  EXPECT_EQ(byUuid.ReadByUuid(0x1105), ERROR_SUCCESS);
  EXPECT_EQ(byUuid.m_subkey, "0004");
  CBTAppCfg none;
  // A failed search leaves m_subkey empty, so the record does not point at an entry.
  EXPECT_EQ(none.ReadByUuid(0x1234), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(none.m_subkey, "");
  EXPECT_EQ(BtCfgGetUuid("0002"), 0x1101u);
  // 0 is returned both for an entry without a UUID and for an entry that does not exist, so a
  // caller cannot tell the two apart.
  EXPECT_EQ(BtCfgGetUuid("0003"), 0u);
  EXPECT_EQ(BtCfgGetUuid("0099", kApplicationsPath), 0u);
}

TEST_F(Records, GuidTextMustHaveTheBracedForm) {
  // A start value other than zero makes a GUID that was left alone distinguishable from one that
  // was cleared.
  const GUID start = platform::guid::Parse("{01020304-0506-0708-090A-0B0C0D0E0F10}").value();
  struct Case {
    const char* text;
    bool parses;
  };
  const Case cases[] = {
      {"{00112233-4455-6677-8899-AABBCCDDEEFF}", true},
      {"{00112233-4455-6677-8899-aabbccddeeff}", true},
      {"00112233-4455-6677-8899-AABBCCDDEEFF", false},
      {"{00112233-4455-6677-8899-AABBCCDDEEFF", false},
      {"{00112233-4455-6677-8899-AABBCCDDEEFF}x", false},
      {"{00112233+4455-6677-8899-AABBCCDDEEFF}", false},
      {"{0011223G-4455-6677-8899-AABBCCDDEEFF}", false},
      {"", false},
  };
  for (const Case& c : cases) {
    GUID guid = start;
    BtGuidFromString(&guid, c.text);
    if (c.parses) {
      EXPECT_EQ(guid.Data1, 0x00112233u) << c.text;
      EXPECT_EQ(guid.Data2, 0x4455) << c.text;
      EXPECT_EQ(guid.Data4[7], 0xFF) << c.text;
    } else {
      // A text that does not parse leaves the whole GUID as it was, even when its first digits are
      // valid, so callers must set it beforehand.
      EXPECT_EQ(guid, start) << c.text;
    }
  }
  GUID base{};
  BtMakeBaseUuid(0x111B, &base);
  EXPECT_EQ(platform::guid::Format(base), "{0000111B-0000-1000-8000-00805F9B34FB}");
}

TEST_F(Records, EqualityCoversEachLevelsOwnValues) {
  CBTServiceCfg a("0001");
  a.m_name = "Name";
  CBTServiceCfg b = a;
  // None of these five values takes part in the comparison, so two records can be equal and still
  // differ in them.
  b.m_statusDll = "other.dll";
  b.m_propertiesDll = "other.dll";
  b.m_defaultRadio = 9;
  b.m_installOnDemand = 0;
  b.m_doNotUseMicrosoftDevice = 1;
  EXPECT_TRUE(a == b);
  b.m_auto = 1;
  EXPECT_FALSE(a == b);
  // Undoes the m_auto difference, so that the subkey alone decides the next comparison.
  b = a;
  b.m_subkey = "0002";
  EXPECT_FALSE(a == b);

  CBTServiceCfg c;
  c.m_defaultRadio = 3;
  // CopyFrom takes the subkey along with the compared values, so a later Save of c would go to the
  // entry of a.
  c.CopyFrom(a);
  EXPECT_TRUE(c == a);
  EXPECT_EQ(c.m_defaultRadio, 3u);  // not part of CopyFrom
  EXPECT_EQ(c.m_subkey, "0001");
}

TEST_F(Records, IteratorsWalkInRegistryOrder) {
  // Created out of order on purpose: the walk must return the names sorted, not in order of
  // creation.
  for (const char* name : {"0003", "0001", "0010"}) MakeKey(HKEY_CURRENT_USER, std::string(kServicesPath) + "\\" + name);
  CBTServiceCfgIterator services;
  // Counting first must not use up entries: the walk below still starts at 0001.
  EXPECT_EQ(services.GetCount(), 3u);
  std::vector<std::string> seen;
  std::string name;
  while (services.GetNext(name)) seen.push_back(name);
  EXPECT_EQ(seen, (std::vector<std::string>{"0001", "0003", "0010"}));
  EXPECT_FALSE(services.GetNext(name));

  CBTAppsCfgIterator missing;
  EXPECT_EQ(missing.GetCount(), 0u);
  EXPECT_FALSE(missing.GetNext(name));

  // Leading zeros do not make the number octal: 0012 is read as 12, not 10.
  for (const char* port : {"0007", "0012"})
    MakeKey(HKEY_CURRENT_USER, std::string("Software\\Corvane\\BTConfig\\AutoConnect\\") + port);
  CBTAutoConnectIterator ports;
  DWORD number = 0;
  ASSERT_TRUE(ports.GetNextIndex(number));
  EXPECT_EQ(number, 7u);
  ASSERT_TRUE(ports.GetNextIndex(number));
  EXPECT_EQ(number, 12u);
  EXPECT_FALSE(ports.GetNextIndex(number));
}

TEST_F(Records, DeleteSubKeyRemovesOnlyALeaf) {
  MakeKey(HKEY_CURRENT_USER, std::string(kServicesPath) + "\\0001");
  MakeKey(HKEY_CURRENT_USER, std::string(kServicesPath) + "\\0002\\inner");
  EXPECT_EQ(BtRegDeleteSubKey("0001", kServicesPath, HKEY_CURRENT_USER), ERROR_SUCCESS);
  // A key that still has subkeys is left in place and the call still returns success, so the
  // result does not prove that the key is gone.
  EXPECT_EQ(BtRegDeleteSubKey("0002", kServicesPath, HKEY_CURRENT_USER), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(HKEY_CURRENT_USER, kServicesPath), std::vector<std::string>{"0002"});
  EXPECT_EQ(BtRegDeleteSubKey("0001", "Software\\Nowhere", HKEY_CURRENT_USER), ERROR_FILE_NOT_FOUND);
}

// Every access of the store under WOW64 asks for the 64-bit view; outside WOW64 none does, and
// both see the same configuration.
TEST_F(Records, UnderWow64EveryAccessAsksForTheNativeView) {
  for (bool wow64 : {false, true}) {
    SCOPED_TRACE(wow64 ? "WOW64" : "native");
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Corvane");
    ResetView(wow64);
    EXPECT_EQ(BtIsWow64(), wow64 ? TRUE : FALSE);
    // Cleared after the setup, so that the log holds just the accesses made by the calls below.
    platform::registry::testing::ClearAccessLog();

    CBTOPPServiceCfg saved;
    saved.m_uuid = 0x1105;
    saved.m_inboxDirectory = "C:\\Inbox";
    ASSERT_EQ(saved.Save(), ERROR_SUCCESS);
    // Neither record is given a subkey, yet the second one finds the entry that the first one
    // wrote.
    CBTOPPServiceCfg read;
    ASSERT_EQ(read.Read(), ERROR_SUCCESS);
    EXPECT_EQ(read.m_inboxDirectory, "C:\\Inbox");
    CBTServiceCfgIterator walk;
    std::string name;
    EXPECT_TRUE(walk.GetNext(name));
    EXPECT_EQ(BtCfgGetUuid(name.c_str(), kServicesPath), 0x1105u);
    EXPECT_EQ(BtRegDeleteSubKey(name.c_str(), kServicesPath, HKEY_CURRENT_USER), ERROR_SUCCESS);

    const auto log = platform::registry::testing::AccessLog();
    // With an empty log the loop below would pass without checking anything.
    ASSERT_FALSE(log.empty());
    for (const auto& record : log)
      EXPECT_EQ((record.desired & KEY_WOW64_64KEY) != 0, wow64) << record.call;
    // RegDeleteKeyEx takes a registry view as an argument and plain RegDeleteKey does not, so the
    // deletion has to go through it.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& r) { return r.call == "RegDeleteKeyEx"; }));
  }
}

}  // namespace
}  // namespace tarnwell
