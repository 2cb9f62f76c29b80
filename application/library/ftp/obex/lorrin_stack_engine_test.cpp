// liblorrin.so against the stack server's engine (obex_peer): its client works A's folder-browsing
// server (found in A's SDP record): PUT and GET of 1 MB compared byte for byte, SETPATH down and
// up, ABORT between the packets of a PUT. Real clock.
#include <gtest/gtest.h>

#include "application/library/ftp/obex/lorrin_hosts_support.h"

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

}  // namespace
}  // namespace lorrin::testing
