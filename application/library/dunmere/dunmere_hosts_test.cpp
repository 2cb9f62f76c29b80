// Two machines on a served air, a test host on each: a server of service 9 (the audio gateway,
// which listens without authentication) on A is found by B's client of service 14 by class; both
// hosts see the other's address; 18 sends of 60000 bytes each way arrive whole, one event 6 per
// send in order; B's close gives B event 4 and A event 3; deregistration withdraws the record.
// Real clock: every wait is for a line the hosts print.
#include <gtest/gtest.h>

#include <string>

#include "application/library/dunmere/dunmere_hosts_support.h"

namespace dunmere {
namespace {

using platform::testing::kTransferMs;

using Hosts = testing::TwoHosts;

TEST_F(Hosts, AServerOnOneMachineServesTheOthersClientFoundByClass) {
  ASSERT_TRUE(alpha_ && bravo_);
  const std::string alphaAddress = Ask(*alpha_, "address", "address ");
  const std::string bravoAddress = Ask(*bravo_, "address", "address ");
  Ask(*alpha_, "user", "user ");
  Ask(*bravo_, "user", "user ");
  const std::string server = Ask(*alpha_, "server 9", "server ");
  ASSERT_NE(server, "failed");
  const std::string serverChannel = server.substr(0, server.find(' '));
  const std::string device = Ask(*bravo_, "device " + alphaAddress, "device ");
  const std::string open = Ask(*bravo_, "open " + device + " 14", "open ");
  EXPECT_NE(open.find("status 2"), std::string::npos) << open;
  const std::string clientChannel = open.substr(0, open.find(' '));

  EXPECT_NE(Event(*alpha_, 1).find("peer " + bravoAddress), std::string::npos);
  Ask(*alpha_, "accept " + serverChannel, "accept 0");
  EXPECT_NE(Event(*alpha_, 2).find("peer " + bravoAddress), std::string::npos);
  EXPECT_NE(Event(*bravo_, 2).find("peer " + alphaAddress), std::string::npos);

  Ask(*bravo_, "send " + clientChannel + " 18 60000 7", "sent");
  Ask(*alpha_, "send " + serverChannel + " 18 60000 8", "sent");
  for (int cookie = 0; cookie < 18; ++cookie)
    for (auto* host : {alpha_.get(), bravo_.get()}) {
      const std::string handled = Event(*host, 6, kTransferMs);
      EXPECT_NE(handled.find("status 0"), std::string::npos) << handled;
      EXPECT_NE(handled.find("cookie " + std::to_string(cookie)), std::string::npos) << handled;
    }
  // The data may still be on its way after the sender's last event 6.
  EXPECT_EQ(SumWhenWhole(*alpha_, 18 * 60000), Sum(18, 60000, 7));
  EXPECT_EQ(SumWhenWhole(*bravo_, 18 * 60000), Sum(18, 60000, 8));

  Ask(*bravo_, "close " + clientChannel, "close 2");
  Event(*bravo_, 4);
  Event(*alpha_, 3);
  Ask(*alpha_, "deregister 9", "deregister 0");
  const std::string again = Ask(*bravo_, "open " + device + " 14", "open ");
  EXPECT_NE(again.find("status 2"), std::string::npos);
  Event(*bravo_, 4);
}

}  // namespace
}  // namespace dunmere
