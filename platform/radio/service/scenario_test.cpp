// Two machines on one served air, each with its own radio service process, driven through the
// client library the way the faces will drive them.
#include "platform/radio/service/service_test_support.h"

namespace platform::radio::service::testing {
namespace {

TEST_F(TwoMachines, InquiryFindsTheOtherRadioWithItsClassAndName) {
  std::vector<FoundDevice> found;
  ASSERT_EQ(alpha_->Inquiry(2, 0, &found), ERROR_SUCCESS);
  // Looks for B by address, since the inquiry may list other radios too.
  auto bravo = std::find_if(found.begin(), found.end(), [&](const FoundDevice& d) { return d.address == bravoAddr_; });
  ASSERT_NE(bravo, found.end());
  // Differs from kDefaultClassOfDevice (0x10010C), so a service that ignored its configured class
  // would fail here.
  EXPECT_EQ(bravo->classOfDevice, 0x5A020Cu);
  // Starts as a failure value, so a call that reported success without filling in the status would
  // be caught below.
  std::uint8_t status = 0xFF;
  std::string name;
  ASSERT_EQ(alpha_->RemoteName(bravoAddr_, &status, &name), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(name, "Bravo");
}

TEST_F(TwoMachines, PinPairingSucceedsWithTheRightPinAndFailsWithTheWrongOne) {
  PinAnswerer answerer(*bravo_, "2468");
  std::uint8_t status = 0xFF;
  // The request itself succeeds even when pairing fails; the outcome is in the status. The wrong
  // PIN goes first, so the second Bond also shows that a failed attempt leaves the two radios able
  // to pair.
  ASSERT_EQ(alpha_->Bond(bravoAddr_, "1357", &status), ERROR_SUCCESS);
  EXPECT_NE(status, 0) << "a wrong PIN paired";
  ASSERT_EQ(alpha_->Bond(bravoAddr_, "2468", &status), ERROR_SUCCESS);
  EXPECT_EQ(status, 0);
  // B has to be asked anew for each of the two attempts; more questions than that are allowed.
  EXPECT_GE(answerer.asked(), 2);
  // The new key was kept where the configuration reads it (the registry of A's machine).
  SetMachineRoot(a_.root());
  HKEY key = nullptr;
  // Shows only that the key exists in A's registry, not what it holds. An EXPECT lets the test go
  // on to the close, which is why the handle is checked for null first.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\BTConfig\\LinkKeys", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  if (key) RegCloseKey(key);
}

TEST_F(TwoMachines, AnRfcommChannelCarriesTenMegabytesBothWaysWithModemSignalsAndCredits) {
  std::uint32_t client = 0, server = 0;
  std::uint8_t channel = 0;
  ConnectPorts(&client, &server, &channel);

  // Each pump holds one end of the connection: it writes its own pattern there and reads what the
  // other end wrote. The seeds differ so that bytes handed back to their own sender would not
  // match.
  PortPump up{*alpha_, client, Pattern(kTenMegabytes, 1)};
  PortPump down{*bravo_, server, Pattern(kTenMegabytes, 2)};
  // Both directions are written and read at the same time, three threads plus this one. The
  // readers have to drain while the writers run, because a writer gets new credits only as the
  // other side takes data.
  std::thread upWriter([&] { up.Write(); });
  std::thread downWriter([&] { down.Write(); });
  std::thread upReader([&] { down.Read(kTenMegabytes); });
  up.Read(kTenMegabytes);
  upWriter.join();
  downWriter.join();
  upReader.join();
  // Asserted only after the joins: an ASSERT returns from the test, and destroying a thread that
  // is still joinable would terminate the process.
  ASSERT_FALSE(up.failed || down.failed);
  // Compared crosswise, as what the up pump sent at A is what the down pump received at B.
  EXPECT_EQ(up.sent.value, down.received.value);
  EXPECT_EQ(down.sent.value, up.received.value);
  // The writers ran out of credits (short counts) and went on when credits came back.
  EXPECT_GT(up.shortWrites + down.shortWrites, 0);

  // A keeps RTS and drops DTR: B hears DSR change, and sees CTS on and DSR off. The changes B
  // heard when the connection opened (CTS and DSR coming on) are taken first, or they would be
  // taken for this one.
  PortEvent event;
  // A timeout of 0 takes what is already pending without waiting for more.
  ASSERT_EQ(bravo_->PortWait(server, rfcomm::kEventCts | rfcomm::kEventDsr, 0, &event), ERROR_SUCCESS);
  // The call sets the whole signal state, so naming RTS alone is what drops DTR. A's RTS appears
  // at B as CTS, and A's DTR as DSR.
  ASSERT_EQ(alpha_->PortSetSignals(client, rfcomm::kSignalRts), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->PortWait(server, rfcomm::kEventCts | rfcomm::kEventDsr, kWaitMs, &event), ERROR_SUCCESS);
  // Exact equality, not a bit test: CTS did not change, so it must not be reported along with DSR.
  EXPECT_EQ(event.events, rfcomm::kEventDsr);
  PortStatus status;
  ASSERT_EQ(bravo_->PortGetStatus(server, &status), ERROR_SUCCESS);
  EXPECT_EQ(status.peerModemBits & (rfcomm::kStatusCts | rfcomm::kStatusDsr), rfcomm::kStatusCts);
}

TEST_F(TwoMachines, AnL2capChannelCarriesTenMegabytesBothWays) {
  std::uint32_t listener = 0;
  std::uint16_t psm = 0;
  // Passing PSM 0 leaves the choice to the service, which returns the one it allocated; A then
  // connects to that number.
  ASSERT_EQ(bravo_->L2capListen(0, 4096, &listener, &psm), ERROR_SUCCESS);
  ASSERT_NE(psm, 0);
  std::uint16_t result = 0xFFFF;
  std::uint32_t client = 0, server = 0;
  ASSERT_EQ(alpha_->L2capOpen(bravoAddr_, psm, 4096, &result, &client), ERROR_SUCCESS);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(bravo_->L2capAccept(listener, kWaitMs, &server), ERROR_SUCCESS);
  // The handle is checked as well as the status, since the call can succeed without having a
  // channel to hand over.
  ASSERT_NE(server, 0u);
  L2capChannelInfo info;
  ASSERT_EQ(alpha_->L2capGetInfo(client, &info), ERROR_SUCCESS);
  EXPECT_EQ(info.peerMtu, 4096);
  EXPECT_EQ(info.peer, bravoAddr_);

  // One direction of the transfer. The sending thread alone touches sent and the receiving thread
  // alone touches received, so only the failure flag has to be atomic.
  struct Flow {
    RadioClient& from;
    std::uint32_t fromChannel;
    RadioClient& to;
    std::uint32_t toChannel;
    Bytes data;
    Checksum sent, received;
    std::atomic<bool> failed = false;  // either side's thread gives up on the other's failure
  };
  Flow up{*alpha_, client, *bravo_, server, Pattern(kTenMegabytes, 3)};
  Flow down{*bravo_, server, *alpha_, client, Pattern(kTenMegabytes, 4)};
  // Cuts the data into SDUs of 4096 bytes, the MTU both ends were opened with, and lets the last
  // one be shorter: 10000 bytes would go as 4096, 4096 and 1808. An SDU that was not queued counts
  // as a failure, because the receiver would otherwise wait for bytes that never come.
  auto send = [](Flow& flow) {
    for (std::size_t offset = 0; offset < flow.data.size() && !flow.failed; offset += 4096) {
      auto sdu = ByteSpan(flow.data).subspan(offset, std::min<std::size_t>(4096, flow.data.size() - offset));
      bool queued = false;
      if (flow.from.L2capSend(flow.fromChannel, sdu, &queued) != ERROR_SUCCESS || !queued) flow.failed = true;
      flow.sent.Add(sdu);
    }
  };
  auto receive = [](Flow& flow) {
    std::size_t got = 0;
    // Ends on the byte count, not on a number of SDUs. If nothing arrives within kWaitMs the flag
    // is set, which ends this loop and the sender's as well.
    while (got < flow.data.size() && !flow.failed) {
      bool any = false;
      Bytes sdu;
      if (flow.to.L2capReceive(flow.toChannel, kWaitMs, &any, &sdu) != ERROR_SUCCESS || !any) flow.failed = true;
      flow.received.Add(sdu);
      got += sdu.size();
    }
  };
  std::thread t1([&] { send(up); });
  std::thread t2([&] { send(down); });
  std::thread t3([&] { receive(up); });
  // The fourth role runs on the test's own thread; all four must be under way together so that
  // neither direction can block the other.
  receive(down);
  t1.join();
  t2.join();
  t3.join();
  ASSERT_FALSE(up.failed || down.failed);
  EXPECT_EQ(up.sent.value, up.received.value);
  EXPECT_EQ(down.sent.value, down.received.value);
}

TEST_F(TwoMachines, SdpSearchWithContinuationReturnsTheOtherMachinesRecords) {
  // Enough records with long names to push the combined answer past one PDU, which is what forces
  // the client to ask for the continuation.
  constexpr int kRecords = 24;
  for (int i = 0; i < kRecords; ++i) {
    std::uint32_t record = 0;
    const auto raw = sdp::testing::SerialRecord(0x1101, static_cast<std::uint8_t>(i + 1),
                                                "Serial Port with a rather long name " + std::to_string(i));
    ASSERT_EQ(bravo_->SdpAddRecord(raw, &record), ERROR_SUCCESS);
  }
  std::uint8_t status = 0xFF;
  Bytes raw;
  ASSERT_EQ(alpha_->SdpSearchAttributes(bravoAddr_, {sdp::Uuid::From16(0x1101)}, {sdp::kAllAttributes}, &status, &raw),
            ERROR_SUCCESS);
  ASSERT_EQ(status, 0);
  // Guards the test itself: with a smaller answer everything below could pass without any
  // continuation having taken place.
  EXPECT_GT(raw.size(), kL2capDefaultMtu) << "the answer fits one PDU: no continuation was needed";
  // SDP stores text as plain bytes inside its elements, so the names can be searched for in the
  // raw answer without decoding it.
  const std::string text(raw.begin(), raw.end());
  for (int i = 0; i < kRecords; ++i)
    EXPECT_NE(text.find("rather long name " + std::to_string(i)), std::string::npos) << i;
}

TEST_F(TwoMachines, AScoLinkCarriesVoiceFrames) {
  std::uint8_t status = 0xFF;
  std::uint32_t alphaSco = 0, bravoSco = 0;
  ASSERT_EQ(alpha_->ScoConnect(bravoAddr_, &status, &alphaSco), ERROR_SUCCESS);
  ASSERT_EQ(status, 0);
  // A's connect has already completed by now, so B takes over a link that was accepted before
  // anyone asked for it.
  ASSERT_EQ(bravo_->ScoAccept(kWaitMs, &bravoSco), ERROR_SUCCESS);
  ASSERT_NE(bravoSco, 0u);
  // Voice is a stream: the controller carries it in packets of its own size.
  auto carry = [](RadioClient& from, std::uint32_t fromLink, RadioClient& to, std::uint32_t toLink,
                  std::uint32_t seed) {
    // 960 bytes in pieces of 48 make 20 sends.
    const Bytes voice = Pattern(960, seed);
    for (std::size_t offset = 0; offset < voice.size(); offset += 48)
      ASSERT_EQ(from.ScoSend(fromLink, ByteSpan(voice).subspan(offset, 48)), ERROR_SUCCESS);
    Bytes heard;
    // Pieces are joined until 960 bytes are there, because received frames need not have the
    // boundaries of the sent ones. An ASSERT in here leaves only the lambda, so the other
    // direction is still tried after a failure.
    while (heard.size() < voice.size()) {
      bool got = false;
      Bytes frame;
      ASSERT_EQ(to.ScoReceive(toLink, kWaitMs, &got, &frame), ERROR_SUCCESS);
      ASSERT_TRUE(got);
      heard.insert(heard.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(heard, voice);
  };
  carry(*alpha_, alphaSco, *bravo_, bravoSco, 1);
  carry(*bravo_, bravoSco, *alpha_, alphaSco, 2);
}

// The radio's voice parameters: values every radio refuses are refused at once; B's set air
// coding rules the links B accepts from then on.
TEST_F(TwoMachines, TheVoiceParametersRuleTheLinksThatFollow) {
  // The valid base from which the other sets are made by changing one field, so a refusal can only
  // come from that field.
  const VoiceParameters cvsd{8000, 8000, 0xFFFF, 0x0060, 0xFF, 0x003F};
  VoiceParameters noPackets = cvsd;
  noPackets.packetTypes = 0x0380;  // "may not use" bits only
  VoiceParameters wideVoice = cvsd;
  wideVoice.voiceSetting = 0x0400;
  EXPECT_EQ(bravo_->ScoParameters(noPackets), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(bravo_->ScoParameters(wideVoice), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  VoiceParameters transparent = cvsd;
  // The low two bits of the voice setting choose the air coding: 0 in 0x0060 is CVSD, 3 in 0x0063
  // is transparent.
  transparent.voiceSetting = 0x0063;
  // Transparent comes first and A's link is refused; putting CVSD back then lets the same request
  // through, which shows that the latest setting rules and that the refusal left nothing behind.
  for (const auto& [parameters, expected] : {std::pair{transparent, std::uint8_t{0x20}}, std::pair{cvsd, std::uint8_t{0}}}) {
    SCOPED_TRACE(parameters.voiceSetting);
    ASSERT_EQ(bravo_->ScoParameters(parameters), ERROR_SUCCESS);
    std::uint8_t status = 0xFF;
    std::uint32_t link = 0;
    // A refused link is still a successful request; the refusal is in the status.
    ASSERT_EQ(alpha_->ScoConnect(bravoAddr_, &status, &link), ERROR_SUCCESS);
    EXPECT_EQ(status, expected);
    // Only the CVSD round is expected to give a handle, and it is closed so that no link outlives
    // its round.
    if (link) {
      EXPECT_EQ(alpha_->Close(link), ERROR_SUCCESS);
    }
  }
}

TEST_F(TwoMachines, KillingOneMachinesServiceDropsTheOthersLinks) {
  std::uint32_t client = 0, server = 0;
  std::uint8_t channel = 0;
  ConnectPorts(&client, &server, &channel);
  std::uint32_t sco = 0;
  std::uint8_t status = 0xFF;
  ASSERT_EQ(alpha_->ScoConnect(bravoAddr_, &status, &sco), ERROR_SUCCESS);

  const pid_t bravoPid = bravo_->ServicePid();
  ASSERT_GT(bravoPid, 0);
  // SIGKILL gives B's service no chance to close its links, so A has to notice the loss by itself.
  // The pid was fetched beforehand because it comes from the service being killed.
  platform::testing::EndServiceAndWait(bravoPid, SIGKILL);
  bravo_.reset();

  PortEvent event;
  ASSERT_EQ(alpha_->PortWait(client, rfcomm::kEventConnectionLost, kWaitMs, &event), ERROR_SUCCESS);
  EXPECT_TRUE(event.events & rfcomm::kEventConnectionLost);
  // The event bit and the management code may come in separate answers. If the first had no code,
  // a second wait with an empty mask collects it.
  if (!event.code) {
    ASSERT_EQ(alpha_->PortWait(client, 0, kWaitMs, &event), ERROR_SUCCESS);
  }
  ASSERT_TRUE(event.code) << "no management code";
  EXPECT_EQ(*event.code, static_cast<std::uint32_t>(rfcomm::PortCode::kLinkLost));
  EXPECT_EQ(event.state, PortState::kClosed);
  bool got = true;
  Bytes voice;
  // A lost link must be reported as an error, which sets it apart from a wait in which no voice
  // came.
  EXPECT_EQ(alpha_->ScoReceive(sco, kWaitMs, &got, &voice), ERROR_BROKEN_PIPE);
  std::vector<LinkSummary> links;
  // The port and SCO checks cover the channels; this one shows that the link beneath them is gone
  // as well.
  ASSERT_EQ(alpha_->Links(&links), ERROR_SUCCESS);
  EXPECT_TRUE(links.empty());
}

TEST_F(TwoMachines, AServiceThatAsksForAuthorisationWaitsForTheApplicationsAnswer) {
  std::uint8_t channel = 0;
  ASSERT_EQ(bravo_->AllocateChannel(&channel), ERROR_SUCCESS);
  // The rule is tied to the allocated channel and set before the port listens, so no connection
  // can arrive ahead of it.
  ASSERT_EQ(bravo_->SetSecurityLevel(false, 7, sec::kInAuthorize, kPsmRfcomm, sec::kProtoRfcomm, channel, "Guarded"),
            ERROR_SUCCESS);
  // Registered before A connects, so that there is a process to put the question to.
  ASSERT_EQ(bravo_->RegisterSecurityApplication(), ERROR_SUCCESS);
  std::uint32_t server = 0, client = 0;
  ASSERT_EQ(bravo_->PortListen(channel, &server), ERROR_SUCCESS);
  // Returns while the connection is still being made, which is why the test can go on to answer
  // the question that holds it up.
  ASSERT_EQ(alpha_->PortConnect(bravoAddr_, channel, &client), ERROR_SUCCESS);

  SecurityQuestion question;
  ASSERT_EQ(bravo_->WaitSecurityQuestion(kWaitMs, &question), ERROR_SUCCESS);
  ASSERT_EQ(question.kind, SecurityQuestion::kAuthorization);
  EXPECT_EQ(question.peer, alphaAddr_);
  EXPECT_EQ(question.serviceId, 7);
  // Nothing is connected while the question is open.
  PortEvent event;
  // The wait runs out after 300 ms and still returns success; the missing code and the state show
  // that nothing happened.
  ASSERT_EQ(alpha_->PortWait(client, 0, 300, &event), ERROR_SUCCESS);
  EXPECT_FALSE(event.code);
  EXPECT_EQ(event.state, PortState::kConnecting);

  bool waited = false;
  ASSERT_EQ(bravo_->Authorize(alphaAddr_, sec::kAccepted, 0, &waited), ERROR_SUCCESS);
  // Tells that the answer met a question that was really open for this peer.
  EXPECT_TRUE(waited);
  ExpectConnected(*alpha_, client);
  ExpectConnected(*bravo_, server);
}

// A process that dies: its listening server port and channel are given up at once.
// Another process of machine A (here: another connection naming this process) reads and closes
// A's port only when it names the owner, the handle and the peer together.
TEST_F(TwoMachines, AnotherProcessReachesAPortOnlyByItsOwnerHandleAndPeer) {
  std::uint32_t client = 0, server = 0;
  std::uint8_t channel = 0;
  ConnectPorts(&client, &server, &channel);
  // A second connection of the same process. The service knows its clients by pid, so this process
  // is the owner to be named.
  auto other = RadioClient::Attach(ServiceSocketPath(a_.root()));
  ASSERT_NE(other, nullptr);
  const auto self = static_cast<std::uint32_t>(getpid());
  BdAddr stranger = bravoAddr_;
  // Flipping one bit gives an address that differs from B's as little as possible, so a partial
  // comparison would be caught.
  stranger.bytes[5] ^= 1;
  struct Case {
    const char* what;
    std::uint32_t owner, handle;
    BdAddr peer;
    DWORD status;
  };
  // The first row matches in full; each of the others changes exactly one of the three values, so
  // each check is proved on its own.
  const Case cases[] = {
      {"all three", self, client, bravoAddr_, ERROR_SUCCESS},
      {"another owner", self + 1, client, bravoAddr_, ERROR_NOT_FOUND},
      {"another handle", self, client + 1000, bravoAddr_, ERROR_NOT_FOUND},
      {"another peer", self, client, stranger, ERROR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PortConnection connection;
    EXPECT_EQ(other->ForeignPortConnection(c.owner, c.handle, c.peer, &connection), c.status);
    // Every close in the loop must miss. The matching row therefore names owner + 1, or it would
    // close the port that the later rows still need; the other rows are already wrong as they
    // stand.
    EXPECT_EQ(other->ForeignPortClose(c.owner + (c.status == ERROR_SUCCESS ? 1 : 0), c.handle, c.peer),
              ERROR_NOT_FOUND);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(connection.peer, bravoAddr_);
      EXPECT_EQ(connection.connected, 1u);
    }
  }
  // Now all three values match. The proof is at the far end, where B loses the connection.
  ASSERT_EQ(other->ForeignPortClose(self, client, bravoAddr_), ERROR_SUCCESS);
  PortEvent event;
  ASSERT_EQ(bravo_->PortWait(server, rfcomm::kEventConnectionLost, kWaitMs, &event), ERROR_SUCCESS);
}

TEST_F(TwoMachines, ADeadProcesssHandlesAreClosed) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const auto socket = ServiceSocketPath(b_.root());
  const pid_t child = fork();
  if (child == 0) {
    // Attached after the fork, so the service sees the child's own pid and not the parent's.
    auto client = RadioClient::Attach(socket);
    std::uint8_t channel = 0;
    std::uint32_t port = 0;
    // _exit skips the exit handlers and buffered output copied from the test process.
    if (client->AllocateChannel(&channel) != ERROR_SUCCESS || client->PortListen(channel, &port) != ERROR_SUCCESS)
      _exit(1);
    // Sent only once the port is listening, so the parent cannot connect too early.
    [[maybe_unused]] auto n = write(pipeFds[1], &channel, 1);
    for (;;) pause();
  }
  // With the parent's write end closed, a child that fails early makes the read below return 0
  // instead of blocking forever.
  close(pipeFds[1]);
  std::uint8_t channel = 0;
  ASSERT_EQ(read(pipeFds[0], &channel, 1), 1);
  close(pipeFds[0]);

  // While it lives, A reaches its port.
  std::uint32_t client = 0;
  ASSERT_EQ(alpha_->PortConnect(bravoAddr_, channel, &client), ERROR_SUCCESS);
  ExpectConnected(*alpha_, client);

  // The child cannot close anything itself after SIGKILL, so whatever is released must be the
  // service's doing.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  PortEvent event;
  // Waiting for the loss first keeps the allocation below from running before the service has
  // dealt with the child's death.
  ASSERT_EQ(alpha_->PortWait(client, rfcomm::kEventConnectionLost, kWaitMs, &event), ERROR_SUCCESS);
  // The channel is free again: the next allocation gets it.
  std::uint8_t again = 0;
  ASSERT_EQ(bravo_->AllocateChannel(&again), ERROR_SUCCESS);
  EXPECT_EQ(again, channel);
}

}  // namespace
}  // namespace platform::radio::service::testing

namespace platform::radio::service::testing {
namespace {

// A client speaking nonsense gets the protocol's errors (or its connection closed) and everybody
// else goes on being served.
TEST_F(TwoMachines, NonsenseFromAClientIsAnsweredWithErrors) {
  // Speaks to the socket directly, because the client library would not send such frames.
  const int fd = ConnectLocalSocket(ServiceSocketPath(b_.root()));
  ASSERT_GE(fd, 0);
  struct Case {
    const char* what;
    Bytes frame;
    DWORD status;
  };
  // The second row is a frame of length 1, too short to hold a request code. The run in the fifth
  // claims 0xFFFF bytes with a single one following. 31 is just past RFCOMM's last channel, 30,
  // and the handle bytes read as 0x11223344, little-endian. The last row is well formed, so it is
  // refused for what it asks and not for its shape.
  const Case cases[] = {
      {"unknown request", MakeRequest(static_cast<Request>(0x7777), {}), ERROR_INVALID_FUNCTION},
      {"no request code", Bytes{1, 0, 0, 0, 0x16}, ERROR_INVALID_DATA},
      {"truncated fields", MakeRequest(Request::kPortConnect, Bytes{1, 2, 3}), ERROR_INVALID_PARAMETER},
      {"trailing bytes", MakeRequest(Request::kLocalInfo, Bytes{0}), ERROR_INVALID_PARAMETER},
      {"run longer than the frame", MakeRequest(Request::kSdpAddRecord, Bytes{0xFF, 0xFF, 0, 0, 1}),
       ERROR_INVALID_PARAMETER},
      {"channel out of range", MakeRequest(Request::kPortListen, Bytes{31}), ERROR_INVALID_PARAMETER},
      {"handle never issued", MakeRequest(Request::kPortRead, Bytes{0x44, 0x33, 0x22, 0x11, 0, 1, 0, 0}),
       ERROR_INVALID_HANDLE},
      {"free a channel not ours", MakeRequest(Request::kFreeChannel, Bytes{5}), ERROR_INVALID_HANDLE},
      {"answer a question unasked", MakeRequest(Request::kAuthorize, Bytes(6 + 1 + 8)), ERROR_ACCESS_DENIED},
  };
  // All cases share one connection, so each answer also shows that the errors before it did not
  // end the connection.
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFrame(fd, c.frame)) << c.what;
    Bytes body;
    ASSERT_TRUE(ReadFrame(fd, body)) << c.what;
    auto answer = ParseAnswer(body);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, c.status) << c.what;
  }
  // Handles belong to the process, whichever of its connections made them.
  std::uint32_t port = 0;
  // Made through the library's connection but read through the raw one; both have this process's
  // pid, so the handle is found. There is nothing to read, and that is still a success.
  ASSERT_EQ(bravo_->PortListen(3, &port), ERROR_SUCCESS);
  FieldWriter read;
  read.U32(port).U32(16);
  ASSERT_TRUE(WriteFrame(fd, MakeRequest(Request::kPortRead, read.bytes())));
  Bytes body;
  ASSERT_TRUE(ReadFrame(fd, body));
  EXPECT_EQ(ParseAnswer(body)->status, ERROR_SUCCESS);

  // A frame over the limit ends that connection only.
  const Bytes huge{0xFF, 0xFF, 0xFF, 0x7F};
  // The four bytes are a little-endian length of 0x7FFFFFFF with no body behind them: the service
  // has to give up on the length alone.
  ASSERT_TRUE(WriteFrame(fd, huge));
  EXPECT_FALSE(ReadFrame(fd, body));
  close(fd);
  LocalDevice device;
  // Asked over another connection of the same process, which must have outlived the one just
  // ended.
  EXPECT_EQ(bravo_->LocalInfo(&device), ERROR_SUCCESS);
}

}  // namespace
}  // namespace platform::radio::service::testing

namespace platform::radio::service::testing {
namespace {

// The capture a machine's service writes when its setting asks decodes cleanly.
class CapturedMachines : public TwoMachines {
 protected:
  // The setting has to be in place before A's service opens its stack, as the decision to capture
  // is taken once, when the link is made.
  void ConfigureAlpha() override {
    capture_ = a_.root() / "alpha.btsnoop";
    capture::SetMachineCaptureSetting(capture_);
  }
  std::filesystem::path capture_;
};

TEST_F(CapturedMachines, TheCaptureOfARunDecodesInBtmon) {
  std::uint8_t status = 0xFF;
  Bytes raw;
  std::uint32_t record = 0;
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1101, 2, "Captured"), &record), ERROR_SUCCESS);
  // Produces the SDP traffic looked for at the end; the port connection that follows produces the
  // RFCOMM traffic.
  ASSERT_EQ(alpha_->SdpSearchAttributes(bravoAddr_, {sdp::Uuid::From16(0x1101)}, {sdp::kAllAttributes}, &status, &raw),
            ERROR_SUCCESS);
  std::uint32_t client = 0, server = 0;
  std::uint8_t channel = 0;
  ConnectPorts(&client, &server, &channel);
  std::uint32_t written = 0;
  ASSERT_EQ(alpha_->PortWrite(client, Pattern(2000, 9), &written), ERROR_SUCCESS);
  PortEvent event;
  // Waits for the data to reach B before A closes, so the payload has crossed the link while the
  // capture runs.
  ASSERT_EQ(bravo_->PortWait(server, rfcomm::kEventRxChar, kWaitMs, &event), ERROR_SUCCESS);
  ASSERT_EQ(alpha_->Close(client), ERROR_SUCCESS);
  // With an empty mask, this waits for the port's own news, here the end of the connection.
  ASSERT_EQ(bravo_->PortWait(server, 0, kWaitMs, &event), ERROR_SUCCESS);
  // The service ends and closes its capture.
  platform::testing::EndServiceAndWait(alpha_->ServicePid(), SIGTERM);
  alpha_.reset();
  // Decoded only after the service has ended, when nothing is still being written to the file.
  const std::string decoded = capture::ExpectBtmonDecodes(capture_);
  // Both names must turn up, so a capture holding nothing above the basic link traffic would not
  // pass.
  EXPECT_NE(decoded.find("RFCOMM"), std::string::npos);
  EXPECT_NE(decoded.find("SDP"), std::string::npos);
}

}  // namespace
}  // namespace platform::radio::service::testing
