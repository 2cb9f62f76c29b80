#include "platform/base/version.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/errors.h"

namespace {

namespace ver = platform::version;

class VersionTest : public ::testing::Test {
 protected:
  VersionTest() : saved_(ver::Machine()) {}
  ~VersionTest() override { ver::SetMachine(saved_); }

 private:
  ver::WindowsVersion saved_;
};

TEST_F(VersionTest, WindowsSevenByDefault) {
  ver::SetMachine(ver::WindowsVersion{});
  OSVERSIONINFOA plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  ASSERT_TRUE(GetVersionExA(&plain));
  EXPECT_EQ(plain.dwMajorVersion, 6u);
  EXPECT_EQ(plain.dwMinorVersion, 1u);
  EXPECT_EQ(plain.dwBuildNumber, 7601u);
  EXPECT_EQ(plain.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_STREQ(plain.szCSDVersion, "Service Pack 1");

  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(&ex));
  EXPECT_EQ(ex.wServicePackMajor, 1);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(std::u16string(ex.szCSDVersion), u"Service Pack 1");
  EXPECT_EQ(ver::CurrentVersionText(ver::Machine()), "6.1");

  OSVERSIONINFOA wrong{};
  wrong.dwOSVersionInfoSize = sizeof wrong - 1;
  EXPECT_FALSE(GetVersionExA(&wrong));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(VersionTest, SettableAndExported) {
  auto xp = ver::Parse("5.1.2600,2,3.0");
  ASSERT_TRUE(xp.has_value());
  ver::SetMachine(*xp);
  EXPECT_STREQ(std::getenv("PLATFORM_WINDOWS_VERSION"), "5.1.2600,2,3.0,1,256,Service Pack 3");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwBuildNumber, 2600u);
  EXPECT_EQ(std::u16string(info.szCSDVersion), u"Service Pack 3");
}

TEST(VersionText, ParseAndFormat) {
  struct Case {
    const char* text;
    const char* formatted;
  };
  const std::vector<Case> cases = {
      {"6.1.7601", "6.1.7601,2,0.0,1,256,"},
      {"6.1.7601,2,1.0", "6.1.7601,2,1.0,1,256,Service Pack 1"},
      {"4.10.2222,1", "4.10.2222,1,0.0,1,256,"},
      {"6.0.6002,2,2.0,3,272,Service Pack 2, v.286", "6.0.6002,2,2.0,3,272,Service Pack 2, v.286"},
      {"10.0.19045,2,0.0,1,256,", "10.0.19045,2,0.0,1,256,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = ver::Parse(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(ver::Format(*v), c.formatted);
  }
  for (const char* bad : {"", "6.1", "6.1.x", "6.1.7601.5", "6.1.7601,", "6.1.7601,2,1", "6.1.7601,2,1.0,999",
                          "-6.1.7601"}) {
    EXPECT_FALSE(ver::Parse(bad).has_value()) << bad;
  }
}

TEST_F(VersionTest, VerifyVersionInfo) {
  ver::SetMachine(ver::WindowsVersion{});  // 6.1.7601 SP1, workstation
  struct Case {
    const char* name;
    DWORD major, minor;
    WORD spMajor;
    DWORD build;
    DWORD typeMask;
    BYTE condition;
    bool expected;
  };
  const DWORD kVersion = VER_MAJORVERSION | VER_MINORVERSION;
  const DWORD kWithSp = kVersion | VER_SERVICEPACKMAJOR;
  const std::vector<Case> cases = {
      {"at least Vista", 6, 0, 0, 0, kVersion, VER_GREATER_EQUAL, true},
      {"at least 8", 6, 2, 0, 0, kVersion, VER_GREATER_EQUAL, false},
      {"at least 2003: minor compared only after major", 5, 2, 0, 0, kVersion, VER_GREATER_EQUAL, true},
      {"exactly 7", 6, 1, 0, 0, kVersion, VER_EQUAL, true},
      {"7 SP1 or later", 6, 1, 1, 0, kWithSp, VER_GREATER_EQUAL, true},
      {"7 SP2 or later", 6, 1, 2, 0, kWithSp, VER_GREATER_EQUAL, false},
      {"before 8", 6, 2, 0, 0, kVersion, VER_LESS, true},
      {"later than 7", 6, 1, 0, 0, kVersion, VER_GREATER, false},
      {"major only", 5, 9, 0, 0, VER_MAJORVERSION, VER_GREATER, true},
      {"build at least 7600", 0, 0, 0, 7600, VER_BUILDNUMBER, VER_GREATER_EQUAL, true},
      {"build at most 7600", 0, 0, 0, 7600, VER_BUILDNUMBER, VER_LESS_EQUAL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OSVERSIONINFOEXA want{};
    want.dwOSVersionInfoSize = sizeof want;
    want.dwMajorVersion = c.major;
    want.dwMinorVersion = c.minor;
    want.wServicePackMajor = c.spMajor;
    want.dwBuildNumber = c.build;
    DWORDLONG mask = 0;
    for (DWORD bit = 1; bit <= VER_PRODUCT_TYPE; bit <<= 1)
      if (c.typeMask & bit) mask = VerSetConditionMask(mask, bit, c.condition);
    SetLastError(0);
    EXPECT_EQ(VerifyVersionInfoA(&want, c.typeMask, mask) != FALSE, c.expected);
    if (!c.expected) {
      EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
    }
  }

  OSVERSIONINFOEXW nt{};
  nt.dwOSVersionInfoSize = sizeof nt;
  nt.dwPlatformId = VER_PLATFORM_WIN32_NT;
  nt.wProductType = VER_NT_WORKSTATION;
  nt.wSuiteMask = VER_SUITE_SINGLEUSERTS;
  DWORDLONG mask = VerSetConditionMask(0, VER_PLATFORMID, VER_EQUAL);
  mask = VerSetConditionMask(mask, VER_PRODUCT_TYPE, VER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SUITENAME, VER_AND);
  EXPECT_TRUE(VerifyVersionInfoW(&nt, VER_PLATFORMID | VER_PRODUCT_TYPE | VER_SUITENAME, mask));
  nt.wProductType = VER_NT_SERVER;
  EXPECT_FALSE(VerifyVersionInfoW(&nt, VER_PRODUCT_TYPE, mask));

  EXPECT_FALSE(VerifyVersionInfoW(&nt, 0, mask));
  EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
}

TEST(VersionConditionMask, BitLayout) {
  EXPECT_EQ(VerSetConditionMask(0, VER_MINORVERSION, VER_GREATER_EQUAL), 0x3ull);
  EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), 0x3ull << 3);
  EXPECT_EQ(VerSetConditionMask(0, VER_SERVICEPACKMAJOR, VER_EQUAL), 0x1ull << 15);
  EXPECT_EQ(VerSetConditionMask(0, VER_SUITENAME, VER_OR), 0x7ull << 18);
  EXPECT_EQ(VerSetConditionMask(0x18, VER_MAJORVERSION, 0), 0x18ull) << "no condition changes nothing";
}

}  // namespace
