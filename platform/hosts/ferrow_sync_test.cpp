// The object-store stand-in's synchronisation calls: the change log that every add, modify and
// delete feeds (through the exports and through the control surface), anchors and a reset, walks
// over a store, LUIDs read from and written into objects, conflicts, filters.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/files/path_map.h"
#include "platform/kernel/handles.h"
#include "platform/hosts/durable_files.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_change_log.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/kernel/libraries.h"
#include "platform/testing/temp_machine.h"

namespace {

using namespace platform::hosts;

// The item matching goes by name, so kAnn and kBob need different N and FN values to count as two
// items. Several tests compare written files byte for byte, so a change to this text has to be
// carried into their expected strings.
const std::string kAnn = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nFN:Ann\r\nTEL;HOME:111\r\nEND:VCARD\r\n";
const std::string kBob = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Bob\r\nFN:Bob\r\nTEL;HOME:222\r\nEND:VCARD\r\n";

// Drives the library as a client would: it loads it, finds each export by name and works on one
// open contacts store. The control-surface functions change that same store behind the handle, so
// a test can mix a user's edits with exported calls and see both in one log.
class FerrowSync : public ::testing::Test {
 protected:
  // The order matters. The library must be registered before LoadLibraryA can find it, the store
  // is emptied before it is opened, and Call needs module_. The assertions stop a test whose
  // library or store did not open.
  void SetUp() override {
    RegisterFerrowLibrary();
    FerrowClear();
    module_ = LoadLibraryA(kFerrowLibrary);
    ASSERT_NE(module_, nullptr);
    ASSERT_EQ(Call<OsifOpen>("OSIF_Open")(OSIF_TYPE_CONTACTS, &store_), OSIF_OK);
  }
  // Clearing also resets forced failures, PIM ids and configured folders, which live in the
  // process and would otherwise reach the next test. module_ is still null if loading failed.
  void TearDown() override {
    FerrowClear();
    if (module_) FreeLibrary(module_);
  }
  // F has to match the export's signature exactly, because the cast checks nothing. The
  // expectation can't stop a function that returns a value, so a missing export is only reported
  // by name here and its null pointer still goes to the caller.
  template <class F>
  F Call(const char* name) {
    auto f = reinterpret_cast<F>(GetProcAddress(module_, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // The entries after an anchor as "action:counter:id", or the status that ended the walk early.
  std::vector<std::string> Entries(const OSIF_ANCHOR& anchor, DWORD* status) {
    std::vector<std::string> out;
    OSIF_CL_ENTRY entry{};
    // Only the first call takes the anchor. The later ones go on from the position the store
    // handle keeps, so two walks on store_ must not be interleaved.
    DWORD s = Call<OsifClGetFirstEntry>("OSIF_CL_GetFirstEntry")(store_, &anchor, &entry);
    while (s == OSIF_OK) {
      // A stamp has the form 19990101T000000Z: eight digits, T, six digits and Z make 16
      // characters.
      EXPECT_EQ(std::strlen(entry.timeStamp), 16u);
      out.push_back(std::string(1, entry.action) + ":" + std::to_string(entry.changeCounter) + ":" + entry.id);
      s = Call<OsifClGetNextEntry>("OSIF_CL_GetNextEntry")(store_, &entry);
    }
    *status = s;
    return out;
  }
  // The anchor starts zeroed, so a failing call yields counter 0 along with the reported failure
  // instead of stray memory.
  OSIF_ANCHOR Current() {
    OSIF_ANCHOR anchor{};
    EXPECT_EQ(Call<OsifClGetCurrentAnchor>("OSIF_CL_GetCurrentAnchor")(store_, &anchor), OSIF_OK);
    return anchor;
  }
  std::string DatabaseId() {
    char id[OSIF_DATABASE_ID_SIZE] = {};
    EXPECT_EQ(Call<OsifClGetDatabaseId>("OSIF_CL_GetDatabaseId")(store_, id), OSIF_OK);
    return id;
  }
  // Reads the objects of a file; each object's LUID and name.
  std::vector<std::pair<std::string, DWORD>> Read(const std::u16string& path) {
    std::vector<std::pair<std::string, DWORD>> found;
    // The lambda captures nothing, so it can pass as a plain callback, and the vector travels
    // through the context pointer. The second half of each pair is the result code given for that
    // object. A null object is recorded with an empty LUID.
    auto callback = [](DWORD, OSIF_OBJECT* object, DWORD result, void* context) {
      auto* out = static_cast<std::vector<std::pair<std::string, DWORD>>*>(context);
      out->emplace_back(object ? object->luid : "", result);
    };
    EXPECT_EQ(Call<OsifReadObjects>("OSIF_ReadObjects")(path.c_str(), callback, &found), OSIF_OK);
    return found;
  }
  // GetTempPathW returns the length without the terminator, and its path ends in a backslash, so
  // the name can be appended directly.
  std::u16string TempFile(const char16_t* name) {
    WCHAR folder[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, folder);
    return std::u16string(folder, n) + name;
  }
  std::u16string WriteTemp(const char16_t* name, const std::string& text) {
    const std::u16string path = TempFile(name);
    // CREATE_ALWAYS empties an existing file. ReadOne uses the same name again and again, and a
    // shorter text must not keep the tail of a longer one.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // The file was opened with share mode 0, so it must be closed before the library can open it
    // for reading.
    CloseHandle(file);
    return path;
  }
  std::string ReadTemp(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A missing file gives a marker that matches no expected text, so the comparison fails with a
    // readable message.
    if (file == INVALID_HANDLE_VALUE) return "<none>";
    std::string text(100000, '\0');
    DWORD got = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    CloseHandle(file);
    // The buffer starts at 100000 bytes and is cut to what was read; a longer file would come back
    // truncated.
    text.resize(got);
    return text;
  }
  // One object of a file, kept: the caller frees it.
  OSIF_OBJECT ReadOne(const std::string& text) {
    const std::u16string path = WriteTemp(u"one.vcf", text);
    OSIF_OBJECT kept{};
    // The struct is copied before magic is cleared; the other way round, the kept copy would lose
    // its magic too. The text must hold exactly one readable object: a second one would overwrite
    // the first, and the pointer is used without a null check.
    auto callback = [](DWORD, OSIF_OBJECT* object, DWORD, void* context) {
      *static_cast<OSIF_OBJECT*>(context) = *object;
      object->magic = 0;  // kept: the reader must not release it
    };
    EXPECT_EQ(Call<OsifReadObjects>("OSIF_ReadObjects")(path.c_str(), callback, &kept), OSIF_OK);
    return kept;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the final FerrowClear
  // still runs on the temporary machine.
  platform::testing::TempMachine machine_;
  HMODULE module_ = nullptr;
  WORD store_ = 0;
};

// One counter numbers the changes of the whole store, whichever item they touch and whichever way
// they come in. Adds and modifications are both logged as M, deletions as H.
TEST_F(FerrowSync, EveryChangeGoesIntoTheLogAfterTheAnchor) {
  const OSIF_ANCHOR zero{};
  DWORD status = 0;
  // A zero anchor on a new, empty log is a valid start, so the walk reports the end of the log and
  // not an unknown anchor.
  EXPECT_TRUE(Entries(zero, &status).empty());
  EXPECT_EQ(status, OSIF_END_OF_LOG);
  EXPECT_EQ(Current().changeCounter, 0u);

  FerrowAddItem(OSIF_TYPE_CONTACTS, kAnn);  // the user edits the PIM: item 1
  const OSIF_ANCHOR afterAnn = Current();
  EXPECT_EQ(afterAnn.changeCounter, 1u);

  OSIF_OBJECT bob = ReadOne(kBob);
  DWORD item = 0;
  OSIF_ANCHOR anchor{};
  ASSERT_EQ(Call<OsifAddObject>("OSIF_AddObject")(store_, &bob, &item, &anchor), OSIF_OK);
  EXPECT_EQ(item, 2u);
  EXPECT_EQ(anchor.changeCounter, 2u);
  EXPECT_EQ(std::string(anchor.timeStamp), std::string(Current().timeStamp));
  // Modifying with the same text changes nothing and hands back the current anchor.
  ASSERT_EQ(Call<OsifModifyObject>("OSIF_ModifyObject")(store_, 2, &bob, &anchor), OSIF_OK);
  EXPECT_EQ(anchor.changeCounter, 2u);
  Call<OsifFreeObject>("OSIF_FreeObject")(OSIF_TYPE_CONTACTS, &bob);

  ASSERT_TRUE(FerrowModifyItem(OSIF_TYPE_CONTACTS, 1, kAnn + ""));  // same text: no entry
  ASSERT_TRUE(FerrowModifyItem(OSIF_TYPE_CONTACTS, 1, kBob));
  // Counter 4 follows from add 1, add 2 and the one real modification as 3. The second delete and
  // the delete of item 7 fail and leave no entry, as the full walk below confirms.
  EXPECT_EQ(Call<OsifDeleteObject>("OSIF_DeleteObject")(store_, 2, &anchor), OSIF_OK);
  EXPECT_EQ(anchor.changeCounter, 4u);
  EXPECT_EQ(Call<OsifDeleteObject>("OSIF_DeleteObject")(store_, 2, &anchor), OSIF_NOT_FOUND);
  EXPECT_FALSE(FerrowDeleteItem(OSIF_TYPE_CONTACTS, 7));

  // Entries are not merged per item: item 1 appears for its add and its change, and item 2 still
  // shows its add although it was deleted later.
  EXPECT_EQ(Entries(zero, &status), (std::vector<std::string>{"M:1:1", "M:2:2", "M:3:1", "H:4:2"}));
  EXPECT_EQ(status, OSIF_END_OF_LOG);
  EXPECT_EQ(Entries(afterAnn, &status), (std::vector<std::string>{"M:2:2", "M:3:1", "H:4:2"}));
  EXPECT_TRUE(Entries(Current(), &status).empty());
  EXPECT_EQ(status, OSIF_END_OF_LOG);

  struct Unknown {
    const char* what;
    DWORD counter;
    const char* stamp;
  };
  // The log ends at 4, so counter 9 is past it. Counter 2 does exist, but a stamp that is given
  // must match as well. An empty stamp leaves the counter to decide alone.
  const Unknown unknown[] = {{"counter past the log", 9, ""}, {"stamp of no change", 2, "19990101T000000Z"}};
  for (const Unknown& u : unknown) {
    OSIF_ANCHOR bad{};
    bad.changeCounter = u.counter;
    std::snprintf(bad.timeStamp, sizeof bad.timeStamp, "%s", u.stamp);
    EXPECT_TRUE(Entries(bad, &status).empty()) << u.what;
    EXPECT_EQ(status, OSIF_ANCHOR_UNKNOWN) << u.what;
  }
}

TEST_F(FerrowSync, AResetForgetsTheAnchorsAndChangesTheDatabaseId) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, kAnn);
  const OSIF_ANCHOR before = Current();
  const std::string id = DatabaseId();
  EXPECT_FALSE(id.empty());
  EXPECT_LE(id.size(), 25u);
  EXPECT_EQ(DatabaseId(), id);  // kept on disk

  ASSERT_TRUE(FerrowResetStore(OSIF_TYPE_CONTACTS));
  EXPECT_NE(DatabaseId(), id);
  DWORD status = 0;
  Entries(before, &status);
  EXPECT_EQ(status, OSIF_ANCHOR_UNKNOWN);
  const OSIF_ANCHOR zero{};
  // The zero anchor worked on a fresh store, but after a reset the log no longer starts at 0, so a
  // client can't mistake the shortened log for the full history.
  Entries(zero, &status);
  EXPECT_EQ(status, OSIF_ANCHOR_UNKNOWN);  // the history before the reset is gone

  const OSIF_ANCHOR after = Current();  // the log's new start
  // The counter goes on rising across a reset. Starting again from 0 would let an old anchor's
  // number turn up among the new entries.
  EXPECT_GT(after.changeCounter, before.changeCounter);
  FerrowAddItem(OSIF_TYPE_CONTACTS, kBob);
  // Bob becomes item 2, so a reset does not restart the item numbers either.
  EXPECT_EQ(Entries(after, &status), (std::vector<std::string>{"M:" + std::to_string(after.changeCounter + 1) + ":2"}));
  EXPECT_EQ(status, OSIF_END_OF_LOG);
}

TEST_F(FerrowSync, WalksEndWithFourAndCount) {
  // count starts at 9 so that the 0 expected for an empty store must have been written by the
  // call.
  DWORD item = 0, count = 9;
  EXPECT_EQ(Call<OsifGetFirstId>("OSIF_GetFirstId")(store_, 255, &item), OSIF_NO_MORE_OBJECTS);
  EXPECT_EQ(Call<OsifGetObjectCount>("OSIF_GetObjectCount")(store_, 255, &count), OSIF_OK);
  EXPECT_EQ(count, 0u);
  FerrowAddItem(OSIF_TYPE_CONTACTS, kAnn);
  FerrowAddItem(OSIF_TYPE_CONTACTS, kBob);
  FerrowAddItem(OSIF_TYPE_CONTACTS, kAnn);
  // Deleting item 2 leaves a gap: the others keep their ids, and the walk below gives 1 and 3.
  ASSERT_TRUE(FerrowDeleteItem(OSIF_TYPE_CONTACTS, 2));
  EXPECT_EQ(Call<OsifGetObjectCount>("OSIF_GetObjectCount")(store_, 255, &count), OSIF_OK);
  EXPECT_EQ(count, 2u);

  std::vector<DWORD> ids;
  for (DWORD s = Call<OsifGetFirstId>("OSIF_GetFirstId")(store_, 255, &item); s == OSIF_OK;
       s = Call<OsifGetNextId>("OSIF_GetNextId")(store_, 255, &item))
    ids.push_back(item);
  EXPECT_EQ(ids, (std::vector<DWORD>{1, 3}));

  // An object walk: each object written to one file, the first creating it; the ids as LUIDs.
  const std::u16string out = TempFile(u"store.vcf");
  OSIF_OBJECT object{};
  DWORD first = 1, written = 0, s = Call<OsifGetFirstObject>("OSIF_GetFirstObject")(store_, 255, &object);
  // Item 1 has already been fetched when item 3 disappears. The next step finds nothing left and
  // ends the walk with the normal status, so one object is written.
  ASSERT_TRUE(FerrowDeleteItem(OSIF_TYPE_CONTACTS, 3));  // gone meanwhile: passed over
  for (; s == OSIF_OK; s = Call<OsifGetNextObject>("OSIF_GetNextObject")(store_, 255, &object)) {
    EXPECT_EQ(Call<OsifWriteObject>("OSIF_WriteObject")(OSIF_TYPE_CONTACTS, &object, out.c_str(), first), OSIF_OK);
    // The same struct receives the next object, so this one has to be released first.
    Call<OsifFreeObject>("OSIF_FreeObject")(OSIF_TYPE_CONTACTS, &object);
    first = 0;
    ++written;
  }
  EXPECT_EQ(s, OSIF_NO_MORE_OBJECTS);
  EXPECT_EQ(written, 1u);
  // The stored text carries no LUID; writing adds the line just before END:VCARD.
  EXPECT_EQ(ReadTemp(out), "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nFN:Ann\r\nTEL;HOME:111\r\nX-IRMC-LUID:1\r\nEND:VCARD\r\n");
}

TEST_F(FerrowSync, ObjectsCarryTheirLuidsBothWays) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, kAnn);
  // Three cases in one file: a LUID that is not a plain number and must keep its leading zeros,
  // none at all, and one of 700 characters, of which 599 are kept.
  const std::u16string path = WriteTemp(
      u"in.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:X\r\nX-IRMC-LUID:0007A\r\nEND:VCARD\r\n"
                 "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Y\r\nEND:VCARD\r\n"
                 "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Z\r\nX-IRMC-LUID:" + std::string(700, 'L') + "\r\nEND:VCARD\r\n");
  const auto found = Read(path);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].first, "0007A");
  EXPECT_EQ(found[1].first, "");
  EXPECT_EQ(found[2].first, std::string(599, 'L'));  // cut to the field, still too long for any table

  // The store's own object by its id: written with the id as its LUID, replacing one it carried.
  FerrowModifyItem(OSIF_TYPE_CONTACTS, 1, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nX-IRMC-LUID:old\r\nEND:VCARD\r\n");
  // A plain byte array has no alignment guarantee for OSIF_OBJECT, and the buffer is used as one
  // through the cast below.
  alignas(OSIF_OBJECT) BYTE buffer[OSIF_OBJECT_BUFFER_SIZE] = {};
  ASSERT_EQ(Call<OsifGetObjectById>("OSIF_GetObjectById")(store_, u"1", buffer), OSIF_OK);
  EXPECT_EQ(Call<OsifGetObjectById>("OSIF_GetObjectById")(store_, u"9", buffer), OSIF_NOT_FOUND);
  ASSERT_EQ(Call<OsifGetObjectById>("OSIF_GetObjectById")(store_, u"1", buffer), OSIF_OK);
  auto* object = reinterpret_cast<OSIF_OBJECT*>(buffer);
  const std::u16string out = TempFile(u"out.vcf");
  ASSERT_EQ(Call<OsifWriteObject>("OSIF_WriteObject")(OSIF_TYPE_CONTACTS, object, out.c_str(), 1), OSIF_OK);
  EXPECT_EQ(ReadTemp(out), "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nX-IRMC-LUID:1\r\nEND:VCARD\r\n");
  Call<OsifFreeObject>("OSIF_FreeObject")(OSIF_TYPE_CONTACTS, object);
}

