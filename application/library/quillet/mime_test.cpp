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
      {"text/html; name=page.html", kContentHtml, "page.html", "", ""},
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

// A part's disposition decides first whether it is an attachment, then its type: a named HTML
// part is still the HTML body, a text part with a file name in either header is a file.
TEST_F(MimeFiles, DispositionThenTypeTellBodiesFromAttachments) {
  struct Case {
    const char* headers;  // of the second part; the first is the plain body "hi"
    const char* body;
    const char* html;      // the HTML body read
    const char16_t* file;  // the attachment saved, or null
    const char* bytes;     // its content
  };
  const Case cases[] = {
      {"Content-Type: text/html; charset=utf-8; name=\"page.html\"\r\n", "<p>x</p>", "<p>x</p>", nullptr, ""},
      {"Content-Type: text/html; name=page.html\r\nContent-Disposition: inline; filename=page.html\r\n", "<p>x</p>",
       "<p>x</p>", nullptr, ""},
      {"Content-Type: text/html; name=page.html\r\nContent-Disposition: attachment\r\n", "<p>x</p>", "",
       u"page.html", "<p>x</p>"},
      {"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n"
       "Content-Disposition: inline; filename=\"notes.txt\"\r\n",
       "bm90ZXM=", "", u"notes.txt", "notes"},
      {"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n"
       "Content-Disposition: attachment; filename=\"notes.txt\"\r\n",
       "bm90ZXM=", "", u"notes.txt", "notes"},
      {"Content-Type: text/plain; name=\"notes.txt\"\r\n", "notes", "", u"notes.txt", "notes"},
      {"Content-Type: text/calendar\r\nContent-Disposition: attachment; filename=invite.ics\r\n", "BEGIN:VCALENDAR",
       "", u"invite.ics", "BEGIN:VCALENDAR"},
      // Without a file name, a second text part is no attachment (and the first body stays).
      {"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n", "bm90ZXM=", "", nullptr,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    MessageItem m;
    ParseMimeMessage(m, std::string("Content-Type: multipart/mixed; boundary=XX\r\n\r\n"
                                     "--XX\r\nContent-Type: text/plain\r\n\r\nhi\r\n--XX\r\n") +
                            c.headers + "\r\n" + c.body + "\r\n--XX--\r\n");
    EXPECT_EQ(m.body, u"hi");
    EXPECT_EQ(m.htmlBody, W(c.html));
    EXPECT_EQ(m.attachments.GetCount(), c.file != nullptr ? 1 : 0);
    if (c.file == nullptr || m.attachments.GetCount() != 1) continue;
    EXPECT_EQ(m.attachments.begin()->fileName, c.file);
    EXPECT_EQ(ReadAttachmentFile(AttachmentPath(1, c.file)).value_or("(none)"), c.bytes);
    DeleteAttachmentFiles(m);
  }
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
