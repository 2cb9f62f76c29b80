// The folder-listing document over the machine's drive: names needing entities and non-ASCII
// letters in every buffer size, each entry once, the document valid against the folder-listing
// DTD (xmllint) and, in the 8-bit form, well-formed for expat; the UTF-16 forms byte for byte;
// the closing alone in the last block; a folder that changes between blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/calendar.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/ftp/ftp_listing.h"

namespace tarnwell {
namespace {

// IrOBEX 1.2, 9.1.1: the folder-listing document type. Folders and files take the same attributes.
constexpr char kEntryAttributes[] = R"(
  name CDATA #REQUIRED
  size CDATA #IMPLIED
  modified CDATA #IMPLIED
  created CDATA #IMPLIED
  accessed CDATA #IMPLIED
  user-perm NMTOKEN #IMPLIED
  group-perm NMTOKEN #IMPLIED
  other-perm NMTOKEN #IMPLIED
  owner CDATA #IMPLIED
  group CDATA #IMPLIED
  type CDATA #IMPLIED
  xml:lang NMTOKEN #IMPLIED>
)";
// The shared attribute text ends with the bracket that closes its declaration, so it can follow
// both the folder and the file head. The content model allows one parent-folder at most, ahead of
// the entries.
const std::string kDtd = std::string(R"(<!ELEMENT folder-listing ( parent-folder? , (folder | file)* )>
<!ATTLIST folder-listing version CDATA #FIXED "1.0">
<!ELEMENT parent-folder EMPTY>
<!ELEMENT folder EMPTY>
<!ATTLIST folder)") + kEntryAttributes + "<!ELEMENT file EMPTY>\n<!ATTLIST file" + kEntryAttributes;

// The whole document of the folder, block by block; the blocks' sizes in *blocks.
std::string Listing(const char16_t* folder, BOOL is_root, UINT32 buffer_size, DWORD format,
                    std::vector<UINT32>* blocks = nullptr, const std::function<void()>& between = {}) {
  // Plays the client: cursor and part go back into each call as the last one left them, until the
  // cursor returns as 0. between runs after every block but the last, which lets a test change the
  // folder in mid-listing.
  std::string document;
  std::vector<BYTE> buffer(buffer_size);
  UINT32 cursor = 0;
  UINT32 part = 0;
  // The cap turns a cursor that never reaches 0 into a failure instead of an endless loop.
  for (int i = 0; i < 10000; ++i) {
    UINT32 length = 0;
    cursor = FTP_BuildFolderListing(folder, is_root, cursor, buffer.data(), buffer_size, &length, format, &part);
    document.append(reinterpret_cast<const char*>(buffer.data()), length);
    if (blocks) blocks->push_back(length);
    if (cursor == 0) return document;
    EXPECT_NE(length, 0u) << "a block without progress";
    if (between) between();
  }
  ADD_FAILURE() << "the listing does not end";
  return document;
}

std::string Utf16Be(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

std::u16string FromUtf16Be(const std::string& bytes) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1])));
  return out;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Lists folders of the test's drive but checks the documents with outside programs, so each test
// also has a real directory for the DTD and the document under check; the destructor removes it.
class FtpListing : public testing::ConfigTest {
 protected:
  FtpListing() {
    // The process number keeps test processes running at once out of each other's directory.
    dir_ = std::filesystem::path(::testing::TempDir()) / ("ftp_listing_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // The file has the name given in the documents' DOCTYPE, and Run writes the document beside
    // it, so xmllint finds the DTD by its relative name.
    std::ofstream(dir_ / "obex-folder-listing.dtd") << kDtd;
    CreateDirectoryW(u"C:\\Share", nullptr);
  }
  ~FtpListing() override { std::filesystem::remove_all(dir_); }

  static void MakeFile(const std::u16string& path, const FILETIME* time = nullptr) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << platform::text::Utf16ToUtf8(path);
    DWORD written = 0;
    WriteFile(h, "12345", 5, &written, nullptr);
    if (time) SetFileTime(h, time, time, time);
    CloseHandle(h);
  }

