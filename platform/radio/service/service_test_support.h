// Test support: two machines on one served air, each with its own radio service process, and
// their clients; real clock, every wait for an event with a generous deadline.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/base/machine.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/capture/capture_setting.h"
#include "platform/radio/host/security_manager.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/service/radio_client.h"
#include "platform/radio/service/radio_stack.h"
#include "platform/base/local_service.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "platform/testing/watched_process.h"

namespace platform::radio::service::testing {

inline constexpr std::uint32_t kWaitMs = 60000;
inline constexpr std::size_t kTenMegabytes = 10 * 1024 * 1024;

inline void SetRadioSettings(const std::string& name, DWORD classOfDevice) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRadioKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, kRadioNameValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 static_cast<DWORD>(name.size() + 1));
  RegSetValueExA(key, kRadioClassValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&classOfDevice),
                 sizeof classOfDevice);
  RegCloseKey(key);
}

// A checksum of a stream, in order.
struct Checksum {
  std::uint64_t value = 0xcbf29ce484222325ull;
  void Add(ByteSpan data) {
    for (auto b : data) value = (value ^ b) * 0x100000001b3ull;
  }
};

inline Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes data(size);
  std::mt19937 random(seed);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  return data;
}

class TwoMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    airFolder_ = platform::testing::MakeTempDir("radio-air");
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
    SetMachineRoot(b_.root());
    SetRadioSettings("Bravo", 0x5A020C);
    SetMachineRoot(a_.root());
    SetRadioSettings("Alpha", 0x1C010C);
    ConfigureAlpha();
    std::string error;
    alpha_ = RadioClient::Open(a_.root(), &error);
    ASSERT_TRUE(alpha_) << error;
    bravo_ = RadioClient::Open(b_.root(), &error);
    ASSERT_TRUE(bravo_) << error;
    LocalDevice device;
    ASSERT_EQ(alpha_->LocalInfo(&device), ERROR_SUCCESS);
    alphaAddr_ = device.address;
    ASSERT_EQ(bravo_->LocalInfo(&device), ERROR_SUCCESS);
    bravoAddr_ = device.address;
    EXPECT_EQ(device.name, "Bravo");
  }

  void TearDown() override {
    for (auto* client : {&alpha_, &bravo_}) {
      if (!*client) continue;
      if (const pid_t pid = (*client)->ServicePid()) platform::testing::EndServiceAndWait(pid, SIGTERM);
      client->reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  // More settings of machine A, written before its service starts.
  virtual void ConfigureAlpha() {}

  // Answers every PIN question on B with the pin, until stopped.
  class PinAnswerer {
   public:
    PinAnswerer(RadioClient& client, std::string pin) : client_(client) {
      EXPECT_EQ(client.RegisterSecurityApplication(), ERROR_SUCCESS);
      thread_ = std::thread([this, pin] {
        while (!stop_) {
          SecurityQuestion question;
          if (client_.WaitSecurityQuestion(200, &question) != ERROR_SUCCESS) return;
          if (question.kind == SecurityQuestion::kPin) {
            // Counted before the answer, which may end the pairing the test waits for.
            ++asked_;
            client_.PinReply(question.peer, sec::kAccepted, pin, 0);
          }
        }
      });
    }
    ~PinAnswerer() {
      stop_ = true;
      thread_.join();
    }
    int asked() const { return asked_; }

   private:
    RadioClient& client_;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0};
    std::thread thread_;
  };

  // Opens an RFCOMM connection from A to a server port on B; both ports open.
  void ConnectPorts(std::uint32_t* client, std::uint32_t* server, std::uint8_t* channel) {
    ASSERT_EQ(bravo_->AllocateChannel(channel), ERROR_SUCCESS);
    ASSERT_NE(*channel, 0);
    ASSERT_EQ(bravo_->PortListen(*channel, server), ERROR_SUCCESS);
    ASSERT_EQ(alpha_->PortConnect(bravoAddr_, *channel, client), ERROR_SUCCESS);
    ExpectConnected(*alpha_, *client);
    ExpectConnected(*bravo_, *server);
  }

  static void ExpectConnected(RadioClient& side, std::uint32_t port) {
    PortEvent event;
    ASSERT_EQ(side.PortWait(port, 0, kWaitMs, &event), ERROR_SUCCESS);
    ASSERT_TRUE(event.code);
    EXPECT_EQ(*event.code, static_cast<std::uint32_t>(rfcomm::PortCode::kConnected));
    EXPECT_EQ(event.state, PortState::kOpen);
  }

  platform::testing::TempMachine a_;
  platform::testing::TempMachine b_;
  std::filesystem::path airFolder_;
  std::unique_ptr<RadioClient> alpha_;
  std::unique_ptr<RadioClient> bravo_;
  BdAddr alphaAddr_;
  BdAddr bravoAddr_;
};

// Pumps a stream through a port: a writer and a reader thread on each side.
struct PortPump {
  RadioClient& client;
  std::uint32_t port;
  Bytes outgoing;
  Checksum sent, received;
  std::size_t receivedBytes = 0;
  int shortWrites = 0;
  bool failed = false;

  void Write() {
    std::size_t offset = 0;
    while (offset < outgoing.size() && !failed) {
      const std::size_t chunk = std::min<std::size_t>(32 * 1024, outgoing.size() - offset);
      std::uint32_t written = 0;
      if (client.PortWrite(port, ByteSpan(outgoing).subspan(offset, chunk), &written) != ERROR_SUCCESS) {
        failed = true;
        return;
      }
      sent.Add(ByteSpan(outgoing).subspan(offset, written));
      offset += written;
      if (written < chunk) {
        ++shortWrites;
        PortEvent event;
        client.PortWait(port, rfcomm::kEventTxEmpty | rfcomm::kEventFlowChanged, 1000, &event);
      }
    }
  }
  void Read(std::size_t total) {
    while (receivedBytes < total && !failed) {
      PortEvent event;
      if (client.PortWait(port, rfcomm::kEventRxChar, kWaitMs, &event) != ERROR_SUCCESS || event.events == 0) {
        failed = true;
        return;
      }
      for (;;) {
        Bytes data;
        if (client.PortRead(port, 64 * 1024, &data) != ERROR_SUCCESS) {
          failed = true;
          return;
        }
        if (data.empty()) break;
        received.Add(data);
        receivedBytes += data.size();
      }
    }
  }
};

}  // namespace platform::radio::service::testing
