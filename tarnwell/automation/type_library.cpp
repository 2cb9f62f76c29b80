/*
 * Describes the automation type library as static data: one table per interface, listing its
 * members' DISPIDs, names, parameters and help, and one entry per coclass, pairing a dual
 * interface with its event interface. The helpers M, D and E build the members: M for methods that
 * can be called, D for methods that are only described, E for events. The tables are constructed
 * in the order they stand here, and kRegistrations comes after them, so that each is complete when
 * it is registered for dispatch and marshalling. LibraryInterfaces and LibraryCoclasses hand out
 * the whole description, including the tables that are not registered.
 */
#include "tarnwell/automation/type_library.h"

#include <string>

#include "tarnwell/automation/automation_interfaces.h"

namespace tarnwell::automation {

namespace {

using namespace platform::com;

// An output pointer to a LONG. D has no function signature to take types from, so the by-reference
// flag has to be written into the type.
constexpr VARTYPE kOutI4 = VT_BYREF | VT_I4;

// A member of a dual interface built here: its call thunk, names and the help "method <name>".
template <auto Fn>
MethodInfo M(DISPID dispid, std::u16string_view name, std::initializer_list<Param> params,
             Result result = Result::None) {
  // Fn is a template argument, so an entry is tied to its method at compile time: removing or
  // renaming the method breaks the build instead of leaving a stale row. The name is copied into a
  // string because a string_view cannot be joined with +.
  return Method<Fn>(dispid, name, params, result).Help(u"method " + std::u16string(name));
}

// A member of a dual interface whose class is still to be built: described, not callable.
MethodInfo D(DISPID dispid, std::u16string_view name, std::initializer_list<Param> params) {
  // The fields are filled by position, so a change to MethodInfo's field order has to be followed
  // here. The nullptr stands where a callable method has its call thunk.
  MethodInfo method{dispid, name, {}, VT_EMPTY, DISPATCH_METHOD, nullptr, {}, u"method " + std::u16string(name), {}};
  for (const Param& p : params) {
    // A direction given explicitly wins; otherwise a by-reference type means Out and anything else
    // In. For example pState, VT_BYREF | VT_I4, becomes Out, while lHandle, VT_I4, becomes In.
    const ParamDir dir = p.explicitDir ? p.dir : ((p.type & VT_BYREF) ? ParamDir::Out : ParamDir::In);
    // The bare type and the full description are appended together, so that index i names the same
    // parameter in both lists.
    method.params.push_back(p.type);
    method.described.push_back(ParamInfo{p.name, dir, p.type});
  }
  return method;
}

// An event with its help string.
MethodInfo E(DISPID dispid, std::u16string_view name, std::initializer_list<Param> params, std::u16string help) {
  // The help is passed in, not built from the name as M and D do, because the two often differ:
  // StateChange is described as "method GNWConnectionState" in one table and "method
  // HCRPConnectionState" in another.
  return Event(dispid, name, params).Help(std::move(help));
}

// A device address travels as a VARIANT holding a byte array; the test sinks log it as "bytes6".
const Param kBda{u"bda", VT_VARIANT};
const Param kGuid{u"guid", VT_VARIANT};
const Param kName{u"szServiceName", VT_BSTR};

// ---- Built classes --------------------------------------------------------------------------

const InterfaceTable kBTMApi{IID_IBTMApi, u"IBTMApi", InterfaceKind::Dual, {
    M<&IBTMApi::DeviceReset>(1, u"DeviceReset", {u"lpDispatch"}),
    M<&IBTMApi::DeviceUp>(2, u"DeviceUp", {u"nFlag"}),
    M<&IBTMApi::Initialize>(3, u"Initialize", {}),
    M<&IBTMApi::Terminate>(4, u"Terminate", {}),
    M<&IBTMApi::ResetConfiguration>(5, u"ResetConfiguration", {})}, u"IBTMApi Interface"};
// Clients receive these events through Invoke, which carries a DISPID and an argument list but no
// method name. The numbers and the order and types of the arguments are therefore the contract
// with existing sinks: renumbering or reordering would misdirect them without any error at build
// time.
const InterfaceTable kBTMApiEvents{DIID__IBTMApiEvents, u"_IBTMApiEvents", InterfaceKind::Dispinterface, {
    E(1, u"DeviceReset", {{u"p", VT_I4}}, u"method DeviceReset"),
    E(2, u"ConfigurationReset", {}, u"method ConfigurationReset"),
    E(3, u"DeviceStatus", {{u"hDevice", VT_I4}, {u"lStatus", VT_I4}}, u"method DeviceStatus")},
    u"_IBTMApiEvents Interface"};

// Most parameters give only a name; a direction or type is written out where the entry needs a
// particular one, such as the In on p_list_size or the InOut on bda in the two state queries.
// Result::Last marks the final parameter as the method's result (pList, pStats, pConns,
// pDeviceList), so a parameter added after it would take over that role. The state queries don't
// use it, as they end in two outputs, plState and pulOpParam.
const InterfaceTable kBTGAPApi{IID_IBTGAPApi, u"IBTGAPApi", InterfaceKind::Dual, {
    M<&IBTGAPApi::GAPBond>(1, u"GAPBond", {u"bda", u"pin_code_len", u"pin_code", u"trusted_mask_low",
                                            u"trusted_mask_hi"}),
    M<&IBTGAPApi::GAPStopInquiry>(2, u"GAPStopInquiry", {}),
    M<&IBTGAPApi::GAPStartDiscovery>(3, u"GAPStartDiscovery", {u"bda", u"force_new"}),
    M<&IBTGAPApi::GAPGetAvailableServices>(4, u"GAPGetAvailableServices",
        {u"bda", {u"p_list_size", ParamDir::In, VT_INT}, {u"max_size", VT_INT}, u"pList"}, Result::Last),
    M<&IBTGAPApi::GAPStartServiceDiscovery>(5, u"GAPStartServiceDiscovery", {u"bda", u"guid", u"force_new"}),
    M<&IBTGAPApi::RegisterSink>(6, u"RegisterSink", {u"lpDispatch", u"dwCallingProcessID"}),
    M<&IBTGAPApi::GAPStartInquiry>(7, u"GAPStartInquiry", {u"bEnableNoFiltersCB"}),
    M<&IBTGAPApi::GAPGetLocalServices>(8, u"GAPGetLocalServices",
        {{u"p_list_size", ParamDir::In, VT_INT}, {u"max_size", VT_INT}, u"pList"}, Result::Last),
    M<&IBTGAPApi::UnregisterSink>(9, u"UnregisterSink", {u"lpDispatch"}),
    M<&IBTGAPApi::GAPStartFilteredInquiry>(10, u"GAPStartFilteredInquiry",
        {u"lFilterType", u"lDuration", u"lNumFilters", u"filters"}),
    M<&IBTGAPApi::GAPGetConnectionStats>(11, u"GAPGetConnectionStats",
        {u"bda", u"guid", u"serviceName", u"bIsServer", u"pStats"}, Result::Last),
    M<&IBTGAPApi::GAPGetActiveConnections>(12, u"GAPGetActiveConnections",
        {{u"plListSize", ParamDir::In}, u"lMaxSize", u"pConns"}, Result::Last),
    M<&IBTGAPApi::GAPGetServiceState>(13, u"GAPGetServiceState",
        {{u"bda", ParamDir::InOut}, u"guid", u"serviceName", u"plState", u"pulOpParam"}),
    M<&IBTGAPApi::GAPGetApplicationState>(14, u"GAPGetApplicationState",
        {{u"bda", ParamDir::InOut}, u"guid", u"serviceName", u"plState", u"pulOpParam"}),
    M<&IBTGAPApi::GAPGetInquiredDevices>(15, u"GAPGetInquiredDevices",
        {u"plNumDevices", u"lMaxDevices", u"pDeviceList"}, Result::Last),
    M<&IBTGAPApi::GAPRemoveExtAppConnection>(16, u"GAPRemoveExtAppConnection", {u"bda", u"guid"})},
    u"IBTGAPApi Interface"};
// Shared by DeviceFound and DeviceFoundNoFilters, and kAdd by DeviceLost as well. These events
// call the address pAdd, not bda, so kBda cannot stand in for it.
const Param kAdd{u"pAdd", VT_VARIANT}, kDev{u"pDev", VT_VARIANT}, kDevName{u"pName", VT_VARIANT};
// DeviceFound and DeviceFoundNoFilters carry identical arguments and differ only in DISPID, 2
// against 4, so a sink can tell them apart by the number alone. The counts noRecs and numResponses
// are 16-bit, while the result and status codes beside them are 32-bit.
const InterfaceTable kBTGAPEvents{DIID__IBTGAPEvents, u"_IBTGAPEvents", InterfaceKind::Dispinterface, {
    E(1, u"DiscoveryEvent", {kBda, {u"noRecs", VT_I2}, {u"lResultCode", VT_I4}}, u"method DiscoveryCallback"),
    E(2, u"DeviceFound", {kAdd, kDev, kDevName, {u"bConnected", VT_I4}}, u"method DeviceFound"),
    E(3, u"DeviceLost", {kAdd}, u"method DeviceLost"),
    E(4, u"DeviceFoundNoFilters", {kAdd, kDev, kDevName, {u"bConnected", VT_I4}}, u"method DeviceFoundNoFilters"),
    E(5, u"InquiryComplete", {{u"lStatus", VT_I4}, {u"numResponses", VT_I2}}, u"method InquiryComplete"),
    E(6, u"LocalServiceStateChange", {{u"lState", VT_VARIANT}}, u"method LocalServiceStateChange")},
    u"_IBTGapEvents Interface"};

// Despite the p in their names these are VARIANTs passed by value, with no by-reference flag. The
// serial family, GNW and HCRP events start with all four; the audio events use the first three and
// then go their own way.
const Param kPBda{u"pBda", VT_VARIANT}, kPClass{u"pDevClass", VT_VARIANT}, kPName{u"pDevName", VT_VARIANT},
    kPGuid{u"pGuid", VT_VARIANT};

// The serial-type family's event: (pBda, pDevClass, pDevName, pGuid, port I2, err I4).
MethodInfo PortStateChange(std::u16string_view port, std::u16string help) {
  // Only port.data() is passed on and the view's length is lost, so port must be null-terminated
  // and must outlive the table; the callers pass string literals. kStateChange is used in place of
  // a literal number so that the tables using it share one DISPID.
  return Event(kStateChange, u"StateChange", {kPBda, kPClass, kPName, kPGuid, {port.data(), VT_I2}, {u"err", VT_I4}})
      .Help(std::move(help));
}

// The serial-type family's methods: create (bda, guid, szServiceName and the server flag) as
// DISPID 1, remove (bServer, nComPort) as DISPID 2, then any of the class's own.
template <auto Create, auto Remove>
std::vector<MethodInfo> PortMethods(std::u16string_view create, std::u16string_view remove,
                                    const char16_t* serverFlag, std::initializer_list<MethodInfo> own = {}) {
  // Create and Remove are template parameters because M needs them as compile-time constants. The
  // server flag's name is a run-time argument, since the classes spell it differently: IsService,
  // IsServer or bServer.
  std::vector<MethodInfo> methods{M<Create>(1, create, {u"bda", u"guid", u"szServiceName", serverFlag}),
                                  M<Remove>(2, remove, {u"bServer", u"nComPort"})};
  // The class's own methods follow the common pair and bring their own DISPIDs, which therefore
  // have to start at 3. Elements of an initializer_list are const, so they are copied.
  methods.insert(methods.end(), own);
  return methods;
}

// This class names the flag IsService, where DUN and fax say IsServer. Parameter names are part of
// what a client reads from the library, so the spellings are not interchangeable.
const InterfaceTable kBTSPPApi{IID_IBTSPPApi, u"IBTSPPApi", InterfaceKind::Dual,
    PortMethods<&IBTSPPApi::SPPCreateConnection, &IBTSPPApi::SPPRemoveConnection>(
        u"SPPCreateConnection", u"SPPRemoveConnection", u"IsService"), u"IBTSPPApi Interface"};
// The port argument is nPort here and sPort in the other three classes of the family; type and
// position are the same.
const InterfaceTable kBTSPPApiEvents{DIID__IBTSPPApiEvents, u"_IBTSPPApiEvents", InterfaceKind::Dispinterface,
    {PortStateChange(u"nPort", u"method SPPConnectionState")}, u"_IBTSPPApiEvents Interface"};

const InterfaceTable kBTDUNApi{IID_IBTDUNApi, u"IBTDUNApi", InterfaceKind::Dual,
    PortMethods<&IBTDUNApi::DUNCreateConnection, &IBTDUNApi::DUNRemoveConnection>(
        u"DUNCreateConnection", u"DUNRemoveConnection", u"IsServer"), u"IBTDUNApi Interface"};
const InterfaceTable kBTDUNApiEvents{DIID__IBTDUNApiEvents, u"_IBTDUNApiEvents", InterfaceKind::Dispinterface,
    {PortStateChange(u"sPort", u"method DUNConnectionState")}, u"_IBTDUNApiEvents Interface"};

const InterfaceTable kBTFaxApi{IID_IBTFaxApi, u"IBTFaxApi", InterfaceKind::Dual,
    PortMethods<&IBTFaxApi::FAXCreateConnection, &IBTFaxApi::FAXRemoveConnection>(
        u"FAXCreateConnection", u"FAXRemoveConnection", u"IsServer"), u"IBTFaxApi Interface"};
const InterfaceTable kBTFaxApiEvents{DIID__IBTFaxApiEvents, u"_IBTFaxApiEvents", InterfaceKind::Dispinterface,
    {PortStateChange(u"sPort", u"method FAXConnectionState")}, u"_IBTFaxApiEvents Interface"};

// The one class of the family with a method of its own: LAPDisconnect is appended after the common
// pair, as DISPID 3, and takes an address instead of a port.
const InterfaceTable kBTLAPApi{IID_IBTLAPApi, u"IBTLAPApi", InterfaceKind::Dual,
    PortMethods<&IBTLAPApi::LAPCreateConnection, &IBTLAPApi::LAPRemoveConnection>(
        u"LAPCreateConnection", u"LAPRemoveConnection", u"bServer",
        {M<&IBTLAPApi::LAPDisconnect>(3, u"LAPDisconnect", {u"bda"})}), u"IBTLAPApi Interface"};
const InterfaceTable kBTLAPApiEvents{DIID__IBTLAPApiEvents, u"_IBTLAPApiEvents", InterfaceKind::Dispinterface,
    {PortStateChange(u"sPort", u"method LAPConnectionState")}, u"_IBTLAPApiEvents Interface"};

// PortMethods doesn't fit here: a connection is removed by guid and server flag, in that order,
// not by server flag and port number.
const InterfaceTable kBTGNWApi{IID_IBTGNWApi, u"IBTGNWApi", InterfaceKind::Dual, {
    M<&IBTGNWApi::GNWCreateConnection>(1, u"GNWCreateConnection", {u"bda", u"guid", u"szServiceName", u"bServer"}),
    M<&IBTGNWApi::GNWRemoveConnection>(2, u"GNWRemoveConnection", {u"guid", u"bServer"})},
    u"IBTGNWApi Interface"};
// There is no port argument, and err is 16-bit, where the HCRP event below and the serial family
// use 32 bits. Code that fires the event has to supply the type given here.
const InterfaceTable kBTGNWApiEvents{DIID__IBTGNWApiEvents, u"_IBTGNWApiEvents", InterfaceKind::Dispinterface, {
    E(kStateChange, u"StateChange", {kPBda, kPClass, kPName, kPGuid, {u"err", VT_I2}}, u"method GNWConnectionState")},
    u"_IBTGNWApiEvents Interface"};

// There is no server flag, and removal takes no arguments, so a caller cannot say which connection
// it means.
const InterfaceTable kBTHCRPApi{IID_IBTHCRPApi, u"IBTHCRPApi", InterfaceKind::Dual, {
    M<&IBTHCRPApi::HCRPCreateConnection>(1, u"HCRPCreateConnection", {u"bda", u"guid", u"szServiceName"}),
    M<&IBTHCRPApi::HCRPRemoveConnection>(2, u"HCRPRemoveConnection", {})},
    u"IBTHCRPApi Interface"};
const InterfaceTable kBTHCRPApiEvents{DIID__IBTHCRPApiEvents, u"_IBTHCRPApiEvents", InterfaceKind::Dispinterface, {
    E(kStateChange, u"StateChange", {kPBda, kPClass, kPName, kPGuid, {u"err", VT_I4}}, u"method HCRPConnectionState")},
    u"_IBTHCRPApiEvents Interface"};

const InterfaceTable kBTHidApi{IID_IBTHidApi, u"IBTHidApi", InterfaceKind::Dual, {
    M<&IBTHidApi::HidConnect>(1, u"HidConnect", {u"bda", u"lParam"}),
    M<&IBTHidApi::HidDisconnect>(2, u"HidDisconnect", {u"bda", u"lParam"})},
    u"IBTHidApi Interface"};
// It shares the DISPID kStateChange with the other classes but not their shape: the member is
// called StateChanged and carries an address, a connected flag and a result, with no class, name
// or guid. A sink written for another class's event cannot be reused for this one.
const InterfaceTable kBTHidApiEvents{DIID__IBTHidApiEvents, u"_IBTHidApiEvents", InterfaceKind::Dispinterface, {
    E(kStateChange, u"StateChanged", {kBda, {u"lConnected", VT_I4}, {u"lResult", VT_I4}}, u"method StateChanged")},
    u"_IBTHidApiEvents Interface"};

// The DISPIDs go from 12 to 14. The gap has to stay, because closing it would renumber the two
// server methods for clients that call by number. FTP_ClientOpen has a pHandle, and the other
// client methods take an lHandle; the two server methods work without one.
const InterfaceTable kBTFTPApi{IID_IBTFTPApi, u"IBTFTPApi", InterfaceKind::Dual, {
    M<&IBTFTPApi::FTP_ClientOpen>(1, u"FTP_ClientOpen", {u"addr", u"guid", u"szServiceName", u"pHandle"}),
    M<&IBTFTPApi::FTP_ClientClose>(2, u"FTP_ClientClose", {u"lHandle"}),
    M<&IBTFTPApi::FTP_PutFile>(3, u"FTP_PutFile", {u"lHandle", u"szName"}),
    M<&IBTFTPApi::FTP_GetFile>(4, u"FTP_GetFile", {u"lHandle", u"szFile", u"szLocal"}),
    M<&IBTFTPApi::FTP_FolderListing>(5, u"FTP_FolderListing", {u"lHandle"}),
    M<&IBTFTPApi::FTP_ChangeFolder>(6, u"FTP_ChangeFolder", {u"lHandle", u"szFolder"}),
    M<&IBTFTPApi::FTP_DeleteFile>(7, u"FTP_DeleteFile", {u"lHandle", u"szFolder"}),
    M<&IBTFTPApi::FTP_Abort>(8, u"FTP_Abort", {u"lHandle"}),
    M<&IBTFTPApi::FTP_Parent>(9, u"FTP_Parent", {u"lHandle"}),
    M<&IBTFTPApi::FTP_Root>(10, u"FTP_Root", {u"lHandle"}),
    M<&IBTFTPApi::FTP_CreateEmpty>(11, u"FTP_CreateEmpty", {u"lHandle", u"szFile"}),
    M<&IBTFTPApi::FTP_CreateFolder>(12, u"FTP_CreateFolder", {u"lHandle", u"szFolder"}),
    M<&IBTFTPApi::FTP_CreateServerConnection>(14, u"FTP_CreateServerConnection", {u"guid"}),
    M<&IBTFTPApi::FTP_RemoveServerConnection>(15, u"FTP_RemoveServerConnection", {})}, u"IBTFTPApi Interface"};
// kHandle also opens the OPP events and the data callback members further down, so a change to its
// name or type reaches all of those tables.
const Param kHandle{u"lHandle", VT_I4}, kError{u"error", VT_I4}, kSzName{u"szName", VT_BSTR};
// Every event begins with the handle and ends with the error, and the details stand between them.
// For OnProgress these are a 16-bit event code, the name, the current count and the total.
// OnFolderListing passes the listing as a VARIANT together with its length.
const InterfaceTable kBTFTPApiEvents{DIID__IBTFTPApiEvents, u"_IBTFTPApiEvents", InterfaceKind::Dispinterface, {
    E(1, u"OnOpen", {kHandle, kError}, u"method OnOpen"),
    E(2, u"OnClose", {kHandle, kError}, u"method OnClose"),
    E(3, u"OnPut", {kHandle, kSzName, kError}, u"method OnPut"),
    E(4, u"OnGet", {kHandle, kSzName, kError}, u"method OnGet"),
    E(5, u"OnDelete", {kHandle, kSzName, kError}, u"method OnDelete"),
    E(6, u"OnAbort", {kHandle, kError}, u"method OnAbort"),
    E(7, u"OnProgress", {kHandle, {u"event", VT_I2}, kSzName, {u"current", VT_I4}, {u"total", VT_I4}, kError},
      u"method OnProgress"),
    E(8, u"OnFolderListing", {kHandle, {u"szFolderListing", VT_VARIANT}, {u"folderListingLength", VT_I4}, kError},
      u"method OnFolderListing"),
    E(9, u"OnChangeFolder", {kHandle, {u"folderType", VT_I4}, {u"szFolder", VT_BSTR}, kError}, u"method OnChangeFolder"),
    E(10, u"OnCreate", {kHandle, kSzName, kError}, u"method OnCreate")}, u"_IBTFTPApiEvents Interface"};

// In OPP_Pull the handle is not the final parameter, as opp_flags follows it; in the other methods
// that have a pHandle it comes last. OPP_PushEx takes nothing but a name, so neither the peer nor
// a handle can be given in the call.
const InterfaceTable kBTOPPApi{IID_IBTOPPApi, u"IBTOPPApi", InterfaceKind::Dual, {
    M<&IBTOPPApi::OPP_Pull>(1, u"OPP_Pull", {u"bda", u"guid", u"szServiceName", u"pszFolder", u"pHandle", u"opp_flags"}),
    M<&IBTOPPApi::OPP_Push>(2, u"OPP_Push", {u"bda", u"guid", u"szServiceName", u"pszName", u"pHandle"}),
    M<&IBTOPPApi::OPP_Exchange>(3, u"OPP_Exchange",
        {u"bda", u"guid", u"szServiceName", u"pszName", u"pszFolder", u"pHandle"}),
    M<&IBTOPPApi::OPP_CreateServerConnection>(4, u"OPP_CreateServerConnection", {u"guid"}),
    M<&IBTOPPApi::OPP_RemoveServerConnection>(5, u"OPP_RemoveServerConnection", {}),
    M<&IBTOPPApi::OPP_Abort>(6, u"OPP_Abort", {u"lHandle"}),
    M<&IBTOPPApi::OPP_Open>(7, u"OPP_Open", {u"bda", u"guid", u"szServiceName", u"pHandle"}),
    M<&IBTOPPApi::OPP_Close>(8, u"OPP_Close", {u"lHandle"}),
    M<&IBTOPPApi::OPP_PushEx>(9, u"OPP_PushEx", {u"pszName"})}, u"IBTOPPApi Interface"};
// kPszName and the FTP events' kSzName are both BSTRs and differ only in the name a client sees.
// kHr is used by the SYNC events as well.
const Param kTrans{u"trans", VT_I4}, kPszName{u"pszName", VT_BSTR}, kHr{u"hr", VT_I4};
// Apart from OnAbort, the events share one layout: handle, address, trans, name and hr. OnProgress
// inserts its two counters before hr, which moves hr from fifth to seventh place. OnAbort has only
// the handle and hr.
const InterfaceTable kBTOPPApiEvents{DIID__IBTOPPApiEvents, u"_IBTOPPApiEvents", InterfaceKind::Dispinterface, {
    E(1, u"OnPull", {kHandle, kBda, kTrans, kPszName, kHr}, u"method OnPull"),
    E(2, u"OnPush", {kHandle, kBda, kTrans, kPszName, kHr}, u"method OnPush"),
    E(3, u"OnExchange", {kHandle, kBda, kTrans, kPszName, kHr}, u"method OnExchange"),
    E(4, u"OnProgress", {kHandle, kBda, kTrans, kPszName, {u"curent", VT_I4}, {u"total", VT_I4}, kHr},
      u"method OnProgress"),
    E(5, u"OnAbort", {kHandle, kHr}, u"method OnAbort"),
    E(6, u"OnOpen", {kHandle, kBda, kTrans, kPszName, kHr}, u"method OnOpen"),
    E(7, u"OnClose", {kHandle, kBda, kTrans, kPszName, kHr}, u"method OnClose"),
    E(8, u"OnPushEx", {kHandle, kBda, kTrans, kPszName, kHr}, u"method OnPushEx")}, u"_IBTOPPApiEvents Interface"};

// No method hands out a handle for the run, which fits a hub that keeps one run at a time:
// SYNC_Abort needs no argument to find it. SYNC_ResolveConflict takes an lHandle and
// SYNC_DeleteConfirmation does not, although both end with the decision and bApplyToAll.
const InterfaceTable kBTSYNCApi{IID_IBTSYNCApi, u"IBTSYNCApi", InterfaceKind::Dual, {
    M<&IBTSYNCApi::SYNC_Synchronize>(1, u"SYNC_Synchronize", {u"bda", u"guid", u"szServiceName"}),
    M<&IBTSYNCApi::SYNC_CreateServerConnection>(2, u"SYNC_CreateServerConnection", {u"guid"}),
    M<&IBTSYNCApi::SYNC_RemoveServerConnection>(3, u"SYNC_RemoveServerConnection", {}),
    M<&IBTSYNCApi::SYNC_Abort>(4, u"SYNC_Abort", {}),
    M<&IBTSYNCApi::SYNC_ResolveConflict>(5, u"SYNC_ResolveConflict", {u"lHandle", u"lDecision", u"bApplyToAll"}),
    M<&IBTSYNCApi::SYNC_Authorize0Vcf>(6, u"SYNC_Authorize0Vcf", {u"lHandle", u"lRequest", u"lResponse", u"szName"}),
    M<&IBTSYNCApi::SYNC_DeleteConfirmation>(7, u"SYNC_DeleteConfirmation", {u"lDecision", u"bApplyToAll"}),
    M<&IBTSYNCApi::SYNC_Backup>(8, u"SYNC_Backup", {u"bda", u"guid", u"lDataTypes", u"szPath"})},
    u"IBTSYNCApi Interface"};
// The firing code has to match these layouts. A progress report of data type 1, item 2 of 3,
// result 49 arrives as DISPID 2 with the owner's address, 1, 2, 3 and E_FAIL. OnAbort carries no
// address, and OnObject has no hr and ends with the object's name.
const InterfaceTable kBTSYNCApiEvents{DIID__IBTSYNCApiEvents, u"_IBTSYNCApiEvents", InterfaceKind::Dispinterface, {
    E(1, u"OnSynchronize", {kBda, kHr}, u"method OnSynchronize"),
    E(2, u"OnProgress", {kBda, {u"data_type", VT_I4}, {u"current", VT_I4}, {u"total", VT_I4}, kHr},
      u"method OnProgress"),
    E(3, u"OnAbort", {kHr}, u"method OnAbort"),
    E(4, u"OnObject", {kBda, {u"data_type", VT_I4}, {u"action", VT_I4}, {u"obj_name", VT_BSTR}}, u"method OnObject")},
    u"_IBTSYNCApiEvents Interface"};

// ---- Classes still to be built: their members as the library describes them -------------------

const Param kServiceName{u"serviceName", VT_BSTR}, kLHandle{u"lHandle", VT_I4};

// The audio gateway's and the headset's members, alike but for their names: create and remove the
// server connection, connect and disconnect the peer, confirm a connection, connect by UUID.
std::vector<MethodInfo> AudioMethods(std::u16string_view createServer, std::u16string_view removeServer,
                                     std::u16string_view connect, std::u16string_view disconnect,
                                     std::u16string_view confirm, std::u16string_view connectUuid) {
  // The member that connects by UUID repeats the plain connect and adds Uuid as a 32-bit integer,
  // not as the guid VARIANT of the other classes. Both interfaces built from this list get the
  // same DISPIDs, so a number means something only together with its IID.
  return {D(1, createServer, {}),
          D(2, removeServer, {kLHandle}),
          D(3, connect, {kBda, kServiceName}),
          D(4, disconnect, {kBda, kLHandle}),
          D(5, confirm, {kBda, {u"lStatus", VT_I4}}),
          D(6, connectUuid, {kBda, kServiceName, {u"Uuid", VT_I4}})};
}
// Their events: StateChange and ConnectRequest.
std::vector<MethodInfo> AudioEvents(std::u16string stateHelp, std::u16string requestHelp) {
  // StateChange has a handle where the serial family's event has a guid. ConnectRequest has
  // neither handle nor status, so a sink knows the peer only by its address, class and name.
  return {E(1, u"StateChange", {kPBda, kPClass, kPName, kLHandle, {u"lStatus", VT_I4}}, std::move(stateHelp)),
          E(2, u"ConnectRequest", {kPBda, kPClass, kPName}, std::move(requestHelp))};
}

const InterfaceTable kBTHAGApi{IID_IBTHAGApi, u"IBTHAGApi", InterfaceKind::Dual,
    AudioMethods(u"HAGCreateServerConnection", u"HAGRemoveServerConnection", u"HAGConnectHeadset",
                 u"HAGDisconnectHeadset", u"HAGConnectConfirm", u"HAGConnectHeadsetUuid"), u"IBTHAGApi Interface"};
// This event table is registered although the method table above is not: events can be marshalled
// in this process, while the methods, made with D, are only described. The HSP pair below is
// treated the same way.
const InterfaceTable kBTHAGApiEvents{DIID__IBTHAGApiEvents, u"_IBTHAGApiEvents", InterfaceKind::Dispinterface,
    AudioEvents(u"method HAGConnectionState", u"method HAGConnectRequest"), u"_IBTHAGApiEvents Interface"};

const InterfaceTable kBTHSPApi{IID_IBTHSPApi, u"IBTHSPApi", InterfaceKind::Dual,
    AudioMethods(u"HSPCreateServerConnection", u"HSPRemoveServerConnection", u"HSPConnectGateway",
                 u"HSPDisconnectGateway", u"HSPConnectConfirm", u"HSPConnectGatewayUuid"), u"IBTHSPApi Interface"};
const InterfaceTable kBTHSPApiEvents{DIID__IBTHSPApiEvents, u"_IBTHSPApiEvents", InterfaceKind::Dispinterface,
    AudioEvents(u"method HSPConnectionState", u"method HSPConnectRequest"), u"_IBTHSPApiEvents Interface"};

// These have the types of kBda, kPClass and kPName but other names, which the security members
// show to clients. The two trust masks are unsigned 32-bit values, and event is 32-bit here,
// against 16-bit in the FTP progress event.
const Param kBdAddr{u"bd_addr", VT_VARIANT}, kDevClass{u"dev_class", VT_VARIANT}, kBdName{u"bd_name", VT_VARIANT},
    kMaskLow{u"trusted_mask_low", VT_UI4}, kMaskHi{u"trusted_mask_hi", VT_UI4}, kResult{u"result", VT_I4},
    kSession{u"sessionHandle", VT_I4}, kEvent{u"event", VT_I4}, kAuthorization{u"authorization", VT_I4},
    kBstrName{u"name", VT_BSTR};
// Unlike its neighbours in this section, this interface is made with M and registered, so its
// methods can be called. The types are written out in full except for the two lpDispatch
// parameters. The three server authorizations share one parameter list, so the method chosen is
// what says which server an answer is for.
const InterfaceTable kBTSecurityCallback{IID_IBTSecurityCallback, u"IBTSecurityCallback", InterfaceKind::Dual, {
    M<&IBTSecurityCallback::RegisterSecurity>(1, u"RegisterSecurity", {u"lpDispatch"}),
    M<&IBTSecurityCallback::UnregisterSecurity>(2, u"UnregisterSecurity", {u"lpDispatch"}),
    M<&IBTSecurityCallback::BTPINCodeRequestCallback>(3, u"BTPINCodeRequestCallback",
        {kBdAddr, kDevClass, kBdName, {u"pin_code", VT_VARIANT}, {u"pin_code_len", VT_I2}, kMaskLow, kMaskHi,
         kResult}),
    M<&IBTSecurityCallback::BTAuthorizeRequestCallback>(4, u"BTAuthorizeRequestCallback",
        {kBdAddr, kDevClass, kBdName, kMaskLow, kMaskHi, kResult}),
    M<&IBTSecurityCallback::OPP_ServerEventAuthorization>(5, u"OPP_ServerEventAuthorization",
        {kSession, kEvent, kAuthorization, kBstrName}),
    M<&IBTSecurityCallback::FTP_ServerEventAuthorization>(6, u"FTP_ServerEventAuthorization",
        {kSession, kEvent, kAuthorization, kBstrName}),
    M<&IBTSecurityCallback::Sync_ServerEventAuthorization>(7, u"Sync_ServerEventAuthorization",
        {kSession, kEvent, kAuthorization, kBstrName}),
    M<&IBTSecurityCallback::OAPP_AuthenticateAuthentication>(8, u"OAPP_AuthenticateAuthentication",
        {{u"lRefData", VT_I4}, kEvent, {u"authentication", VT_I4}, {u"userid", VT_BSTR}, {u"password", VT_BSTR}})},
    u"IBTSecurityCallback Interface"};
// The session handle is unsigned (VT_UINT) in the events but VT_I4 in the methods through which a
// client answers. The object's name is a VARIANT here, not a BSTR.
const Param kEvBda{u"bda", VT_VARIANT}, kEvSession{u"sessionHandle", VT_UINT}, kDataType{u"data_type", VT_I4},
    kObjectName{u"object_name", VT_VARIANT}, kConflict{u"conflict_type", VT_I4};
// DISPID 11 is not used, and the delete event keeps 12. The OPP server event passes its name as a
// VARIANT, while the otherwise identical FTP and Sync events pass a BSTR, so a shared handler has
// to check the argument's type. The conflict event is the delete event's argument list plus a
// closing handle. The two flags of the OAPP event are VT_BOOL, whose true value is -1.
const InterfaceTable kBTSecurityCallbackEvents{
    DIID__IBTSecurityCallbackEvents, u"_IBTSecurityCallbackEvents", InterfaceKind::Dispinterface, {
    E(1, u"BTPINCodeRequest", {kBdAddr, kDevClass, kBdName, {u"service_name", VT_BSTR}}, u"method BTPINCodeRequest"),
    E(2, u"BTAuthorizeRequest", {kBdAddr, kDevClass, kBdName, {u"securityID", VT_I4}, {u"service_name", VT_BSTR}},
      u"method BTAuthorizeRequest"),
    E(3, u"BTAuthenticationComplete", {kBdAddr, kDevClass, kBdName, kResult}, u"method BTAuthenticationComplete"),
    E(4, u"BTLinkKeyNotification", {kBdAddr, kDevClass, kBdName, {u"link_key", VT_VARIANT}},
      u"method BTLinkKeyNotification"),
    E(5, u"BTOPPServerEventCallback", {kEvent, kEvBda, kDevClass, kBdName, kEvSession, {u"name", VT_VARIANT}},
      u"method BTOPPServerEventCallback"),
    E(6, u"BTFTPServerEventCallback", {kEvent, kEvBda, kDevClass, kBdName, kEvSession, kBstrName},
      u"method BTFTPServerEventCallback"),
    E(7, u"BTSyncServerEventCallback", {kEvent, kEvBda, kDevClass, kBdName, kEvSession, kBstrName},
      u"method BTSyncServerEventCallback"),
    E(8, u"BTSyncConflictEventCallback", {kEvBda, kDevClass, kBdName, kDataType, kObjectName, kConflict,
                                          {u"handle", VT_I4}}, u"method BTSyncConflictEventCallback"),
    E(9, u"BTSync0VcfEventCallback", {kEvBda, kDevClass, kBdName, {u"request", VT_I4}, {u"szName", VT_BSTR}},
      u"method BTSync0VcfEventCallback"),
    E(10, u"BTOAPPAuthenticationEventCallback", {kEvent, kEvBda, kDevClass, kBdName, {u"bUserIdRequired", VT_BOOL},
                                                 {u"bReadOnly", VT_BOOL}, {u"lRefData", VT_I4},
                                                 {u"realm", VT_BSTR}, {u"text", VT_BSTR}},
      u"method BTOAPPAuthenticationEventCallback"),
    E(12, u"BTSyncDeleteEventCallback", {kEvBda, kDevClass, kBdName, kDataType, kObjectName, kConflict},
      u"method BTSyncDeleteEventCallback")}, u"_IBTSecurityCallbackEvents Interface"};

// One call sets everything: a 32-bit flag word followed by ten 16-bit levels, one per component.
// All the levels have the same type, so swapping two of them would still compile and only redirect
// the values.
const InterfaceTable kBTTraceControl{IID_IBTTraceControl, u"IBTTraceControl", InterfaceKind::Dual, {
    D(1, u"TraceControl", {{u"protocol_trace_flags", VT_UI4}, {u"btcom_trace_level", VT_I2},
                           {u"btm_trace_level", VT_I2}, {u"l2cap_trace_level", VT_I2},
                           {u"rfcomm_trace_level", VT_I2}, {u"sdp_trace_level", VT_I2},
                           {u"obex_trace_level", VT_I2}, {u"kestra_trace_level", VT_I2},
                           {u"hci_trace_level", VT_I2}, {u"oapp_trace_level", VT_I2},
                           {u"sync_trace_level", VT_I2}})}, u"IBTTraceControl Interface"};
// It has no members, yet it needs a table, because the BTTraceControl coclass names it as its
// event interface.
const InterfaceTable kBTTraceControlEvents{DIID__IBTTraceControlEvents, u"_IBTTraceControlEvents",
                                           InterfaceKind::Dispinterface, {}, u"_IBTTraceControlEvents Interface"};

// Both parameters of VDP_GetState carry the by-reference flag, so D marks them Out; the address
// comes back as one 64-bit integer. VDP_ConnectToSource takes its source as six separate bytes
// instead of the VARIANT used elsewhere.
const InterfaceTable kBTVDPApi{IID_IBTVDPApi, u"IBTVDPApi", InterfaceKind::Dual, {
    D(1, u"VDP_GetState", {{u"pState", kOutI4}, {u"pAddr", VT_BYREF | VT_UI8}}),
    D(2, u"VDP_ConnectToSource", {{u"src1", VT_UI1}, {u"src2", VT_UI1}, {u"src3", VT_UI1}, {u"src4", VT_UI1},
                                  {u"src5", VT_UI1}, {u"src6", VT_UI1}}),
    D(3, u"VDP_Disconnect", {})}, u"IBTVDPApi Interface"};
// The status comes before the address here, the reverse of the HID event. This table is
// registered, while the method table above is not.
const InterfaceTable kBTVDPApiEvents{DIID__IBTVDPApiEvents, u"_IBTVDPApiEvents", InterfaceKind::Dispinterface, {
    E(1, u"OnVdpStatusChange", {{u"lStatus", VT_I4}, kBda}, u"method OnVdpStatusChange")},
    u"_IBTVDPApiEvents Interface"};

const Param kAccept{u"bAccept", VT_I4};
// Neither this interface nor its events are in kRegistrations, and the same holds for the SYNC
// pair below: they appear in the library's description only.
const InterfaceTable kBTOPPDataCallbackApi{IID_IBTOPPDataCallbackApi, u"IBTOPPDataCallbackApi", InterfaceKind::Dual, {
    D(1, u"OPP_AcceptRequest", {kHandle, kAccept})}, u"IBTOPPDataCallbackApi Interface"};
const InterfaceTable kBTOPPDataCallbackEvents{DIID__IBTOPPDataCallbackEvents, u"_IBTOPPDataCallbackEvents",
    InterfaceKind::Dispinterface, {
    E(1, u"OnDataRequest", {kHandle, kBda, kPszName, {u"size", VT_I4}}, u"method OnDataRequest")},
    u"_IBTOPPDataCallbackEvents Interface"};
const InterfaceTable kBTSYNCDataCallbackApi{IID_IBTSYNCDataCallbackApi, u"IBTSYNCDataCallbackApi",
    InterfaceKind::Dual, {D(1, u"SYNC_AcceptRequest", {kHandle, kAccept})}, u"IBTSYNCDataCallbackApi Interface"};
// The layout is that of the OPP event above, down to the DISPID and the member's name, so the
// interface's DIID is what tells a sink which of the two requests it is getting.
const InterfaceTable kBTSYNCDataCallbackEvents{DIID__IBTSYNCDataCallbackEvents, u"_IBTSYNCDataCallbackEvents",
    InterfaceKind::Dispinterface, {
    E(1, u"OnDataRequest", {kHandle, kBda, kPszName, {u"size", VT_I4}}, u"method OnDataRequest")},
    u"_IBTSYNCDataCallbackEvents Interface"};

// The tables of the classes built here drive dispatch and marshalling in this process.
const TableRegistration kRegistrations[] = {
    TableRegistration(kBTMApi),  TableRegistration(kBTMApiEvents),  TableRegistration(kBTGAPApi),
    TableRegistration(kBTGAPEvents), TableRegistration(kBTSPPApi), TableRegistration(kBTSPPApiEvents),
    TableRegistration(kBTDUNApi), TableRegistration(kBTDUNApiEvents), TableRegistration(kBTFaxApi),
    TableRegistration(kBTFaxApiEvents), TableRegistration(kBTLAPApi), TableRegistration(kBTLAPApiEvents),
    TableRegistration(kBTGNWApi), TableRegistration(kBTGNWApiEvents), TableRegistration(kBTHCRPApi),
    TableRegistration(kBTHCRPApiEvents), TableRegistration(kBTHidApi), TableRegistration(kBTHidApiEvents),
    TableRegistration(kBTSecurityCallback), TableRegistration(kBTSecurityCallbackEvents),
    TableRegistration(kBTFTPApi), TableRegistration(kBTFTPApiEvents),
    TableRegistration(kBTOPPApi), TableRegistration(kBTOPPApiEvents), TableRegistration(kBTSYNCApi),
    TableRegistration(kBTSYNCApiEvents), TableRegistration(kBTHAGApiEvents),
    TableRegistration(kBTHSPApiEvents), TableRegistration(kBTVDPApiEvents)};

// The help is a separate argument because it does not always follow from the name:
// BTOPPDataCallbackApi is described as "BTOPPDataCallback Class", without the Api.
CoclassInfo Coclass(const CLSID& clsid, std::u16string_view name, std::u16string_view help, const IID& dual,
                    const IID& events) {
  return CoclassInfo{clsid, name, help, dual, events};
}

}  // namespace

// The list is built on the first call and holds pointers to the tables above, which live as long
// as the program. The tables may be filled in only during this file's static initialisation, so
// initialisers in other files should not read them through this list. Each dual interface is
// followed directly by its events, 19 pairs in all. A new table has to be added here to be
// described, and to kRegistrations to be dispatched; naming that array here only counts as a use
// of it.
const std::vector<const InterfaceTable*>& LibraryInterfaces() {
  static const std::vector<const InterfaceTable*> tables{
      &kBTSPPApi, &kBTSPPApiEvents, &kBTGAPApi, &kBTGAPEvents, &kBTMApi, &kBTMApiEvents, &kBTDUNApi,
      &kBTDUNApiEvents, &kBTFaxApi, &kBTFaxApiEvents, &kBTLAPApi, &kBTLAPApiEvents, &kBTGNWApi, &kBTGNWApiEvents,
      &kBTFTPApi, &kBTFTPApiEvents, &kBTOPPApi, &kBTOPPApiEvents, &kBTSYNCApi, &kBTSYNCApiEvents, &kBTHAGApi,
      &kBTHAGApiEvents, &kBTHSPApi, &kBTHSPApiEvents, &kBTSecurityCallback, &kBTSecurityCallbackEvents,
      &kBTTraceControl, &kBTTraceControlEvents, &kBTHidApi, &kBTHidApiEvents, &kBTHCRPApi, &kBTHCRPApiEvents,
      &kBTVDPApi, &kBTVDPApiEvents, &kBTOPPDataCallbackApi, &kBTOPPDataCallbackEvents, &kBTSYNCDataCallbackApi,
      &kBTSYNCDataCallbackEvents};
  (void)kRegistrations;
  return tables;
}

// The 19 entries follow the order of the pairs in LibraryInterfaces. Both interfaces named by an
// entry have to be in that list, or the coclass would refer to one the library does not describe.
// The two IIDs have the same type, so exchanging them would compile and present the event
// interface as the dual one.
const std::vector<CoclassInfo>& LibraryCoclasses() {
  static const std::vector<CoclassInfo> coclasses{
      Coclass(CLSID_BTSPPApi, u"BTSPPApi", u"BTSPPApi Class", IID_IBTSPPApi, DIID__IBTSPPApiEvents),
      Coclass(CLSID_BTGAPApi, u"BTGAPApi", u"BTGAPApi Class", IID_IBTGAPApi, DIID__IBTGAPEvents),
      Coclass(CLSID_BTMApi, u"BTMApi", u"BTMApi Class", IID_IBTMApi, DIID__IBTMApiEvents),
      Coclass(CLSID_BTDUNApi, u"BTDUNApi", u"BTDUNApi Class", IID_IBTDUNApi, DIID__IBTDUNApiEvents),
      Coclass(CLSID_BTFaxApi, u"BTFaxApi", u"BTFaxApi Class", IID_IBTFaxApi, DIID__IBTFaxApiEvents),
      Coclass(CLSID_BTLAPApi, u"BTLAPApi", u"BTLAPApi Class", IID_IBTLAPApi, DIID__IBTLAPApiEvents),
      Coclass(CLSID_BTGNWApi, u"BTGNWApi", u"BTGNWApi Class", IID_IBTGNWApi, DIID__IBTGNWApiEvents),
      Coclass(CLSID_BTFTPApi, u"BTFTPApi", u"BTFTPApi Class", IID_IBTFTPApi, DIID__IBTFTPApiEvents),
      Coclass(CLSID_BTOPPApi, u"BTOPPApi", u"BTOPPApi Class", IID_IBTOPPApi, DIID__IBTOPPApiEvents),
      Coclass(CLSID_BTSYNCApi, u"BTSYNCApi", u"BTSYNCApi Class", IID_IBTSYNCApi, DIID__IBTSYNCApiEvents),
      Coclass(CLSID_BTHAGApi, u"BTHAGApi", u"BTHAGApi Class", IID_IBTHAGApi, DIID__IBTHAGApiEvents),
      Coclass(CLSID_BTHSPApi, u"BTHSPApi", u"BTHSPApi Class", IID_IBTHSPApi, DIID__IBTHSPApiEvents),
      Coclass(CLSID_BTSecurityCallback, u"BTSecurityCallback", u"BTSecurityCallback Class", IID_IBTSecurityCallback,
              DIID__IBTSecurityCallbackEvents),
      Coclass(CLSID_BTTraceControl, u"BTTraceControl", u"BTTraceControl Class", IID_IBTTraceControl,
              DIID__IBTTraceControlEvents),
      Coclass(CLSID_BTHidApi, u"BTHidApi", u"BTHidApi Class", IID_IBTHidApi, DIID__IBTHidApiEvents),
      Coclass(CLSID_BTHCRPApi, u"BTHCRPApi", u"BTHCRPApi Class", IID_IBTHCRPApi, DIID__IBTHCRPApiEvents),
      Coclass(CLSID_BTVDPApi, u"BTVDPApi", u"BTVDPApi Class", IID_IBTVDPApi, DIID__IBTVDPApiEvents),
      Coclass(CLSID_BTOPPDataCallbackApi, u"BTOPPDataCallbackApi", u"BTOPPDataCallback Class",
              IID_IBTOPPDataCallbackApi, DIID__IBTOPPDataCallbackEvents),
      Coclass(CLSID_BTSYNCDataCallbackApi, u"BTSYNCDataCallbackApi", u"BTSYNCDataCallback Class",
              IID_IBTSYNCDataCallbackApi, DIID__IBTSYNCDataCallbackEvents)};
  return coclasses;
}

}  // namespace tarnwell::automation
