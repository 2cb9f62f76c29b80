// The class that the test server offers beside the automation classes: a dual interface whose
// methods take the code semaphore as every automation method does, with arguments of a few kinds,
// and an event interface with a connection point. Its methods reach the hub's requests and
// queries that no automation class offers yet (serial ports, audio, object push, FTP and the
// others of the connection families) and the test controls of the server (scripted message boxes,
// a service marked connected, a driver event fed to the device manager). The radio's state, the
// GAP and the security questions are the automation classes' own (BTMApi, BTGAPApi,
// BTSecurityCallback).
#pragma once

#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/object.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/server_classes.h"
#include "tarnwell/server/testing/ftp_open_sink.h"

namespace tarnwell::testing {

// {C05A68D0-580B-11D4-98D0-006008BF430C}
inline constexpr CLSID CLSID_TarnwellTest = {0xC05A68D0, 0x580B, 0x11D4, {0x98, 0xD0, 0x00, 0x60, 0x08, 0xBF, 0x43, 0x0C}};
// {C05A68D1-580B-11D4-98D0-006008BF430C}
inline constexpr IID IID_ITarnwellTest = {0xC05A68D1, 0x580B, 0x11D4, {0x98, 0xD0, 0x00, 0x60, 0x08, 0xBF, 0x43, 0x0C}};
// {C05A68D2-580B-11D4-98D0-006008BF430C}
inline constexpr IID DIID__ITarnwellTestEvents = {0xC05A68D2, 0x580B, 0x11D4, {0x98, 0xD0, 0x00, 0x60, 0x08, 0xBF, 0x43, 0x0C}};

enum : DISPID {
  kDispAdd = 1,
  kDispFire,
  kDispEchoAddress,
  kDispProcessId,
  kDispComPortRequest,
  kDispSdpDiscovery,
  kDispRemoveComPort,
  kDispApplicationState,
  kDispConnectionStats,
  kDispAudioConnect,
  kDispGroupNetworkConnect,
  kDispObjectPush,
  kDispSynchronize,
  kDispHidConnect,
  kDispVideoCheck,
  kDispFtpConnect,
  kDispFtpRemove,
  kDispFtpOperation,
  kDispComPortServer,
  kDispScriptMessageBoxes,
  kDispSetServiceConnected,
  kDispFeedLinkEvent,
  kDispGuardedServerPort
};
enum : DISPID {
  kDispPing = 1,
  kDispComPortResult,
  kDispSdpResult,
  kDispAudioResult,
  kDispGroupNetworkResult,
  kDispObjectPushResult,
  kDispObjectPushProgress,
  kDispSyncResult,
  kDispHidResult,
  kDispVideoResult,
  kDispFtpOpen
};

// The request kinds of ComPortRequest: the hub's serial family.
enum : LONG { kComPortSerial = 1, kComPortDialup = 2, kComPortFax = 3, kComPortLanAccess = 4 };
// The kinds of ObjectPush: the hub's request types of the object-push client.
enum : LONG { kObjectPull = 10, kObjectPush = 11, kObjectExchange = 12, kObjectOpen = 16 };

struct ITarnwellTest : IDispatch {
  static constexpr const IID& kIid = IID_ITarnwellTest;
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  // Fires Ping(value) to every sink; a sink whose call fails is dropped.
  virtual HRESULT Fire(LONG value) = 0;
  // The address given (six bytes) back as a new array; E_INVALIDARG for anything else.
  virtual HRESULT EchoAddress(VARIANT address, VARIANT* copy) = 0;
  virtual HRESULT ProcessId(LONG* id) = 0;
  // The hub's client request of the kind (serial port, dial-up, fax, LAN access) to the address
  // (6 bytes) for the service (16 bytes) and name: the request's status at once; its result
  // comes as ComPortResult(port, status).
  virtual HRESULT ComPortRequest(LONG kind, VARIANT address, VARIANT service, BSTR name, LONG* status) = 0;
  // The hub's plain discovery: the status at once, then SdpResult(channel).
  virtual HRESULT SdpDiscovery(VARIANT address, VARIANT service, BSTR name, LONG* status) = 0;
  // Removes the serial-port client (server 0) or server (1) of the COM port: the hub's result.
  virtual HRESULT RemoveComPort(LONG server, LONG port, LONG* result) = 0;
  // A client application's state for the peer (2 connected, 1 not).
  virtual HRESULT ApplicationState(VARIANT address, VARIANT service, BSTR name, LONG* state) = 0;
  // A connection's statistics (20 bytes: status, signal, bytes sent, bytes received, seconds).
  virtual HRESULT ConnectionStats(VARIANT address, VARIANT service, BSTR name, LONG server, VARIANT* stats) = 0;
  // An audio connection to the address: to its gateway (gateway non-zero) or to its headset, of
  // the 16-bit class: the status at once, then AudioResult(class, status).
  virtual HRESULT AudioConnect(LONG gateway, VARIANT address, LONG serviceClass, LONG* status) = 0;
  // A group-network client: the status at once, then GroupNetworkResult(status).
  virtual HRESULT GroupNetworkConnect(VARIANT address, VARIANT service, BSTR name, LONG* status) = 0;
  // An object-push client operation of the kind (pull, push, exchange, open) with its files: the
  // status at once, then ObjectPushResult(operation, status, object name), with
  // ObjectPushProgress(done, total) meanwhile.
  virtual HRESULT ObjectPush(LONG kind, VARIANT address, VARIANT service, BSTR name, BSTR pullFile, BSTR pushFile,
                             LONG* status) = 0;
  // A synchronisation of the data types: the status at once, then SyncResult(status).
  virtual HRESULT Synchronize(VARIANT address, VARIANT service, BSTR name, LONG dataTypes, LONG* status) = 0;
  // A HID connection: the status at once, then HidResult(status).
  virtual HRESULT HidConnect(VARIANT address, LONG* status) = 0;
  // Whether the address offers video distribution: the status at once, then VideoResult(status).
  virtual HRESULT VideoCheck(VARIANT address, LONG* status) = 0;
  // An FTP client: 8 bytes, the status and the client's handle (little-endian); a client that
  // cannot be opened fires FtpOpen(handle, event, status).
  virtual HRESULT FtpConnect(VARIANT address, VARIANT service, BSTR name, VARIANT* result) = 0;
  virtual HRESULT FtpRemove(LONG handle, LONG* result) = 0;
  // An operation of the FTP client of the handle by name (FolderListing, Root, Parent, Close,
  // Abort): the hub's result.
  virtual HRESULT FtpOperation(LONG handle, BSTR operation, LONG* result) = 0;
  // The server of the serial family's kind for the service: the hub's status.
  virtual HRESULT ComPortServer(LONG kind, VARIANT service, BSTR name, LONG* status) = 0;

