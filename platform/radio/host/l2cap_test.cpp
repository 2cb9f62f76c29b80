/*
 * Runs whole L2CAP stacks over a simulated air. L2capTest joins two stacks and covers data
 * transfer, failed opens, link loss, PSM allocation, echo and information queries, and channels
 * driven through application callbacks. L2capPeerTest puts a raw HCI host opposite one stack, so
 * that a test can send malformed frames or stay silent. Work on a stack goes through its Call, and
 * values that its callbacks write are mostly read back the same way, after a Sleep or a polling
 * loop has given the other end time to act.
 */
#include "platform/radio/host/l2cap.h"

#include <gtest/gtest.h>

#include "platform/radio/host/host_test_support.h"

namespace platform::radio {
namespace {

using namespace hci;
using namespace testing;
using namespace l2cap;

using Result = std::pair<std::shared_ptr<L2capChannel>, L2capResult>;

// What one end of a channel received, and whether it closed.
struct Sink {
  // Carried from one SDU into the next, so the final value can be compared with a single Checksum
  // over the whole buffer that was sent.
  std::uint64_t checksum = 0xcbf29ce484222325ull;
  std::size_t bytes = 0;
  std::optional<std::uint8_t> closedReason;
  // The callbacks hold `this`, so the Sink has to outlive their use by the channel. The second
  // callback stays empty; a test that needs `drained` sets it on the returned value.
  L2capChannel::Events Events() {
    return {[this](ByteSpan sdu) {
              checksum = Checksum(sdu, checksum);
              bytes += sdu.size();
            },
            {},
            [this](std::uint8_t reason) { closedReason = reason; }};
  }
};

// Sends data over a channel as fast as it drains, on the channel's loop.
struct Pump : std::enable_shared_from_this<Pump> {
  Pump(std::shared_ptr<L2capChannel> c, Bytes d, std::size_t s) : channel(std::move(c)), data(std::move(d)), sdu(s) {}
  // Called once to start and then from each `drained` event. It stops when enough is pending, so
  // the data is fed in portions rather than queued at once. The limit is tested before a send, so
  // the last SDU may go past it.
  void Go() {
    while (at < data.size() && channel->Pending() < 32 * 1024) {
      // The last SDU may be shorter: 3145745 bytes in SDUs of 1013 make 3105 full ones and one of
      // 380.
      const std::size_t n = std::min(sdu, data.size() - at);
      // `at` has not moved yet, so a refused piece is offered again at the next call.
      if (!channel->Send(ByteSpan(data).subspan(at, n))) return;
      at += n;
    }
  }
  std::shared_ptr<L2capChannel> channel;
  Bytes data;
  std::size_t sdu;
  std::size_t at = 0;
};

class L2capTest : public HostTest {
 protected:
  Machine a_{air_, "00:1A:7D:00:00:01", "Alpha"};
  Machine b_{air_, "00:1A:7D:00:00:02", "Bravo"};
};

TEST_F(L2capTest, AChannelCarriesDataBothWaysIntact) {
  constexpr std::uint16_t kPsm = 0x1001;
  Sink atA, atB;
  std::shared_ptr<L2capChannel> bSide;
  b_.stack.Call([&] {
    ASSERT_TRUE(b_.stack.l2cap().Listen(kPsm, 1013, [&](std::shared_ptr<L2capChannel> c) {
      bSide = c;
      c->SetEvents(atB.Events());
    }));
    // A PSM has one listener at a time, so a second Listen is refused even with another MTU.
    EXPECT_FALSE(b_.stack.l2cap().Listen(kPsm, 672, [](std::shared_ptr<L2capChannel>) {}));
  });
  auto aSide = a_.Open(b_, kPsm, 900);
  ASSERT_TRUE(aSide);
  // The far end opens when this end's configuration answer reaches it.
  bool accepted = false;
  // Polls instead of sleeping once, for up to 100 rounds. bSide is set by a callback of the other
  // stack, so it is looked at inside that stack's Call.
  for (int i = 0; i < 100 && !accepted; ++i) {
    Sleep(10);
    b_.stack.Call([&] { accepted = bSide != nullptr; });
  }
  ASSERT_TRUE(accepted);
  // Each direction has its own MTU: what one end announces as its local MTU is the limit for what
  // the other may send.
  EXPECT_EQ(aSide->PeerMtu(), 1013);
  EXPECT_EQ(aSide->LocalMtu(), 900);
  EXPECT_EQ(bSide->PeerMtu(), 900);
  const Bytes toB = Pattern(3 * 1024 * 1024 + 17, 1);
  const Bytes toA = Pattern(2 * 1024 * 1024 + 5, 2);
  a_.stack.Call([&] {
    aSide->SetEvents(atA.Events());
    EXPECT_FALSE(aSide->Send(Bytes(1014, 0)));  // over the peer's MTU
  });
  auto pumpA = std::make_shared<Pump>(aSide, toB, 1013);
  auto pumpB = std::make_shared<Pump>(bSide, toA, 900);
  a_.stack.Call([&] {
    // Starts again from the same Sink's callbacks, so counting goes on while `drained` is added.
    // The lambda owns a reference to the pump and keeps it alive between events.
    L2capChannel::Events events = atA.Events();
    events.drained = [pumpA] { pumpA->Go(); };
    aSide->SetEvents(events);
    // The first call is made by hand to put data into the channel; later ones come from `drained`.
    pumpA->Go();
  });
  b_.stack.Call([&] {
    L2capChannel::Events events = atB.Events();
    events.drained = [pumpB] { pumpB->Go(); };
    bSide->SetEvents(events);
    pumpB->Go();
  });
  // Leaves early once both directions are complete. If time runs out the loop just ends, and the
  // checks after it fail.
  for (int i = 0; i < 200; ++i) {
    Sleep(50);
    std::size_t gotA = 0, gotB = 0;
    a_.stack.Call([&] { gotA = atA.bytes; });
    b_.stack.Call([&] { gotB = atB.bytes; });
    if (gotA == toA.size() && gotB == toB.size()) break;
  }
  a_.stack.Call([&] {
    EXPECT_EQ(atA.bytes, toA.size());
    // The byte count would not show altered or reordered data; the checksum is there for that.
    EXPECT_EQ(atA.checksum, Checksum(toA));
  });
  b_.stack.Call([&] { EXPECT_EQ(atB.checksum, Checksum(toB)); });
  // With both ends sending at full speed, neither may have been given more than it had room for.
  EXPECT_EQ(air_.Counters(a_.addr)->overflows, 0u);
  EXPECT_EQ(air_.Counters(b_.addr)->overflows, 0u);

  // An orderly close reaches both ends.
  a_.stack.Call([&] { aSide->Disconnect(); });
  Sleep(100);
  // Comparing with an optional also fails if the close was never reported, since an empty optional
  // is not equal to 0.
  a_.stack.Call([&] { EXPECT_EQ(atA.closedReason, std::optional<std::uint8_t>(0)); });
  b_.stack.Call([&] { EXPECT_EQ(atB.closedReason, std::optional<std::uint8_t>(0)); });
}

TEST_F(L2capTest, OpenFailures) {
  L2capResult result{};
  // 0x1003 has a valid form but no listener on the other machine, so the refusal comes from the
  // peer and not from a link failure.
  EXPECT_FALSE(a_.Open(b_, 0x1003, 672, &result));
  EXPECT_EQ(result, L2capResult::kPsmNotSupported);
  Machine absent{air_, "00:1A:7D:00:00:09", "Gone"};
  const BdAddr gone = absent.addr;
  // The machine is created and then taken off the air, so its address is well formed but nobody
  // answers there.
  air_.Vanish(gone);
  EXPECT_FALSE(a_.Open(absent, 0x1001, 672, &result));
  EXPECT_EQ(result, L2capResult::kLinkFailed);
}

TEST_F(L2capTest, LinkLossClosesChannels) {
  Sink atB;
  b_.stack.Call([&] {
    b_.stack.l2cap().Listen(0x1001, 672, [&](std::shared_ptr<L2capChannel> c) { c->SetEvents(atB.Events()); });
  });
  auto channel = a_.Open(b_, 0x1001);
  ASSERT_TRUE(channel);
  // A vanishes without a disconnect, so B can learn of the loss only through its link timing out.
  // The long sleep leaves time for that.
  air_.Vanish(a_.addr);
  Sleep(30000);
  b_.stack.Call([&] {
    // The channel passes on the link's own reason, unlike an orderly close, which reports 0.
    EXPECT_EQ(atB.closedReason, std::optional<std::uint8_t>(status::kConnectionTimeout));
    EXPECT_EQ(b_.stack.l2cap().OpenChannels(), 0u);
  });
}

TEST_F(L2capTest, DynamicPsms) {
  b_.stack.Call([&] {
    L2cap& l2cap = b_.stack.l2cap();
    const std::array<std::uint8_t, 16> id{1, 2, 3};
    const std::uint16_t first = l2cap.AllocatePsm(id);
    // Asking again with the same id returns the PSM it already has, not a new one.
    EXPECT_EQ(l2cap.AllocatePsm(id), first);
    // Starts with the PSM tied to the id, so the anonymous allocations below may not repeat that
    // one either.
    std::set<std::uint16_t> seen{first};
    // There are only 128 odd values from 0x1001 to 0x10FF, so 200 allocations force the allocator
    // past 0x1100 to 0x11FF, where bit 0x0100 makes every PSM invalid.
    for (int i = 0; i < 200; ++i) {
      const std::uint16_t psm = l2cap.AllocatePsm();
      EXPECT_TRUE(ValidPsm(psm)) << std::hex << psm;
      EXPECT_GE(psm, 0x1001);
      EXPECT_TRUE(seen.insert(psm).second);
    }
    l2cap.FreePsm(first);
    // A freed PSM is handed out again, ahead of numbers not used so far.
    EXPECT_EQ(l2cap.AllocatePsm(), first);
  });
}

TEST_F(L2capTest, EchoAndInformation) {
  auto echoed = a_.Await<std::optional<Bytes>>([&](std::function<void(std::optional<Bytes>)> done) {
    a_.stack.l2cap().Echo(b_.addr, Bytes{'p', 'i', 'n', 'g'}, done);
  });
  // The outer optional is Await's and the inner one is the result of the echo itself; both must be
  // filled.
  ASSERT_TRUE(echoed && *echoed);
  EXPECT_EQ(**echoed, (Bytes{'p', 'i', 'n', 'g'}));
  using Info = std::optional<std::pair<std::uint16_t, Bytes>>;
  auto features = a_.Await<Info>([&](std::function<void(Info)> done) {
    a_.stack.l2cap().Information(b_.addr, info::kExtendedFeatures, done);
  });
  ASSERT_TRUE(features && *features);
  EXPECT_EQ((*features)->first, info::kSuccess);
  EXPECT_EQ((*features)->second.size(), 4u);
  auto fixed = a_.Await<Info>([&](std::function<void(Info)> done) {
    a_.stack.l2cap().Information(b_.addr, info::kFixedChannels, done);
  });
  ASSERT_TRUE(fixed && *fixed);
  // A refusal still counts as an answer: the optional holds a pair, and its first part carries the
  // result code.
  EXPECT_EQ((*fixed)->first, info::kNotSupported);
}

TEST_F(L2capTest, ApplicationDrivenChannel) {
  constexpr std::uint16_t kPsm = 0x1005;
  struct Seen {
    std::vector<std::string> steps;
    std::uint16_t cid = 0;
    Bytes data;
    bool congested = false;
    bool uncongested = false;
  } seen;
  L2cap& l2cap = b_.stack.l2cap();
  L2capAppCallbacks callbacks;
  callbacks.connectInd = [&](const BdAddr& peer, std::uint16_t cid, std::uint16_t psm, std::uint8_t id) {
    seen.steps.push_back("connectInd");
    seen.cid = cid;
    EXPECT_EQ(peer, a_.addr);
    EXPECT_EQ(psm, kPsm);
    // A response with the wrong identifier must fail and leave the request pending, since the
    // correct one right after it has to succeed.
    EXPECT_FALSE(l2cap.ConnectRsp(peer, static_cast<std::uint8_t>(id + 1), cid, connect::kSuccess, 0));
    EXPECT_TRUE(l2cap.ConnectRsp(peer, id, cid, connect::kSuccess, 0));
    L2capConfig ours;
    ours.options.mtu = 1013;
    ours.options.flushTimeout = 0xFFFF;
    // B sends its own configuration as soon as it has accepted. The 1013 announced here is what A
    // later sees as PeerMtu.
    EXPECT_TRUE(l2cap.ConfigReq(cid, ours));
  };
  callbacks.configInd = [&](std::uint16_t cid, const L2capConfig& theirs) {
    seen.steps.push_back("configInd");
    // The 800 that A passes to Open arrives here as its MTU option.
    EXPECT_EQ(theirs.options.mtu, std::optional<std::uint16_t>(800));
    L2capConfig answer;
    answer.options.mtu = theirs.options.mtu;
    EXPECT_TRUE(l2cap.ConfigRsp(cid, answer));
  };
  callbacks.configCfm = [&](std::uint16_t, const L2capConfig& answer) {
    seen.steps.push_back("configCfm");
    EXPECT_EQ(answer.result, config::kSuccess);
  };
  // The data comes as a span, so it is copied for the check made later.
  callbacks.dataInd = [&](std::uint16_t, ByteSpan data) { seen.data.assign(data.begin(), data.end()); };
  callbacks.congestion = [&](std::uint16_t, bool congested) {
    if (!congested) seen.uncongested = true;
  };
  callbacks.disconnectInd = [&](std::uint16_t cid, bool ackNeeded) {
    seen.steps.push_back("disconnectInd");
    EXPECT_TRUE(ackNeeded);
    // The application has to acknowledge the disconnection itself; A's closing with reason 0 is
    // checked at the end.
    EXPECT_TRUE(l2cap.DisconnectRsp(cid));
  };
  b_.stack.Call([&] { EXPECT_TRUE(l2cap.Register(kPsm, callbacks)); });
  Sink atA;
  auto channel = a_.Open(b_, kPsm, 800);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->PeerMtu(), 1013);
  a_.stack.Call([&] {
    channel->SetEvents(atA.Events());
    EXPECT_TRUE(channel->Send(Bytes{'h', 'e', 'y'}));
  });
  Sleep(50);
  b_.stack.Call([&] {
    EXPECT_EQ(seen.data, (Bytes{'h', 'e', 'y'}));
    EXPECT_EQ(l2cap.DataWrite(seen.cid, Bytes(801, 0)), L2capWrite::kFailed);  // over the peer's MTU
    L2capWrite last = L2capWrite::kSent;
    // Writes until the result is something other than kSent, with 100 writes as a bound so that a
    // missing limit fails the test instead of looping for ever.
    for (int i = 0; i < 100 && last == L2capWrite::kSent; ++i) last = l2cap.DataWrite(seen.cid, Bytes(800, 1));
    seen.congested = last == L2capWrite::kCongested;
  });
  EXPECT_TRUE(seen.congested);
  // Nothing is written during this pause, so the queue can drain and the callback can report the
  // end of congestion.
  Sleep(500);
  b_.stack.Call([&] {
    EXPECT_TRUE(seen.uncongested);
    auto stats = l2cap.Stats(seen.cid);
    ASSERT_TRUE(stats);
    // Only the three bytes of "hey" came in; the many SDUs written by this end do not count.
    EXPECT_EQ(stats->bytesReceived, 3u);
  });
  a_.stack.Call([&] { channel->Disconnect(); });
  Sleep(100);
  a_.stack.Call([&] { EXPECT_EQ(atA.closedReason, std::optional<std::uint8_t>(0)); });
  b_.stack.Call([&] {
    // The exact list also shows that no step happened twice.
    EXPECT_EQ(seen.steps, (std::vector<std::string>{"connectInd", "configInd", "configCfm", "disconnectInd"}));
  });
}

// A peer speaking raw HCI and L2CAP at the stack.
class L2capPeerTest : public HostTest {
 protected:
  void SetUp() override {
    raw_ = RawMachine(air_, "00:1A:7D:00:00:07");
    cmd::CreateConnection create;
    create.addr = machine_.addr;
    // The status only says that the command was accepted. The handle that Frame needs comes with
    // the ConnectionComplete event.
    ASSERT_EQ(raw_->Status(create), status::kSuccess);
    auto complete = raw_->Wait<evt::ConnectionComplete>();
    ASSERT_TRUE(complete && complete->status == 0);
    handle_ = complete->handle;
  }
  // A given length overwrites the first two bytes, low byte first, so the header can disagree with
  // the payload: 40 is written as 28 00.
  void Frame(std::uint16_t cid, const Bytes& payload, std::optional<std::uint16_t> length = std::nullopt) {
    Bytes frame = BasicFrame(cid, payload);
    if (length) {
      frame[0] = static_cast<std::uint8_t>(*length);
      frame[1] = static_cast<std::uint8_t>(*length >> 8);
    }
    raw_->SendAcl(handle_, kPbFirstFlushable, frame);
  }
  void Signal(std::uint8_t c, std::uint8_t id, const Bytes& data) { Frame(kSignallingCid, SignalBytes(c, id, data)); }
  // The next signalling command from the stack: code, identifier, data.
  std::optional<std::tuple<std::uint8_t, std::uint8_t, Bytes>> Next() {
    for (;;) {
      auto data = raw_->WaitAcl(5000);
      if (!data) return std::nullopt;
      // Eight bytes are the four of the basic header and the four of the command header. Anything
      // shorter, or with another low byte in the channel id, is passed over and the wait begins
      // anew.
      if (data->bytes.size() < 8 || data->bytes[2] != kSignallingCid) continue;
      // Bytes 6 and 7, the command's length, are not used: all that follows is taken as the data
      // of one command.
      return std::make_tuple(data->bytes[4], data->bytes[5], Bytes(data->bytes.begin() + 8, data->bytes.end()));
    }
  }

