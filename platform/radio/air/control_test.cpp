/*
 * Sends request lines to an air that holds one radio and compares the whole replies, errors
 * included. The requests share that air, so a setting made by one shows up in a later listing. The
 * counters line is parsed back into numbers, and at the end the controller vanishes.
 */
#include "platform/radio/air/air_test_support.h"
#include "platform/radio/air/control_protocol.h"

namespace platform::air::testing {
namespace {

using namespace hci;

class ControlTest : public AirTest {
 protected:
  Radio a_{air_, "00:00:00:00:00:0A", "Alpha \"one\"\n"};
};

TEST_F(ControlTest, RequestsAndTheirReplies) {
  struct Case {
    const char* request;
    const char* reply;
  };
  // Order matters: the list row shows delay=250 and drop=3 because rows above it set them.
  const Case cases[] = {
      {"", "error empty request\n"},
      {"fly away", "error unknown request\n"},
      {"vanish 00:00:00:00:00", "error bad address\n"},
      {"vanish 00:00:00:00:00:99", "error no controller 00:00:00:00:00:99\n"},
      {"delay 00:00:00:00:00:0A soon", "error bad delay\n"},
      {"delay 00:00:00:00:00:0A 250", "ok\n"},
      {"drop 00:00:00:00:00:0A -3", "error bad count\n"},
      {"drop 00:00:00:00:00:0A 3", "ok\n"},
      {"list", "00:00:00:00:00:0A name=\"Alpha \\\"one\\\"\\x0A\" class=0x5A020C scan=3 links=0 delay=250 drop=3\nok\n"},
      {"drop 00:00:00:00:00:0A all", "ok\n"},
      {"drop 00:00:00:00:00:0A none", "ok\n"},
      {"counters 00:00:00:00:00:0A extra", "error unknown request\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(air_.Control(c.request), c.reply) << c.request;

  const std::string counters = air_.Control("counters 00:00:00:00:00:0A");
  AirCounters parsed;
  // The reply closes with an ok line, so just the text before the first newline is parsed.
  ASSERT_TRUE(ParseCounters(counters.substr(0, counters.find('\n')), &parsed)) << counters;
  EXPECT_EQ(parsed.commands, 5u) << "the radio's set-up";
  EXPECT_FALSE(ParseCounters("commands=1 events=x", &parsed));

  bool shutdown = false;
  EXPECT_EQ(air_.Control("shutdown", &shutdown), "ok\n");
  EXPECT_TRUE(shutdown);
  // Shutdown merely sets the flag here: the air still answers, and vanishing then empties the
  // list.
  EXPECT_EQ(air_.Control("vanish 00:00:00:00:00:0A"), "ok\n");
  EXPECT_EQ(air_.Control("list"), "ok\n");
}

}  // namespace
}  // namespace platform::air::testing
