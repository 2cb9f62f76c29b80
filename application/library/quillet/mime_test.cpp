#include <gtest/gtest.h>

#include "application/library/quillet/attachment_files.h"
#include "application/library/quillet/mime_codec.h"
#include "application/library/quillet/test_support.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

using testing::U8;
using testing::W;

TEST(ContentType, Parameters) {
  struct Case {
    const char* value;
    int kind;
    const char* name;
    const char* boundary;
    const char* charset;
  };
  const Case cases[] = {
      {"TEXT/HTML; Charset=utf-8", kContentHtml, "", "", "UTF-8"},
      {"multipart/mixed; boundary=abc", kContentMixed, "mixed", "abc", ""},
      {"multipart/alternative;\tBOUNDARY=\"a b;c\"", kContentAlternative, "alternative", "a b;c", ""},
      {"multipart/mixed", kContentMixed, "mixed", "", ""},
      {"text/plain; name=notes.txt", kContentPlainFile, "notes.txt", "", ""},
      {"image/png", kContentImageFile, "", "", ""},
      {"application/pdf; name=\"a \\\"b\\\".pdf\"", kContentOtherFile, "a \"b\".pdf", "", ""},
      {"text/calendar", kContentNone, "", "", ""},
  };
  for (const auto& c : cases) {
    const ContentTypeInfo info = ParseContentType(c.value);
    EXPECT_EQ(info.kind, c.kind) << c.value;
    EXPECT_EQ(info.name, c.name) << c.value;
    EXPECT_EQ(info.boundary, c.boundary) << c.value;
    EXPECT_EQ(info.charset, c.charset) << c.value;
  }
}

class MimeFiles : public ::testing::Test {
 protected:
  platform::testing::TempMachine machine_;
};

TEST_F(MimeFiles, AttachmentNamesStayInTheCacheFolder) {
  EXPECT_EQ(SafeAttachmentName(u"..\\..\\Windows\\evil.dll"), u"evil.dll");
  EXPECT_EQ(SafeAttachmentName(u"../../etc/passwd"), u"passwd");
  EXPECT_EQ(SafeAttachmentName(u".."), u"attachment");
  EXPECT_EQ(SafeAttachmentName(u"C:evil"), u"Cevil");
  EXPECT_EQ(SafeAttachmentName(u" a<b>?.txt. "), u"ab.txt");

  MessageItem m;
  ParseMimeMessage(m,
                   "Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                   "--XX\r\nContent-Type: application/octet-stream; name=\"..\\\\..\\\\boot.ini\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--XX--\r\n");
  ASSERT_EQ(m.attachments.GetCount(), 1);
  EXPECT_EQ(m.attachments.begin()->fileName, u"boot.ini");
  const WString path = AttachmentPath(1, u"boot.ini");
  EXPECT_EQ(path, InternetCacheFolder() + u"\\1boot.ini");
  EXPECT_EQ(ReadAttachmentFile(path).value_or(""), "ABC");
  DeleteAttachmentFiles(m);
  EXPECT_FALSE(ReadAttachmentFile(path));
}

TEST_F(MimeFiles, ReadsBodiesByTheirOwnEncodingAndCharset) {
  MessageItem m;
  ParseMimeMessage(m,
                   "From: \"Jo Doe\" <jo@example.com>\r\nTo: a@b.c, \"X\" <x@y.z>\r\nSubject:Hi\r\n"
                   "Date: Tue, 15 Dec 2026 11:49:18 +0000\r\nImportance: high\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/alternative; boundary=\"=_b\"\r\n\r\npreamble\r\n"
                   "--=_b\r\nContent-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                   "\r\nx =3D 5, caf=E9=\r\n au lait\r\n"
                   "--=_b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                   "PGI+Q2Fmw6k8L2I+\r\n--=_b--\r\nepilogue\r\n");
  EXPECT_EQ(m.senderName, u"Jo Doe");
  EXPECT_EQ(m.from, u"Jo Doe");
  EXPECT_EQ(m.senderEmailAddress, u"jo@example.com");
  EXPECT_EQ(m.to, u"a@b.c;x@y.z");
  EXPECT_EQ(m.subject, u"Hi");
  EXPECT_EQ(m.importance, 2);
  EXPECT_EQ(m.messageClass, u"IPM.Note");
  EXPECT_EQ(m.downloadState, 1);
  EXPECT_EQ(m.body, W("x = 5, café au lait"));
  EXPECT_EQ(m.htmlBody, W("<b>Café</b>"));
  EXPECT_EQ(m.bodyFormat, 2);
  EXPECT_EQ(m.reminderTime, kNoDate);
  EXPECT_EQ(m.alternateRecipientAllowed, -1);
  EXPECT_NE(m.creationTime, 0);
}

TEST_F(MimeFiles, BodiesWithoutHeadersAndBrokenStructure) {
  MessageItem m;
  ParseMimeMessage(m, "Meeting: at 5\r\nsee you\r\n");
  EXPECT_EQ(m.body, u"Meeting: at 5\r\nsee you");
  m = {};
  ParseMimeMessage(m, "Subject: s\nContent-Type: multipart/mixed; boundary=q\n\n--q\nContent-Type: text/plain\n\nopen");
  EXPECT_EQ(m.subject, u"s");
  EXPECT_EQ(m.body, u"open");  // the boundary never closes: the part ends with the text
  m = {};
  ParseMimeMessage(m, "Content-Type: multipart/mixed; boundary=q\r\n\r\nno delimiter at all\r\n");
  EXPECT_EQ(m.body, u"");
  m = {};
  ParseMimeMessage(m, "Content-Type: text/plain; charset=X-NO-SUCH\r\n\r\nabc\r\n");
  EXPECT_EQ(m.body, u"abc");  // an unknown charset name reads as UTF-8
}

TEST_F(MimeFiles, WriterLabelsWhatItWrites) {
  const testing::ZoneScope zone(testing::kOneHourEast);
  MessageItem m;
  m.sourceKind = 2;
  m.senderName = u"Jo";
  m.to = u"a@b.c;Bob";
  m.subject = u"Hi";
  m.importance = 1;
  m.htmlBody = u"<p>x</p>";
  m.creationTime = testing::Date(2026, 12, 15, 11, 49, 18);
  WString out;
  WriteMimeMessage(m, out);
  EXPECT_EQ(U8(out),
            "From: \"Jo\" \r\nTo: <a@b.c>,\"Bob\"\r\nSubject: Hi\r\nDate: Tue, 15 Dec 2026 11:49:18 +0100\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/html;charset=\"us-ascii\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\n<p>x</p>\r\n");
}

}  // namespace
}  // namespace quillet
