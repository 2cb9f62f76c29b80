// The OBEX engine between two machines over the radio: obex_peer runs each machine's stack in a
// process of its own (the GKI and the BTU task are one per process), both radio services on one
// served air. Real clock: waits are for lines and exits, with generous deadlines.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/radio/service/radio_client.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/stack/obex/obex_status.h"

namespace tarnwell::obex_testing {
namespace {

using platform::testing::ChildProcess;
using platform::testing::kReadyMs;
using platform::testing::kTransferMs;

std::unique_ptr<ChildProcess> StartPeer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {OBEX_PEER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  auto peer = ChildProcess::Start(argv, {}, &error);
  EXPECT_TRUE(peer) << error;
  return peer;
}

// Every line a peer writes, to the end of its output.
std::vector<std::string> Rest(ChildProcess& peer) {
  std::vector<std::string> lines;
  while (auto line = peer.WaitLine("", kTransferMs)) lines.push_back(*line);
  return lines;
}

// The peer's exit code (-1 when it did not end normally in time).
int ExitCode(ChildProcess& peer) {
  const auto status = peer.WaitExit(kTransferMs);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The first line that starts with the prefix ("" when none).
std::string Find(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& line : lines)
    if (line.rfind(prefix, 0) == 0) return line;
  return {};
}

// The value of "key=value" in a line.
std::string Field(const std::string& line, const std::string& key) {
  const auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

std::string Rsp(tOBEX_RSP_CODE rsp) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", rsp);
  return text;
}

class ObexBetweenMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    air_ = platform::testing::MakeTempDir("obex-air");
    setenv("PLATFORM_AIR", air_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto* machine : {&serverMachine_, &clientMachine_}) {
      auto client = platform::radio::service::RadioClient::Attach(
          platform::radio::service::ServiceSocketPath(machine->root()));
      if (pid_t pid = client->ServicePid()) kill(pid, SIGTERM);
    }
    std::error_code ec;
    std::filesystem::remove_all(air_, ec);
  }

  // Starts the server; its channel and address come from its first line.
  std::unique_ptr<ChildProcess> StartServer(const std::string& password = {}) {
    std::vector<std::string> args = {"--role", "server", "--root", serverMachine_.root().string()};
    if (!password.empty()) args.insert(args.end(), {"--password", password});
    auto server = StartPeer(args);
    if (!server) return nullptr;
    const auto ready = server->WaitLine("ready ", kReadyMs);
    EXPECT_TRUE(ready) << server->Describe();
    if (ready) {
      std::sscanf(ready->c_str(), "%d", &channel_);
      address_ = ready->substr(ready->rfind(' ') + 1);
    }
    return server;
  }

  // Runs a client script to its end; its lines. `meanwhile` runs once the client has started.
  std::vector<std::string> RunClient(const std::string& script, const std::string& password = {},
                                     int* exitCode = nullptr,
                                     const std::function<void(ChildProcess&)>& meanwhile = {}) {
    std::vector<std::string> args = {"--role",    "client", "--root", clientMachine_.root().string(),
                                     "--peer",    address_, "--channel", std::to_string(channel_),
                                     "--script",  script};
    if (!password.empty()) args.insert(args.end(), {"--password", password});
    auto client = StartPeer(args);
    if (!client) return {};
    if (meanwhile) meanwhile(*client);
    auto lines = Rest(*client);
    const int rc = ExitCode(*client);
    if (exitCode) *exitCode = rc;
    return lines;
  }

  platform::testing::TempMachine serverMachine_;
  platform::testing::TempMachine clientMachine_;
  std::filesystem::path air_;
  int channel_ = 0;
  std::string address_;
};

