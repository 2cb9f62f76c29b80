#include <string>
#include <vector>

#include "platform/files/files_fixture.h"
#include "platform/files/wildcard.h"

namespace platform::files {
namespace {

using FindTest = testing::FilesTest;

std::vector<std::string> Names(const char16_t* pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  std::string narrow(pattern, pattern + std::u16string_view(pattern).size());
  HANDLE h = FindFirstFileA(narrow.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return {"<error " + std::to_string(GetLastError()) + ">"};
  do names.push_back(data.cFileName);
  while (FindNextFileA(h, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST(Wildcards, MatchAsFindFirstFileDoes) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool matches;
  };
  const Case cases[] = {
      {u"*", u"a", true},          {u"*.*", u"noext", true},      {u"*.*", u"a.b.c", true},
      {u"*.txt", u"A.TXT", true},  {u"*.txt", u"a.txt.bak", false}, {u"*.txt", u"a.b.txt", true},
      {u"a?c", u"abc", true},      {u"a?c", u"ac", false},        {u"a?", u"a", true},
      {u"a??.txt", u"a.txt", true}, {u"a??.txt", u"abcd.txt", false}, {u"*.", u"noext", true},
      {u"*.", u"a.b", false},      {u"a.*", u"a", true},          {u"a.*", u"a.x", true},
      {u"file", u"FILE", true},    {u"file", u"file2", false},    {u"*b*", u"abc", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches)
        << std::string(c.pattern, c.pattern + std::u16string_view(c.pattern).size()) << " ~ "
        << std::string(c.name, c.name + std::u16string_view(c.name).size());
}

TEST_F(FindTest, ListsInNtfsOrderWithDotEntriesInSubfolders) {
  MakeFolder(u"C:\\List");
  for (const char16_t* name : {u"C:\\List\\beta.txt", u"C:\\List\\Alpha.TXT", u"C:\\List\\_under", u"C:\\List\\zeta.doc",
                               u"C:\\List\\!bang"})
    MakeFile(name);
  MakeFolder(u"C:\\List\\Gamma");
  EXPECT_EQ(Names(u"C:\\List\\*"),
            (std::vector<std::string>{".", "..", "!bang", "Alpha.TXT", "beta.txt", "Gamma", "zeta.doc", "_under"}));
  EXPECT_EQ(Names(u"C:\\list\\*.*").size(), 8u);
  EXPECT_EQ(Names(u"C:\\List\\*.txt"), (std::vector<std::string>{"Alpha.TXT", "beta.txt"}));
  EXPECT_EQ(Names(u"C:\\List\\GAMMA"), (std::vector<std::string>{"Gamma"}));
  EXPECT_EQ(Names(u"C:\\List\\*.none"), (std::vector<std::string>{"<error 2>"}));
  EXPECT_EQ(Names(u"C:\\Nowhere\\*"), (std::vector<std::string>{"<error 3>"}));
  EXPECT_EQ(Names(u"C:\\List\\"), (std::vector<std::string>{"<error 2>"}));
}

TEST_F(FindTest, RootHasNoDotEntriesAndDataIsFilled) {
  MakeFile(u"C:\\top.bin", std::string(1234, 'x'));
  auto names = Names(u"C:\\*");
  EXPECT_NE(names.front(), ".");
  EXPECT_NE(std::find(names.begin(), names.end(), "Windows"), names.end());

  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"C:\\TOP.BIN", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"top.bin");
  EXPECT_EQ(data.nFileSizeLow, 1234u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(data.cAlternateFileName[0], 0);
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  FindClose(h);
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace platform::files
