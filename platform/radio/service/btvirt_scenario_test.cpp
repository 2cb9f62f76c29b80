// Two machines' whole stacks (host, RFCOMM, SDP) on BlueZ's controller emulator btvirt: a check of
// this stack against a controller that is not our own air. Real clock; the test program holds
// the CTest resource lock "btvirt".
#include <gtest/gtest.h>

#include "platform/radio/host/btvirt_fixture.h"
#include "platform/radio/rfcomm/rfcomm_fixture.h"
#include "platform/radio/sdp/sdp_client.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/service/radio_stack.h"

namespace platform::radio::service {
namespace {

using rfcomm::testing::Recorder;
using rfcomm::testing::Stream;

class BtvirtScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(btvirt_.Start(&error)) << error;
    a_ = NewStack("Alpha");
    b_ = NewStack("Bravo");
    ASSERT_TRUE(a_ && b_);
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    btvirt_.Stop();
  }

  std::unique_ptr<RadioStack> NewStack(const std::string& name) {
    auto link = btvirt_.Connect();
    if (!link) return nullptr;
    auto stack = std::make_unique<RadioStack>(std::move(link), std::make_unique<MemoryLinkKeyStore>());
    // btvirt passes each ACL packet on to the other host at once and drops what that host's
    // socket cannot take: a host that falls behind (a loaded machine) loses packets. Its ACL
    // packets are small (a 32 KB frame is about 170 of them), so the window in flight to a host
    // is kept at a few small frames, well inside the socket's buffer.
    rfcomm::Options options;
    options.receiveCredits = 4;
    stack->SetRfcommOptions(options);
    LocalRadioConfig config;
    config.name = name;
    config.classOfDevice = kDefaultClassOfDevice;
    if (!stack->Start(config, 10000)) return nullptr;
    return stack;
  }

  // Polls `done` on the stack's loop until it holds or the (generous) limit passes.
  static bool WaitFor(RadioStack& stack, const std::function<bool()>& done, std::uint64_t limitMs = 60000) {
    const ULONGLONG until = GetTickCount64() + limitMs;
    for (;;) {
      bool finished = false;
      if (!stack.Call([&] { finished = done(); })) return false;
      if (finished) return true;
      if (GetTickCount64() >= until) return false;
      Sleep(5);
    }
  }

  testing::Btvirt btvirt_;
  std::unique_ptr<RadioStack> a_, b_;
};

TEST_F(BtvirtScenarioTest, AnRfcommChannelCarriesAMegabyteEachWayAndTheModemSignals) {
  Recorder serverSide, clientSide;
  std::shared_ptr<rfcomm::Port> server, client;
  std::uint8_t channel = 0;
  b_->Call([&] {
    channel = b_->rfcomm().AllocateChannel();
    server = b_->rfcomm().Listen(channel, 0, serverSide.Callbacks());
  });
  ASSERT_NE(channel, 0);
  const BdAddr peer = b_->address();
  a_->Call([&] { client = a_->rfcomm().Connect(peer, channel, 0, clientSide.Callbacks()); });
  ASSERT_TRUE(WaitFor(*a_, [&] { return clientSide.Connected(); }));
  ASSERT_TRUE(WaitFor(*b_, [&] { return serverSide.Connected(); }));

  constexpr std::size_t kTotal = 1024 * 1024;
  Stream up(client, clientSide, kTotal);
  Stream down(server, serverSide, kTotal);
  a_->Call([&] { up.Pump(); });
  b_->Call([&] { down.Pump(); });
  ASSERT_TRUE(WaitFor(*a_, [&] { return up.received == kTotal; }, 300000));
  ASSERT_TRUE(WaitFor(*b_, [&] { return down.received == kTotal; }, 300000));
  EXPECT_EQ(up.sentSum.value, down.receivedSum.value);
  EXPECT_EQ(down.sentSum.value, up.receivedSum.value);

  // Dropping DTR on one side drops DSR on the other, RTS still gives CTS.
  a_->Call([&] { client->SetSignals(rfcomm::kSignalRts); });
  EXPECT_TRUE(WaitFor(*b_, [&] { return server->ModemStatusBits() == rfcomm::kStatusCts; }));

  a_->Call([&] {
    up.reading = false;
    client->SetCallbacks({});
  });
  b_->Call([&] {
    down.reading = false;
    server->SetCallbacks({});
  });
}

TEST_F(BtvirtScenarioTest, AnSdpSearchWithContinuationReturnsTheOtherStacksRecords) {
  constexpr int kRecords = 40;
  std::vector<std::uint32_t> handles;
  b_->Call([&] {
    for (int i = 0; i < kRecords; ++i)
      handles.push_back(*b_->records().AddRecord(sdp::testing::SerialRecord(
          0x1101, static_cast<std::uint8_t>(i % 30 + 1), "Serial Port " + std::to_string(i))));
  });
  ASSERT_EQ(handles.size(), static_cast<std::size_t>(kRecords));

  // The smallest MTU makes every answer come in several parts.
  std::unique_ptr<sdp::SdpClient> client;
  const BdAddr peer = b_->address();
  a_->Call([&] {
    client = std::make_unique<sdp::SdpClient>(a_->loop(), a_->host().l2cap(), peer,
                                              sdp::SdpClient::Options{.localMtu = kL2capMinimumMtu});
  });
  auto run = [&](auto ask) {
    sdp::testing::Awaited<sdp::SdpResult> result;
    a_->Call([&] { ask(result.Setter()); });
    return result.Get();
  };

  sdp::SdpResult search = run([&](auto done) { client->ServiceSearch({sdp::Uuid::From16(0x1101)}, 0xFFFF, done); });
  ASSERT_EQ(search.status, sdp::SdpStatus::kSuccess);
  EXPECT_EQ(search.handles, handles);

  sdp::SdpResult all = run([&](auto done) {
    client->ServiceSearchAttribute({sdp::Uuid::From16(0x0003)}, {sdp::kAllAttributes}, done);
  });
  ASSERT_EQ(all.status, sdp::SdpStatus::kSuccess);
  ASSERT_TRUE(all.parsed);
  ASSERT_EQ(all.parsed->members.size(), handles.size());
  b_->Call([&] {
    for (std::size_t i = 0; i < handles.size(); ++i)
      EXPECT_EQ(sdp::Encode(all.parsed->members[i]), *b_->records().Record(handles[i])) << i;
  });

  a_->Call([&] { client.reset(); });
}

}  // namespace
}  // namespace platform::radio::service
