// Test support: this process in Windows-stack mode, with the Windows radio library over the radio
// service of the current machine root (started on first use), and back to no radio library.
#pragma once

#include "platform/kernel/libraries.h"
#include "platform/net/winsock.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/winradio_library.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell::testing {

// True when the Windows stack's radio answered.
inline bool EnterWindowsStackMode() {
  platform::radio::winradio::RegisterWindowsRadioLibrary();
  WSADATA data{};
  if (WSAStartup(0x0202, &data) != 0) return false;
  CMSBTStack::Reload();
  MsResetForTesting();
  return BTM_DetectMsDevice() != 0;
}

inline void LeaveWindowsStackMode() {
  WSACleanup();
  platform::radio::winradio::DropRadio();
  platform::kernel::SetLibraryPresent(platform::radio::winradio::kLibraryName, false);
  platform::kernel::SetLibraryPresent(platform::radio::winradio::kOlderLibraryName, false);
  CMSBTStack::Reload();
  MsResetForTesting();
}

}  // namespace tarnwell::testing
