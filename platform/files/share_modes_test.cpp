// Sharing decided between processes of one machine: a file held by another program refuses the
// opens its share mode excludes, and is free again once that program lets it go or dies.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/files/files_fixture.h"
#include "platform/testing/child_process.h"

namespace platform::files {
namespace {

using platform::testing::ChildProcess;

class ShareBetweenProcesses : public testing::FilesTest {
 protected:
  // Starts a program holding path with the given access and share mode; its first line says
  // whether it got the file.
  std::unique_ptr<ChildProcess> Hold(const std::string& path, DWORD access, DWORD share, std::string* said) {
    platform::testing::ChildOptions options;
    options.environment.push_back({"PLATFORM_ROOT", machine_.root().string()});
    std::string error;
    char accessText[16], shareText[16];
    std::snprintf(accessText, sizeof accessText, "%x", static_cast<unsigned>(access));
    std::snprintf(shareText, sizeof shareText, "%x", static_cast<unsigned>(share));
    auto holder = ChildProcess::Start({SHARE_HOLDER, path, accessText, shareText}, options, &error);
    EXPECT_TRUE(holder) << error;
    if (!holder) return nullptr;
    auto line = holder->WaitLine("", platform::testing::kReadyMs);
    EXPECT_TRUE(line) << holder->Describe();
    *said = line.value_or("");
    return holder;
  }

  static DWORD OpenError(DWORD access, DWORD share) {
    HANDLE h = CreateFileW(u"C:\\held.txt", access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return ERROR_SUCCESS;
  }
};

TEST_F(ShareBetweenProcesses, AnotherProgramsOpenDecidesWhatThisOneMayDo) {
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Case {
    const char* what;
    DWORD heldAccess, heldShare;  // the other program's open
    DWORD access, share;          // this one's
    DWORD expected;
  };
  const std::vector<Case> cases = {
      {"both read, both share reading", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, ERROR_SUCCESS},
      {"held unshared", GENERIC_READ, 0, GENERIC_READ, kAll, ERROR_SHARING_VIOLATION},
      {"writer excluded by a reader", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kAll, ERROR_SHARING_VIOLATION},
      {"reader that would exclude the writer", GENERIC_WRITE, kAll, GENERIC_READ, FILE_SHARE_READ,
       ERROR_SHARING_VIOLATION},
      {"writers sharing writing", GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, ERROR_SUCCESS},
      {"attributes only take no part", GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, ERROR_SUCCESS},
      {"delete needs delete sharing", GENERIC_READ, FILE_SHARE_READ, DELETE, kAll, ERROR_SHARING_VIOLATION},
  };
  MakeFile(u"C:\\held.txt", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string said;
    auto holder = Hold("C:\\held.txt", c.heldAccess, c.heldShare, &said);
    ASSERT_TRUE(holder);
    ASSERT_EQ(said, "held");
    EXPECT_EQ(OpenError(c.access, c.share), c.expected);
    holder->CloseInput();
    ASSERT_TRUE(holder->WaitExit(platform::testing::kReadyMs));
    EXPECT_EQ(OpenError(c.access, c.share), ERROR_SUCCESS) << "free once the program closed it";
  }
}

TEST_F(ShareBetweenProcesses, AFileHeldHereIsRefusedThereAndDeletionWaitsForAKilledHolder) {
  MakeFile(u"C:\\held.txt", "x");
  HANDLE mine = CreateFileW(u"C:\\held.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  std::string said;
  auto refused = Hold("C:\\held.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &said);
  ASSERT_TRUE(refused);
  EXPECT_EQ(said, "failed " + std::to_string(ERROR_SHARING_VIOLATION));
  refused->Stop();
  CloseHandle(mine);

  auto holder = Hold("C:\\held.txt", GENERIC_READ, FILE_SHARE_READ, &said);
  ASSERT_TRUE(holder);
  ASSERT_EQ(said, "held");
  EXPECT_FALSE(DeleteFileW(u"C:\\held.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileW(u"C:\\held.txt", u"C:\\moved.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  kill(holder->pid(), SIGKILL);
  ASSERT_TRUE(holder->WaitExit(platform::testing::kReadyMs));
  EXPECT_TRUE(DeleteFileW(u"C:\\held.txt")) << GetLastError();
}

}  // namespace
}  // namespace platform::files
