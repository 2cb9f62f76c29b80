// The converters against independent peers: python3-vobject for vFormat texts and Python's email
// package for MIME messages, run as Debian's /usr/bin/python3 on temporary files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "application/library/quillet/attachment_files.h"
#include "application/library/quillet/mail_base64.h"
#include "application/library/quillet/mime_codec.h"
#include "application/library/quillet/test_support.h"
#include "application/library/quillet/vcal.h"
#include "application/library/quillet/vcard.h"
#include "application/library/quillet/vmsg.h"
#include "application/library/quillet/vnotes.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

using testing::W;

// A JSON string as Python's json.dumps writes it (ASCII only).
std::string Json(std::u16string_view text) {
  std::string out = "\"";
  char escape[8];
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == u'\n') {
      out += "\\n";
    } else if (c == u'\r') {
      out += "\\r";
    } else if (c == u'\t') {
      out += "\\t";
    } else if (c < 0x20 || c > 0x7E) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
std::string Json(std::initializer_list<std::u16string_view> items) {
  std::string out = "[";
  for (auto item : items) out += (out.size() > 1 ? ", " : "") + Json(item);
  return out + "]";
}
std::string Property(std::u16string_view name, std::u16string_view value) {
  return "[" + Json(name) + ", " + Json(value) + "]";
}
std::string Property(std::u16string_view name, std::initializer_list<std::u16string_view> value) {
  return "[" + Json(name) + ", " + Json(value) + "]";
}

class Interop : public ::testing::Test {
 protected:
  Interop() : dir_(platform::testing::MakeTempDir("quillet-interop")) {}
  ~Interop() override { std::filesystem::remove_all(dir_); }

