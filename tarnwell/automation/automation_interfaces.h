// The dual interfaces of the automation classes built so far, in slot and DISPID order.
#pragma once

#include "platform/com/automation_types.h"
#include "tarnwell/automation/automation_ids.h"

namespace tarnwell::automation {

// As in each interface here, the order of these declarations is a binary contract. IUnknown and
// IDispatch fill vtable slots 0 to 6, so DeviceReset sits in slot 7 and ResetConfiguration in slot
// 11. Inserting or reordering a method would send already built early-bound callers to the wrong
// function, so both slots and DISPIDs must stay as they are.
struct IBTMApi : IDispatch {
  // Ties the IID to the C++ type, so code that has only the interface type can still name the IID
  // to query for.
  static constexpr const IID& kIid = IID_IBTMApi;
  virtual HRESULT DeviceReset(IDispatch* lpDispatch) = 0;
  // The state comes back through nFlag and the HRESULT tells only whether the call worked: without
  // a radio the process tests get S_OK with a flag of 0.
  virtual HRESULT DeviceUp(LONG* nFlag) = 0;
  virtual HRESULT Initialize() = 0;
  virtual HRESULT Terminate() = 0;
  virtual HRESULT ResetConfiguration() = 0;
};

struct IBTGAPApi : IDispatch {
  static constexpr const IID& kIid = IID_IBTGAPApi;
  // The array's own size counts as well as pin_code_len: the tests pass a length of 4 with 17
  // bytes and get E_INVALIDARG. A Bluetooth PIN has at most 16 bytes.
  virtual HRESULT GAPBond(VARIANT bda, LONG pin_code_len, VARIANT pin_code, ULONG trusted_mask_low,
                          ULONG trusted_mask_hi) = 0;
  virtual HRESULT GAPStopInquiry() = 0;
  // S_OK does not mean that the device was found. The outcome arrives through DiscoveryEvent on
  // the registered sinks; without a radio the call still returns S_OK while the event carries 0
  // records and status 0x81000026.
  virtual HRESULT GAPStartDiscovery(VARIANT bda, LONG force_new) = 0;
  // p_list_size is a pointer but travels inwards only, so callers cannot read a record count from
  // it. For an unknown address the result is S_FALSE with an empty byte array, and a passed 3
  // stays 3.
  virtual HRESULT GAPGetAvailableServices(VARIANT bda, INT* p_list_size, INT max_size, VARIANT* pList) = 0;
  virtual HRESULT GAPStartServiceDiscovery(VARIANT bda, VARIANT guid, LONG force_new) = 0;
  virtual HRESULT RegisterSink(IDispatch* lpDispatch, ULONG dwCallingProcessID) = 0;
  virtual HRESULT GAPStartInquiry(LONG bEnableNoFiltersCB) = 0;
  // Here too the size pointer is input only: a caller passing 5 with a max_size of 3 gets its
  // records in pList and still sees 5 afterwards.
  virtual HRESULT GAPGetLocalServices(INT* p_list_size, INT max_size, VARIANT* pList) = 0;
  virtual HRESULT UnregisterSink(IDispatch* lpDispatch) = 0;
  virtual HRESULT GAPStartFilteredInquiry(LONG lFilterType, LONG lDuration, LONG lNumFilters, VARIANT filters) = 0;
  virtual HRESULT GAPGetConnectionStats(VARIANT bda, VARIANT guid, BSTR serviceName, LONG bIsServer,
                                        VARIANT* pStats) = 0;
  // A size of 0 with a maximum of 0 is refused with E_INVALIDARG, and the caller's size stays 0.
  virtual HRESULT GAPGetActiveConnections(LONG* plListSize, LONG lMaxSize, VARIANT* pConns) = 0;
  // The address is passed by pointer here and in GAPGetApplicationState, while the other GAP
  // methods take the VARIANT by value.
  virtual HRESULT GAPGetServiceState(VARIANT* bda, VARIANT guid, BSTR serviceName, LONG* plState,
                                     LONG* pulOpParam) = 0;
  virtual HRESULT GAPGetApplicationState(VARIANT* bda, VARIANT guid, BSTR serviceName, LONG* plState,
                                         LONG* pulOpParam) = 0;
  virtual HRESULT GAPGetInquiredDevices(LONG* plNumDevices, LONG lMaxDevices, VARIANT* pDeviceList) = 0;
  virtual HRESULT GAPRemoveExtAppConnection(VARIANT bda, VARIANT guid) = 0;
};

// The serial-type family: create (address, service GUID, name, server flag) and remove (server
// flag, COM port).
#define TARNWELL_COM_PORT_INTERFACE(Name, Prefix)                                                      \
  struct I##Name : IDispatch {                                                                         \
    static constexpr const IID& kIid = IID_I##Name;                                                    \
    virtual HRESULT Prefix##CreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG server) = 0; \
    virtual HRESULT Prefix##RemoveConnection(LONG bServer, SHORT nComPort) = 0;                        \
  };
