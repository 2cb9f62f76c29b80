// Services started on first use, the socket paths they listen on, and the file locks that keep
// their starts apart.
#include "platform/base/local_service.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/file_lock_testing.h"
#include "platform/testing/temp_machine.h"
#include "platform/testing/watched_process.h"

namespace {

namespace fs = std::filesystem;

// The process id the test service answers a connection with; 0 when it answers nothing.
pid_t ServicePid(int fd) {
  // Read byte by byte up to the newline, the end of the stream or an error. "1234\n" gives 1234;
  // text that does not start with a number would make std::stol throw.
  std::string text;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') text += c;
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

// Gives each test a temporary folder and a spec that starts the test child in it, and ends a
// service still listening there afterwards.
class LocalServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The inner "service" folder is not made here: ConnectLocalService makes it with the lock file
    // and sets its mode only when it is new, which the first test checks.
    folder_ = platform::testing::MakeTempDir("local-service") / "service";
    spec_.socket = folder_ / "test.sock";
    spec_.program = LOCAL_SERVICE_TEST_CHILD;
    spec_.arguments = {"--socket", spec_.socket.string()};
    spec_.log = folder_ / "test.log";
    spec_.lock = folder_ / "start.lock";
  }
  void TearDown() override {
    // ConnectLocalSocket never starts a program, so a test without a running service does not get
    // one here just to end it. The child ends when it reads 'q'.
    const int fd = platform::ConnectLocalSocket(spec_.socket);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t n = write(fd, "q", 1);
      close(fd);
    }
    std::error_code ec;
    // The temporary folder is one level above folder_, so the parent is what has to go.
    fs::remove_all(folder_.parent_path(), ec);
  }

  // Connects (starting the service when needed) and tells which process answered.
  pid_t Use() {
    std::string error;
    const int fd = platform::ConnectLocalService(spec_, &error);
    EXPECT_GE(fd, 0) << error;
    // EXPECT_GE records the failure but does not leave the function. The 0 returned then fails the
    // callers' checks for a pid above 0.
    if (fd < 0) return 0;
    const pid_t pid = ServicePid(fd);
    close(fd);
    return pid;
  }

  fs::path folder_;
  platform::LocalServiceSpec spec_;
};

TEST_F(LocalServiceTest, FirstUseStartsTheServiceInAPrivateFolderAndLaterUsesFindIt) {
  const pid_t first = Use();
  ASSERT_GT(first, 0);
  EXPECT_EQ(Use(), first);
  struct stat info{};
  ASSERT_EQ(stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(spec_.socket.c_str(), &info), 0);
  // The mask 0077 picks the bits of group and others; the owner's bits are left open.
  EXPECT_EQ(info.st_mode & 0077, 0u) << "the socket is its owner's only";
  std::string error;
  EXPECT_TRUE(platform::EnsureLocalService(spec_, &error)) << error;
  EXPECT_EQ(Use(), first);
}

TEST_F(LocalServiceTest, AKilledServiceIsStartedAgainOnTheNextUse) {
  const pid_t first = Use();
  ASSERT_GT(first, 0);
  // SIGKILL cannot be handled, so the service has no chance to remove its socket file.
  ASSERT_EQ(kill(first, SIGKILL), 0);
  // Its socket file stays behind and refuses connections.
  for (int fd; (fd = platform::ConnectLocalSocket(spec_.socket)) >= 0;) {
    // kill may return before the process has gone, and until then connections can still succeed.
    // The loop goes on until one fails, so that Use cannot reach the dying service.
    close(fd);
    std::this_thread::yield();
  }
  ASSERT_TRUE(fs::exists(spec_.socket));
  const pid_t second = Use();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
}

TEST_F(LocalServiceTest, UsesAtOnceStartOneService) {
  std::vector<pid_t> seen(6);
  std::vector<std::thread> users;
  // Each thread writes its own element and the vector keeps its size, so no lock is needed.
  // Threads that find no listener queue for the start lock, and ConnectLocalService tries the
  // socket again once it holds the lock, so later ones find the service the first one started.
  for (auto& pid : seen) users.emplace_back([&pid, this] { pid = Use(); });
  for (auto& user : users) user.join();
  ASSERT_GT(seen[0], 0);
  for (pid_t pid : seen) EXPECT_EQ(pid, seen[0]);
}

TEST_F(LocalServiceTest, StopEndsTheServingProcessAndThenFindsNothingToStop) {
  const pid_t pid = Use();
  ASSERT_GT(pid, 0);
  // The watch begins while the service is still alive, before the stop that is to end it.
  platform::testing::WatchedProcess service(pid);
  std::string error;
  EXPECT_TRUE(platform::StopLocalService(spec_.socket, 30000, &error)) << error;
  EXPECT_TRUE(service.WaitEnd(0)) << "it returned before the service had ended";
  // Its socket file, left behind, refuses; a path never served does not exist.
  EXPECT_TRUE(platform::StopLocalService(spec_.socket, 30000, &error)) << error;
  EXPECT_TRUE(platform::StopLocalService(folder_ / "never.sock", 30000, &error)) << error;
}