  std::string File(const std::string& name, std::string_view content) {
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The peer's output lines.
  static std::vector<std::string> Peer(const std::string& arguments) {
    const std::string command = "/usr/bin/python3 " QUILLET_INTEROP_DIR "/peer.py " + arguments + " 2>&1";
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << text;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::filesystem::path dir_;
  platform::testing::TempMachine machine_;
  testing::ZoneScope zone_{testing::kCentralEurope};
};

TEST_F(Interop, VCardsWeWriteReadTheSameInVobject) {
  ContactItem c;
  c.LastName = u"O;Brien";
  c.FirstName = W("Zoë");
  c.Title = u"Dr.";
  c.FileAs = u"Zoe O;Brien";
  c.HomeParts = {0, u"a=b", W("Köln"), u"", u"50667", u"DE"};
  c.OfficeLocation = u"Tower 2";
  c.BusinessParts.Street = u"1 Main St";
  c.CompanyName = u"ACME; Inc";
  c.Department = u"R&D";
  c.JobTitle = W("Chef d'équipe");
  c.MobileTelephoneNumber = u"+49 170 1";
  c.Email1Address = u"zoe@example.com";
  c.Body = u"Line 1\r\nLine 2";
  c.Birthday = {1950, 7, 0, 4};
  const auto lines = Peer("vformat-read " + File("c.vcf", testing::WriteText<VCard>(c)));
  for (const auto& expected :
       {Property(u"N", {u"O;Brien", W("Zoë"), u"", u"Dr.", u""}), Property(u"FN", u"Zoe O;Brien"),
        Property(u"ADR", {u"", u"", u"a=b", W("Köln"), u"", u"50667", u"DE"}),
        Property(u"ADR", {u"", u"Tower 2", u"1 Main St", u"", u"", u"", u""}), Property(u"ORG", {u"ACME; Inc", u"R&D"}),
        Property(u"TITLE", W("Chef d'équipe")), Property(u"TEL", u"+49 170 1"),
        Property(u"EMAIL", u"zoe@example.com"), Property(u"NOTE", u"Line 1\r\nLine 2"),
        Property(u"BDAY", u"19500704")})
    EXPECT_TRUE(Contains(lines, expected)) << expected << "\n" << ::testing::PrintToString(lines);
}

TEST_F(Interop, VCardsVobjectWritesAreRead) {
  const std::string path = (dir_ / "peer.vcf").string();
  Peer("vcard-write " + path);
  const ContactItem c = testing::ReadText<VCard, ContactItem>(Slurp(path));
  EXPECT_EQ(c.LastName, u"Doe");
  EXPECT_EQ(c.FirstName, u"Jane");
  EXPECT_EQ(c.MiddleName, u"Q");
  EXPECT_EQ(c.Title, u"Dr.");
  EXPECT_EQ(c.Suffix, u"Jr.");
  EXPECT_EQ(c.FileAs, u"Jane Doe");
  EXPECT_EQ(c.MobileTelephoneNumber, u"+1 555 0100");
  EXPECT_EQ(c.BusinessTelephoneNumber, u"+1 555 0101");
  EXPECT_EQ(c.Email1Address, u"jane@example.com");
  EXPECT_EQ(c.HomeParts, (ContactAddress{0, u"1 Main St", u"Town", u"ST", u"12345", u"Land"}));
  EXPECT_EQ(c.CompanyName, u"ACME");
  EXPECT_EQ(c.Department, u"R&D");
  EXPECT_EQ(c.JobTitle, u"Boss");
  EXPECT_EQ(c.Body, u"a note, with comma; and semicolon");
  EXPECT_EQ(c.BusinessHomePage, u"http://example.com/jane");
}

TEST_F(Interop, VCalendarsAndNotesWeWriteReadTheSameInVobject) {
  CalendarItem e;
  e.subject = W("Réunion; équipe");
  e.body = u"two\r\nlines";
  e.location = u"Room 1";
  e.start = testing::Date(2009, 7, 1, 10);
  e.end = testing::Date(2009, 7, 1, 11, 30);
  e.hasRecurrence = 1;
  e.recurrence.recurrenceType = 1;
  e.recurrence.interval = 1;
  e.recurrence.dayOfWeekMask = 2 | 8;
  e.recurrence.occurrences = 10;
  auto lines = Peer("vformat-read " + File("e.vcs", testing::WriteText<VCal>(e)));
  for (const auto& expected :
       {Property(u"SUMMARY", W("Réunion; équipe")), Property(u"DESCRIPTION", u"two\r\nlines"),
        Property(u"LOCATION", u"Room 1"), Property(u"DTSTART", u"20090701T080000Z"),
        Property(u"DTEND", u"20090701T093000Z"), Property(u"RRULE", u"W1 MO WE #10"), Property(u"CLASS", u"PUBLIC"),
        Property(u"PRIORITY", u"3")})
    EXPECT_TRUE(Contains(lines, expected)) << expected << "\n" << ::testing::PrintToString(lines);

  NoteItem n;
  n.body = W("Einkauf:\r\nMilch; Brot");
  n.categories = u"Home;Shop";
  lines = Peer("vformat-read " + File("n.vnt", testing::WriteText<VNotes>(n)));
  // vobject keeps vNote escapes as they stand.
  EXPECT_TRUE(Contains(lines, Property(u"BODY", W("Einkauf:\r\nMilch; Brot")))) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Contains(lines, Property(u"CATEGORIES", u"Home\\;Shop"))) << ::testing::PrintToString(lines);
}

// Base64 in one line, as Python writes it.
std::u16string OneLineBase64(std::string_view bytes) {
  std::string text = Base64Encode(bytes);
  std::erase(text, '\r');
  std::erase(text, '\n');
  return Ascii(text);
}

std::string MessageOf(const std::string& vmessage) {
  const auto begin = vmessage.find("BEGIN:VBODY\r\n") + 13;
  return vmessage.substr(begin, vmessage.find("\r\nEND:VBODY") - begin);
}

TEST_F(Interop, MessagesWeWriteParseWithPythonEmail) {
  const std::string bytes = "\x89PNG\r\n\x1A\n binary \x00\xFF" + std::string(300, '\x7F');
  ASSERT_TRUE(WriteAttachmentFile(AttachmentPath(1, u"photo.jpg"), bytes));
  MessageItem m;
  m.sourceKind = 2;
  m.senderName = u"Jane Doe";
  m.senderEmailAddress = u"jane@example.com";
  m.to = u"bob@example.org;carol@example.net";
  m.subject = u"Greetings";
  m.body = W("Hello Bob,\r\nx = 5; café");
  m.creationTime = testing::Date(2026, 12, 15, 11, 49, 18);
  attachment_item item;
  item.index = 1;
  item.fileName = item.displayName = u"photo.jpg";
  m.attachments.AddTail(item);
  const auto lines = Peer("mime-read " + File("m.eml", MessageOf(testing::WriteText<VMsg>(m))));
  for (const auto& expected :
       {Json({u"From", u"\"Jane Doe\" <jane@example.com>"}), Json({u"To", u"<bob@example.org>,<carol@example.net>"}),
        Json({u"Subject", u"Greetings"}), Json({u"Date", u"Tue, 15 Dec 2026 11:49:18 +0100"}),
        Json({u"part", u"text/plain", u"utf-8", u"quoted-printable", u"", OneLineBase64("Hello Bob,\r\nx = 5; caf\xC3\xA9")}),
        Json({u"part", u"image/jpeg", u"", u"base64", u"photo.jpg", OneLineBase64(bytes)})})
    EXPECT_TRUE(Contains(lines, expected)) << expected << "\n" << ::testing::PrintToString(lines);
  for (const auto& line : lines) {
    if (!line.starts_with("[\"defects\"")) continue;
    // The preamble follows the Content-Type line directly, as the message format has it.
    EXPECT_TRUE(line == "[\"defects\"]" || line == "[\"defects\", \"MissingHeaderBodySeparatorDefect\"]") << line;
  }
}

TEST_F(Interop, MessagesPythonWritesAreRead) {
  std::string content;
  for (int i = 0; i < 256; ++i) content.push_back(static_cast<char>(i));
  for (const char* kind : {"7bit", "8bit", "quoted-printable"}) {
    const std::string path = (dir_ / "peer.eml").string();
    Peer(std::string("mime-write ") + path + " " + kind);
    const std::string vmessage = "BEGIN:VMSG\r\nVERSION:1.0\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\n" + Slurp(path) +
                                 "\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";
    MessageItem m;
    m.sourceKind = 2;
    VMsg(vmessage).TextToRecord(m);
    EXPECT_EQ(m.senderName, u"Jane Doe") << kind;
    EXPECT_EQ(m.senderEmailAddress, u"jane@example.com") << kind;
    EXPECT_EQ(m.to, u"bob@example.org;carol@example.net") << kind;
    EXPECT_EQ(m.subject, u"Greetings") << kind;
    EXPECT_EQ(m.creationTime, testing::Date(2026, 12, 15, 11, 49, 18)) << kind;
    EXPECT_EQ(m.body, std::string_view(kind) == "7bit" ? u"Hello Bob,\r\nx = 5\r\n" : W("Hello Bob,\r\nx = 5; café\r\n"))
        << kind;
    ASSERT_EQ(m.attachments.GetCount(), 1) << kind;
    EXPECT_EQ(m.attachments.begin()->fileName, u"data.bin");
    EXPECT_EQ(ReadAttachmentFile(AttachmentPath(1, u"data.bin")).value_or(""), content) << kind;
  }
}

// Python names the HTML alternative and attaches a text file inline: the HTML stays the body, the
// file is saved.
TEST_F(Interop, NamedHtmlAndInlineFilesPythonWritesAreRead) {
  const std::string path = (dir_ / "parts.eml").string();
  Peer("mime-write-parts " + path);
  MessageItem m;
  ParseMimeMessage(m, Slurp(path));
  EXPECT_EQ(m.subject, u"Notes");
  EXPECT_EQ(m.body, u"Hello Bob,\r\n");
  EXPECT_EQ(m.htmlBody, u"<p>Hello Bob,</p>\r\n");
  EXPECT_EQ(m.bodyFormat, 2);
  ASSERT_EQ(m.attachments.GetCount(), 1);
  EXPECT_EQ(m.attachments.begin()->fileName, u"notes.txt");
  EXPECT_EQ(ReadAttachmentFile(AttachmentPath(1, u"notes.txt")).value_or(""), "notes\r\n");
}

}  // namespace
}  // namespace quillet
