// Test support: two machines on one served air, each with its own radio service process; this
// process is machine A, with the Windows radio library loaded. Real clock: every wait is for an
// event, with a generous deadline.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "platform/base/machine.h"
#include "platform/kernel/libraries.h"
#include "platform/radio/service/radio_client.h"
#include "platform/radio/rfcomm/port_events.h"
#include "platform/radio/service/radio_stack.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/service_install.h"
#include "platform/radio/winradio/winradio_library.h"
#include "platform/registry/registry.h"
#include "platform/testing/watched_process.h"
#include "platform/testing/temp_machine.h"

namespace platform::radio::winradio::testing {

// Writes into the local machine hive of the machine root selected last, so SetMachineRoot must
// come before it. A failed ASSERT here leaves only this function; the caller goes on.
inline void SetRadioSettings(const std::string& name, DWORD classOfDevice) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, service::kRadioKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The size of a REG_SZ includes its terminator: "Alpha" is written as 6 bytes.
  RegSetValueExA(key, service::kRadioNameValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 static_cast<DWORD>(name.size() + 1));
  RegSetValueExA(key, service::kRadioClassValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&classOfDevice),
                 sizeof classOfDevice);
  RegCloseKey(key);
}

// Passing an earlier result as value continues that checksum, so hashing a stream piece by piece
// gives the same sum as hashing it whole.
inline std::uint64_t Fnv(const std::uint8_t* data, std::size_t size, std::uint64_t value = 0xcbf29ce484222325ull) {
  for (std::size_t i = 0; i < size; ++i) value = (value ^ data[i]) * 0x100000001b3ull;
  return value;
}

// The same size and seed give the same bytes on every run, so a receiver can check data against a
// pattern it generates itself.
inline Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes data(size);
  std::mt19937 random(seed);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  return data;
}

// Reads on a port of a radio client until `total` bytes came; their checksum.
inline std::uint64_t PortReads(service::RadioClient& radio, std::uint32_t port, std::size_t total) {
  // Starts from Fnv's default value, so the result equals Fnv over the whole stream however the
  // reads split it. Each read asks for up to 64 KiB whatever is still due, so the sender should
  // write exactly total bytes.
  std::uint64_t sum = 0xcbf29ce484222325ull;
  std::size_t got = 0;
  while (got < total) {
    Bytes data;
    EXPECT_EQ(radio.PortRead(port, 64 * 1024, &data), ERROR_SUCCESS);
    // An empty read means nothing has arrived yet, not the end. A failed wait or one without
    // events gives up and returns the sum so far, with the test marked as failed.
    if (data.empty()) {
      service::PortEvent event;
      if (radio.PortWait(port, rfcomm::kEventRxChar, 60000, &event) != ERROR_SUCCESS || event.events == 0) {
        ADD_FAILURE() << "no data after " << got;
        return sum;
      }
      continue;
    }
    sum = Fnv(data.data(), data.size(), sum);
    got += data.size();
  }
  return sum;
}

// Writes everything on a port, waiting while flow control holds it back.
inline void PortWrites(service::RadioClient& radio, std::uint32_t port, const Bytes& data) {
  std::size_t offset = 0;
  while (offset < data.size()) {
    // 40000 bytes go out as 16384, 16384 and 7232 when each write is taken in full.
    const std::size_t chunk = std::min<std::size_t>(16 * 1024, data.size() - offset);
    std::uint32_t written = 0;
    ASSERT_EQ(radio.PortWrite(port, ByteSpan(data).subspan(offset, chunk), &written), ERROR_SUCCESS);
    offset += written;
    // A short write has already moved offset past what was accepted. The wait's result is not
    // needed: after an event or a second's timeout, the loop tries again with the rest.
    if (written < chunk) {
      service::PortEvent event;
      radio.PortWait(port, rfcomm::kEventTxEmpty | rfcomm::kEventFlowChanged, 1000, &event);
    }
  }
}

// An entry point of the loaded library.
template <class F>
F Proc(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

// Machine A is driven through the loaded library, machine B through the direct client bravo_.
// Tests run with A as the current machine root.
class RadioMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    airFolder_ = platform::testing::MakeTempDir("winradio-air");
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
    // B is set up first and A last, because the root selected last stays in force for the library
    // load and the test body.
    SetMachineRoot(b_.root());
    SetRadioSettings("Bravo", 0x5A020C);
    SetMachineRoot(a_.root());
    SetRadioSettings("Alpha", 0x1C010C);
    std::string error;
    bravo_ = service::RadioClient::Open(b_.root(), &error);
    ASSERT_TRUE(bravo_) << error;
    service::LocalDevice device;
    ASSERT_EQ(bravo_->LocalInfo(&device), ERROR_SUCCESS);
    bravoAddr_ = device.address;
    RegisterWindowsRadioLibrary();
    module_ = LoadLibraryA(kLibraryName);
    ASSERT_NE(module_, nullptr);
  }

  // Runs even when an ASSERT in SetUp failed, hence the checks for a missing module or client.
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    // The service's process id has to be fetched while a client still exists, before DropRadio.
    pid_t alphaPid = 0;
    if (const auto alpha = Radio()) alphaPid = alpha->ServicePid();
    DropRadio();
    if (alphaPid) platform::testing::EndServiceAndWait(alphaPid, SIGTERM);
    if (bravo_) {
      if (const pid_t pid = bravo_->ServicePid()) platform::testing::EndServiceAndWait(pid, SIGTERM);
      bravo_.reset();
    }
    // Installations that pairings started end before the machines they write to go.
    EXPECT_EQ(CM_WaitNoPendingInstallEvents(60000), WAIT_OBJECT_0);
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  // Members are destroyed after TearDown, so both machines' folders outlast the services that are
  // ended there.
  platform::testing::TempMachine a_;
  platform::testing::TempMachine b_;
  std::filesystem::path airFolder_;
  std::unique_ptr<service::RadioClient> bravo_;
  BdAddr bravoAddr_;
  HMODULE module_ = nullptr;
};

}  // namespace platform::radio::winradio::testing
