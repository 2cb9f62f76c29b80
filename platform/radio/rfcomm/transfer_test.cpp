// Data and signals over connected ports: bulk transfers both ways with credits running out and
// coming back, a reader that stops reading, modem signals and line status, the counts.
#include "platform/radio/rfcomm/rfcomm.h"

#include "platform/radio/rfcomm/rfcomm_fixture.h"

namespace platform::radio::rfcomm::testing {
namespace {

class TransferTest : public RfcommFixture {
 protected:
  // Machines whose ports grant few credits, on links whose queue never stops a writer first: a
  // short write is the credits running out.
  void UseFewCredits() {
    Options options;
    // Four credits let a writer send four frames before the peer must grant more.
    // AWriterStopsAtTheCreditsAReaderThatDoesNotReadHasGranted counts on this exact number.
    options.receiveCredits = 4;
    options.transmitLimit = 8 * 1024 * 1024;
    Add(kC, options);
    Add(kD, options);
  }
};

TEST_F(TransferTest, TenMegabytesEachWayArriveIntactWhileCreditsRunOutAndComeBack) {
  UseFewCredits();
  Pair pair;
  Connect(pair, kD, kC, 2);
  constexpr std::size_t kTotal = 10 * 1024 * 1024;
  Stream up(pair.client, pair.clientSide, kTotal);
  Stream down(pair.server, pair.serverSide, kTotal);
  // Pump is called once for each stream here. After that the test only waits, so the remaining
  // data has to be sent as the ports' events arrive.
  On([&] {
    up.Pump();
    down.Pump();
  });
  // Wait for both directions in full before comparing sums, which differ while bytes are still
  // under way. A Stream counts what its own port sends and receives, so what `up` sent is compared
  // with what `down` received, and the reverse.
  ASSERT_TRUE(WaitFor([&] { return up.received == kTotal && down.received == kTotal; }));
  EXPECT_EQ(up.sentSum.value, down.receivedSum.value);
  EXPECT_EQ(down.sentSum.value, up.receivedSum.value);
  EXPECT_GT(up.shortWrites, 0);
  EXPECT_GT(up.flowOn, 0);
  EXPECT_GT(down.shortWrites, 0);
  On([&] {
    // The counts are read before Close because they belong to the connection: a port that has gone
    // back to listening reports status 0 and no bytes.
    const ConnectionStats stats = pair.client->Stats();
    EXPECT_EQ(stats.status, 1u);
    EXPECT_EQ(stats.bytesSent, kTotal);
    EXPECT_EQ(stats.bytesReceived, kTotal);
    EXPECT_EQ(pair.client->DroppedFrames(), 0u);
    EXPECT_EQ(pair.server->DroppedFrames(), 0u);
    pair.client->Close();
    pair.server->Close();
  });
}

TEST_F(TransferTest, AWriterStopsAtTheCreditsAReaderThatDoesNotReadHasGranted) {
  UseFewCredits();
  Pair pair;
  Connect(pair, kD, kC, 3);
  // The most data one frame carries at the default MTU, which UseFewCredits leaves alone. The
  // exact multiples expected below depend on it.
  const std::size_t frame = Options{}.l2capMtu - kMaxFrameOverhead;
  std::size_t written = 0;
  // Running out of credits is not an error: Write still returns true, and `written` tells how much
  // of the ten frames was taken.
  On([&] { EXPECT_TRUE(pair.client->Write(Bytes(10 * frame, 0x5A), written)); });
  EXPECT_EQ(written, 4 * frame);  // four credits, four frames
  ASSERT_TRUE(WaitFor([&] { return pair.server->Available() == 4 * frame; }));
  On([&] {
    // Starts at 1 so that the 0 expected below can only come from Write setting it.
    std::size_t more = 1;
    EXPECT_TRUE(pair.client->Write(Bytes(10, 1), more));
    EXPECT_EQ(more, 0u);
    // Reading one frame is not yet worth a credit frame; reading all of them is.
    Bytes buffer(4 * frame);
    // Only one of the four waiting frames is read, so three stay in the receive buffer.
    EXPECT_EQ(pair.server->Read(std::span(buffer).first(frame)), frame);
  });
  ASSERT_TRUE(WaitFor([&] { return (pair.clientSide.Events() & kEventFlowOn) != 0; }));
  On([&] {
    std::size_t more = 0;
    EXPECT_TRUE(pair.client->Write(Bytes(10 * frame, 1), more));
    // One frame was read and one credit came back, so one of the ten frames offered is taken.
    EXPECT_EQ(more, frame);
    pair.server->DiscardReceived();
  });
}

TEST_F(TransferTest, ModemSignalsAndLineStatusReachThePeer) {
  Pair pair;
  Connect(pair, kB, kA, 5);
  // The opening exchange brought the defaults: DTR, RTS and DCD on.
  On([&] {
    EXPECT_EQ(pair.server->ModemStatusBits(), kStatusDsr | kStatusCts | kStatusRlsd);
    EXPECT_EQ(pair.client->ModemStatusBits(), kStatusDsr | kStatusCts | kStatusRlsd);
  });
  struct Case {
    std::uint8_t signals;
    std::uint8_t seen;
    std::uint32_t events;
  };
  // The rows depend on their order, as the events are the changes from the row before. The first
  // adds RI to the default DTR, RTS and DCD, so only the ring event is due; the next drops DTR,
  // which the peer sees as DSR. The last drops DCD and RI together and expects both events at
  // once.
  const Case cases[] = {
      {kSignalDtr | kSignalRts | kSignalDcd | kSignalRi, kStatusDsr | kStatusCts | kStatusRlsd | kStatusRing,
       kEventRing},
      {kSignalRts | kSignalDcd | kSignalRi, kStatusCts | kStatusRlsd | kStatusRing, kEventDsr},
      {kSignalDcd | kSignalRi, kStatusRlsd | kStatusRing, kEventCts},
      {0, 0, kEventRlsd | kEventRing},
  };
  for (const Case& c : cases) {
    On([&] {
      // Clearing in the same call that sets the signals keeps an earlier row's events from ending
      // the wait below or spoiling the exact comparison.
      pair.serverSide.ClearEvents();
      pair.client->SetSignals(c.signals);
    });
    ASSERT_TRUE(WaitFor([&] { return pair.serverSide.Events() != 0; }));
    On([&] {
      EXPECT_EQ(pair.server->ModemStatusBits(), c.seen);
      EXPECT_EQ(pair.serverSide.Events(), c.events);
    });
  }
  On([&] {
    pair.clientSide.ClearEvents();
    EXPECT_TRUE(pair.server->SendLineStatus(kLineParity | kLineFraming));
  });
  ASSERT_TRUE(WaitFor([&] { return (pair.clientSide.Events() & kEventErr) != 0; }));
  On([&] {
    EXPECT_EQ(pair.client->TakeLineErrors(), kLineParity | kLineFraming);
    // Taking the errors also clears them, so a second call finds none.
    EXPECT_EQ(pair.client->TakeLineErrors(), 0);
  });
}

TEST_F(TransferTest, StatisticsCountBytesAndSecondsOfTheConnectionOnly) {
  Pair pair;
  Connect(pair, kB, kA, 6);
  On([&] {
    std::size_t written = 0;
    pair.client->Write(Bytes(1234, 1), written);
  });
  ASSERT_TRUE(WaitFor([&] { return pair.server->Available() == 1234; }));
  // 3500 ms make three whole seconds. The check below is a lower bound, so further clock movement
  // does no harm.
  clock_.Advance(3500);
  On([&] {
    const ConnectionStats client = pair.client->Stats();
    EXPECT_EQ(client.bytesSent, 1234u);
    EXPECT_EQ(client.bytesReceived, 0u);
    EXPECT_GE(client.secondsConnected, 3u);
    EXPECT_EQ(pair.server->Stats().bytesReceived, 1234u);
    pair.client->Close();
  });
  // Only the client closes; the server port must return to listening by itself, and its counts are
  // read after that.
  ASSERT_TRUE(WaitFor([&] { return pair.server->GetState() == Port::State::kListening; }));
  On([&] {
    const ConnectionStats after = pair.server->Stats();
    EXPECT_EQ(after.status, 0u);
    EXPECT_EQ(after.bytesReceived, 0u);
  });
}

}  // namespace
}  // namespace platform::radio::rfcomm::testing
