// Two machines on a served air, a test host on each: the file-transfer server (which listens with
// authentication, the machines sharing a link key) found by the other's client by class, with a
// second connection meanwhile shut at once and a reject giving the server no event; a connect to
// an absent device holding only dispatch thread 1 while an IrMC channel delivers on thread 2; the
// hands-free unit's server opened by the gateway's client through the SDP walk, and a record
// without RFCOMM; the service bits of a killed publisher; the connect of a host whose only
// "Halcyrn" window is another process's; the peer's radio service killed mid-transfer. Real
// clock: every wait is for a line the hosts print.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "application/library/dunmere/dunmere_hosts_support.h"
#include "platform/base/clock.h"
#include "application/library/dunmere/dunmere_test_support.h"

namespace dunmere {
namespace {

using platform::radio::BdAddr;
using platform::radio::service::RadioClient;
using platform::testing::kReadyMs;
using platform::testing::kTransferMs;
using testing::ChildProcess;

// How often a line starting with `prefix` was printed so far.
std::size_t Count(const ChildProcess& host, const std::string& prefix) {
  const std::string output = "\n" + host.Output();
  std::size_t count = 0;
  for (std::size_t at = output.find("\n" + prefix); at != std::string::npos; at = output.find("\n" + prefix, at + 1))
    ++count;
  return count;
}

class HostCases : public testing::TwoHosts {
 protected:
  // Radios without the service bits that the file-transfer record adds (0x020000).
  HostCases() { radioClass_ = 0x1C010C; }

  void SetUp() override {
    TwoHosts::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(alpha_ && bravo_);
    std::string error;
    alphaRadio_ = RadioClient::Open(a_.root(), &error);
    bravoRadio_ = RadioClient::Open(b_.root(), &error);
    ASSERT_TRUE(alphaRadio_ && bravoRadio_) << error;
    platform::radio::service::LocalDevice local;
    ASSERT_EQ(alphaRadio_->LocalInfo(&local), ERROR_SUCCESS);
    alphaAddr_ = local.address;
    ASSERT_EQ(bravoRadio_->LocalInfo(&local), ERROR_SUCCESS);
    bravoAddr_ = local.address;
    alphaAddress_ = Ask(*alpha_, "address", "address ");
    bravoAddress_ = Ask(*bravo_, "address", "address ");
    Ask(*alpha_, "user", "user ");
    Ask(*bravo_, "user", "user ");
    device_ = Ask(*bravo_, "device " + alphaAddress_, "device ");
  }
  void TearDown() override {
    alphaRadio_.reset();
    bravoRadio_.reset();
    TwoHosts::TearDown();
  }

  // Both radios hold one link key for each other, as after a pairing.
  void ShareLinkKey() {
    platform::hci::LinkKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
    ASSERT_EQ(alphaRadio_->AddDevice(bravoAddr_, 0x1C010C, "Bravo", 0, key), ERROR_SUCCESS);
    ASSERT_EQ(bravoRadio_->AddDevice(alphaAddr_, 0x1C010C, "Alpha", 0, key), ERROR_SUCCESS);
  }

  // A's server channel of the service.
  std::string Serve(int service) {
    const std::string server = Ask(*alpha_, "server " + std::to_string(service), "server ");
    EXPECT_NE(server, "failed");
    return server.substr(0, server.find(' '));
  }

  // B's client channel of the service on A, opened (status 2).
  std::string Open(int service) {
    const std::string open = Ask(*bravo_, "open " + device_ + " " + std::to_string(service), "open ");
    EXPECT_NE(open.find("status 2"), std::string::npos) << open;
    return open.substr(0, open.find(' '));
  }

