// The object store on a temporary machine: the pool, temporary and default names, progress
// reports, deletes, the path state, names that would leave the store (refused with 0x41, nothing
// touched), and in-store work by absolute path with the working directory left alone.
#include "application/library/ftp/obex/wexlow_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"

namespace wexlow {
namespace {

namespace fs = std::filesystem;

std::vector<std::pair<std::uint32_t, std::uint32_t>> g_reports;
void RecordProgress(std::uintptr_t context, std::uint32_t done, std::uint32_t total) {
  EXPECT_EQ(context, reinterpret_cast<std::uintptr_t>(&g_reports));
  g_reports.emplace_back(done, total);
}

std::u16string CurrentDirectory() {
  WCHAR buffer[MAX_PATH + 1];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
  return std::u16string(buffer, n);
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
    ASSERT_EQ(OBSTORE_SetLocalDir(u"\\btinbox"), 1);
    ASSERT_EQ(OBSTORE_ResetPath(), 8);
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
    OBSTORE_Init();
    g_reports.clear();
  }
  void TearDown() override {
    for (auto* object : taken_)
      if (object) OBSTORE_Close(&object);
    SetCurrentDirectoryW(u"C:\\");
  }

  OBSTORE_OBJECT* Take(const char16_t* name = nullptr, const char* type = nullptr) {
    OBSTORE_OBJECT* object = OBSTORE_New();
    EXPECT_NE(object, nullptr);
    if (!object) return nullptr;
    EXPECT_EQ(OBSTORE_RegisterCallback(object, &RecordProgress, reinterpret_cast<std::uintptr_t>(&g_reports)), 1);
    OBSTORE_AppendName(object, name);
    OBSTORE_AppendType(object, type);
    return object;
  }
  fs::path Drive() const { return machine_.root() / "drive_c"; }
  fs::path Inbox() const { return Drive() / "btinbox"; }
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  platform::testing::TempMachine machine_;
  std::vector<OBSTORE_OBJECT*> taken_;
};

TEST_F(Store, PoolOfThirtyTwoReusedInTheOrderFreed) {
  std::vector<OBSTORE_OBJECT*> all;
  for (int i = 0; i < OBSTORE_POOL_SIZE; ++i) all.push_back(OBSTORE_New());
  for (auto* object : all) ASSERT_NE(object, nullptr);
  EXPECT_EQ(OBSTORE_New(), nullptr);
  OBSTORE_OBJECT* second = all[1];
  OBSTORE_OBJECT* fifth = all[4];
  EXPECT_EQ(OBSTORE_Close(&all[4]), OBSTORE_OK);
  EXPECT_EQ(all[4], nullptr);
  EXPECT_EQ(OBSTORE_Delete(&all[1], 0), OBSTORE_NOT_FOUND);  // no file of that (empty) name
  EXPECT_EQ(all[1], nullptr);
  all[4] = OBSTORE_New();
  all[1] = OBSTORE_New();
  EXPECT_EQ(all[4], fifth);
  EXPECT_EQ(all[1], second);
  EXPECT_EQ(all[4]->name_ptr, all[4]->name);
  for (auto*& object : all) OBSTORE_Close(&object);
}

TEST_F(Store, TwoTemporaryNamesAndTheFixedCardName) {
  Write(Inbox() / "mycard.vcf", "old card");
  OBSTORE_OBJECT* a = Take();
  OBSTORE_OBJECT* b = Take();
  OBSTORE_OBJECT* c = Take();
  ASSERT_EQ(OBSTORE_Create(a, 1), OBSTORE_OK);
  ASSERT_EQ(OBSTORE_Create(b, 1), OBSTORE_OK);
  EXPECT_EQ(std::u16string(a->temp_name), u"obp15378.tmp");
  EXPECT_EQ(std::u16string(b->temp_name), u"obp15379.tmp");
  EXPECT_EQ(OBSTORE_Create(c, 1), OBSTORE_NOT_FOUND);
  EXPECT_EQ(c->flags, 0);
  EXPECT_TRUE(fs::exists(Inbox() / "obp15378.tmp"));
  EXPECT_EQ(OBSTORE_Write(a, reinterpret_cast<const std::uint8_t*>("new card"), 8), OBSTORE_OK);
  // The name never arrived: the object becomes "mycard.vcf", replacing the old one.
  EXPECT_EQ(OBSTORE_Close(&a), OBSTORE_OK);
  EXPECT_EQ(Read(Inbox() / "mycard.vcf"), "new card");
  EXPECT_FALSE(fs::exists(Inbox() / "obp15378.tmp"));
  ASSERT_EQ(OBSTORE_Create(c, 1), OBSTORE_OK);
  EXPECT_EQ(std::u16string(c->temp_name), u"obp15378.tmp");
  // A name that arrives later is applied at the close.
  OBSTORE_AppendName(b, u"late.txt");
  EXPECT_EQ(OBSTORE_Close(&b), OBSTORE_OK);
  EXPECT_TRUE(fs::exists(Inbox() / "late.txt"));
  EXPECT_EQ(OBSTORE_Delete(&c, 1), OBSTORE_OK);
  EXPECT_FALSE(fs::exists(Inbox() / "obp15378.tmp"));
}

TEST_F(Store, OpenChoosesDefaultNamesByType) {
  Write(Inbox() / "index_s.xml", "<listing/>");
  Write(Inbox() / "index.txt", "text");
  Write(Inbox() / "me.vcf", "card");
  ASSERT_EQ(OBSTORE_SetDefaultvCard(u"me.vcf"), 1);
  struct Case {
    const char* type;
    const char16_t* name;
    std::uint32_t length;
  } cases[] = {{"X-OBEX/FOLDER-LISTING", u"index_s.xml", 10}, {"text/plain", u"index.txt", 4},
               {"", u"index.txt", 4}, {"TEXT/x-vcard", u"me.vcf", 4}};
  for (auto& c : cases) {
    OBSTORE_OBJECT* object = Take(nullptr, c.type);
    ASSERT_EQ(OBSTORE_Open(object, 1), OBSTORE_OK) << c.type;
    EXPECT_EQ(std::u16string(OBSTORE_GetName(object)), c.name) << c.type;
    EXPECT_EQ(object->flags, OBSTORE_NAME_DEFAULTED | OBSTORE_IN_STORE_DIR) << c.type;
    EXPECT_EQ(OBSTORE_GetObjectLen(object), c.length) << c.type;
    EXPECT_EQ(OBSTORE_Close(&object), OBSTORE_OK);
  }
  EXPECT_EQ(OBSTORE_SetDefaultvCard(u"mycard.vcf"), 1);
  OBSTORE_OBJECT* missing = Take(u"absent.bin");
  EXPECT_EQ(OBSTORE_Open(missing, 1), OBSTORE_NOT_FOUND);
  EXPECT_EQ(OBSTORE_Close(&missing), OBSTORE_OK);
  OBSTORE_OBJECT* unnamed = Take();
  EXPECT_EQ(std::u16string(OBSTORE_GetName(unnamed)), u"mycard.vcf");
  OBSTORE_Close(&unnamed);
}

TEST_F(Store, ProgressReportsStartAndEndOfAWholeObject) {
  OBSTORE_OBJECT* out = Take(u"hundred.bin");
  ASSERT_EQ(OBSTORE_Create(out, 1), OBSTORE_OK);
  out->object_len = 100;
  const std::string data(100, 'x');
  EXPECT_EQ(OBSTORE_Write(out, reinterpret_cast<const std::uint8_t*>(data.data()), 100), OBSTORE_OK);
  EXPECT_EQ(g_reports, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 100}, {100, 100}}));
  EXPECT_EQ(OBSTORE_Close(&out), OBSTORE_OK);

  g_reports.clear();
  OBSTORE_OBJECT* in = Take(u"hundred.bin");
  ASSERT_EQ(OBSTORE_Open(in, 1), OBSTORE_OK);
  std::uint8_t buffer[100];
  EXPECT_EQ(OBSTORE_Read(in, buffer, 100), OBSTORE_OK);
  EXPECT_EQ(g_reports, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 100}, {100, 100}}));
  // A short read leaves bytes_done alone and is refused; so is a record without a file.
  EXPECT_EQ(OBSTORE_Read(in, buffer, 1), OBSTORE_REFUSED);
  EXPECT_EQ(in->bytes_done, 100u);
  EXPECT_EQ(OBSTORE_Close(&in), OBSTORE_OK);
  OBSTORE_OBJECT* closed = Take();
  EXPECT_EQ(OBSTORE_Write(closed, buffer, 1), OBSTORE_REFUSED);
  EXPECT_EQ(OBSTORE_Write(nullptr, buffer, 1), OBSTORE_REFUSED);
  OBSTORE_Close(&closed);
}

