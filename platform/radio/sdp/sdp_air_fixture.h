// Test support: two machines with the real host stack on an air hosted in the test's process (a
// virtual clock that runs until idle), one publishing records through its SDP server, the other
// asking with an SDP client. The client machine's controller link can be wrapped (a capture).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/clock.h"
#include "platform/radio/air/air.h"
#include "platform/radio/host/host_stack.h"
#include "platform/radio/sdp/sdp_client.h"
#include "platform/radio/sdp/sdp_server.h"
#include "platform/radio/sdp/sdp_test_support.h"

namespace platform::radio::sdp::testing {

using WrapLink = std::function<std::unique_ptr<air::HostLink>(std::unique_ptr<air::HostLink>)>;

struct AirMachine {
  AirMachine(std::unique_ptr<air::HostLink> link, const char* address, const std::string& name)
      : stack(std::move(link), keys), addr(*BdAddr::Parse(address)) {
    LocalRadioConfig config;
    config.address = addr;
    config.name = name;
    EXPECT_TRUE(stack.Start(config)) << name;
  }
  MemoryLinkKeyStore keys;
  HostStack stack;
  BdAddr addr;
};

class SdpAirFixture {
 public:
  // `records` serial-port records on the server machine; the client's link wrapped when asked.
  explicit SdpAirFixture(int records, const WrapLink& wrap = {})
      : client_(wrap ? wrap(air_.AttachInProcess()) : air_.AttachInProcess(), "00:1B:DC:00:00:01", "Client"),
        server_(air_.AttachInProcess(), "00:1B:DC:00:00:02", "Server") {
    server_.stack.Call([&] {
      for (int i = 0; i < records; ++i) {
        handles_.push_back(*database_.AddRecord(
            SerialRecord(0x1101, static_cast<std::uint8_t>(i % 30 + 1), "Serial Port " + std::to_string(i))));
      }
      sdpServer_ = std::make_unique<SdpServer>(server_.stack.l2cap(), database_);
      EXPECT_TRUE(sdpServer_->Start());
    });
  }
  ~SdpAirFixture() {
    client_.stack.Call([&] { sdpClient_.reset(); });
    server_.stack.Call([&] { sdpServer_.reset(); });
    client_.stack.Stop();
    server_.stack.Stop();
  }

  SdpClient& Client(SdpClient::Options options) {
    client_.stack.Call([&] {
      sdpClient_ = std::make_unique<SdpClient>(client_.stack.loop(), client_.stack.l2cap(), server_.addr, options);
    });
    return *sdpClient_;
  }
  template <class Ask>
  SdpResult Run(Ask ask) {
    Awaited<SdpResult> result;
    client_.stack.Call([&] { ask(result.Setter()); });
    return result.Get();
  }

  const SdpDatabase& database() const { return database_; }
  const std::vector<std::uint32_t>& handles() const { return handles_; }
  AirMachine& clientMachine() { return client_; }
  AirMachine& serverMachine() { return server_; }

 private:
  clock::VirtualClock clock_{clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = true}};
  air::Air air_{air::Air::Options{.seed = 0x5D9}};
  AirMachine client_;
  AirMachine server_;
  SdpDatabase database_;  // the server machine's, used on its loop
  std::vector<std::uint32_t> handles_;
  std::unique_ptr<SdpServer> sdpServer_;
  std::unique_ptr<SdpClient> sdpClient_;
};

}  // namespace platform::radio::sdp::testing