  // A's server takes B's connection: events 1 and 2 with the peers' addresses.
  void Accept(const std::string& serverChannel) {
    EXPECT_NE(Event(*alpha_, 1).find("peer " + bravoAddress_), std::string::npos);
    // The call's answer and the connection's event 2 come in either order.
    ASSERT_TRUE(alpha_->WriteLine("accept " + serverChannel));
    bool answered = false;
    std::string connected;
    while (!answered || connected.empty()) {
      const auto line = alpha_->WaitLine("", kReadyMs);
      ASSERT_TRUE(line) << "accept\n" << alpha_->Output();
      if (line->rfind("accept ", 0) == 0) {
        EXPECT_EQ(*line, "accept 0");
        answered = true;
      } else if (line->rfind("event 2 ", 0) == 0) {
        connected = *line;
      }
    }
    EXPECT_NE(connected.find("peer " + bravoAddress_), std::string::npos) << connected;
    EXPECT_NE(Event(*bravo_, 2).find("peer " + alphaAddress_), std::string::npos);
  }

  // The class of device that B's inquiry finds for A.
  std::uint32_t AlphaClass() {
    std::vector<platform::radio::service::FoundDevice> found;
    EXPECT_EQ(bravoRadio_->Inquiry(1, 0, &found), ERROR_SUCCESS);
    for (const auto& device : found)
      if (device.address == alphaAddr_) return device.classOfDevice;
    return 0;
  }

