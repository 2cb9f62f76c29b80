// The connection classes: serial port, dial-up, fax, LAN access, group network, hard-copy cable
// replacement printing and human interface devices. Each has a create and a remove method that
// call the hub, and one state-change event fired on every live object of the class by the static
// callbacks that the hub and the services call.
#pragma once

#include "tarnwell/automation/automation_interfaces.h"
#include "tarnwell/automation/class_shape.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/server/hub_callbacks.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell::automation {

// The arguments of the serial-type family's StateChange: the four device arrays, the port's low
// 8 bits (I2) and the status (I4).
EventArgs PortStateArgs(const BD_ADDR peer, const DEV_CLASS devClass, const char* name, const GUID& uuid,
                        UINT16 port, LONG status);

// The state callback of a serial-type class (serial port, dial-up, fax, LAN access), called by the
// hub and the services on their own threads: fires StateChange on every live object of Class. The
// context is not used.
template <class Class>
void PortStateCallback(void*, const BD_ADDR peer, const DEV_CLASS devClass, const char* name, const GUID& uuid,
                       UINT16 port, LONG status) {
  Class::FireOnAll(kStateChange, PortStateArgs(peer, devClass, name, uuid, port, status));
}

class CBTSPPApi final : public ApiClass<CBTSPPApi, IBTSPPApi, DIID__IBTSPPApiEvents, false> {
 public:
  HRESULT SPPCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG IsService) override;
  HRESULT SPPRemoveConnection(LONG bServer, SHORT nComPort) override;
  static constexpr tBtComPortCallback SppStateCallback = &PortStateCallback<CBTSPPApi>;
};

class CBTDUNApi final : public ApiClass<CBTDUNApi, IBTDUNApi, DIID__IBTDUNApiEvents, true> {
 public:
  HRESULT DUNCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG IsServer) override;
  HRESULT DUNRemoveConnection(LONG bServer, SHORT nComPort) override;
  static constexpr tBtComPortCallback DunStateCallback = &PortStateCallback<CBTDUNApi>;
};

class CBTFaxApi final : public ApiClass<CBTFaxApi, IBTFaxApi, DIID__IBTFaxApiEvents, true> {
 public:
  HRESULT FAXCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG IsServer) override;
  HRESULT FAXRemoveConnection(LONG bServer, SHORT nComPort) override;
  static constexpr tBtComPortCallback FaxStateCallback = &PortStateCallback<CBTFaxApi>;
};

class CBTLAPApi final : public ApiClass<CBTLAPApi, IBTLAPApi, DIID__IBTLAPApiEvents, true> {
 public:
  HRESULT LAPCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG bServer) override;
  HRESULT LAPRemoveConnection(LONG bServer, SHORT nComPort) override;
  HRESULT LAPDisconnect(VARIANT bda) override;
  static constexpr tBtComPortCallback LapStateCallback = &PortStateCallback<CBTLAPApi>;
  // The same as LapStateCallback, under its own name: the hub hands it to the LAN access server
  // that it starts at radio up and on reconfiguration.
  static void LapServiceStateCallback(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                      const GUID& uuid, UINT16 port, LONG status);
  // Group-network connections made through this class: StateChange with port 0.
  static void LapPanStateCallback(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                  const GUID& uuid, LONG status);
};

class CBTGNWApi final : public ApiClass<CBTGNWApi, IBTGNWApi, DIID__IBTGNWApiEvents, true> {
 public:
  HRESULT GNWCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG bServer) override;
  HRESULT GNWRemoveConnection(VARIANT guid, LONG bServer) override;
  // StateChange with the status's low 16 bits.
  static void GnwStateCallback(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                               const GUID& uuid, LONG status);
};

class CBTHCRPApi final : public ApiClass<CBTHCRPApi, IBTHCRPApi, DIID__IBTHCRPApiEvents, true> {
 public:
  HRESULT HCRPCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName) override;
  HRESULT HCRPRemoveConnection() override;
  // The print service reports in the serial family's form; the port is not passed on.
  static void HcrpStateCallback(void* context, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                const GUID& uuid, UINT16 port, LONG status);
};

class CBTHidApi final : public ApiClass<CBTHidApi, IBTHidApi, DIID__IBTHidApiEvents, false> {
 public:
  HRESULT HidConnect(VARIANT bda, LONG lParam) override;
  HRESULT HidDisconnect(VARIANT bda, LONG lParam) override;
  static void HidStateCallback(void* context, const BD_ADDR peer, LONG connected, LONG result);
};

// The 16-bit value LAPRemoveConnection passes on: a group-network service class (0x1115 to
// 0x1117, client side) goes to the group-network remove, anything else to the LAN access one.
bool IsGroupNetworkRemove(LONG bServer, SHORT value);

}  // namespace tarnwell::automation
