// Starting programs by their Windows paths: the program registry, CreateProcess (what the child
// is handed, how the program is found, errors), WinExec and ShellExecute. The children are real
// processes (kernel_test_child); waits for them have generous deadlines on the real clock.
#include "platform/processes/process_calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/files/system_folders.h"
#include "platform/processes/command_line.h"
#include "platform/processes/program_registry.h"
#include "platform/processes/shell_execute.h"
#include "platform/kernel/sync_objects.h"
#include "platform/testing/temp_machine.h"

namespace {

using platform::processes::FullProgramPath;
using platform::processes::RegisteredProgram;
using platform::processes::RegisterProgram;

constexpr DWORD kDeadlineMs = 60000;
const std::u16string kChild = u"C:\\Program Files\\Corvane\\Tests\\kernel_test_child.exe";

std::string Narrow(const std::u16string& text) { return platform::text::Utf16ToUtf8(text); }

// The lines "key=value" of a report the child wrote; "arg" collects every argument.
struct Report {
  std::vector<std::u16string> args;
  std::map<std::u16string, std::u16string> values;
};

Report ReadReport(const std::u16string& path) {
  Report report;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
  if (file == INVALID_HANDLE_VALUE) return report;
  std::string bytes(65536, '\0');
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  std::u16string text = platform::text::Utf8ToUtf16(bytes);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find(u'\n', start);
    const std::u16string line = text.substr(start, end - start);
    const std::size_t eq = line.find(u'=');
    if (line.substr(0, eq) == u"arg")
      report.args.push_back(line.substr(eq + 1));
    else
      report.values[line.substr(0, eq)] = line.substr(eq + 1);
    start = end == std::u16string::npos ? end : end + 1;
  }
  return report;
}

class ProcessCalls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterProgram(kChild, KERNEL_TEST_CHILD)); }

  // Waits for a started child and gives its exit code; closes its handles.
  static DWORD Finish(const PROCESS_INFORMATION& info) {
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kDeadlineMs), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
  }

  // CreateProcessW with a command line and nothing else; the exit code, or the error as -error.
  static long long Run(const char16_t* applicationName, std::u16string line, DWORD flags = 0,
                       const char16_t* directory = nullptr, DWORD startupFlags = 0) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = startupFlags;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(applicationName, line.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        directory, &startup, &info))
      return -static_cast<long long>(GetLastError());
    return Finish(info);
  }

  platform::testing::TempMachine machine_;
};

TEST_F(ProcessCalls, TheRegistryMapsWindowsPathsWithoutCase) {
  EXPECT_NE(GetFileAttributesW(kChild.c_str()), INVALID_FILE_ATTRIBUTES);  // installed at its path
  for (const char16_t* path : {u"C:\\Program Files\\Corvane\\Tests\\kernel_test_child.exe",
                               u"c:\\program files\\CORVANE\\tests\\Kernel_Test_Child.EXE",
                               u"C:/Program Files/Corvane/Tests/kernel_test_child.exe",
                               u"\\\\?\\C:\\Program Files\\Corvane\\Tests\\kernel_test_child.exe",
                               u"C:\\Program Files\\Corvane\\Other\\..\\Tests\\.\\kernel_test_child.exe"}) {
    DWORD error = 0;
    auto full = FullProgramPath(path, &error);
    ASSERT_TRUE(full) << Narrow(path);
    auto host = RegisteredProgram(*full);
    ASSERT_TRUE(host) << Narrow(path);
    EXPECT_EQ(host->string(), KERNEL_TEST_CHILD);
  }
  DWORD error = 0;
  EXPECT_FALSE(FullProgramPath(u"D:\\x.exe", &error));
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(RegisteredProgram(u"C:\\Program Files\\Corvane\\Tests\\other.exe"));

  // A registered program keeps a file that was there; unregistering keeps the file.
  ASSERT_TRUE(RegisterProgram(u"C:\\Windows\\System32\\regsvr32.exe", "/bin/true"));
  EXPECT_TRUE(platform::processes::UnregisterProgram(u"C:\\WINDOWS\\system32\\REGSVR32.exe"));
  EXPECT_FALSE(RegisteredProgram(u"C:\\Windows\\System32\\regsvr32.exe"));
  EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\regsvr32.exe"), INVALID_FILE_ATTRIBUTES);

  // A program registers itself under its own Windows path.
  ASSERT_TRUE(platform::processes::RegisterThisProgram());
  WCHAR module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  auto self = RegisteredProgram(std::u16string(module, n));
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, std::filesystem::read_symlink("/proc/self/exe"));

  // Each machine has its programs.
  platform::testing::TempMachine other;
  EXPECT_FALSE(RegisteredProgram(kChild));
}

