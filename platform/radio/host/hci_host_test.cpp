#include "platform/radio/host/hci_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/radio/host/host_test_support.h"

namespace platform::radio {
namespace {

using namespace hci;
using namespace testing;

// A controller played by the test: it records the commands and answers what the test says.
class ScriptedControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ends = air::MakeInProcessLink();
    controller_ = std::move(ends.controllerEnd);
    controller_->Start(air::Transport::Callbacks{[this](Bytes&& bytes) {
                                                   std::lock_guard<std::mutex> guard(lock_);
                                                   const std::size_t before = sink_.acl.size();
                                                   deframer_.Feed(bytes, sink_);
                                                   if (sink_.acl.size() > before)
                                                     aclPerWrite_.push_back(sink_.acl.size() - before);
                                                   controller_->Consumed(bytes.size());
                                                 },
                                                 {},
                                                 {}});
    hci_ = std::make_unique<HciHost>(loop_, std::move(ends.hostEnd));
    hci_->Start();
  }
  void TearDown() override {
    hci_->Stop();
    loop_.Stop();
  }

  // Sends a command; its result lands in results_[index].
  void Send(std::uint16_t opcode, std::size_t index) {
    loop_.Post([this, opcode, index] {
      hci_->Command(opcode, {}, [this, index](const CommandResult& r) { results_[index] = r; });
    });
    loop_.Call([] {});
  }
  std::vector<std::uint16_t> Sent() {
    std::lock_guard<std::mutex> guard(lock_);
    return sink_.opcodes;
  }
  // ACL packets received so far, and how many came in each write that carried any.
  std::vector<std::pair<std::uint8_t, std::size_t>> Acl() {
    std::lock_guard<std::mutex> guard(lock_);
    return sink_.acl;
  }
  std::vector<std::size_t> AclPerWrite() {
    std::lock_guard<std::mutex> guard(lock_);
    return aclPerWrite_;
  }
  void Answer(const Bytes& event) {
    controller_->Write(Bytes(event));
    // The reader hands the bytes to the loop; a round trip through it makes sure they were taken.
    for (int i = 0; i < 3; ++i) {
      Sleep(1);
      loop_.Call([] {});
    }
  }

  struct Sink : H4Deframer::Sink {
    void OnPacket(PacketType type, ByteSpan packet) override {
      if (type == PacketType::Acl) {
        if (auto a = ParseAcl(packet)) acl.emplace_back(a->boundary, a->data.size());
      }
      if (type != PacketType::Command) return;
      if (auto c = ParseCommand(packet)) opcodes.push_back(c->opcode);
    }
    void OnBadType(std::uint8_t) override {}
    std::vector<std::uint16_t> opcodes;
    std::vector<std::pair<std::uint8_t, std::size_t>> acl;  // boundary flag, data length
  };

  clock::VirtualClock clock_{clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = true}};
  std::mutex lock_;
  H4Deframer deframer_{H4Deframer::Side::Controller};
  Sink sink_;
  std::vector<std::size_t> aclPerWrite_;
  std::unique_ptr<air::Transport> controller_;
  air::EventLoop loop_;
  std::unique_ptr<HciHost> hci_;
  std::map<std::size_t, CommandResult> results_;
};

TEST_F(ScriptedControllerTest, UnknownCommandsAndStrayStatusesEndTheirCommand) {
  std::vector<std::pair<bool, PacketType>> tapped;
  loop_.Call([&] {
    hci_->SetPacketTap(
        [&](bool fromController, PacketType type, ByteSpan) { tapped.emplace_back(fromController, type); });
  });
  Send(op::kReadLocalSupportedCommands, 0);
  Answer(CommandCompletePacket(op::kReadLocalSupportedCommands, ret::Status{status::kUnknownCommand}));
  Send(op::kWriteInquiryMode, 1);
  // Some controllers put another opcode in the Command Status of a command they do not know.
  Answer(EventPacket(evt::CommandStatus{status::kUnknownCommand, 1, 0x0C99}));
  loop_.Call([] {});
  ASSERT_TRUE(results_.count(0) && results_.count(1));
  EXPECT_EQ(results_[0].status, status::kUnknownCommand);
  EXPECT_TRUE(results_[0].completed);
  EXPECT_EQ(results_[1].status, status::kUnknownCommand);
  EXPECT_FALSE(results_[1].completed);
  EXPECT_EQ(Sent(), (std::vector<std::uint16_t>{op::kReadLocalSupportedCommands, op::kWriteInquiryMode}));
  loop_.Call([&] {
    EXPECT_EQ(tapped, (std::vector<std::pair<bool, PacketType>>{{false, PacketType::Command},
                                                                 {true, PacketType::Event},
                                                                 {false, PacketType::Command},
                                                                 {true, PacketType::Event}}));
    hci_->SetPacketTap({});
  });
}

