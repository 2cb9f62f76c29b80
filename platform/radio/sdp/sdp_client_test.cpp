/*
 * Runs the client against a real SdpServer, and against scripted peers that send broken or endless
 * answers, over a loopback L2CAP and on a virtual clock. The fixture owns the loop, the air and
 * the server; requests are made on the loop through Call or Run while the test thread waits for
 * their results. The last two tests turn to the server: how it answers raw bytes sent by hand, and
 * what its stopping does to a connected client.
 */
#include "platform/radio/sdp/sdp_client.h"

#include <gtest/gtest.h>

#include "platform/radio/sdp/sdp_server.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/testing/loopback_l2cap.h"

namespace platform::radio::sdp {
namespace {

using E = DataElement;
using radio::testing::LoopbackL2cap;
using testing::Awaited;

const BdAddr kClient = *BdAddr::Parse("00:00:00:00:00:0A");
const BdAddr kServer = *BdAddr::Parse("00:00:00:00:00:0B");
// Not on the fixture's air until a test adds it, so each test decides what, if anything, listens
// there.
const BdAddr kOther = *BdAddr::Parse("00:00:00:00:00:0C");

// Forty records against the minimum MTU make continuation certain: forty handles of four bytes are
// 160 bytes, and the MTU is 48.
class SdpClientTest : public ::testing::Test {
 protected:
  SdpClientTest() {
    loop_.Call([&] {
      for (int i = 0; i < 40; ++i) {
        // The number runs from 1 to 30 and starts again, so records 0 and 30 share it; the name is
        // what tells all forty apart.
        handles_.push_back(*db_.AddRecord(testing::SerialRecord(0x1101, static_cast<std::uint8_t>(i % 30 + 1),
                                                                "Serial port " + std::to_string(i))));
      }
      server_ = std::make_unique<SdpServer>(serverL2cap_, db_);
      // ASSERT_TRUE returns from the function it stands in, which a constructor does not allow;
      // here it leaves only the lambda.
      ASSERT_TRUE(server_->Start(kL2capMinimumMtu));
    });
  }
  // Client and server are destroyed on the loop, where their channels live, and the loop is
  // stopped before the members it works with go.
  ~SdpClientTest() override {
    loop_.Call([&] {
      client_.reset();
      server_.reset();
    });
    loop_.Stop();
  }

  // Replaces the fixture's client, so a reference from an earlier call is dead afterwards. Passing
  // {} for the options gives the client's own defaults, not the minimum MTU.
  SdpClient& Client(SdpClient::Options options = {.localMtu = kL2capMinimumMtu}, const BdAddr& peer = kServer) {
    loop_.Call([&] { client_ = std::make_unique<SdpClient>(loop_, clientL2cap_, peer, options); });
    return *client_;
  }
  // Runs a call on the loop and waits for its result.
  template <class Ask>
  SdpResult Run(Ask ask) {
    // The wait stands outside Call because the client posts its result to the loop, which must be
    // free to run it.
    Awaited<SdpResult> result;
    loop_.Call([&] { ask(result.Setter()); });
    return result.Get();
  }