TEST_F(ProcessCalls, TheChildIsHandedItsCommandLineDirectoryEnvironmentAndPath) {
  std::u16string line = u"\"" + kChild + u"\" report C:\\report.txt \"two words\" a\\\"b";
  const char16_t environment[] = u"CHILD_SETTING=on\0=C:=C:\\\0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWMINIMIZED;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                             const_cast<char16_t*>(environment), u"C:\\Users", &startup, &info));
  EXPECT_NE(info.dwProcessId, 0u);
  EXPECT_EQ(info.dwThreadId, info.dwProcessId);
  ASSERT_EQ(Finish(info), 0u);
  Report report = ReadReport(u"C:\\report.txt");
  const std::vector<std::u16string> args = {kChild, u"report", u"C:\\report.txt", u"two words", u"a\"b"};
  EXPECT_EQ(report.args, args);
  EXPECT_EQ(Narrow(report.values[u"cmd"]), Narrow(line));
  EXPECT_EQ(Narrow(report.values[u"module"]), Narrow(kChild));
  EXPECT_EQ(Narrow(report.values[u"cwd"]), "C:\\Users");
  EXPECT_EQ(Narrow(report.values[u"setting"]), "on");
  EXPECT_EQ(Narrow(report.values[u"show"]), "2");

  // The ANSI form, without a directory or an environment: the caller's current directory.
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Windows"));
  std::string narrow = "\"" + Narrow(kChild) + "\" report C:\\second.txt";
  STARTUPINFOA startupA{};
  startupA.cb = sizeof startupA;
  ASSERT_TRUE(CreateProcessA(nullptr, narrow.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startupA, &info));
  ASSERT_EQ(Finish(info), 0u);
  report = ReadReport(u"C:\\second.txt");
  EXPECT_EQ(Narrow(report.values[u"cwd"]), "C:\\Windows");
  EXPECT_EQ(Narrow(report.values[u"setting"]), "(none)");
  EXPECT_EQ(Narrow(report.values[u"show"]), "-");
  SetCurrentDirectoryW(u"C:\\");
}

