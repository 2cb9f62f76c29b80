// The served air across processes: the air runs in its own program, started on first use; the
// test's radios reach it over its sockets. Real clock: waits have generous deadlines.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/radio/air/air_client.h"
#include "platform/radio/air/air_server.h"
#include "platform/radio/air/control_protocol.h"
#include "platform/radio/air/raw_host.h"
#include "platform/testing/temp_machine.h"

namespace platform::air {
namespace {

using namespace hci;

// Milliseconds of real time, given to each host as its default timeout. It limits how long a
// failing test hangs; a wait that finds its event returns at once.
constexpr std::uint64_t kGenerous = 20000;

// Each test has a fresh temporary folder and so a server of its own, which TearDown shuts down
// before it deletes the folder.
class ServedAirTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::string error;
    if (auto control = ControlClient::Connect(folder_, &error)) {
      std::vector<std::string> lines;
      EXPECT_TRUE(control->Request("shutdown", &lines, &error)) << error;
      // The server answers nothing more; its end closes after it has removed its sockets.
      EXPECT_FALSE(control->Request("list", &lines, &error));
    }
    // This check depends on the failed request above having waited for the server's end to close;
    // straight after the shutdown request the socket might still be there.
    EXPECT_FALSE(std::filesystem::exists(folder_ / kControlSocketName));
    std::filesystem::remove_all(folder_);
  }

  // Null comes back only when there is no link. A setup command that fails is recorded but the
  // host is still returned, so callers assert the pointer before they use it.
  std::unique_ptr<RawHost> Radio(const char* addr, const char* name) {
    std::string error;
    auto link = ConnectController(folder_, &error);
    EXPECT_TRUE(link) << error;
    if (!link) return nullptr;
    auto host = std::make_unique<RawHost>(std::move(link), kGenerous);
    EXPECT_EQ(host->Status(cmd::Reset{}), status::kSuccess);
    EXPECT_EQ(host->Status(cmd::VendorWriteBdAddr{*BdAddr::Parse(addr)}), status::kSuccess);
    EXPECT_EQ(host->Status(cmd::WriteLocalName{LocalName{name}}), status::kSuccess);
    // Scanning is switched on last, so that others can find the radio only once its address and
    // name are set.
    EXPECT_EQ(host->Status(cmd::WriteScanEnable{kScanInquiry | kScanPage}), status::kSuccess);
    return host;
  }

  // A pages B, B accepts: the two handles.
  std::pair<std::uint16_t, std::uint16_t> Connect(RawHost& a, RawHost& b, const char* bAddr, const char* aAddr) {
    cmd::CreateConnection create;
    create.addr = *BdAddr::Parse(bAddr);
    // This status only says that paging has begun; whether the link came up is told by Connection
    // Complete on both sides.
    EXPECT_EQ(a.Status(create), status::kSuccess);
    EXPECT_TRUE(b.Wait<evt::ConnectionRequest>());
    EXPECT_EQ(b.Status(cmd::AcceptConnectionRequest{*BdAddr::Parse(aAddr), kRoleSlave}), status::kSuccess);
    auto atA = a.Wait<evt::ConnectionComplete>();
    auto atB = b.Wait<evt::ConnectionComplete>();
    EXPECT_TRUE(atA && atB && atA->status == 0 && atB->status == 0);
    // The expectation above does not stop the function, so a missing event gives handle 0 here
    // instead of reading an empty optional.
    return {atA ? atA->handle : std::uint16_t{0}, atB ? atB->handle : std::uint16_t{0}};
  }

  std::filesystem::path folder_ = platform::testing::MakeTempDir("air");
};

