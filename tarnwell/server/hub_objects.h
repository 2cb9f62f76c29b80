// The service and client-application objects that the hub creates, drives and destroys. Until the
// profiles are built they are one scriptable family: each object reads its configuration entry
// when made, starts with the status that the script gives its class (0 by default), counts its
// configuration re-reads, keeps a connected flag, a peer and connection statistics, and counts its
// destruction by class. The serial-port client is real: it opens an RFCOMM client port to the
// channel that the peer's record names (see serial_app.h); so are the service base and the object
// push, phone-book and imaging services (services/base, services/servers) and the object push and
// file-transfer applications.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/server/hub_callbacks.h"
#include "tarnwell/server/hub_object.h"
#include "tarnwell/services/apps/ftp_app.h"
#include "tarnwell/services/apps/opp_app.h"
#include "tarnwell/services/apps/sync_app.h"
#include "tarnwell/services/base/bt_app.h"
#include "tarnwell/services/base/bt_service.h"
#include "tarnwell/services/servers/ftp_service.h"
#include "tarnwell/services/servers/imaging_service.h"
#include "tarnwell/services/servers/opp_service.h"
#include "tarnwell/services/servers/pbap_service.h"
#include "tarnwell/services/servers/sync_service.h"
#include "tarnwell/stack/port_api.h"

namespace tarnwell {

// Servers of one COM port or modem.
class CBtSerialService : public CBtService {
 public:
  CBtSerialService(void* context, tBtComPortCallback callback, const GUID& guid, const char* name);
  BYTE m_comPort = 0;
};
class CBtDialupService : public CBtService {
 public:
  CBtDialupService(void* context, tBtComPortCallback callback, const GUID* guid);
};
class CBtFaxService : public CBtService {
 public:
  CBtFaxService(void* context, tBtComPortCallback callback, const GUID* guid);
};

// LAN access server (and the group-network client): 7 connection slots.
class CBtLanAccessService : public CBtService {
 public:
  static constexpr int kSlots = 7;
  CBtLanAccessService(void* context, tBtComPortCallback callback, const GUID* guid);
  LONG Connect(void* context, tBtGnwCallback callback, const BD_ADDR peer, const GUID& uuid, const char* name);
  void Disconnect(const BD_ADDR peer);
  // TRUE when the value ended the service object (0, 0x1115-0x1117, 0x1102).
  BOOL RemoveConnection(UINT16 value);
  LONG GetAppState(const BD_ADDR peer, const GUID& uuid, const char* name);
  BOOL IsClientConnected();
  BOOL GetConnectionBda(int slot, BD_ADDR out);

  static BOOL IsNdisInstalled();
  static void InstallNdis();
  static void DeviceUp();
  static void DeviceDown();
  static void Suspend();
  static void Resume();

  struct Connection {
    BOOL inUse = FALSE;
    BD_ADDR peer{};
  };
  Connection m_slots[kSlots];
  BOOL m_clientRole = FALSE;
};

class CBtHcrpService : public CBtService {
 public:
  CBtHcrpService(void* context, const GUID* guid);
  // Nonzero when the printer name changed (the script's operation status).
  BOOL ReadHcrpConfig();
};

// The PC as headset; its application (the phone's gateway) and audio link.
class CBtHeadsetService : public CBtService {
 public:
  CBtHeadsetService(void* context, tBtAudioCallback callback, UINT16 uuid);
  LONG Connect(void* context, tBtAudioCallback callback, const BD_ADDR peer, const GUID& uuid, const char* name);
  void Disconnect();
  void SendCkpd();
  BOOL m_hasApp = FALSE;
  BOOL m_appConnected = FALSE;
  BOOL m_audioConnected = FALSE;
};

// The headset and hands-free audio gateway; up to two applications.
class CBtHeadsetAGService : public CBtService {
 public:
  struct App {
    BOOL exists = FALSE;
    BOOL connected = FALSE;
    BD_ADDR peer{};
  };
  CBtHeadsetAGService(void* context, tBtAudioCallback callback, UINT16 uuid);
  LONG Connect(void* context, tBtAudioCallback callback, const BD_ADDR peer, UINT16 uuid, const char* name,
               LONG option);
  void DisconnectHeadset(const BD_ADDR peer);
  // The application of the peer, or with null the first (a connected one preferred); null when none.
  App* getApp(const BD_ADDR peer);
  App m_apps[2];
  BOOL m_audioConnected = FALSE;
};

class CBtAvSnk : public CBtService {
 public:
  CBtAvSnk(void* context, tBtAudioCallback callback, UINT16 uuid);
  LONG Connect(void* context, tBtAudioCallback callback, const BD_ADDR peer, const char* name);
  void DisconnectDevice(const BD_ADDR peer);
  // 2 when connected to the peer (any peer for FF:FF:FF:FF:FF:FF), else 1.
  LONG getState(const BD_ADDR peer);
};

class CBtBppService : public CBtService {
 public:
  CBtBppService();
};
class CBtVdpService : public CBtService {
 public:
  explicit CBtVdpService(const GUID* guid);
  // A video-distribution filter process registering and unregistering (the window's registered
  // messages; bodies in meta_player.cpp).
  static void HandleRegister(DWORD processId);
  static void HandleUnRegister(DWORD processId);
};

// Client applications of the serial family but the serial port itself (serial_app.h).
class CBtDialupApp : public CBtApp {
 public:
  CBtDialupApp(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid, const char* name)
      : CBtDialupApp("CBtDialupApp", context, callback, peer, uuid, name) {}
  LONG Start() override;
  void AttachAutoConnect(UINT16 handle, BYTE port);
  UINT16 m_handle = 0;
  tBtComPortCallback m_callback;

 protected:
  CBtDialupApp(const char* className, void* context, tBtComPortCallback callback, const BD_ADDR peer,
               const GUID& uuid, const char* name)
      : CBtApp(className, context, peer, uuid, name), m_callback(callback) {}
};
class CBtFaxApp : public CBtDialupApp {
 public:
  CBtFaxApp(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid, const char* name);
};
class CBtLanAccessApp : public CBtDialupApp {
 public:
  CBtLanAccessApp(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid, const char* name);
};

class CBtBppApp : public CBtApp {
 public:
  CBtBppApp(void* context, tBtOppCallback callback, tBtOppProgressCallback progress, const BD_ADDR peer,
            const char* name);
  LONG Push(const char16_t* file);
  LONG Abort();
};

}  // namespace tarnwell
