// The engine against Debian's obexftp and obexftpd, each on its own side of the radio service's
// TCP bridge, with real files compared byte for byte:
//   - the engine's server (obex_peer on machine A) serves obexftp's PUTs and GETs through an
//     outward bridge, one obexftp session per operation, on a port of the stack driver and on a
//     socket port of the Windows stack;
//   - the engine's client (obex_peer on machine A) PUTs to and GETs from obexftpd behind an inward
//     bridge.
// Objects: one of many packets, an empty one, and one that fits in a single packet.
//
// What the Debian tools (obexftp 0.24) do, which the cases respect:
//   - obexftp ends with status 255 even after a complete transfer, and writes no file for an
//     empty object it GETs: its files and its server's lines are the verdict, not its status;
//   - obexftpd offers packets of 1024 bytes at most and keeps a PUT only when the whole body is in
//     its one final packet (it deletes the file for a PUT of several packets, or of an empty
//     body): the engine's PUTs to it are single-packet objects.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "platform/radio/service/bridged_peers.h"
#include "tarnwell/stack/obex/interop/engine_peers.h"
#include "tarnwell/stack/obex/interop/radio_machines.h"

namespace tarnwell::interop {
namespace {

using namespace platform::radio::bridged;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes Random(std::size_t size, std::uint32_t seed) {
  Bytes data(size);
  std::mt19937 random(seed);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  return data;
}

void WriteFile(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::optional<Bytes> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Object {
  const char* name;
  std::size_t size;
};
// Many packets of any peer's size, none, one small packet.
constexpr Object kObjects[] = {{"many-packets.bin", 300000}, {"empty.txt", 0}, {"one-packet.txt", 700}};

class ObexInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ours_ = machines_.Add(&error);
    ASSERT_GE(ours_, 0) << error;
    for (const char* name : {"ours", "theirs"}) fs::create_directories(machines_.root(ours_) / "interop" / name);
  }

  fs::path Ours() const { return machines_.root(ours_) / "interop" / "ours"; }
  fs::path Theirs() const { return machines_.root(ours_) / "interop" / "theirs"; }

  static Bytes Content(const Object& object) {
    return Random(object.size, static_cast<std::uint32_t>(std::hash<std::string>{}(object.name)));
  }

  // The engine's server on our machine with its folder, and an outward bridge to it; its ports are
  // the stack driver's, or sockets of the Windows stack.
  void StartOurServer(bool windowsStack = false) {
    std::string error;
    server_ = StartObexPeerServer(machines_, ours_, Ours(), &error, windowsStack);
    ASSERT_TRUE(server_.process) << error;
    bridge_ = StartOutwardBridge(machines_.address(ours_), server_.channel, &error);
    ASSERT_TRUE(bridge_.process) << error;
  }

  // obexftp with one operation, to its end; its process for the output.
  std::unique_ptr<ChildProcess> Obexftp(const std::vector<std::string>& operation) {
    std::string error;
    auto obexftp = RunObexftp(bridge_.tcpPort, operation, Theirs(), &error);
    EXPECT_TRUE(obexftp) << error;
    return obexftp;
  }

