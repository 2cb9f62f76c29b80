// Test support: an air hosted in the test's process on a virtual clock that runs until idle, and
// radios on it, each a raw HCI host that has set its controller up as a machine would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/base/clock.h"
#include "platform/radio/air/air.h"
#include "platform/radio/air/raw_host.h"

namespace platform::air::testing {

struct Radio {
  Radio(Air& air, const char* addr, std::string name, std::uint32_t classOfDevice = 0x5A020C,
        std::uint8_t scan = hci::kScanInquiry | hci::kScanPage);
  RawHost host;
  BdAddr addr;
  std::string name;
};

struct Handles {
  std::uint16_t initiator = 0;
  std::uint16_t acceptor = 0;
};

BdAddr Addr(const char* text);

// The initiator pages, the acceptor's host accepts (asking for the given role); both sides'
// Connection Complete must succeed.
std::optional<Handles> Connect(Radio& initiator, Radio& acceptor, std::uint8_t role = hci::kRoleSlave);

// Pairs over an existing link: the initiator asks for authentication, both hosts have no key and
// answer with their PINs. Returns the initiator's Authentication Complete status; the keys both
// hosts were given land in the outs when pairing worked.
std::uint8_t Pair(Radio& initiator, std::uint16_t handle, Radio& acceptor, const std::string& initiatorPin,
                  const std::string& acceptorPin, hci::LinkKey* initiatorKey = nullptr,
                  hci::LinkKey* acceptorKey = nullptr);

// Authenticates with keys the hosts already hold (nullopt: that host has none).
std::uint8_t Authenticate(Radio& initiator, std::uint16_t handle, Radio& acceptor,
                          std::optional<hci::LinkKey> initiatorKey, std::optional<hci::LinkKey> acceptorKey);

class AirTest : public ::testing::Test {
 protected:
  std::uint64_t Now() const { return clock::NowMs(); }

  clock::VirtualClock clock_{clock::VirtualClock::Options{.startTickMs = 0x10000, .runUntilIdle = true}};
  Air air_{Air::Options{.seed = 0xA1A1}};
};

}  // namespace platform::air::testing
