// The file layer over the machine's drive: result codes, the narrow path, attribute tests, file
// information and the path helpers.
#include <gtest/gtest.h>

#include <string>

#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/kernel/debug_output.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/file_paths.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

using testing::ConfigTest;

// Exercises the bt* functions through a fixture that selects the wide file calls and creates
// C:\Inbox before each test. That selection is process-wide, so the destructor puts the wide calls
// back even when a test ends early on the narrow ones. Two helpers carry most of the tests:
// WriteFile checks a stream from open to close, and OpenError reduces an open to its file code.
// Attributes and registry values are set up directly, around the file layer, and the bt* functions
// are then asked what they make of them.
class FileLayer : public ConfigTest {
 protected:
  FileLayer() {
    btSetFileApi(TRUE, CP_ACP);
    CreateDirectoryW(u"C:\\Inbox", nullptr);
  }
  ~FileLayer() override { btSetFileApi(TRUE, CP_ACP); }

  // The error starts at 0xFF because BT_FILE_OK is 0: a call that never wrote the code would
  // otherwise look like a success. A failed ASSERT_NE leaves only this helper, so the calling test
  // carries on without the file.
  static void WriteFile(const std::u16string& path, const std::string& text = "data") {
    BYTE error = 0xFF;
    FILE* f = btOpenFile(path.c_str(), u"wb", &error);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(error, BT_FILE_OK);
    EXPECT_EQ(btWriteFile(text.data(), static_cast<DWORD>(text.size()), f), text.size());
    EXPECT_EQ(btCloseFile(f), 0);
  }
  // Closes what it managed to open, so a case that succeeds leaves no stream behind to disturb a
  // later rename or delete. The default mode needs an existing file; a caller passing "wb" may
  // create one.
  static BYTE OpenError(const std::u16string& path, const char16_t* mode = u"rb") {
    BYTE error = 0xFF;
    FILE* f = btOpenFile(path.c_str(), mode, &error);
    if (f) btCloseFile(f);
    return error;
  }
};

TEST_F(FileLayer, WindowsErrorsMapToFileCodes) {
  struct Case {
    DWORD error;
    BYTE code;
  };
  // The last three entries, 183, 87 and 206, all reach the catch-all code 8. Even 206, the Windows
  // error for a name that is too long, does not give BT_FILE_PATH_TOO_LONG, since btMapError sees
  // a number and no path to measure.
  const Case cases[] = {{0, 0},    {32, 1},  {33, 1},  {108, 1}, {123, 2}, {161, 2}, {5, 3},   {16, 3},
                        {19, 3},   {4, 4},   {36, 4},  {8, 7},   {39, 7},  {112, 7}, {2, 9},   {3, 9},
                        {145, 10}, {183, 8}, {87, 8},  {206, 8}};
  for (const Case& c : cases) {
    // Set afresh for each case, so that a code left from the case before cannot pass for this
    // one's.
    BYTE code = 0xFF;
    EXPECT_EQ(btMapError(c.error, &code), c.error == 0 ? TRUE : FALSE) << c.error;
    EXPECT_EQ(code, c.code) << c.error;
  }
  EXPECT_FALSE(btMapError(2, nullptr));
}

