#include "tarnwell/stack/obex/obex_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/time_zone.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/obex/obex_test_support.h"

namespace tarnwell {
namespace {

using obex_testing::GkiBytes;
using obex_testing::GkiUnicode;

std::string Pad(std::size_t width, const std::string& text) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

class ObexTrace : public obex_testing::GkiTest {
 protected:
  void SetUp() override {
    obex_testing::GkiTest::SetUp();
    obex_testing::TraceCapture::Start(BT_TRACE_LEVEL_DEBUG);
    saved_zone_ = platform::timezone::Machine();
    platform::timezone::SetMachineRule("CET-1CEST,M3.5.0/2,M10.5.0/3");
  }
  void TearDown() override {
    platform::timezone::SetMachine(saved_zone_);
    obex_testing::TraceCapture::Stop();
    obex_testing::GkiTest::TearDown();
  }
  static std::vector<std::string> Lines() { return obex_testing::TraceCapture::Lines(); }

  platform::testing::TempMachine machine_;
  TIME_ZONE_INFORMATION saved_zone_{};
};

TEST_F(ObexTrace, CodesHaveTheirNames) {
  const struct {
    const char* actual;
    const char* expected;
  } cases[] = {
      {OBEX_ErrText(OBEX_SUCCESS), "OBEX_SUCCESS (0x00)"},
      {OBEX_ErrText(OBEX_ERR_UNK_APP), "OBEX_ERR_UNK_APP (0x07)"},
      {OBEX_ErrText(OBEX_ERR_TIMEOUT), "OBEX_ERR_TIMEOUT (0x0f)"},
      {OBEX_ErrText(0xFF), "OBEX ERR UNSET| (0xff)"},
      {OBEX_ErrText(0x20), "UNKNOWN OBEX ERROR! (0x20)"},
      {OBEX_RspText(0), "DEFAULT RESPONSE (0x00)"},
      {OBEX_RspText(0xA0), "RSP_OK (0x20)"},
      {OBEX_RspText(0x61), "RSP_DATABASE_LOCKED  (0x61)"},
      {OBEX_RspText(0x62), "UNKNOWN OBEX RESPONSE! (0x62)"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.actual, c.expected);
  const BYTE bda[6] = {0x00, 0x1a, 0x7d, 0xda, 0x71, 0x0b};
  char text[13];
  EXPECT_STREQ(OBEX_BdAddrText(bda, text), "001A7DDA710B");
}

TEST_F(ObexTrace, ARefusedCallIsAnErrorLineUnlessItSucceeded) {
  const struct {
    UINT8 level;
    tOBEX_STATUS status;
    bool written;
  } cases[] = {
      {1, OBEX_ERR_PARAM, true}, {0, OBEX_ERR_PARAM, false}, {2, OBEX_SUCCESS, false}, {3, OBEX_SUCCESS, true}};
  for (const auto& c : cases) {
    SetTraceLevel(TRACE_MODULE_OBEX, c.level);
    obex_trace_error("obex_api.cpp", 42, c.status);
    const auto lines = Lines();
    if (c.written)
      EXPECT_EQ(lines, std::vector<std::string>{std::string("OBEX: obex_api.cpp: 42: Error code = ") +
                                                OBEX_ErrText(c.status)});
    else
      EXPECT_TRUE(lines.empty()) << int(c.level);
  }
}

TEST_F(ObexTrace, HeaderDumpShowsEachHeaderInFlagOrder) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags = OBEX_HF_CONNECTION_ID | OBEX_HF_NAME | OBEX_HF_TIME;
  h->connection_id = 5;
  h->p_name = GkiUnicode(u"ab");
  h->name_len = 3;
  h->time = 1167652800;
  h->time_kind = OBEX_TIME_UTC;
  obex_trace_headers(h);
  const std::vector<std::string> expected = {
      Pad(20, "Headers") + " : " + Pad(18, "Flag") + " : 0x00000105",
      Pad(41, "Connection ID") + " : 00000005",
      Pad(41, "Name") + " : Len: 0003",
      Pad(78, "00: 61 00 62 00 00 00             ") + "  " + "a.b...    ",
      Pad(41, "Time") + " : 0x4598F7C0 \"Mon Jan 01 12:00:00 2007\"",
  };
  EXPECT_EQ(Lines(), expected);
  h->time_kind = 3;
  h->flags = OBEX_HF_TIME;
  obex_trace_headers(h);
  EXPECT_EQ(Lines().back(), Pad(41, "Time") + " : 0x4598F7C0 \"Unknown time_qualifier format: 3\"");
  h->flags |= OBEX_HF_NAME;
  OBEX_FreeHeaders(h);

  obex_trace_headers(nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>{Pad(20, "No Headers")});
}

TEST_F(ObexTrace, ListsAreNumberedAndLabelledOnTheirFirstEntry) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags = OBEX_HF_TARGET | OBEX_HF_USER | OBEX_HF_AUTH_RESPONSE | OBEX_HF_AUTH_CHALLENGE;
  h->target_count = 2;
  h->target[0] = tOBEX_BYTES{1, GkiBytes({'T'})};
  h->target[1] = tOBEX_BYTES{1, GkiBytes({'U'})};
  h->auth_challenge_count = 1;
  h->auth_challenge[0] = tOBEX_TRIPLET{1, 1, GkiBytes({0x01})};
  h->auth_response_count = 1;
  h->auth_response[0] = tOBEX_TRIPLET{0, 1, GkiBytes({0x02})};
  h->user_count = 2;
  h->user[0] = tOBEX_USER_HEADER{0xB1, 1, 0x41, nullptr};
  h->user[1] = tOBEX_USER_HEADER{0xF1, 4, 7, nullptr};
  obex_trace_headers(h);
  auto dump = [](char c) { return Pad(78, std::string("00: ") + (c == 'T' ? "54" : c == 'U' ? "55" : c == 1 ? "01" : "02") + " " + std::string(27, ' ')) + "  " + std::string(1, c >= 0x20 ? c : '.') + std::string(9, ' '); };
  const std::vector<std::string> expected = {
      Pad(20, "Headers") + " : " + Pad(18, "Flag") + " : 0x00009840",
      Pad(41, "Num Target") + " : 2",
      Pad(37, "Target") + " (1) : Len: 0001",
      dump('T'),
      Pad(37, "") + " (2) : Len: 0001",
      dump('U'),
      // The challenge comes before the response.
      Pad(41, "Num Auth Challenge") + " : 1",
      Pad(37, "Auth Challenge") + " (1) : Tag: 0x01",
      Pad(47, "Len") + ": 001",
      dump(1),
      Pad(41, "Num Auth Response") + " : 1",
      Pad(37, "Auth Response") + " (1) : Tag: 0x00",
      Pad(47, "Len") + ": 001",
      dump(2),
      Pad(41, "Num User") + " : 2",
      Pad(37, "User") + " (1) :  ID: 0xB1",
      Pad(48, "Int") + ": 65 (0x41)",
      Pad(37, "") + " (2) :  ID: 0xF1",
      Pad(48, "Int") + ": 0000000007 (0x00000007)",
  };
  EXPECT_EQ(Lines(), expected);
  OBEX_FreeHeaders(h);
}

TEST_F(ObexTrace, DumpsStopAtAHundredBytesAndBelowTheirLevel) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags = OBEX_HF_BODY;
  h->p_body = GkiBytes(obex_testing::Bytes(250, 'x'));
  h->body_len = 250;
  obex_trace_headers(h);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u + 10u);
  EXPECT_EQ(lines[1], Pad(41, "Body") + " : Len: 0250");
  EXPECT_EQ(lines.back(), Pad(78, "90: 78 78 78 78 78 78 78 78 78 78 ") + "  xxxxxxxxxx");

  // The four-byte time alone has no entry.
  h->flags = OBEX_HF_TIME4;
  obex_trace_headers(h);
  EXPECT_EQ(Lines().size(), 1u);
  h->flags = OBEX_HF_BODY;

  SetTraceLevel(TRACE_MODULE_OBEX, BT_TRACE_LEVEL_WARNING);
  obex_trace_headers(h);
  EXPECT_TRUE(Lines().empty());
  OBEX_FreeHeaders(h);
}

TEST_F(ObexTrace, GoepResultsAreWrittenOnlyForFailures) {
  SetTraceLevel(TRACE_MODULE_GOEP, 4);
  goep_trace_result("GOEP:  Get Req", OBEX_SUCCESS);
  goep_trace_result("GOEP:  Get Req", OBEX_ERR_UNK_APP);
  EXPECT_EQ(Lines(), std::vector<std::string>{"GOEP:  Get Req returned error OBEX_ERR_UNK_APP (0x07)"});
  SetTraceLevel(TRACE_MODULE_GOEP, 3);
  goep_trace_result("GOEP:  Get Req", OBEX_ERR_UNK_APP);
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace tarnwell
