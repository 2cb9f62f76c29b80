// The folder reader and listing writer over real folders of a temporary machine, checked by our
// own parser and by xmllint.
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/library/apptrace/app_trace.h"
#include "application/library/ftp/filexfer/xml/ftp_doc_handler.h"
#include "application/library/ftp/filexfer/xml/sax_parser.h"
#include "application/library/ftp/filexfer/xml/xml_folder.h"
#include "application/library/ftp/filexfer/xml/xml_link_probe.h"
#include "application/library/ftp/filexfer/xml/xml_test_support.h"
#include "platform/base/calendar.h"
#include "platform/base/clock.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/kernel/debug_output.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"

namespace ashgrove {
namespace {

// 2007-03-15 14:25:30 UTC.
FILETIME Time20070315() {
  SYSTEMTIME st{2007, 3, 4, 15, 14, 25, 30, 0};
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return ft;
}

class XmlFolderTest : public ::testing::Test {
 protected:
  // The host path of a path on drive C: of the machine ("C:\a\b" is drive_c/a/b).
  std::filesystem::path HostPath(std::u16string_view windowsPath) const {
    std::filesystem::path host = machine_.root() / "drive_c";
    std::u16string rest(windowsPath.substr(3));
    std::size_t start = 0;
    while (start <= rest.size()) {
      const std::size_t end = std::min(rest.find(u'\\', start), rest.size());
      if (end > start) host /= platform::text::Utf16ToUtf8(rest.substr(start, end - start));
      start = end + 1;
    }
    return host;
  }

  void MakeFolder(const std::u16string& path) { ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError(); }

