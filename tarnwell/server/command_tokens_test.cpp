/*
 * Runs the scan over a table of command lines and compares each token found with the expected one.
 */
#include "tarnwell/server/command_tokens.h"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

TEST(CommandTokens, OnlyATokenThatEndsTheLineCounts) {
  // In the line with -RegServer and then -foo, the tails tested are "RegServer -foo" and "foo", so
  // neither matches; a single trailing space spoils the match in the same way.
  struct Case {
    const char* line;
    RegistrationToken token;
  } cases[] = {
      {"C:\\Program Files\\Tarnwell.exe -regserver", RegistrationToken::Register},
      {"Tarnwell.exe /RegServer", RegistrationToken::Register},
      {"Tarnwell.exe /REGSERVER", RegistrationToken::Register},
      {"Tarnwell.exe -foo -UnregServer", RegistrationToken::Unregister},
      {"Tarnwell.exe /unregserver", RegistrationToken::Unregister},
      {"Tarnwell.exe -RegServer -foo", RegistrationToken::None},
      {"Tarnwell.exe -RegServer ", RegistrationToken::None},
      {"Tarnwell.exe RegServer", RegistrationToken::None},
      {"Tarnwell.exe", RegistrationToken::None},
      {"Tarnwell.exe -Embedding", RegistrationToken::None},
      {"C:/Tools/Tarnwell.exe", RegistrationToken::None},
      {"", RegistrationToken::None},
      {nullptr, RegistrationToken::None},
  };
  for (const Case& c : cases) {
    // The null line needs a text of its own here.
    SCOPED_TRACE(c.line ? c.line : "(null)");
    EXPECT_EQ(ScanCommandLine(c.line), c.token);
  }
}

}  // namespace
}  // namespace tarnwell
