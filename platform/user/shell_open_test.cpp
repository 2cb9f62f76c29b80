// ShellExecute of what is not a program: recorded for tests, as no program here opens it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/files/files.h"
#include "platform/processes/shell_execute.h"
#include "platform/testing/temp_machine.h"

namespace {

std::string OpenedLog(const platform::testing::TempMachine& machine) {
  std::ifstream log(machine.root() / "shell" / "opened.log");
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

TEST(ShellOpen, DocumentsShortcutsAndUrlsAreRecorded) {
  platform::testing::TempMachine machine;
  for (const char* name : {"C:\\Users\\notes.txt", "C:\\Users\\Radio Device.lnk"}) {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  struct Case {
    const char* verb;
    const char* file;
    INT_PTR result;
  };
  const Case cases[] = {
      {"open", "C:\\Users\\Radio Device.lnk", 42},
      {nullptr, "C:\\Users\\notes.txt", 42},
      {"open", "http://example.invalid/help?x=1", 42},
      {"open", "mailto:someone@example.invalid", 42},
      {"open", "C:\\Users\\missing.txt", SE_ERR_FNF},
      {"print", "C:\\Users\\notes.txt", SE_ERR_NOASSOC},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, c.verb, c.file, nullptr, "C:\\Users", SW_SHOW)),
              c.result)
        << c.file;
  EXPECT_EQ(OpenedLog(machine),
            "open\tC:\\Users\\Radio Device.lnk\t\tC:\\Users\n"
            "\tC:\\Users\\notes.txt\t\tC:\\Users\n"
            "open\thttp://example.invalid/help?x=1\t\tC:\\Users\n"
            "open\tmailto:someone@example.invalid\t\tC:\\Users\n");
}

}  // namespace
