// Connections between machines over the loopback L2CAP: establishment and negotiation, server
// channels and their ports, security, loss, time-outs and the multiplexer's own life.
#include "platform/radio/rfcomm/rfcomm.h"

#include "platform/radio/rfcomm/rfcomm_fixture.h"

namespace platform::radio::rfcomm::testing {
namespace {

using Codes = std::vector<PortCode>;

class RfcommTest : public RfcommFixture {};

TEST_F(RfcommTest, ConnectsWithNegotiatedParametersAndCarriesDataBothWays) {
  Pair pair;
  Connect(pair, kB, kA, 3);
  On([&] {
    // Both ends agree on the frame size the L2CAP MTUs allow, with credit-based flow.
    EXPECT_EQ(pair.client->FrameSize(), Options{}.l2capMtu - kMaxFrameOverhead);
    EXPECT_EQ(pair.server->FrameSize(), pair.client->FrameSize());
    EXPECT_TRUE(pair.client->CreditFlow() && pair.server->CreditFlow());
    EXPECT_EQ(pair.client->Peer(), kB);
    EXPECT_EQ(pair.server->Peer(), kA);
    EXPECT_EQ(pair.server->GetState(), Port::State::kOpen);
    EXPECT_EQ(Of(kA).Sessions(), 1u);
    EXPECT_EQ(Of(kB).Sessions(), 1u);
    std::size_t written = 0;
    EXPECT_TRUE(pair.client->Write(Bytes{'p', 'i', 'n', 'g'}, written));
    EXPECT_EQ(written, 4u);
    EXPECT_TRUE(pair.server->Write(Bytes{'p', 'o', 'n', 'g', '!'}, written));
    EXPECT_EQ(written, 5u);
  });
  ASSERT_TRUE(WaitFor([&] { return pair.server->Available() == 4 && pair.client->Available() == 5; }));
  On([&] {
    Bytes got(16);
    EXPECT_EQ(pair.server->Read(got), 4u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{'p', 'i', 'n', 'g'}));
    // A read in pieces: what is left stays for the next.
    EXPECT_EQ(pair.client->Read(std::span(got).first(2)), 2u);
    EXPECT_EQ(pair.client->Read(got), 3u);
    EXPECT_EQ(got[2], '!');
    EXPECT_EQ(pair.client->Available(), 0u);
  });
  EXPECT_TRUE(pair.serverSide.Events() & kEventRxChar);
  EXPECT_EQ(pair.clientSide.Events() & (kEventTxEmpty | kEventTxChar), kEventTxEmpty | kEventTxChar);
  // Each side asked its security gate about the channel: the client before SABM, the server
  // before UA.
  ASSERT_EQ(At(kA).gate.questions.size(), 1u);
  EXPECT_FALSE(At(kA).gate.questions[0].incoming);
  ASSERT_EQ(At(kB).gate.questions.size(), 1u);
  EXPECT_TRUE(At(kB).gate.questions[0].incoming);
  EXPECT_EQ(At(kB).gate.questions[0].kind, SecuredBy::kRfcommChannel);
  EXPECT_EQ(At(kB).gate.questions[0].id, 3);
  EXPECT_EQ(At(kB).gate.questions[0].peer, kA);
}

TEST_F(RfcommTest, TheSessionCarriesConnectionsInBothDirections) {
  Pair fromA, fromB;
  Connect(fromA, kB, kA, 3);
  // B's connection to A's server rides on the session A opened: the direction bit tells them apart.
  Connect(fromB, kA, kB, 3);
  On([&] {
    EXPECT_EQ(Of(kA).Sessions(), 1u);
    EXPECT_EQ(Of(kB).Sessions(), 1u);
    std::size_t written = 0;
    fromA.client->Write(Bytes{1}, written);
    fromB.client->Write(Bytes{2, 2}, written);
  });
  ASSERT_TRUE(WaitFor([&] { return fromA.server->Available() == 1 && fromB.server->Available() == 2; }));
  On([&] { fromA.client->Close(); });
  ASSERT_TRUE(WaitFor([&] { return fromA.server->GetState() == Port::State::kListening; }));
  On([&] { EXPECT_EQ(fromB.client->GetState(), Port::State::kOpen); });
}

TEST_F(RfcommTest, FrameSizeIsTheSmallerOfWhatEitherPortAsks) {
  Pair pair;
  Recorder server, client;
  On([&] {
    pair.server = Of(kB).Listen(4, 100, server.Callbacks());
    pair.client = Of(kA).Connect(kB, 4, 300, client.Callbacks());
  });
  ASSERT_TRUE(WaitFor([&] { return client.Connected(); }));
  On([&] {
    EXPECT_EQ(pair.client->FrameSize(), 100);
    EXPECT_EQ(pair.server->FrameSize(), 100);
    // A write larger than a frame goes out in several.
    std::size_t written = 0;
    EXPECT_TRUE(pair.client->Write(Bytes(250, 1), written));
    EXPECT_EQ(written, 250u);
  });
  ASSERT_TRUE(WaitFor([&] { return pair.server->Available() == 250; }));
}

TEST_F(RfcommTest, ConnectionsThatCannotBeMade) {
  Recorder noServer, noPeer, badChannel;
  std::shared_ptr<Port> toNoServer, toNoPeer;
  On([&] {
    toNoServer = Of(kA).Connect(kB, 9, 0, noServer.Callbacks());
    toNoPeer = Of(kA).Connect(kC, 1, 0, noPeer.Callbacks());
    EXPECT_EQ(Of(kA).Connect(kB, 0, 0, badChannel.Callbacks()), nullptr);
    EXPECT_EQ(Of(kA).Connect(kB, 31, 0, badChannel.Callbacks()), nullptr);
    EXPECT_EQ(Of(kB).Listen(0, 0, badChannel.Callbacks()), nullptr);
    EXPECT_EQ(Of(kB).Listen(31, 0, badChannel.Callbacks()), nullptr);
    // No callback comes before the caller has its port.
    EXPECT_TRUE(noServer.Codes().empty());
  });
  ASSERT_TRUE(WaitFor([&] { return !noServer.Codes().empty() && !noPeer.Codes().empty(); }));
  EXPECT_EQ(noServer.Codes(), Codes{PortCode::kRefused});
  EXPECT_TRUE(noServer.Events() & kEventConnectionLost);
  EXPECT_EQ(noPeer.Codes(), Codes{PortCode::kNoLink});
  On([&] {
    EXPECT_EQ(toNoServer->GetState(), Port::State::kClosed);
    std::size_t written = 99;
    EXPECT_FALSE(toNoServer->Write(Bytes{1}, written));
    EXPECT_EQ(written, 0u);
  });
}

TEST_F(RfcommTest, SeveralServerPortsShareAChannelAndListenAgainAfterTheirPeerLeaves) {
  Add(kC);
  Add(kD);
  Recorder first, second;
  std::shared_ptr<Port> server1, server2;
  On([&] {
    server1 = Of(kA).Listen(5, 0, first.Callbacks());
    server2 = Of(kA).Listen(5, 0, second.Callbacks());
  });
  Recorder fromB, fromC, fromD;
  std::shared_ptr<Port> clientB, clientC, clientD;
  On([&] { clientB = Of(kB).Connect(kA, 5, 0, fromB.Callbacks()); });
  ASSERT_TRUE(WaitFor([&] { return fromB.Connected(); }));
  On([&] { clientC = Of(kC).Connect(kA, 5, 0, fromC.Callbacks()); });
  ASSERT_TRUE(WaitFor([&] { return fromC.Connected(); }));
  On([&] {
    EXPECT_EQ(server1->Peer(), kB);
    EXPECT_EQ(server2->Peer(), kC);
    // Both are taken: a third peer is turned away.
    clientD = Of(kD).Connect(kA, 5, 0, fromD.Callbacks());
  });
  ASSERT_TRUE(WaitFor([&] { return !fromD.Codes().empty(); }));
  EXPECT_EQ(fromD.Codes(), Codes{PortCode::kRefused});

  // B leaves: its server port hears of it and listens again; D now gets in there.
  On([&] { clientB->Close(); });
  ASSERT_TRUE(WaitFor([&] { return server1->GetState() == Port::State::kListening; }));
  EXPECT_EQ(first.Codes(), (Codes{PortCode::kConnected, PortCode::kPeerClosed}));
  EXPECT_TRUE(first.Events() & kEventConnectionLost);
  EXPECT_TRUE(fromB.Codes() == Codes{PortCode::kConnected});  // a local close tells its own user nothing
  On([&] { clientD = Of(kD).Connect(kA, 5, 0, fromD.Callbacks()); });
  ASSERT_TRUE(WaitFor([&] { return fromD.Connected(); }));
  On([&] {
    EXPECT_EQ(server1->Peer(), kD);
    EXPECT_EQ(server2->Peer(), kC);
  });
}

// A port that takes one connection (an accepted socket's) is closed when its peer leaves: the
// peer's next connection goes to a port still listening, not to the one whose user holds it.
TEST_F(RfcommTest, AServerPortForOneConnectionClosesWhenItsPeerLeaves) {
  Recorder once, plain, fromB;
  std::shared_ptr<Port> oncePort, plainPort, client;
  On([&] {
    oncePort = Of(kA).Listen(8, 0, once.Callbacks());
    oncePort->SetOneConnection(true);
    client = Of(kB).Connect(kA, 8, 0, fromB.Callbacks());
  });
  ASSERT_TRUE(WaitFor([&] { return fromB.Connected() && once.Connected(); }));
  On([&] {
    plainPort = Of(kA).Listen(8, 0, plain.Callbacks());
    client->Close();
  });
  ASSERT_TRUE(WaitFor([&] { return oncePort->GetState() == Port::State::kClosed; }));
  EXPECT_EQ(once.Codes(), (Codes{PortCode::kConnected, PortCode::kPeerClosed}));
  EXPECT_TRUE(once.Events() & kEventConnectionLost);

  Recorder again;
  std::shared_ptr<Port> second;
  On([&] { second = Of(kB).Connect(kA, 8, 0, again.Callbacks()); });
  ASSERT_TRUE(WaitFor([&] { return again.Connected() && plain.Connected(); }));
  EXPECT_EQ(once.Codes().size(), 2u);
  On([&] {
    EXPECT_EQ(oncePort->GetState(), Port::State::kClosed);
    oncePort->Close();  // its user lets it go late: nothing changes
    EXPECT_EQ(plainPort->GetState(), Port::State::kOpen);
  });
}

TEST_F(RfcommTest, AServerPortForOnePeerTurnsOthersAway) {
  Add(kC);
  Recorder server, fromB, fromC;
  std::shared_ptr<Port> port, clientB, clientC;
  On([&] {
    port = Of(kA).Listen(6, 0, server.Callbacks(), kC);
    clientB = Of(kB).Connect(kA, 6, 0, fromB.Callbacks());
    clientC = Of(kC).Connect(kA, 6, 0, fromC.Callbacks());
  });
  ASSERT_TRUE(WaitFor([&] { return !fromB.Codes().empty() && !fromC.Codes().empty(); }));
  EXPECT_EQ(fromB.Codes(), Codes{PortCode::kRefused});
  EXPECT_EQ(fromC.Codes(), Codes{PortCode::kConnected});
}

TEST_F(RfcommTest, ClosingAServerPortStopsItListeningAndEndsItsConnection) {
  Pair pair;
  Connect(pair, kB, kA, 7);
  On([&] { pair.server->Close(); });
  ASSERT_TRUE(WaitFor([&] { return pair.clientSide.Codes().size() == 2; }));
  EXPECT_EQ(pair.clientSide.Codes().back(), PortCode::kPeerClosed);
  EXPECT_EQ(pair.serverSide.Codes(), Codes{PortCode::kConnected});
  Recorder again;
  std::shared_ptr<Port> retry;
  On([&] { retry = Of(kA).Connect(kB, 7, 0, again.Callbacks()); });
  ASSERT_TRUE(WaitFor([&] { return !again.Codes().empty(); }));
  EXPECT_EQ(again.Codes(), Codes{PortCode::kRefused});
}

TEST_F(RfcommTest, AVanishedPeerEndsEveryConnectionOnTheLink) {
  Pair one, two;
  Connect(one, kB, kA, 1);
  Connect(two, kB, kA, 2);
  On([&] { EXPECT_EQ(Of(kA).Sessions(), 1u); });  // both DLCs on one session
  On([&] { air_.DropLink(kA, kB); });
  ASSERT_TRUE(WaitFor([&] { return one.clientSide.Codes().size() == 2 && two.serverSide.Codes().size() == 2; }));
  for (Recorder* side : {&one.clientSide, &one.serverSide, &two.clientSide, &two.serverSide}) {
    EXPECT_EQ(side->Codes().back(), PortCode::kLinkLost);
    EXPECT_TRUE(side->Events() & kEventConnectionLost);
  }
  On([&] {
    EXPECT_EQ(one.client->GetState(), Port::State::kClosed);
    EXPECT_EQ(one.server->GetState(), Port::State::kListening);
    EXPECT_EQ(Of(kA).Sessions(), 0u);
    EXPECT_EQ(Of(kB).Sessions(), 0u);
  });
  // The server ports take a new connection over a new link.
  Recorder later;
  std::shared_ptr<Port> client;
  On([&] { client = Of(kA).Connect(kB, 1, 0, later.Callbacks()); });
  ASSERT_TRUE(WaitFor([&] { return later.Connected(); }));
}

TEST_F(RfcommTest, SecurityDecidesBeforeTheConnectionOpens) {
  // The server's manager keeps its answer (an authorisation question to the user, say).
  At(kB).gate.mode = TestGate::Mode::kHold;
  Pair pair;
  Start(pair, kB, kA, 8);
  ASSERT_TRUE(WaitFor([&] { return !At(kB).gate.questions.empty(); }));
  clock_.Advance(30000);  // the client waits (up to a minute) for the answer
  On([&] {
    EXPECT_TRUE(pair.clientSide.Codes().empty());
    EXPECT_EQ(pair.client->GetState(), Port::State::kConnecting);
    At(kB).gate.questions[0].answer(true);
  });
  ASSERT_TRUE(WaitFor([&] { return pair.clientSide.Connected() && pair.serverSide.Connected(); }));

  // Refused: the client is turned away and the server port never hears of it.
  Recorder refusedClient, refusedServer;
  std::shared_ptr<Port> server2, client2;
  On([&] {
    server2 = Of(kB).Listen(9, 0, refusedServer.Callbacks());
    client2 = Of(kA).Connect(kB, 9, 0, refusedClient.Callbacks());
  });
  ASSERT_TRUE(WaitFor([&] { return At(kB).gate.questions.size() == 2; }));
  On([&] { At(kB).gate.questions[1].answer(false); });
  ASSERT_TRUE(WaitFor([&] { return !refusedClient.Codes().empty(); }));
  EXPECT_EQ(refusedClient.Codes(), Codes{PortCode::kRefused});
  EXPECT_TRUE(refusedServer.Codes().empty());
  On([&] { EXPECT_EQ(server2->GetState(), Port::State::kListening); });
}

TEST_F(RfcommTest, TheSessionWaitsWhileTheClientsSecurityTakesItsTime) {
  // Pairing with a PIN typed by a person, say: far longer than the peer's idle time.
  At(kA).gate.mode = TestGate::Mode::kHold;
  Pair pair;
  Start(pair, kB, kA, 10);
  ASSERT_TRUE(WaitFor([&] { return !At(kA).gate.questions.empty(); }));
  clock_.Advance(Options{}.idleMs * 10);
  On([&] {
    EXPECT_TRUE(pair.clientSide.Codes().empty());
    At(kA).gate.questions[0].answer(true);
  });
  ASSERT_TRUE(WaitFor([&] { return pair.clientSide.Connected(); }));
}

TEST_F(RfcommTest, AnOutgoingConnectionRefusedBySecurityNeverReachesThePeer) {
  At(kA).gate.mode = TestGate::Mode::kRefuse;
  Pair pair;
  Start(pair, kB, kA, 10);
  ASSERT_TRUE(WaitFor([&] { return !pair.clientSide.Codes().empty(); }));
  EXPECT_EQ(pair.clientSide.Codes(), Codes{PortCode::kSecurityRefused});
  EXPECT_FALSE(At(kA).gate.questions.at(0).incoming);
  EXPECT_TRUE(At(kB).gate.questions.empty());
  EXPECT_TRUE(pair.serverSide.Codes().empty());
}

TEST_F(RfcommTest, APeerThatStopsAnsweringTimesOut) {
  Recorder server, client;
  std::shared_ptr<Port> listening, connecting;
  On([&] {
    listening = Of(kB).Listen(11, 0, server.Callbacks());
    air_.SetCarrying(kA, kB, false);
    connecting = Of(kA).Connect(kB, 11, 0, client.Callbacks());
  });
  // SABM on DLCI 0 goes unanswered for 20 s.
  ASSERT_TRUE(WaitFor([&] { return !client.Codes().empty(); }, 120000, 500));
  EXPECT_EQ(client.Codes(), Codes{PortCode::kTimeout});
  EXPECT_GE(clock::NowMs(), 0x10000u + 20000u);
  ASSERT_TRUE(WaitFor([&] { return Of(kA).Sessions() == 0 && Of(kB).Sessions() == 0; }, 120000, 500));

  // Connected, then the peer goes silent: the modem-status command is never answered (T2).
  On([&] { air_.SetCarrying(kA, kB, true); });
  Pair pair;
  Connect(pair, kB, kA, 12);
  On([&] {
    air_.SetCarrying(kA, kB, false);
    pair.client->SetSignals(kSignalDtr);
  });
  ASSERT_TRUE(WaitFor([&] { return pair.clientSide.Codes().size() == 2; }, 120000, 500));
  EXPECT_EQ(pair.clientSide.Codes().back(), PortCode::kTimeout);
}

TEST_F(RfcommTest, AChannelWhoseSabmGoesUnansweredTimesOutAfterAMinute) {
  // A peer that opens the session and answers PN, then never answers the channel's SABM.
  std::shared_ptr<L2capChannel> raw;
  On([&] {
    air_.Add(kC).Listen(kPsmRfcomm, kL2capDefaultMtu, [&](std::shared_ptr<L2capChannel> channel) {
      raw = channel;
      raw->SetEvents({.received =
                          [&](ByteSpan sdu) {
                            auto frame = ParseFrame(sdu);
                            if (!frame || frame->dlci != kControlDlci) return;
                            Frame answer;
                            answer.commandResponse = true;  // the responder's responses
                            if (frame->type == FrameType::kSabm) {
                              answer.type = FrameType::kUa;
                              answer.pollFinal = true;
                              raw->Send(EncodeFrame(answer));
                              return;
                            }
                            auto messages = ParseMuxMessages(frame->info);
                            if (!messages || messages->front().type != static_cast<std::uint8_t>(MuxType::kPn)) return;
                            auto pn = ParameterNegotiation::Parse(messages->front().value);
                            pn->convergence = kConvergenceCreditAccept;
                            const Bytes reply = EncodeMuxMessage(MuxType::kPn, false, pn->Encode());
                            answer.commandResponse = false;
                            answer.info = reply;
                            raw->Send(EncodeFrame(answer));
                          },
                      .closed = [](std::uint8_t) {}});
    });
  });
  Recorder client;
  std::shared_ptr<Port> port;
  On([&] { port = Of(kA).Connect(kC, 2, 0, client.Callbacks()); });
  const std::uint64_t start = clock::NowMs();
  ASSERT_TRUE(WaitFor([&] { return !client.Codes().empty(); }, 120000, 500));
  EXPECT_EQ(client.Codes(), Codes{PortCode::kTimeout});
  EXPECT_GE(clock::NowMs() - start, Options{}.dlcAnswerMs);
  On([&] { raw.reset(); });
}

TEST_F(RfcommTest, TheSessionClosesWhenItsLastConnectionHasGoneAndReopensOnDemand) {
  Pair pair;
  Connect(pair, kB, kA, 13);
  On([&] { pair.client->Close(); });
  ASSERT_TRUE(WaitFor([&] { return pair.server->GetState() == Port::State::kListening; }));
  On([&] { EXPECT_EQ(Of(kA).Sessions(), 1u); });  // idle for a moment
  // The sessions end, and so do their L2CAP channels (their close crosses the air after).
  ASSERT_TRUE(WaitFor([&] { return Of(kA).Sessions() == 0 && Of(kB).Sessions() == 0; }, 10000));
  EXPECT_TRUE(WaitFor([&] { return air_.OpenChannels() == 0; }, 10000));

  // A connection asked for just as the idle session has sent DISC waits for its end, then goes
  // over a new session.
  Recorder secondListener, thirdSide;
  std::shared_ptr<Port> spare, again, third;
  Port::Callbacks callbacks{[&](PortCode code) {
                              if (code != PortCode::kPeerClosed) return;
                              // After the idle timer armed once this callback returns.
                              loop_.Post([&] {
                                loop_.After(Options{}.idleMs, [&] {
                                  third = Of(kA).Connect(kB, 13, 0, thirdSide.Callbacks());
                                });
                              });
                            },
                            {}};
  On([&] {
    spare = Of(kB).Listen(13, 0, secondListener.Callbacks());
    again = Of(kA).Connect(kB, 13, 0, callbacks);
  });
  ASSERT_TRUE(WaitFor([&] { return pair.server->GetState() == Port::State::kOpen; }));
  On([&] { pair.server->Close(); });
  ASSERT_TRUE(WaitFor([&] { return thirdSide.Connected(); }));
  On([&] {
    EXPECT_EQ(spare->Peer(), kA);
    EXPECT_EQ(Of(kA).Sessions(), 1u);
  });
}

TEST_F(RfcommTest, AChannelAskedForAgainAsItsConnectionClosesConnectsOnceTheOldOneHasWoundDown) {
  Pair pair;
  Connect(pair, kB, kA, 6);
  // The closed port's DLC waits for B's answer to DISC; the first port asked for meanwhile waits
  // for that end, a second one is turned away.
  Recorder again, meanwhile, duplicate;
  std::shared_ptr<Port> reopened, second, third;
  On([&] {
    pair.client->Close();
    reopened = Of(kA).Connect(kB, 6, 0, again.Callbacks());
    second = Of(kA).Connect(kB, 6, 0, meanwhile.Callbacks());
  });
  ASSERT_TRUE(WaitFor([&] { return !again.Codes().empty() && !meanwhile.Codes().empty(); }));
  EXPECT_EQ(again.Codes(), Codes{PortCode::kConnected});
  EXPECT_EQ(meanwhile.Codes(), Codes{PortCode::kInUse});
  EXPECT_EQ(pair.serverSide.Codes(), (Codes{PortCode::kConnected, PortCode::kPeerClosed, PortCode::kConnected}));
  // While a port holds the channel, it is in use.
  On([&] { third = Of(kA).Connect(kB, 6, 0, duplicate.Callbacks()); });
  ASSERT_TRUE(WaitFor([&] { return !duplicate.Codes().empty(); }));
  EXPECT_EQ(duplicate.Codes(), Codes{PortCode::kInUse});
  On([&] { EXPECT_EQ(reopened->GetState(), Port::State::kOpen); });
}

TEST_F(RfcommTest, ChannelNumbersAreAllocatedOnceAndSkipThoseListenedOn) {
  Recorder unused;
  On([&] {
    Rfcomm& rfcomm = Of(kA);
    auto listening = rfcomm.Listen(1, 0, unused.Callbacks());
    for (std::uint8_t expected = 2; expected <= 30; ++expected) EXPECT_EQ(rfcomm.AllocateChannel(), expected);
    EXPECT_EQ(rfcomm.AllocateChannel(), 0);
    rfcomm.FreeChannel(17);
    EXPECT_EQ(rfcomm.AllocateChannel(), 17);
    listening->Close();
    EXPECT_EQ(rfcomm.AllocateChannel(), 1);
  });
}

TEST_F(RfcommTest, StoppingTheLayerEndsItsConnections) {
  Pair pair;
  Connect(pair, kB, kA, 14);
  On([&] { Of(kB).Stop(); });
  ASSERT_TRUE(WaitFor([&] { return pair.clientSide.Codes().size() == 2; }));
  EXPECT_EQ(pair.serverSide.Codes().back(), PortCode::kStopped);
  EXPECT_EQ(pair.clientSide.Codes().back(), PortCode::kLinkLost);
}

}  // namespace
}  // namespace platform::radio::rfcomm::testing
