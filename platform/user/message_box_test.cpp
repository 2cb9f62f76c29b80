/*
 * Checks the answers, records and log lines of message boxes, and that the exports of two system
 * libraries can be looked up by name. Each message box test works in a temporary machine root,
 * which keeps its log apart. The records live in the process and not in that root, so these tests
 * empty them before they start.
 */
#include "platform/user/message_box.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/base/errors.h"
#include "platform/kernel/libraries.h"
#include "platform/testing/temp_machine.h"
#include "platform/user/message_box_testing.h"
#include "platform/user/windows.h"

namespace {

using platform::user::testing::ScriptMessageBoxAnswers;
using platform::user::testing::TakeMessageBoxes;

TEST(MessageBox, UnscriptedBoxesTakeTheirDefaultButton) {
  platform::testing::TempMachine machine;
  // Drops records left by earlier tests, which would otherwise count in the size compared at the
  // end.
  TakeMessageBoxes();
  struct Case {
    UINT type;
    int answer;
  };
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, IDOK},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL | MB_DEFBUTTON4, IDRETRY},  // no fourth button: the first
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), c.answer) << c.type;
  SetLastError(0);
  // 7 fits in the type mask but names no button set. The call returns before anything is recorded,
  // so the count below equals the number of cases.
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", 7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TakeMessageBoxes().size(), std::size(cases));
}

TEST(MessageBox, ScriptedAnswersAreRecordedAndLogged) {
  platform::testing::TempMachine machine;
  TakeMessageBoxes();
  // One answer for two boxes: the first takes IDNO, the second finds the script empty and takes
  // its default, IDOK.
  ScriptMessageBoxAnswers({IDNO});
  EXPECT_EQ(MessageBoxW(nullptr, u"Do you want to clear the sync history ? ", u"Hint", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "App deleted a\tb\n", nullptr, MB_OK), IDOK);
  auto boxes = TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, u"Do you want to clear the sync history ? ");
  EXPECT_EQ(boxes[0].caption, u"Hint");
  EXPECT_EQ(boxes[0].answer, IDNO);
  EXPECT_EQ(boxes[1].caption, u"Error");
  std::ifstream log(machine.root() / "desktop" / "message_boxes.log");
  std::stringstream text;
  text << log.rdbuf();
  // The first line starts with MB_YESNO (4) and IDNO (7), the second with MB_OK (0) and IDOK (1).
  // The tab and line feed in the second text come out escaped, so each box stays on one line.
  EXPECT_EQ(text.str(), "4\t7\tHint\tDo you want to clear the sync history ? \n0\t1\tError\tApp deleted a\\tb\\n\n");
}

TEST(UserLibraries, ExportsAreFoundByName) {
  platform::user::RegisterUserLibraries();
  HMODULE user32 = LoadLibraryA("user32.dll");
  ASSERT_NE(user32, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(user32, "ChangeWindowMessageFilter")),
            reinterpret_cast<void*>(&ChangeWindowMessageFilter));
  FreeLibrary(user32);
  // Registered as "wtsapi32.dll", so this load also needs names to match whatever their case.
  HMODULE wts = LoadLibraryA("Wtsapi32.dll");
  ASSERT_NE(wts, nullptr);
  EXPECT_NE(GetProcAddress(wts, "WTSRegisterSessionNotification"), nullptr);
  EXPECT_NE(GetProcAddress(wts, "WTSUnRegisterSessionNotification"), nullptr);
  FreeLibrary(wts);
}

}  // namespace
