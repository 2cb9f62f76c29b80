// RFCOMM over the real host stack on an air hosted in the test: two machines with their HCI
// hosts, L2CAP and security managers; data, signals and credits over ACL, a service whose
// security asks the application, and a machine that vanishes.
#include "platform/radio/rfcomm/rfcomm.h"

#include "platform/radio/air/air.h"
#include "platform/radio/host/host_stack.h"
#include "platform/radio/rfcomm/rfcomm_fixture.h"

namespace platform::radio::rfcomm::testing {
namespace {

class RfcommAirTest : public ::testing::Test {
 protected:
  struct Node {
    // The L2CAP layer and everything above it belong to the stack's loop thread, so Rfcomm can
    // only be built inside Call, once Start has brought the stack up.
    Node(air::Air& air, const BdAddr& addr, const char* name) : stack(air.AttachInProcess(), keys) {
      EXPECT_TRUE(stack.Start(LocalRadioConfig{.address = addr, .name = name, .classOfDevice = 0x5A020C}));
      stack.Call([&] {
        rfcomm = std::make_unique<Rfcomm>(stack.loop(), stack.l2cap(), stack.security());
        EXPECT_TRUE(rfcomm->Start());
      });
    }
    ~Node() {
      // Rfcomm goes on the loop its callbacks run on, and before the stack whose L2CAP and
      // security manager it was given.
      stack.Call([&] { rfcomm.reset(); });
    }
    void On(const std::function<void()>& task) { stack.Call(task); }
    // Polls `done` on this node's loop, so the predicate may read ports and recorders without
    // locks. The predicate runs before the limit is tested, so it gets at least one try even with
    // a limit of 0. A Call that fails ends the wait with false.
    bool WaitFor(const std::function<bool()>& done, std::uint64_t limitMs = 600000) {
      const std::uint64_t until = clock::NowMs() + limitMs;
      for (;;) {
        bool finished = false;
        if (!stack.Call([&] { finished = done(); })) return false;
        if (finished) return true;
        if (clock::NowMs() >= until) return false;
        Sleep(1);
      }
    }

    // Declared before the stack, which takes the store in its constructor; members are destroyed
    // in reverse, so the store also outlives it.
    MemoryLinkKeyStore keys;
    HostStack stack;
    std::unique_ptr<Rfcomm> rfcomm;
  };

  // First member, so the virtual clock is in place before the air and both nodes are built and
  // goes after them.
  clock::VirtualClock clock_{clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = true}};
  air::Air air_{air::Air::Options{.seed = 0xF00D}};
  Node a_{air_, kA, "Alpha"};
  Node b_{air_, kB, "Bravo"};
};

TEST_F(RfcommAirTest, DataAndSignalsCrossTheAirUntilThePeerVanishes) {
  Recorder serverSide, clientSide;
  std::shared_ptr<Port> server, client;
  b_.On([&] { server = b_.rfcomm->Listen(b_.rfcomm->AllocateChannel(), 0, serverSide.Callbacks()); });
  // Channel 1 is written out here, so the test relies on AllocateChannel giving 1 as the first
  // channel of a fresh Rfcomm.
  a_.On([&] { client = a_.rfcomm->Connect(kB, 1, 0, clientSide.Callbacks()); });
  ASSERT_TRUE(a_.WaitFor([&] { return clientSide.Connected(); }));
  ASSERT_TRUE(b_.WaitFor([&] { return serverSide.Connected(); }));

  constexpr std::size_t kTotal = 1024 * 1024;
  Stream up(client, clientSide, kTotal);
  Stream down(server, serverSide, kTotal);
  // Both directions run at once, each pumped on the loop of the machine that owns the port.
  a_.On([&] { up.Pump(); });
  b_.On([&] { down.Pump(); });
  ASSERT_TRUE(a_.WaitFor([&] { return up.received == kTotal; }));
  ASSERT_TRUE(b_.WaitFor([&] { return down.received == kTotal; }));
  // The sums are compared crosswise: what A's stream sent is what B's stream received, and the
  // other way round.
  EXPECT_EQ(up.sentSum.value, down.receivedSum.value);
  EXPECT_EQ(down.sentSum.value, up.receivedSum.value);

  a_.On([&] { client->SetSignals(kSignalRts); });
  // RTS raised at one end shows as CTS at the other; the equality also demands that no other
  // status bit is set.
  ASSERT_TRUE(b_.WaitFor([&] { return server->ModemStatusBits() == kStatusCts; }));

  // B goes off the air: A's link supervision ends the connection.
  b_.On([&] { server->SetCallbacks({}); });
  b_.stack.Stop();
  // The wait is for a second code, which must be the lost link; the session has to be gone with
  // it.
  ASSERT_TRUE(a_.WaitFor([&] { return clientSide.Codes().size() == 2; }));
  EXPECT_EQ(clientSide.Codes().back(), PortCode::kLinkLost);
  EXPECT_TRUE(clientSide.Events() & kEventConnectionLost);
  a_.On([&] { EXPECT_EQ(a_.rfcomm->Sessions(), 0u); });
}

TEST_F(RfcommAirTest, AServiceThatAsksForAuthorisationWaitsForTheApplication) {
  constexpr std::uint8_t kChannel = 4;
  std::vector<AuthorizationRequest> asked;
  b_.On([&] {
    SecurityManager& security = b_.stack.security();
    security.SetSecurityMode(sec::kModeService);
    ASSERT_TRUE(security.SetSecurityLevel(false, "Serial", 3, sec::kInAuthorize, kPsmRfcomm, sec::kProtoRfcomm, kChannel));
    // The handler only notes the request and gives no answer, which keeps the connection pending
    // for the checks below.
    security.RegisterApplication({.authorize = [&](const AuthorizationRequest& request) { asked.push_back(request); }});
  });
  Recorder serverSide, clientSide;
  std::shared_ptr<Port> server, client;
  b_.On([&] { server = b_.rfcomm->Listen(kChannel, 0, serverSide.Callbacks()); });
  a_.On([&] { client = a_.rfcomm->Connect(kB, kChannel, 0, clientSide.Callbacks()); });
  ASSERT_TRUE(b_.WaitFor([&] { return !asked.empty(); }));
  EXPECT_EQ(asked[0].peer, kA);
  EXPECT_EQ(asked[0].serviceId, 3);
  // With the question still open, the client has been told nothing, neither success nor refusal.
  a_.On([&] {
    EXPECT_TRUE(clientSide.Codes().empty());
    EXPECT_EQ(client->GetState(), Port::State::kConnecting);
  });
  // True proves that a question from A was still waiting; the mask of 0 marks no service as
  // trusted.
  b_.On([&] { EXPECT_TRUE(b_.stack.security().DeviceAuthorized(kA, sec::kAccepted, 0)); });
  ASSERT_TRUE(a_.WaitFor([&] { return clientSide.Connected(); }));
  ASSERT_TRUE(b_.WaitFor([&] { return serverSide.Connected(); }));
}

}  // namespace
}  // namespace platform::radio::rfcomm::testing
