// Two machines on one served air for tests of the stack's lower edge: this process is machine A's
// stack server (its radio service starts when the stack driver starts the stack); machine B is
// reached through a radio service client of its own. Real clock: waits are for events, with a
// generous deadline. TearDown stops A's stack and ends both services.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/machine.h"
#include "platform/radio/capture/capture_setting.h"
#include "platform/radio/service/radio_client.h"
#include "platform/testing/watched_process.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/bt_start.h"

namespace tarnwell::testing {

class RadioMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    airFolder_ = platform::testing::MakeTempDir("radio-air");
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
    platform::SetMachineRoot(b_.root());
    std::string error;
    bravo_ = platform::radio::service::RadioClient::Open(b_.root(), &error);
    ASSERT_TRUE(bravo_) << error;
    platform::radio::service::LocalDevice device;
    ASSERT_EQ(bravo_->LocalInfo(&device), ERROR_SUCCESS);
    bravoAddr_ = device.address;
    platform::SetMachineRoot(a_.root());
  }

  void TearDown() override {
    StopStack();
    std::vector<pid_t> services;
    if (bravo_) services.push_back(bravo_->ServicePid());
    if (pid_t alpha = AlphaServicePid()) services.push_back(alpha);
    for (pid_t pid : services)
      if (pid) platform::testing::EndServiceAndWait(pid, SIGTERM);
    bravo_.reset();
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  // Starts machine A's stack over the stack driver; false when it does not come up.
  bool StartStack() {
    BTLowerEdgeStart(BtReadTransportSettings());
    bStackStopped = FALSE;
    return BTStartStack() == 1;
  }

  void StopStack() {
    BTLowerEdgeExit();
    bStackStopped = TRUE;
    BTLowerEdgeStop(10000);
  }

  // Machine A's radio writes a btsnoop capture to the path from its service's next start on.
  void CaptureAlpha(const std::filesystem::path& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, platform::radio::capture::kCaptureKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string value = path.string();
    RegSetValueExA(key, platform::radio::capture::kCaptureValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
  }

  // The process serving machine A's radio (0 when none runs).
  pid_t AlphaServicePid() {
    auto alpha = platform::radio::service::RadioClient::Attach(platform::radio::service::ServiceSocketPath(a_.root()));
    return alpha ? alpha->ServicePid() : 0;
  }

  platform::testing::TempMachine a_;
  platform::testing::TempMachine b_;
  std::filesystem::path airFolder_;
  std::unique_ptr<platform::radio::service::RadioClient> bravo_;
  platform::hci::BdAddr bravoAddr_;
};

}  // namespace tarnwell::testing
