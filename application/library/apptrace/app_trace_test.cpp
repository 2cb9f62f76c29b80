#include "application/library/apptrace/app_trace.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/library/apptrace/trace_probe.h"
#include "platform/kernel/debug_output.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_testing.h"
#include "platform/testing/temp_machine.h"

namespace apptrace {
namespace {

class AppTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::kernel::SetDebugOutputEcho(false);
    testing::ResetAppDebugMask();
    platform::registry::testing::ClearAccessLog();
    platform::kernel::ClearDebugOutput();
  }
  void TearDown() override {
    testing::ResetAppDebugMask();
    platform::kernel::SetDebugOutputEcho(true);
  }

  static void SetEnableAppDebug(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quenlan", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "EnableAppDebug", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void SetEnableAppDebug(DWORD mask) { SetEnableAppDebug(REG_DWORD, &mask, sizeof mask); }

  // Calls every printer once; what reached the debugger.
  static std::vector<std::string> TraceWithEveryPrinter() {
    AppDebugTraceW1(u"W1 %s %d\n", u"wide", 1);
    AppDebugTraceA1("A1 %s %d\n", "narrow", 1);
    AppDebugTraceW(u"W %S\n", "other width");
    AppDebugTraceA4("A4 %I64x\n", 0x123456789ABCull);
    AppDebugTraceA8("A8 %ws\n", u"wide");
    return platform::kernel::DebugOutput();
  }

  static bool ReadTheMask() {
    for (const auto& record : platform::registry::testing::AccessLog())
      if (record.subKey == u"Software\\quenlan") return true;
    return false;
  }

  platform::testing::TempMachine machine_;
};

TEST_F(AppTraceTest, TheMaskSelectsThePrinters) {
  struct {
    DWORD value;
    std::vector<std::string> lines;
  } const cases[] = {
      {0x10002, {"AppDebug=2\n", "W other width\n"}},  // the high 16 bits count for nothing
      {0xFFFF,
       {"AppDebug=65535\n", "W1 wide 1\n", "A1 narrow 1\n", "W other width\n", "A4 123456789abc\n", "A8 wide\n"}},
      {0x5, {"AppDebug=5\n", "W1 wide 1\n", "A1 narrow 1\n", "A4 123456789abc\n"}},
      {0x8, {"AppDebug=8\n", "A8 wide\n"}},
      {0, {"AppDebug=0\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    SetEnableAppDebug(c.value);
    testing::ResetAppDebugMask();
    platform::kernel::ClearDebugOutput();
    EXPECT_EQ(TraceWithEveryPrinter(), c.lines);
    EXPECT_EQ(GetAppDebugMask(), static_cast<std::int32_t>(c.value & 0xFFFF));
    EXPECT_EQ(AppDebugTraceW(u"x"), static_cast<std::int32_t>(c.value & 0xFFFF));
  }
}

TEST_F(AppTraceTest, WithoutTheValueOnlyTheMaskLineIsWritten) {
  EXPECT_EQ(TraceWithEveryPrinter(), std::vector<std::string>{"AppDebug=0\n"});
  EXPECT_EQ(GetAppDebugMask(), 0);
}

TEST_F(AppTraceTest, TheValueIsReadWhateverItsType) {
  const BYTE two[] = {0x02, 0x00};
  SetEnableAppDebug(REG_BINARY, two, sizeof two);
  EXPECT_EQ(GetAppDebugMask(), 2);
  // A value longer than four bytes does not fit the buffer: no mask.
  const BYTE eight[8] = {0xFF, 0xFF};
  SetEnableAppDebug(REG_BINARY, eight, sizeof eight);
  testing::ResetAppDebugMask();
  EXPECT_EQ(GetAppDebugMask(), 0);
}

TEST_F(AppTraceTest, TheMaskIsReadOnceAndOnlyWhenATraceIsMade) {
  SetEnableAppDebug(0x2);
  EXPECT_FALSE(ReadTheMask());
  EXPECT_TRUE(platform::kernel::DebugOutput().empty());

  AppDebugTraceW(u"first\n");
  EXPECT_TRUE(ReadTheMask());
  SetEnableAppDebug(0);
  platform::registry::testing::ClearAccessLog();
  AppDebugTraceW(u"second\n");
  EXPECT_FALSE(ReadTheMask());
  EXPECT_EQ(platform::kernel::DebugOutput(), (std::vector<std::string>{"AppDebug=2\n", "first\n", "second\n"}));
}

TEST_F(AppTraceTest, LongLinesAreCutTo2047Characters) {
  SetEnableAppDebug(0xF);
  const std::u16string wide(3000, u'w');
  const std::string narrow(3000, 'n');
  AppDebugTraceW(u"%s", wide.c_str());
  AppDebugTraceA4("%s", narrow.c_str());
  const std::vector<std::string> lines = platform::kernel::DebugOutput();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], std::string(2047, 'w'));
  EXPECT_EQ(lines[2], std::string(2047, 'n'));
}

TEST_F(AppTraceTest, EachDeliverableKeepsItsOwnMask) {
  SetEnableAppDebug(0x2);
  EXPECT_EQ(ProbeOneMask(), 2);
  EXPECT_EQ(ProbeTwoMask(), 2);
  EXPECT_EQ(GetAppDebugMask(), 2);
  SetEnableAppDebug(0x4);
  ProbeOneReset();
  EXPECT_EQ(ProbeOneMask(), 4);
  EXPECT_EQ(ProbeTwoMask(), 2);
  EXPECT_EQ(GetAppDebugMask(), 2);
}

}  // namespace
}  // namespace apptrace
