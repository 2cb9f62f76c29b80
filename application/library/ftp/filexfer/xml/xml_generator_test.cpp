#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "application/library/ftp/filexfer/xml/ec_memory_file.h"
#include "application/library/ftp/filexfer/xml/xml_generator.h"
#include "application/library/ftp/filexfer/xml/xml_test_support.h"

namespace ashgrove {
namespace {

std::string Bytes(const ECMemoryFile& file) {
  return std::string(reinterpret_cast<const char*>(file.data().GetData()), file.data().GetSize());
}

const std::string kProlog =
    "<?xml version=\"1.0\"?>\r\n<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\r\n";

class XmlGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(generator_.BeginStream(&out_, 0, 0, XML_WRITE_UTF8), XML_OK); }

  ECMemoryFile out_;
  ECXMLGenerator generator_;
};

TEST_F(XmlGeneratorTest, ElementsGoOnePerLineAndStartTagsWaitForTheirAttributes) {
  generator_.StartElement(u"folder-listing");
  generator_.AddAttribute(u"version", u"1.0");
  generator_.StartElement(u"parent-folder");
  generator_.EndElement(u"parent-folder");
  generator_.StartElement(u"file");
  generator_.AddAttribute(u"name", u"R&B 'live' \"x\" <y>.mp3");
  generator_.AddAttribute(u"size", u"12");
  generator_.EndElement(u"file");
  generator_.EndElement(u"folder-listing");
  ASSERT_EQ(generator_.EndDocument(), XML_OK);
  EXPECT_EQ(Bytes(out_), kProlog +
                             "<folder-listing version=\"1.0\">\n"
                             "   <parent-folder/>\n"
                             "   <file name=\"R&amp;B &apos;live&apos; &quot;x&quot; &lt;y&gt;.mp3\" size=\"12\"/>\n"
                             "</folder-listing>\r\n");
}

TEST_F(XmlGeneratorTest, AnEmptyRootClosesItself) {
  generator_.StartElement(u"folder-listing");
  generator_.AddAttribute(u"version", u"1.0");
  generator_.EndElement(u"folder-listing");
  ASSERT_EQ(generator_.EndDocument(), XML_OK);
  EXPECT_EQ(Bytes(out_), kProlog + "<folder-listing version=\"1.0\"/>\r\n");
}

TEST_F(XmlGeneratorTest, TextKeepsItsEndTagOnItsLine) {
  generator_.StartElement(u"a");
  generator_.StartElement(u"b");
  generator_.Characters(u"x < \U0001F600");
  generator_.EndElement(u"b");
  generator_.EndElement(u"ignored: the innermost element ends");
  ASSERT_EQ(generator_.EndDocument(), XML_OK);
  EXPECT_EQ(Bytes(out_), kProlog + "<a>\n   <b>x &lt; \xF0\x9F\x98\x80</b>\n</a>\r\n");
}

TEST_F(XmlGeneratorTest, OperationsOutOfTurnAreRefused) {
  EXPECT_EQ(generator_.AddAttribute(u"a", u"b"), XML_E_STATE);  // no start tag waits
  EXPECT_EQ(generator_.EndElement(u"x"), XML_E_STATE);          // nothing open
  EXPECT_EQ(generator_.BeginStream(&out_, 0, 0, 0), XML_E_STATE);
  generator_.StartElement(u"a");
  EXPECT_EQ(generator_.AddAttribute(nullptr, u"b"), XML_E_STATE);
  EXPECT_EQ(generator_.AddAttribute(u"a", nullptr), XML_E_STATE);
  generator_.StartElement(u"b");
  EXPECT_EQ(generator_.EndDocument(), XML_E_STATE);  // "a" and "b" are open: nothing more for them
  EXPECT_EQ(Bytes(out_), kProlog + "<a>\r\n");
  EXPECT_EQ(generator_.EndDocument(), XML_E_STATE);  // ended already
  EXPECT_EQ(generator_.StartElement(u"c"), XML_E_STATE);
}

