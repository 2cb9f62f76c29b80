// The start-up thread's wizard registration: the machine's regsvr32 program, started through
// CreateProcess, loads the wizard library and runs its registration, whose entry the next start
// finds. Real processes on the real clock: the step waits for the program's end.
#include <gtest/gtest.h>

#include <string>

#include "platform/files/system_folders.h"
#include "platform/hosts/regsvr32.h"
#include "platform/processes/process_calls.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/run_program.h"
#include "tarnwell/server/startup_threads.h"

namespace tarnwell {
namespace {

constexpr const char* kAutoStartKey = "SOFTWARE\\Microsoft\\Windows CE Services\\AutoStartOnConnect";

std::string WizardEntry() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAutoStartKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char value[100] = {};
  DWORD size = sizeof value - 1;
  const bool read = RegQueryValueExA(key, "ZYN Setup Wizard", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                                     &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return read ? value : "";
}

class StartupWizard : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::hosts::RegisterRegsvr32Program(REGSVR32_PROGRAM)); }
  platform::testing::TempMachine machine_;
};

TEST_F(StartupWizard, TheStartUpThreadRegistersTheWizardThroughRegsvr32) {
  ASSERT_EQ(WizardEntry(), "");
  StartupThreadStandAlone(nullptr);
  EXPECT_EQ(WizardEntry(), "Orlap.dll");
}

// The program itself, as the program runner starts it: its exit code says what happened.
TEST_F(StartupWizard, Regsvr32ExitCodes) {
  struct Case {
    const char* arguments;
    DWORD exitCode;
  };
  const Case cases[] = {
      {" /s Orlap.dll", 0},
      {"/S ORLAP.DLL", 0},
      {" /s /u Orlap.dll", platform::hosts::kRegsvr32NoEntryPoint},  // the wizard cannot be unregistered
      {" /s Missing.dll", platform::hosts::kRegsvr32LoadFailed},
      {" /s Hask.dll", platform::hosts::kRegsvr32NoEntryPoint},
      {" /s", platform::hosts::kRegsvr32BadArguments},
      {" /s /x Orlap.dll", platform::hosts::kRegsvr32BadArguments},
      {" /s Orlap.dll Hask.dll", platform::hosts::kRegsvr32BadArguments},
  };
  char program[MAX_PATH + 16];
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  std::snprintf(program, sizeof program, "%s\\regsvr32.exe", system);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    DWORD exitCode = 0xFFFF;
    ASSERT_EQ(BtRunProgram(program, c.arguments, INFINITE, &exitCode), 1);
    EXPECT_EQ(exitCode, c.exitCode);
  }
}

}  // namespace
}  // namespace tarnwell
