// Pairing follow-up in Windows-stack mode. Windows pairs devices and installs their services
// itself; the server follows through the Windows stack's device-change events, which reach the
// callbacks below through the hidden window. After a new pairing the window's timer 3 waits until
// Windows has installed the services the device offers (helping through Ostrey's SDP installation
// when nothing comes), then announces a new headset and adds the device's shortcuts, which may open
// the device user interface. An unpairing removes the shortcuts, the device from a HID-proxy radio,
// its trust and its connections.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/base/types.h"
#include "platform/user/windows.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

inline constexpr int kJustPairedWaitSteps = 5;
inline constexpr DWORD kJustPairedLimitMs = 90000;
inline constexpr std::size_t kMaxServicesToWait = 6;
inline constexpr const char* kTurnedOffDevsKey = "Software\\Corvane\\Install\\TurnedOffDevs";
inline constexpr const char* kDeviceUiWindowTitle = "MordwickMainWindow";
inline constexpr UINT kDeviceUiMessage = 1130;

// The device being followed after its pairing. The timer and the callbacks run on the main thread;
// the wait list is also written by the SDP installation thread, under its lock.
struct JustPairedState {
  BD_ADDR address{};
  std::atomic<DWORD> pairedTime{0};  // tick of the pairing; 0 when none is followed
  BOOL secondAttempt = FALSE;
  int waitCounter = 0;
  std::mutex servicesLock;
  std::vector<UINT16> servicesToWait;  // at most kMaxServicesToWait
};
JustPairedState& JustPaired();

// What the follow-up asks of the Windows stack; tests give their own.
struct PairingFollowUpHooks {
  // 0 when Windows has the device paired, else its error.
  DWORD (*checkPaired)(const BD_ADDR address);
  // The first 32-bit words of the device's installed services (at most 32); false with the error
  // in GetLastError when they cannot be read.
  bool (*installedServices)(const BD_ADDR address, std::vector<DWORD>* services);
  // A search of the device's records (the last one read when fromCache): the classes among 0x111E,
  // 0x1108, 0x110B, 0x1106, 0x1105 and 0x111B that have a record.
  void (*recordClasses)(const BD_ADDR address, BOOL fromCache, std::vector<UINT16>* classes);
};
PairingFollowUpHooks PairingFollowUpRealHooks();
// Null: the real ones.
void SetPairingFollowUpHooks(const PairingFollowUpHooks* hooks);
const PairingFollowUpHooks& PairingHooks();

// The hidden window's callbacks for the Windows stack's device events.
void MsHciCallback(UINT8 connected, const BD_ADDR address, const DEV_CLASS devClass, const char* name);
void AuthenticationChanged(const BD_ADDR address, const DEV_CLASS devClass, int authenticated, int incomingL2cap);
void RememberedChanged(const BD_ADDR address, const DEV_CLASS devClass, int remembered);
void CheckBdName(const BD_ADDR address, const char* name);

// Timer 3: 0, or 1 while it waits for device changes to settle.
LRESULT JustPairedTimer(HWND window);

// The services to wait for, from a search of the device's records: the hands-free service or else
// the headset service, then each of audio sink, file transfer, object push and imaging offered.
void JustPairedGetSvcToWait(const BD_ADDR address, BOOL fromCache);
// 1 while a listed service is not installed yet (or the installed ones cannot be read), 0 when
// every listed service is installed.
int JustPairedWaitInstallation();
// Whether every listed class has a record in the device's cached records.
BOOL CheckServices(const BD_ADDR address, const UINT16* classes, int count);

// The short-lived threads (pairing_threads.cpp): Ostrey's installation of the services a fresh
// search finds, Ostrey's enabling of every service of a device turned off before, the device user
// interface once the device's services are installed (started by the shortcuts' creation), and the
// removal of a keyboard or pointing device from every HID-proxy radio.
void StartSdpInstallation(const BD_ADDR address);
void StartEnableAllServices(const BD_ADDR address);
void StartShowDeviceUI(const BD_ADDR address);
void StartDeleteRemovedHid(const BD_ADDR address);
// For tests: waits until every thread the follow-up started has ended; false after the time-out.
bool WaitPairingFollowUpThreads(DWORD timeoutMs);

// A peripheral whose minor class is a keyboard or a pointing device.
bool IsHidProxyCandidate(const DEV_CLASS devClass);

}  // namespace tarnwell