  RadioMachines machines_;
  int ours_ = -1;
  ObexPeerServer server_;
  OutwardBridge bridge_;
};

// Each case in both radio modes: the engine's ports over the stack driver, or sockets of the
// Windows stack.
constexpr bool kWindowsStack[] = {false, true};

TEST_F(ObexInterop, ObexftpPutsToTheEngineServer) {
  for (bool windowsStack : kWindowsStack) {
    SCOPED_TRACE(windowsStack ? "Windows stack" : "stack driver");
    ASSERT_NO_FATAL_FAILURE(StartOurServer(windowsStack));
    for (const Object& object : kObjects) {
      SCOPED_TRACE(object.name);
      const Bytes content = Content(object);
      WriteFile(Theirs() / object.name, content);
      auto obexftp = Obexftp({"-p", object.name});
      ASSERT_TRUE(obexftp);
      const auto stored = server_.process->WaitLine("stored name=" + std::string(object.name), kTransferMs);
      ASSERT_TRUE(stored) << obexftp->Describe() << server_.process->Describe();
      EXPECT_EQ(ReadFile(Ours() / object.name), content) << server_.process->Describe();
    }
  }
}

TEST_F(ObexInterop, ObexftpGetsFromTheEngineServer) {
  for (bool windowsStack : kWindowsStack) {
    SCOPED_TRACE(windowsStack ? "Windows stack" : "stack driver");
    ASSERT_NO_FATAL_FAILURE(StartOurServer(windowsStack));
    for (const Object& object : kObjects) {
      SCOPED_TRACE(object.name);
      const Bytes content = Content(object);
      WriteFile(Ours() / object.name, content);
      std::filesystem::remove(Theirs() / object.name);
      auto obexftp = Obexftp({"-g", object.name});
      ASSERT_TRUE(obexftp);
      ASSERT_TRUE(server_.process->WaitLine("ind:get name=" + std::string(object.name), kReadyMs))
          << server_.process->Describe();
      EXPECT_EQ(obexftp->Output().find("failed"), std::string::npos) << obexftp->Describe();
      // obexftp keeps no file for an empty object.
      if (object.size == 0) continue;
      EXPECT_EQ(ReadFile(Theirs() / object.name), content) << obexftp->Describe() << server_.process->Describe();
    }
  }
}

// The engine's client runs one session against obexftpd (which serves one connection).
class EngineClientAgainstObexftpd : public ObexInterop {
 protected:
  std::unique_ptr<ChildProcess> RunClient(const std::string& script) {
    std::string error;
    auto peer = StartBridgedObexftpd(Theirs(), &error);
    EXPECT_TRUE(peer.process) << error;
    if (!peer.process) return nullptr;
    auto client = RunObexPeerClient(machines_, ours_, peer.address, peer.channel, script, &error);
    EXPECT_TRUE(client) << error << peer.process->Describe();
    if (client && client->WaitExit(0) != 0) ADD_FAILURE() << client->Describe() << peer.process->Describe();
    return client;
  }
};

// The client's line for an operation on an object that the peer answered with success.
void ExpectSucceeded(const ChildProcess& client, const std::string& operation, const Object& object) {
  const std::string line = operation + " what=" + operation + " status=0 rsp=0x20 name=" + object.name +
                           " size=" + std::to_string(object.size) + " ";
  EXPECT_NE(client.Output().find(line), std::string::npos) << line << "\n" << client.Describe();
}

TEST_F(EngineClientAgainstObexftpd, GetsObjectsOfManyPacketsAndNone) {
  std::string script = "connect";
  for (const Object& object : kObjects) {
    WriteFile(Theirs() / object.name, Content(object));
    script += ",get-file:" + std::string(object.name) + ":" + (Ours() / object.name).string();
  }
  auto client = RunClient(script + ",disconnect");
  ASSERT_TRUE(client);
  for (const Object& object : kObjects) {
    ExpectSucceeded(*client, "get", object);
    EXPECT_EQ(ReadFile(Ours() / object.name), Content(object)) << object.name << client->Describe();
  }
}

TEST_F(EngineClientAgainstObexftpd, PutsAnObjectOfOnePacket) {
  const Object& object = kObjects[2];
  WriteFile(Ours() / object.name, Content(object));
  auto client = RunClient("connect,put-file:" + (Ours() / object.name).string() + ",disconnect");
  ASSERT_TRUE(client);
  ExpectSucceeded(*client, "put", object);
  EXPECT_EQ(ReadFile(Theirs() / object.name), Content(object)) << client->Describe();
}

// The server's folder takes plain file names only: a peer's name that is a path or leaves the
// folder is refused, and nothing is written outside it.
TEST_F(ObexInterop, TheEngineServerKeepsPeersNamesInsideItsFolder) {
  ASSERT_NO_FATAL_FAILURE(StartOurServer());
  std::string error;
  const int other = machines_.Add(&error);
  ASSERT_GE(other, 0) << error;
  const fs::path outside = Ours().parent_path() / "escaped.txt";
  auto client = RunObexPeerClient(machines_, other, machines_.address(ours_), server_.channel,
                                  "connect,put:../escaped.txt:10,put:" + outside.string() + ":10,put:kept.txt:10,disconnect",
                                  &error);
  ASSERT_TRUE(client) << error;
  for (const std::string& name : {std::string("../escaped.txt"), outside.string()}) {
    EXPECT_TRUE(server_.process->WaitLine("refused name=" + name, kReadyMs)) << server_.process->Describe();
  }
  EXPECT_TRUE(server_.process->WaitLine("stored name=kept.txt size=10", kReadyMs)) << server_.process->Describe();
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(ReadFile(Ours() / "kept.txt").value_or(Bytes{}).size(), 10u);
}

}  // namespace
}  // namespace tarnwell::interop