TEST_F(ScriptedControllerTest, CommandCreditsAndTimeOuts) {
  Send(op::kReset, 0);
  Send(op::kReadBdAddr, 1);
  EXPECT_EQ(Sent().size(), 1u);  // one credit at the start
  // The answer takes the credit away: the next command waits for a No-Op giving one back.
  Answer(EventPacket(evt::CommandComplete{0, op::kReset, Rest{{0}}}));
  EXPECT_EQ(Sent().size(), 1u);
  Answer(EventPacket(evt::CommandComplete{1, 0x0000, Rest{}}));
  EXPECT_EQ(Sent().size(), 2u);
  // No answer at all: the command ends after its time-out and the queue goes on.
  Send(op::kReadBufferSize, 2);
  Sleep(static_cast<DWORD>(kCommandTimeoutMs + 1000));
  loop_.Call([] {});
  ASSERT_TRUE(results_.count(1));
  EXPECT_EQ(results_[1].status, kCommandTimedOut);
  EXPECT_EQ(Sent().size(), 3u);
  EXPECT_EQ(hci_->counters().timedOutCommands, 1u);
}

TEST_F(ScriptedControllerTest, AclFragmentsGoTogetherAsFarAsTheControllersBuffersReach) {
  constexpr std::uint16_t kHandle = 0x0042;
  bool handedOver = false;
  loop_.Call([&] {
    hci_->SetAclBuffers(100, 3);
    hci_->LinkOpened(kHandle);
    EXPECT_TRUE(hci_->SendAcl(kHandle, Bytes(450, 0x5A), [&] { handedOver = true; }));
  });
  // Five fragments, three buffers: three go at once, the rest wait for buffers to come back.
  EXPECT_EQ(AclPerWrite(), (std::vector<std::size_t>{3}));
  loop_.Call([&] { EXPECT_FALSE(handedOver); });
  evt::NumberOfCompletedPackets completed;
  completed.entries = {cmd::HandleCount{kHandle, 1}};
  Answer(EventPacket(completed));
  EXPECT_EQ(AclPerWrite(), (std::vector<std::size_t>{3, 1}));
  completed.entries = {cmd::HandleCount{kHandle, 3}};
  Answer(EventPacket(completed));
  EXPECT_EQ(AclPerWrite(), (std::vector<std::size_t>{3, 1, 1}));
  loop_.Call([&] { EXPECT_TRUE(handedOver); });
  EXPECT_EQ(Acl(), (std::vector<std::pair<std::uint8_t, std::size_t>>{
                       {kPbFirstFlushable, 100}, {kPbContinuing, 100}, {kPbContinuing, 100}, {kPbContinuing, 100},
                       {kPbContinuing, 50}}));
}

class TwoMachinesTest : public HostTest {};

TEST_F(TwoMachinesTest, InquiryFindsTheOtherWithClassAndName) {
  Machine a(air_, "00:1A:7D:00:00:01", "Alpha");
  Machine b(air_, "00:1A:7D:00:00:02", "Bravo", 0x200404);
  auto found = a.Await<std::vector<InquiryResponse>>([&](std::function<void(std::vector<InquiryResponse>)> done) {
    auto seen = std::make_shared<std::vector<InquiryResponse>>();
    a.stack.links().StartInquiry(
        4, 0, [seen](const InquiryResponse& r) { seen->push_back(r); }, [seen, done](std::uint8_t) { done(*seen); });
  });
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].addr, b.addr);
  EXPECT_EQ((*found)[0].classOfDevice, 0x200404u);
  EXPECT_TRUE((*found)[0].rssi.has_value());
  auto name = a.Await<std::string>([&](std::function<void(std::string)> done) {
    a.stack.links().RemoteName(b.addr, [done](std::uint8_t st, const std::string& n) { done(st ? "" : n); });
  });
  EXPECT_EQ(name, "Bravo");
}

