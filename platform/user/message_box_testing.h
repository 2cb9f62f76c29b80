// Test controls of the MessageBox stand-in. Every box is also written, one line each, to
// <root>/desktop/message_boxes.log ("type<TAB>answer<TAB>caption<TAB>text", UTF-8, with tab,
// line feed and backslash written as \t, \n and \\), so that a test can see the boxes of another
// process.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform::user::testing {

struct MessageBoxRecord {
  HWND owner;
  std::u16string text;
  std::u16string caption;
  UINT type;
  int answer;
};

// Answers for the next boxes of this process, in order; boxes beyond them take their default.
void ScriptMessageBoxAnswers(std::vector<int> answers);
// The boxes this process showed since the last call, oldest first.
std::vector<MessageBoxRecord> TakeMessageBoxes();

}  // namespace platform::user::testing