  void MakeFile(const std::u16string& path, std::string_view contents = "", DWORD attributes = 0) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    if (!contents.empty()) WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
    const FILETIME t = Time20070315();
    SetFileTime(file, &t, &t, &t);
    CloseHandle(file);
    if (attributes != 0) {
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));
    }
  }

  std::string ReadListing(const std::u16string& path) const {
    std::ifstream in(HostPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // xmllint's verdict on a file: its exit status (0: well-formed).
  int Xmllint(const std::u16string& path) const {
    const std::string command = "xmllint --noout --nonet '" + HostPath(path).string() + "' 2>&1";
    return WEXITSTATUS(std::system(command.c_str()));
  }

  std::vector<FtpFileInfo> ParseBack(const std::u16string& path) const {
    CFileInfoList list;
    CXcbFtpDocHandler handler(list);
    ECSAXXMLParser parser;
    parser.SetDocumentHandler(&handler);
    EXPECT_EQ(parser.ParseFile(path.c_str()), XML_OK);
    return list.entries();
  }

  static std::vector<std::u16string> Names(const CXMLFolder& folder) {
    std::vector<std::u16string> names;
    for (const WIN32_FIND_DATAW& entry : folder.GetEntries()) names.emplace_back(entry.cFileName);
    return names;
  }

  platform::testing::TempMachine machine_;
  CXMLFolder folder_;
};

TEST_F(XmlFolderTest, ListsFoldersFirstThenFilesEachByNameWithoutCase) {
  MakeFolder(u"C:\\share");
  MakeFolder(u"C:\\share\\b");
  MakeFolder(u"C:\\share\\A");
  MakeFile(u"C:\\share\\z.txt");
  MakeFile(u"C:\\share\\B.TXT");
  MakeFile(u"C:\\share\\secret.txt", "", FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(folder_.GetFolderContents(u"C:\\share"));
  EXPECT_EQ(Names(folder_), (std::vector<std::u16string>{u"..", u"A", u"b", u"B.TXT", u"z.txt"}));
  EXPECT_EQ(folder_.GetCurrentFolder().str(), u"C:\\share");
  // A trailing backslash is no second one.
  ASSERT_TRUE(folder_.GetFolderContents(u"C:\\share\\"));
  EXPECT_EQ(Names(folder_).size(), 5u);
}

TEST_F(XmlFolderTest, AFolderThatCannotBeSearchedFails) {
  MakeFolder(u"C:\\share");
  ASSERT_TRUE(folder_.GetFolderContents(u"C:\\share"));
  EXPECT_EQ(Names(folder_), (std::vector<std::u16string>{u".."}));  // empty, but listed

  EXPECT_FALSE(folder_.GetFolderContents(u"C:\\missing"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(folder_.GetCurrentFolder().str(), u"C:\\share");
  MakeFile(u"C:\\share\\file.txt");
  EXPECT_FALSE(folder_.GetFolderContents(u"C:\\share\\file.txt"));
}

TEST_F(XmlFolderTest, WritesTheListingExactly) {
  MakeFolder(u"C:\\share");
  MakeFolder(u"C:\\share\\Music");
  const FILETIME t = Time20070315();
  HANDLE music = CreateFileW(u"C:\\share\\Music", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(music, INVALID_HANDLE_VALUE);
  SetFileTime(music, &t, &t, &t);
  CloseHandle(music);
  MakeFile(u"C:\\share\\R&B 'live'.txt", "hello");
  MakeFile(u"C:\\share\\read-only.txt", "", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(folder_.GetFolderContents(u"C:\\share"));
  ASSERT_EQ(folder_.WriteFolderListing(u"C:\\Index_s.xml"), 1);

  const std::string stamp = "modified=\"20070315T142530Z\" created=\"20070315T142530Z\" accessed=\"20070315T142530Z\"";
  EXPECT_EQ(ReadListing(u"C:\\Index_s.xml"),
            "<?xml version=\"1.0\"?>\r\n"
            "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\r\n"
            "<folder-listing version=\"1.0\">\n"
            "   <parent-folder/>\n"
            "   <folder name=\"Music\" size=\"0\" " + stamp + " user-perm=\"RWD\"/>\n"
            "   <file name=\"R&amp;B &apos;live&apos;.txt\" size=\"5\" " + stamp + " user-perm=\"RWD\"/>\n"
            "   <file name=\"read-only.txt\" size=\"0\" " + stamp + " user-perm=\"R\"/>\n"
            "</folder-listing>\r\n");
  EXPECT_EQ(Xmllint(u"C:\\Index_s.xml"), 0);
}

TEST_F(XmlFolderTest, ThePermissionWordDecidesTheRights) {
  WIN32_FIND_DATAW file{};
  WIN32_FIND_DATAW folder{};
  folder.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  WIN32_FIND_DATAW readOnly{};
  readOnly.dwFileAttributes = FILE_ATTRIBUTE_READONLY;
  WIN32_FIND_DATAW hidden{};
  hidden.dwFileAttributes = FILE_ATTRIBUTE_HIDDEN;
  WIN32_FIND_DATAW system{};
  system.dwFileAttributes = FILE_ATTRIBUTE_SYSTEM;
  struct {
    const WIN32_FIND_DATAW& entry;
    DWORD permissions;
    const char16_t* rights;
  } const cases[] = {
      {file, 0x7777, u"RWD"},     {folder, 0x7777, u"RWD"}, {readOnly, 0x7777, u"R"}, {hidden, 0x7777, u"RWD"},
      {file, 0x10, u""},          {folder, 0x10, u""},      {file, 0x77, u"RWD"},     {hidden, 0x77, u""},
      {system, 0x77, u""},        {folder, 0x13, u"R"},     {readOnly, 0x60000007, u"WD"},
      {file, 0x5, u"RD"},
  };
  for (const auto& c : cases) EXPECT_EQ(CXMLFolder::UserPermissions(c.entry, c.permissions), c.rights) << c.permissions;

  MakeFolder(u"C:\\share");
  MakeFile(u"C:\\share\\a.txt");
  folder_.SetPermissions(0x10);
  ASSERT_TRUE(folder_.GetFolderContents(u"C:\\share"));
  ASSERT_EQ(folder_.WriteFolderListing(u"C:\\Index_s.xml"), 1);
  EXPECT_NE(ReadListing(u"C:\\Index_s.xml").find("size=\"0\" modified=\"20070315T142530Z\" created=\"20070315T142530Z\" "
                                                    "accessed=\"20070315T142530Z\" user-perm=\"\"/>"),
            std::string::npos);
}

TEST_F(XmlFolderTest, SizesAboveFourGigabytesAreCapped) {
  MakeFolder(u"C:\\share");
  MakeFile(u"C:\\share\\big.bin");
  HANDLE big = CreateFileW(u"C:\\share\\big.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(big, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end{};
  end.QuadPart = 5LL << 30;
  ASSERT_TRUE(SetFilePointerEx(big, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(big));
  CloseHandle(big);
  ASSERT_TRUE(folder_.GetFolderContents(u"C:\\share"));
  ASSERT_EQ(folder_.WriteFolderListing(u"C:\\Index_s.xml"), 1);
  EXPECT_NE(ReadListing(u"C:\\Index_s.xml").find("<file name=\"big.bin\" size=\"4294967295\""), std::string::npos);
}

TEST_F(XmlFolderTest, ListingsParseBackIntoTheSameRecords) {
  MakeFolder(u"C:\\share");
  const std::u16string names[] = {u"R&B.mp3", u"it's.txt", u"caf\u00e9 \u4e2d\u6587.doc", u"\U0001F3B5 song.ogg",
                                  u"#1 [x] {y} 100%.txt"};
  for (const std::u16string& name : names) MakeFile(u"C:\\share\\" + name, "12345");
  MakeFolder(u"C:\\share\\\U00010348 folder & co");

  ASSERT_TRUE(folder_.GetFolderContents(u"C:\\share"));
  ASSERT_EQ(folder_.WriteFolderListing(u"C:\\Index_s.xml"), 1);
  EXPECT_EQ(Xmllint(u"C:\\Index_s.xml"), 0) << ReadListing(u"C:\\Index_s.xml");

  std::map<std::u16string, FtpFileInfo> parsed;
  for (const FtpFileInfo& info : ParseBack(u"C:\\Index_s.xml")) parsed[info.name] = info;
  ASSERT_EQ(parsed.size(), folder_.GetEntries().size());
  for (const WIN32_FIND_DATAW& entry : folder_.GetEntries()) {
    const std::u16string name(entry.cFileName);
    ASSERT_EQ(parsed.count(name), 1u) << testing::Utf8(name);
    const FtpFileInfo& info = parsed[name];
    if (name == u"..") continue;
    const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    EXPECT_EQ(info.attributes, isFolder ? 0x17u : 0x7u) << testing::Utf8(name);
    EXPECT_EQ(info.size, entry.nFileSizeLow);
    SYSTEMTIME st{};
    FileTimeToSystemTime(&entry.ftLastWriteTime, &st);
    EXPECT_EQ(info.date, st.wYear * 10000u + st.wMonth * 100u + st.wDay);
    EXPECT_EQ(info.time, st.wHour * 10000u + st.wMinute * 100u + st.wSecond);
  }
  EXPECT_EQ(parsed.count(u"\U0001F3B5 song.ogg"), 1u);
}

class StandInShares : public IShareTable {
 public:
  std::map<int, std::pair<std::u16string, std::u16string>> slots;  // handle: path, name

  int GetFirstShare() const override { return slots.empty() ? 0 : slots.begin()->first; }
  int GetNextShare(int handle) const override {
    auto next = slots.upper_bound(handle);
    return next == slots.end() ? 0 : next->first;
  }
  bool GetShareInfo(int handle, std::u16string* path, std::u16string* name) const override {
    auto it = slots.find(handle);
    if (it == slots.end()) return false;
    *path = it->second.first;
    *name = it->second.second;
    return true;
  }
};

TEST_F(XmlFolderTest, TheRootListsTheSharesInTableOrder) {
  StandInShares shares;
  EXPECT_EQ(folder_.GetRootFolderContents(shares), 0);
  ASSERT_EQ(folder_.WriteFolderListing(u"C:\\Index_s.xml"), 1);
  EXPECT_EQ(ReadListing(u"C:\\Index_s.xml"),
            "<?xml version=\"1.0\"?>\r\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\r\n"
            "<folder-listing version=\"1.0\"/>\r\n");
  EXPECT_EQ(Xmllint(u"C:\\Index_s.xml"), 0);

  MakeFolder(u"C:\\Pictures");
  const FILETIME t = Time20070315();
  HANDLE pictures = CreateFileW(u"C:\\Pictures", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  SetFileTime(pictures, &t, &t, &t);
  CloseHandle(pictures);
  shares.slots[3] = {u"C:\\Pictures", u"Zebra pictures"};
  shares.slots[1] = {u"C:\\gone", std::u16string(300, u'n')};
  shares.slots[7] = {u"C:\\Pictures", u"Apples"};
  EXPECT_EQ(folder_.GetRootFolderContents(shares), 1);
  const std::vector<std::u16string> names = Names(folder_);
  EXPECT_EQ(names, (std::vector<std::u16string>{std::u16string(259, u'n'), u"Zebra pictures", u"Apples"}));
  const auto& entries = folder_.GetEntries();
  EXPECT_EQ(std::next(entries.begin())->ftLastWriteTime.dwLowDateTime, t.dwLowDateTime);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  EXPECT_LE(ticks(now) - ticks(entries.front().ftCreationTime), 600000000ull);  // a missing folder: the time of now
  for (const WIN32_FIND_DATAW& entry : entries) EXPECT_EQ(entry.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(XmlFolderTest, ShareNamesThatNoFileCouldHaveRoundTrip) {
  // Display names are free text: the root listing carries what no Windows file name can.
  MakeFolder(u"C:\\Pictures");
  StandInShares shares;
  const std::u16string names[] = {u"a<b> & c", u"say \"hi\"", u"it's \u00e9t\u00e9", u"\U0001F600 > \u4e2d"};
  for (int i = 0; i < 4; ++i) shares.slots[i + 1] = {u"C:\\Pictures", names[i]};
  folder_.SetPermissions(0x10);  // as the server lists its root
  ASSERT_EQ(folder_.GetRootFolderContents(shares), 1);
  ASSERT_EQ(folder_.WriteFolderListing(u"C:\\Index_s.xml"), 1);
  EXPECT_EQ(Xmllint(u"C:\\Index_s.xml"), 0) << ReadListing(u"C:\\Index_s.xml");
  const std::vector<FtpFileInfo> parsed = ParseBack(u"C:\\Index_s.xml");
  ASSERT_EQ(parsed.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(parsed[static_cast<std::size_t>(i)].name, names[i]);
    EXPECT_EQ(parsed[static_cast<std::size_t>(i)].attributes, 0x11u);  // the root's rights are the server's affair
  }
}

TEST_F(XmlFolderTest, TracesThroughTheSuitesHelper) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quenlan", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD mask = 2;
  RegSetValueExA(key, "EnableAppDebug", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mask), sizeof mask);
  RegCloseKey(key);
  apptrace::testing::ResetAppDebugMask();
  platform::kernel::SetDebugOutputEcho(false);
  platform::kernel::ClearDebugOutput();
  MakeFolder(u"C:\\share");
  folder_.GetFolderContents(u"C:\\share");
  folder_.GetRootFolderContents(StandInShares());
  EXPECT_EQ(platform::kernel::DebugOutput(),
            (std::vector<std::string>{"AppDebug=2\n", "CXMLFolder::GetFolderContents ==>\n",
                                      "CXMLFolder::GetFolderContents <==\n", "CXMLFolder::GetRootFolderContents ==>\n",
                                      "CXMLFolder::GetRootFolderContents <==\n"}));
  // A deliverable made of the library alone carries its own helper, which reads its own mask.
  platform::kernel::ClearDebugOutput();
  EXPECT_TRUE(XmlProbeListFolder(u"C:\\share"));
  EXPECT_EQ(platform::kernel::DebugOutput(),
            (std::vector<std::string>{"AppDebug=2\n", "CXMLFolder::GetFolderContents ==>\n",
                                      "CXMLFolder::GetFolderContents <==\n"}));
  apptrace::testing::ResetAppDebugMask();
  platform::kernel::SetDebugOutputEcho(true);
}

// The file system takes only part of the listing (a full disk; here the process's file-size
// limit): the listing is reported as not written.
TEST_F(XmlFolderTest, AListingCutShortIsNoListing) {
  MakeFolder(u"C:\\share");
  for (const char16_t* name : {u"C:\\share\\one.txt", u"C:\\share\\two.txt", u"C:\\share\\three.txt"}) MakeFile(name);
  ASSERT_TRUE(folder_.GetFolderContents(u"C:\\share"));
  ASSERT_EQ(folder_.WriteFolderListing(u"C:\\whole.xml"), 1);
  const std::size_t whole = ReadListing(u"C:\\whole.xml").size();

  for (rlim_t room : {rlim_t{0}, rlim_t{100}, static_cast<rlim_t>(whole - 1)}) {
    SCOPED_TRACE(room);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = room;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int written = folder_.WriteFolderListing(u"C:\\Index_s.xml");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(ReadListing(u"C:\\Index_s.xml").size(), room);
  }
}

TEST_F(XmlFolderTest, AListingThatCannotBeWrittenIsNoListing) {
  MakeFolder(u"C:\\share");
  ASSERT_TRUE(folder_.GetFolderContents(u"C:\\share"));
  EXPECT_EQ(folder_.WriteFolderListing(u""), 0);
  EXPECT_EQ(folder_.WriteFolderListing(u"C:\\missing\\Index_s.xml"), 0);
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"C:\\missing")));
}

}  // namespace
}  // namespace ashgrove
