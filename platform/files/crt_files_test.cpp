/*
 * Exercises the crt:: file calls on the fixture's drive and checks return values, errno and the
 * last error. Files are prepared and inspected by other routes, the fixture's MakeFile and ReadAll
 * or the Win32 calls, so the stored bytes show what a text stream did to them. Steps within a test
 * build on each other: a file made, renamed or marked read-only early on is what later lines
 * expect to find.
 */
#include "platform/files/crt_files.h"

#include <cerrno>
#include <cstring>

#include "platform/files/files_fixture.h"

namespace platform::files {
namespace {

using CrtFilesTest = testing::FilesTest;

// Name matching and translation are tested together: NOTES.TXT must find notes.txt, and ReadAll
// shows the bytes as stored, 10 for the 8 written.
TEST_F(CrtFilesTest, TextAndBinaryStreams) {
  FILE* f = crt::fopen("C:\\notes.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("one\ntwo\n", f);
  std::fclose(f);
  EXPECT_EQ(ReadAll(u"C:\\NOTES.TXT"), "one\r\ntwo\r\n");

  f = crt::_wfopen(u"C:\\notes.txt", u"r");
  ASSERT_NE(f, nullptr);
  char line[32];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "one\n");
  std::fclose(f);

  f = crt::fopen("C:\\notes.txt", "rb");
  std::size_t n = std::fread(line, 1, sizeof line, f);
  EXPECT_EQ(std::string(line, n), "one\r\ntwo\r\n");
  std::fclose(f);

  f = crt::fopen("C:\\notes.txt", "a");
  std::fputs("three\n", f);
  std::fclose(f);
  // The literal is split after \x1A because a hex escape takes in all hex digits that follow:
  // joined, the 'a' of "after" would become part of it. Of the 10 bytes only "a\nb" may come back:
  // "\r\n" shrinks to one character and reading stops at index 4.
  MakeFile(u"C:\\z.txt", std::string("a\r\nb\x1A" "after"));
  f = crt::fopen("C:\\z.txt", "rt");
  n = std::fread(line, 1, sizeof line, f);
  EXPECT_EQ(std::string(line, n), "a\nb");  // Ctrl-Z ends a text file
  std::fclose(f);
  EXPECT_EQ(ReadAll(u"C:\\notes.txt"), "one\r\ntwo\r\nthree\r\n");
}

TEST_F(CrtFilesTest, FailuresSetErrnoAndTheLastError) {
  struct Case {
    const char* path;
    const char* mode;
    int error;
    DWORD lastError;
  };
  MakeFile(u"C:\\ro.txt", "r");
  SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY);
  MakeFolder(u"C:\\Folder");
  // ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND both map to ENOENT, so only the last error tells
  // a missing file from a missing folder. With "wx" existence is reported ahead of the read-only
  // attribute.
  const Case cases[] = {
      {"C:\\missing.txt", "r", ENOENT, ERROR_FILE_NOT_FOUND},
      {"C:\\Nowhere\\x.txt", "w", ENOENT, ERROR_PATH_NOT_FOUND},
      {"C:\\ro.txt", "w", EACCES, ERROR_ACCESS_DENIED},
      {"C:\\ro.txt", "a", EACCES, ERROR_ACCESS_DENIED},
      {"C:\\ro.txt", "wx", EEXIST, ERROR_FILE_EXISTS},
      {"C:\\Folder", "r", EACCES, ERROR_ACCESS_DENIED},
      {"C:\\bad?name.txt", "w", EINVAL, ERROR_INVALID_NAME},
      {"C:\\x.txt", "q", EINVAL, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.mode);
    // Cleared for each case, so a value left by the case before cannot pass for this one's.
    errno = 0;
    SetLastError(0);
    EXPECT_EQ(crt::fopen(c.path, c.mode), nullptr);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(GetLastError(), c.lastError);
  }
  FILE* f = crt::fopen("C:\\ro.txt", "r");
  EXPECT_NE(f, nullptr);
  std::fclose(f);
}

TEST_F(CrtFilesTest, OpenStreamsShareAsOnWindows) {
  FILE* f = crt::fopen("C:\\open.txt", "w");
  ASSERT_NE(f, nullptr);
  FILE* reader = crt::fopen("C:\\open.txt", "r");  // others may read and write
  EXPECT_NE(reader, nullptr);
  std::fclose(reader);
  // Open grants read and write sharing without FILE_SHARE_DELETE, so deletion meets
  // ERROR_SHARING_VIOLATION (32), which ErrnoFromWinError turns into EACCES through its range.
  EXPECT_EQ(crt::remove("C:\\open.txt"), -1);  // but not delete
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  std::fclose(f);
  EXPECT_EQ(crt::remove("C:\\open.txt"), 0);
}

TEST_F(CrtFilesTest, NameCalls) {
  EXPECT_EQ(crt::_mkdir("C:\\M"), 0);
  EXPECT_EQ(crt::_wmkdir(u"C:\\m"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  MakeFile(u"C:\\M\\f.txt", "f");
  EXPECT_EQ(crt::_rmdir("C:\\M"), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(crt::_access("C:\\m\\F.TXT", 0), 0);
  EXPECT_EQ(crt::_access("C:\\m\\F.TXT", 6), 0);
  SetFileAttributesW(u"C:\\M\\f.txt", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(crt::_waccess(u"C:\\M\\f.txt", 2), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(crt::_access("C:\\M\\none.txt", 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A read-only file may be renamed, and the attribute goes along: the removal of g.txt below
  // fails for that reason.
  EXPECT_EQ(crt::rename("C:\\M\\f.txt", "C:\\M\\g.txt"), 0);
  MakeFile(u"C:\\M\\h.txt");
  EXPECT_EQ(crt::_wrename(u"C:\\M\\h.txt", u"C:\\M\\G.txt"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(crt::remove("C:\\M\\g.txt"), -1);  // read-only
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(crt::_wremove(u"C:\\M\\nothing"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(CrtFilesTest, StatusOfPathsAndOfOpenStreams) {
  MakeFile(u"C:\\status.txt", "12345");
  constexpr std::int64_t kJune2009 = 1243857600;  // 2009-06-01 12:00:00 UTC
  // Seconds since 1601 times 10,000,000: 12,888,331,200 seconds give 128,883,312,000,000,000
  // ticks, split into two 32-bit halves for the FILETIME.
  const std::uint64_t ticks = (kJune2009 + 11644473600ull) * 10000000ull;
  const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = CreateFileW(u"C:\\status.txt", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);

  struct crt::_stat64i32 st {};
  ASSERT_EQ(crt::_stat("C:\\status.txt", &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_mtime64, kJune2009);
  EXPECT_EQ(st.st_mode, crt::_S_IFREG | crt::_S_IREAD | crt::_S_IWRITE);
  EXPECT_EQ(st.st_dev, 2u);
  struct crt::_stat64i32 wide {};
  ASSERT_EQ(crt::_wstat(u"C:\\STATUS.TXT", &wide), 0);
  EXPECT_EQ(wide.st_mtime64, kJune2009);

  FILE* f = crt::_wfopen(u"C:\\status.txt", u"rb");
  ASSERT_NE(f, nullptr);
  const int fd = crt::_fileno(f);
  ASSERT_GE(fd, 0);
  struct crt::_stat64i32 open {};
  ASSERT_EQ(crt::_fstat(fd, &open), 0);
  EXPECT_EQ(open.st_size, 5);
  EXPECT_EQ(open.st_mtime64, kJune2009);
  std::fclose(f);
  EXPECT_EQ(crt::_fstat(fd, &open), -1);
  EXPECT_EQ(errno, EBADF);
  // stdout is a host stream that did not come from Open, so the table has no entry for it.
  EXPECT_EQ(crt::_fileno(stdout), -1);
  EXPECT_EQ(errno, EINVAL);

  ASSERT_TRUE(SetFileAttributesW(u"C:\\status.txt", FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(crt::_stat("C:\\status.txt", &st), 0);
  EXPECT_EQ(st.st_mode, crt::_S_IFREG | crt::_S_IREAD);
  ASSERT_EQ(crt::_stat("C:\\Windows", &st), 0);
  EXPECT_EQ(st.st_mode & crt::_S_IFDIR, crt::_S_IFDIR);
  EXPECT_EQ(crt::_stat("C:\\missing.txt", &st), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace platform::files
