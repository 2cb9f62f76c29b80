#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "application/library/ftp/filexfer/xml/ftp_doc_handler.h"
#include "application/library/ftp/filexfer/xml/sax_parser.h"
#include "application/library/ftp/filexfer/xml/xml_test_support.h"
#include "platform/files/crt_files.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"

namespace ashgrove {
namespace {

using testing::RecordingHandler;

constexpr const char* kListing =
    "<?xml version=\"1.0\"?>\r\n"
    "<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\r\n"
    "<folder-listing version=\"1.0\">\n"
    "   <parent-folder/>\n"
    "   <folder name=\"Music\" user-perm=\"R\"/>\n"
    "   <file name=\"a.txt\" size=\"1234\" modified=\"20070315T142530Z\" user-perm=\"RW\"/>\n"
    "</folder-listing>\r\n";

std::vector<FtpFileInfo> ParseListing(const std::string& document, XmlResult* result = nullptr) {
  CFileInfoList list;
  CXcbFtpDocHandler handler(list);
  ECSAXXMLParser parser;
  parser.SetDocumentHandler(&handler);
  auto stream = testing::MemoryDocument(document);
  const XmlResult r = parser.ParseStream(stream.get());
  if (result != nullptr) *result = r;
  return list.entries();
}

void ExpectRecords(const std::vector<FtpFileInfo>& records, const std::vector<FtpFileInfo>& expected) {
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const FtpFileInfo& r = records[i];
    const FtpFileInfo& e = expected[i];
    EXPECT_EQ(r.name, e.name) << i;
    EXPECT_EQ((std::vector<DWORD>{r.attributes, r.date, r.time, r.size}),
              (std::vector<DWORD>{e.attributes, e.date, e.time, e.size}))
        << testing::Utf8(e.name);
  }
}

// Parses a document in memory; the handler's events, and the result in *result.
std::vector<std::string> Events(const std::string& document, XmlResult* result, int answerToStart = 0) {
  RecordingHandler handler;
  handler.answerToStart = answerToStart;
  ECSAXXMLParser parser;
  parser.SetDocumentHandler(&handler);
  auto stream = testing::MemoryDocument(document);
  *result = parser.ParseStream(stream.get());
  return handler.events;
}

TEST(SaxParserTest, ReportsEveryEventInOrder) {
  XmlResult result = -99;
  EXPECT_EQ(Events("<?xml version=\"1.0\"?><!-- c --><a x=\"1\"> <b/>text</a><c></c>  ", &result),
            (std::vector<std::string>{"begin", "start a x=1", "space  ", "start b", "end b", "text text", "end a",
                                      "start c", "end c", "finish"}));
  EXPECT_EQ(result, XML_OK);
}

TEST(SaxParserTest, AHandlerAnswerStopsTheParse) {
  XmlResult result = -99;
  EXPECT_EQ(Events("<a><b/></a>", &result, 5), (std::vector<std::string>{"begin", "start a"}));
  EXPECT_EQ(result, 5);
}

TEST(SaxParserTest, DocumentsThatCannotStartAreRefused) {
  const std::string refused[] = {"", "<", "\xEF\xBB\xBF<a/>", " <a/>", std::string("<\0a\0", 4)};
  for (const std::string& document : refused) {
    XmlResult result = -99;
    EXPECT_TRUE(Events(document, &result).empty());
    EXPECT_EQ(result, XML_E_DOCUMENT) << document;
  }
}

TEST(SaxParserTest, ATruncatedDocumentIsComplete) {
  XmlResult result = -99;
  EXPECT_EQ(Events("<a><b name=\"x", &result), (std::vector<std::string>{"begin", "start a", "finish"}));
  EXPECT_EQ(result, XML_OK);
}

TEST(FtpDocHandlerTest, AListingBecomesFileRecords) {
  XmlResult result = -99;
  const std::vector<FtpFileInfo> records = ParseListing(kListing, &result);
  EXPECT_EQ(result, XML_OK);
  ExpectRecords(records, {{u"..", 0x10, 0, 0, 0}, {u"Music", 0x11, 0, 0, 0}, {u"a.txt", 3, 20070315, 142530, 1234}});
}

TEST(FtpDocHandlerTest, AttributeValuesAreReadAsTheClientNeedsThem) {
  const std::vector<FtpFileInfo> records = ParseListing(
      "<folder-listing>"
      "<file size=\"5\"/>"  // no name: nothing
      "<file name=\"p1\" user-perm=\"RWD\"/><file name=\"p2\" user-perm=\"R\"/>"
      "<file name=\"p3\" user-perm=\"D\"/><file name=\"p4\" user-perm=\"rwd\"/><file name=\"p5\"/>"
      "<file name=\"big\" size=\"4294967296\"/><file name=\"big2\" size=\"4294967297\"/>"
      "<file name=\"t1\" modified=\"20070315T1425\"/><file name=\"t2\" modified=\"20070315\"/>"
      "<file name=\"esc\" other=\"x\"/><FILE name=\"upper\"/><x name=\"y\"/>"
      "</folder-listing>");
  ExpectRecords(records, {{u"p1", 7, 0, 0, 0},
                          {u"p2", 1, 0, 0, 0},
                          {u"p3", 5, 0, 0, 0},
                          {u"p4", 1, 0, 0, 0},
                          {u"p5", 0, 0, 0, 0},
                          {u"big", 0, 0, 0, 0},
                          {u"big2", 0, 0, 0, 1},
                          {u"t1", 0, 20070315, 142500, 0},
                          {u"t2", 0, 20070315, 0, 0},
                          {u"esc", 0, 0, 0, 0}});
}

TEST(FtpDocHandlerTest, NamesThatCouldLeaveTheLocalFolderAreNotListed) {
  const std::vector<FtpFileInfo> records = ParseListing(
      "<folder-listing><parent-folder/>"
      "<folder name=\"..\"/><file name=\"..\\..\\boot.ini\"/><file name=\"../x\"/><file name=\"C:x\"/>"
      "<file name=\"CON\"/><folder name=\"trail.\"/><file name=\"bell\x07\"/><file name=\"ok &amp; fine.txt\"/>"
      "</folder-listing>");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, u"..");
  EXPECT_EQ(records[1].name, u"ok & fine.txt");
}

