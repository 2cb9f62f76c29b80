// Driver diagnostics' texts and vendor commands, with short and malformed answers.
#include "tarnwell/server/diagnostic_texts.h"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

TEST(FirmwareText, TheVersionFormsByManufacturer) {
  struct Case {
    int manufacturer;
    WORD lmpSubversion;
    WORD hciRevision;
    const char* expected;
  };
  // The row with 755 (0x02F3) takes the special form through its exact value: high byte 2, low
  // byte 243, led by revision 512. Manufacturers 10 and 2 print the subversion alone, so their
  // revisions must not show in the text.
  const Case cases[] = {
      {15, 0x2345, 0x1005, "Version 1.3.69.5"},
      {15, 755, 0x0200, "Version 512.2 / 243"},
      {15, 0x6900, 0x0300, "Version 768.105"},
      {15, 0x6907, 0x0300, "Version 768.105 / 7"},
      {10, 3164, 0x0258, "Version 3164"},
      {2, 0x0102, 0x0001, "Version 258"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(BtFirmwareTextFromVersion(c.manufacturer, c.lmpSubversion, c.hciRevision), c.expected);
  }
}

TEST(FirmwareText, VendorAnswersShortOrFailedGiveNothing) {
  using Bytes = std::vector<BYTE>;
  // The three bytes after the status are skipped, and CR and LF each become a space, so two spaces
  // remain.
  EXPECT_EQ(BtVendorFirmwareText(0, Bytes{0, 1, 2, 3, 'F', 'W', '\r', '\n', '1', 0}).value_or("-"), "FW  1");
  // For 28 the CR LF pair folds into one space, while the unprintable 0x07 becomes a space of its
  // own.
  EXPECT_EQ(BtVendorFirmwareText(28, Bytes{0, 'A', '\r', '\n', 'B', 0x07, 'C'}).value_or("-"), "A B C");
  EXPECT_EQ(BtVendorFirmwareText(28, Bytes(200, 'x')).value_or("-"), "-");  // status not 0
  Bytes longText(200, 'x');
  longText[0] = 0;
  EXPECT_EQ(BtVendorFirmwareText(28, longText)->size(), 79u);
  EXPECT_FALSE(BtVendorFirmwareText(0, Bytes{0, 1, 2}));
  EXPECT_FALSE(BtVendorFirmwareText(0, Bytes{}));
  EXPECT_FALSE(BtVendorFirmwareText(0, Bytes{1, 0, 0, 0, 'x'}));
}

TEST(VendorCommands, SuspendAndResumeCarryTheControlMessage) {
  EXPECT_EQ(BtControlMessageCommand(kControlSuspend, 0x413C, 0x8000),
            (std::vector<BYTE>{0x00, 0xFC, 0x07, 0xCD, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00}));
  EXPECT_EQ(BtControlMessageCommand(kControlResume, 0x413C, 0x8000)[6], 0x07);
  // Any other product id sets bit 0x40 in the low opcode byte, turning 0x00 into 0x40.
  EXPECT_EQ(BtControlMessageCommand(kControlSuspend, 0x413C, 0x8001)[0], 0x40);
}

TEST(VendorCommands, PersistentStoreReadAndItsAnswer) {
  const std::vector<BYTE> command = BtPersistentStoreCommand(702);
  ASSERT_EQ(command.size(), 4u + 18u);
  EXPECT_EQ(command[2], 19);
  EXPECT_EQ(command[3], 0xC2);
  // Four bytes of command head, then the key as word 5 of the message, at byte 10.
  EXPECT_EQ(command[4 + 10], 702 & 0xFF);
  // The request doubles as an answer once its first word is 1 and its last word holds a value;
  // bytes 0x3C, 0x41 read back as 0x413C.
  std::vector<BYTE> answer = BtPersistentStoreMessage(702);
  answer[0] = 1;  // get response
  answer[16] = 0x3C;
  answer[17] = 0x41;
  EXPECT_EQ(BtPersistentStoreValue(answer, 702).value_or(0), 0x413C);
  EXPECT_FALSE(BtPersistentStoreValue(answer, 615));                                    // another key
  EXPECT_FALSE(BtPersistentStoreValue(std::vector<BYTE>(answer.begin(), answer.end() - 1), 702));  // short
}

TEST(HardwareIds, VidAndPidFromTheIdentifierText) {
  struct Case {
    const char* text;
    bool parsed;
    WORD vid;
    WORD pid;
  };
  // In the PCMCIA row the digits start at offset 28. "USB\VID_12" fails on its length, while the
  // ROOT text is long enough and fails in the USB scan.
  const Case cases[] = {
      {"USB\\Vid_413c&Pid_8000&Rev_0100", true, 0x413C, 0x8000},
      {"PCI\\VEN_1234&DEV_5678&SUBSYS_00000000", true, 0x1234, 0x5678},
      {"PCMCIA\\CARD_MAKER-BLUETOOTH-000413C-8000", true, 0x413C, 0x8000},
      {"USB\\VID_12", false, 0, 0},
      {"ROOT\\SOMETHING_ELSE_ENTIRELY", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WORD vid = 0;
    WORD pid = 0;
    EXPECT_EQ(BtParseHardwareIds(c.text, vid, pid), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(vid, c.vid);
      EXPECT_EQ(pid, c.pid);
    }
  }
}

}  // namespace
}  // namespace tarnwell
