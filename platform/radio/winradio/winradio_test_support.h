// Test support: two machines on one served air, each with its own radio service process; this
// process is machine A, with the Windows radio library loaded. Real clock: every wait is for an
// event, with a generous deadline.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/machine.h"
#include "platform/kernel/libraries.h"
#include "platform/radio/service/radio_client.h"
#include "platform/radio/service/radio_stack.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/winradio_library.h"
#include "platform/registry/registry.h"
#include "platform/testing/watched_process.h"
#include "platform/testing/temp_machine.h"

namespace platform::radio::winradio::testing {

inline void SetRadioSettings(const std::string& name, DWORD classOfDevice) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, service::kRadioKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, service::kRadioNameValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 static_cast<DWORD>(name.size() + 1));
  RegSetValueExA(key, service::kRadioClassValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&classOfDevice),
                 sizeof classOfDevice);
  RegCloseKey(key);
}

// An entry point of the loaded library.
template <class F>
F Proc(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

class RadioMachines : public ::testing::Test {
 protected:
  void SetUp() override {
    airFolder_ = platform::testing::MakeTempDir("winradio-air");
    setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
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

  void TearDown() override {
    if (module_) FreeLibrary(module_);
    pid_t alphaPid = 0;
    if (const auto alpha = Radio()) alphaPid = alpha->ServicePid();
    DropRadio();
    if (alphaPid) platform::testing::EndServiceAndWait(alphaPid, SIGTERM);
    if (bravo_) {
      if (const pid_t pid = bravo_->ServicePid()) platform::testing::EndServiceAndWait(pid, SIGTERM);
      bravo_.reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(airFolder_, ec);
  }

  platform::testing::TempMachine a_;
  platform::testing::TempMachine b_;
  std::filesystem::path airFolder_;
  std::unique_ptr<service::RadioClient> bravo_;
  BdAddr bravoAddr_;
  HMODULE module_ = nullptr;
};

}  // namespace platform::radio::winradio::testing
