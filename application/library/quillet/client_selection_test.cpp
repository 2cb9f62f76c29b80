#include "application/library/quillet/client_selection.h"

#include <gtest/gtest.h>

#include <optional>

#include "application/library/quillet/item_snapshot.h"
#include "application/library/quillet/quillet_api.h"
#include "platform/base/version.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

constexpr char16_t kOutlookClsid[] = u"{0006F03A-0000-0000-C000-000000000046}";

// A machine with the Outlook registration and Windows version of a case.
class ClientSelection : public ::testing::Test {
 protected:
  ~ClientSelection() override { platform::version::SetMachine(platform::version::WindowsVersion{}); }

  static void SetWindows(const char* version) {
    platform::version::SetMachine(platform::version::Parse(version).value());
  }
  static void RegisterOutlookProgId() {
    ASSERT_EQ(SHSetValueW(HKEY_CLASSES_ROOT, u"Outlook.Application\\CLSID", nullptr, REG_SZ, kOutlookClsid,
                          sizeof kOutlookClsid),
              ERROR_SUCCESS);
  }
  static void AddOffice(const char16_t* version, bool withOutlook) {
    const WString key = WString(u"SOFTWARE\\Microsoft\\Office\\") + version + (withOutlook ? u"\\Outlook" : u"");
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(created);
  }

  static WString ConfigPath(bool client) {
    return DataFolder() + u"\\" + (client ? kClientConfigName : kServerConfigName);
  }
  static std::optional<FavoriteClients> ReadConfig(bool client) {
    const auto bytes = ReadFileBytes(ConfigPath(client));
    if (!bytes || bytes->size() != sizeof(FavoriteClients)) return std::nullopt;
    return SplitRecords<FavoriteClients>(*bytes).front();
  }
  static void WriteConfig(bool client, const FavoriteClients& choices) {
    ASSERT_TRUE(WriteFileBytes(ConfigPath(client), RecordBytes(choices)));
  }

  platform::testing::TempMachine machine_;
};

TEST_F(ClientSelection, WindowsVersionCodes) {
  struct Case {
    const char* version;
    int code;
  } const cases[] = {
      {"4.0.1381", 0},   {"4.10.2222,1", 0}, {"5.0.2195", 1},  {"5.1.2600", 2}, {"5.2.3790", 3},
      {"6.0.6002", 4},   {"6.1.7601", 5},    {"6.2.9200", 5},  {"10.0.19045", 5}, {"5.1.2600,1", 0},
  };
  for (const auto& c : cases) {
    SetWindows(c.version);
    EXPECT_EQ(GetWindowsVersionCode(), c.code) << c.version;
  }
}

// What each machine carries: the Outlook registration and the Windows version decide.
TEST_F(ClientSelection, SupportAndDefaultsFollowTheMachine) {
  struct Case {
    const char* name;
    bool progId;
    std::initializer_list<const char16_t*> officeWithOutlook;
    std::initializer_list<const char16_t*> officeWithoutOutlook;
    const char* windows;
    int outlookVersion;
    int support[3];       // CheckClientSupport(0), (1), (2)
    int defaults[3];      // GetDefaultClient(contacts), (notes), (calendar)
  } const cases[] = {
      {"Windows 7, no Outlook", false, {}, {}, "6.1.7601", 0, {0, 0, 0}, {1, 3, 3}},
      {"XP, no Outlook", false, {}, {}, "5.1.2600", 0, {0, 15, 0}, {1, 3, 3}},
      {"Server 2003, no Outlook", false, {}, {}, "5.2.3790", 0, {0, 15, 0}, {1, 3, 3}},
      {"Vista, no Outlook", false, {}, {}, "6.0.6002", 0, {0, 0, 47}, {2, 3, 2}},
      {"Outlook 2003", true, {u"11.0"}, {}, "5.1.2600", 11, {63, 15, 0}, {0, 0, 0}},
      {"Outlook 2007 on Vista", true, {u"9.0", u"12.0"}, {}, "6.0.6002", 12, {63, 0, 47}, {0, 0, 0}},
      {"Outlook 2002 only", true, {u"10.0"}, {}, "5.1.2600", 10, {0, 15, 0}, {1, 3, 3}},
      {"Office 11 without Outlook", true, {u"10.0"}, {u"11.0"}, "5.1.2600", 10, {0, 15, 0}, {1, 3, 3}},
      {"keys without the ProgID", false, {u"11.0", u"12.0"}, {}, "6.0.6002", 0, {0, 0, 47}, {2, 3, 2}},
      {"Office 14 is not looked at", true, {u"14.0"}, {}, "6.1.7601", 0, {0, 0, 0}, {1, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempMachine machine;
    if (c.progId) RegisterOutlookProgId();
    for (const char16_t* version : c.officeWithOutlook) AddOffice(version, true);
    for (const char16_t* version : c.officeWithoutOutlook) AddOffice(version, false);
    SetWindows(c.windows);
    EXPECT_EQ(GetOutlookVersion(), c.outlookVersion);
    for (int type = 0; type < 3; ++type) EXPECT_EQ(CheckClientSupport(type), c.support[type]) << "type " << type;
    EXPECT_EQ(CheckClientSupport(3), 0);
    EXPECT_EQ(CheckClientSupport(-1), 0);
    EXPECT_EQ(GetDefaultClient(kKindContacts), c.defaults[0]);
    EXPECT_EQ(GetDefaultClient(kKindInbox), c.defaults[0]);
    EXPECT_EQ(GetDefaultClient(kKindNotes), c.defaults[1]);
    EXPECT_EQ(GetDefaultClient(kKindCalendar), c.defaults[2]);
  }
}

TEST_F(ClientSelection, FreshUserGetsDefaultsWrittenToTheConfigFile) {
  SetWindows("6.0.6002");
  EXPECT_EQ(GetFavoriteClient(kKindContacts, 1), kChoiceWindowsMail);
  const auto written = ReadConfig(true);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->contacts, 2);
  EXPECT_EQ(written->calendar, 2);
  EXPECT_EQ(written->mail, 3);
  EXPECT_EQ(written->notes, 3);
  EXPECT_EQ(GetFavoriteClient(kKindCalendar, 1), kChoiceWindowsMail);
  EXPECT_EQ(GetFavoriteClient(kKindInbox, 1), kChoiceNone);
  EXPECT_FALSE(ReadConfig(false));

  // The server side has its own file; XP without Outlook prefers Outlook Express for contacts.
  SetWindows("5.1.2600");
  EXPECT_EQ(GetFavoriteClient(kKindCalendar, 0), kChoiceNone);
  const auto server = ReadConfig(false);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->contacts, 1);
  EXPECT_EQ(server->calendar, 3);
}

