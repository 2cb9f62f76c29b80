#include <memory>
#include <string>

#include "platform/files/files_fixture.h"
#include "platform/kernel/stream_objects.h"
#include "platform/kernel/sync_objects.h"

namespace platform::files {
namespace {

using FileCallsTest = testing::FilesTest;

TEST_F(FileCallsTest, CreationDispositionsAndTheirErrors) {
  HANDLE h = CreateFileW(u"C:\\d.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
  EXPECT_EQ(CreateFileW(u"C:\\D.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  MakeFile(u"C:\\d.txt", "content");
  h = CreateFileW(u"C:\\d.txt", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 7u);
  CloseHandle(h);
  h = CreateFileW(u"C:\\d.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);

  EXPECT_EQ(CreateFileW(u"C:\\none.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileW(u"C:\\none\\x.txt", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFileW(u"C:\\d.txt", GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  MakeFolder(u"C:\\Dir");
  EXPECT_EQ(CreateFileW(u"C:\\Dir", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  h = CreateFileW(u"C:\\Dir", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME written{};
  EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
  EXPECT_NE(written.dwHighDateTime, 0u);
  CloseHandle(h);
}

TEST_F(FileCallsTest, ReadWriteSeekAndTruncate) {
  HANDLE h = CreateFileW(u"C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_CURRENT), 6u);
  char buf[16] = {};
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "6789");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // end of file: success, nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);  // 4 GiB + 5
  EXPECT_EQ(high, 1);
  LARGE_INTEGER to{}, at{};
  to.QuadPart = 4;
  EXPECT_TRUE(SetFilePointerEx(h, to, &at, FILE_BEGIN));
  EXPECT_EQ(at.QuadPart, 4);
  EXPECT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 4);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);

  h = CreateFileW(u"C:\\rw.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(h));
  CloseHandle(h);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileCallsTest, SharingModesBetweenHandles) {
  MakeFile(u"C:\\s.txt", "s");
  HANDLE reader = CreateFileW(u"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  HANDLE second = CreateFileW(u"C:\\S.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
  EXPECT_EQ(CreateFileW(u"C:\\s.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(CreateFileW(u"C:\\s.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  HANDLE query = CreateFileW(u"C:\\s.txt", FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(query, INVALID_HANDLE_VALUE);  // no data access: no sharing check
  CloseHandle(query);
  EXPECT_FALSE(DeleteFileW(u"C:\\s.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileW(u"C:\\s.txt", u"C:\\t.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(reader);
  EXPECT_TRUE(DeleteFileW(u"C:\\s.txt"));

  MakeFile(u"C:\\shared.txt", "s");
  HANDLE open = CreateFileW(u"C:\\shared.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(MoveFileW(u"C:\\shared.txt", u"C:\\moved.txt"));
  CloseHandle(open);
}

TEST_F(FileCallsTest, ReadOnlyAttributeIsEnforced) {
  MakeFile(u"C:\\ro.txt", "keep");
  EXPECT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(u"C:\\RO.TXT"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(CreateFileW(u"C:\\ro.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileW(u"C:\\ro.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  MakeFile(u"C:\\other.txt", "x");
  EXPECT_FALSE(MoveFileExW(u"C:\\other.txt", u"C:\\ro.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadAll(u"C:\\ro.txt"), "keep");

  EXPECT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileW(u"C:\\ro.txt"));

  // A read-only folder still takes new files, as on Windows, but cannot be removed.
  MakeFolder(u"C:\\RoDir");
  EXPECT_TRUE(SetFileAttributesW(u"C:\\RoDir", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(u"C:\\RoDir"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  MakeFile(u"C:\\RoDir\\inside.txt");
  EXPECT_TRUE(DeleteFileW(u"C:\\RoDir\\inside.txt"));
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\RoDir"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileCallsTest, AttributesAndTimesSurviveAMove) {
  MakeFile(u"C:\\a.txt", "a");
  EXPECT_TRUE(SetFileAttributesW(u"C:\\a.txt", FILE_ATTRIBUTE_SYSTEM));
  FILETIME created{0x12345678, 0x01C00000};
  HANDLE h = CreateFileW(u"C:\\a.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(SetFileTime(h, &created, nullptr, &created));
  CloseHandle(h);
  EXPECT_TRUE(MoveFileW(u"C:\\a.txt", u"C:\\b.txt"));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\b.txt", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_SYSTEM);
  EXPECT_EQ(data.ftCreationTime.dwLowDateTime, created.dwLowDateTime);
  EXPECT_EQ(data.ftCreationTime.dwHighDateTime, created.dwHighDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, created.dwHighDateTime);
  EXPECT_EQ(data.nFileSizeLow, 1u);

  // Writing marks the file changed since its last backup.
  EXPECT_TRUE(SetFileAttributesW(u"C:\\b.txt", FILE_ATTRIBUTE_NORMAL));
  h = CreateFileW(u"C:\\b.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD n = 0;
  WriteFile(h, "b", 1, &n, nullptr);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"C:\\b.txt"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(FileCallsTest, FoldersMovesAndCopies) {
  MakeFolder(u"C:\\F");
  EXPECT_FALSE(CreateDirectoryW(u"C:\\f", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\No\\F", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  MakeFile(u"C:\\F\\x.txt", "x");
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\F"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\F\\x.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(DeleteFileW(u"C:\\F"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_TRUE(CopyFileW(u"C:\\F\\x.txt", u"C:\\F\\y.txt", TRUE));
  EXPECT_FALSE(CopyFileW(u"C:\\F\\x.txt", u"C:\\F\\Y.TXT", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_FALSE(MoveFileW(u"C:\\F\\x.txt", u"C:\\F\\y.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  MakeFile(u"C:\\F\\x.txt", "newer");
  EXPECT_TRUE(MoveFileExW(u"C:\\F\\x.txt", u"C:\\F\\y.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadAll(u"C:\\F\\y.txt"), "newer");
  EXPECT_TRUE(MoveFileW(u"C:\\F\\y.txt", u"C:\\F\\Y.TXT"));  // a change of case only
  EXPECT_TRUE(std::filesystem::exists(Drive() / "F" / "Y.TXT"));
  EXPECT_FALSE(std::filesystem::exists(Drive() / "F" / "y.txt"));
  EXPECT_TRUE(MoveFileW(u"C:\\F", u"C:\\G"));
  EXPECT_FALSE(MoveFileW(u"C:\\G", u"C:\\G\\Inner"));
  EXPECT_TRUE(DeleteFileW(u"C:\\G\\y.txt"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\g"));
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\g"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileCallsTest, TempFilesAndDiskSpace) {
  WCHAR temp[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, temp);
  EXPECT_EQ(std::u16string(temp, n), u"C:\\Users\\User\\AppData\\Local\\Temp\\");
  WCHAR name[MAX_PATH];
  UINT unique = GetTempFileNameW(temp, u"btx", 0, name);
  ASSERT_NE(unique, 0u);
  EXPECT_EQ(std::u16string(name).rfind(std::u16string(temp) + u"btx", 0), 0u);
  EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
  WCHAR second[MAX_PATH];
  EXPECT_NE(GetTempFileNameW(temp, u"btx", 0, second), 0u);
  EXPECT_NE(std::u16string(name), std::u16string(second));
  EXPECT_EQ(GetTempFileNameW(temp, u"pre", 0x1AB, name), 0x1ABu);
  EXPECT_EQ(std::u16string(name), std::u16string(temp) + u"pre1AB.tmp");
  EXPECT_EQ(GetTempFileNameW(u"C:\\NoSuchFolder", u"x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

  ULARGE_INTEGER available{}, total{}, free{};
  EXPECT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &available, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_GE(free.QuadPart, available.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"C:\\NoSuchFolder\\", &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace platform::files

namespace platform::files {
namespace {

// A stream device whose reads wait for the test and whose writes are taken at once.
class HeldReads final : public platform::kernel::StreamObject {
 public:
  const char* TypeName() const override { return "HeldReads"; }
  BOOL Read(void*, DWORD, DWORD* done) override {
    *done = 0;
    return TRUE;
  }
  BOOL Write(const void*, DWORD size, DWORD* done) override {
    *done = size;
    return TRUE;
  }
  void StartRead(const std::shared_ptr<platform::kernel::IoRequest>& request) override { read = request; }
  std::shared_ptr<platform::kernel::IoRequest> read;
};

// CreateFile hands FILE_FLAG_OVERLAPPED to the device; ReadFile and WriteFile then run overlapped.
TEST_F(FileCallsTest, OverlappedReadsAndWritesOnADevice) {
  std::shared_ptr<HeldReads> device;
  platform::kernel::RegisterDeviceNamespace(u"HELDREADS", [&device](std::u16string_view, DWORD) {
    device = std::make_shared<HeldReads>();
    return device;
  });
  HANDLE h = CreateFileA("\\\\.\\HELDREADS", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  char buffer[8] = {};
  DWORD done = 0;
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &done, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(device->read);
  EXPECT_TRUE(device->read->Complete(ERROR_SUCCESS, 3, "abc"));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &done, FALSE));
  EXPECT_EQ(done, 3u);
  EXPECT_STREQ(buffer, "abc");

  EXPECT_TRUE(WriteFile(h, "hello", 5, &done, &ov));
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(ov.InternalHigh, 5u);
  CloseHandle(event);
  CloseHandle(h);
}

}  // namespace
}  // namespace platform::files
