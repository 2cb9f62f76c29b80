// liblorrin.so against a raw peer that speaks malformed OBEX (lorrin_bad_peer.py) through the
// radio service's TCP bridge: as a client of A's server through an outward bridge, and as a server
// behind an inward bridge for B's client. Each bad packet gets its status or ends the link, the
// engine reads nothing past the data (the hosts run under the sanitizers), and afterwards the
// engine still serves a well-behaved peer. Real clock: every wait is for a line.
#include <gtest/gtest.h>

#include <string>

#include "application/library/ftp/obex/lorrin_hosts_support.h"
#include "platform/radio/service/bridged_peers.h"

namespace lorrin::testing {
namespace {

namespace fs = std::filesystem;
namespace bridged = platform::radio::bridged;

class BadObexPeer : public ObexHosts {
 protected:
  void SetUp() override {
    ObexHosts::SetUp();
    if (HasFatalFailure()) return;
    pinFile_ = BridgePinFile();
  }

  std::unique_ptr<ChildProcess> StartPeer(const std::vector<std::string>& mode, const std::string& ready) {
    std::vector<std::string> argv{"/usr/bin/python3", LORRIN_BAD_PEER};
    argv.insert(argv.end(), mode.begin(), mode.end());
    std::string error;
    auto peer = ChildProcess::Start(argv, {}, &error);
    EXPECT_TRUE(peer) << error;
    if (peer) {
      EXPECT_TRUE(peer->WaitLine(ready, kReadyMs)) << peer->Describe();
    }
    return peer;
  }

  // What the peer saw of one case.
  std::string RunCase(ChildProcess& peer, const std::string& name) {
    EXPECT_TRUE(peer.WriteLine(name));
    const auto seen = peer.WaitLine("case " + name + ": ", kTransferMs);
    EXPECT_TRUE(seen) << name << "\n" << peer.Describe();
    return seen.value_or("");
  }

  fs::path pinFile_;
};

TEST_F(BadObexPeer, TheServerAnswersOrEndsTheLinkAndServesOn) {
  WriteRandom(Served() / "big.bin", 1000, 3);
  Ask(*alpha_, "obex server C:\\srv", "obex server 0");
  const std::uint8_t channel = AlphasFileTransferChannel();
  ASSERT_NE(channel, 0);
  std::string error;
  auto bridge = bridged::StartOutwardBridge(platform::radio::BdAddr::Parse(alphaAddress_).value(), channel, &error,
                                            pinFile_);
  ASSERT_TRUE(bridge.process) << error;
  auto peer = StartPeer({"client", std::to_string(bridge.tcpPort)}, "ready");
  ASSERT_TRUE(peer);

  const struct {
    const char* name;
    const char* seen;
  } cases[] = {
      {"short-length", "closed"},                   // a length below the packet's prefix
      {"header-past-packet", "closed"},             // a header longer than its packet
      {"header-below-three", "closed"},             // a header length of 2
      {"opcode-within-operation", "0x90 closed"},   // a GET inside a PUT
      {"non-final-connect", "0xC0 0xA0"},           // refused; the link serves on
      {"unknown-connection-id", "0xD3 0xA0"},       // no target in that slot
      {"truncated", "sent"},                        // the peer leaves within a packet
      {"max-packet-zero", "0xA0 0xA0 body 1000 largest 255 0xA0"},  // held to OBEX's smallest packet
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunCase(*peer, c.name), c.seen) << c.name << "\n" << alpha_->Output() << "\n" << bridge.process->Describe();
    // The server is free for the next channel once it has seen this one close.
    Expect(*alpha_, "obse 2", kTransferMs);
  }

  // A well-behaved client is served as before.
  ConnectTo(alphaAddress_);
  Request("get big.bin C:\\files\\big.bin", "obce 4 reason 32");
  EXPECT_EQ(Contents(BravoFiles() / "big.bin"), Contents(Served() / "big.bin"));
  Request("disconnect", "obce 4 reason 32");
}

TEST_F(BadObexPeer, TheClientEndsTheRequestAndConnectsOn) {
  WriteRandom(BravoFiles() / "small.bin", 1000, 4);
  auto peer = StartPeer({"server"}, "tcp ");
  ASSERT_TRUE(peer);
  const std::string port = peer->Output().substr(peer->Output().find("tcp ") + 4);
  std::string error;
  auto bridge = bridged::StartInwardBridge("ftp", static_cast<std::uint16_t>(std::stoul(port)), &error, pinFile_);
  ASSERT_TRUE(bridge.process) << error;
  const std::string device = Ask(*bravo_, "device " + bridge.address.ToString(), "device ");

  // Answers to CONNECT that end the link: the request ends as a lost link (reason 0x80).
  for (const char* name : {"not-final", "short-length", "header-past-packet", "header-below-three"}) {
    SCOPED_TRACE(name);
    Ask(*peer, name, std::string("armed ") + name);
    Ask(*bravo_, "obex client " + device, "obex client 2");
    Expect(*bravo_, "obce 1", kTransferMs);
    Ask(*bravo_, "obex connect", "obex request 2");
    Expect(*bravo_, "obce 5 reason 128", kTransferMs);
    EXPECT_EQ(peer->WaitLine(std::string("case ") + name + ": ", kTransferMs).value_or(""), "0x80 closed")
        << peer->Describe();
  }

  // A maximum packet of 0 counts as 255: the PUT goes in packets of at most 255 bytes.
  Ask(*peer, "max-packet-zero", "armed max-packet-zero");
  Ask(*bravo_, "obex client " + device, "obex client 2");
  Expect(*bravo_, "obce 1", kTransferMs);
  Ask(*bravo_, "obex connect", "obex request 2");
  Expect(*bravo_, "obce 4 reason 32", kTransferMs);
  Request("put C:\\files\\small.bin small.bin", "obce 4 reason 32");
  Request("disconnect", "obce 4 reason 32");
  Ask(*bravo_, "obex close", "obex close 2");
  EXPECT_EQ(peer->WaitLine("case max-packet-zero: ", kTransferMs).value_or(""),
            "0x80 0x82 body 1000 largest 255 0x81 closed")
      << peer->Describe();
  Expect(*bravo_, "obce 2", kTransferMs);

  // The client still works a well-behaved server.
  Ask(*alpha_, "obex server C:\\srv", "obex server 0");
  ConnectTo(alphaAddress_);
  Request("put C:\\files\\small.bin small.bin", "obce 4 reason 32");
  // The server keeps the object once its final answer has gone out: the client may hear it first.
  Expect(*alpha_, "obse 4 small.bin", kTransferMs);
  EXPECT_EQ(Contents(Served() / "small.bin"), Contents(BravoFiles() / "small.bin"));
}

}  // namespace
}  // namespace lorrin::testing