// A stream with room for so many bytes in all, as a full disk has: it takes what fits.
class ShortStream : public ECMemoryFile {
 public:
  explicit ShortStream(int room) : room_(room) {}
  int Write(const void* bytes, int n) override {
    const int taken = std::min(n, room_);
    room_ -= taken;
    return taken > 0 ? ECMemoryFile::Write(bytes, taken) : 0;
  }

 private:
  int room_;
};

// Writes a small listing; the first failure of any operation, else EndDocument's answer.
XmlResult WriteListing(ECStream& out, std::uint32_t flags) {
  ECXMLGenerator generator;
  XmlResult failure = generator.BeginStream(&out, 0, 0, flags);
  auto check = [&failure](XmlResult r) {
    if (failure == XML_OK) failure = r;
  };
  check(generator.StartElement(u"folder-listing"));
  check(generator.AddAttribute(u"version", u"1.0"));
  check(generator.StartElement(u"file"));
  check(generator.AddAttribute(u"name", u"a.txt"));
  check(generator.EndElement(u"file"));
  check(generator.EndElement(u"folder-listing"));
  check(generator.EndDocument());
  return failure;
}

// A stream that takes fewer bytes than it is given leaves a gap in the document: the operation
// that met it and the end of the document say so, wherever the gap falls.
TEST(XmlWriterTest, AShortWriteIsReported) {
  for (std::uint32_t flags : {XML_WRITE_UTF8, 0u}) {
    ECMemoryFile whole;
    ASSERT_EQ(WriteListing(whole, flags), XML_OK);
    const int size = static_cast<int>(whole.data().GetSize());
    for (int room : {0, 10, size / 2, size - 2, size - 1}) {
      SCOPED_TRACE(::testing::Message() << "flags " << flags << " room " << room << " of " << size);
      ShortStream out(room);
      EXPECT_EQ(WriteListing(out, flags), XML_E_FILE);
    }
    ShortStream out(size);
    EXPECT_EQ(WriteListing(out, flags), XML_OK);
  }
  // The end alone reports a gap that an operation before it met and nobody looked at.
  ShortStream out(10);
  ECXMLGenerator generator;
  ASSERT_EQ(generator.BeginStream(&out, 0, 0, XML_WRITE_UTF8), XML_E_FILE);
  generator.StartElement(u"e");
  generator.EndElement(u"e");
  EXPECT_EQ(generator.EndDocument(), XML_E_FILE);
}

TEST(XmlWriterTest, WritesUtf16UnitsWithoutTheUtf8Flag) {
  ECMemoryFile out;
  ECXMLGenerator generator;
  ASSERT_EQ(generator.BeginStream(&out, 0, 0, 0), XML_OK);
  generator.StartElement(u"e");
  generator.EndElement(u"e");
  ASSERT_EQ(generator.EndDocument(), XML_OK);
  const std::string bytes = Bytes(out);
  ASSERT_EQ(bytes.size() % 2, 0u);
  std::u16string text;
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  EXPECT_EQ(testing::Utf8(text), kProlog + "<e/>\r\n");
}

TEST(XmlWriterTest, CopiesTextStreamsOfEitherWidth) {
  ECMemoryFile out;
  CXMLWriter writer;
  writer.Begin(&out, XML_WRITE_UTF8);
  auto ansi = testing::MemoryDocument("caf\xE9 & co");  // Windows-1252
  writer.WriteTextStream(ansi.get());
  auto wide = testing::MemoryDocument(std::string("<\0\xE9\0", 4));
  writer.WriteTextStream(wide.get());
  writer.End();
  EXPECT_EQ(Bytes(out), kProlog + "caf\xC3\xA9 &amp; co&lt;\xC3\xA9\r\n");
}

}  // namespace
}  // namespace ashgrove