TEST_F(TwoMachinesTest, LinksComeUpAndGoDownOnBothSides) {
  Machine a(air_, "00:1A:7D:00:00:01", "Alpha");
  Machine b(air_, "00:1A:7D:00:00:02", "Bravo");
  const std::uint16_t handle = a.Connect(b);
  ASSERT_NE(handle, 0);
  // The other side learns of the link from its own controller, a moment after this side.
  auto bUp = b.Await<bool>([&](std::function<void(bool)> done) {
    if (b.stack.links().LinkTo(a.addr)) return done(true);
    b.stack.links().AddObserver({[done, peer = a.addr](const AclLinkInfo& link) {
                                   if (link.peer == peer) done(true);
                                 },
                                 {}});
  });
  EXPECT_TRUE(bUp.value_or(false));
  auto reason = b.Await<std::uint8_t>([&](std::function<void(std::uint8_t)> done) {
    b.stack.links().AddObserver({{}, [done](std::uint16_t, const BdAddr&, std::uint8_t r) { done(r); }});
    a.stack.loop().Post([&a, handle] { a.stack.links().Disconnect(handle); });
  });
  EXPECT_EQ(reason, status::kRemoteUserTerminated);
}

TEST_F(TwoMachinesTest, RoleSwitchAndLinkPolicy) {
  Machine a(air_, "00:1A:7D:00:00:01", "Alpha");
  Machine b(air_, "00:1A:7D:00:00:02", "Bravo");
  const std::uint16_t handle = a.Connect(b);
  ASSERT_NE(handle, 0);
  auto st = [&](const std::function<void(LinkManager::StatusDone)>& start) {
    return a.Await<std::uint8_t>([&](std::function<void(std::uint8_t)> done) { start(done); });
  };
  std::uint8_t role = 0xFF;
  a.stack.Call([&] { role = a.stack.links().Link(handle)->role; });
  EXPECT_EQ(role, kRoleMaster);
  EXPECT_EQ(st([&](auto done) { a.stack.links().SwitchRole(b.addr, kRoleSlave, done); }), status::kSuccess);
  a.stack.Call([&] { role = a.stack.links().Link(handle)->role; });
  EXPECT_EQ(role, kRoleSlave);
  EXPECT_EQ(st([&](auto done) { a.stack.links().WriteLinkPolicy(handle, kPolicySniff, done); }), status::kSuccess);
  EXPECT_EQ(st([&](auto done) { a.stack.links().Sniff(handle, 0x0800, 0x0400, done); }), status::kSuccess);
  std::uint8_t mode = 0xFF;
  a.stack.Call([&] { mode = a.stack.links().Link(handle)->mode; });
  EXPECT_EQ(mode, kModeSniff);
  EXPECT_EQ(st([&](auto done) { a.stack.links().ExitSniff(handle, done); }), status::kSuccess);
  a.stack.Call([&] { mode = a.stack.links().Link(handle)->mode; });
  EXPECT_EQ(mode, kModeActive);
  // A link that is not there.
  EXPECT_EQ(st([&](auto done) { a.stack.links().Authenticate(0x0EEE, done); }), status::kUnknownConnection);
}

// Park's end, packet types, supervision time-out and RSSI answer with the radio's status.
TEST_F(TwoMachinesTest, PerLinkSettings) {
  Machine a(air_, "00:1A:7D:00:00:01", "Alpha");
  Machine b(air_, "00:1A:7D:00:00:02", "Bravo");
  const std::uint16_t handle = a.Connect(b);
  ASSERT_NE(handle, 0);
  auto st = [&](const std::function<void(LinkManager::StatusDone)>& start) {
    return a.Await<std::uint8_t>([&](std::function<void(std::uint8_t)> done) { start(done); });
  };
  EXPECT_EQ(st([&](auto done) { a.stack.links().SetPacketTypes(handle, 0xCC18, done); }), status::kSuccess);
  EXPECT_EQ(st([&](auto done) { a.stack.links().SetPacketTypes(handle, 0x0001, done); }), status::kInvalidParameters);
  EXPECT_EQ(st([&](auto done) { a.stack.links().WriteSupervisionTimeout(handle, 0x3E80, done); }), status::kSuccess);
  EXPECT_EQ(st([&](auto done) { a.stack.links().WriteSupervisionTimeout(0x0EEE, 0x3E80, done); }),
            status::kUnknownConnection);
  auto rssi = a.Await<std::uint8_t>([&](std::function<void(std::uint8_t)> done) {
    a.stack.links().ReadRssi(handle, [done](std::uint8_t s, std::int8_t) { done(s); });
  });
  EXPECT_EQ(rssi, status::kSuccess);

  // A link that is not parked.
  EXPECT_EQ(st([&](auto done) { a.stack.links().ExitPark(handle, done); }), status::kCommandDisallowed);
}