// A detached process shares none of the caller's standard descriptors: a pipe its starter reads
// ends when the starter's own writers are gone, however long the detached process runs.
TEST_F(ProcessCalls, ADetachedProcessHoldsNoneOfTheCallersStandardDescriptors) {
  std::error_code ec;
  const std::string ownOutput = std::filesystem::read_symlink("/proc/self/fd/1", ec).string();
  struct Case {
    DWORD flags;
    std::string in, out;
  };
  const Case cases[] = {
      {0, std::filesystem::read_symlink("/proc/self/fd/0", ec).string(), ownOutput},
      {DETACHED_PROCESS, "/dev/null", (platform::MachineRoot() / "logs" / "detached.log").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    std::u16string line = u"\"" + kChild + u"\" report C:\\descriptors.txt";
    ASSERT_EQ(Run(nullptr, line, c.flags), 0);
    Report report = ReadReport(u"C:\\descriptors.txt");
    EXPECT_EQ(Narrow(report.values[u"stdin"]), c.in);
    EXPECT_EQ(Narrow(report.values[u"stdout"]), c.out);
    EXPECT_EQ(Narrow(report.values[u"stderr"]), c.out);
  }
}

TEST_F(ProcessCalls, ProgramsAreFoundAsCreateProcessFindsThem) {
  ASSERT_TRUE(RegisterProgram(u"C:\\Windows\\System32\\ktchild.exe", KERNEL_TEST_CHILD));
  EXPECT_EQ(Run(nullptr, u"ktchild exit 5"), 5);                                   // system folder, .exe added
  EXPECT_EQ(Run(nullptr, u"KTCHILD.EXE exit 6"), 6);
  // Unquoted with blanks, the program is found; its run-time splits the path into arguments as
  // on Windows, so the child does not understand them.
  EXPECT_EQ(Run(nullptr, kChild + u" exit 7"), 0xBAD);
  EXPECT_EQ(Run(kChild.c_str(), u"anything exit 8"), 8);                           // the name gives the program
  EXPECT_EQ(Run(kChild.c_str(), u""), 0xBAD);                                      // no command line: the name
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Program Files\\Corvane\\Tests"));
  EXPECT_EQ(Run(u"kernel_test_child.exe", u"x exit 9"), 9);                        // relative to the directory
  EXPECT_EQ(Run(nullptr, u"kernel_test_child exit A"), 10);                        // current directory searched
  SetCurrentDirectoryW(u"C:\\");
}

TEST_F(ProcessCalls, FailuresGiveTheWindowsErrors) {
  HANDLE plain = CreateFileW(u"C:\\Users\\plain.exe", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  CloseHandle(plain);
  struct Case {
    const char16_t* name;
    const char16_t* line;
    DWORD flags;
    const char16_t* directory;
    DWORD startupFlags;
    DWORD error;
  } cases[] = {
      {nullptr, u"missing.exe", 0, nullptr, 0, ERROR_FILE_NOT_FOUND},
      {nullptr, u"C:\\Nowhere\\missing.exe", 0, nullptr, 0, ERROR_PATH_NOT_FOUND},
      {nullptr, u"\"C:\\Users\\plain.exe\" x", 0, nullptr, 0, ERROR_BAD_EXE_FORMAT},  // a file, not a program
      {u"C:\\Program Files\\Corvane\\Tests\\kernel_test_child", u"x", 0, nullptr, 0, ERROR_FILE_NOT_FOUND},
      {kChild.c_str(), u"x", 0, u"C:\\Nowhere", 0, ERROR_DIRECTORY},
      {kChild.c_str(), u"x", 0, u"C:\\Users\\plain.exe", 0, ERROR_DIRECTORY},
      {kChild.c_str(), u"x", CREATE_SUSPENDED, nullptr, 0, ERROR_NOT_SUPPORTED},
      {kChild.c_str(), u"x", 0, nullptr, STARTF_USESTDHANDLES, ERROR_NOT_SUPPORTED},
      {nullptr, u"", 0, nullptr, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Run(c.name, c.line, c.flags, c.directory, c.startupFlags), -static_cast<long long>(c.error))
        << Narrow(c.line) << " " << (c.directory ? Narrow(c.directory) : "");
  PROCESS_INFORMATION info{};
  std::u16string line = kChild;
  SetLastError(0);
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessCalls, WinExecReturnsAboveThirtyOneOrAnError) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Done");
  const std::string line = "\"" + Narrow(kChild) + "\" set-event Done";
  EXPECT_GT(WinExec(line.c_str(), SW_SHOW), 31u);
  EXPECT_EQ(WaitForSingleObject(done, kDeadlineMs), WAIT_OBJECT_0);
  CloseHandle(done);
  HANDLE plain = CreateFileW(u"C:\\Users\\plain.exe", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  CloseHandle(plain);
  EXPECT_EQ(WinExec("missing.exe", SW_SHOW), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(WinExec("C:\\Nowhere\\missing.exe", SW_SHOW), static_cast<UINT>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(WinExec("C:\\Users\\plain.exe", SW_SHOW), static_cast<UINT>(ERROR_BAD_FORMAT));
}

TEST_F(ProcessCalls, ShellExecuteStartsPrograms) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Done");
  HINSTANCE result = ShellExecuteW(nullptr, u"open", kChild.c_str(), u"set-event Done", nullptr, SW_SHOWNORMAL);
  EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
  EXPECT_EQ(WaitForSingleObject(done, kDeadlineMs), WAIT_OBJECT_0);
  CloseHandle(done);

  // The directory is the program's current directory; the command line is the quoted path.
  SHELLEXECUTEINFOA reporter{};
  reporter.cbSize = sizeof reporter;
  reporter.fMask = SEE_MASK_NOCLOSEPROCESS;
  const std::string child = Narrow(kChild);
  reporter.lpFile = child.c_str();
  reporter.lpParameters = "report C:\\shell.txt";
  reporter.lpDirectory = "C:\\Users";
  reporter.nShow = SW_SHOW;
  ASSERT_TRUE(ShellExecuteExA(&reporter));
  ASSERT_EQ(WaitForSingleObject(reporter.hProcess, kDeadlineMs), WAIT_OBJECT_0);
  CloseHandle(reporter.hProcess);
  Report report = ReadReport(u"C:\\shell.txt");
  EXPECT_EQ(Narrow(report.values[u"cwd"]), "C:\\Users");
  EXPECT_EQ(Narrow(report.values[u"cmd"]), "\"" + child + "\" report C:\\shell.txt");
  EXPECT_EQ(Narrow(report.values[u"show"]), "5");

  // Without SEE_MASK_NOCLOSEPROCESS no handle is given.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpFile = kChild.c_str();
  info.lpParameters = u"exit 0";
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_EQ(info.hProcess, nullptr);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpParameters = u"exit 81000124";
  ASSERT_TRUE(ShellExecuteExW(&info));
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  ASSERT_EQ(WaitForSingleObject(info.hProcess, kDeadlineMs), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0x81000124u);
  CloseHandle(info.hProcess);

  HANDLE text = CreateFileW(u"C:\\Users\\notes.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  CloseHandle(text);
  struct Case {
    const char16_t* verb;
    const char16_t* file;
    INT_PTR result;
    DWORD error;
  } cases[] = {
      {u"edit", u"C:\\Users\\notes.txt", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {u"print", kChild.c_str(), SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {u"open", u"C:\\Users\\missing.exe", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
      {nullptr, u"C:\\Nowhere\\missing.exe", SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, c.verb, c.file, nullptr, nullptr, SW_SHOW)), c.result)
        << Narrow(c.file);
    SHELLEXECUTEINFOW ex{};
    ex.cbSize = sizeof ex;
    ex.lpVerb = c.verb;
    ex.lpFile = c.file;
    SetLastError(0);
    EXPECT_FALSE(ShellExecuteExW(&ex));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ex.hInstApp), c.result);
  }
}

TEST_F(ProcessCalls, AProgramStartedFromOutsideHasItsModulePathAndArguments) {
  const auto args = platform::processes::SplitCommandLine(GetCommandLineW());
  WCHAR module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(Narrow(args[0]), Narrow(std::u16string(module, n)));
  EXPECT_EQ(platform::text::Utf8ToUtf16(GetCommandLineA()), GetCommandLineW());
  STARTUPINFOW startup;
  GetStartupInfoW(&startup);
  EXPECT_EQ(startup.cb, sizeof startup);
  EXPECT_EQ(startup.dwFlags, 0u);
}

}  // namespace