// Only properties present on both sides are compared, so something missing or added on either side
// is no conflict.
TEST_F(FerrowSync, ConflictWhenAPropertyBothCarryDiffers) {
  FerrowAddItem(OSIF_TYPE_CONTACTS, kAnn);
  struct Case {
    const char* what;
    std::string incoming;
    DWORD conflict;
  };
  // The stored item has TEL;HOME:111, so 999 conflicts. Leaving out FN and TEL does not, nor does
  // an EMAIL or LUID that the stored item lacks.
  const Case cases[] = {
      {"same", kAnn, 0},
      {"other number", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nTEL;HOME:999\r\nEND:VCARD\r\n", 1},
      {"fewer properties", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nEND:VCARD\r\n", 0},
      {"an added property", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nEMAIL:a@b\r\nEND:VCARD\r\n", 0},
      {"only its LUID", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nX-IRMC-LUID:5\r\nEND:VCARD\r\n", 0},
  };
  for (const Case& c : cases) {
    OSIF_OBJECT object = ReadOne(c.incoming);
    EXPECT_EQ(Call<OsifObjectsConflict>("OSIF_ObjectsConflict")(store_, &object, 1), c.conflict) << c.what;
    Call<OsifFreeObject>("OSIF_FreeObject")(OSIF_TYPE_CONTACTS, &object);
  }
}

TEST_F(FerrowSync, FiltersKeepTheNamedPropertiesCutToSize) {
  // Lower-case n selects N, so names match without regard to case. TEL;HOME includes the parameter
  // and therefore leaves out TEL;WORK.
  const char* names[] = {"TEL;HOME", "n", "TITLE"};
  // Sizes pair with the names by position. 2 cuts 12345 to 12, and 10 cuts "Annabelle Long" to
  // "Annabelle " with its trailing space.
  const DWORD sizes[] = {2, 10, 0};  // TITLE: no maximum given
  DWORD filter = 0;
  ASSERT_EQ(Call<OsifCreateFilter>("OSIF_CreateFilter")(OSIF_TYPE_CONTACTS, 3, names, sizes, &filter), OSIF_OK);
  OSIF_OBJECT object = ReadOne(
      "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Annabelle Long\r\nTEL;HOME:12345\r\nTEL;WORK:777\r\n"
      "TITLE:Chief Executive Officer\r\nEND:VCARD\r\n");
  const std::u16string out = TempFile(u"filtered.vcf");
  ASSERT_EQ(Call<OsifWriteObjectEx>("OSIF_WriteObjectEx")(OSIF_TYPE_CONTACTS, &object, filter, out.c_str(), 1), OSIF_OK);
  // VERSION stays although the filter does not name it, while TEL;WORK is dropped.
  EXPECT_EQ(ReadTemp(out), "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Annabelle \r\nTEL;HOME:12\r\n"
                           "TITLE:Chief Executive Officer\r\nEND:VCARD\r\n");

  // Replacing through the filter keeps what the filter does not name.
  FerrowAddItem(OSIF_TYPE_CONTACTS, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Ann\r\nEMAIL:a@b\r\nEND:VCARD\r\n");
  OSIF_ANCHOR anchor{};
  ASSERT_EQ(Call<OsifReplaceObject>("OSIF_ReplaceObject")(store_, 1, &object, filter, &anchor), OSIF_OK);
  EXPECT_EQ(anchor.changeCounter, 2u);
  // The named properties are taken from the object and placed after the kept EMAIL. The maximum
  // sizes play no part here: the full name and 12345 are stored, unlike in the filtered file
  // above.
  EXPECT_EQ(FerrowItems(OSIF_TYPE_CONTACTS).at(0),
            "BEGIN:VCARD\r\nVERSION:2.1\r\nEMAIL:a@b\r\nN:Annabelle Long\r\nTEL;HOME:12345\r\n"
            "TITLE:Chief Executive Officer\r\nEND:VCARD\r\n");
  EXPECT_EQ(Call<OsifReplaceObject>("OSIF_ReplaceObject")(store_, 5, &object, 0, &anchor), OSIF_NOT_FOUND);
  Call<OsifFreeObject>("OSIF_FreeObject")(OSIF_TYPE_CONTACTS, &object);

  EXPECT_EQ(Call<OsifDeleteFilter>("OSIF_DeleteFilter")(filter), OSIF_OK);
  // The first delete ended the filter, so its number is refused the second time.
  EXPECT_NE(Call<OsifDeleteFilter>("OSIF_DeleteFilter")(filter), OSIF_OK);
}

TEST_F(FerrowSync, ConfiguredFolderPimIdAndCodes) {
  WCHAR folder[260];
  // 9 is neither of the two answers, 1 and 0, so the checks below prove that the call sets the
  // flag.
  DWORD changed = 9;
  auto get = Call<OsifGetCfgFolder>("OSIF_GetCfgFolder");
  // With no folder configured the call reports a failure instead of success with an empty path.
  EXPECT_NE(get(OSIF_TYPE_CONTACTS, folder, 260, &changed), OSIF_OK);
  SetFerrowConfiguredFolder(OSIF_TYPE_CONTACTS, "C:\\Pim\\Contacts");
  ASSERT_EQ(get(OSIF_TYPE_CONTACTS, folder, 260, &changed), OSIF_OK);
  EXPECT_EQ(std::u16string(folder), u"C:\\Pim\\Contacts");
  EXPECT_EQ(changed, 1u);
  ASSERT_EQ(get(OSIF_TYPE_CONTACTS, folder, 260, &changed), OSIF_OK);
  EXPECT_EQ(changed, 0u);  // told once
  EXPECT_EQ(Call<OsifSetFolder>("OSIF_SetFolder")(store_, folder), OSIF_OK);
  EXPECT_EQ(Call<OsifClOpen>("OSIF_CL_Open")(store_, 255, folder), OSIF_OK);
  EXPECT_EQ(Call<OsifClClose>("OSIF_CL_Close")(store_), OSIF_OK);
  EXPECT_EQ(Call<OsifClOpen>("OSIF_CL_Open")(0, 255, folder), OSIF_BAD_HANDLE);

  EXPECT_EQ(Call<OsifPimId>("OSIF_PIMId")(OSIF_TYPE_CALENDAR), 0u);
  SetFerrowPimId(OSIF_TYPE_CALENDAR, 3);
  EXPECT_EQ(Call<OsifPimId>("OSIF_PIMId")(OSIF_TYPE_CALENDAR), 3u);

  // The forced code replaces the result of this one call; OSIF_CodeToString below still works
  // normally.
  SetFerrowFailure("OSIF_CL_GetFirstEntry", 12);
  const OSIF_ANCHOR zero{};
  OSIF_CL_ENTRY entry{};
  EXPECT_EQ(Call<OsifClGetFirstEntry>("OSIF_CL_GetFirstEntry")(store_, &zero, &entry), 12u);
  auto text = Call<OsifCodeToString>("OSIF_CodeToString");
  EXPECT_STREQ(text(OSIF_NOT_FOUND), "OSIF_NOT_FOUND");
}

// Look-ups by key follow the store's own writes, and changes another process made to the folder
// (its item files and its change log) are seen at the next call.
TEST_F(FerrowSync, LookUpsFollowEveryWriteOfThisProcessAndOfOthers) {
  OSIF_OBJECT ann = ReadOne(kAnn), bob = ReadOne(kBob);
  // 0 can stand for "not found" because the store numbers its items from 1.
  auto find = [&](const OSIF_OBJECT& object) {
    DWORD item = 0;
    const DWORD status = Call<OsifFindObject>("OSIF_FindObject")(store_, &object, &item);
    return status == OSIF_OK ? item : 0;
  };
  auto count = [&] {
    DWORD n = 0;
    EXPECT_EQ(Call<OsifGetObjectCount>("OSIF_GetObjectCount")(store_, 255, &n), OSIF_OK);
    return n;
  };
  DWORD item = 0;
  ASSERT_EQ(Call<OsifAddObject>("OSIF_AddObject")(store_, &ann, &item, nullptr), OSIF_OK);
  EXPECT_EQ(find(ann), 1u);
  EXPECT_EQ(find(bob), 0u);
  // The modification changes the item's key from Ann to Bob. A look-up table that only gained the
  // new key would still find Ann here.
  ASSERT_EQ(Call<OsifModifyObject>("OSIF_ModifyObject")(store_, 1, &bob, nullptr), OSIF_OK);
  EXPECT_EQ(find(ann), 0u);
  EXPECT_EQ(find(bob), 1u);
  ASSERT_EQ(Call<OsifAddObject>("OSIF_AddObject")(store_, &ann, &item, nullptr), OSIF_OK);
  EXPECT_EQ(find(ann), 2u);
  ASSERT_EQ(Call<OsifDeleteObject>("OSIF_DeleteObject")(store_, 1, nullptr), OSIF_OK);
  EXPECT_EQ(find(bob), 0u);
  EXPECT_EQ(count(), 1u);

  // Another process adds Bob as item 7 and deletes item 2, as the store writes them.
  platform::files::HostPath host;
  // Turns the store's folder into a host path, so the test can change the files directly without
  // the store noticing through its own calls.
  ASSERT_EQ(platform::files::ResolvePath(FerrowFolder(OSIF_TYPE_CONTACTS), platform::files::PathUse::kFile, &host),
            ERROR_SUCCESS);
  // The file name carries the id: 00000007.vcf is item 7.
  ASSERT_TRUE(WriteInPlace(host.host / "00000007.vcf", kBob));
  std::filesystem::remove(host.host / "00000002.vcf");
  // The log is loaded from disk and extended, not built anew, so the counters continue. The
  // store's four changes so far take 1 to 4, and these two become 5 and 6.
  ferrow::ChangeLog log = ferrow::LoadChangeLog(host.host);
  ferrow::RecordChange(log, 'M', 7);
  ferrow::RecordChange(log, 'H', 2);
  ASSERT_TRUE(ferrow::SaveChangeLog(host.host, log));
  EXPECT_EQ(find(bob), 7u);
  EXPECT_EQ(find(ann), 0u);
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(Current().changeCounter, log.LastCounter());
  ASSERT_EQ(Call<OsifAddObject>("OSIF_AddObject")(store_, &ann, &item, nullptr), OSIF_OK);
  // The next id follows the highest one, 7; the number 2 freed by the deletion is not used again.
  EXPECT_EQ(item, 8u);  // past the other process's item
  Call<OsifFreeObject>("OSIF_FreeObject")(OSIF_TYPE_CONTACTS, &ann);
  Call<OsifFreeObject>("OSIF_FreeObject")(OSIF_TYPE_CONTACTS, &bob);
}

TEST(FerrowChangeLogFile, ReadsWhatItWritesAndSkipsDamage) {
  using namespace platform::hosts::ferrow;
  ChangeLog log;
  log.databaseId = "DB1";
  RecordChange(log, 'M', 4);
  RecordChange(log, 'H', 4);
  const ChangeLog back = ParseChangeLog(FormatChangeLog(log));
  EXPECT_EQ(back.databaseId, "DB1");
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[1].action, 'H');
  EXPECT_EQ(back.entries[1].counter, 2u);

  // The DID line gives the id, base counter and base stamp; the entries are action, counter, stamp
  // and item, split by tabs. Only M 6 and M 9 survive, the last even without a line end.
  const ChangeLog damaged = ParseChangeLog(
      "DID\tDB2\t5\tS\nM\t6\tT\t1\nX\t7\tT\t1\nM\t6\tT\t2\nM\tx\tT\t1\nH\t8\t" + std::string(19, 'T') + "\t1\nM\t9\tT\t3");
  EXPECT_EQ(damaged.databaseId, "DB2");
  EXPECT_EQ(damaged.baseCounter, 5u);
  ASSERT_EQ(damaged.entries.size(), 2u);  // bad action, repeated counter, bad number, long stamp dropped
  EXPECT_EQ(damaged.entries[1].counter, 9u);
  EXPECT_TRUE(ParseChangeLog("M\t1\tT\t1\n").databaseId.empty());
  // The base counter 5 with its stamp S means the start of the log, so the first entry, index 0,
  // comes next.
  EXPECT_EQ(FirstAfter(damaged, 5, "S"), std::optional<std::size_t>(0));
  EXPECT_EQ(FirstAfter(damaged, 6, "T"), std::optional<std::size_t>(1));
  // The log begins after 5, so an anchor of 0 refers to lost history and is unknown.
  EXPECT_EQ(FirstAfter(damaged, 0, ""), std::nullopt);
  EXPECT_EQ(FirstAfter(damaged, 6, ""), std::optional<std::size_t>(1));  // the counter alone
  // Both entries carry stamp T, so the later one, index 1, counts. The result 2 equals the number
  // of entries: a known anchor with nothing after it, unlike nullopt.
  EXPECT_EQ(FirstAfter(damaged, 0, "T"), std::optional<std::size_t>(2));  // the stamp alone: its last change
  // 7 lies between 6 and 9 but was dropped as damaged. An anchor must name a counter the log
  // holds; it is not moved to a neighbour.
  EXPECT_EQ(FirstAfter(damaged, 7, ""), std::nullopt);
}

}  // namespace