TEST_F(LocalServiceTest, AProgramThatNeverListensIsAnErrorNamingItsLog) {
  struct Case {
    const char* what;
    fs::path program;
  };
  // Neither case waits out startWaitMs. /bin/true closes the ready descriptor by ending, and a
  // failed execv does so through _exit(127); poll then wakes up. StartProgram returns true both
  // times, and the connection tried after it is what fails.
  const Case cases[] = {{"ends at once", "/bin/true"}, {"does not exist", folder_ / "missing-program"}};
  for (const auto& c : cases) {
    spec_.program = c.program;
    std::string error;
    EXPECT_LT(platform::ConnectLocalService(spec_, &error), 0) << c.what;
    EXPECT_NE(error.find(spec_.log.string()), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(platform::EnsureLocalService(spec_, &error)) << c.what;
  }
  // What the program said before it ended comes with the error: its machine may be gone by the
  // time the message is read.
  spec_.program = "/bin/sh";
  // The shell takes the added "--ready-fd N" as $0 and $1 of the command, so they do not disturb
  // the echo. Its stderr goes to the log.
  spec_.arguments = {"-c", "echo cannot reach the air >&2"};
  std::string error;
  EXPECT_LT(platform::ConnectLocalService(spec_, &error), 0);
  // The log is opened for appending, and the message is expected right after the heading. This
  // holds because the programs run before it wrote nothing.
  EXPECT_NE(error.find("its log ends:\ncannot reach the air"), std::string::npos) << error;
}

// A service that starts a program and then ends before it is ready is seen to end at once: the
// program it started does not hold the service's ready descriptor. (Were it held, this test would
// wait the ten minutes that the start is given.)
TEST_F(LocalServiceTest, AServiceThatEndsBeforeItIsReadyIsSeenToEndThoughItsProgramLivesOn) {
  // The child reads its arguments in pairs, so the flag needs a value; the "1" itself is not
  // looked at.
  spec_.arguments.insert(spec_.arguments.end(), {"--fail-after-start", "1"});
  spec_.startWaitMs = 600000;
  std::string error;
  EXPECT_LT(platform::ConnectLocalService(spec_, &error), 0);
  // The child prints "sleeper PID" to its log, and the end of the log is part of the error.
  // "sleeper " has 8 characters, so the number starts at at + 8 and std::stol stops at the
  // newline.
  const std::size_t at = error.find("sleeper ");
  ASSERT_NE(at, std::string::npos) << error;
  const pid_t sleeper = static_cast<pid_t>(std::stol(error.substr(at + 8)));
  ASSERT_GT(sleeper, 0);
  // The sleeper would otherwise live on for its 900 seconds, as TearDown ends only the service.
  kill(sleeper, SIGKILL);
}

TEST_F(LocalServiceTest, SocketsDeeperThanAnAddressHoldsAreReached) {
  // A Unix socket address on Linux holds a path of about 108 bytes, so 200 characters cannot fit.
  fs::path deep = folder_;
  while (deep.string().size() < 200) deep /= "a-rather-long-folder-name";
  // ConnectLocalService makes only the folder of the lock file, which stays in folder_; the
  // socket's deeper folder must exist already.
  fs::create_directories(deep);
  spec_.socket = deep / "test.sock";
  // The arguments hold the old path as text and do not follow spec_.socket.
  spec_.arguments = {"--socket", spec_.socket.string()};
  EXPECT_GT(Use(), 0);
}

TEST_F(LocalServiceTest, ListeningReplacesAStaleSocketFile) {
  fs::create_directories(folder_);
  std::string error;
  const int first = platform::ListenLocalSocket(spec_.socket, &error);
  ASSERT_GE(first, 0) << error;
  // Closing the descriptor does not remove the file, which leaves the same state as a killed
  // service.
  close(first);
  EXPECT_LT(platform::ConnectLocalSocket(spec_.socket), 0);
  const int second = platform::ListenLocalSocket(spec_.socket, &error);
  ASSERT_GE(second, 0) << error;
  const int client = platform::ConnectLocalSocket(spec_.socket);
  EXPECT_GE(client, 0);
  close(client);
  close(second);
  EXPECT_LT(platform::ListenLocalSocket("", &error), 0);
  EXPECT_FALSE(error.empty());
}

TEST_F(LocalServiceTest, OneServiceClaimsItsPlace) {
  fs::create_directories(folder_);
  EXPECT_TRUE(platform::ClaimLocalService(folder_ / "served.lock"));
  // flock locks belong to the open file, not to the process, so a second open in this same process
  // is refused as another service would be. The first descriptor stays open until the test program
  // ends.
  EXPECT_FALSE(platform::ClaimLocalService(folder_ / "served.lock"));
  // O_CREAT makes the file but not a missing folder, so open itself fails here.
  EXPECT_FALSE(platform::ClaimLocalService(folder_ / "missing" / "served.lock"));
}

TEST(UnixSocket, APeerOfThisAccountIsNamed) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // This process made both ends, so the peer is the process itself.
  EXPECT_EQ(platform::OwnAccountPeer(ends[0]), getpid());
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(platform::OwnAccountPeer(-1), std::nullopt);
}

TEST_F(LocalServiceTest, FileLocksExcludeAsAsked) {
  fs::create_directories(folder_);
  const fs::path path = folder_ / "some.lock";
  {
    platform::FileLock missing(path, platform::FileLock::kExclusive, platform::FileLock::kOnlyIfPresent);
    EXPECT_FALSE(missing.held());
    EXPECT_FALSE(fs::exists(path));
  }
  {
    platform::FileLock exclusive(path);
    ASSERT_TRUE(exclusive.held());
    // A shared lock is the weaker request, so its refusal shows that the lock held is exclusive.
    EXPECT_FALSE(platform::testing::FileLockFree(path, LOCK_SH));
  }
  // An exclusive lock is possible only when nobody holds the file, so this shows that the end of
  // the block released it.
  EXPECT_TRUE(platform::testing::FileLockFree(path, LOCK_EX));
  {
    platform::FileLock shared(path, platform::FileLock::kShared);
    ASSERT_TRUE(shared.held());
    EXPECT_TRUE(platform::testing::FileLockFree(path, LOCK_SH));
    EXPECT_FALSE(platform::testing::FileLockFree(path, LOCK_EX));
  }
}

}  // namespace