TEST_F(ServedAirTest, StartsOnFirstUseAndCarriesRadiosOfSeveralProcesses) {
  // No HCI socket exists yet, which shows that the first Radio call below is what brings the
  // server up.
  EXPECT_FALSE(std::filesystem::exists(folder_ / kHciSocketName));
  auto a = Radio("00:00:00:00:00:0A", "Alpha");
  auto b = Radio("00:00:00:00:00:0B", "Bravo");
  ASSERT_TRUE(a && b);

  // The inquiry runs for one unit of 1.28 s with no limit on responses, and B can answer because
  // Radio switched its inquiry scan on.
  ASSERT_EQ(a->Status(cmd::Inquiry{Uint24{kGeneralIac}, 1, 0}), status::kSuccess);
  auto result = a->Wait<evt::InquiryResult>();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->responses.at(0).addr, *BdAddr::Parse("00:00:00:00:00:0B"));
  ASSERT_TRUE(a->Wait<evt::InquiryComplete>());

  auto [ha, hb] = Connect(*a, *b, "00:00:00:00:00:0B", "00:00:00:00:00:0A");
  const Bytes payload(1000, 0x3C);
  ASSERT_TRUE(a->SendAcl(ha, kPbFirstFlushable, payload));
  auto atB = b->WaitAcl();
  ASSERT_TRUE(atB);
  // The 1000 bytes must arrive as one packet, which the counters below check again from the
  // server's side.
  EXPECT_EQ(atB->bytes, payload);
  ASSERT_TRUE(b->SendAcl(hb, kPbFirstFlushable, Bytes{1, 2}));
  EXPECT_TRUE(a->WaitAcl());

  std::string error;
  auto control = ControlClient::Connect(folder_, &error);
  ASSERT_TRUE(control) << error;
  std::vector<std::string> lines;
  ASSERT_TRUE(control->Request("list", &lines, &error)) << error;
  ASSERT_EQ(lines.size(), 2u);
  // Alpha joined first and is expected on the first line; its one link is the one to B.
  EXPECT_NE(lines[0].find("name=\"Alpha\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("links=1"), std::string::npos) << lines[0];
  ASSERT_TRUE(control->Request("counters 00:00:00:00:00:0B", &lines, &error)) << error;
  AirCounters counters;
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(ParseCounters(lines[0], &counters)) << lines[0];
  // Only A's packet counts here. The two bytes that B sent went the other way, to A's host.
  EXPECT_EQ(counters.aclToHost, 1u);
  EXPECT_EQ(counters.aclBytesToHost, 1000u);
  EXPECT_FALSE(control->Request("counters 00:00:00:00:00:99", &lines, &error));
  // A refused request returns false and leaves the server's whole answer in error, with the word
  // "error" in front.
  EXPECT_EQ(error, "error no controller 00:00:00:00:00:99");
  EXPECT_FALSE(control->Request("frobnicate", &lines, &error));

  // A second machine cannot take an address that is on the air.
  std::string linkError;
  RawHost thief(ConnectController(folder_, &linkError), kGenerous);
  EXPECT_EQ(thief.Status(cmd::VendorWriteBdAddr{*BdAddr::Parse("00:00:00:00:00:0A")}), status::kCommandDisallowed);
}

TEST_F(ServedAirTest, LinksOfADeadMachineDropOnTheOtherSide) {
  auto a = Radio("00:00:00:00:00:0A", "Alpha");
  auto b = Radio("00:00:00:00:00:0B", "Bravo");
  auto c = Radio("00:00:00:00:00:0C", "Charlie");
  ASSERT_TRUE(a && b && c);
  auto [ab, ba] = Connect(*a, *b, "00:00:00:00:00:0B", "00:00:00:00:00:0A");
  auto [ac, ca] = Connect(*a, *c, "00:00:00:00:00:0C", "00:00:00:00:00:0A");
  // 0x0320 is 800 slots of 0.625 ms, which makes 500 ms. The default of 20 s would be as long as
  // kGenerous, so the waits below could run out just as the event was due.
  EXPECT_EQ(a->Status(cmd::WriteLinkSupervisionTimeout{ab, 0x0320}), status::kSuccess);  // half a second
  EXPECT_EQ(a->Status(cmd::WriteLinkSupervisionTimeout{ac, 0x0320}), status::kSuccess);

  b.reset();  // its machine dies: the stream closes
  auto gone = a->Wait<evt::DisconnectionComplete>();
  ASSERT_TRUE(gone);
  // A has two links, and the handle shows that the one to B dropped and not the one to C.
  EXPECT_EQ(gone->handle, ab);
  EXPECT_EQ(gone->reason, status::kConnectionTimeout);

  std::string error;
  auto control = ControlClient::Connect(folder_, &error);
  ASSERT_TRUE(control) << error;
  std::vector<std::string> lines;
  // C is taken off the air by the server while its host object lives on, unlike B, whose host went
  // away.
  ASSERT_TRUE(control->Request("vanish 00:00:00:00:00:0C", &lines, &error)) << error;
  gone = a->Wait<evt::DisconnectionComplete>();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->handle, ac);
  // Quiet also does the reading that finds the end of the stream; without it closed() below could
  // not have turned true.
  EXPECT_TRUE(c->Quiet(ev::kDisconnectionComplete, 200));
  EXPECT_TRUE(c->closed()) << "the vanished radio's stream ends";
  ASSERT_TRUE(control->Request("list", &lines, &error));
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ServedAirTest, OneServerPerFolder) {
  std::string error;
  ASSERT_TRUE(EnsureServed(folder_, &error)) << error;
  // The second call finds the server already running and must succeed just the same.
  ASSERT_TRUE(EnsureServed(folder_, &error)) << error;
  // Started by hand for the same folder, a second server leaves at once.
  const std::string command =
      std::string(PLATFORM_AIR_SERVER_FOR_TESTS) + " --folder " + folder_.string() + " 2>/dev/null";
  // The command runs in the foreground, so getting a result at all means the second server has
  // ended, and 0 means it did so without an error.
  EXPECT_EQ(std::system(command.c_str()), 0);
  auto control = ControlClient::Connect(folder_, &error);
  ASSERT_TRUE(control) << error;
  std::vector<std::string> lines;
  // The first server still answers, so the second one did not take over or remove its sockets.
  EXPECT_TRUE(control->Request("list", &lines, &error)) << error;
}

TEST(AirFolder, ComesFromTheEnvironmentOrBesideTheMachines) {
  const char* saved = std::getenv("PLATFORM_AIR");
  // The value is copied first because setenv may overwrite or free what the pointer from getenv
  // refers to.
  const std::string keep = saved ? saved : "";
  setenv("PLATFORM_AIR", "/tmp/some-air", 1);
  EXPECT_EQ(AirFolder(), std::filesystem::path("/tmp/some-air"));
  unsetenv("PLATFORM_AIR");
  // Only the last part of the path is checked, since the folders above it depend on where the test
  // runs.
  EXPECT_EQ(AirFolder().filename(), "air");
  // If the variable was not set at the start, nothing needs doing: it has already been unset.
  if (saved) setenv("PLATFORM_AIR", keep.c_str(), 1);
}

TEST(MachineRadioAddress, IsMadeOnceAndKept) {
  platform::testing::TempMachine machine;
  const BdAddr first = MachineRadioAddress(machine.root());
  EXPECT_FALSE(first.IsZero());
  // The second call gets nothing but the same root, so the address must have been kept under it or
  // be derived from it.
  EXPECT_EQ(MachineRadioAddress(machine.root()), first);
}

}  // namespace
}  // namespace platform::air
