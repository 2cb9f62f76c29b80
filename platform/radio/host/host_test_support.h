// Test support: machines with the real host stack on an air hosted in the test's process, on a
// virtual clock that runs until idle, each with a key store in memory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/base/clock.h"
#include "platform/radio/air/air.h"
#include "platform/radio/air/raw_host.h"
#include "platform/radio/host/host_stack.h"

namespace platform::radio::testing {

BdAddr Addr(const char* text);

struct Machine {
  Machine(air::Air& air, const char* address, const std::string& name, std::uint32_t classOfDevice = 0x5A020C);
  // Runs start on the loop and waits for the value it hands on.
  template <class T>
  std::optional<T> Await(const std::function<void(std::function<void(T)>)>& start, std::uint64_t timeoutMs = 600000) {
    return AwaitOnLoop<T>(stack.loop(), start, timeoutMs);
  }
  // An ACL link to the other machine; its handle on this side.
  std::uint16_t Connect(const Machine& other);
  std::shared_ptr<L2capChannel> Open(const Machine& other, std::uint16_t psm, std::uint16_t mtu = kL2capDefaultMtu,
                                     L2capResult* result = nullptr);

  MemoryLinkKeyStore keys;
  HostStack stack;
  BdAddr addr;
};

// A raw HCI host set up as a machine's controller would be (address, scans on).
std::unique_ptr<air::RawHost> RawMachine(air::Air& air, const char* address);

class HostTest : public ::testing::Test {
 protected:
  clock::VirtualClock clock_{clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = true}};
  air::Air air_{air::Air::Options{.seed = 0x5EC0}};
};

// A simple checksum of a byte run (FNV-1a).
std::uint64_t Checksum(ByteSpan data, std::uint64_t seed = 0xcbf29ce484222325ull);
// Deterministic test data.
Bytes Pattern(std::size_t size, std::uint32_t seed);

}  // namespace platform::radio::testing
