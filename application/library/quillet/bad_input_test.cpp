// Input from peers that is broken or hostile: the converters give a best-effort record, never a
// crash, an overread or a hang.
#include <gtest/gtest.h>

#include "application/library/quillet/attachment_files.h"
#include "application/library/quillet/test_support.h"
#include "application/library/quillet/vcal.h"
#include "application/library/quillet/vcard.h"
#include "application/library/quillet/vmsg.h"
#include "application/library/quillet/vnotes.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

constexpr std::size_t kTenMegabytes = 10 * 1024 * 1024;

ContactItem Card(std::string_view text) { return testing::ReadText<VCard, ContactItem>(text); }
CalendarItem Event(std::string_view text) { return testing::ReadText<VCal, CalendarItem>(text); }
NoteItem Note(std::string_view text) { return testing::ReadText<VNotes, NoteItem>(text); }

std::string Repeat(std::string_view piece, std::size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  return text;
}

TEST(BadInput, BrokenVFormatTexts) {
  // Folding that never ends, escapes cut short, an unknown charset, a charset name that is no text.
  const char* texts[] = {
      "N:Doe;\r\n \r\n \r\n ",
      "NOTE;ENCODING=QUOTED-PRINTABLE:abc=",
      "NOTE;ENCODING=QUOTED-PRINTABLE:=0",
      "NOTE;ENCODING=QUOTED-PRINTABLE:=\r\n",
      "N;CHARSET=X-NO-SUCH:Doe",
      "N;CHARSET=UTF-16;ENCODING=QUOTED-PRINTABLE:=D8=00",
      "N;CHARSET=\"\"\"\":x\\",
      "\\",
      "BDAY:99999999999999999999",
      ":::;;;\\\\\\",
  };
  for (const char* text : texts) {
    ContactItem c = Card(text);
    EXPECT_EQ(c.SelectedMailingAddress, u"none") << text;
    Event(text);
    Note(text);
  }
  EXPECT_EQ(Card("N;CHARSET=X-NO-SUCH:Doe").LastName, u"Doe");
}

TEST(BadInput, OutOfRangeRecurrenceValues) {
  const char* rules[] = {"RRULE:MP99999999999 9+ 9- SU #-1", "RRULE:MD0 0 -0 99999999999999999999- #",
                         "RRULE:YM0 0 13 -1 MD1 LD LD 32+", "RRULE:W" , "RRULE:YD999999 0 367 #1 99991231T235959Z"};
  for (const char* rule : rules) {
    const std::string text = std::string("DTSTART:20090601T080000Z\r\n") + rule + "\r\n";
    const CalendarItem c = Event(text);
    EXPECT_EQ(c.hasRecurrence, 1) << rule;
    EXPECT_GE(c.recurrence.interval, 0) << rule;
    EXPECT_LE(c.recurrence.interval, 9999 * 12) << rule;
    testing::WriteText<VCal>(c);
  }
}

TEST(BadInput, TenMegabyteVCardProperty) {
  const std::string note = "NOTE;ENCODING=QUOTED-PRINTABLE:" + Repeat("=41=42=\r\n ", kTenMegabytes) + "\r\n";
  EXPECT_GE(Card(note).Body.size(), kTenMegabytes / 5);
}

TEST(BadInput, TenMegabyteVCalendarProperties) {
  const std::string summary = "SUMMARY:" + Repeat("x;", kTenMegabytes) + "\r\nRRULE:" + Repeat("D1 ", kTenMegabytes);
  const CalendarItem c = Event(summary);
  EXPECT_EQ(c.subject.size(), kTenMegabytes);
  EXPECT_EQ(c.recurrence.interval, 1);
}

TEST(BadInput, TenMegabyteVNoteProperty) {
  const std::string body = "BODY:" + std::string(kTenMegabytes, 'b');
  EXPECT_EQ(Note(body).body.size(), kTenMegabytes);
}

TEST(BadInput, BrokenMessages) {
  platform::testing::TempMachine machine;
  const std::string open = "BEGIN:VBODY\r\n";
  const std::string close = "\r\nEND:VBODY\r\n";
  const std::string messages[] = {
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/png; name=x.png\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n!!!garbage%%%iVBO\r\n",  // base64 with garbage, never closed
      "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n--\r\n",
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + Repeat("--b\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n", 4096),
      "Subject: " + std::string(kTenMegabytes, 's') + "\r\n\r\nbody",
      "From: <<<@@@(((\\\r\nTo: \"unterminated\r\nDate: 99 Foo 99999 99:99\r\n\r\n",
      "Content-Type: text/plain; charset=X-NO-SUCH\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=ZZ=4",
      "Content-Type: application/x; name=\"" + std::string(100000, '/') + "\"\r\n\r\ndata",
  };
  for (const auto& message : messages) {
    MessageItem m;
    m.sourceKind = 2;
    VMsg(open + message + close).TextToRecord(m);
    for (const auto& item : m.attachments) {
      EXPECT_FALSE(item.fileName.empty());
      EXPECT_EQ(item.fileName.find_first_of(u"/\\:"), WString::npos);
    }
    DeleteAttachmentFiles(m);
    testing::WriteText<VMsg>(m);
  }
}

}  // namespace
}  // namespace quillet