TEST_F(ClientSelection, StoredChoicesAreCheckedAgainstTheMachine) {
  SetWindows("5.1.2600");
  WriteConfig(true, {0, 2, 1, 7});
  EXPECT_EQ(GetFavoriteClient(kKindContacts, 1), kChoiceNone);  // Outlook, not installed
  EXPECT_EQ(GetFavoriteClient(kKindCalendar, 1), kChoiceNone);  // Windows Mail, not Vista
  EXPECT_EQ(GetFavoriteClient(kKindSentMail, 1), kChoiceOutlookExpress);
  EXPECT_EQ(GetFavoriteClient(0, 1), kChoiceNone);
  EXPECT_EQ(GetFavoriteClient(kKindNotes, 1), kChoiceNone);     // 7 is repaired to 3
  auto stored = ReadConfig(true);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->contacts, 0);  // unsupported choices stay as stored
  EXPECT_EQ(stored->calendar, 2);
  EXPECT_EQ(stored->notes, 3);

  SetWindows("6.0.6002");
  RegisterOutlookProgId();
  AddOffice(u"11.0", true);
  EXPECT_EQ(GetFavoriteClient(kKindContacts, 1), kChoiceOutlook);
  EXPECT_EQ(GetFavoriteClient(kKindCalendar, 1), kChoiceWindowsMail);
}

TEST_F(ClientSelection, SetFavoriteClientWritesOnlyAnExistingFile) {
  SetFavoriteClient(kKindContacts, kChoiceOutlookExpress, 1);
  EXPECT_FALSE(ReadConfig(true));

  WriteConfig(true, {3, 3, 3, 3});
  struct Case {
    int kind;
    int choice;
    FavoriteClients expected;
  } const cases[] = {
      {0, 1, {1, 3, 3, 3}},  {kKindCalendar, 2, {1, 2, 3, 3}}, {kKindNotes, 9, {1, 2, 3, 9}},
      {kKindOutbox, 0, {1, 2, 0, 9}}, {64, 1, {1, 2, 1, 9}},
  };
  for (const auto& c : cases) {
    SetFavoriteClient(c.kind, c.choice, 1);
    const auto stored = ReadConfig(true);
    ASSERT_TRUE(stored) << c.kind;
    EXPECT_EQ(std::tie(stored->contacts, stored->calendar, stored->mail, stored->notes),
              std::tie(c.expected.contacts, c.expected.calendar, c.expected.mail, c.expected.notes))
        << "kind " << c.kind;
  }
}

TEST_F(ClientSelection, ShortConfigFileReadsAsNoneAndIsRepaired) {
  SetWindows("5.1.2600");
  ASSERT_TRUE(WriteFileBytes(ConfigPath(true), std::string("\x01\x00\x00\x00", 4)));
  EXPECT_EQ(GetFavoriteClient(kKindContacts, 1), kChoiceOutlookExpress);
  EXPECT_EQ(GetFavoriteClient(kKindNotes, 1), kChoiceNone);
  const auto bytes = ReadFileBytes(ConfigPath(true));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 16u);
  EXPECT_EQ(SplitRecords<FavoriteClients>(*bytes).front().notes, 3);
}

}  // namespace
}  // namespace quillet
