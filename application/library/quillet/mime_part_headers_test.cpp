#include "application/library/quillet/mime_part_headers.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

std::string Strip(std::string text) {
  FilterMimePartHeaders(text, StripAttachmentDisposition);
  return text;
}
std::string Add(std::string text) {
  FilterMimePartHeaders(text, AddAttachmentDisposition);
  return text;
}

// A multipart message with one text part and one part of the given header block (its lines each
// with their line end).
std::string Mixed(const std::string& boundaryParameter, const std::string& boundary, const std::string& partHeader,
                  const std::string& eol = "\r\n") {
  return "Subject: s" + eol + "Content-Type: multipart/mixed; boundary=" + boundaryParameter + eol + eol +
         "preamble" + eol + "--" + boundary + eol + "Content-Type: text/plain" + eol + eol + "hello" + eol + "--" +
         boundary + eol + partHeader + eol + "QUJD" + eol + "--" + boundary + "--" + eol + "epilogue" + eol;
}

const std::string kPdfHeader =
    "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment;\r\n\tfilename=\"a.pdf\"\r\n";

TEST(MimePartHeaders, TextsWithoutAWalkableBoundaryStayAsTheyAre) {
  const std::string texts[] = {
      "",
      "Subject: x\r\n\r\nContent-Disposition: attachment\r\n",
      "Content-Type: text/plain\r\n\r\nboundary=\"b\"\r\n--b\r\nContent-Disposition: attachment\r\n\r\nx\r\n",
      "Content-Type: multipart/mixed; boundary=\"gone\"\r\n\r\n--other\r\nContent-Disposition: attachment\r\n\r\n",
      // a part without the empty line after its header
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Disposition: attachment\r\n--b--\r\n",
      // a part without header lines
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nContent-Disposition: attachment\r\n--b--\r\n",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(Strip(text), text) << text;
    EXPECT_EQ(Add(text), text) << text;
  }
}

TEST(MimePartHeaders, ReadingDropsAttachmentDispositionsOfTheMessagesOwnBoundary) {
  const std::string longBoundary(300, 'q');
  struct Case {
    const char* name;
    std::string parameter;
    std::string boundary;
  };
  const Case cases[] = {
      {"quoted", "\"==b 1==\"", "==b 1=="},
      {"bare", "b1", "b1"},
      {"300 characters", longBoundary, longBoundary},
      {"quoted, charset after it", "\"b1\"; charset=\"x\"", "b1"},
  };
  for (const auto& c : cases) {
    const std::string expected = Mixed(c.parameter, c.boundary,
                                       "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n");
    EXPECT_EQ(Strip(Mixed(c.parameter, c.boundary, kPdfHeader)), expected) << c.name;
  }
}

TEST(MimePartHeaders, ReadingJudgesTheDispositionFieldByItsNameAndType) {
  struct Case {
    const char* name;
    std::string header;
    std::string expected;
  };
  const Case cases[] = {
      {"inline naming an attachment stays", "Content-Disposition: inline; filename=\"attachment.txt\"\r\n",
       "Content-Disposition: inline; filename=\"attachment.txt\"\r\n"},
      {"name in lower case", "content-disposition: attachment\r\nContent-Type: image/png\r\n",
       "Content-Type: image/png\r\n"},
      {"type with capitals", "Content-Disposition: Attachment; filename=x\r\n", ""},
      {"other field naming both words", "X-Note: Content-Disposition attachment\r\n",
       "X-Note: Content-Disposition attachment\r\n"},
      {"three-line field goes whole",
       "Content-Disposition: attachment;\r\n filename*0=\"a\";\r\n filename*1=\"b.pdf\"\r\nContent-ID: <1>\r\n",
       "Content-ID: <1>\r\n"},
      {"folded Content-Type joined",
       "Content-Type: application/pdf;\r\n\tname=\"a.pdf\"\r\n", "Content-Type: application/pdf;name=\"a.pdf\"\r\n"},
      {"other folded field keeps its folding", "Subject: a\r\n\tb\r\n", "Subject: a\r\n\tb\r\n"},
  };
  // A part left without header lines keeps its empty line right after the delimiter.
  for (const auto& c : cases) EXPECT_EQ(Strip(Mixed("b", "b", c.header)), Mixed("b", "b", c.expected)) << c.name;
}

TEST(MimePartHeaders, BareLineFeedPartsAreCutAtTheirOwnLineEnds) {
  const std::string pdf = "Content-Type: application/pdf\nContent-Disposition: attachment;\n\tfilename=a.pdf\n";
  EXPECT_EQ(Strip(Mixed("b", "b", pdf, "\n")), Mixed("b", "b", "Content-Type: application/pdf\n", "\n"));
  EXPECT_EQ(Add(Mixed("b", "b", "Content-Type: application/pdf\n", "\n")),
            Mixed("b", "b", "Content-Type: application/pdf\nContent-Disposition: attachment\n", "\n"));
}

TEST(MimePartHeaders, WritingMarksOnlyPartsThatCarryAFile) {
  struct Case {
    const char* name;
    std::string header;
    std::string expected;
  };
  const Case cases[] = {
      {"base64 file", "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <1>",
       "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment\r\n"
       "Content-ID: <1>"},
      {"named text", "Content-Type: text/plain; name=\"n.txt\"",
       "Content-Type: text/plain; name=\"n.txt\"\r\nContent-Disposition: attachment"},
      {"text in 8bit", "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit",
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit"},
      {"html in base64", "Content-Type: text/html\r\nContent-Transfer-Encoding: base64",
       "Content-Type: text/html\r\nContent-Transfer-Encoding: base64"},
      {"nested multipart", "Content-Type: multipart/alternative; boundary=\"in\"",
       "Content-Type: multipart/alternative; boundary=\"in\""},
      {"disposition already there", "Content-Type: image/png\r\nContent-Disposition: inline",
       "Content-Type: image/png\r\nContent-Disposition: inline"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Add(Mixed("b", "b", c.header + "\r\n")), Mixed("b", "b", c.expected + "\r\n")) << c.name;
}

TEST(MimePartHeaders, NestedPartsAndTheEpilogueAreNotWalked) {
  const std::string text =
      "Content-Type: multipart/mixed; boundary=\"out\"\r\n\r\n--out\r\n"
      "Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n--in\r\n"
      "Content-Type: image/png\r\nContent-Disposition: attachment\r\n\r\nx\r\n--in--\r\n"
      "--out--\r\n--out\r\nContent-Disposition: attachment\r\n\r\n";
  EXPECT_EQ(Strip(text), text);
  EXPECT_EQ(Add(text), text);
}

}  // namespace
}  // namespace quillet