  Machine machine_{air_, "00:1A:7D:00:00:01", "Alpha"};
  std::unique_ptr<air::RawHost> raw_;
  std::uint16_t handle_ = 0;
};

TEST_F(L2capPeerTest, BadSignallingIsRejectedAndTheStackGoesOn) {
  struct Case {
    const char* name;
    Bytes payload;
    std::uint8_t code;
    std::uint16_t reasonOrResult;
  };
  // 700 bytes of data and the 4-byte header make 704, over the signalling MTU of 672.
  Bytes overlong = SignalBytes(code::kEchoRequest, 9, Bytes(700, 'x'));
  const Case cases[] = {
      {"unknown command", SignalBytes(0x3F, 1, Bytes{}), code::kCommandReject, reject::kNotUnderstood},
      {"cut short", {code::kEchoRequest, 2, 10, 0, 'a'}, code::kCommandReject, reject::kNotUnderstood},
      {"short connection request", SignalBytes(code::kConnectionRequest, 3, Bytes{0x01}), code::kCommandReject,
       reject::kNotUnderstood},
      {"configuration of no channel", SignalBytes(code::kConfigureRequest, 4, Bytes{0x99, 0x00, 0, 0}),
       code::kCommandReject, reject::kInvalidCid},
      {"disconnection of no channel", SignalBytes(code::kDisconnectionRequest, 5, Bytes{0x99, 0, 0x40, 0}),
       code::kCommandReject, reject::kInvalidCid},
      {"over the signalling MTU", overlong, code::kCommandReject, reject::kSignallingMtuExceeded},
      {"unserved PSM", SignalBytes(code::kConnectionRequest, 6, Bytes{0x01, 0x10, 0x40, 0x00}), code::kConnectionResponse,
       connect::kPsmNotSupported},
  };
  for (const Case& c : cases) {
    Frame(kSignallingCid, c.payload);
    auto answer = Next();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(std::get<0>(*answer), c.code) << c.name;
    const Bytes& data = std::get<2>(*answer);
    // A reject starts with its reason, while a connection response has two channel ids, four
    // bytes, before its result.
    const std::size_t at = c.code == code::kConnectionResponse ? 4 : 0;
    ASSERT_GE(data.size(), at + 2) << c.name;
    EXPECT_EQ(data[at] | data[at + 1] << 8, c.reasonOrResult) << c.name;
  }
  // Fragments that make no whole packet, frames whose length is wrong, and data for no channel
  // are dropped without an answer.
  raw_->SendAcl(handle_, kPbContinuing, Bytes{1, 2, 3});
  // The header promises 32 bytes and one follows, so the packet is still incomplete when the next
  // first fragment arrives.
  raw_->SendAcl(handle_, kPbFirstFlushable, Bytes{0x20, 0x00, 0x01, 0x00, code::kEchoRequest});
  raw_->SendAcl(handle_, kPbFirstFlushable, Bytes{0x01});
  // The header says 40 bytes but the command has 5.
  Frame(kSignallingCid, SignalBytes(code::kEchoRequest, 7, Bytes{'z'}), 40);
  Frame(0x0077, Bytes(10, 1));
  Frame(kConnectionlessCid, Bytes(10, 1));
  Signal(code::kEchoRequest, 8, {'o', 'k'});
  auto echo = Next();
  ASSERT_TRUE(echo);
  EXPECT_EQ(std::get<0>(*echo), code::kEchoResponse);
  // Next returns the first signalling command it meets, so identifier 8 shows that none of the
  // packets above was answered, the echo with identifier 7 included.
  EXPECT_EQ(std::get<1>(*echo), 8);
  EXPECT_EQ(std::get<2>(*echo), (Bytes{'o', 'k'}));
}

TEST_F(L2capPeerTest, AnSduOverTheLocalMtuIsDiscarded) {
  // A local is destroyed before the fixture's machine_, whose channel still holds callbacks into
  // it; hence the Stop at the end.
  Sink sink;
  std::shared_ptr<L2capChannel> channel;
  machine_.stack.Call([&] {
    machine_.stack.l2cap().Listen(0x1001, 100, [&](std::shared_ptr<L2capChannel> c) {
      channel = c;
      c->SetEvents(sink.Events());
    });
  });
  // The raw host plays the whole opening by hand. 0x0040 is its own channel id, and dcid below is
  // the one the stack chose, to which the data must be sent.
  Signal(code::kConnectionRequest, 1, ConnectionRequestData(0x1001, 0x0040));
  auto response = Next();
  ASSERT_TRUE(response);
  auto connected = ReadConnectionResponse(std::get<2>(*response));
  ASSERT_TRUE(connected);
  ASSERT_EQ(connected->result, connect::kSuccess);
  const std::uint16_t dcid = connected->destinationCid;
  auto request = Next();  // the stack's configuration, with its MTU
  ASSERT_TRUE(request);
  ASSERT_EQ(std::get<0>(*request), code::kConfigureRequest);
  auto theirs = ReadConfigureRequest(std::get<2>(*request));
  ASSERT_TRUE(theirs);
  EXPECT_EQ(ParseOptions(theirs->options)->mtu, std::optional<std::uint16_t>(100));
  // The response repeats the identifier of the stack's request, which ties the two together.
  Signal(code::kConfigureResponse, std::get<1>(*request), ConfigureResponseData(0x0040, 0, config::kSuccess, {}));
  // A configuration with an unknown option is refused and names it; a MTU below the least too.
  Signal(code::kConfigureRequest, 2, ConfigureRequestData(dcid, 0, {}));
  auto answer = Next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(ReadConfigureResponse(std::get<2>(*answer))->result, config::kSuccess);
  // 150 bytes are over the limit of 100 and are dropped; the next SDU is exactly at the limit and
  // must arrive. That gives 100 bytes received and one drop, with the channel still usable.
  Frame(dcid, Bytes(150, 'x'));
  Frame(dcid, Bytes(100, 'y'));
  Sleep(50);
  machine_.stack.Call([&] {
    ASSERT_TRUE(channel);
    EXPECT_EQ(sink.bytes, 100u);
    EXPECT_EQ(machine_.stack.l2cap().droppedSdus(), 1u);
  });
  machine_.stack.Stop();  // the channel closes while its sink is still here
}

TEST_F(L2capPeerTest, AnOpenThePeerNeverAnswersTimesOut) {
  L2capResult result{};
  using Outcome = std::pair<std::shared_ptr<L2capChannel>, L2capResult>;
  auto outcome = machine_.Await<Outcome>([&](std::function<void(Outcome)> done) {
    machine_.stack.l2cap().Open(Addr("00:1A:7D:00:00:07"), 0x1001, 672,
                                [done](std::shared_ptr<L2capChannel> c, L2capResult r) { done(Outcome{c, r}); });
  });
  ASSERT_TRUE(outcome);
  result = outcome->second;
  // The link is already up from SetUp and the raw host sends no reply, so the expected result is
  // kTimeout and not kLinkFailed.
  EXPECT_EQ(result, L2capResult::kTimeout);
}

}  // namespace
}  // namespace platform::radio
