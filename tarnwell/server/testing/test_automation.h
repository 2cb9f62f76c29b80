// The class that the test server offers in place of the automation classes: a dual interface
// whose methods take the code semaphore as every automation method does, with arguments of a few
// kinds, and an event interface with a connection point. It also stands in for the automation
// objects that drive the radio until they exist: an inquiry with an event per device found, and,
// once registered with the hub, the hub's DeviceStatus and PIN request events with a PIN reply.
#pragma once

#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/object.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/server_classes.h"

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
  kDispDeviceMode,
  kDispRegisterHub,
  kDispStartInquiry,
  kDispPinReply,
  kDispComPortRequest,
  kDispSdpDiscovery,
  kDispRemoveComPort,
  kDispActiveConnections,
  kDispApplicationState,
  kDispConnectionStats,
  kDispBond
};
enum : DISPID {
  kDispPing = 1,
  kDispDeviceStatus,
  kDispDeviceFound,
  kDispInquiryComplete,
  kDispPinRequest,
  kDispComPortResult,
  kDispSdpResult
};

// The request kinds of ComPortRequest: the hub's serial family.
enum : LONG { kComPortSerial = 1, kComPortDialup = 2, kComPortFax = 3, kComPortLanAccess = 4 };

struct ITarnwellTest : IDispatch {
  static constexpr const IID& kIid = IID_ITarnwellTest;
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  // Fires Ping(value) to every sink; a sink whose call fails is dropped.
  virtual HRESULT Fire(LONG value) = 0;
  // The address given (six bytes) back as a new array; E_INVALIDARG for anything else.
  virtual HRESULT EchoAddress(VARIANT address, VARIANT* copy) = 0;
  virtual HRESULT ProcessId(LONG* id) = 0;
  // The radio mode: 0 none, 1 own radio up, 2 the Windows stack.
  virtual HRESULT DeviceMode(LONG* mode) = 0;
  // Makes this object the hub's client (non-zero) or stops it being one (0). While it is, the
  // hub's device-status changes fire DeviceStatus(mode) and PIN requests fire PinRequest(address).
  virtual HRESULT RegisterHub(LONG on) = 0;
  // Starts an inquiry of the given length (1.28 s units, 1 to 48): DeviceFound(address) for each
  // device that answers, then InquiryComplete(number of responses). E_FAIL when the device
  // manager refuses (busy, no radio).
  virtual HRESULT StartInquiry(LONG duration) = 0;
  // Answers a PIN request: the PIN (a byte array of at most 16 bytes) when accept is non-zero,
  // else a refusal. E_INVALIDARG for a bad address or PIN, E_FAIL when the answer was not sent.
  virtual HRESULT PinReply(VARIANT address, VARIANT pin, LONG accept) = 0;
  // The hub's client request of the kind (serial port, dial-up, fax, LAN access) to the address
  // (6 bytes) for the service (16 bytes) and name: the request's status at once; its result
  // comes as ComPortResult(port, status).
  virtual HRESULT ComPortRequest(LONG kind, VARIANT address, VARIANT service, BSTR name, LONG* status) = 0;
  // The hub's plain discovery: the status at once, then SdpResult(channel).
  virtual HRESULT SdpDiscovery(VARIANT address, VARIANT service, BSTR name, LONG* status) = 0;
  // Removes the serial-port client (server 0) or server (1) of the COM port: the hub's result.
  virtual HRESULT RemoveComPort(LONG server, LONG port, LONG* result) = 0;
  // The active connections: BtConnectionInfo records (377 bytes each) one after another.
  virtual HRESULT ActiveConnections(VARIANT* records) = 0;
  // A client application's state for the peer (2 connected, 1 not).
  virtual HRESULT ApplicationState(VARIANT address, VARIANT service, BSTR name, LONG* state) = 0;
  // A connection's statistics (20 bytes: status, signal, bytes sent, bytes received, seconds).
  virtual HRESULT ConnectionStats(VARIANT address, VARIANT service, BSTR name, LONG server, VARIANT* stats) = 0;
  // Bonds with the PIN (1 to 16 bytes) or, with an empty PIN, unbonds; the hub's result.
  virtual HRESULT Bond(VARIANT address, VARIANT pin, LONG* result) = 0;
};

class CTarnwellTest
    : public platform::com::ObjectRoot<platform::com::DualImpl<ITarnwellTest>, platform::com::ConnectionPointContainerImpl>,
      public IHubClient {
 public:
  CTarnwellTest();
  ~CTarnwellTest() override;

  HRESULT Add(LONG a, LONG b, LONG* sum) override;
  HRESULT Fire(LONG value) override;
  HRESULT EchoAddress(VARIANT address, VARIANT* copy) override;
  HRESULT ProcessId(LONG* id) override;
  HRESULT DeviceMode(LONG* mode) override;
  HRESULT RegisterHub(LONG on) override;
  HRESULT StartInquiry(LONG duration) override;
  HRESULT PinReply(VARIANT address, VARIANT pin, LONG accept) override;
  HRESULT ComPortRequest(LONG kind, VARIANT address, VARIANT service, BSTR name, LONG* status) override;
  HRESULT SdpDiscovery(VARIANT address, VARIANT service, BSTR name, LONG* status) override;
  HRESULT RemoveComPort(LONG server, LONG port, LONG* result) override;
  HRESULT ActiveConnections(VARIANT* records) override;
  HRESULT ApplicationState(VARIANT address, VARIANT service, BSTR name, LONG* state) override;
  HRESULT ConnectionStats(VARIANT address, VARIANT service, BSTR name, LONG server, VARIANT* stats) override;
  HRESULT Bond(VARIANT address, VARIANT pin, LONG* result) override;

  // The hub's result callbacks: the object given as context gets the event while it lives.
  static void ComPortResult(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                            const GUID& uuid, UINT16 port, LONG status);
  static void SdpResult(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                        const GUID& uuid, const char* serviceName, BYTE channel);

  // IHubClient
  void FireDeviceStatus(int mode) override;
  HRESULT NotifyPINCodeRequest(const BD_ADDR address, const DEV_CLASS devClass, const char* name) override;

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

// The test server's classes: this class alone.
const ServerClasses& TestServerClasses();

}  // namespace tarnwell::testing