  // Members are destroyed in reverse order, so the clock and the loop outlive the air, the server
  // and the client built on them.
  clock::VirtualClock clock_{clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = true}};
  air::EventLoop loop_;
  LoopbackL2cap air_{loop_};
  L2capProtocols& clientL2cap_ = air_.Add(kClient);
  L2capProtocols& serverL2cap_ = air_.Add(kServer);
  SdpDatabase db_;
  std::unique_ptr<SdpServer> server_;
  std::unique_ptr<SdpClient> client_;
  std::vector<std::uint32_t> handles_;
};

TEST_F(SdpClientTest, RequestsFollowEveryContinuationToTheWholeAnswer) {
  SdpClient& client = Client();
  // The largest limit the field can hold, so all forty records may be returned.
  SdpResult search = Run([&](auto done) { client.ServiceSearch({Uuid::From16(0x1101)}, 0xFFFF, done); });
  ASSERT_EQ(search.status, SdpStatus::kSuccess);
  EXPECT_EQ(search.handles, handles_);

  SdpResult one = Run([&](auto done) { client.ServiceAttribute(handles_[7], {kAllAttributes}, done); });
  ASSERT_EQ(one.status, SdpStatus::kSuccess);
  EXPECT_EQ(one.raw, *db_.Record(handles_[7]));
  ASSERT_TRUE(one.parsed);
  EXPECT_EQ(AttributesOf(*one.parsed)->back().value, E::Text("Serial port 7"));

  // 0x0003 is RFCOMM, which the added records name and the database's own record, with L2CAP and
  // SDP, does not. The answer thus has 40 lists in the order of handles_. Each range covers a
  // single id, which gives two attributes per record.
  SdpResult all = Run([&](auto done) {
    client.ServiceSearchAttribute({Uuid::From16(0x0003)}, {{0x0000, 0x0000}, {0x0100, 0x0100}}, done);
  });
  ASSERT_EQ(all.status, SdpStatus::kSuccess);
  ASSERT_TRUE(all.parsed);
  ASSERT_EQ(all.parsed->members.size(), handles_.size());
  for (std::size_t i = 0; i < handles_.size(); ++i) {
    auto attributes = AttributesOf(all.parsed->members[i]);
    ASSERT_EQ(attributes->size(), 2u);
    EXPECT_EQ(attributes->at(0).value, E::Uint32(handles_[i]));
  }
  // One channel served all three.
  EXPECT_EQ(air_.OpenChannels(), 2u);
}

TEST_F(SdpClientTest, QueuedRequestsRunInOrderAndAnErrorEndsOnlyItsOwn) {
  SdpClient& client = Client();
  Awaited<SdpResult> bad, good;
  // Both are asked in one call, so the second is queued before the first can be answered.
  loop_.Call([&] {
    client.ServiceAttribute(0x00ABCDEF, {kAllAttributes}, bad.Setter());
    client.ServiceSearch({Uuid::From16(kUuidServiceDiscoveryServer)}, 5, good.Setter());
  });
  SdpResult refused = bad.Get();
  EXPECT_EQ(refused.status, SdpStatus::kErrorResponse);
  EXPECT_EQ(refused.error, SdpError::kInvalidRecordHandle);
  SdpResult found = good.Get();
  EXPECT_EQ(found.status, SdpStatus::kSuccess);
  // Only the record the database makes for itself carries this class.
  EXPECT_EQ(found.handles, std::vector<std::uint32_t>{kServerRecordHandle});
}

TEST_F(SdpClientTest, ChannelFailuresEndTheRequests) {
  // No SDP server: the channel is refused.
  SdpClient& lonely = Client({}, kOther);
  // The device is present but listens on nothing, so opening fails with a reason that must reach
  // the result.
  loop_.Call([&] { air_.Add(kOther); });
  SdpResult refused = Run([&](auto done) { lonely.ServiceSearch({Uuid::From16(1)}, 1, done); });
  EXPECT_EQ(refused.status, SdpStatus::kConnectFailed);
  EXPECT_EQ(refused.connect, L2capResult::kPsmNotSupported);

  // Silence: the request times out on the clock, the queued one ends with it, the channel closes.
  SdpClient& client = Client({.localMtu = kL2capMinimumMtu, .timeoutMs = 5000});
  // Stops the data but not the opening of the channel: the request could not end with kTimeout
  // otherwise, as the timer starts only once a PDU has been sent.
  loop_.Call([&] { air_.SetCarrying(kClient, kServer, false); });
  Awaited<SdpResult> first, second;
  const std::uint64_t start = clock::NowMs();
  loop_.Call([&] {
    client.ServiceSearch({Uuid::From16(0x1101)}, 10, first.Setter());
    client.ServiceSearch({Uuid::From16(0x1101)}, 10, second.Setter());
  });
  EXPECT_EQ(first.Get().status, SdpStatus::kTimeout);
  // FailAll gives its status to the front request alone; those behind it were never sent and end
  // with kClosed.
  EXPECT_EQ(second.Get().status, SdpStatus::kClosed);
  EXPECT_GE(clock::NowMs() - start, 5000u);
  EXPECT_EQ(air_.OpenChannels(), 0u);

  // The link is back: the next request opens a new channel; a dropped link ends it.
  loop_.Call([&] { air_.SetCarrying(kClient, kServer, true); });
  EXPECT_EQ(Run([&](auto done) { client.ServiceSearch({Uuid::From16(0x1101)}, 1, done); }).status,
            SdpStatus::kSuccess);
  Awaited<SdpResult> cut;
  loop_.Call([&] {
    // Without carrying, the request stays unanswered until the link drops, so the answer cannot
    // win the race.
    air_.SetCarrying(kClient, kServer, false);
    client.ServiceSearch({Uuid::From16(0x1101)}, 10, cut.Setter());
  });
  loop_.Call([&] { air_.DropLink(kClient, kServer); });
  EXPECT_EQ(cut.Get().status, SdpStatus::kClosed);
}

TEST_F(SdpClientTest, InvalidRequestsAreRefusedWithoutTheAir) {
  SdpClient& client = Client();
  EXPECT_EQ(Run([&](auto done) { client.ServiceSearch({}, 1, done); }).status, SdpStatus::kBadRequest);
  EXPECT_EQ(Run([&](auto done) { client.ServiceAttribute(1, {}, done); }).status, SdpStatus::kBadRequest);
  // Thirteen 128-bit UUIDs: too many, and longer than the peer's MTU besides.
  std::vector<Uuid> many(13, Uuid(std::array<std::uint8_t, 16>{1}));
  EXPECT_EQ(Run([&](auto done) { client.ServiceSearchAttribute(many, {kAllAttributes}, done); }).status,
            SdpStatus::kBadRequest);
  // Twelve fit the pattern but not a 48-byte MTU.
  many.resize(12);
  // Twelve UUIDs take 192 bytes. The count passes ServiceSearch's own check, so the refusal comes
  // from SendCurrent, which compares the finished PDU with the peer's MTU.
  EXPECT_EQ(Run([&](auto done) { client.ServiceSearch(many, 1, done); }).status, SdpStatus::kBadRequest);
  // The refusal left the queue and the channel usable.
  EXPECT_EQ(Run([&](auto done) { client.ServiceSearch({Uuid::From16(0x1101)}, 1, done); }).status,
            SdpStatus::kSuccess);
}

// A peer on PSM 1 that answers every request with the next scripted PDU (the transaction id of
// the request patched in unless told otherwise).
class ScriptedPeer {
 public:
  // The handlers hold `this`, so the tests destroy the client, and with it the traffic, before the
  // peer.
  ScriptedPeer(L2capProtocols& l2cap, std::vector<Bytes> script, bool patchTransaction = true)
      : script_(std::move(script)), patch_(patchTransaction) {
    l2cap.Listen(kPsmSdp, kL2capDefaultMtu, [this](std::shared_ptr<L2capChannel> channel) {
      channel_ = channel;
      channel_->SetEvents({.received = [this](ByteSpan request) { Answer(request); }, .closed = [](std::uint8_t) {}});
    });
  }
  int requests = 0;