  // 0 when the tool accepts the document.
  int Run(const std::string& command, const std::string& document) {
    const auto file = dir_ / "listing.xml";
    std::ofstream(file, std::ios::binary) << document;
    // The status is 0 only when the tool ran and accepted the file, so a missing tool fails the
    // test as well; its messages join the test's output.
    return std::system((command + " '" + file.string() + "' 2>&1").c_str());
  }
  int Xmllint(const std::string& document) { return Run("xmllint --noout --valid --nonet", document); }
  int Expat(const std::string& document) {
    return Run("/usr/bin/python3 -c 'import sys, xml.parsers.expat as e; "
               "e.ParserCreate().Parse(open(sys.argv[1], \"rb\").read(), True)'",
               document);
  }

  std::filesystem::path dir_;
};

TEST_F(FtpListing, NamesAreWrittenWithTheFiveEntities) {
  EXPECT_EQ(FTP_XmlEscape(u"a&b<c>d\"e'f"), u"a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(FTP_XmlEscape(u"plain \u00C4"), u"plain \u00C4");
  EXPECT_EQ(FTP_XmlEscape(u""), u"");
}

TEST_F(FtpListing, EveryBufferSizeGivesOneValidDocumentWithEachEntryOnce) {
  // The names Windows allows that need an entity, and letters beyond ASCII.
  const std::u16string folders[] = {u"a&b", u"it's", u"\u00C4rger", u"\u65E5\u672C"};
  const std::u16string files[] = {u"x'y&z.t", u"\u00E9t\u00E9.txt", u"\u0416.bin", u"plain.txt"};
  CreateDirectoryW(u"C:\\Share\\Docs", nullptr);
  for (const auto& f : folders) CreateDirectoryW((u"C:\\Share\\Docs\\" + f).c_str(), nullptr);
  for (const auto& f : files) MakeFile(u"C:\\Share\\Docs\\" + f);
  for (int i = 0; i < 40; ++i) MakeFile(u"C:\\Share\\Docs\\n" + platform::text::Utf8ToUtf16(std::to_string(i)));

  // Forms 1 and 3 join an 8-bit declaration to UTF-16 text; TheUtf16FormsAreExact compares them
  // byte for byte instead.
  for (DWORD format : {0u, 2u}) {
    // 272 bytes just hold the form 2 head, which takes 260. In form 2 the entry of x'y&z.t takes
    // 280 bytes once its entities are written, so it is split, while 64000 bytes take the whole
    // document in one block.
    for (UINT32 size : {272u, 600u, 64000u}) {
      SCOPED_TRACE("format " + std::to_string(format) + ", buffer " + std::to_string(size));
      std::vector<UINT32> blocks;
      const std::string document = Listing(u"C:\\Share\\Docs", FALSE, size, format, &blocks);
      for (UINT32 b : blocks) EXPECT_LE(b, size);
      if (size < 64000) {
        EXPECT_GT(blocks.size(), 3u);
      }
      EXPECT_EQ(Xmllint(document), 0);
      // FE FF is cut off before decoding, so both forms are searched as the same UTF-8 text.
      const std::string text = format == 0 ? document : platform::text::Utf16ToUtf8(FromUtf16Be(document.substr(2)));
      EXPECT_EQ(Count(text, "<parent-folder/>"), 1);
      for (const auto& f : folders)
        EXPECT_EQ(Count(text, "<folder name=\"" + platform::text::Utf16ToUtf8(FTP_XmlEscape(f)) + "\""), 1);
      for (const auto& f : files)
        EXPECT_EQ(Count(text, "<file name=\"" + platform::text::Utf16ToUtf8(FTP_XmlEscape(f)) + "\""), 1);
      // The digits are left off so that one pattern counts n0 to n39; no other file name here
      // begins with n.
      EXPECT_EQ(Count(text, "<file name=\"n"), 40);
      if (format == 0) {
        EXPECT_EQ(Expat(document), 0);
        EXPECT_EQ(document.back(), '\n');  // no NUL after the closing tag
      }
    }
  }
}

TEST_F(FtpListing, TheUtf16FormsAreExact) {
  // The third field is the day of the week, which SystemTimeToFileTime ignores; the date is 29
  // February 2024, 13:05:09.
  SYSTEMTIME t{2024, 2, 0, 29, 13, 5, 9, 0};
  FILETIME time{};
  SystemTimeToFileTime(&t, &time);
  MakeFile(u"C:\\Share\\a&b.txt", &time);
  const std::string entry = Utf16Be(
      u"<file name=\"a&amp;b.txt\" size=\"5\" user-perm=\"RWD\" modified=\"20240229T130509Z\" "
      u"created=\"20240229T130509Z\" accessed=\"20240229T130509Z\"/>\n");
  const std::string rest =
      Utf16Be(u"\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n<folder-listing version=\"1.0\">\n") +
      entry + Utf16Be(u"</folder-listing>\n");
  EXPECT_EQ(Listing(u"C:\\Share", TRUE, 64000, 1), std::string("\xFE\xFF<?xml version=\"1.0\"?>") + rest);
  EXPECT_EQ(Listing(u"C:\\Share", TRUE, 64000, 3),
            std::string("<?xml version=\"1.0\" encoding=\"ISO-10646-UCS-2\"?>") + rest);
  // This must come directly before the call with 7, which expects form 2 to be the one stored.
  EXPECT_EQ(Listing(u"C:\\Share", TRUE, 64000, 2), "\xFE\xFF" + Utf16Be(u"<?xml version=\"1.0\"?>") + rest);
  // A value out of range keeps the last form.
  EXPECT_EQ(Listing(u"C:\\Share", TRUE, 64000, 7), "\xFE\xFF" + Utf16Be(u"<?xml version=\"1.0\"?>") + rest);
  SetFileAttributesW(u"C:\\Share\\a&b.txt", FILE_ATTRIBUTE_READONLY);
  const std::string plain = Listing(u"C:\\Share", TRUE, 64000, 0);
  EXPECT_NE(plain.find("user-perm=\"R\" "), std::string::npos);
  EXPECT_EQ(plain.find("<parent-folder/>"), std::string::npos);  // the root has none
  EXPECT_EQ(Xmllint(plain), 0);
}

TEST_F(FtpListing, TheClosingTagGoesAloneIntoTheLastBlockWhenOnlyItMissesRoom) {
  for (int i = 0; i < 3; ++i) MakeFile(u"C:\\Share\\f" + platform::text::Utf8ToUtf16(std::to_string(i)));
  for (DWORD format : {0u, 2u}) {
    const std::string whole = Listing(u"C:\\Share", FALSE, 64000, format);
    const std::string closing = format == 0 ? "</folder-listing>\n" : Utf16Be(u"</folder-listing>\n");
    std::vector<UINT32> blocks;
    // One byte less than the whole document leaves room for the head and all three entries but not
    // for the closing, so the second block is the closing alone: 18 bytes in form 0, 36 in form 2.
    const std::string split = Listing(u"C:\\Share", FALSE, static_cast<UINT32>(whole.size() - 1), format, &blocks);
    EXPECT_EQ(split, whole);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1], closing.size());
  }
}

