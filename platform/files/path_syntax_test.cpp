/*
 * Tests the path grammar at two levels. The table passes each current directory in by hand, so its
 * rows depend on no shared state. The second test goes through GetFullPathNameW and
 * GetFullPathNameA, which work from the process's current directory and add the rules for the
 * buffer and the file part.
 */
#include "platform/files/path_syntax.h"

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"

namespace {

using platform::files::FullPath;
using platform::files::ParseFullPath;

struct FullPathCase {
  const char16_t* path;
  const char16_t* current;
  const char16_t* full;
};

TEST(FullPathName, FollowsTheWindowsRules) {
  const FullPathCase cases[] = {
      {u"C:\\a\\b.txt", u"C:\\", u"C:\\a\\b.txt"},
      {u"c:/a/b.txt", u"C:\\", u"c:\\a\\b.txt"},
      {u"C:\\a\\\\b\\\\\\c", u"C:\\", u"C:\\a\\b\\c"},
      {u"\\a\\b", u"C:\\work", u"C:\\a\\b"},
      {u"/a/b", u"C:\\work", u"C:\\a\\b"},
      {u"x.txt", u"C:\\work\\dir", u"C:\\work\\dir\\x.txt"},
      {u"..\\x.txt", u"C:\\work\\dir", u"C:\\work\\x.txt"},
      {u"C:x.txt", u"C:\\work", u"C:\\work\\x.txt"},
      {u"D:x.txt", u"C:\\work", u"D:\\x.txt"},
      {u"C:\\..\\..\\x", u"C:\\", u"C:\\x"},
      {u"..\\..\\..\\..", u"C:\\a", u"C:\\"},
      {u"C:\\a\\.\\b\\..\\c", u"C:\\", u"C:\\a\\c"},
      {u"C:\\a\\b\\", u"C:\\", u"C:\\a\\b\\"},
      {u"C:\\a\\b\\.", u"C:\\", u"C:\\a\\b"},
      {u"C:\\a\\name. . ", u"C:\\", u"C:\\a\\name"},
      {u"C:\\a\\name...", u"C:\\", u"C:\\a\\name"},
      {u"C:\\dir.\\x", u"C:\\", u"C:\\dir\\x"},
      {u"C:\\dir..\\x", u"C:\\", u"C:\\dir..\\x"},
      {u"C:\\a \\x", u"C:\\", u"C:\\a \\x"},
      {u"\\\\?\\C:\\a\\..\\b. ", u"C:\\", u"\\\\?\\C:\\a\\..\\b. "},
      {u"\\\\.\\C:\\a\\..\\b", u"C:\\", u"C:\\b"},
      {u"\\\\server\\share\\a\\..\\..\\b", u"C:\\", u"\\\\server\\share\\b"},
      {u"//server/share/x", u"C:\\", u"\\\\server\\share\\x"},
  };
  for (const auto& c : cases) {
    FullPath full;
    // ASSERT_EQ ends the whole test at the first row that does not parse, while a wrong text in
    // EXPECT_EQ lets the other rows run.
    ASSERT_EQ(ParseFullPath(c.path, c.current, &full), ERROR_SUCCESS);
    EXPECT_EQ(full.Text(), std::u16string(c.full)) << "path: " << std::string(c.path, c.path + std::u16string_view(c.path).size());
  }
}

TEST(FullPathName, CallReportsTheFilePartAndTheSizeNeeded) {
  platform::testing::TempMachine machine;
  WCHAR buffer[MAX_PATH];
  LPWSTR filePart = nullptr;
  DWORD n = GetFullPathNameW(u"C:\\dir\\..\\file.txt", MAX_PATH, buffer, &filePart);
  EXPECT_EQ(std::u16string(buffer), u"C:\\file.txt");
  // 3 for "C:\" and 8 for "file.txt": on success the terminator is not counted.
  EXPECT_EQ(n, 11u);
  ASSERT_NE(filePart, nullptr);
  EXPECT_EQ(std::u16string(filePart), u"file.txt");

  // filePart still points at "file.txt" from the call before, so the null shows that it was
  // overwritten.
  GetFullPathNameW(u"C:\\dir\\", MAX_PATH, buffer, &filePart);
  EXPECT_EQ(filePart, nullptr);

  // The path has 15 characters and cannot fit in 5.
  EXPECT_EQ(GetFullPathNameW(u"C:\\dir\\file.txt", 5, buffer, nullptr), 16u);  // size needed with terminator

  char narrow[MAX_PATH];
  LPSTR narrowPart = nullptr;
  // 3 for "C:\" and 9 for the name, one byte for each "\xE9"; in UTF-8 those two letters would
  // take two bytes each and make 14.
  EXPECT_EQ(GetFullPathNameA("\xE9t\xE9\\x.txt", MAX_PATH, narrow, &narrowPart), 12u);  // ANSI 1252
  EXPECT_STREQ(narrow, "C:\\\xE9t\xE9\\x.txt");
  EXPECT_STREQ(narrowPart, "x.txt");
}

}  // namespace
