// What the hub calls of parts that later work builds (the installed
// headsets, the A2DP source table, the HID applications, outside applications, the audio gateway
// application, the AV read thread, the synchronisation engine, driver diagnostics and the
// local-service listing). These small bodies note each call (hub_script::Note) and answer as an
// idle system would; the work that builds a part replaces its bodies here.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/server/hub_callbacks.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/inquiry_app.h"
#include "tarnwell/server/local_settings.h"
#include "tarnwell/stack/port_api.h"

namespace tarnwell {

// The installed headsets' list as the hub drives it.
class CInsHeadsetsHub {
 public:
  static void Init();
  static void Deinit();
  static BOOL ConnectByUser(const BD_ADDR peer, UINT16 serviceClass, tBtAudioCallback callback, void* context);
  static BOOL CheckForExistingConnection(const BD_ADDR peer);
  // Device down has stopped the headsets (their thread must start nothing new).
  static bool Stopped();
};

class CBtAvApp {
 public:
  static void DeviceUp();
  static void DeviceDown();
  static void RegisterService();
  static void DeleteSdpRecords();
  static LONG connect(void* context, tBtAudioCallback callback, const BD_ADDR peer, const char* name);
  static void disconnect(const BD_ADDR peer, BOOL flag);
  static LONG getState(const BD_ADDR peer);
};

class CBtHidHub {
 public:
  static void DeviceUp();
  static void DeviceDown();
  static void Stop(const BD_ADDR peer, LONG value);
};

void HFAG_StartUp();
void HFAG_ShutDown();
void HFAG_Enable();
BOOL HFAG_IsEnabled();
BOOL HFAG_IsAgAccessAllowed();
BOOL HFAG_IsAvAccessAllowed();

void StartAvReadThread();
void StopAvReadThread();

// Whether an installed HID device exists ("Marlow.dll" Marlow_EnumInstalledHid answering 1223).
BOOL BtAnyHidInstalled();

// The configured local services with their states, at most `size`; the count.
LONG BtGetLocalServices(LONG size, LocalServiceState* list);

// "Grelling.dll": whether the Duridodod audio device of the kind (0 voice, 1 stereo) is present; a
// missing library or export answers absent. Installing asks the installer service for it.
BOOL IsBtAudioDevicePresent(int kind);
BOOL InstallBtAudioDevice(int kind);

}  // namespace tarnwell
