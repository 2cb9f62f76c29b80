#include "application/library/quillet/sync_folders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "application/library/quillet/file_bytes.h"
#include "application/library/quillet/item_snapshot.h"
#include "application/library/quillet/library_state.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

class SyncFolders : public ::testing::Test {
 protected:
  void TearDown() override {
    g_isClient = 0;
    g_partnerName.clear();
  }

  static bool Exists(const WString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  platform::testing::TempMachine machine_;
};

TEST_F(SyncFolders, PartnerNamesBecomeOneFolderName) {
  const std::u16string longName = u"\\" + std::u16string(70, u'p');
  const std::u16string cutName = u"\\" + std::u16string(64, u'p');
  struct Case {
    std::u16string_view partner;
    std::u16string_view part;
  } const cases[] = {
      {u"", u""},
      {u"phone", u"phone"},
      {u"\\phone", u"\\phone"},
      {u"\\..", u""},
      {u"..", u""},
      {u"\\.", u""},
      {u"\\", u""},
      {u"\\..\\..\\x", u"\\.._.._x"},
      {u"../x", u".._x"},
      {u"a:b*c?\"<>|\x01\x7F", u"a_b_c_______"},
      {u"\\name. . ", u"\\name"},
      {u"\\\\server\\share", u"\\_server_share"},
      {longName, cutName},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PartnerFolderPart(c.partner), c.part) << std::string(c.partner.begin(), c.partner.end());
}

TEST_F(SyncFolders, PerPartnerFolderIsASubFolderOrASiblingOfTheSideFolder) {
  const WString data = DataFolder();
  ASSERT_FALSE(data.empty());
  struct Case {
    int isClient;
    std::u16string_view partner;
    std::u16string_view folder;
  } const cases[] = {
      {1, u"", u"\\client\\"},
      {0, u"", u"\\server\\"},
      {1, u"\\Nokia 6310", u"\\client\\Nokia 6310\\"},
      {1, u"Nokia", u"\\clientNokia\\"},
      {0, u"\\..\\..\\x", u"\\server\\.._.._x\\"},
      {1, u"\\..", u"\\client\\"},
  };
  for (const auto& c : cases) {
    g_isClient = c.isClient;
    g_partnerName = WString(c.partner);
    const WString prefix = GetSaveFilePrefix();
    EXPECT_EQ(prefix, data + WString(c.folder));
    EXPECT_TRUE(Exists(prefix.substr(0, prefix.size() - 1)));
  }
}

TEST_F(SyncFolders, ClearSyncHistroyKeepsOnlyTheConfigFiles) {
  const WString data = DataFolder();
  const FavoriteClients choices{2, 2, 3, 3};
  ASSERT_TRUE(WriteFileBytes(data + u"\\" + kClientConfigName, RecordBytes(choices)));
  ASSERT_TRUE(WriteFileBytes(data + u"\\" + kServerConfigName, RecordBytes(choices)));
  g_isClient = 1;
  g_partnerName = u"\\phone";
  const WString partner = GetSaveFilePrefix();
  for (const auto* name : {u"oemessageinbox.snap", u"oemessageinbox.snaptmp", u"oemessageinbox.unhandled", u"savedTimeStamp"})
    ASSERT_TRUE(WriteFileBytes(partner + name, "x"));
  g_isClient = 0;
  g_partnerName = u"Sibling";
  ASSERT_TRUE(WriteFileBytes(GetSaveFilePrefix() + u"wab.snap", "x"));
  SideFolder(false);

  EXPECT_EQ(ClearSyncHistroy(), 1);
  std::vector<std::string> left;
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW((data + u"\\*.*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    const WString name(found.cFileName);
    if (name != u"." && name != u"..") left.emplace_back(name.begin(), name.end());
  } while (FindNextFileW(find, &found));
  FindClose(find);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Quenlan_client.config", "Quenlan_server.config"}));
  EXPECT_EQ(ReadFileBytes(data + u"\\" + kClientConfigName).value_or(""),
            std::string("\x02\0\0\0\x02\0\0\0\x03\0\0\0\x03\0\0\0", 16));
}

TEST_F(SyncFolders, ClearSyncHistroyRemovesTheDataFolderWithoutConfigFiles) {
  g_partnerName = u"\\p";
  ASSERT_TRUE(WriteFileBytes(GetSaveFilePrefix() + u"a.snap", "x"));
  EXPECT_EQ(ClearSyncHistroy(), 1);
  const WString data = DataFolder();  // made anew, empty
  EXPECT_FALSE(Exists(data + u"\\server"));
  EXPECT_FALSE(Exists(data + u"\\server\\p"));
}

}  // namespace
}  // namespace quillet