  std::unique_ptr<RadioClient> alphaRadio_, bravoRadio_;
  BdAddr alphaAddr_, bravoAddr_;
  std::string alphaAddress_, bravoAddress_, device_;
};

TEST_F(HostCases, TheFileTransferServerServesOneAuthenticatedClientAtATime) {
  ASSERT_NO_FATAL_FAILURE(ShareLinkKey());
  const std::string serverChannel = Serve(5);
  const std::string clientChannel = Open(5);
  ASSERT_NO_FATAL_FAILURE(Accept(serverChannel));
  Ask(*bravo_, "send " + clientChannel + " 4 1000 3", "sent");
  for (int cookie = 0; cookie < 4; ++cookie) Event(*bravo_, 6);
  EXPECT_EQ(SumWhenWhole(*alpha_, 4000), Sum(4, 1000, 3));

  // A second user of B connects meanwhile: the server shuts it at once, without an event of its own.
  Ask(*bravo_, "user", "user ");
  Open(5);
  EXPECT_NE(Event(*bravo_, 4), "");
  EXPECT_EQ(Count(*alpha_, "event 1 "), 1u) << alpha_->Output();

  // The first connection still carries data.
  Ask(*alpha_, "send " + serverChannel + " 2 500 4", "sent");
  for (int cookie = 0; cookie < 2; ++cookie) Event(*alpha_, 6);
  EXPECT_EQ(SumWhenWhole(*bravo_, 1000), Sum(2, 500, 4));

  // A reject gives the server no event; B's channel ends.
  Ask(*alpha_, "close " + serverChannel, "close ");
  Event(*alpha_, 3);
  Event(*bravo_, 4);
  const std::size_t alphaEvents = Count(*alpha_, "event ");
  Open(5);
  EXPECT_NE(Event(*alpha_, 1).find("peer " + bravoAddress_), std::string::npos);
  Ask(*alpha_, "reject " + serverChannel, "reject 0");
  Event(*bravo_, 4);
  // The next connection is heard as the next event: none came in between.
  Open(5);
  EXPECT_NE(Event(*alpha_, 1).find("peer " + bravoAddress_), std::string::npos);
  EXPECT_EQ(Count(*alpha_, "event "), alphaEvents + 2) << alpha_->Output();
}

TEST_F(HostCases, AConnectToAnAbsentDeviceHoldsOnlyThreadOneWhileIrmcDelivers) {
  ASSERT_NO_FATAL_FAILURE(ShareLinkKey());
  const std::string serverChannel = Serve(7);
  Open(7);
  ASSERT_NO_FATAL_FAILURE(Accept(serverChannel));
  const std::string nobody = Ask(*bravo_, "device 00:1B:DC:0F:0F:0F", "device ");
  Ask(*bravo_, "open " + nobody + " 4", "open ");
  // Dispatch thread 1 is held by the connect; the IrMC channel's data arrives on thread 2.
  Ask(*alpha_, "send " + serverChannel + " 4 1000 5", "sent");
  EXPECT_EQ(SumWhenWhole(*bravo_, 4000), Sum(4, 1000, 5));
  EXPECT_EQ(Count(*bravo_, "event 4 "), 0u) << "the absent device's connect still runs\n" << bravo_->Output();
  Event(*bravo_, 4, kTransferMs);
}

TEST_F(HostCases, TheGatewaysClientOpensTheHandsFreeUnitsServerFoundByTheSdpWalk) {
  // A record of the unit's class without RFCOMM: three searches find no channel, then event 4.
  std::uint32_t record = 0;
  ASSERT_EQ(alphaRadio_->SdpAddRecord(testing::RecordWithoutRfcomm(0x111E), &record), ERROR_SUCCESS);
  Open(9);
  Event(*bravo_, 4, kTransferMs);
  ASSERT_EQ(alphaRadio_->SdpRemoveRecord(record), ERROR_SUCCESS);

  const std::string serverChannel = Serve(14);
  const std::string clientChannel = Open(9);
  ASSERT_NO_FATAL_FAILURE(Accept(serverChannel));
  Ask(*bravo_, "send " + clientChannel + " 3 2000 6", "sent");
  EXPECT_EQ(SumWhenWhole(*alpha_, 6000), Sum(3, 2000, 6));
  Ask(*bravo_, "close " + clientChannel, "close 2");
  Event(*bravo_, 4);
  Event(*alpha_, 3);
}

TEST_F(HostCases, TheServiceBitsGoWithAKilledPublisher) {
  EXPECT_EQ(AlphaClass(), 0x1C010Cu);
  Serve(5);
  EXPECT_EQ(AlphaClass(), 0x1C010Cu | 0x020000u) << "the file-transfer record's service bit";
  kill(alpha_->pid(), SIGKILL);
  alpha_->WaitExit(kReadyMs);
  alpha_.reset();
  // The radio service withdraws the dead process's records, and their bits with them.
  const ULONGLONG deadline = GetTickCount64() + kReadyMs;
  std::uint32_t cls = AlphaClass();
  while (cls != 0x1C010Cu && GetTickCount64() < deadline) cls = AlphaClass();
  EXPECT_EQ(cls, 0x1C010Cu);
}

TEST_F(HostCases, AHostWhoseOnlyHalcyrnWindowIsAnotherProcesssConnectsByItself) {
  auto windowless = Start(b_, {"--no-window"});
  ASSERT_TRUE(windowless);
  Ask(*windowless, "user", "user ");
  const std::string device = Ask(*windowless, "device " + alphaAddress_, "device ");
  const std::string serverChannel = Serve(9);
  const std::string open = Ask(*windowless, "open " + device + " 14", "open ");
  EXPECT_NE(open.find("status 2"), std::string::npos) << open;
  EXPECT_NE(Event(*alpha_, 1).find("peer " + bravoAddress_), std::string::npos);
  Ask(*alpha_, "accept " + serverChannel, "accept 0");
  EXPECT_NE(Event(*windowless, 2).find("peer " + alphaAddress_), std::string::npos);
  EXPECT_EQ(Count(*bravo_, "event "), 0u) << "the window's own process hears nothing";
  windowless->WriteLine("quit");
  windowless->Stop();
}

TEST_F(HostCases, ThePeersRadioServiceKilledMidTransferEndsTheChannel) {
  const std::string serverChannel = Serve(9);
  const std::string clientChannel = Open(14);
  ASSERT_NO_FATAL_FAILURE(Accept(serverChannel));
  Ask(*bravo_, "send " + clientChannel + " 40 60000 9", "sent");
  Event(*bravo_, 6, kTransferMs);
  const pid_t alphaService = alphaRadio_->ServicePid();
  ASSERT_NE(alphaService, 0);
  alphaRadio_.reset();
  ASSERT_TRUE(platform::testing::EndServiceAndWait(alphaService, SIGKILL));
  Event(*bravo_, 4, kTransferMs);
  // Both hosts still answer.
  EXPECT_NE(Ask(*bravo_, "sum", "sum "), "");
  EXPECT_NE(Ask(*alpha_, "sum", "sum "), "");
}

}  // namespace
}  // namespace dunmere
