// A scripted peer that speaks raw frames to a machine's RFCOMM over the loopback L2CAP: the bytes
// that come back, and what happens to frames that are bad, unexpected or beyond the rules.
#include "platform/radio/rfcomm/rfcomm.h"

#include <deque>

#include "platform/radio/rfcomm/rfcomm_fixture.h"

namespace platform::radio::rfcomm::testing {
namespace {

// The peer is the initiator: its commands carry C/R set, and it reaches the machine's server
// channel n on DLCI 2n.
class PeerFramesTest : public RfcommFixture {
 protected:
  PeerFramesTest() {
    On([&] {
      L2capProtocols& raw = air_.Add(kC);
      raw.Open(kA, kPsmRfcomm, kL2capDefaultMtu, [&](std::shared_ptr<L2capChannel> channel, L2capResult) {
        channel_ = channel;
        channel_->SetEvents({.received = [&](ByteSpan sdu) { got_.emplace_back(sdu.begin(), sdu.end()); },
                             .closed = [&](std::uint8_t) { closed_ = true; }});
      });
    });
    EXPECT_TRUE(WaitFor([&] { return channel_ != nullptr; }));
  }
  ~PeerFramesTest() override {
    On([&] {
      if (channel_) channel_->SetEvents({.closed = [](std::uint8_t) {}});
      channel_.reset();
    });
  }

  void Send(const Bytes& sdu) {
    On([&] { channel_->Send(sdu); });
  }
  void SendFrame(std::uint8_t dlci, FrameType type, bool pollFinal = true, const Bytes& info = {},
                 std::optional<std::uint8_t> credits = std::nullopt, bool command = true) {
    Frame frame;
    frame.dlci = dlci;
    frame.commandResponse = command;
    frame.type = type;
    frame.pollFinal = pollFinal;
    frame.credits = credits;
    frame.info = info;
    Send(EncodeFrame(frame));
  }
  void SendCommand(MuxType type, const Bytes& value, bool command = true) {
    SendFrame(kControlDlci, FrameType::kUih, false, EncodeMuxMessage(type, command, value));
  }
  // The next SDU from the machine.
  Bytes Next() {
    Bytes sdu;
    EXPECT_TRUE(WaitFor([&] { return !got_.empty(); }, 5000));
    On([&] {
      if (got_.empty()) return;
      sdu = std::move(got_.front());
      got_.pop_front();
    });
    return sdu;
  }
  Frame NextFrame() {
    last_ = Next();
    auto frame = ParseFrame(last_);
    EXPECT_TRUE(frame) << "not a frame";
    return frame.value_or(Frame{});
  }
  MuxMessage NextMessage() {
    Frame frame = NextFrame();
    EXPECT_EQ(frame.dlci, kControlDlci);
    lastInfo_.assign(frame.info.begin(), frame.info.end());
    auto messages = ParseMuxMessages(lastInfo_);
    EXPECT_TRUE(messages && messages->size() == 1);
    return messages ? messages->front() : MuxMessage{};
  }
  bool Quiet() {
    clock_.Advance(10);
    bool quiet = false;
    On([&] { quiet = got_.empty(); });
    return quiet;
  }
  std::size_t Dropped() {
    std::size_t dropped = 0;
    On([&] { dropped = Of(kA).DroppedFrames(); });
    return dropped;
  }
  // Opens the session and a DLC to channel 1 of A with the given PN (none: no PN at all).
  void OpenDlc(std::optional<ParameterNegotiation> pn) {
    SendFrame(kControlDlci, FrameType::kSabm);
    EXPECT_EQ(Next(), (Bytes{0x03, 0x73, 0x01, 0xD7}));  // UA, C/R set: a response of the responder
    if (pn) {
      SendCommand(MuxType::kPn, pn->Encode());
      MuxMessage answer = NextMessage();
      EXPECT_EQ(answer.type, static_cast<std::uint8_t>(MuxType::kPn));
      EXPECT_FALSE(answer.command);
      agreed_ = ParameterNegotiation::Parse(answer.value).value_or(ParameterNegotiation{});
    }
    SendFrame(2, FrameType::kSabm);
    Frame ua = NextFrame();
    EXPECT_EQ(ua.type, FrameType::kUa);
    EXPECT_EQ(ua.dlci, 2);
    MuxMessage msc = NextMessage();
    EXPECT_EQ(msc.type, static_cast<std::uint8_t>(MuxType::kMsc));
    EXPECT_TRUE(msc.command);
    SendCommand(MuxType::kMsc, Bytes(msc.value.begin(), msc.value.end()), false);  // answered
  }