TEST_F(TwoMachinesTest, ARejectedLinkFailsWithTheReason) {
  Machine a(air_, "00:1A:7D:00:00:01", "Alpha");
  Machine b(air_, "00:1A:7D:00:00:02", "Bravo");
  b.stack.Call([&] {
    b.stack.links().SetConnectionFilter([](const BdAddr&, std::uint32_t) { return status::kRejectedSecurity; });
  });
  auto st = a.Await<std::uint8_t>([&](std::function<void(std::uint8_t)> done) {
    a.stack.links().Connect(b.addr, [done](std::uint8_t s, std::uint16_t) { done(s); });
  });
  EXPECT_EQ(st, status::kRejectedSecurity);
}

TEST_F(TwoMachinesTest, AVanishedMachineDropsItsLinks) {
  Machine a(air_, "00:1A:7D:00:00:01", "Alpha");
  auto b = std::make_unique<Machine>(air_, "00:1A:7D:00:00:02", "Bravo");
  ASSERT_NE(a.Connect(*b), 0);
  auto reason = a.Await<std::uint8_t>([&](std::function<void(std::uint8_t)> done) {
    a.stack.links().AddObserver({{}, [done](std::uint16_t, const BdAddr&, std::uint8_t r) { done(r); }});
    air_.Vanish(b->addr);
  });
  EXPECT_EQ(reason, status::kConnectionTimeout);
}

// The stack hears of its own radio going (its controller's stream ends), after its links and the
// inquiry under way have ended; a stack that stops by itself hears nothing of the kind.
TEST_F(TwoMachinesTest, AStackHearsItsRadioGoButNotItsOwnStop) {
  Machine a(air_, "00:1A:7D:00:00:01", "Alpha");
  Machine b(air_, "00:1A:7D:00:00:02", "Bravo");
  ASSERT_NE(a.Connect(b), 0);
  std::atomic<int> bGone{0};
  b.stack.Call([&] { b.stack.SetRadioGoneHandler([&] { ++bGone; }); });
  // An inquiry under way: B has answered it.
  auto inquiryEnd = std::make_shared<std::optional<std::uint8_t>>();
  ASSERT_TRUE(a.Await<bool>([&](std::function<void(bool)> done) {
    a.stack.links().StartInquiry(
        8, 0, [done](const InquiryResponse&) { done(true); }, [inquiryEnd](std::uint8_t st) { *inquiryEnd = st; });
  }));
  struct Left {
    std::size_t links;
    std::optional<std::uint8_t> inquiryEnd;
  };
  auto left = a.Await<Left>([&](std::function<void(Left)> done) {
    a.stack.SetRadioGoneHandler([&a, inquiryEnd, done] { done(Left{a.stack.links().Links().size(), *inquiryEnd}); });
    air_.Vanish(a.addr);
  });
  ASSERT_TRUE(left);
  EXPECT_EQ(left->links, 0u);
  EXPECT_EQ(left->inquiryEnd, std::optional<std::uint8_t>(status::kHardwareFailure));
  b.stack.Stop();
  EXPECT_EQ(bGone.load(), 0);
}

// A request handler hears the peer, its class and the link type, and its answer decides: a
// refusal's reason is what the originator hears, an acceptance brings the link up.
TEST_F(TwoMachinesTest, AHeldScoRequestIsAnsweredByItsHandler) {
  Machine a(air_, "00:1A:7D:00:00:01", "Alpha");
  Machine b(air_, "00:1A:7D:00:00:02", "Bravo");
  const std::uint16_t acl = a.Connect(b);
  ASSERT_NE(acl, 0);
  for (const std::uint8_t answer : {status::kRejectedLimitedResources, status::kSuccess}) {
    SCOPED_TRACE(static_cast<int>(answer));
    auto linkType = std::make_shared<std::uint8_t>(0xFF);
    auto from = std::make_shared<BdAddr>();
    b.stack.Call([&] {
      b.stack.links().SetScoRequestHandler(
          [answer, linkType, from](const BdAddr& peer, std::uint32_t, std::uint8_t type, LinkManager::ScoAnswer reply) {
            *from = peer;
            *linkType = type;
            reply(answer, nullptr);
          });
    });
    auto added = a.Await<std::uint8_t>([&](std::function<void(std::uint8_t)> done) {
      a.stack.links().AddSco(acl, [done](std::uint8_t st, std::uint16_t) { done(st); });
    });
    EXPECT_EQ(added, answer);
    b.stack.Call([&] {
      EXPECT_EQ(*from, a.addr);
      EXPECT_EQ(*linkType, kLinkEsco);
    });
  }
}

