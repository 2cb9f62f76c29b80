#include "platform/processes/command_line.h"

#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/processes/startup_record.h"

namespace {

using platform::processes::JoinCommandLine;
using platform::processes::QuoteArgument;
using platform::processes::SplitCommandLine;

std::string Show(const std::vector<std::u16string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + platform::text::Utf16ToUtf8(a) + "]";
  return out;
}

TEST(CommandLine, SplitsAsTheRunTimeDoes) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"prog", {u"prog"}},
      {u"prog a  b\tc ", {u"prog", u"a", u"b", u"c"}},
      {u"\"C:\\Program Files\\X\\prog.exe\" -a", {u"C:\\Program Files\\X\\prog.exe", u"-a"}},
      {u"C:\\dir\\prog.exe \"two words\" x", {u"C:\\dir\\prog.exe", u"two words", u"x"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"p \\\\server\\share\\", {u"p", u"\\\\server\\share\\"}},  // backslashes without a quote stay
      {u"p a\\\"b", {u"p", u"a\"b"}},                              // 2n+1 backslashes: literal quote
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},                      // 2n backslashes: the quote groups
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},                          // "" inside quotes
      {u"p \"\"", {u"p", u""}},                                    // an empty argument
      {u"p \"open", {u"p", u"open"}},                              // an unclosed quote runs to the end
      {u"\"C:\\a b\\\"x y", {u"C:\\a b\\x", u"y"}},                // the program takes no escapes
      {u"", {u""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(SplitCommandLine(c.line)), Show(c.args)) << platform::text::Utf16ToUtf8(c.line);
}

TEST(CommandLine, QuotedArgumentsComeBackWhole) {
  const std::vector<std::u16string> args = {u"C:\\Program Files\\p.exe", u"plain", u"two words", u"", u"a\"b",
                                            u"ends\\", u"C:\\dir with space\\", u"tab\there", u"\\\\\"", u"x\\\\y"};
  EXPECT_EQ(Show(SplitCommandLine(JoinCommandLine(args))), Show(args));
  EXPECT_EQ(QuoteArgument(u"plain"), u"plain");
  EXPECT_EQ(QuoteArgument(u"C:\\a b\\"), u"\"C:\\a b\\\\\"");
}

TEST(StartupRecord, TravelsWhole) {
  platform::processes::StartupRecord record;
  record.commandLine = u"\"C:\\Program Files\\p.exe\" a&b=c %20 \u00e9\u4e2d";
  record.modulePath = u"C:\\Program Files\\p.exe";
  record.currentDirectory = u"C:\\Users";
  record.showWindow = 7;
  record.environment = {{u"A", u"1=2&3"}, {u"Empty", u""}};
  auto back = platform::processes::DecodeStartupRecord(platform::processes::EncodeStartupRecord(record));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->commandLine, record.commandLine);
  EXPECT_EQ(back->modulePath, record.modulePath);
  EXPECT_EQ(back->currentDirectory, record.currentDirectory);
  EXPECT_EQ(back->showWindow, record.showWindow);
  EXPECT_EQ(back->environment, record.environment);
  for (const char* bad : {"cmd", "cmd=%4", "cmd=%zz", "show=70000", "show=x", "env=noequals", "cmd=%FF"})
    EXPECT_FALSE(platform::processes::DecodeStartupRecord(bad)) << bad;
}

}  // namespace