  // Test controls. The server's next message boxes answer with these buttons (one byte each).
  virtual HRESULT ScriptMessageBoxes(VARIANT answers) = 0;
  // Marks the hub's local service of the class and name connected to the address (non-zero) or
  // not, as a peer's connection to it would; E_FAIL when the hub has no such service.
  virtual HRESULT SetServiceConnected(VARIANT service, BSTR name, VARIANT address, LONG connected) = 0;
  // Hands the device manager's dispatch the event with its bytes, as the driver would; E_FAIL when
  // the dispatch does not take it.
  virtual HRESULT FeedLinkEvent(LONG event, VARIANT bytes) = 0;
  // A serial-port server port on a new channel whose security asks for the user's authorisation
  // under the identifier, as a local service sets it: the channel. What a connection sends it
  // comes back (an echo); the port takes the next connection when one ends. E_FAIL when no
  // channel or port could be had.
  virtual HRESULT GuardedServerPort(LONG securityId, BSTR name, LONG* channel) = 0;
};

class CTarnwellTest
    : public platform::com::ObjectRoot<platform::com::DualImpl<ITarnwellTest>, platform::com::ConnectionPointContainerImpl>,
      public FtpOpenSink {
 public:
  CTarnwellTest();
  ~CTarnwellTest() override;

  HRESULT Add(LONG a, LONG b, LONG* sum) override;
  HRESULT Fire(LONG value) override;
  HRESULT EchoAddress(VARIANT address, VARIANT* copy) override;
  HRESULT ProcessId(LONG* id) override;
  HRESULT ComPortRequest(LONG kind, VARIANT address, VARIANT service, BSTR name, LONG* status) override;
  HRESULT SdpDiscovery(VARIANT address, VARIANT service, BSTR name, LONG* status) override;
  HRESULT RemoveComPort(LONG server, LONG port, LONG* result) override;
  HRESULT ApplicationState(VARIANT address, VARIANT service, BSTR name, LONG* state) override;
  HRESULT ConnectionStats(VARIANT address, VARIANT service, BSTR name, LONG server, VARIANT* stats) override;
  HRESULT AudioConnect(LONG gateway, VARIANT address, LONG serviceClass, LONG* status) override;
  HRESULT GroupNetworkConnect(VARIANT address, VARIANT service, BSTR name, LONG* status) override;
  HRESULT ObjectPush(LONG kind, VARIANT address, VARIANT service, BSTR name, BSTR pullFile, BSTR pushFile,
                     LONG* status) override;
  HRESULT Synchronize(VARIANT address, VARIANT service, BSTR name, LONG dataTypes, LONG* status) override;
  HRESULT HidConnect(VARIANT address, LONG* status) override;
  HRESULT VideoCheck(VARIANT address, LONG* status) override;
  HRESULT FtpConnect(VARIANT address, VARIANT service, BSTR name, VARIANT* result) override;
  HRESULT FtpRemove(LONG handle, LONG* result) override;
  HRESULT FtpOperation(LONG handle, BSTR operation, LONG* result) override;
  HRESULT ComPortServer(LONG kind, VARIANT service, BSTR name, LONG* status) override;
  HRESULT ScriptMessageBoxes(VARIANT answers) override;
  HRESULT SetServiceConnected(VARIANT service, BSTR name, VARIANT address, LONG connected) override;
  HRESULT FeedLinkEvent(LONG event, VARIANT bytes) override;
  HRESULT GuardedServerPort(LONG securityId, BSTR name, LONG* channel) override;

  // The hub's result callbacks: the object given as context gets the event while it lives.
  static void ComPortResult(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                            const GUID& uuid, UINT16 port, LONG status);
  static void SdpResult(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                        const GUID& uuid, const char* serviceName, BYTE channel);
  static void AudioResult(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                          UINT16 serviceClass, LONG status);
  static void GroupNetworkResult(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                 const GUID& uuid, LONG status);
  static void ObjectPushResult(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                               const GUID& uuid, LONG operation, LONG status, const char16_t* objectName);
  static void ObjectPushProgress(void* context, LONG direction, const char16_t* name, LONG done, LONG total,
                                 LONG status);
  static void SyncResult(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                         const GUID& uuid, LONG status);
  static void HidResult(void* context, const BD_ADDR peer, LONG value, LONG status);
  static void VideoResult(void* context, LONG status, const BD_ADDR peer);

  // IFTPSink: the FTP clients this object asked for; only their opening is reported.
  LONG OnOpen(LONG handle, LONG clientFlag, LONG error) override;

  // Fires the event to every sink; a sink whose call fails is dropped. False when no sink took it.
  bool FireEvent(DISPID event, VARIANT* args, UINT count);

 protected:
  std::vector<platform::com::ConnectionPoint*> ConnectionPoints() override { return {&events_}; }

 private:
  platform::com::ConnectionPoint events_;
};

// A client calls this before it activates the class, so that the class's tables and proxy are
// linked into its program.
void UseTestClassTables();

// The test server's classes: the automation classes, then this class.
const ServerClasses& TestServerClasses();

}  // namespace tarnwell::testing
