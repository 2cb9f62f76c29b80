// liblorrin.so against the stack server's engine (obex_peer), both ways: its client works A's
// folder-browsing server (found in A's SDP record), and B's client works its server, found by class;
// PUT and GET of 1 MB compared byte for byte, SETPATH down and up, ABORT during a PUT. Real clock.
#include <gtest/gtest.h>

#include "application/library/ftp/obex/lorrin_hosts_support.h"
#include "platform/radio/service/tcp_bridge.h"

namespace lorrin::testing {
namespace {

namespace fs = std::filesystem;

class StackEngine : public ObexHosts {};

TEST_F(StackEngine, ItsClientWorksOurServer) {
  Ask(*alpha_, "obex server C:\\srv", "obex server 0");
  std::string error;
  const std::uint8_t channel = AlphasFileTransferChannel();
  ASSERT_NE(channel, 0);
  const fs::path out = b_.root() / "got.bin";
  fs::create_directories(Served() / "docs");
  platform::testing::ChildOptions options;
  options.environment = {{"PLATFORM_ROOT", b_.root().string()}, {"PLATFORM_AIR", air_.string()}};
  auto peer = ChildProcess::Start({OBEX_PEER_PATH, "--role", "client", "--root", b_.root().string(), "--peer",
                                   alphaAddress_, "--channel", std::to_string(channel), "--script",
                                   "connect,put:big.bin:1048576,get-file:big.bin:" + out.string() +
                                       ",setpath:docs,put:in.bin:1000,setpath:..,abort-put,disconnect"},
                                  options, &error);
  ASSERT_TRUE(peer) << error;
  EXPECT_TRUE(peer->WaitExit(kTransferMs)) << peer->Describe();
  EXPECT_EQ(peer->WaitExit(0).value_or(-1), 0) << peer->Describe() << alpha_->Output();
  EXPECT_EQ(Contents(out), Contents(Served() / "big.bin"));
  EXPECT_EQ(fs::file_size(out), 1u << 20);
  EXPECT_EQ(fs::file_size(Served() / "docs" / "in.bin"), 1000u);
  Expect(*alpha_, "obse 4 in.bin");
  Expect(*alpha_, "obse 3 ");  // the aborted PUT
  Expect(*alpha_, "obse 9");
}

// The stack server's engine serves a folder on A (it answers CONNECT without Who); until the stack
// server publishes its own records, the test adds the file-transfer record for its channel
// through A's radio service.
TEST_F(StackEngine, OurClientWorksItsServer) {
  const fs::path folder = a_.root() / "engine";
  fs::create_directories(folder);
  WriteRandom(folder / "theirs.bin", 1 << 20, 11);
  WriteRandom(BravoFiles() / "ours.bin", 1 << 20, 12);
  std::string error;
  platform::testing::ChildOptions options;
  options.environment = {{"PLATFORM_ROOT", a_.root().string()}, {"PLATFORM_AIR", air_.string()}};
  auto server = ChildProcess::Start({OBEX_PEER_PATH, "--role", "server", "--root", a_.root().string(), "--folder",
                                     folder.string()},
                                    options, &error);
  ASSERT_TRUE(server) << error;
  const std::string ready = server->WaitLine("ready ", kReadyMs).value_or("");
  const unsigned long channel = std::strtoul(ready.c_str(), nullptr, 10);
  ASSERT_NE(channel, 0u) << server->Describe();
  std::uint32_t record = 0;
  ASSERT_EQ(radios_[0]->SdpAddServiceRecord(
                platform::radio::service::BridgeRecord(platform::radio::service::BridgeService::kFileTransfer,
                                                       static_cast<std::uint8_t>(channel), "OBEX File Transfer"),
                0, &record),
            ERROR_SUCCESS);
  ConnectTo(alphaAddress_, false);
  if (HasFatalFailure()) return;
  Request("put C:\\files\\ours.bin ours.bin", "obce 4 reason 32");
  EXPECT_EQ(Contents(folder / "ours.bin"), Contents(BravoFiles() / "ours.bin")) << server->Describe();
  Request("get theirs.bin C:\\files\\theirs.bin", "obce 4 reason 32");
  EXPECT_EQ(Contents(BravoFiles() / "theirs.bin"), Contents(folder / "theirs.bin"));
  Request("setpath docs 0", "obce 4 reason 32");
  Request("setpath - 1", "obce 4 reason 32");
  Ask(*bravo_, "obex abort-after 3", "obex abort armed");
  Request("put C:\\files\\ours.bin part.bin", "obce 4 reason 131");
  EXPECT_TRUE(server->WaitLine("ind:abort", kReadyMs)) << server->Describe();
  Request("disconnect", "obce 4 reason 32");
}

}  // namespace
}  // namespace lorrin::testing