TEST_F(ObexBetweenMachines, ConnectPutGetSetpathAbortsAndDisconnect) {
  auto server = StartServer();
  ASSERT_GT(channel_, 0);
  int rc = -1;
  // The server's lines up to the one that says it holds the client's "hold" request; the client's
  // abort-held goes on when told so.
  std::vector<std::string> served;
  const auto lines = RunClient(
      "connect,put:big.bin:1048576,get:big.bin,put:empty.bin:0,get:empty.bin,get:gen:0,setpath:docs,setpath:..,"
      "abort,abort-put,abort-get,put:after.bin:10,abort-held,connect,disconnect",
      {}, &rc, [&](ChildProcess& client) {
        while (auto line = server->WaitLine("", kTransferMs)) {
          served.push_back(*line);
          if (line->find(" name=hold") != std::string::npos) {  // a PUT without a body: ind:delete
            EXPECT_TRUE(client.WriteLine("held"));
            return;
          }
        }
        ADD_FAILURE() << "the server never held the request: " << ::testing::PrintToString(served);
        client.CloseInput();
      });
  EXPECT_EQ(rc, 0) << ::testing::PrintToString(lines);
  const std::string ok = Rsp(OBEX_RSP_OK);

  const std::string connect = Find(lines, "connect ");
  EXPECT_EQ(Field(connect, "what"), "open") << connect;
  EXPECT_EQ(Field(connect, "rsp"), ok) << connect;

  // A megabyte each way, in many packets, arrives whole.
  const std::string put = Find(lines, "put what=put status=0 rsp=" + ok + " name=big.bin");
  ASSERT_FALSE(put.empty()) << ::testing::PrintToString(lines);
  const std::string get = Find(lines, "get what=get status=0 rsp=" + ok + " name=big.bin");
  ASSERT_FALSE(get.empty()) << ::testing::PrintToString(lines);
  EXPECT_EQ(Field(get, "size"), "1048576");
  EXPECT_EQ(Field(get, "sum"), Field(put, "sum"));
  // And nothing each way.
  EXPECT_FALSE(Find(lines, "put what=put status=0 rsp=" + ok + " name=empty.bin size=0").empty());
  EXPECT_EQ(Field(Find(lines, "get what=get status=0 rsp=" + ok + " name=empty.bin"), "size"), "0");
  EXPECT_EQ(Field(Find(lines, "get what=get status=0 rsp=" + ok + " name=gen:0"), "size"), "0");

  EXPECT_FALSE(Find(lines, "setpath what=setpath status=0 rsp=" + ok + " name=docs").empty());
  EXPECT_FALSE(Find(lines, "setpath what=setpath status=0 rsp=" + ok + " name=..").empty());
  // ABORT idle, between the packets of a PUT and of a GET: answered, the session goes on.
  EXPECT_FALSE(Find(lines, "abort what=abort status=0 rsp=" + ok).empty());
  EXPECT_EQ(Field(Find(lines, "abort-put-first"), "rsp"), Rsp(OBEX_RSP_CONTINUE));
  EXPECT_FALSE(Find(lines, "abort-put what=abort status=0").empty());
  EXPECT_EQ(Field(Find(lines, "abort-get-first"), "rsp"), Rsp(OBEX_RSP_CONTINUE));
  EXPECT_FALSE(Find(lines, "abort-get what=abort status=0").empty());
  EXPECT_FALSE(Find(lines, "put what=put status=0 rsp=" + ok + " name=after.bin").empty());
  // With a request unanswered, the ABORT ends the session at once.
  EXPECT_EQ(Field(Find(lines, "abort-held"), "what"), "close");
  EXPECT_EQ(Field(Find(lines, "abort-held"), "status"), std::to_string(OBEX_ERR_CLOSED));
  const std::string bye = Find(lines, "disconnect ");
  EXPECT_EQ(Field(bye, "what"), "close") << bye;
  EXPECT_EQ(Field(bye, "rsp"), ok) << bye;

  server->CloseInput();
  const auto rest = Rest(*server);
  served.insert(served.end(), rest.begin(), rest.end());
  EXPECT_EQ(ExitCode(*server), 0);
  const std::string stored = Find(served, "stored name=big.bin");
  EXPECT_EQ(Field(stored, "size"), "1048576") << ::testing::PrintToString(served);
  EXPECT_EQ(Field(stored, "sum"), Field(put, "sum"));
  EXPECT_EQ(Field(Find(served, "stored name=empty.bin"), "size"), "0");
  EXPECT_FALSE(Find(served, "ind:setpath name=docs").empty());
  EXPECT_FALSE(Find(served, "ind:abort").empty());
  EXPECT_FALSE(Find(served, "ind:close").empty());
}

TEST_F(ObexBetweenMachines, AuthenticationWithRightAndWrongPassword) {
  auto server = StartServer("sesame");
  ASSERT_GT(channel_, 0);
  struct Case {
    const char* password;
    const char* what;
    tOBEX_RSP_CODE rsp;
  };
  std::vector<std::string> served;
  bool first = true;
  for (const Case& c : {Case{"sesame", "open", OBEX_RSP_OK}, Case{"wrong", "close", OBEX_RSP_FORBIDDEN}}) {
    SCOPED_TRACE(c.password);
    // The server has seen the last session end, and put its listening ports in order, before the
    // next client connects (a spare port it closes then could take that client's connection).
    if (!first) {
      while (auto line = server->WaitLine("", kTransferMs)) {
        served.push_back(*line);
        if (line->rfind("ind:close", 0) == 0) break;
      }
    }
    first = false;
    const auto lines = RunClient("connect", c.password);
    const std::string challenged = Find(lines, "connect ");
    EXPECT_EQ(Field(challenged, "challenge"), "1") << challenged;
    EXPECT_EQ(Field(challenged, "rsp"), Rsp(OBEX_RSP_UNAUTHORIZED)) << challenged;
    const std::string answered = Find(lines, "reconnect ");
    EXPECT_EQ(Field(answered, "what"), c.what) << ::testing::PrintToString(lines);
    EXPECT_EQ(Field(answered, "rsp"), Rsp(c.rsp)) << answered;
  }
  server->CloseInput();
  const auto rest = Rest(*server);
  served.insert(served.end(), rest.begin(), rest.end());
  EXPECT_FALSE(Find(served, "ind:open mtu=").empty());
  EXPECT_NE(Find(served, "ind:open").find("auth=0"), std::string::npos);
}

}  // namespace
}  // namespace tarnwell::obex_testing
