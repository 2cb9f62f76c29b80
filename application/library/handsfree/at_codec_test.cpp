#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "application/library/handsfree/at_codec.h"
#include "application/library/handsfree/at_test_support.h"

namespace handsfree {
namespace {

using testing::AtCodecFixture;

std::string Str(const AtText& text) { return text.c_str(); }

// One line of the protocol: the message that encodes to it, and what decoding it must give back.
struct WireCase {
  const char* wire;  // without the line end
  AtCode code;       // the code of the message, and of the decoded line
  std::function<void(AtArguments&)> fill;
  std::function<void(const AtArguments&)> check;
};

void NoArguments(AtArguments&) {}
void NothingToCheck(const AtArguments&) {}

const WireCase kCommands[] = {
    {"AT+CMEE=1", AT_CMEE, [](AtArguments& a) { a.value8 = 1; }, [](const AtArguments& a) { EXPECT_EQ(a.value8, 1); }},
    {"AT+CSCS=\"UTF-8\"", AT_CSCS, [](AtArguments& a) { a.text = {"\"UTF-8\""}; },
     [](const AtArguments& a) { EXPECT_EQ(Str(a.text), "UTF-8"); }},
    {"AT+XAPL=ABCD-1234-0100,10", AT_RAW, [](AtArguments& a) { a.raw = {{"AT+XAPL=ABCD-1234-0100,10"}, 25}; },
     [](const AtArguments& a) {
       EXPECT_EQ(Str(a.raw.text), "AT+XAPL=ABCD-1234-0100,10");
       EXPECT_EQ(a.raw.length, 25);
     }},
    {"AT+VGM=8", AT_VGM, [](AtArguments& a) { a.value8 = 8; }, [](const AtArguments& a) { EXPECT_EQ(a.value8, 8); }},
    {"AT+VGS=12", AT_VGS, [](AtArguments& a) { a.value8 = 12; }, [](const AtArguments& a) { EXPECT_EQ(a.value8, 12); }},
    {"AT+CKPD=200", AT_CKPD, [](AtArguments& a) { a.value8 = 200; },
     [](const AtArguments& a) { EXPECT_EQ(a.value8, 200); }},
    {"ATA", AT_A, NoArguments, NothingToCheck},
    {"ATD>5;", AT_DIAL_MEMORY, [](AtArguments& a) { a.text = {"5"}; },
     [](const AtArguments& a) { EXPECT_EQ(Str(a.text), "5"); }},
    {"ATD5551234;", AT_DIAL, [](AtArguments& a) { a.text = {"5551234"}; },
     [](const AtArguments& a) { EXPECT_EQ(Str(a.text), "5551234"); }},
    {"AT+CCWA=1", AT_CCWA, [](AtArguments& a) { a.ccwa.enable = 7; },
     [](const AtArguments& a) { EXPECT_EQ(a.ccwa.enable, 1); }},
    {"AT+CHLD=12", AT_CHLD, [](AtArguments& a) { a.chld = {1, 2, 0}; },
     [](const AtArguments& a) {
       EXPECT_EQ(a.chld.n, 1);
       EXPECT_EQ(a.chld.index, 2);
     }},
    {"AT+CHLD=0", AT_CHLD, [](AtArguments& a) { a.chld = {0, 3, 0}; },  // an index only with 1 and 2
     [](const AtArguments& a) {
       EXPECT_EQ(a.chld.n, 0);
       EXPECT_EQ(a.chld.index, 0);
     }},
    {"AT+CHLD=?", AT_CHLD | AT_FORM_TEST, NoArguments, NothingToCheck},
    {"AT+CHUP", AT_CHUP, NoArguments, NothingToCheck},
    {"AT+CIND?", AT_CIND | AT_FORM_READ, NoArguments, NothingToCheck},
    {"AT+CIND=?", AT_CIND | AT_FORM_TEST, NoArguments, NothingToCheck},
    {"AT+CLIP=1", AT_CLIP, [](AtArguments& a) { a.clip.enable = 1; },
     [](const AtArguments& a) { EXPECT_EQ(a.clip.enable, 1u); }},
    {"AT+CMER=3,0,0,1", AT_CMER, [](AtArguments& a) { a.cmer = {3, 1}; },
     [](const AtArguments& a) {
       EXPECT_EQ(a.cmer.mode, 3);
       EXPECT_EQ(a.cmer.ind, 1);
     }},
    {"AT+VTS=#", AT_VTS, [](AtArguments& a) { a.character = '#'; },
     [](const AtArguments& a) { EXPECT_EQ(a.character, '#'); }},
    {"AT+BINP=1", AT_BINP, NoArguments, NothingToCheck},
    {"AT+BLDN", AT_BLDN, NoArguments, NothingToCheck},
    {"AT+BVRA=0", AT_BVRA, [](AtArguments& a) { a.value32 = 0; },
     [](const AtArguments& a) { EXPECT_EQ(a.value32, 0u); }},
    {"AT+BRSF=127", AT_BRSF, [](AtArguments& a) { a.value32 = 127; },
     [](const AtArguments& a) { EXPECT_EQ(a.value32, 127u); }},
    {"AT+NREC=0", AT_NREC, NoArguments, NothingToCheck},
    {"AT+BTRH=1", AT_BTRH, [](AtArguments& a) { a.value8 = 1; }, [](const AtArguments& a) { EXPECT_EQ(a.value8, 1); }},
    {"AT+BTRH?", AT_BTRH | AT_FORM_READ, NoArguments, NothingToCheck},
    {"AT+CNUM", AT_CNUM, NoArguments, NothingToCheck},
    {"AT+CLCC", AT_CLCC, NoArguments, NothingToCheck},
    {"AT+COPS=3,0", AT_COPS, [](AtArguments& a) { a.cops.mode = 3; },
     [](const AtArguments& a) {
       EXPECT_EQ(a.cops.mode, 3);
       EXPECT_EQ(a.cops.format, 0);
     }},
    {"AT+COPS?", AT_COPS | AT_FORM_READ, NoArguments, NothingToCheck},
    {"AT+CPBS=\"ME\"", AT_CPBS, [](AtArguments& a) { a.cpbs.mask = AT_STORAGE_ME; },
     [](const AtArguments& a) { EXPECT_EQ(a.cpbs.mask, AT_STORAGE_ME); }},
    {"AT+CPBS?", AT_CPBS | AT_FORM_READ, NoArguments, NothingToCheck},
    {"AT+CPBS=?", AT_CPBS | AT_FORM_TEST, NoArguments, NothingToCheck},
    {"AT+CPBR=1,100", AT_CPBR, [](AtArguments& a) { a.pb.first = 1, a.pb.last = 100; },
     [](const AtArguments& a) {
       EXPECT_EQ(a.pb.first, 1);
       EXPECT_EQ(a.pb.last, 100);
     }},
    {"AT+CPBR=5", AT_CPBR, [](AtArguments& a) { a.pb.first = 5, a.pb.last = 5; },
     [](const AtArguments& a) {
       EXPECT_EQ(a.pb.first, 5);
       EXPECT_EQ(a.pb.last, 5);
     }},
    {"AT+CPBR=?", AT_CPBR | AT_FORM_TEST, NoArguments, NothingToCheck},
    {"AT+CPBF=\"Smith\"", AT_CPBF, [](AtArguments& a) { a.pb.text = {"\"Smith\""}; },
     [](const AtArguments& a) { EXPECT_EQ(Str(a.pb.text), "Smith"); }},
    {"AT+CPBW=3,\"123\",129,\"Bob\"", AT_CPBW,
     [](AtArguments& a) {
       a.pb.index = 3, a.pb.type = 129;
       a.pb.number = {"\"123\""}, a.pb.text = {"\"Bob\""};
     },
     [](const AtArguments& a) {
       EXPECT_EQ(a.pb.index, 3);
       EXPECT_EQ(Str(a.pb.number), "123");
       EXPECT_EQ(a.pb.type, 129);
       EXPECT_EQ(Str(a.pb.text), "Bob");
     }},
    {"AT+CPBW=,\"123\",129,\"\"", AT_CPBW,  // index 0 is left out
     [](AtArguments& a) {
       a.pb.type = 129;
       a.pb.number = {"\"123\""}, a.pb.text = {"\"\""};
     },
     [](const AtArguments& a) {
       EXPECT_EQ(a.pb.index, 0);
       EXPECT_EQ(Str(a.pb.text), "");
     }},
};

const WireCase kResults[] = {
    {"OK", AT_OK, NoArguments, NothingToCheck},
    {"ERROR", AT_ERROR, NoArguments, NothingToCheck},
    {"RING", AT_RING, NoArguments, NothingToCheck},
    {"NO CARRIER", AT_NO_CARRIER, NoArguments, NothingToCheck},
    {"BUSY", AT_BUSY, NoArguments, NothingToCheck},
    {"NO ANSWER", AT_NO_ANSWER, NoArguments, NothingToCheck},
    {"DELAYED", AT_DELAYED, NoArguments, NothingToCheck},
    {"BLACKLISTED", AT_BLACKLISTED, NoArguments, NothingToCheck},
    {"+CME ERROR: 30", AT_CME_ERROR, [](AtArguments& a) { a.value8 = 30; },
     [](const AtArguments& a) { EXPECT_EQ(a.value8, 30); }},
    {"+VGM: 7", AT_VGM, [](AtArguments& a) { a.value8 = 7; }, [](const AtArguments& a) { EXPECT_EQ(a.value8, 7); }},
    {"+VGS: 15", AT_VGS, [](AtArguments& a) { a.value8 = 15; }, [](const AtArguments& a) { EXPECT_EQ(a.value8, 15); }},
    {"+CCWA: \"5551234\",129,1", AT_CCWA,
     [](AtArguments& a) {
       a.ccwa.number = {"5551234"};
       a.ccwa.type = 129, a.ccwa.cls = 1;
     },
     [](const AtArguments& a) {
       EXPECT_EQ(Str(a.ccwa.number), "5551234");
       EXPECT_EQ(a.ccwa.type, 129);
       EXPECT_EQ(a.ccwa.cls, 1);
     }},
    {"+CHLD: (0,1,1x,2,2x,3,4)", AT_CHLD | AT_FORM_TEST, [](AtArguments& a) { a.chld.mask = 0x7F; },
     [](const AtArguments& a) { EXPECT_EQ(a.chld.mask, 0x7F); }},
    {"+CHLD: (1,2)", AT_CHLD | AT_FORM_TEST, [](AtArguments& a) { a.chld.mask = AT_HOLD_1 | AT_HOLD_2; },
     [](const AtArguments& a) { EXPECT_EQ(a.chld.mask, AT_HOLD_1 | AT_HOLD_2); }},
    {"+CIND: 1,0,0,0,5,4,0", AT_CIND | AT_FORM_READ,
     [](AtArguments& a) {
       a.cind.count = 7;
       const std::uint8_t values[] = {1, 0, 0, 0, 5, 4, 0};
       std::copy(std::begin(values), std::end(values), a.cind.values);
     },
     [](const AtArguments& a) {
       ASSERT_EQ(a.cind.count, 7);
       EXPECT_EQ(a.cind.values[4], 5);
       EXPECT_EQ(a.cind.values[5], 4);
     }},
    {"+CIND: (\"service\",(0,1)),(\"call\",(0,1)),(\"battchg\",(0-5))", AT_CIND | AT_FORM_TEST,
     [](AtArguments& a) {
       a.cind.count = 3;
       a.cind.list[0] = {{"service"}, {"0,1"}};
       a.cind.list[1] = {{"call"}, {"0,1"}};
       a.cind.list[2] = {{"battchg"}, {"0-5"}};
     },
     [](const AtArguments& a) {
       ASSERT_EQ(a.cind.count, 3);
       EXPECT_EQ(Str(a.cind.list[0].name), "service");
       EXPECT_EQ(Str(a.cind.list[0].range), "0,1");
       EXPECT_EQ(Str(a.cind.list[1].name), "call");
       EXPECT_EQ(Str(a.cind.list[1].range), "0,1");
       EXPECT_EQ(Str(a.cind.list[2].name), "battchg");
       EXPECT_EQ(Str(a.cind.list[2].range), "0-5");
     }},
    {"+CLIP: \"5551234\",129", AT_CLIP,
     [](AtArguments& a) {
       a.clip.number = {"5551234"};
       a.clip.type = 129;
     },
     [](const AtArguments& a) {
       EXPECT_EQ(Str(a.clip.number), "5551234");
       EXPECT_EQ(a.clip.type, 129);
     }},
    {"+CIEV: 3,2", AT_CIEV, [](AtArguments& a) { a.ciev = {3, 2}; },
     [](const AtArguments& a) {
       EXPECT_EQ(a.ciev.ind, 3);
       EXPECT_EQ(a.ciev.value, 2);
     }},
    {"+BINP: 5551234", AT_BINP, [](AtArguments& a) { a.text = {"5551234"}; },
     [](const AtArguments& a) { EXPECT_EQ(Str(a.text), "5551234"); }},
    {"+BVRA: 1", AT_BVRA, [](AtArguments& a) { a.value32 = 1; }, [](const AtArguments& a) { EXPECT_EQ(a.value32, 1u); }},
    {"+BRSF: 296", AT_BRSF, [](AtArguments& a) { a.value32 = 296; },
     [](const AtArguments& a) { EXPECT_EQ(a.value32, 296u); }},
    {"+BSIR: 0", AT_BSIR, NoArguments, [](const AtArguments& a) { EXPECT_EQ(a.value32, 0u); }},
    {"+BTRH: 2", AT_BTRH, [](AtArguments& a) { a.value8 = 2; }, [](const AtArguments& a) { EXPECT_EQ(a.value8, 2); }},
    {"+CNUM: ,\"5551234\",129,,4", AT_CNUM,
     [](AtArguments& a) {
       a.cnum.number = {"5551234"};
       a.cnum.type = 129, a.cnum.service = 4;
     },
     [](const AtArguments& a) {
       EXPECT_EQ(Str(a.cnum.number), "5551234");
       EXPECT_EQ(a.cnum.type, 129);
       EXPECT_EQ(a.cnum.service, 4);
     }},
    {"+CLCC: 1,1,4,0,0,\"5551234\",129", AT_CLCC,
     [](AtArguments& a) {
       a.clcc = {1, 1, 4, 0, 0, {"5551234"}, 129};
     },
     [](const AtArguments& a) {
       EXPECT_EQ(a.clcc.idx, 1);
       EXPECT_EQ(a.clcc.dir, 1);
       EXPECT_EQ(a.clcc.stat, 4);
       EXPECT_EQ(Str(a.clcc.number), "5551234");
       EXPECT_EQ(a.clcc.type, 129);
     }},
    {"+COPS: 0,0,\"Carrier\"", AT_COPS | AT_FORM_READ, [](AtArguments& a) { a.cops.name = {"Carrier"}; },
     [](const AtArguments& a) {
       EXPECT_EQ(a.cops.mode, 0);
       EXPECT_EQ(Str(a.cops.name), "Carrier");
     }},
    {"+CPBS: \"SM\",10,200", AT_CPBS | AT_FORM_READ, [](AtArguments& a) { a.cpbs = {AT_STORAGE_SM, 10, 200}; },
     [](const AtArguments& a) {
       EXPECT_EQ(a.cpbs.mask, AT_STORAGE_SM);
       EXPECT_EQ(a.cpbs.used, 10);
       EXPECT_EQ(a.cpbs.total, 200);
     }},
    {"+CPBS: (\"ME\",\"RC\",\"SM\")", AT_CPBS | AT_FORM_TEST,
     [](AtArguments& a) { a.cpbs.mask = AT_STORAGE_ME | AT_STORAGE_RC | AT_STORAGE_SM; },
     [](const AtArguments& a) { EXPECT_EQ(a.cpbs.mask, AT_STORAGE_ME | AT_STORAGE_RC | AT_STORAGE_SM); }},
    {"+CPBR: 1,\"5551234\",129,\"Bob\"", AT_CPBR,
     [](AtArguments& a) {
       a.pb.index = 1, a.pb.type = 129;
       a.pb.number = {"\"5551234\""}, a.pb.text = {"\"Bob\""};
     },
     [](const AtArguments& a) {
       EXPECT_EQ(a.pb.index, 1);
       EXPECT_EQ(Str(a.pb.number), "5551234");
       EXPECT_EQ(a.pb.type, 129);
       EXPECT_EQ(Str(a.pb.text), "Bob");
     }},
    {"+CPBR: (1-200),40,16", AT_CPBR | AT_FORM_TEST,
     [](AtArguments& a) {
       a.pb.range = {"1-200"};
       a.pb.number_length = 40, a.pb.text_length = 16;
     },
     [](const AtArguments& a) {
       EXPECT_EQ(Str(a.pb.range), "1-200");
       EXPECT_EQ(a.pb.number_length, 40);
       EXPECT_EQ(a.pb.text_length, 16);
     }},
    {"+CPBF: 2,\"555\",129,\"Al\"", AT_CPBF,
     [](AtArguments& a) {
       a.pb.index = 2, a.pb.type = 129;
       a.pb.number = {"\"555\""}, a.pb.text = {"\"Al\""};
     },
     [](const AtArguments& a) {
       EXPECT_EQ(a.pb.index, 2);
       EXPECT_EQ(Str(a.pb.text), "Al");
     }},
};

class AtWireTest : public AtCodecFixture {};

TEST_F(AtWireTest, EveryCommandEncodesToItsLineAndDecodesBack) {
  for (const WireCase& c : kCommands) {
    SCOPED_TRACE(c.wire);
    AtMessage message = Message(c.code);
    c.fill(message.args);
    AtStatus status = 255;
    EXPECT_EQ(EncodeCommand(message, &status), std::string(c.wire) + "\r");
    EXPECT_EQ(status, AT_STATUS_DONE);

    ASSERT_EQ(DecodeCommand(c.wire), AT_STATUS_DONE);
    EXPECT_EQ(message_.code, c.code);
    c.check(message_.args);
    EXPECT_EQ(buffer_.length, 0);
    EXPECT_EQ(buffer_.position, 0);
  }
}

TEST_F(AtWireTest, EveryResultEncodesToItsLineAndDecodesBack) {
  for (const WireCase& c : kResults) {
    SCOPED_TRACE(c.wire);
    AtMessage message = Message(c.code);
    c.fill(message.args);
    AtStatus status = 255;
    EXPECT_EQ(EncodeResult(message, &status), "\r\n" + std::string(c.wire) + "\r\n");
    EXPECT_EQ(status, AT_STATUS_DONE);

    ASSERT_EQ(DecodeResult(c.wire), AT_STATUS_DONE);
    EXPECT_EQ(message_.code, c.code);
    c.check(message_.args);
  }
}

TEST_F(AtWireTest, CodesWithoutAFormInADirectionAreRefused) {
  const AtCode noCommand[] = {AT_OK,       AT_ERROR, AT_RING, AT_CME_ERROR, AT_NO_CARRIER, AT_BUSY,
                              AT_NO_ANSWER, AT_DELAYED, AT_BLACKLISTED, AT_CIND, AT_CIEV, AT_BSIR};
  for (AtCode code : noCommand) {
    AtStatus status = 0;
    EXPECT_EQ(EncodeCommand(Message(code), &status), "");
    EXPECT_EQ(status, AT_STATUS_NO_FORM) << std::hex << code;
  }
  const AtCode noResult[] = {AT_CMEE, AT_CSCS, AT_CKPD, AT_A,    AT_DIAL_MEMORY, AT_DIAL,
                             AT_CHUP, AT_CMER, AT_VTS,  AT_BLDN, AT_NREC,        AT_CPBW,
                             AT_CHLD, AT_CIND, AT_COPS, AT_CPBS};  // the last four: set form
  for (AtCode code : noResult) {
    AtStatus status = 0;
    EXPECT_EQ(EncodeResult(Message(code), &status), "");
    EXPECT_EQ(status, AT_STATUS_NO_FORM) << std::hex << code;
  }
  // The last two: the hold list's "1x" is no call.
  const char* noCommandLine[] = {"AT+CIND=1", "AT+CIEV=1,2", "AT+BSIR=1",  "ATOK",
                                 "AT+BINP=2", "AT+NREC=1",   "AT+CHLD=1x", "AT+CHLD=2X"};
  for (const char* line : noCommandLine) EXPECT_EQ(DecodeCommand(line), AT_STATUS_NO_FORM) << line;
  const char* noResultLine[] = {"+CMER: 3,0,0,1", "+CPBW: 1", "+COPS: (2,\"Op\")", "ATA", "+CLCC: 1,0"};
  for (const char* line : noResultLine) EXPECT_EQ(DecodeResult(line), AT_STATUS_NO_FORM) << line;
}

TEST_F(AtWireTest, CommandNamesAreRecognisedWithoutCaseAndFromSixCharacters) {
  ASSERT_EQ(DecodeCommand("at+cind=?"), AT_STATUS_DONE);
  EXPECT_EQ(message_.code, AT_CIND | AT_FORM_TEST);
  ASSERT_EQ(DecodeCommand("At+Brsf=  31"), AT_STATUS_DONE);
  EXPECT_EQ(message_.code, AT_BRSF);
  EXPECT_EQ(message_.args.value32, 31u);
  // "+CMEE" is never taken for "+CME ERROR".
  ASSERT_EQ(DecodeCommand("AT+CMEE=1"), AT_STATUS_DONE);
  EXPECT_EQ(message_.code, AT_CMEE);
  // A memory dial before a number dial.
  ASSERT_EQ(DecodeCommand("ATD>\"12\";"), AT_STATUS_DONE);
  EXPECT_EQ(message_.code, AT_DIAL_MEMORY);
  EXPECT_EQ(Str(message_.args.text), "12");
}

TEST_F(AtWireTest, UnknownCommandsAndLinesWithoutAtDecodeAsRaw) {
  const char* lines[] = {"AT+XYZW=1,2", "HELLO", "\nAT+BRSF=1"};
  for (const char* line : lines) {
    ASSERT_EQ(DecodeCommand(line), AT_STATUS_DONE) << line;
    EXPECT_EQ(message_.code, AT_RAW);
    EXPECT_EQ(Str(message_.args.raw.text), line);
    EXPECT_EQ(message_.args.raw.length, std::string(line).size());
  }
  // Blanks outside quotes go first.
  ASSERT_EQ(DecodeCommand("AT+XYZW = \"a b\""), AT_STATUS_DONE);
  EXPECT_EQ(Str(message_.args.raw.text), "AT+XYZW=\"a b\"");
}

TEST_F(AtWireTest, ResultNamesMatchWithTheirBlanksRemoved) {
  ASSERT_EQ(DecodeResult("+CME ERROR: 30"), AT_STATUS_DONE);
  EXPECT_EQ(message_.code, AT_CME_ERROR);
  EXPECT_EQ(message_.args.value8, 30);
  ASSERT_EQ(DecodeResult("no carrier"), AT_STATUS_DONE);
  EXPECT_EQ(message_.code, AT_NO_CARRIER);
  EXPECT_EQ(DecodeResult("+XYZ: 1"), AT_STATUS_UNKNOWN);
  EXPECT_EQ(DecodeResult(""), AT_STATUS_UNKNOWN);
}

TEST_F(AtWireTest, CurrentCallsNeedTheirFixedFields) {
  ASSERT_EQ(DecodeResult("+CLCC: 1,,0,0,0"), AT_STATUS_DONE);
  EXPECT_EQ(message_.args.clcc.dir, 255);
  EXPECT_EQ(Str(message_.args.clcc.number), "");
  EXPECT_EQ(DecodeResult("+CLCC: 1,0"), AT_STATUS_NO_FORM);
  EXPECT_EQ(DecodeResult("+CLCC: 1,0,,0,0"), AT_STATUS_NO_FORM);
}

TEST_F(AtWireTest, HoldListsAndStorageMasksOutsideTheirRangesAreRefused) {
  AtMessage hold = Message(AT_CHLD | AT_FORM_TEST);
  AtStatus status = 0;
  EXPECT_EQ(EncodeResult(hold, &status), "");
  EXPECT_EQ(status, AT_STATUS_INVALID);

  for (std::uint16_t mask : {0, AT_STORAGE_ME | AT_STORAGE_SM, 0x100}) {
    AtMessage storage = Message(AT_CPBS);
    storage.args.cpbs.mask = mask;
    EXPECT_EQ(EncodeCommand(storage, &status), "");
    EXPECT_EQ(status, AT_STATUS_INVALID) << mask;
  }
  // Reading an unknown storage name leaves the mask empty.
  ASSERT_EQ(DecodeCommand("AT+CPBS=\"XX\""), AT_STATUS_DONE);
  EXPECT_EQ(message_.args.cpbs.mask, 0);
  ASSERT_EQ(DecodeCommand("AT+CPBS=sm"), AT_STATUS_DONE);
  EXPECT_EQ(message_.args.cpbs.mask, AT_STORAGE_SM);
}

TEST_F(AtWireTest, ResultLinesHaveTheirFrame) {
  EXPECT_EQ(EncodeResult(Message(AT_RING)), "\r\nRING\r\n");
  AtMessage error = Message(AT_CME_ERROR);
  error.args.value8 = 4;
  EXPECT_EQ(EncodeResult(error), "\r\n+CME ERROR: 4\r\n");
  AtMessage raw = Message(AT_RAW);
  raw.args.raw = {{"+XAPL=iPhone,2"}, 14};
  EXPECT_EQ(EncodeResult(raw), "\r\n+XAPL=iPhone,2\r\n");
}

TEST_F(AtWireTest, EncodersAppendToWhatTheBufferHolds) {
  char out[64];
  AtBuffer buffer{out, sizeof out, 0, 0};
  AtMessage brsf = Message(AT_BRSF);
  brsf.args.value32 = 127;
  ASSERT_EQ(HfAtEncodeCommand(&buffer, &context_, &brsf), AT_STATUS_DONE);
  const AtMessage cind = Message(AT_CIND | AT_FORM_TEST);
  ASSERT_EQ(HfAtEncodeCommand(&buffer, &context_, &cind), AT_STATUS_DONE);
  EXPECT_EQ(std::string(out, buffer.length), "AT+BRSF=127\rAT+CIND=?\r");
}

TEST_F(AtWireTest, IndicatorNamesMapToTheirKinds) {
  ASSERT_EQ(DecodeResult("+CIND: (\"call\",(0,1)),(\"Service\",(0,1)),(\"battchg\",(0-5)),(\"call_setup\",(0-3)),"
                         "(\"callsetup\",(0-3)),(\"callheld\",(0-2)),(\"signal\",(0-5)),(\"roam\",(0,1)),"
                         "(\"message\",(0,1)),(\"batteryxlevel\",(0-5))"),
            AT_STATUS_DONE);
  std::uint8_t kinds[AT_MAX_INDICATORS] = {};
  ASSERT_EQ(HfAtMapIndicators(kinds, &message_), 10);
  const std::uint8_t expected[] = {AT_INDICATOR_CALL,      AT_INDICATOR_SERVICE,   AT_INDICATOR_BATTCHG,
                                   AT_INDICATOR_CALL_SETUP, AT_INDICATOR_CALLSETUP, AT_INDICATOR_CALLHELD,
                                   AT_INDICATOR_SIGNAL,    AT_INDICATOR_ROAM,      AT_INDICATOR_MESSAGE,
                                   AT_INDICATOR_UNKNOWN};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(kinds[i], expected[i]) << i;
}

TEST(AtRangeTest, RangesGiveTheirFirstAndLastNumbers) {
  struct {
    const char* text;
    std::uint16_t first, last;
  } const cases[] = {{"1-100", 1, 100}, {"0,5", 0, 5}, {"7", 7, 7}, {"", 255, 255}, {"(a-b)", 255, 255}, {"1,2-30", 1, 30}};
  for (const auto& c : cases) {
    std::uint16_t first = 0, last = 0;
    HfAtParseRange(c.text, &first, &last);
    EXPECT_EQ(first, c.first) << c.text;
    EXPECT_EQ(last, c.last) << c.text;
  }
}

}  // namespace
}  // namespace handsfree