 private:
  void Answer(ByteSpan request) {
    ++requests;
    if (script_.empty()) return;
    Bytes answer = script_.size() == 1 ? script_.front() : script_[0];
    // The last answer is never removed, so it is repeated for every further request; the endless
    // peer below is a script of one.
    if (script_.size() > 1) script_.erase(script_.begin());
    // Bytes 1 and 2 hold the transaction id. An answer too short to have one, such as the two-byte
    // case below, goes out as it is.
    if (patch_ && answer.size() >= 3 && request.size() >= 3) {
      answer[1] = request[1];
      answer[2] = request[2];
    }
    channel_->Send(answer);
  }
  std::vector<Bytes> script_;
  bool patch_;
  std::shared_ptr<L2capChannel> channel_;
};

// The total is given apart from the handles, so that a test can make the two disagree. The
// transaction id is left 0 for Answer to patch.
Bytes SearchAnswer(std::uint16_t total, std::vector<std::uint32_t> handles, Bytes continuation) {
  Bytes parameters;
  bytes::ByteWriter writer(parameters);
  writer.U16Be(total).U16Be(static_cast<std::uint16_t>(handles.size()));
  for (auto handle : handles) writer.U32Be(handle);
  AppendContinuation(parameters, continuation);
  return BuildPdu(PduId::kServiceSearchResponse, 0, parameters);
}

// The count always fits the list, so what is wrong in such an answer lies in the list itself, its
// size or the PDU id.
Bytes AttributeAnswer(PduId id, Bytes list, Bytes continuation) {
  Bytes parameters;
  bytes::ByteWriter(parameters).U16Be(static_cast<std::uint16_t>(list.size())).Bytes(list);
  AppendContinuation(parameters, continuation);
  return BuildPdu(id, 0, parameters);
}

TEST_F(SdpClientTest, GarbageFromThePeerEndsTheRequestAsMalformed) {
  Bytes badLength = SearchAnswer(1, {0x10000}, {});
  // Low byte of the length field: nine parameter bytes follow, but the header now claims ten.
  badLength[4] += 1;
  Bytes longState = SearchAnswer(2, {0x10000}, {});
  // The last byte is the length of the empty continuation state. It becomes 17, 17 bytes are added
  // and the PDU length is set to 26 to match, so only the oversized state is left to object to.
  longState.back() = 17;
  longState.insert(longState.end(), 17, 0);
  longState[4] = static_cast<std::uint8_t>(longState.size() - kPduHeaderSize);
  const Bytes list = Encode(E::Sequence({E::Uint16(0), E::Uint32(0x10000)}));
  struct Case {
    const char* name;
    bool search;
    std::vector<Bytes> script;
  };
  // Each script breaks one rule. The search asks for 10 records, so a total of 11 is one too many.
  // In the last case eight bytes of framing bring the PDU to two below the MTU: it fits the
  // channel, but its list is longer than the client asked for, as the request leaves room for a
  // continuation state.
  const std::vector<Case> cases = {
      {"cut short", true, {Bytes{0x03, 0x00}}},
      {"length that disagrees", true, {badLength}},
      {"answer of another kind", true, {AttributeAnswer(PduId::kServiceAttributeResponse, list, {})}},
      {"more records than asked for", true, {SearchAnswer(11, {}, {})}},
      {"more handles than the total", true, {SearchAnswer(1, {1, 2}, {})}},
      {"continuation of 17 bytes", true, {longState}},
      {"total that changes", true, {SearchAnswer(3, {1}, {9}), SearchAnswer(4, {2}, {})}},
      {"continuation without progress", true, {SearchAnswer(3, {}, {9})}},
      {"error without a code", true, {BuildPdu(PduId::kErrorResponse, 0, Bytes{0x00})}},
      {"list that is no element", false, {AttributeAnswer(PduId::kServiceAttributeResponse, {0x35, 0x09, 0x09}, {})}},
      {"list that is no attribute list", false,
       {AttributeAnswer(PduId::kServiceAttributeResponse, Encode(E::Sequence({E::Text("x")})), {})}},
      {"part longer than asked for", false,
       {AttributeAnswer(PduId::kServiceAttributeResponse, Bytes(kL2capDefaultMtu - 10, 0), {})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new air for each case, so no listener or channel is carried over from the one before.
    LoopbackL2cap air(loop_);
    L2capProtocols& mine = air.Add(kClient);
    std::unique_ptr<ScriptedPeer> peer;
    loop_.Call([&] { peer = std::make_unique<ScriptedPeer>(air.Add(kOther), c.script); });
    std::unique_ptr<SdpClient> client;
    loop_.Call([&] { client = std::make_unique<SdpClient>(loop_, mine, kOther); });
    SdpResult result = Run([&](auto done) {
      if (c.search) {
        client->ServiceSearch({Uuid::From16(0x1101)}, 10, done);
      } else {
        client->ServiceAttribute(0x10000, {kAllAttributes}, done);
      }
    });
    EXPECT_EQ(result.status, SdpStatus::kMalformedResponse);
    loop_.Call([&] {
      client.reset();
      peer.reset();
    });
  }
}

TEST_F(SdpClientTest, StrayAnswersAreIgnoredAndEndlessAnswersStopped) {
  LoopbackL2cap air(loop_);
  L2capProtocols& mine = air.Add(kClient);
  // First an answer to a transaction never asked, then the real one.
  std::unique_ptr<ScriptedPeer> stray;
  Bytes wrongTransaction = SearchAnswer(1, {0x10000}, {});
  // High byte of the transaction id, making it 0x7700, while a new client's first request has id
  // 1. The `false` below keeps the peer from patching it.
  wrongTransaction[1] = 0x77;
  std::unique_ptr<SdpClient> client;
  loop_.Call([&] {
    stray = std::make_unique<ScriptedPeer>(air.Add(kOther), std::vector<Bytes>{wrongTransaction}, false);
    client = std::make_unique<SdpClient>(loop_, mine, kOther, SdpClient::Options{.timeoutMs = 2000});
  });
  // The answer is dropped without stopping the timer, so the request still runs into its time-out.
  EXPECT_EQ(Run([&](auto done) { client->ServiceSearch({Uuid::From16(0x1101)}, 10, done); }).status,
            SdpStatus::kTimeout);

  // A peer that never stops continuing.
  const BdAddr endlessAddr = *BdAddr::Parse("00:00:00:00:00:0D");
  std::unique_ptr<ScriptedPeer> endless;
  loop_.Call([&] {
    endless = std::make_unique<ScriptedPeer>(
        air.Add(endlessAddr),
        std::vector<Bytes>{AttributeAnswer(PduId::kServiceAttributeResponse, Bytes(600, 0x08), {1, 2, 3})});
    client = std::make_unique<SdpClient>(loop_, mine, endlessAddr, SdpClient::Options{.maxResponseBytes = 64 * 1024});
  });
  // Each part brings 600 bytes: 109 of them make 65400, within the limit of 65536, and the next
  // would make 66000.
  EXPECT_EQ(Run([&](auto done) { client->ServiceAttribute(0x10000, {kAllAttributes}, done); }).status,
            SdpStatus::kTooLarge);
  loop_.Call([&] {
    client.reset();
    stray.reset();
    endless.reset();
  });
}

TEST_F(SdpClientTest, ServerAnswersGarbageWithErrorsAndKeepsServing) {
  std::shared_ptr<L2capChannel> raw;
  std::vector<Bytes> answers;
  Awaited<bool> opened;
  loop_.Call([&] {
    clientL2cap_.Open(kServer, kPsmSdp, kL2capDefaultMtu, [&](std::shared_ptr<L2capChannel> channel, L2capResult) {
      raw = channel;
      if (raw) raw->SetEvents({.received = [&](ByteSpan pdu) { answers.emplace_back(pdu.begin(), pdu.end()); },
                               .closed = [](std::uint8_t) {}});
      opened.Set(raw != nullptr);
    });
  });
  ASSERT_TRUE(opened.Get());
  Bytes valid;
  AppendSearchPattern(valid, {Uuid::From16(0x1101)});
  bytes::ByteWriter(valid).U16Be(1);
  AppendContinuation(valid, {});
  // One byte is too short for a header, so that error carries transaction 0. The second is framed
  // correctly as transaction 5 with a single parameter byte that is no valid pattern. The third is
  // valid and shows that the server goes on after both.
  const std::vector<Bytes> requests = {Bytes{0x02}, Bytes{0x06, 0x00, 0x05, 0x00, 0x01, 0xFF},
                                       BuildPdu(PduId::kServiceSearchRequest, 0x0102, valid)};
  loop_.Call([&] {
    for (const Bytes& request : requests) raw->Send(request);
  });
  // Empty calls give the loop turns to carry the requests over and the answers back before the
  // test thread reads them.
  loop_.Call([] {});
  loop_.Call([] {});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], BuildErrorPdu(0, SdpError::kInvalidPduSize));
  EXPECT_EQ(answers[1], BuildErrorPdu(5, SdpError::kInvalidSyntax));
  EXPECT_EQ(answers[2][0], static_cast<std::uint8_t>(PduId::kServiceSearchResponse));
  EXPECT_EQ(bytes::LoadU16Be(&answers[2][1]), 0x0102);
  // Closed while `answers`, which the handler refers to, still exists.
  loop_.Call([&] { raw->Disconnect(); });
}

TEST_F(SdpClientTest, ServerClosesItsChannelsWhenStopped) {
  SdpClient& client = Client();
  EXPECT_EQ(Run([&](auto done) { client.ServiceSearch({Uuid::From16(0x1101)}, 1, done); }).status,
            SdpStatus::kSuccess);
  std::size_t sessions = 0;
  loop_.Call([&] { sessions = server_->Sessions(); });
  // The session outlasts the answer, because the client keeps its channel open between requests.
  EXPECT_EQ(sessions, 1u);
  loop_.Call([&] { server_->Stop(); });
  loop_.Call([] {});
  EXPECT_EQ(air_.OpenChannels(), 0u);
  // The client noticed the closing, so it opens a new channel for this request and finds nobody
  // listening.
  EXPECT_EQ(Run([&](auto done) { client.ServiceSearch({Uuid::From16(0x1101)}, 1, done); }).connect,
            L2capResult::kPsmNotSupported);
}

}  // namespace
}  // namespace platform::radio::sdp
