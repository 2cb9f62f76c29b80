#include <gtest/gtest.h>

#include "application/library/quillet/attachment_files.h"
#include "application/library/quillet/test_support.h"
#include "application/library/quillet/vmsg.h"
#include "platform/testing/temp_machine.h"

namespace quillet {
namespace {

using testing::W;

std::string Write(MessageItem& m) {
  VMsg converter;
  EXPECT_EQ(converter.RecordToText(m), 1);
  return converter.NarrowText();
}

MessageItem Read(std::string_view text, int kind = 2) {
  MessageItem m;
  m.sourceKind = kind;
  VMsg converter(text);
  EXPECT_EQ(converter.TextToRecord(m), 1);
  return m;
}

class VMsgTest : public ::testing::Test {
 protected:
  platform::testing::TempMachine machine_;
  testing::ZoneScope zone_{testing::kCentralEurope};
};

TEST_F(VMsgTest, PlainAsciiMessage) {
  MessageItem m;
  m.sourceKind = 2;
  m.body = u"Hi";
  m.importance = 1;
  m.creationTime = testing::Date(2026, 12, 15, 11, 49, 18);
  EXPECT_EQ(Write(m),
            "BEGIN:VMSG\r\nVERSION:1.0\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nDate: Tue, 15 Dec 2026 11:49:18 +0100\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain;charset=\"us-ascii\"\r\nContent-Transfer-Encoding: 7bit\r\n"
            "\r\nHi\r\n\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n");
  EXPECT_EQ(m.quotedPrintable, 0);
  EXPECT_EQ(m.asciiOnly, 1);
}

TEST_F(VMsgTest, EncodedBodiesAreLabelledQuotedPrintable) {
  MessageItem m;
  m.sourceKind = 2;
  m.body = W("a: b\\\r\nç");
  const std::string text = Write(m);
  EXPECT_NE(text.find("Content-Type: text/plain;charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                      "\r\na=3A b=5C=0D=0A=C3=A7\r\n"),
            std::string::npos);
  EXPECT_EQ(Read(text).body, W("a: b\\\r\nç"));
  m = {};
  m.sourceKind = 2;
  m.body = u"plain";
  m.htmlBody = u"<b>x</b>";
  Write(m);
  EXPECT_EQ(m.body, u"");
}

TEST_F(VMsgTest, RawFormIsWrappedAndUnwrapped) {
  MessageItem m;
  m.sourceKind = 1;
  m.sourceText = "Subject: x\r\n\r\nbody\xE9\r\n";
  const std::string text = Write(m);
  EXPECT_EQ(text, "BEGIN:VMSG\r\nVERSION:1.0\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nSubject: x\r\n\r\nbody\xE9\r\n"
                  "\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n");
  EXPECT_EQ(m.sourceText, text);
  EXPECT_EQ(Read(text, 1).sourceText, "Subject: x\r\n\r\nbody\xE9\r\n");
}

TEST_F(VMsgTest, ReaderEdges) {
  EXPECT_EQ(Read("BEGIN:VMSG\nBEGIN:VBODY\nHello\nEND:VBODY\nEND:VMSG\n").body, u"Hello");
  EXPECT_EQ(Read("BEGIN:VBODY\r\nMeeting: at 5\r\nEND:VBODY\r\n").body, u"Meeting: at 5");
  EXPECT_EQ(Read("BEGIN:VBODY\r\nHello\r\n").body, u"");
  EXPECT_EQ(Read("X-IRMC-STATUS:READ\r\nBEGIN:VBODY\r\nSubject: s\r\n\r\nx = 5\r\nEND:VBODY\r\n").body, u"x = 5");
}

TEST_F(VMsgTest, RoundTripWithAttachments) {
  const std::string bytes("\x00\x01\xFF binary\r\n", 12);
  ASSERT_TRUE(WriteAttachmentFile(AttachmentPath(1, u"photo.JPG"), bytes));
  ASSERT_TRUE(WriteAttachmentFile(AttachmentPath(2, W("notes é.txt")), "text file"));
  MessageItem m;
  m.sourceKind = 2;
  m.senderName = W("Zoë");
  m.senderEmailAddress = u"zoe@example.com";
  m.to = u"a@b.c;d@e.f";
  m.cc = u"g@h.i";
  m.subject = W("Grüße; \\ hello");
  m.importance = 0;
  m.replyRecipientNames = u"<1@x>";
  m.body = W("Line 1\r\nLine 2 ü");
  m.creationTime = testing::Date(2026, 7, 1, 8, 30, 0);
  for (auto [index, name] : {std::pair{1, u"photo.JPG"}, {2, u"notes é.txt"}}) {
    attachment_item item;
    item.index = index;
    item.fileName = W(testing::U8(name));
    item.displayName = item.fileName;
    m.attachments.AddTail(item);
  }
  const MessageItem original = m;
  const std::string text = Write(m);
  EXPECT_NE(text.find("Content-Type: image/jpeg;name=\"photo.JPG\""), std::string::npos);
  EXPECT_NE(text.find("Content-Type: text/plain;charset=UTF-8;name="), std::string::npos);
  const MessageItem back = Read(text);
  EXPECT_EQ(back.senderName, original.senderName);
  EXPECT_EQ(back.senderEmailAddress, original.senderEmailAddress);
  EXPECT_EQ(back.to, original.to);
  EXPECT_EQ(back.cc, original.cc);
  EXPECT_EQ(back.subject, original.subject);
  EXPECT_EQ(back.importance, 0);
  EXPECT_EQ(back.replyRecipientNames, original.replyRecipientNames);
  EXPECT_EQ(back.body, original.body);
  EXPECT_EQ(back.bodyFormat, 1);
  EXPECT_EQ(back.creationTime, original.creationTime);
  EXPECT_EQ(back.attachments, original.attachments);
  EXPECT_EQ(ReadAttachmentFile(AttachmentPath(1, u"photo.JPG")).value_or(""), bytes);
}

}  // namespace
}  // namespace quillet
