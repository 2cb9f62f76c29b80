/*
 * Turns the automation methods for creating and removing connections into hub calls, and the hub's
 * reports into StateChange events. A create converts its arguments first and answers E_INVALIDARG
 * without reaching the hub when that fails; otherwise it hands over the object and a static
 * callback, and the hub's status becomes the method's result. Later reports go to that callback,
 * which ignores the object and fires on every live object of its class, so a client also hears of
 * connections made through other objects. The LAN access class serves group networks as well and
 * picks the hub operation from the service class.
 */
#include "tarnwell/automation/connection_apis.h"

#include <cstring>

#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"

namespace tarnwell::automation {

namespace {

// The arguments of a create method, converted; E_INVALIDARG when an array is not what it must be.
struct CreateArguments {
  // The hub is handed pointers into these fields, and they live only until the create call
  // returns.
  BD_ADDR address{};
  GUID uuid{};
  std::string name;
  HRESULT Read(const VARIANT& bda, const VARIANT& guid, BSTR serviceName) {
    // A bad address or GUID stops the read before the name is converted, so the fields may be used
    // only after S_OK.
    if (FAILED(ReadAddressAndGuid(bda, guid, address, &uuid))) return E_INVALIDARG;
    name = AnsiArgument(serviceName);
    return S_OK;
  }
};

using ComPortCreate = LONG (*)(void*, tBtComPortCallback, const BD_ADDR, const GUID&, const char*, BOOL);

// The common body of the serial port, dial-up and fax creates, which differ only in the hub
// function, the callback and the method name given to HubResult. The hub function must have
// exactly the ComPortCreate signature; the group-network and printing creates do not, so they
// repeat these steps themselves.
HRESULT CreateComPort(ComPortCreate create, void* self, tBtComPortCallback callback, const VARIANT& bda,
                      const VARIANT& guid, BSTR name, LONG server, const char* method) {
  MethodScope scope;
  return Guarded([&] {
    CreateArguments args;
    if (HRESULT hr = args.Read(bda, guid, name); FAILED(hr)) return hr;
    return HubResult(create(self, callback, args.address, args.uuid, args.name.c_str(), server), method);
  });
}

using ComPortRemove = LONG (*)(void*, BOOL, BYTE);

// The remove of the dial-up and fax family: the low 8 bits of the COM port.
HRESULT RemoveComPort(ComPortRemove remove, void* self, LONG server, SHORT port, const char* method) {
  MethodScope scope;
  // The cast drops the high byte: a port given as 0x0103 reaches the hub as 3.
  return Guarded([&] { return HubResult(remove(self, server, static_cast<BYTE>(port)), method); });
}

// The four leading arguments of the StateChange events, in the order the event handler receives
// them: address, device class, name, GUID. Callers append their own values after these, so a
// change of order here changes the event of every class that uses it.
EventArgs DeviceArgs(const BD_ADDR peer, const DEV_CLASS devClass, const char* name, const GUID& uuid) {
  // Stands in for a null device class, so that the event still carries an array of kDevClassLen
  // bytes.
  static const BYTE kNone[kDevClassLen] = {};
  EventArgs args;
  args.push_back(ByteValue(peer, kBdAddrLen));
  args.push_back(ByteValue(devClass ? devClass : kNone, kDevClassLen));
  args.push_back(DevNameValue(name));
  args.push_back(GuidValue(uuid));
  return args;
}

}  // namespace

EventArgs PortStateArgs(const BD_ADDR peer, const DEV_CLASS devClass, const char* name, const GUID& uuid,
                        UINT16 port, LONG status) {
  EventArgs args = DeviceArgs(peer, devClass, name, uuid);
  // Going through BYTE, which is unsigned, keeps the result between 0 and 255: port 200 stays 200
  // and does not turn negative, and 0x0105 becomes 5.
  args.push_back(ShortValue(static_cast<SHORT>(static_cast<BYTE>(port))));
  args.push_back(LongValue(status));
  return args;
}

// Both ends of the range count. With bServer 0, the value 0x1116 is a group network and 5 is an
// ordinary port; with bServer 1, even 0x1116 is treated as a port.
bool IsGroupNetworkRemove(LONG bServer, SHORT value) { return bServer == 0 && value >= 0x1115 && value <= 0x1117; }

// ---- Serial port --------------------------------------------------------------------------------

HRESULT CBTSPPApi::SPPCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG IsService) {
  return CreateComPort(&CBtComIf::SPPCreateConnection, this, SppStateCallback, bda, guid, szServiceName, IsService,
                       "SPPCreateConnection");
}