  std::shared_ptr<L2capChannel> channel_;
  std::deque<Bytes> got_;
  bool closed_ = false;
  Bytes last_, lastInfo_;
  ParameterNegotiation agreed_;
};

TEST_F(PeerFramesTest, BadFramesAreDroppedAndTheSessionGoesOn) {
  const std::size_t before = Dropped();
  Bytes badFcs{0x03, 0x3F, 0x01, 0x1D};
  Bytes truncated{0x03, 0x3F};
  Bytes overLong{0x03, 0x3F, 0x01, 0x00, 0x1C};
  for (const Bytes& sdu : {badFcs, truncated, overLong, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}) Send(sdu);
  EXPECT_TRUE(Quiet());
  EXPECT_EQ(Dropped(), before + 4);
  // A malformed control message and one before the session: dropped too.
  SendFrame(kControlDlci, FrameType::kUih, false, {0xE3, 0x07, 0x0B});
  EXPECT_TRUE(Quiet());
  SendFrame(kControlDlci, FrameType::kSabm);
  EXPECT_EQ(Next(), (Bytes{0x03, 0x73, 0x01, 0xD7}));
  SendFrame(kControlDlci, FrameType::kUih, false, {0xE3, 0x07, 0x0B});
  EXPECT_TRUE(Quiet());
  EXPECT_EQ(Dropped(), before + 6);
}

TEST_F(PeerFramesTest, ControlCommandsAreAnswered) {
  SendFrame(kControlDlci, FrameType::kSabm);
  Next();
  // Test is echoed; an unknown command and the unsupported PSC get NSC with their type byte.
  SendCommand(MuxType::kTest, {1, 2, 3});
  MuxMessage test = NextMessage();
  EXPECT_EQ(test.type, static_cast<std::uint8_t>(MuxType::kTest));
  EXPECT_FALSE(test.command);
  EXPECT_EQ(Bytes(test.value.begin(), test.value.end()), (Bytes{1, 2, 3}));
  EXPECT_EQ(last_.front(), 0x01);  // a UIH of the responder: C/R clear

  for (std::uint8_t type : {std::uint8_t{0x3F}, static_cast<std::uint8_t>(MuxType::kPsc)}) {
    SendFrame(kControlDlci, FrameType::kUih, false, {static_cast<std::uint8_t>((type << 2) | 0x03), 0x01});
    MuxMessage nsc = NextMessage();
    EXPECT_EQ(nsc.type, static_cast<std::uint8_t>(MuxType::kNsc));
    EXPECT_EQ(Bytes(nsc.value.begin(), nsc.value.end()), (Bytes{static_cast<std::uint8_t>((type << 2) | 0x03)}));
  }
  // A response nobody asked for is ignored.
  SendCommand(MuxType::kMsc, {0x0B, 0x8D}, false);
  EXPECT_TRUE(Quiet());
  // Port settings: a request gets the current ones, settings asked for are taken.
  SendCommand(MuxType::kRpn, {DlciByte(2)});
  MuxMessage current = NextMessage();
  EXPECT_EQ(current.type, static_cast<std::uint8_t>(MuxType::kRpn));
  auto settings = PortNegotiation::Parse(current.value);
  ASSERT_TRUE(settings && settings->settings);
  EXPECT_EQ(settings->settings->baudRate, PortSettings{}.baudRate);
  PortSettings wanted;
  wanted.baudRate = 0x07;
  wanted.mask = 0x0001;
  const Bytes asked = PortNegotiation{2, wanted}.Encode();
  SendCommand(MuxType::kRpn, asked);
  MuxMessage taken = NextMessage();
  EXPECT_EQ(Bytes(taken.value.begin(), taken.value.end()), asked);
  // FCoff and FCon are acknowledged.
  SendCommand(MuxType::kFcOff, {});
  EXPECT_EQ(NextMessage().type, static_cast<std::uint8_t>(MuxType::kFcOff));
  SendCommand(MuxType::kFcOn, {});
  EXPECT_EQ(NextMessage().type, static_cast<std::uint8_t>(MuxType::kFcOn));
}

TEST_F(PeerFramesTest, ConnectionsToChannelsWithoutAServerAreRefused) {
  SendFrame(kControlDlci, FrameType::kSabm);
  Next();
  ParameterNegotiation pn;
  pn.dlci = 4;
  pn.convergence = kConvergenceCreditRequest;
  pn.maxFrameSize = 500;
  SendCommand(MuxType::kPn, pn.Encode());
  Frame dm = NextFrame();
  EXPECT_EQ(dm.type, FrameType::kDm);
  EXPECT_EQ(dm.dlci, 4);
  // SABM to it, to a DLCI of the wrong direction, and DISC of a DLC that does not exist.
  for (std::uint8_t dlci : {std::uint8_t{4}, std::uint8_t{5}}) {
    SendFrame(dlci, FrameType::kSabm);
    Frame refused = NextFrame();
    EXPECT_EQ(refused.type, FrameType::kDm);
    EXPECT_EQ(refused.dlci, dlci);
    EXPECT_TRUE(refused.pollFinal);
  }
  SendFrame(6, FrameType::kDisc);
  EXPECT_EQ(NextFrame().type, FrameType::kDm);
}

TEST_F(PeerFramesTest, CreditsAndFrameSizesAreHeldToWhatWasAgreed) {
  Recorder server;
  std::shared_ptr<Port> port;
  On([&] { port = Of(kA).Listen(1, 0, server.Callbacks()); });
  ParameterNegotiation pn;
  pn.dlci = 2;
  pn.convergence = kConvergenceCreditRequest;
  pn.maxFrameSize = 5000;  // more than the L2CAP MTU allows
  pn.initialCredits = 3;
  OpenDlc(pn);
  EXPECT_EQ(agreed_.convergence, kConvergenceCreditAccept);
  EXPECT_EQ(agreed_.maxFrameSize, kL2capDefaultMtu - kMaxFrameOverhead);
  EXPECT_EQ(agreed_.initialCredits, kMaxInitialCredits);
  // The rest of the machine's window follows in a credit frame.
  Frame credit = NextFrame();
  EXPECT_EQ(credit.dlci, 2);
  EXPECT_TRUE(credit.info.empty());
  EXPECT_EQ(credit.credits, Options{}.receiveCredits - kMaxInitialCredits);
  ASSERT_TRUE(WaitFor([&] { return server.Connected(); }));

  // A frame longer than agreed is dropped (its credit is spent all the same); of the frames that
  // follow, the last is one beyond the credits granted.
  const std::size_t before = Dropped();
  const int credits = Options{}.receiveCredits;
  SendFrame(2, FrameType::kUih, false, Bytes(agreed_.maxFrameSize + 1, 7));
  for (int i = 0; i < credits; ++i) SendFrame(2, FrameType::kUih, false, Bytes(10, 1));
  ASSERT_TRUE(WaitFor([&] { return port->DroppedFrames() == 2; }));
  On([&] { EXPECT_EQ(port->Available(), 10u * (credits - 1)); });
  EXPECT_EQ(Dropped(), before);  // the multiplexer saw nothing wrong with the frames themselves

  // The machine may send three frames on the peer's credits; then it waits for more.
  std::size_t written = 0;
  On([&] { EXPECT_TRUE(port->Write(Bytes(5, 9), written)); });
  Frame data = NextFrame();
  EXPECT_EQ(Bytes(data.info.begin(), data.info.end()), Bytes(5, 9));
  On([&] {
    port->Write(Bytes(3, 1), written);
    port->Write(Bytes(3, 2), written);
    port->Write(Bytes(3, 3), written);
    EXPECT_EQ(written, 0u);
  });
  Next();
  Next();
  SendFrame(2, FrameType::kUih, true, {}, 2);
  ASSERT_TRUE(WaitFor([&] { return (server.Events() & kEventFlowOn) != 0; }));

  // The peer closes the DLC, then the session.
  SendFrame(2, FrameType::kDisc);
  Frame ua = NextFrame();
  EXPECT_EQ(ua.type, FrameType::kUa);
  EXPECT_EQ(ua.dlci, 2);
  ASSERT_TRUE(WaitFor([&] { return port->GetState() == Port::State::kListening; }));
  SendFrame(kControlDlci, FrameType::kDisc);
  EXPECT_EQ(NextFrame().type, FrameType::kUa);
}

TEST_F(PeerFramesTest, WithoutCreditFlowTheModemStatusFlowBitRules) {
  Recorder server;
  std::shared_ptr<Port> port;
  On([&] { port = Of(kA).Listen(1, 0, server.Callbacks()); });
  OpenDlc(std::nullopt);  // no PN: the default frame size and no credits
  ASSERT_TRUE(WaitFor([&] { return server.Connected(); }));
  On([&] {
    EXPECT_EQ(port->FrameSize(), 127);
    EXPECT_FALSE(port->CreditFlow());
  });

  // The peer says it cannot take data: the machine's writes stop until it can.
  const std::uint8_t signals = kV24ReadyToCommunicate | kV24ReadyToReceive | kV24DataValid | 0x01;
  SendCommand(MuxType::kMsc, {DlciByte(2), static_cast<std::uint8_t>(signals | kV24FlowControl)});
  EXPECT_FALSE(NextMessage().command);
  std::size_t written = 1;
  On([&] { EXPECT_TRUE(port->Write(Bytes(300, 4), written)); });
  EXPECT_EQ(written, 0u);
  SendCommand(MuxType::kMsc, {DlciByte(2), signals});
  EXPECT_FALSE(NextMessage().command);
  ASSERT_TRUE(WaitFor([&] { return (server.Events() & kEventFlowOn) != 0; }));
  On([&] { EXPECT_TRUE(port->Write(Bytes(300, 4), written)); });
  EXPECT_EQ(written, 300u);
  for (std::size_t size : {127, 127, 46}) {
    Frame frame = NextFrame();
    EXPECT_EQ(frame.info.size(), size);
    EXPECT_FALSE(frame.credits);
  }

  // The peer sends more than the machine holds unread: it is asked to stop, then to go on once
  // the data has been taken.
  const std::size_t frames = Options{}.receiveLimit / 127 + 1;
  for (std::size_t i = 0; i < frames; ++i) SendFrame(2, FrameType::kUih, false, Bytes(127, 1));
  MuxMessage stop = NextMessage();
  EXPECT_TRUE(stop.command);
  EXPECT_TRUE(ModemStatus::Parse(stop.value)->signals & kV24FlowControl);
  SendCommand(MuxType::kMsc, Bytes(stop.value.begin(), stop.value.end()), false);
  On([&] { port->DiscardReceived(); });
  MuxMessage go = NextMessage();
  EXPECT_FALSE(ModemStatus::Parse(go.value)->signals & kV24FlowControl);
}

}  // namespace
}  // namespace platform::radio::rfcomm::testing
