/*
 * Checks the mapping twice over: ResolvePath directly, through a table of paths, and then through
 * the Win32 calls that rest on it. The tests create entries in one spelling and ask for them in
 * another, so a lookup that minded case would fail. Comparing with Drive() shows where an entry
 * really lies on the host.
 */
#include "platform/files/path_map.h"

#include <unistd.h>

#include "platform/files/files_fixture.h"

namespace platform::files {
namespace {

using PathMapTest = testing::FilesTest;

// A null host means that the place is not compared. For a row that expects an error, exists and
// host are ignored.
struct MapCase {
  std::u16string path;
  DWORD error;
  bool exists;
  const char* host;  // below drive_c, when found
};

TEST_F(PathMapTest, MapsWindowsPathsOntoTheDrive) {
  MakeFolder(u"C:\\Data");
  MakeFolder(u"C:\\Data\\Sub");
  MakeFile(u"C:\\Data\\File.TXT");
  // With the terminator these 259 characters fill MAX_PATH exactly, so one more fails. The
  // verbatim row adds four instead: it is free of the path limit, and 251 + 4 = 255 units is just
  // the longest component allowed.
  const std::u16string deep = u"C:\\Data\\" + std::u16string(251, u'x');  // 259 characters: the most
  // "File.TXT\x" fails because a file stands where the walk needs a folder. "Data/File.TXT" after
  // "\\?\" is one single component there, and the slash in it is a reserved character.
  const MapCase cases[] = {
      {u"C:\\data\\file.txt", ERROR_SUCCESS, true, "Data/File.TXT"},
      {u"c:/DATA/SUB", ERROR_SUCCESS, true, "Data/Sub"},
      {u"\\Data\\Sub\\..\\File.txt", ERROR_SUCCESS, true, "Data/File.TXT"},
      {u"C:\\..\\..\\Data", ERROR_SUCCESS, true, "Data"},
      {u"\\\\?\\C:\\Data\\File.TXT", ERROR_SUCCESS, true, "Data/File.TXT"},
      {u"C:\\Data\\file.txt. .", ERROR_SUCCESS, true, "Data/File.TXT"},
      {u"C:\\Data\\New File.txt", ERROR_SUCCESS, false, "Data/New File.txt"},
      {u"C:\\", ERROR_SUCCESS, true, nullptr},
      {u"C:\\Missing\\x.txt", ERROR_PATH_NOT_FOUND, false, nullptr},
      {u"C:\\Data\\File.TXT\\x", ERROR_PATH_NOT_FOUND, false, nullptr},
      {u"D:\\Data", ERROR_PATH_NOT_FOUND, false, nullptr},
      {u"C:\\Data\\a<b", ERROR_INVALID_NAME, false, nullptr},
      {u"C:\\Data\\a|b", ERROR_INVALID_NAME, false, nullptr},
      {u"C:\\Data\\a\"b", ERROR_INVALID_NAME, false, nullptr},
      {u"C:\\Data\\a:b", ERROR_INVALID_NAME, false, nullptr},
      {u"C:\\Data\\a*b", ERROR_INVALID_NAME, false, nullptr},
      {u"C:\\Data\\a?b", ERROR_INVALID_NAME, false, nullptr},
      {u"C:\\Data\\a\tb", ERROR_INVALID_NAME, false, nullptr},
      {u"\\\\?\\C:\\Data\\..\\x", ERROR_INVALID_NAME, false, nullptr},
      {u"\\\\?\\C:\\Data/File.TXT", ERROR_INVALID_NAME, false, nullptr},
      {u"\\\\server\\share\\x", ERROR_BAD_NETPATH, false, nullptr},
      {u"\\\\?\\UNC\\server\\share\\x", ERROR_BAD_NETPATH, false, nullptr},
      {deep, ERROR_SUCCESS, false, nullptr},
      {deep + u"y", ERROR_PATH_NOT_FOUND, false, nullptr},  // 260
      {u"\\\\?\\" + deep + u"yyyy", ERROR_SUCCESS, false, nullptr},
      {u"", ERROR_PATH_NOT_FOUND, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    HostPath out;
    ASSERT_EQ(ResolvePath(c.path, PathUse::kFile, &out), c.error);
    if (c.error != ERROR_SUCCESS) continue;
    EXPECT_EQ(out.exists, c.exists);
    if (c.host) {
      EXPECT_EQ(out.host, Drive() / c.host);
    }
  }
}

TEST_F(PathMapTest, CreateDirectoryHasTheShorterLimit) {
  // 3 + 244 = 247 characters, 248 with the terminator, which is exactly the limit for creating a
  // folder.
  std::u16string path = u"C:\\" + std::u16string(244, u'd');  // 247 characters
  EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  path += u'e';
  EXPECT_FALSE(CreateDirectoryW(path.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  // The same 248 characters pass in verbatim form, where only the component limit counts: 245
  // units against 255.
  EXPECT_TRUE(CreateDirectoryW((u"\\\\?\\" + path).c_str(), nullptr));
}

TEST_F(PathMapTest, RelativePathsFollowTheCurrentDirectory) {
  MakeFolder(u"C:\\Work");
  // The folder is "Work" on disk, but the current directory keeps the caller's "work", with the
  // drive letter in upper case and the final separator gone.
  EXPECT_TRUE(SetCurrentDirectoryW(u"c:\\work\\"));
  WCHAR current[MAX_PATH];
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, current), 7u);
  EXPECT_EQ(std::u16string(current), u"C:\\work");
  MakeFile(u"notes.txt", "x");
  // The stored "work" is looked up without case again, so the new file lands in the existing
  // "Work" and not in a second folder.
  EXPECT_TRUE(std::filesystem::exists(Drive() / "Work" / "notes.txt"));
  EXPECT_NE(GetFileAttributesW(u"..\\Work\\NOTES.TXT"), INVALID_FILE_ATTRIBUTES);

  // An existing file gives ERROR_DIRECTORY, a missing final component ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Work\\notes.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Nowhere"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // "C:\work" has 7 characters, so 8 are needed; this also shows that the two failed calls left
  // the directory as it was.
  EXPECT_EQ(GetCurrentDirectoryW(3, current), 8u);  // the size needed, terminator included
}

TEST_F(PathMapTest, LinksMayNotLeaveTheDrive) {
  MakeFolder(u"C:\\Inside");
  MakeFile(u"C:\\Inside\\a.txt", "in");
  auto outside = platform::testing::MakeTempDir("outside");
  std::filesystem::create_directory_symlink(outside, Drive() / "Escape");
  std::filesystem::create_directory_symlink(Drive() / "Inside", Drive() / "Alias");
  // The test creates no secret.txt, yet the error is not "not found": the walk stops at the link,
  // before the last name is looked up.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Escape\\secret.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileW(u"C:\\escape\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // CREATE_NEW must not have left a file behind the link.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_EQ(ReadAll(u"C:\\alias\\A.TXT"), "in");
  std::filesystem::remove_all(outside);
}

}  // namespace
}  // namespace platform::files