// Does not go through RemoveComPort, because this hub function takes no object and its result
// needs the extra flag to HubResult.
HRESULT CBTSPPApi::SPPRemoveConnection(LONG bServer, SHORT nComPort) {
  MethodScope scope;
  // 1: the slot holds a connection of another kind.
  return Guarded([&] {
    return HubResult(CBtComIf::SPPRemoveConnection(bServer, static_cast<BYTE>(nComPort)), "SPPRemoveConnection",
                     true);
  });
}

// ---- Dial-up and fax ------------------------------------------------------------------------

HRESULT CBTDUNApi::DUNCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG IsServer) {
  return CreateComPort(&CBtComIf::DUNCreateConnection, this, DunStateCallback, bda, guid, szServiceName, IsServer,
                       "DUNCreateConnection");
}

HRESULT CBTDUNApi::DUNRemoveConnection(LONG bServer, SHORT nComPort) {
  return RemoveComPort(&CBtComIf::DUNRemoveConnection, this, bServer, nComPort, "DUNRemoveConnection");
}

HRESULT CBTFaxApi::FAXCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG IsServer) {
  return CreateComPort(&CBtComIf::FAXCreateConnection, this, FaxStateCallback, bda, guid, szServiceName, IsServer,
                       "FAXCreateConnection");
}

HRESULT CBTFaxApi::FAXRemoveConnection(LONG bServer, SHORT nComPort) {
  return RemoveComPort(&CBtComIf::FAXRemoveConnection, this, bServer, nComPort, "FAXRemoveConnection");
}

// ---- LAN access -------------------------------------------------------------------------------

HRESULT CBTLAPApi::LAPCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG bServer) {
  MethodScope scope;
  return Guarded([&] {
    CreateArguments args;
    if (HRESULT hr = args.Read(bda, guid, szServiceName); FAILED(hr)) return hr;
    // The GUID's short form decides the kind of connection: 0x1102 goes to LAN access, any other
    // value to the group network. The two hub calls need different callbacks, since a
    // group-network report has no port.
    const LONG status =
        BtUuidToShort(args.uuid) == 0x1102
            ? CBtComIf::LAPCreateConnection(this, LapStateCallback, args.address, args.uuid, args.name.c_str(), bServer)
            : CBtComIf::GNWCreateConnection(this, LapPanStateCallback, args.address, args.uuid, args.name.c_str(),
                                            bServer);
    return HubResult(status, "LAPCreateConnection");
  });
}

HRESULT CBTLAPApi::LAPRemoveConnection(LONG bServer, SHORT nComPort) {
  MethodScope scope;
  return Guarded([&] {
    // The same parameter carries either a port or a service class. The group-network remove takes
    // no arguments, so the value serves only to choose it; the LAN access remove gets the full 16
    // bits, not the low 8 as in the dial-up and fax family.
    const LONG status = IsGroupNetworkRemove(bServer, nComPort) ? CBtComIf::GNWRemoveConnection()
                                                                  : CBtComIf::LAPRemoveConnection(this, bServer, nComPort);
    return HubResult(status, "LAPRemoveConnection");
  });
}

HRESULT CBTLAPApi::LAPDisconnect(VARIANT bda) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address;
    // The address has no initial value and may be read only once this conversion has succeeded.
    if (FAILED(CMyExeModule::VariantToBdAddr(bda, address))) return E_INVALIDARG;
    return HubResult(CBtComIf::LAPDisconnect(address), "LAPDisconnect");
  });
}

void CBTLAPApi::LapServiceStateCallback(void* context, const BD_ADDR peer, const DEV_CLASS devClass,
                                        const char* name, const GUID& uuid, UINT16 port, LONG status) {
  LapStateCallback(context, peer, devClass, name, uuid, port, status);
}

