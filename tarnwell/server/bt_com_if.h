// The hub (CBtComIf) as far as the stack's start needs it: its start on the stack timer's second
// tick, the device-status callback of the device manager with the transition between radio up
// and down, and the suspend and resume entries that the stack's stop and the power messages call.
// The services that device up creates, and everything else the hub owns, come with the hub's own
// work; until then the transition only records the state and tells the automation side.
#pragma once

#include <functional>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/bt_start.h"

namespace tarnwell {

// What the hub tells the automation side: the DeviceStatus event of the device-management objects
// and the questions for the registered security callback object. The automation objects implement
// it; the test server's class does so now. Calls come on the device manager's reader thread and
// on the main thread, with no lock of the caller held.
class IHubClient {
 public:
  // The radio mode after a transition: 0 none, 1 own radio, 2 the Windows stack.
  virtual void FireDeviceStatus(int mode) = 0;
  // A PIN request for the user; a failing result means that it was not delivered.
  virtual HRESULT NotifyPINCodeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name) = 0;

 protected:
  virtual ~IHubClient() = default;
};

// The one registered client (null: none). Unregistering waits for a call in progress to the
// client, so that the client may go away right after.
void RegisterHubClient(IHubClient* client);
void UnregisterHubClient(IHubClient* client);

class CBtComIf {
 public:
  // The hub's start, on the stack timer's second tick: the security callbacks and the
  // device-status callback registered, the radio mode detected again, and device up when a radio
  // is usable.
  static void Init();
  // The device-status callback: up when a radio is usable and the hub is not suspended.
  static void DeviceStatusChanged();
  static void DeviceStatusChanged2(int up);

  static BOOL QuerySuspend();
  // real: 1 for a Windows suspend, 0 when the stack stops.
  static void Suspend(int real);
  static void Resume();

  static BOOL IsDeviceUp();
  static BOOL IsSuspended();

  // The hidden window's calls into work that comes with the hub's services and connections
  // (bodies in bt_com_if_stand_ins.cpp until then): the sweep of due delayed-device reports, the
  // second step of resume, services brought in line with the configuration, and a serial port's
  // connection slot freed (server: a service's, else an application's; 1 when the slot held
  // another kind).
  static void ProcessDelayedDevices();
  static void ProcessResume();
  static HRESULT ReconfigureServices();
  static int SPPRemoveConnection(BOOL server, BYTE port);

  // The entries that the stack's start and stop call.
  static const tBT_HUB_ENTRIES& Entries();

  // Calls the registered client (while it stays registered); false when none is registered.
  static bool WithClient(const std::function<void(IHubClient&)>& call);
};

}  // namespace tarnwell
