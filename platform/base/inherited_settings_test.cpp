// The machine settings a process was given reach the processes it starts.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/base/time_zone.h"
#include "platform/base/version.h"

namespace {

// readlink does not terminate the buffer, so the string is built from the returned length. An
// error gives an empty path.
std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Run only as the child of the test below.
TEST(ChildReport, DISABLED_PrintSettings) {
  TIME_ZONE_INFORMATION zone;
  GetTimeZoneInformation(&zone);
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  // The parent test searches for this line as a whole, so the format and the text it expects must
  // change together.
  std::printf("REPORT ACP=%u OEM=%u BIAS=%d VER=%u.%u.%u %s\n", GetACP(), GetOEMCP(), zone.Bias,
              version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber, version.szCSDVersion);
}

TEST(MachineSettings, InheritedByChildProcesses) {
  const UINT ansi = platform::text::AnsiCodePage(), oem = platform::text::OemCodePage();
  const auto zone = platform::timezone::Machine();
  const auto version = platform::version::Machine();

  platform::text::SetMachineCodePages(1251, 866);
  ASSERT_TRUE(platform::timezone::SetMachineRule("IST-5:30"));
  platform::version::SetMachine(*platform::version::Parse("5.1.2600,2,3.0"));

  // The filter keeps the child from running the parent test again, which would start children
  // without end. The child test is disabled, so it runs only with the second flag.
  const std::string command =
      "'" + SelfPath() + "' --gtest_filter=ChildReport.DISABLED_PrintSettings --gtest_also_run_disabled_tests";
  std::string output;
  if (FILE* child = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, child)) output += buf;
    EXPECT_EQ(pclose(child), 0);
  }
  // Put back before the output is checked, so later tests in this process see the old settings.
  platform::text::SetMachineCodePages(ansi, oem);
  platform::timezone::SetMachine(zone);
  platform::version::SetMachine(version);

  // "IST-5:30" lies east of UTC, and the bias is UTC minus local time in minutes: -(5 * 60 + 30) =
  // -330.
  EXPECT_NE(output.find("REPORT ACP=1251 OEM=866 BIAS=-330 VER=5.1.2600 Service Pack 3\n"), std::string::npos)
      << output;
}

}  // namespace