// Each side's voice parameters go into its Setup or Accept Synchronous Connection: the packet
// types decide whether the peer is asked for SCO or eSCO, and parameters the two sides cannot
// agree on fail the link.
TEST_F(TwoMachinesTest, VoiceParametersOfBothSidesDecideTheLink) {
  using Setup = cmd::SetupSynchronousConnection;
  auto with = [](auto change) {
    Setup p;
    change(p);
    return p;
  };
  struct VoiceCase {
    const char* what;
    Setup originator;
    Setup acceptor;
    std::uint8_t requested;  // the link type the acceptor is asked for
    std::uint8_t status;
  };
  const VoiceCase cases[] = {
      {"defaults", Setup{}, Setup{}, kLinkEsco, status::kSuccess},
      {"SCO packet types only", with([](Setup& p) { p.packetType = kSyncHv3; }), Setup{}, kLinkSco, status::kSuccess},
      {"eSCO with a latency and effort of its own",
       with([](Setup& p) {
         p.packetType = kSyncEv3;
         p.maxLatency = 10;
         p.retransmissionEffort = 1;
       }),
       Setup{}, kLinkEsco, status::kSuccess},
      {"a latency no eSCO packet meets",
       with([](Setup& p) {
         p.maxLatency = 4;
         p.packetType = kSyncEv3 | kSyncEv4 | kSyncEv5;
       }),
       Setup{}, kLinkEsco, 0x20},
      {"the acceptor's air coding differs", Setup{}, with([](Setup& p) { p.voiceSetting = 0x0063; }), kLinkEsco, 0x20},
      {"the acceptor takes EV5 only", with([](Setup& p) { p.packetType = kSyncEv3; }),
       with([](Setup& p) { p.packetType = kSyncEv5; }), kLinkEsco, 0x20},
  };
  Machine a(air_, "00:1A:7D:00:00:01", "Alpha");
  Machine b(air_, "00:1A:7D:00:00:02", "Bravo");
  const std::uint16_t acl = a.Connect(b);
  ASSERT_NE(acl, 0);
  for (const VoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto linkType = std::make_shared<std::uint8_t>(0xFF);
    a.stack.Call([&] { a.stack.links().SetSyncParameters(c.originator); });
    b.stack.Call([&] {
      b.stack.links().SetSyncParameters(c.acceptor);
      b.stack.links().SetScoRequestHandler(
          [linkType](const BdAddr&, std::uint32_t, std::uint8_t type, LinkManager::ScoAnswer reply) {
            *linkType = type;
            reply(status::kSuccess, nullptr);
          });
    });
    std::uint16_t sco = 0;
    auto added = a.Await<std::uint8_t>([&](std::function<void(std::uint8_t)> done) {
      a.stack.links().AddSco(acl, [done, &sco](std::uint8_t st, std::uint16_t h) {
        sco = h;
        done(st);
      });
    });
    EXPECT_EQ(added, c.status);
    b.stack.Call([&] { EXPECT_EQ(*linkType, c.requested); });
    if (added == status::kSuccess) {
      a.Await<std::uint8_t>([&](std::function<void(std::uint8_t)> done) {
        a.stack.links().AddScoObserver({{}, [done](std::uint16_t, std::uint8_t reason) { done(reason); }, {}});
        a.stack.links().DisconnectSco(sco);
      });
    }
  }
}

TEST_F(TwoMachinesTest, ScoCarriesVoiceFrames) {
  Machine a(air_, "00:1A:7D:00:00:01", "Alpha");
  Machine b(air_, "00:1A:7D:00:00:02", "Bravo");
  const std::uint16_t acl = a.Connect(b);
  ASSERT_NE(acl, 0);
  auto received = std::make_shared<Bytes>();
  b.stack.Call([&] {
    b.stack.links().SetScoAcceptor([](const BdAddr&) { return true; });
    b.stack.links().AddScoObserver(
        {{}, {}, [received](std::uint16_t, ByteSpan voice) { received->insert(received->end(), voice.begin(), voice.end()); }});
  });
  auto sco = a.Await<std::uint16_t>([&](std::function<void(std::uint16_t)> done) {
    a.stack.links().AddSco(acl, [done](std::uint8_t st, std::uint16_t h) { done(st ? 0 : h); });
  });
  ASSERT_TRUE(sco && *sco);
  const Bytes voice = Pattern(48, 7);
  for (int i = 0; i < 10; ++i) a.stack.Call([&] { EXPECT_TRUE(a.stack.links().SendSco(*sco, voice)); });
  Sleep(100);
  std::size_t got = 0;
  b.stack.Call([&] { got = received->size(); });
  EXPECT_EQ(got, voice.size() * 10);
}

}  // namespace
}  // namespace platform::radio
