/*
 * Answers a message box without showing one. Both entry points turn their strings into UTF-16 and
 * meet in Show, which checks the button set, picks an answer, keeps a record in memory and then
 * appends a line to a log under the machine root. The scripted answers and the records are shared
 * by the whole process under one lock; the log has a file lock of its own, since several processes
 * may write to it.
 */
#include "platform/user/message_box.h"

#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <mutex>

#include "platform/base/errors.h"
#include "platform/base/file_lock.h"
#include "platform/base/machine.h"
#include "platform/user/desktop_protocol.h"
#include "platform/user/message_box_testing.h"
#include "platform/user/user_text.h"

namespace platform::user {

namespace {

struct Boxes {
  std::mutex lock;
  std::deque<int> script;
  std::vector<testing::MessageBoxRecord> shown;
};

Boxes& B() {
  static Boxes* boxes = new Boxes;  // lives for the process
  return *boxes;
}

// The buttons of each set, left to right; empty for an unknown set.
std::vector<int> Buttons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      return {IDOK};
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
      return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
      return {};
  }
}

// Works on the UTF-8 bytes: those of a multi-byte character are all 0x80 or above, so none can be
// mistaken for a tab, line feed or backslash. Doubling the backslash keeps a typed "\t" distinct
// from a real tab.
std::string Escaped(std::u16string_view text) {
  std::string out;
  for (char c : text::Utf16ToUtf8(text)) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

void Log(const testing::MessageBoxRecord& record) {
  const auto folder = MachineRoot() / desktop::kFolderName;
  std::error_code ec;
  // Only the call that creates the folder sets its mode; an existing folder keeps the one it has.
  if (std::filesystem::create_directories(folder, ec)) chmod(folder.c_str(), 0700);
  // Declared before the stream, so the stream is flushed and closed first and the lock is released
  // after the line is written.
  FileLock locked(folder / "message_boxes.lock");
  std::ofstream out(folder / "message_boxes.log", std::ios::app);
  out << record.type << '\t' << record.answer << '\t' << Escaped(record.caption) << '\t' << Escaped(record.text)
      << '\n';
}

int Show(HWND owner, std::u16string text, std::u16string caption, UINT type) {
  const auto buttons = Buttons(type);
  if (buttons.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  testing::MessageBoxRecord record{owner, std::move(text), std::move(caption), type, 0};
  {
    Boxes& b = B();
    std::lock_guard<std::mutex> guard(b.lock);
    if (!b.script.empty()) {
      record.answer = b.script.front();
      b.script.pop_front();
    } else {
      // The masked bits shifted by 8 give the button's index: MB_DEFBUTTON3 is 0x200, so index 2.
      // MB_YESNO has no such button and falls back to index 0, IDYES.
      const std::size_t index = (type & MB_DEFMASK) >> 8;
      record.answer = buttons[index < buttons.size() ? index : 0];
    }
    b.shown.push_back(record);
  }
  // Written after the guard's scope ends, so slow file work holds up no other box.
  Log(record);
  return record.answer;
}

}  // namespace

namespace testing {

void ScriptMessageBoxAnswers(std::vector<int> answers) {
  Boxes& b = B();
  std::lock_guard<std::mutex> guard(b.lock);
  b.script.assign(answers.begin(), answers.end());
}

std::vector<MessageBoxRecord> TakeMessageBoxes() {
  Boxes& b = B();
  std::lock_guard<std::mutex> guard(b.lock);
  std::vector<MessageBoxRecord> shown;
  shown.swap(b.shown);
  return shown;
}

}  // namespace testing

}  // namespace platform::user

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  using platform::user::TextOf;
  return platform::user::Show(owner, TextOf(text), caption ? TextOf(caption) : u"Error", type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  using platform::user::TextOf;
  return platform::user::Show(owner, TextOf(text), caption ? TextOf(caption) : u"Error", type);
}
