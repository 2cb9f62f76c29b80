// The registry shared by the processes of a machine: the reg tool and a writer process of the
// tests, one of them killed in the middle of its writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

constexpr ULONGLONG kDeadlineMs = 60000;  // generous: the machine may be loaded

// A program of the build, started on the test's machine; its output (standard output and error)
// is collected on request.
class Child {
 public:
  // Starts the program at once. args[0] has to be a path, since posix_spawn does not search PATH.
  // Call Output() only with captureOutput set.
  Child(const std::filesystem::path& machine, std::vector<std::string> args, bool captureOutput = false) {
    std::vector<std::string> env;
    // An inherited PLATFORM_ROOT is left out, so that the entry added below is the only one and
    // the child cannot pick up another machine.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("PLATFORM_ROOT=", 0) != 0) env.emplace_back(*e);
    env.push_back("PLATFORM_ROOT=" + machine.string());
    // These arrays point into the strings of args and env, so neither vector may change from here
    // until the spawn. Both arrays must end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int out[2] = {-1, -1};
    if (captureOutput) {
      EXPECT_EQ(pipe(out), 0);
      // Both streams share one pipe, so error messages can be looked for in the same text as
      // normal output.
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
      posix_spawn_file_actions_addclose(&actions, out[0]);
    } else {
      // Only standard output is dropped; errors still show in the test's own output.
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << args[0];
    posix_spawn_file_actions_destroy(&actions);
    if (captureOutput) {
      // The parent's copy of the write end has to go, or the read in Output() would never see the
      // end of the file.
      close(out[1]);
      output_ = out[0];
    }
  }
  // Covers a test that an ASSERT ends early: a child not yet waited for is killed and reaped, so
  // none outlives its test.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (output_ >= 0) close(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads the output to its end and waits for the exit status.
  std::string Output() {
    // Call this before Wait(): a child with more output than the pipe holds blocks until it is
    // read, and would never exit.
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = read(output_, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    return all;
  }

  // Gives the exit code, or 128 plus the signal number: a child killed by SIGKILL (9) gives 137.
  // Call it once per child, since pid_ is -1 afterwards and waitpid(-1) waits for any child of the
  // process.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // SIGKILL cannot be caught, so the child gets no chance to finish or undo a write.
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }

 private:
  // Above 0 only while there is a child to reap; the destructor relies on this.
  pid_t pid_ = -1;
  int output_ = -1;
};

class SharedRegistry : public ::testing::Test {
 protected:
  // A missing value reads as 0, which lets a caller poll for a value not written yet. Pass status
  // to tell a failure from a stored 0.
  static DWORD ReadDword(const char* path, const char* name, LSTATUS* status = nullptr) {
    DWORD value = 0, size = 4;
    LSTATUS rc = SHGetValueA(HKEY_CURRENT_USER, path, name, nullptr, &value, &size);
    if (status) *status = rc;
    return rc == ERROR_SUCCESS ? value : 0;
  }