TEST_F(FtpListing, AFolderChangedBetweenBlocksStillGivesOneDocument) {
  CreateDirectoryW(u"C:\\Share\\Live", nullptr);
  // At 127 bytes an entry, a block of 600 takes three after the 129-byte head and four later on,
  // so 20 files need several blocks and the callback runs between them.
  for (int i = 0; i < 20; ++i) MakeFile(u"C:\\Share\\Live\\m" + platform::text::Utf8ToUtf16(std::to_string(10 + i)));
  int added = 0;
  const std::string document = Listing(u"C:\\Share\\Live", FALSE, 600, 0, nullptr, [&] {
    // New names sort first, so every later block starts one entry earlier.
    MakeFile(u"C:\\Share\\Live\\a" + platform::text::Utf8ToUtf16(std::to_string(added++)));
  });
  EXPECT_EQ(Expat(document), 0);
  EXPECT_EQ(Xmllint(document), 0);
  // Only a lower bound is checked, as files added during the listing may be enumerated too.
  EXPECT_GE(Count(document, "<file "), 20);
}

// A listing resumes the walk its previous block left; listings of one folder by several sessions at
// once each still give the whole folder, and a listing given up half-way leaves nothing that a
// later listing of the folder, made after a change, would resume.
TEST_F(FtpListing, ListingsInterleavedOrGivenUpEachGiveTheWholeFolder) {
  CreateDirectoryW(u"C:\\Share\\Many", nullptr);
  for (int i = 0; i < 40; ++i) MakeFile(u"C:\\Share\\Many\\f" + platform::text::Utf8ToUtf16(std::to_string(100 + i)));
  const std::string whole = Listing(u"C:\\Share\\Many", FALSE, 600, 0);
  ASSERT_EQ(Count(whole, "<file "), 40);

  constexpr int kSessions = 6;  // more than the walks kept between blocks
  std::vector<std::string> documents(kSessions);
  std::vector<UINT32> cursors(kSessions, 0), parts(kSessions, 0);
  std::vector<BYTE> buffer(600);
  for (bool running = true; running;) {
    running = false;
    for (int s = 0; s < kSessions; ++s) {
      // Cursor 0 means both not started and finished; the text already gathered tells the two
      // apart.
      if (!documents[s].empty() && cursors[s] == 0) continue;
      UINT32 length = 0;
      // The sessions advance in step with equal cursors. Each start drops the folder's saved
      // walks, so after the first round one is left: the first session takes it and the others
      // count again from entry 1.
      cursors[s] = FTP_BuildFolderListing(u"C:\\Share\\Many", FALSE, cursors[s], buffer.data(), 600, &length, 0,
                                          &parts[s]);
      ASSERT_NE(length, 0u);
      documents[s].append(reinterpret_cast<const char*>(buffer.data()), length);
      running = running || cursors[s] != 0;
    }
  }
  // Each session must give the same bytes as the listing that ran alone, so neither a resumed nor
  // a repeated walk may skip or double an entry.
  for (const std::string& document : documents) EXPECT_EQ(document, whole);

  UINT32 length = 0;
  // Only the first block is asked for, which leaves behind a saved walk begun before a-new exists.
  ASSERT_NE(FTP_BuildFolderListing(u"C:\\Share\\Many", FALSE, 0, buffer.data(), 600, &length, 0), 0u);
  MakeFile(u"C:\\Share\\Many\\a-new");
  const std::string after = Listing(u"C:\\Share\\Many", FALSE, 600, 0);
  // The 40 files and the new one: the second listing starts at cursor 0, which drops the walk kept
  // above.
  EXPECT_EQ(Count(after, "<file "), 41);
  EXPECT_EQ(Count(after, "name=\"a-new\""), 1);
}

TEST_F(FtpListing, APathThatIsNoFolderGivesAnEmptyBody) {
  MakeFile(u"C:\\Share\\file.txt");
  std::vector<BYTE> buffer(64000);
  // The 99 shows that the call itself sets the length to 0; the buffer would have been large
  // enough for a document.
  UINT32 length = 99;
  EXPECT_EQ(FTP_BuildFolderListing(u"C:\\Share\\file.txt", FALSE, 0, buffer.data(), 64000, &length, 0), 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(FTP_BuildFolderListing(u"C:\\Missing", FALSE, 0, buffer.data(), 64000, &length, 0), 0u);
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace tarnwell