// Token pasting builds the names: this line yields IBTSPPApi with IID_IBTSPPApi,
// SPPCreateConnection and SPPRemoveConnection. In the tests the DUN variant answers E_INVALIDARG
// to an address given as a number or a short string, and to a GUID of 2 bytes.
TARNWELL_COM_PORT_INTERFACE(BTSPPApi, SPP)
TARNWELL_COM_PORT_INTERFACE(BTDUNApi, DUN)
TARNWELL_COM_PORT_INTERFACE(BTFaxApi, FAX)
#undef TARNWELL_COM_PORT_INTERFACE

struct IBTLAPApi : IDispatch {
  static constexpr const IID& kIid = IID_IBTLAPApi;
  virtual HRESULT LAPCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG bServer) = 0;
  virtual HRESULT LAPRemoveConnection(LONG bServer, SHORT nComPort) = 0;
  // This additional slot is why the interface is written out instead of coming from the macro; its
  // first two methods have the macro's parameter types.
  virtual HRESULT LAPDisconnect(VARIANT bda) = 0;
};

struct IBTGNWApi : IDispatch {
  static constexpr const IID& kIid = IID_IBTGNWApi;
  virtual HRESULT GNWCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG bServer) = 0;
  // Removal is keyed by service GUID, not COM port, and the server flag comes second here, unlike
  // in the COM port interfaces.
  virtual HRESULT GNWRemoveConnection(VARIANT guid, LONG bServer) = 0;
};

struct IBTHCRPApi : IDispatch {
  static constexpr const IID& kIid = IID_IBTHCRPApi;
  virtual HRESULT HCRPCreateConnection(VARIANT bda, VARIANT guid, BSTR szServiceName) = 0;
  virtual HRESULT HCRPRemoveConnection() = 0;
};

struct IBTHidApi : IDispatch {
  static constexpr const IID& kIid = IID_IBTHidApi;
  virtual HRESULT HidConnect(VARIANT bda, LONG lParam) = 0;
  virtual HRESULT HidDisconnect(VARIANT bda, LONG lParam) = 0;
};

struct IBTOPPApi : IDispatch {
  static constexpr const IID& kIid = IID_IBTOPPApi;
  virtual HRESULT OPP_Pull(VARIANT bda, VARIANT guid, BSTR szServiceName, BSTR pszFolder, LONG* pHandle,
                           LONG opp_flags) = 0;
  virtual HRESULT OPP_Push(VARIANT bda, VARIANT guid, BSTR szServiceName, BSTR pszName, LONG* pHandle) = 0;
  virtual HRESULT OPP_Exchange(VARIANT bda, VARIANT guid, BSTR szServiceName, BSTR pszName, BSTR pszFolder,
                               LONG* pHandle) = 0;
  virtual HRESULT OPP_CreateServerConnection(VARIANT guid) = 0;
  virtual HRESULT OPP_RemoveServerConnection() = 0;
  virtual HRESULT OPP_Abort(LONG lHandle) = 0;
  // The handle written to pHandle is a plain LONG, the type that OPP_Abort and OPP_Close take.
  virtual HRESULT OPP_Open(VARIANT bda, VARIANT guid, BSTR szServiceName, LONG* pHandle) = 0;
  virtual HRESULT OPP_Close(LONG lHandle) = 0;
  virtual HRESULT OPP_PushEx(BSTR pszName) = 0;
};

struct IBTFTPApi : IDispatch {
  static constexpr const IID& kIid = IID_IBTFTPApi;
  // Yields the LONG handle that the client operations below take first; the two server connection
  // methods work without one.
  virtual HRESULT FTP_ClientOpen(VARIANT addr, VARIANT guid, BSTR szServiceName, LONG* pHandle) = 0;
  virtual HRESULT FTP_ClientClose(LONG lHandle) = 0;
  virtual HRESULT FTP_PutFile(LONG lHandle, BSTR szName) = 0;
  virtual HRESULT FTP_GetFile(LONG lHandle, BSTR szFile, BSTR szLocal) = 0;
  virtual HRESULT FTP_FolderListing(LONG lHandle) = 0;
  virtual HRESULT FTP_ChangeFolder(LONG lHandle, BSTR szFolder) = 0;
  virtual HRESULT FTP_DeleteFile(LONG lHandle, BSTR szFolder) = 0;
  virtual HRESULT FTP_Abort(LONG lHandle) = 0;
  virtual HRESULT FTP_Parent(LONG lHandle) = 0;
  virtual HRESULT FTP_Root(LONG lHandle) = 0;
  virtual HRESULT FTP_CreateEmpty(LONG lHandle, BSTR szFile) = 0;
  virtual HRESULT FTP_CreateFolder(LONG lHandle, BSTR szFolder) = 0;
  virtual HRESULT FTP_CreateServerConnection(VARIANT guid) = 0;
  virtual HRESULT FTP_RemoveServerConnection() = 0;
};