void CBTLAPApi::LapPanStateCallback(void*, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                    const GUID& uuid, LONG status) {
  // Port 0 fills the place of the missing port, so handlers get the same six arguments as for a
  // LAN access connection.
  FireOnAll(kStateChange, PortStateArgs(peer, devClass, name, uuid, 0, status));
}

// ---- Group network ----------------------------------------------------------------------------

HRESULT CBTGNWApi::GNWCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG bServer) {
  MethodScope scope;
  return Guarded([&] {
    CreateArguments args;
    if (HRESULT hr = args.Read(bda, guid, szServiceName); FAILED(hr)) return hr;
    return HubResult(
        CBtComIf::GNWCreateConnection(this, GnwStateCallback, args.address, args.uuid, args.name.c_str(), bServer),
        "GNWCreateConnection");
  });
}

HRESULT CBTGNWApi::GNWRemoveConnection(VARIANT guid, LONG) {
  MethodScope scope;
  return Guarded([&] {
    GUID uuid;
    // The GUID is only checked for being convertible; its value is not passed on, as the hub's
    // remove takes no arguments.
    if (FAILED(CMyExeModule::VariantToGuid(guid, &uuid))) return E_INVALIDARG;
    return HubResult(CBtComIf::GNWRemoveConnection(), "GNWRemoveConnection");
  });
}

void CBTGNWApi::GnwStateCallback(void*, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                 const GUID& uuid, LONG status) {
  EventArgs args = DeviceArgs(peer, devClass, name, uuid);
  // The status travels as a 16-bit value, unlike the 32-bit one of the other classes: 0x8100010F
  // arrives as 0x010F, so a handler cannot tell failure from the sign of the original status.
  args.push_back(ShortValue(static_cast<SHORT>(status & 0xFFFF)));
  FireOnAll(kStateChange, std::move(args));
}

// ---- Hard-copy cable replacement --------------------------------------------------------------

HRESULT CBTHCRPApi::HCRPCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName) {
  MethodScope scope;
  return Guarded([&] {
    CreateArguments args;
    if (HRESULT hr = args.Read(bda, guid, szServiceName); FAILED(hr)) return hr;
    // This hub function takes the GUID by pointer and has no server flag.
    return HubResult(
        CBtComIf::HCRPCreateConnection(this, HcrpStateCallback, args.address, &args.uuid, args.name.c_str()),
        "HCRPCreateConnection");
  });
}

HRESULT CBTHCRPApi::HCRPRemoveConnection() {
  MethodScope scope;
  return Guarded([&] { return HubResult(CBtComIf::HCRPRemoveConnection(), "HCRPRemoveConnection"); });
}

void CBTHCRPApi::HcrpStateCallback(void*, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                   const GUID& uuid, UINT16, LONG status) {
  // Five arguments in all: the four device values and the full status, with the port left out.
  EventArgs args = DeviceArgs(peer, devClass, name, uuid);
  args.push_back(LongValue(status));
  FireOnAll(kStateChange, std::move(args));
}

// ---- Human interface devices ------------------------------------------------------------------

HRESULT CBTHidApi::HidConnect(VARIANT bda, LONG) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address;
    if (FAILED(CMyExeModule::VariantToBdAddr(bda, address))) return E_INVALIDARG;
    // The method's second parameter is ignored here, while HidDisconnect passes its own on to the
    // hub.
    return HubResult(CBtComIf::HidConnect(this, HidStateCallback, address), "HidConnect");
  });
}

HRESULT CBTHidApi::HidDisconnect(VARIANT bda, LONG lParam) {
  MethodScope scope;
  return Guarded([&] {
    BD_ADDR address;
    if (FAILED(CMyExeModule::VariantToBdAddr(bda, address))) return E_INVALIDARG;
    return HubResult(CBtComIf::HidDisconnect(this, address, lParam), "HidDisconnect");
  });
}

void CBTHidApi::HidStateCallback(void*, const BD_ADDR peer, LONG connected, LONG result) {
  // This event does not start with the four device values: it has the address, the connected value
  // and the result, the last two at full width.
  FireOnAll(kStateChange, EventArgs{ByteValue(peer, kBdAddrLen), LongValue(connected), LongValue(result)});
}

}  // namespace tarnwell::automation