TEST_F(Store, DeletesFilesAndFoldersAndAlwaysReturnsTheRecord) {
  fs::create_directories(Inbox() / "full");
  Write(Inbox() / "full" / "inside.txt", "x");
  fs::create_directories(Inbox() / "empty");
  Write(Inbox() / "locked.txt", "x");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\btinbox\\locked.txt", FILE_ATTRIBUTE_READONLY));
  struct Case {
    const char16_t* name;
    std::uint8_t status;
  } cases[] = {{u"full", OBSTORE_FOLDER_NOT_REMOVED}, {u"missing.txt", OBSTORE_NOT_FOUND},
               {u"empty", OBSTORE_OK}, {u"locked.txt", OBSTORE_OK}};
  for (auto& c : cases) {
    OBSTORE_OBJECT* object = Take(c.name);
    EXPECT_EQ(OBSTORE_Delete(&object, 1), c.status);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_TRUE(fs::exists(Inbox() / "full" / "inside.txt"));
  EXPECT_FALSE(fs::exists(Inbox() / "empty"));
  EXPECT_FALSE(fs::exists(Inbox() / "locked.txt"));
}

TEST_F(Store, NamesTypesAndPathsNeverTruncate) {
  OBSTORE_OBJECT* object = Take(std::u16string(60, u'n').c_str());
  EXPECT_EQ(OBSTORE_AppendName(object, std::u16string(200, u'm').c_str()), OBSTORE_REFUSED);
  EXPECT_EQ(object->name_len, 60);
  EXPECT_EQ(OBSTORE_AppendType(object, std::string(32, 't').c_str()), OBSTORE_REFUSED);
  EXPECT_EQ(object->type_len, 0);
  WCHAR small[10];
  EXPECT_EQ(OBSTORE_ReadName(object, small, 10), 0);
  WCHAR big[100];
  EXPECT_EQ(OBSTORE_ReadName(object, big, 100), 61);
  OBSTORE_Close(&object);

  EXPECT_EQ(OBSTORE_UpdatePath(0x01, 1), OBSTORE_REFUSED);  // at the root
  EXPECT_EQ(OBSTORE_AppendPath(u"sub", 1), OBSTORE_OK);
  EXPECT_EQ(OBSTORE_UpdatePath(0x02, 1), OBSTORE_NOT_FOUND);  // missing, not to be created
  EXPECT_FALSE(fs::exists(Inbox() / "sub"));
  EXPECT_EQ(OBSTORE_AppendPath(u"sub", 1), OBSTORE_OK);
  EXPECT_EQ(OBSTORE_UpdatePath(0x00, 1), OBSTORE_OK);
  EXPECT_TRUE(fs::is_directory(Inbox() / "sub"));
  OBSTORE_OBJECT* inSub = Take(u"down.txt");
  EXPECT_EQ(OBSTORE_Create(inSub, 1), OBSTORE_OK);
  OBSTORE_Close(&inSub);
  EXPECT_TRUE(fs::exists(Inbox() / "sub" / "down.txt"));
  EXPECT_EQ(OBSTORE_UpdatePath(0x01, 1), OBSTORE_OK);  // back up
  EXPECT_EQ(OBSTORE_AppendPath(std::u16string(300, u'p').c_str(), 1), OBSTORE_REFUSED);
  EXPECT_EQ(OBSTORE_CancelPathUpdate(), 8);
  OBSTORE_OBJECT* atRoot = Take(u"up.txt");
  EXPECT_EQ(OBSTORE_Create(atRoot, 1), OBSTORE_OK);
  OBSTORE_Close(&atRoot);
  EXPECT_TRUE(fs::exists(Inbox() / "up.txt"));

  EXPECT_EQ(OBSTORE_SetLocalDir(u""), 0);
  EXPECT_EQ(OBSTORE_SetLocalDir(std::u16string(259, u'x').c_str()), 0);
  EXPECT_EQ(OBSTORE_SetLocalDir(u"data"), 1);
  EXPECT_EQ(OBSTORE_Init(), 1);
  EXPECT_EQ(OBSTORE_ResetPath(), 5);  // "\data", created and entered
  EXPECT_EQ(CurrentDirectory(), u"C:\\data");
  EXPECT_EQ(OBSTORE_SetLocalDir(u"C:"), 1);
  OBSTORE_OBJECT* onDrive = Take(u"top.txt");
  EXPECT_EQ(OBSTORE_Create(onDrive, 1), OBSTORE_OK);  // a bare drive is its root folder
  OBSTORE_Close(&onDrive);
  EXPECT_TRUE(fs::exists(Drive() / "top.txt"));
}

// A name or path from a peer stays inside the store: refused with 0x41, nothing created, opened,
// renamed or removed outside; the caller's own files (in-store flag 0) keep the plain rule.
TEST_F(Store, InStoreNamesThatWouldLeaveTheStoreAreRefused) {
  Write(Drive() / "outside.txt", "keep");
  fs::create_directories(Inbox() / "sub");
  const char16_t* names[] = {u"..\\outside.txt", u"\\outside.txt", u"/outside.txt", u"C:outside.txt",
                             u"C:\\outside.txt", u"a:b", u"sub\\..\\..\\outside.txt", u"sub/../../outside.txt"};
  for (const char16_t* name : names) {
    OBSTORE_OBJECT* created = Take(name);
    EXPECT_EQ(OBSTORE_Create(created, 1), OBSTORE_REFUSED);
    EXPECT_EQ(created->file, nullptr);
    OBSTORE_Close(&created);
    OBSTORE_OBJECT* opened = Take(name);
    EXPECT_EQ(OBSTORE_Open(opened, 1), OBSTORE_REFUSED);
    OBSTORE_Close(&opened);
    OBSTORE_OBJECT* deleted = Take(name);
    EXPECT_EQ(OBSTORE_Delete(&deleted, 1), OBSTORE_REFUSED);
    EXPECT_NE(deleted, nullptr);  // kept: the caller still owns it
    OBSTORE_Close(&deleted);
    // A received object whose name arrives after creation.
    OBSTORE_OBJECT* received = Take();
    ASSERT_EQ(OBSTORE_Create(received, 1), OBSTORE_OK);
    OBSTORE_Write(received, reinterpret_cast<const std::uint8_t*>("evil"), 4);
    OBSTORE_AppendName(received, name);
    EXPECT_EQ(OBSTORE_Close(&received), OBSTORE_REFUSED);
    EXPECT_EQ(Read(Drive() / "outside.txt"), "keep") << std::string(name, name + 3);
  }
  EXPECT_FALSE(fs::exists(Inbox() / "obp15378.tmp"));
  EXPECT_EQ(OBSTORE_AppendPath(u"..", 1), OBSTORE_OK);
  EXPECT_EQ(OBSTORE_UpdatePath(0x00, 1), OBSTORE_REFUSED);
  EXPECT_EQ(OBSTORE_AppendPath(u"..\\escaped", 1), OBSTORE_OK);
  EXPECT_EQ(OBSTORE_UpdatePath(0x00, 1), OBSTORE_REFUSED);
  EXPECT_FALSE(fs::exists(Drive() / "escaped"));
  OBSTORE_OBJECT* atRoot = Take(u"root.txt");
  EXPECT_EQ(OBSTORE_Create(atRoot, 1), OBSTORE_OK);  // the path went back to the last accepted folder
  OBSTORE_Close(&atRoot);
  EXPECT_TRUE(fs::exists(Inbox() / "root.txt"));

  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\btinbox\\sub"));
  OBSTORE_OBJECT* own = Take(u"..\\..\\own.txt");
  EXPECT_EQ(OBSTORE_Create(own, 0), OBSTORE_OK);
  OBSTORE_Close(&own);
  EXPECT_TRUE(fs::exists(Drive() / "own.txt"));
}

// In-store work names files by their absolute path: the working directory, which other threads
// of the process resolve their own names against, never moves meanwhile.
TEST_F(Store, InStoreWorkLeavesTheWorkingDirectoryAlone) {
  fs::create_directories(Drive() / "elsewhere");
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\elsewhere"));
  std::atomic<bool> done{false};
  std::atomic<int> moved{0};
  std::thread watcher([&] {
    while (!done)
      if (CurrentDirectory() != u"C:\\elsewhere") ++moved;
  });
  for (int i = 0; i < 100; ++i) {
    OBSTORE_AppendPath(u"deeper", 1);
    EXPECT_EQ(OBSTORE_UpdatePath(0, 1), OBSTORE_OK);
    OBSTORE_OBJECT* object = Take(u"f.txt");
    EXPECT_EQ(OBSTORE_Create(object, 1), OBSTORE_OK);
    EXPECT_EQ(OBSTORE_Close(&object), OBSTORE_OK);
    object = Take(u"f.txt");
    EXPECT_EQ(OBSTORE_Open(object, 1), OBSTORE_OK);
    EXPECT_EQ(OBSTORE_Delete(&object, 1), OBSTORE_OK);
    EXPECT_EQ(OBSTORE_UpdatePath(0x01, 1), OBSTORE_OK);
  }
  done = true;
  watcher.join();
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(CurrentDirectory(), u"C:\\elsewhere");
  EXPECT_TRUE(fs::is_directory(Inbox() / "deeper"));
  // Flag 0 resolves against the working directory.
  OBSTORE_OBJECT* own = Take(u"here.txt");
  EXPECT_EQ(OBSTORE_Create(own, 0), OBSTORE_OK);
  OBSTORE_Close(&own);
  EXPECT_TRUE(fs::exists(Drive() / "elsewhere" / "here.txt"));
  // ResetPath still moves it to the root.
  OBSTORE_ResetPath();
  EXPECT_EQ(CurrentDirectory(), u"C:\\btinbox");
}

}  // namespace
}  // namespace wexlow
