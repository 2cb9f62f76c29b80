// The engines' calls into the object-store library: passed through, or answered without it in
// backup mode; objects saved as files in backup mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/hosts/ferrow_store.h"
#include "platform/kernel/libraries.h"
#include "tarnwell/sync/sync_fixture.h"
#include "tarnwell/sync/sync_pim.h"

namespace tarnwell {
namespace {

using namespace platform::hosts;
using testing::SyncStoreTest;

// The backup flag belongs to the process, not to the fixture, so it is switched off here lest a
// failing test leave it on for the next one.
class SyncPim : public SyncStoreTest {
 protected:
  ~SyncPim() override { sync_OSIF_SetIsBackupRequired(false); }
};

// The library is told to fail first, so an OK from the wrappers shows that it was not asked.
TEST_F(SyncPim, BackupModeAnswersWithoutThePim) {
  SetFerrowFailure("OSIF_Open", OSIF_NO_PIM);
  SetFerrowFailure("OSIF_GetCfgFolder", OSIF_FAILED);
  WORD handle = 0;
  EXPECT_EQ(sync_OSIF_Open(SYNC_STORE_PHONEBOOK, &handle), OSIF_NO_PIM);  // the library's own code

  sync_OSIF_SetIsBackupRequired(true);
  EXPECT_TRUE(Traced("SYNC:  sync_OSIF_SetIsBackupRequired(TRUE)"));
  EXPECT_EQ(sync_OSIF_Open(SYNC_STORE_PHONEBOOK, &handle), OSIF_OK);
  EXPECT_EQ(handle, 1);
  tSYNC_ANCHOR anchor{};
  // A value other than zero, so that the check below proves the wrapper overwrote the anchor.
  anchor.changeCounter = 9;
  EXPECT_EQ(sync_OSIF_CL_GetCurrentAnchor(handle, &anchor), OSIF_OK);
  EXPECT_EQ(anchor.changeCounter, 0u);
  DWORD count = 0;
  EXPECT_EQ(sync_OSIF_GetObjectCount(handle, 255, &count), OSIF_OK);
  EXPECT_EQ(count, 1u);
  char id[OSIF_DATABASE_ID_SIZE] = {};
  EXPECT_EQ(sync_OSIF_CL_GetDatabaseId(handle, id), OSIF_OK);
  EXPECT_STREQ(id, "UnknownDBID");
  WCHAR folder[260];
  DWORD changed = 0;
  // The one wrapper here that is expected to answer 1 and not through its output arguments.
  EXPECT_EQ(sync_OSIF_GetCfgFolder(SYNC_STORE_PHONEBOOK, folder, 260, &changed), 1u);
  for (DWORD status : {sync_OSIF_Close(handle), sync_OSIF_CL_Open(handle, 255, u""), sync_OSIF_CL_Close(handle),
                       sync_OSIF_SetFolder(handle, u"")})
    EXPECT_EQ(status, OSIF_OK);
  for (const char* wrapper : {"SYNC:  sync_OSIF_Open", "SYNC:  sync_OSIF_CL_GetCurrentAnchor", "SYNC:  sync_OSIF_SetFolder"})
    EXPECT_TRUE(Traced(wrapper)) << wrapper;

  sync_OSIF_SetIsBackupRequired(false);
  // The failure set at the top is still in force, so its code coming back shows that calls reach
  // the library again.
  EXPECT_EQ(sync_OSIF_Open(SYNC_STORE_PHONEBOOK, &handle), OSIF_NO_PIM);
}

// With a single contact added, the count and the change counter are both 1. The count alone would
// not tell the library from backup mode, which also answers 1; the counter, 0 in backup mode, and
// the database id do.
TEST_F(SyncPim, PassesThroughToThePim) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:A\r\nEND:VCARD\r\n");
  WORD handle = 0;
  ASSERT_EQ(sync_OSIF_Open(SYNC_STORE_PHONEBOOK, &handle), OSIF_OK);
  DWORD count = 0;
  EXPECT_EQ(sync_OSIF_GetObjectCount(handle, 255, &count), OSIF_OK);
  EXPECT_EQ(count, 1u);
  tSYNC_ANCHOR anchor{};
  EXPECT_EQ(sync_OSIF_CL_GetCurrentAnchor(handle, &anchor), OSIF_OK);
  EXPECT_EQ(anchor.changeCounter, 1u);
  char id[OSIF_DATABASE_ID_SIZE] = {};
  EXPECT_EQ(sync_OSIF_CL_GetDatabaseId(handle, id), OSIF_OK);
  EXPECT_NE(std::string(id), "UnknownDBID");
  SetFerrowPresent(false);
  EXPECT_EQ(sync_OSIF_CL_Close(handle), OSIF_OK);  // the library stays loaded for the engines
}

// Saves three objects from one file: two with the same name, to force a number, and one whose name
// is mostly forbidden characters.
TEST_F(SyncPim, BackupNamesAreCleanedAndNeverOverwrite) {
  const std::u16string in = Path("in.vcf");
  // In the third name the escape ends before the q, which is no hex digit. The control character
  // and each of the three in "<?>" become a space, giving " q   " as the name.
  Write(in, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:x\r\nFN:a/b\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:2.1\r\nN:x\r\nFN:a/b\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:2.1\r\nN:x\r\nFN:\x01q<?>\r\nEND:VCARD\r\n");
  auto read = reinterpret_cast<OsifReadObjects>(GetProcAddress(LoadLibraryA(kFerrowLibrary), "OSIF_ReadObjects"));
  ASSERT_NE(read, nullptr);
  // Captures nothing, which lets it convert to the plain function pointer the library takes as its
  // callback.
  auto save = [](DWORD, OSIF_OBJECT* object, DWORD, void*) { sync_BackupObject(SYNC_STORE_PHONEBOOK, object, u"C:\\Sync"); };
  ASSERT_EQ(read(in.c_str(), save, nullptr), OSIF_OK);
  // Finding the original "a/b" inside shows that only the file name is cleaned, not the object's
  // text.
  EXPECT_NE(Read(u"C:\\Sync\\pb\\a b.vcf").find("FN:a/b"), std::string::npos);
  EXPECT_NE(Read(u"C:\\Sync\\pb\\a b(1).vcf"), "<none>");
  EXPECT_NE(Read(u"C:\\Sync\\pb\\ q   .vcf"), "<none>");
  EXPECT_TRUE(Traced("SYNC:  sync_BackupObject(C:\\Sync\\pb\\a b(1).vcf), OK"));
}

}  // namespace
}  // namespace tarnwell
