// Installed headsets: the PC as audio gateway connects on its own to headsets and hands-free
// devices that Windows has paired and for which an audio service is installed. The list of such
// devices is rebuilt at device up and after pairings; a device's audio services are connected one
// after the other on a connecting thread (voice then audio sink, or the other way), a failed one
// retried once where asked; when a device connected one service by itself, a 4-second window
// timer connects the other. Connections go through the hub's request path
// (CBtComIf::HAGConnectHeadsetImpl), whose result comes back through HAGConnectionState.
//
// Device down stops it with CStackLock released (Deinit waits for the thread, which takes that
// lock); the thread then finds the stopped flag set once it holds the lock.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/types.h"
#include "platform/user/windows.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/server/hub_callbacks.h"

namespace tarnwell {

// What the headsets ask of the Windows stack and the hub; tests give their own.
struct InsHeadsetsHooks {
  // The paired devices: each device's address and class.
  void (*pairedDevices)(std::vector<std::pair<std::array<BYTE, 6>, std::array<BYTE, 3>>>* out);
  // The installed services of a device (at most 32); false when they cannot be read.
  bool (*installedServices)(const BD_ADDR address, std::vector<UINT16>* classes);
  BOOL (*deviceConnected)(const BD_ADDR address);
  // The device's available services (class, name); false when the device is not known yet.
  bool (*availableServices)(const BD_ADDR address, std::vector<std::pair<UINT16, std::string>>* services);
  // Makes the device known (a record of the hub's); false when it cannot.
  bool (*makeDeviceKnown)(const BD_ADDR address);
  LONG (*connect)(void* context, tBtAudioCallback callback, const BD_ADDR address, const char* name,
                  UINT16 serviceClass, BOOL byUser);
  BOOL (*serviceConnected)(UINT16 serviceClass);
  BOOL (*agAllowed)();
  BOOL (*avAllowed)();
  void (*cancelSniff)(const BD_ADDR address);
};

// The real hooks, for tests to change some of them.
InsHeadsetsHooks InsHeadsetsRealHooks();

class CInsHeadsets {
 public:
  static constexpr DWORD kAclDownWaitMs = 10000;
  static constexpr DWORD kAclPollMs = 500;
  static constexpr DWORD kResultWaitMs = 60000;
  static constexpr DWORD kRetryDelayMs = 500;
  static constexpr UINT kSecondServiceMs = 4000;
  static constexpr DWORD kDeinitWaitMs = 10000;

  // The hub's one instance.
  static CInsHeadsets& Instance();

  void Init();
  void Deinit();
  // 1 when the newly paired address became a listed headset.
  BOOL Update(const BD_ADDR address);
  BOOL ConnectAfterPair(const BD_ADDR address);
  BOOL ConnectByUser(const BD_ADDR address, UINT16 serviceClass, tBtAudioCallback callback, void* userData);
  BOOL ConnectSecondService(const BD_ADDR address, UINT16 serviceClass);
  void OnAutoconnTimer();
  BOOL IsConnectingTo(const BD_ADDR address);
  BOOL IsRetryPending(const BD_ADDR address);
  bool Stopped();
  std::vector<std::array<BYTE, 6>> Listed();
  // Waits for the connecting thread to end; true when none runs (any more).
  bool WaitConnectingThread(DWORD timeoutMs);

  // The window and timer of the second-service timer (the third value is kept, not used).
  static void InitAutoconn(HWND window, UINT_PTR timerId, UINT elapseMs);
  // The window's timer 4.
  static void AutoconnTimer();
  // The connection result of the current target (the callback given to HAGConnectHeadsetImpl).
  static void HAGConnectionState(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                 UINT16 serviceClass, LONG status);

  // Hooks (null: the real ones).
  static void SetHooks(const InsHeadsetsHooks* hooks);

 private:
  CInsHeadsets();
  struct Request {
    BOOL skipAclWait = FALSE;
    BOOL retryFirst = FALSE;
    BOOL retrySecond = FALSE;
    UINT16 first = 0;
    UINT16 second = 0;
    BOOL byUser = FALSE;
    tBtAudioCallback callback = nullptr;
    void* userData = nullptr;
    BD_ADDR target{};
  };
  bool HasInstalledAudioService(const BD_ADDR address);
  BOOL Connect(const BD_ADDR address, const Request& request);
  static DWORD ConnectingThread(LPVOID self);
  void RunConnection();
  bool ConnectOne(UINT16 cls);
  void ListAdd(const BD_ADDR address);
  void ListRemove(const BD_ADDR address);
  bool ListHas(const BD_ADDR address);

  std::recursive_mutex m_lock;
  HANDLE m_event;
  HANDLE m_thread = nullptr;
  bool m_stopped = true;
  std::vector<std::array<BYTE, 6>> m_addresses;
  Request m_request;
  char m_hfName[100] = {};
  char m_avName[100] = {};
  UINT16 m_uuidHf = 0;
  UINT16 m_uuidAv = 0;
  HWND m_window = nullptr;
  UINT_PTR m_timerId = 0;
  BOOL m_timerActive = FALSE;
  BD_ADDR m_secondAddress{};
  UINT16 m_secondUuid = 0;
};

}  // namespace tarnwell