TEST_F(FileLayer, OpenReportsWhyItFailed) {
  WriteFile(u"C:\\Inbox\\a.txt", "hello");
  EXPECT_EQ(OpenError(u"C:\\Inbox\\a.txt"), BT_FILE_OK);
  const std::u16string dir100 = u"C:\\" + std::u16string(96, u'd');
  // 3 + 250 + 6 characters make 259, still within the limit. The case that appends "\y" reaches
  // 261 and so turns "not found" into the too-long code, while the dir100 case, at 99 + 12 = 111,
  // stays a plain "not found".
  const std::u16string dir261 = u"C:\\" + std::u16string(250, u'd') + u"\\x.txt";
  ASSERT_EQ(dir261.size(), 259u);
  struct Case {
    const char* what;
    std::u16string path;
    BYTE code;
  };
  const Case cases[] = {
      {"missing file", u"C:\\Inbox\\missing.txt", BT_FILE_NOT_FOUND},
      {"missing under a 100-character path", dir100 + u"\\missing.txt", BT_FILE_NOT_FOUND},
      {"missing under a path over 260", dir261 + u"\\y", BT_FILE_PATH_TOO_LONG},
      {"reserved character", u"C:\\Inbox\\a?b.txt", BT_FILE_BAD_NAME},
      {"a folder", u"C:\\Inbox", BT_FILE_ACCESS_DENIED},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenError(c.path), c.code) << c.what;
  // Neither a null path nor a null error pointer may crash the open; the answer is just a null
  // stream.
  EXPECT_EQ(btOpenFile(nullptr, u"rb", nullptr), nullptr);

  BYTE error = 0;
  FILE* f = btOpenFile(u"C:\\Inbox\\a.txt", u"rb", &error);
  ASSERT_NE(f, nullptr);
  char buffer[16] = {'z'};
  // Asking for 16 bytes of a 5-byte file is what raises the end-of-file state tested below. A read
  // of exactly 5 would not yet have met the end.
  EXPECT_EQ(btReadFile(buffer, sizeof buffer, f), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_NE(btIsEof(f), 0);
  EXPECT_EQ(btGetFileError(f), 0);
  btCloseFile(f);
}

TEST_F(FileLayer, TheNarrowPathReplacesReservedCharactersOfTheName) {
  btSetFileApi(FALSE, CP_ACP);
  // Holds all seven replaced characters, each turned into one 'x', so the length of the name does
  // not change. On the wide path a "?" in the name fails instead, as OpenReportsWhyItFailed shows.
  WriteFile(u"C:\\Inbox\\a?b|c*d\"e<f>g:h.txt");
  // Back to the wide calls before looking, so the check sees the name that is really on the drive
  // and not one that was converted on the way.
  btSetFileApi(TRUE, CP_ACP);
  EXPECT_TRUE(btIsFile(u"C:\\Inbox\\axbxcxdxexfxgxh.txt"));
  // Only the last component is fixed: the drive's colon stays, a bad folder name fails.
  btSetFileApi(FALSE, CP_ACP);
  EXPECT_EQ(OpenError(u"C:\\In?box\\a.txt", u"wb"), BT_FILE_BAD_NAME);
  // Attribute tests and removals on the narrow path.
  EXPECT_TRUE(btIsFile(u"C:\\Inbox\\axbxcxdxexfxgxh.txt"));
  BYTE error = 0xFF;
  EXPECT_TRUE(btDeleteFile(u"C:\\Inbox\\axbxcxdxexfxgxh.txt", &error));
  EXPECT_EQ(error, BT_FILE_OK);
}

TEST_F(FileLayer, AttributeTests) {
  WriteFile(u"C:\\Inbox\\file.txt");
  CreateDirectoryW(u"C:\\Hidden", nullptr);
  // Only the folder gets the attribute. The file inside does not take it over, which is why
  // btIsHidden and btIsHiddenPath must disagree about inside.txt below.
  SetFileAttributesW(u"C:\\Hidden", FILE_ATTRIBUTE_HIDDEN);
  WriteFile(u"C:\\Hidden\\inside.txt");
  CreateDirectoryW(u"C:\\Locked", nullptr);
  WriteFile(u"C:\\Locked\\inside.txt");
  SetFileAttributesW(u"C:\\Locked", FILE_ATTRIBUTE_READONLY);

  EXPECT_TRUE(btIsFile(u"C:\\Inbox\\file.txt"));
  EXPECT_FALSE(btIsFile(u"C:\\Inbox"));
  EXPECT_TRUE(btIsFolder(u"C:\\Inbox"));
  EXPECT_FALSE(btIsFolder(u"C:\\Nowhere"));
  EXPECT_TRUE(btParentExists(u"C:\\Inbox\\new.txt"));
  EXPECT_FALSE(btParentExists(u"C:\\Nowhere\\new.txt"));
  // Two ways of having no parent: nothing can be cut from "C:\", while a bare name leaves an empty
  // path, as BtParentPath shows. Both must answer FALSE.
  EXPECT_FALSE(btParentExists(u"C:\\"));
  EXPECT_FALSE(btParentExists(u"file.txt"));
  EXPECT_TRUE(btIsHidden(u"C:\\Hidden"));
  EXPECT_FALSE(btIsHidden(u"C:\\Hidden\\inside.txt"));
  EXPECT_TRUE(btIsHiddenPath(u"C:\\Hidden\\inside.txt"));
  EXPECT_FALSE(btIsHiddenPath(u"C:\\Inbox\\file.txt"));

  // The folder is already read-only here, yet both answers are FALSE until conformance mode is on.
  // Switching the value below takes effect at the next call because the mode is not cached.
  EXPECT_FALSE(btIsParentReadOnly(u"C:\\Locked\\inside.txt"));
  EXPECT_FALSE(btIsReadOnly(u"C:\\Locked\\inside.txt"));
  SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\BtConfig\\General", "ConformanceMode", 1);
  EXPECT_TRUE(btIsParentReadOnly(u"C:\\Locked\\inside.txt"));
  EXPECT_TRUE(btIsReadOnly(u"C:\\Locked\\inside.txt"));
  SetDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\BtConfig\\General", "ConformanceMode", 0);
  // With the mode off again, only the file's own attribute can make btIsReadOnly TRUE, so this
  // tests the other half of its condition.
  SetFileAttributesW(u"C:\\Inbox\\file.txt", FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(btIsReadOnly(u"C:\\Inbox\\file.txt"));
  EXPECT_FALSE(btIsParentReadOnly(u"C:\\Inbox\\file.txt"));
}

TEST_F(FileLayer, FileInformation) {
  WriteFile(u"C:\\Inbox\\seven.txt", "1234567");
  SetFileAttributesW(u"C:\\Inbox\\seven.txt", FILE_ATTRIBUTE_READONLY);
  BtFileInfo info{};
  ASSERT_TRUE(btGetFileInfo(u"C:\\Inbox\\seven.txt", &info));
  EXPECT_EQ(info.kind, 1u);
  EXPECT_EQ(info.size, 7u);
  EXPECT_EQ(info.permissions, 1);
  // A lower bound only, since the exact time depends on the clock; it is enough to rule out the 0
  // that info started with.
  EXPECT_GT(info.written, 1600000000);
  SetFileAttributesW(u"C:\\Inbox\\seven.txt", FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(btGetFileInfo(u"C:\\Inbox\\seven.txt", &info));
  EXPECT_EQ(info.permissions, 7);
  ASSERT_TRUE(btGetFileInfo(u"C:\\Inbox", &info));
  EXPECT_EQ(info.kind, 0u);
  EXPECT_EQ(info.permissions, 0);

  BtFileInfo untouched{};
  // The 99 is a marker: a failed query must leave the caller's structure as it was.
  untouched.size = 99;
  EXPECT_FALSE(btGetFileInfo(u"C:\\Inbox\\none", &untouched));
  EXPECT_EQ(untouched.size, 99u);
}

TEST_F(FileLayer, NullStreamsGetNeutralAnswers) {
  char buffer[4] = {'a', 'b', 'c', 'd'};
  // The first byte is cleared even without a stream, so a caller that takes the buffer for a
  // string finds it empty. The 'b' after it proves that nothing more is cleared.
  EXPECT_EQ(btReadFile(buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 'b');
  EXPECT_EQ(btWriteFile(buffer, 4, nullptr), 0u);
  EXPECT_EQ(btCloseFile(nullptr), 0);
  EXPECT_EQ(btIsEof(nullptr), 0);
  EXPECT_EQ(btGetFileError(nullptr), 9);
}

TEST_F(FileLayer, DeleteRemoveCreateRename) {
  BYTE error = 0xFF;
  WriteFile(u"C:\\Inbox\\ro.txt");
  SetFileAttributesW(u"C:\\Inbox\\ro.txt", FILE_ATTRIBUTE_READONLY);
  // Windows refuses to delete a read-only file, so success here means the attribute was cleared
  // first. The second deletion confirms that the file is gone.
  EXPECT_TRUE(btDeleteFile(u"C:\\Inbox\\ro.txt", &error));
  EXPECT_EQ(error, BT_FILE_OK);
  EXPECT_FALSE(btDeleteFile(u"C:\\Inbox\\ro.txt", &error));
  EXPECT_EQ(error, BT_FILE_NOT_FOUND);

  EXPECT_TRUE(btCreateFolder(u"C:\\Inbox\\Sub", &error));
  EXPECT_FALSE(btCreateFolder(u"C:\\Inbox\\Sub", &error));
  EXPECT_EQ(error, BT_FILE_FAILURE);  // already exists
  EXPECT_FALSE(btCreateFolder(u"C:\\Inbox\\S*b", &error));
  EXPECT_EQ(error, BT_FILE_BAD_NAME);
  WriteFile(u"C:\\Inbox\\Sub\\x.txt");
  EXPECT_FALSE(btRemoveFolder(u"C:\\Inbox\\Sub", &error));
  EXPECT_EQ(error, BT_FILE_FOLDER_NOT_EMPTY);

  // The rename also moves the file to another folder, and it empties Sub, without which the
  // removal below would fail again with BT_FILE_FOLDER_NOT_EMPTY.
  EXPECT_TRUE(btRenameFile(u"C:\\Inbox\\Sub\\x.txt", u"C:\\Inbox\\y.txt", &error));
  EXPECT_EQ(error, BT_FILE_OK);
  EXPECT_TRUE(btIsFile(u"C:\\Inbox\\y.txt"));
  SetFileAttributesW(u"C:\\Inbox\\Sub", FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(btRemoveFolder(u"C:\\Inbox\\Sub", &error));
  // 3 + 270 + 6 characters make 279, over 260, so the new path decides the code. The short path
  // under C:\Nowhere fails with plain "not found".
  const std::u16string longTarget = u"C:\\" + std::u16string(270, u'z') + u"\\y.txt";
  EXPECT_FALSE(btRenameFile(u"C:\\Inbox\\y.txt", longTarget.c_str(), &error));
  EXPECT_EQ(error, BT_FILE_PATH_TOO_LONG);
  EXPECT_FALSE(btRenameFile(u"C:\\Inbox\\y.txt", u"C:\\Nowhere\\y.txt", &error));
  EXPECT_EQ(error, BT_FILE_NOT_FOUND);
}

TEST_F(FileLayer, FileNames) {
  struct Case {
    const char16_t* path;
    DWORD length;
    const char16_t* name;
  };
  // Whichever separator comes last wins, whatever its kind. A colon counts only when there is no
  // separator, and then the first one does, so "a:b:c" gives "b:c". A length of 4 leaves room for
  // three characters and the terminator.
  const Case cases[] = {
      {u"dir/sub\\file.txt", 260, u"file.txt"}, {u"dir\\sub/file.txt", 260, u"file.txt"},
      {u"C:file.txt", 260, u"file.txt"},        {u"file.txt", 260, u"file.txt"},
      {u"file.txt", 4, u"fil"},                 {u"C:\\dir\\", 260, u""},
      {u"a:b:c", 260, u"b:c"},
  };
  for (const Case& c : cases) {
    // The '#' shows that an empty name is really written: for "C:\dir\" it must be replaced by the
    // terminator.
    WCHAR name[260] = {u'#'};
    DWORD length = c.length;
    btGetFileName(c.path, name, &length);
    EXPECT_EQ(std::u16string(name), c.name) << platform::text::Utf16ToUtf8(c.path);
    EXPECT_EQ(length, std::u16string(c.name).size());
  }
}

TEST_F(FileLayer, AppendPath) {
  struct Case {
    const char16_t* path;
    const char16_t* component;
    const char16_t* result;
  };
  // Only one separator is dropped from the component, so "\\two" keeps its second one and the
  // result has two in a row. An empty path gets no separator and keeps the component's own.
  const Case cases[] = {
      {u"C:\\dir\\", u"\\name\\", u"C:\\dir\\name"}, {u"", u"\\name", u"\\name"},
      {u"C:\\dir", u"name", u"C:\\dir\\name"},       {u"C:\\dir/", u"/name", u"C:\\dir/name"},
      {u"C:\\dir", u"", u"C:\\dir"},                 {u"", u"C:\\root\\", u"C:\\root"},
      {u"C:\\dir", u"\\\\two", u"C:\\dir\\\\two"},
  };
  for (const Case& c : cases) {
    WCHAR buffer[64];
    std::u16string(c.path).copy(buffer, 63);
    // The string's copy member writes no terminator, so it is added by hand.
    buffer[std::u16string(c.path).size()] = 0;
    EXPECT_TRUE(btAppendPath(buffer, 64, c.component));
    EXPECT_EQ(std::u16string(buffer), c.result) << platform::text::Utf16ToUtf8(c.component);
  }
  // A result that would not fit is refused and changes nothing.
  WCHAR small[8] = u"C:\\ab";
  // "C:\ab\cdef" needs 10 characters and a terminator, too many for 8. Appending "c" needs 7 + 1
  // and fills the buffer exactly.
  EXPECT_FALSE(btAppendPath(small, 8, u"cdef"));
  EXPECT_EQ(std::u16string(small), u"C:\\ab");
  EXPECT_TRUE(btAppendPath(small, 8, u"c"));
  EXPECT_EQ(std::u16string(small), u"C:\\ab\\c");
}

TEST_F(FileLayer, ParentPaths) {
  struct Case {
    const char16_t* path;
    const char16_t* parent;  // null: none
  };
  // "a" has a parent that is empty, which differs from having none, so the optional must hold a
  // value there.
  const Case cases[] = {{u"C:\\a\\b", u"C:\\a"}, {u"C:\\a", u"C:\\"}, {u"\\a", u"\\"}, {u"C:a", u"C:"},
                        {u"a", u""},             {u"C:\\", nullptr},  {u"\\", nullptr}, {u"", nullptr}};
  for (const Case& c : cases) {
    const auto parent = BtParentPath(c.path);
    if (c.parent)
      EXPECT_EQ(parent, std::u16string(c.parent)) << platform::text::Utf16ToUtf8(c.path);
    else
      EXPECT_FALSE(parent) << platform::text::Utf16ToUtf8(c.path);
  }
}

TEST_F(FileLayer, OpeningIsTracedAtTheServerCoresInformationLevel) {
  SetDword(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", "TarnwellTrace", 1);
  SetDword(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", "btcom_trace_level", 4);
  // The settings are in place before the trace is reset and initialised, and the output is cleared
  // last, so that only the two calls below are counted.
  trace::testing::Reset();
  TraceInit();
  platform::kernel::ClearDebugOutput();
  OpenError(u"C:\\Inbox\\none.txt");
  BYTE error = 0;
  btRenameFile(u"C:\\Inbox\\none.txt", u"C:\\Inbox\\other.txt", &error);
  const auto lines = platform::kernel::DebugOutput();
  // Runs before the assertions because a failing ASSERT_EQ leaves the test at once and would keep
  // tracing set up for later tests.
  trace::testing::Reset();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "btOpenFile failed (err=9) - opening C:\\Inbox\\none.txt\n");
  EXPECT_EQ(lines[1], "btRenameFile failed (err=9)\n");
}

}  // namespace
}  // namespace tarnwell