TEST(FtpDocHandlerTest, NamesCutByReadsAndCharactersOutsideTheBasicPlaneArrive) {
  for (std::size_t pad = 2000; pad < 2060; pad += 3) {
    const std::string document = "<folder-listing>" + std::string(pad, ' ') +
                                 "<file name=\"\xF0\x9F\x8E\xB5 \xC3\xA9t\xC3\xA9 &lt;live&gt;.mp3\" size=\"7\"/>"
                                 "</folder-listing>";
    const std::vector<FtpFileInfo> records = ParseListing(document);
    ASSERT_EQ(records.size(), 1u) << pad;
    EXPECT_EQ(records[0].name, u"\U0001F3B5 \u00e9t\u00e9 <live>.mp3") << pad;
    EXPECT_EQ(records[0].size, 7u);
  }
}

class SaxParserFileTest : public ::testing::Test {
 protected:
  void WriteFile(const char16_t* path, const std::string& bytes) {
    FILE* file = crt::_wfopen(path, u"wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
  }

  platform::testing::TempMachine machine_;
};

TEST_F(SaxParserFileTest, ParsesAListingFile) {
  WriteFile(u"C:\\Index_c.xml", kListing);
  CFileInfoList list;
  CXcbFtpDocHandler handler(list);
  ECSAXXMLParser parser;
  parser.SetDocumentHandler(&handler);
  ASSERT_EQ(parser.ParseFile(u"C:\\Index_c.xml"), XML_OK);
  EXPECT_EQ(list.GetCount(), 3u);
  // The parse is over: the file is closed and can go.
  EXPECT_TRUE(DeleteFileW(u"C:\\Index_c.xml"));
}

TEST_F(SaxParserFileTest, AMissingFileAndARefusedDocumentLeaveNoFileOpen) {
  ECSAXXMLParser parser;
  EXPECT_EQ(parser.ParseFile(u"C:\\missing.xml"), XML_E_FILE);
  WriteFile(u"C:\\bom.xml", "\xEF\xBB\xBF<folder-listing/>");
  EXPECT_EQ(parser.ParseFile(u"C:\\bom.xml"), XML_E_DOCUMENT);
  EXPECT_TRUE(DeleteFileW(u"C:\\bom.xml"));
}

TEST_F(SaxParserFileTest, AStoppedParseKeepsTheFileUntilReset) {
  WriteFile(u"C:\\stop.xml", "<a><b/></a>");
  RecordingHandler handler;
  handler.answerToStart = 7;
  ECSAXXMLParser parser;
  parser.SetDocumentHandler(&handler);
  EXPECT_EQ(parser.ParseFile(u"C:\\stop.xml"), 7);
  EXPECT_FALSE(DeleteFileW(u"C:\\stop.xml"));
  parser.Reset();
  EXPECT_TRUE(DeleteFileW(u"C:\\stop.xml"));
}

}  // namespace
}  // namespace ashgrove
