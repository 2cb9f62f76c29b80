// Windows command lines: one string that the started program splits into its arguments by the
// C run-time's rules, and back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::processes {

// The arguments a Windows program's C run-time makes of a command line (argv):
//   - the first (the program) runs to the first blank, or between double quotes when it starts
//     with one; backslashes in it are plain characters;
//   - the others are separated by blanks (spaces and tabs); double quotes group blanks into an
//     argument and are dropped; 2n backslashes before a quote give n backslashes and the quote
//     groups, 2n+1 give n backslashes and a literal quote; other backslashes are plain; inside
//     quotes, "" gives a literal quote.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// An argument written so that SplitCommandLine gives it back (quoted only when needed).
std::u16string QuoteArgument(std::u16string_view argument);
// A command line of a program and its arguments (the program quoted when it holds blanks).
std::u16string JoinCommandLine(const std::vector<std::u16string>& arguments);

}  // namespace platform::processes
