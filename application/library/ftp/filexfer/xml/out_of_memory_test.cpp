// Memory running out anywhere in the library: every operation answers XML_E_OUTOFMEMORY (or its
// own failure value) and throws nothing; operations on one object leave it as it was.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "application/library/ftp/filexfer/xml/ec_attribute_list.h"
#include "application/library/ftp/filexfer/xml/ec_memory_file.h"
#include "application/library/ftp/filexfer/xml/ec_string.h"
#include "application/library/ftp/filexfer/xml/failing_allocations.h"
#include "application/library/ftp/filexfer/xml/ftp_doc_handler.h"
#include "application/library/ftp/filexfer/xml/sax_parser.h"
#include "application/library/ftp/filexfer/xml/utf8.h"
#include "application/library/ftp/filexfer/xml/xml_folder.h"
#include "application/library/ftp/filexfer/xml/xml_generator.h"
#include "application/library/ftp/filexfer/xml/xml_test_support.h"
#include "platform/base/errors.h"
#include "platform/files/files.h"
#include "platform/testing/temp_machine.h"

namespace ashgrove {
namespace {

const std::string kDocument =
    "<?xml version=\"1.0\"?>\r\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\r\n"
    "<folder-listing version=\"1.0\"><!-- c -->\n"
    "   <parent-folder/>\n"
    "   <folder name=\"Music &amp; more\" user-perm=\"R\"/>\n"
    "   <file name=\"caf\xC3\xA9.txt\" size=\"1234\" modified=\"20070315T142530Z\" user-perm=\"RW\">text</file>\n"
    "</folder-listing>\r\n";

using testing::AllocationFailuresPaused;

struct Case {
  const char* name;
  std::function<XmlResult()> run;  // the operation's answer, with its objects made inside
  XmlResult alsoAllowed = XML_E_OUTOFMEMORY;
};

// Runs the operation with every allocation after the first `n` failing, for n = 0, 1, ... until
// it runs to its end; each run must answer `success` or XML_E_OUTOFMEMORY (or the case's other
// failure) and throw nothing.
void WalkAllocationFailures(const Case& c, XmlResult success) {
  SCOPED_TRACE(c.name);
  for (long n = 0;; ++n) {
    bool threw = false;
    XmlResult result = XML_OK;
    testing::FailAllocationsAfter(n);
    try {
      result = c.run();
    } catch (...) {
      threw = true;
    }
    testing::ResetAllocationFailures();
    ASSERT_FALSE(threw) << "after " << n << " allocations";
    if (result == success) break;
    if (result != c.alsoAllowed) {
      ASSERT_EQ(result, XML_E_OUTOFMEMORY) << "after " << n << " allocations";
    }
    ASSERT_LT(n, 100000);
  }
}

TEST(OutOfMemoryTest, StringsListsAndConversionsAnswerWithoutChangingTheirObject) {
  // The inputs are made before memory runs out: they are the caller's.
  const std::u16string longText(600, u'x');
  const std::string utf8 = std::string(300, 'a') + "\xE4\xB8\xAD";
  const ECString units(std::u16string(100, u'x'));
  const ECString name(u"attribute name");
  const ECString value(u"attribute value");
  const Case cases[] = {
      {"format",
       [&] {
         ECString text(u"before");
         const int length = text.Format(u"%s-%d-%s", u"abc", 42, longText.c_str());
         if (length < 0 && !text.Equals(u"before")) return XML_E_DOCUMENT;  // changed: not allowed
         return length < 0 ? length : XML_OK;
       }},
      {"attribute list",
       [&] {
         ECAttributeList list;
         ECAttributeList other;
         for (int i = 0; i < 20; ++i) {
           const std::size_t before = list.GetCount();
           ECString n;
           ECString v;
           {
             AllocationFailuresPaused paused;
             n = name;
             v = value;
           }
           if (XmlResult r = list.Append(std::move(n), std::move(v)); r != XML_OK)
             return list.GetCount() == before ? r : XML_E_DOCUMENT;
         }
         if (XmlResult r = other.Append(u"n", u"v"); r != XML_OK) return r;
         if (XmlResult r = list.TakeOver(other); r != XML_OK)
           return list.GetCount() == 20 && other.GetCount() == 1 ? r : XML_E_DOCUMENT;
         return list.GetCount() == 21 && other.GetCount() == 0 ? XML_OK : XML_E_DOCUMENT;
       }},
      {"utf-8",
       [&] {
         std::u16string text;
         return Utf8DecodeString(utf8, &text);
       }},
      {"stream text",
       [&] {
         ECMemoryFile file;
         if (file.WriteString(units) != 200) return XML_E_OUTOFMEMORY;
         file.Open(nullptr, u"rb");
         ECString text(u"before");
         const int read = file.ReadString(100, text);
         if (read < 0 && !text.Equals(u"before")) return XML_E_DOCUMENT;
         return read < 0 ? read : XML_OK;
       }},
  };
  for (const Case& c : cases) WalkAllocationFailures(c, XML_OK);
}

TEST(OutOfMemoryTest, ReadingAndWritingDocumentsAnswerWithoutThrowing) {
  const ECString folderListing(u"folder-listing");
  const ECString file(u"file");
  const ECString folder(u"folder");
  const ECString characters(u"text & more");
  const Case cases[] = {
      {"tokenizer",
       [] {
         std::unique_ptr<ECMemoryFile> stream;
         {
           AllocationFailuresPaused paused;
           stream = testing::MemoryDocument(kDocument);
         }
         char first[kXmlFirstChunk];
         const int n = stream->Read(first, kXmlFirstChunk);
         CASCIITokenizer tokenizer;
         if (XmlResult r = tokenizer.Init(std::string_view(first, static_cast<std::size_t>(n)), stream.get()); r != 0)
           return r;
         for (;;) {
           int type = XML_TOKEN_END;
           ECString text;
           if (XmlResult r = tokenizer.NextToken(&type, &text); r != XML_OK) return r;
           if (type == XML_TOKEN_END) return XML_OK;
           ECAttributeList attributes;
           if (XmlResult r = tokenizer.TakeAttributes(attributes); r != XML_OK) return r;
         }
       }},
      {"parser",
       [] {
         CFileInfoList list;
         CXcbFtpDocHandler handler(list);
         ECSAXXMLParser parser;
         parser.SetDocumentHandler(&handler);
         std::unique_ptr<ECMemoryFile> stream;
         {
           AllocationFailuresPaused paused;
           stream = testing::MemoryDocument(kDocument);
         }
         const XmlResult r = parser.ParseStream(stream.get());
         return r == XML_OK && list.GetCount() != 3 ? XML_E_DOCUMENT : r;
       }},
      {"generator",
       [&] {
         ECMemoryFile out;
         ECXMLGenerator generator;
         XmlResult failure = XML_OK;
         auto check = [&failure](XmlResult r) {
           if (failure == XML_OK) failure = r;
         };
         check(generator.BeginStream(&out, 0, 0, XML_WRITE_UTF8));
         if (failure != XML_OK) return failure;
         check(generator.StartElement(folderListing));
         check(generator.AddAttribute(u"version", u"1.0"));
         check(generator.StartElement(file));
         check(generator.AddAttribute(u"name", u"R&B <live>.mp3"));
         check(generator.Characters(characters));
         check(generator.EndElement(file));
         ECAttributeList attributes;
         check(attributes.Append(u"name", u"x"));
         check(generator.WriteElement(folder, attributes));
         check(generator.EndElement(folder));
         check(generator.EndElement(folderListing));
         check(generator.EndDocument());
         return failure;
       },
       XML_E_FILE},  // the memory stream, out of memory itself, takes fewer bytes than given
  };
  for (const Case& c : cases) WalkAllocationFailures(c, XML_OK);
}

TEST(OutOfMemoryTest, TheFolderObjectAnswersWithoutThrowing) {
  platform::testing::TempMachine machine;
  ASSERT_TRUE(CreateDirectoryW(u"C:\\share", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\share\\Music", nullptr));
  HANDLE file = CreateFileW(u"C:\\share\\a & b.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  CXMLFolder folder;
  const ECString share(u"C:\\share");
  const ECString listingFile(u"C:\\Index_s.xml");
  // The contents call answers FALSE with ERROR_NOT_ENOUGH_MEMORY.
  testing::FailAllocationsAfter(0);
  BOOL listed = TRUE;
  EXPECT_NO_THROW(listed = folder.GetFolderContents(share));
  testing::ResetAllocationFailures();
  EXPECT_FALSE(listed);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  // The listing call answers 0, and no listing it wrote is taken for whole.
  ASSERT_TRUE(folder.GetFolderContents(share));
  EXPECT_EQ(folder.GetEntries().size(), 3u);
  const Case listing{"folder listing",
                     [&] { return folder.WriteFolderListing(listingFile) == 1 ? XML_OK : XML_E_OUTOFMEMORY; }};
  WalkAllocationFailures(listing, XML_OK);
}

}  // namespace
}  // namespace ashgrove