struct IBTSYNCApi : IDispatch {
  static constexpr const IID& kIid = IID_IBTSYNCApi;
  // Unlike OPP_Open and FTP_ClientOpen this returns no handle, and SYNC_Abort accordingly takes
  // none.
  virtual HRESULT SYNC_Synchronize(VARIANT bda, VARIANT guid, BSTR szServiceName) = 0;
  virtual HRESULT SYNC_CreateServerConnection(VARIANT guid) = 0;
  virtual HRESULT SYNC_RemoveServerConnection() = 0;
  virtual HRESULT SYNC_Abort() = 0;
  virtual HRESULT SYNC_ResolveConflict(LONG lHandle, LONG lDecision, LONG bApplyToAll) = 0;
  virtual HRESULT SYNC_Authorize0Vcf(LONG lHandle, LONG lRequest, LONG lResponse, BSTR szName) = 0;
  virtual HRESULT SYNC_DeleteConfirmation(LONG lDecision, LONG bApplyToAll) = 0;
  virtual HRESULT SYNC_Backup(VARIANT bda, VARIANT guid, LONG lDataTypes, BSTR szPath) = 0;
};

struct IBTSecurityCallback : IDispatch {
  static constexpr const IID& kIid = IID_IBTSecurityCallback;
  // A null sink is refused with E_FAIL, and the refusal leaves the object able to accept a proper
  // sink afterwards.
  virtual HRESULT RegisterSecurity(IDispatch* lpDispatch) = 0;
  virtual HRESULT UnregisterSecurity(IDispatch* lpDispatch) = 0;
  // pin_code_len is a SHORT here but a LONG in GAPBond, so the two argument lists are not
  // interchangeable.
  virtual HRESULT BTPINCodeRequestCallback(VARIANT bd_addr, VARIANT dev_class, VARIANT bd_name, VARIANT pin_code,
                                           SHORT pin_code_len, ULONG trusted_mask_low, ULONG trusted_mask_hi,
                                           LONG result) = 0;
  virtual HRESULT BTAuthorizeRequestCallback(VARIANT bd_addr, VARIANT dev_class, VARIANT bd_name,
                                             ULONG trusted_mask_low, ULONG trusted_mask_hi, LONG result) = 0;
  virtual HRESULT OPP_ServerEventAuthorization(LONG sessionHandle, LONG event, LONG authorization, BSTR name) = 0;
  virtual HRESULT FTP_ServerEventAuthorization(LONG sessionHandle, LONG event, LONG authorization, BSTR name) = 0;
  virtual HRESULT Sync_ServerEventAuthorization(LONG sessionHandle, LONG event, LONG authorization, BSTR name) = 0;
  virtual HRESULT OAPP_AuthenticateAuthentication(LONG lRefData, LONG event, LONG authentication, BSTR userid,
                                                  BSTR password) = 0;
};

// DISPIDs of the events.
enum : DISPID { kBtmDeviceReset = 1, kBtmConfigurationReset = 2, kBtmDeviceStatus = 3 };
// DISPIDs are scoped to their event interface, so each group may start again at 1. A handler
// shared between sources must know which one is calling: 1 is a discovery here but a device reset
// for BTMApi.
enum : DISPID {
  kGapDiscoveryEvent = 1,
  kGapDeviceFound = 2,
  kGapDeviceLost = 3,
  kGapDeviceFoundNoFilters = 4,
  kGapInquiryComplete = 5,
  kGapLocalServiceStateChange = 6
};
inline constexpr DISPID kStateChange = 1;
enum : DISPID {
  kOppOnPull = 1,
  kOppOnPush = 2,
  kOppOnExchange = 3,
  kOppOnProgress = 4,
  kOppOnAbort = 5,
  kOppOnOpen = 6,
  kOppOnClose = 7,
  kOppOnPushEx = 8
};
// Similar events have different numbers from group to group: progress is 7 here, 4 for OPP and 2
// for SYNC.
enum : DISPID {
  kFtpOnOpen = 1,
  kFtpOnClose = 2,
  kFtpOnPut = 3,
  kFtpOnGet = 4,
  kFtpOnDelete = 5,
  kFtpOnAbort = 6,
  kFtpOnProgress = 7,
  kFtpOnFolderListing = 8,
  kFtpOnChangeFolder = 9,
  kFtpOnCreate = 10
};
enum : DISPID { kSyncOnSynchronize = 1, kSyncOnProgress = 2, kSyncOnAbort = 3, kSyncOnObject = 4 };
// The values 4, 7 and 11 are skipped, so the numbers must stay explicit; letting the enum count by
// itself would shift the later events.
enum : DISPID {
  kSecPINCodeRequest = 1,
  kSecAuthorizeRequest = 2,
  kSecAuthenticationComplete = 3,
  kSecOPPServerEvent = 5,
  kSecFTPServerEvent = 6,
  kSecSyncConflict = 8,
  kSecSync0Vcf = 9,
  kSecOAPPAuthentication = 10,
  kSecSyncDelete = 12
};

}  // namespace tarnwell::automation