  platform::testing::TempMachine machine_;
};

TEST_F(SharedRegistry, TheToolSeesThisProcesssWritesAndThisProcessSeesTheTools) {
  DWORD value = 0x1234;
  ASSERT_EQ(SHSetValueA(HKEY_CURRENT_USER, "Software\\Shared", "FromTest", REG_DWORD, &value, 4), ERROR_SUCCESS);
  HKEY key = nullptr;
  // This handle stays open while the tool runs, so the reads below show whether it follows changes
  // made by another process.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);

  Child query(machine_.root(), {REG_TOOL, "query", "HKCU\\Software\\Shared", "/v", "FromTest"}, true);
  std::string shown = query.Output();
  EXPECT_EQ(query.Wait(), 0);
  EXPECT_NE(shown.find("FromTest    REG_DWORD    0x1234"), std::string::npos) << shown;

  Child add(machine_.root(), {REG_TOOL, "add", "HKCU\\Software\\Shared", "/v", "FromTool", "/t", "REG_SZ", "/d", "hi"});
  ASSERT_EQ(add.Wait(), 0);
  char text[16];
  DWORD size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(key, "FromTool", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "hi");

  Child remove(machine_.root(), {REG_TOOL, "delete", "HKCU\\Software\\Shared", "/f"});
  ASSERT_EQ(remove.Wait(), 0);
  // The handle outlives its key, and the error must say so: ERROR_FILE_NOT_FOUND would mean that
  // only the value is gone.
  EXPECT_EQ(RegQueryValueExA(key, "FromTool", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(key);
}

TEST_F(SharedRegistry, ToolImportsAndExports) {
  auto file = machine_.root() / "in.reg";
  {
    // The inner block closes the file, so its text is on disk before the tool starts to read it.
    std::ofstream out(file, std::ios::binary);
    out << "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Imported]\r\n\"n\"=dword:00000009\r\n";
  }
  Child import(machine_.root(), {REG_TOOL, "import", file.string()});
  ASSERT_EQ(import.Wait(), 0);
  EXPECT_EQ(ReadDword("Software\\Imported", "n"), 9u);

  auto bad = machine_.root() / "bad.reg";
  { std::ofstream(bad, std::ios::binary) << "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Bad]\r\n\"n\"=dword:xyz\r\n"; }
  Child refused(machine_.root(), {REG_TOOL, "import", bad.string()}, true);
  EXPECT_NE(refused.Output().find("bad.reg:3: a dword needs 1 to 8 hexadecimal digits"), std::string::npos);
  EXPECT_EQ(refused.Wait(), 1);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Bad", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  auto exported = machine_.root() / "out.reg";
  Child exporter(machine_.root(), {REG_TOOL, "export", "HKEY_CURRENT_USER\\Software\\Imported", exported.string()});
  ASSERT_EQ(exporter.Wait(), 0);
  std::ifstream in(exported, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The export starts with the UTF-16 little-endian byte order mark and a two-byte W. The length 4
  // is given because the literal contains a zero byte, at which it would otherwise end.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFEW\0", 4));
}

TEST_F(SharedRegistry, WritersInSeveralProcessesAtOnce) {
  Child first(machine_.root(), {REGISTRY_TEST_CHILD, "count", "first", "150"});
  Child second(machine_.root(), {REGISTRY_TEST_CHILD, "count", "second", "150"});
  HKEY key = nullptr;
  // Any of the three processes may get here first, so the call has to work whether the key exists
  // or not.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (DWORD i = 0; i < 150; ++i) {
    std::string name = "own" + std::to_string(i);
    ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4), ERROR_SUCCESS);
  }
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  // A sample of each writer's values, at i = 0, 37, 74, 111 and 148; the count below covers the
  // rest.
  for (const char* prefix : {"first", "second", "own"})
    for (DWORD i = 0; i < 150; i += 37)
      EXPECT_EQ(ReadDword("Software\\Child", (prefix + std::to_string(i)).c_str()), i) << prefix << i;
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Three writers with 150 names each, none shared: a lost write would make the total smaller.
  EXPECT_EQ(values, 450u);
  RegCloseKey(key);
}

constexpr DWORD kBlobWords = 16384;  // 64 KiB: a value over many pages of the file

// Every blob is there (each was written before the counter passed 4) and holds one sequence
// number throughout, never parts of two writes.
void ExpectWholeBlobs() {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Child", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const char* name : {"blob0", "blob1", "blob2", "blob3"}) {
    // One word more than a blob should have, so a value that is too long by a word shows up as a
    // wrong size. An ASSERT in this function ends only the function, and the calling test goes on.
    std::vector<DWORD> blob(kBlobWords + 1);
    DWORD size = static_cast<DWORD>(blob.size() * 4);
    LSTATUS status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(blob.data()), &size);
    ASSERT_EQ(status, ERROR_SUCCESS) << name;
    ASSERT_EQ(size, kBlobWords * 4) << name;
    // Comparing with the first word is enough: a blob made of two writes would hold two different
    // numbers.
    for (std::size_t i = 1; i < kBlobWords; ++i) ASSERT_EQ(blob[i], blob[0]) << name << " word " << i;
  }
  RegCloseKey(key);
}

// Four times over, a writer is killed at a moment the test does not choose exactly, and the data
// it leaves is checked.
TEST_F(SharedRegistry, AWriterKilledMidStreamLeavesNoTornValue) {
  DWORD reached = 0;
  for (int round = 0; round < 4; ++round) {
    Child writer(machine_.root(), {REGISTRY_TEST_CHILD, "blobs"});
    // Let it write a while past where the last round stopped, then kill it wherever it is.
    const DWORD target = reached + 5 + static_cast<DWORD>(round * 3);
    const ULONGLONG deadline = GetTickCount64() + kDeadlineMs;
    // Before the first write the counter reads as 0, so the loop simply goes on. The first target
    // is 0 + 5 + 0 = 5, past the 4 that ExpectWholeBlobs relies on. If round 0 stops at 7, round 1
    // waits for 7 + 5 + 3 = 15.
    while (ReadDword("Software\\Child", "counter") < target) {
      ASSERT_LT(GetTickCount64(), deadline) << "the writer made no progress";
      Sleep(2);
    }
    writer.Kill();
    ExpectWholeBlobs();
    LSTATUS status = 0;
    // Read again after the kill, since the writer may have passed the target between the last poll
    // and the signal.
    reached = ReadDword("Software\\Child", "counter", &status);
    ASSERT_EQ(status, ERROR_SUCCESS);
  }
  // The file is sound for a new connection too, and takes writes.
  platform::SetMachineRoot(machine_.root());
  ExpectWholeBlobs();
  DWORD value = 5;
  // Shows that the killed writers left no lock behind that keeps others from writing.
  EXPECT_EQ(SHSetValueA(HKEY_CURRENT_USER, "Software\\Child", "after", REG_DWORD, &value, 4), ERROR_SUCCESS);
  sqlite3* db = nullptr;
  // Opens the file with SQLite directly, so the check does not depend on the registry code under
  // test.
  ASSERT_EQ(sqlite3_open((machine_.root() / "registry.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  // The check gives a single row "ok" when it finds nothing wrong. The text belongs to the
  // statement, so it is compared before sqlite3_finalize.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

}  // namespace
