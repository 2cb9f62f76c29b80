// The hub (CBtComIf): one object, built before the program's entry, that owns every service and
// connection object of the profiles, decides when they are made and destroyed, holds the one
// pending client request (BtConnRequest, beside it) and offers the operations that the automation
// objects call. Its operations are static and work on the one instance (CBtComIf::Hub()).
//
// Locks: the code semaphore (taken by the automation methods), then CStackLock, which every
// operation that touches the hub's members or the request takes. Reports to clients (callbacks,
// DeviceStatus) are made after the lock is left (CStackLock::AfterUnlock), so that a client that
// answers with a new request never finds the lock held by the thread that told it.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/server/hub_callbacks.h"
#include "tarnwell/server/hub_objects.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/stack/bt_start.h"

namespace tarnwell {

class CDefaultPrinter;
class CBtHidApp;
class CBtAvApp;
class CBtExtApp;

// The pending client request: one process-wide record.
struct BtConnRequest {
  INT32 busy = 0;  // 1 from a successful discovery start until the discovery callback runs
  INT32 type = 0;  // request type; 0 = cancelled
  BD_ADDR peer{};
  void* context = nullptr;
  GUID service{};
  char serviceName[100] = {};
  tBtComPortCallback sppCallback = nullptr;
  tBtComPortCallback dunCallback = nullptr;
  tBtComPortCallback faxCallback = nullptr;
  tBtComPortCallback lapCallback = nullptr;
  tBtAudioCallback headsetConnectCallback = nullptr;
  tBtAudioCallback gatewayCallback = nullptr;
  tBtVdpCallback videoCallback = nullptr;
  tBtGnwCallback gnwCallback = nullptr;
  tBtHidCallback hidCallback = nullptr;
  IFTPSink* ftpSink = nullptr;
  tBtOppCallback oppCallback = nullptr;
  tBtOppCallback oppCloseCallback = nullptr;
  tBtOppCallback oppOpenCallback = nullptr;
  tBtOppCallback oppPushExCallback = nullptr;
  tBtOppProgressCallback oppProgressCallback = nullptr;
  tBtSdpCallback sdpCallback = nullptr;
  char16_t pullFile[260] = {};
  char16_t pushFile[260] = {};
  UINT16 slot = 0;
  UINT16 ftpSequence = 0;
  INT32 handle = 0;
  INT32 oppOption = 0;
  INT32 syncDataTypes = 0;
  tBtSyncCallback syncCallback = nullptr;
  tBtSyncProgressCallback syncCallback2 = nullptr;
  tBtSyncObjectCallback syncCallback3 = nullptr;
  INT32 backup = 0;
  char16_t backupPath[260] = {};
  INT32 gnwRetry = 0;
  INT32 headsetOption = 0;
};
extern BtConnRequest g_BtConnRequest;

// Request types.
enum BtRequestType : INT32 {
  kReqCancelled = 0,
  kReqSerial = 1,
  kReqDialup = 2,
  kReqFax = 3,
  kReqLanAccess = 4,
  kReqHeadset = 5,
  kReqGateway = 7,
  kReqGroupNetwork = 8,
  kReqFtp = 9,
  kReqOppPull = 10,
  kReqOppPush = 11,
  kReqOppExchange = 12,
  kReqSync = 13,
  kReqHid = 14,
  kReqSdp = 15,
  kReqOppOpen = 16,
  kReqPrint = 17,
  kReqVideoCheck = 18,
};

// Kinds of the connection slots.
enum BtSlotKind : INT32 {
  kSlotFree = 0,
  kSlotSerialService = 1,
  kSlotSerialApp = 2,
  kSlotDialupApp = 4,
  kSlotFaxApp = 6,
  kSlotLanAccessApp = 8,
};

struct BtConnSlot {
  INT32 kind = kSlotFree;
  CBtHubObject* object = nullptr;
};

class CBtComIf {
 public:
  static constexpr int kSlots = 127;
  static constexpr int kFtpClients = 5;
  static constexpr int kSevenApps = 7;
  static constexpr int kDelayedDevices = 16;
  static constexpr int kServiceStates = 50;
  static constexpr DWORD kDelayedReportMs = 2000;

  CBtComIf();
  virtual ~CBtComIf();
  CBtComIf(const CBtComIf&) = delete;
  CBtComIf& operator=(const CBtComIf&) = delete;

  // The one instance.
  static CBtComIf& Hub();

  // ---- Start, device up and down, reconfiguration (initialisation and transitions) ----------
  static void Init();
  static void DeviceStatusChanged();
  static void DeviceStatusChanged2(int up);
  static HRESULT ReconfigureServices();
  static BOOL DelayedDeviceAdd(const BD_ADDR address);
  static BOOL DelayedDeviceRemove(const BD_ADDR address);
  static void ProcessDelayedDevices();
  static BOOL IsDeviceUp();
  static BOOL IsSuspended();

  // ---- Power ------------------------------------------------------------------------------------
  static BOOL QuerySuspend();
  // real: 1 for a Windows suspend, 0 when the stack stops.
  static void Suspend(int real);
  static void Resume();
  static void ProcessResume();
  static LONG AllowStandby();

  // ---- Connection requests and discovery -----------------------------------------------------
  static LONG StartConnServiceDiscovery(const BD_ADDR peer, const GUID& uuid);
  static void service_discovery_cb(const BD_ADDR peer, LONG numRecs, LONG resultCode);
  static LONG SPPCreateConnection(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid,
                                  const char* name, BOOL server);
  static LONG DUNCreateConnection(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid,
                                  const char* name, BOOL server);
  static LONG FAXCreateConnection(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid,
                                  const char* name, BOOL server);
  static LONG LAPCreateConnection(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID& uuid,
                                  const char* name, BOOL server);
  static LONG HSPConnectGateway(void* context, tBtAudioCallback callback, const BD_ADDR peer, const char* name,
                                UINT16 serviceClass);
  static LONG GNWCreateConnection(void* context, tBtGnwCallback callback, const BD_ADDR peer, const GUID& uuid,
                                  const char* name, BOOL server);
  static LONG FTPCreateClientConnection(IFTPSink* sink, const BD_ADDR peer, const GUID& uuid, const char* name,
                                        LONG* handle);
  static LONG OPPPull(void* context, tBtOppCallback callback, tBtOppProgressCallback progress, const BD_ADDR peer,
                      const GUID& uuid, const char* name, const char16_t* file, LONG option, LONG* oppHandle);
  static LONG OPPPush(void* context, tBtOppCallback callback, tBtOppProgressCallback progress, const BD_ADDR peer,
                      const GUID& uuid, const char* name, const char16_t* file, LONG option, LONG* oppHandle);
  static LONG OPPExchange(void* context, tBtOppCallback callback, tBtOppProgressCallback progress,
                          const BD_ADDR peer, const GUID& uuid, const char* name, const char16_t* pullFile,
                          const char16_t* pushFile, LONG option, LONG* oppHandle);
  static LONG OPPOpen(void* context, tBtOppCallback callback, const BD_ADDR peer, const GUID& uuid, const char* name,
                      LONG* oppHandle);
  static LONG SYNCSynchronize(void* context, tBtSyncCallback callback, tBtSyncProgressCallback callback2,
                              tBtSyncObjectCallback callback3, const BD_ADDR peer, const GUID& uuid, const char* name,
                              LONG dataTypes);
  static LONG SYNCBackup(void* context, tBtSyncCallback callback, tBtSyncProgressCallback callback2,
                         tBtSyncObjectCallback callback3, const BD_ADDR peer, const GUID& uuid,
                         const char16_t* folder, LONG dataTypes);
  static LONG HidConnect(void* context, tBtHidCallback callback, const BD_ADDR peer);
  static LONG SDPDiscovery(void* context, tBtSdpCallback callback, const BD_ADDR peer, const GUID& uuid,
                           const char* serviceName);
  static LONG VDPCheckForSDPRecord(void* context, tBtVdpCallback callback, const BD_ADDR peer);

  // ---- Operations by profile ---------------------------------------------------------------
  static LONG HSPCreateServerConnection(void* context, tBtAudioCallback callback);
  static LONG HAGCreateServerConnection(void* context, tBtAudioCallback callback);
  static LONG OPPCreateServerConnection(const GUID* guid);
  static LONG PbapPseCreateServerConnection();
  static LONG BIPCreateServerConnection(const GUID* guid, BOOL print);
  static LONG BPPCreateServerConnection();
  static LONG SYNCCreateServerConnection(const GUID* guid);
  static LONG FTPCreateServerConnection(const GUID* guid);
  static LONG VDPCreateServerConnection(const GUID* guid);
  static LONG HCRPCreateConnection(void* context, tBtComPortCallback callback, const BD_ADDR peer, const GUID* guid,
                                   const char* name);
  static int SPPRemoveConnection(BOOL server, BYTE port);
  static LONG DUNRemoveConnection(void* context, BOOL server, BYTE port);
  static LONG FAXRemoveConnection(void* context, BOOL server, BYTE port);
  static LONG LAPRemoveConnection(void* context, BOOL server, LONG value);
  static LONG LAPDisconnect(const BD_ADDR peer);
  static LONG GNWRemoveConnection();
  static LONG HSPRemoveServerConnection();
  static LONG HAGRemoveServerConnection();
  static LONG OPPRemoveServerConnection();
  static LONG PbapPseRemoveServerConnection();
  static LONG BIPRemoveServerConnection(BOOL print);
  static LONG BPPRemoveServerConnection();
  static LONG SYNCRemoveServerConnection();
  static LONG FTPRemoveServerConnection();
  static LONG VDPRemoveServerConnection();
  static LONG HCRPRemoveConnection();
  static LONG OPPAbort();
  static LONG OPPClose(tBtOppCallback callback);
  static LONG OPPPushEx(tBtOppCallback callback, tBtOppProgressCallback progress, const char16_t* file);
  static LONG OPPDetachApi(void* object);
  static LONG OPPServerAuthorize(LONG handle, LONG event, LONG authorised, const char* name);
  static LONG BIPServerAuthorize(LONG handle, LONG event, LONG authorised, const char* name);
  static LONG FTPServerAuthorize(LONG handle, LONG event, LONG authorised, const char* name);
  static LONG SYNCAbort();
  static LONG SYNCResolveConflict(LONG a, LONG b, LONG c);
  static LONG SYNCDeleteConfirmation(LONG a, LONG b);
  static LONG SYNCAuthorize0Vcf(LONG a, LONG b, LONG c, const char* text);
  static LONG SYNCReleaseApi();
  // The FTP client family: the client of the handle's slot must carry the same handle.
  static LONG FTPClientClose(LONG handle);
  static LONG FTPAbort(LONG handle);
  static LONG FTPRemoveClientConnection(LONG handle);
  static LONG FTPPutFile(LONG handle, const char16_t* localFile);
  static LONG FTPGetFile(LONG handle, const char16_t* remoteName, const char16_t* localFolder);
  static LONG FTPFolderListing(LONG handle);
  static LONG FTPChangeFolder(LONG handle, const char16_t* folder);
  static LONG FTPRoot(LONG handle);
  static LONG FTPParent(LONG handle);
  static LONG FTPDeleteFile(LONG handle, const char16_t* name);
  static LONG FTPCreateEmpty(LONG handle, const char16_t* name);
  static LONG FTPCreateFolder(LONG handle, const char16_t* name);
  static LONG HAGConnectHeadset(void* context, tBtAudioCallback callback, const BD_ADDR peer, UINT16 serviceClass);
  static LONG HAGDisconnectHeadset(void* context, const BD_ADDR peer, UINT16 serviceClass);
  // The installed headsets' connection of one audio service (0, 0x1108, 0x110B or 0x111E) through
  // the pending request (type 5); its result goes to the callback.
  static LONG HAGConnectHeadsetImpl(void* context, tBtAudioCallback callback, const BD_ADDR peer, const char* name,
                                    UINT16 serviceClass, BOOL byUser);
  // Whether an audio connection of the class is up.
  static BOOL AudioServiceConnected(UINT16 serviceClass);
  static LONG HSPDisconnectGateway(void* context, const BD_ADDR peer, UINT16 serviceClass);
  static LONG DisconnectRemoteDevice(const BD_ADDR peer);
  // Closes and forgets an outside application's announced connection of the peer and UUID.
  static LONG GAPRemoveExtAppConnection(const BD_ADDR peer, const GUID& uuid);

  // ---- GAP operations and connection queries ------------------------------------------------
  static LONG GAPRegisterCallbacks(void* gap, tBtGapDeviceCallback found, tBtGapDeviceCallback foundUnfiltered,
                                   tBtGapDeviceLostCallback lost, tBtGapServiceStateCallback serviceState = nullptr);
  // The GAP object's inquiry: 0x81000026 without radio, 0 when it runs, 2 when it cannot start.
  static LONG GAPStartInquiry(void* context, BOOL enableNoFilters, tBtGapInquiryCompleteCallback complete);
  static LONG GAPStopInquiry(void* context);
  // 1 with no records for a device the server has no record of.
  static LONG GAPGetAvailableServices(const BD_ADDR peer, LONG* count, LONG maximum, LocalServiceState* list);
  static LONG HidDisconnect(void* context, const BD_ADDR peer, LONG flag);
  // The GAP callbacks kept for the inquiry and the services (with the context they were given).
  static void ReportLocalServiceState(const LocalServiceState& state);
  static LONG GAPStartDiscovery(const BD_ADDR peer, BOOL forceNew, void* context, tBtGapDiscoveryCallback callback);
  static LONG GAPStartServiceDiscovery(const BD_ADDR peer, const GUID& uuid, void* context,
                                       tBtGapDiscoveryCallback callback);
  static LONG GAPGetInquiredDevices(LONG* count, LONG maximum, BtInquiredDevice* devices);
  static LONG GAPBond(const BD_ADDR peer, LONG pinLength, const BYTE* pin, const UINT32 mask[2]);
  static LONG GAPGetActiveConnections(LONG* count, LONG maximum, BtConnectionInfo* records);
  static LONG GAPGetConnectionStats(const BD_ADDR peer, const GUID& uuid, const char* name, BOOL server,
                                    PORT_CONNECTION_STATS* stats);
  static LONG GAPGetServiceState(BD_ADDR peer, const GUID& uuid, const char* name, LONG* state, LONG* extra);
  static LONG GAPGetApplicationState(BD_ADDR peer, const GUID& uuid, const char* name, LONG* state, LONG* extra);
  static LONG GAPGetLocalServices(LONG* count, LONG maximum, LocalServiceState* list);
  static BOOL GetServiceState(BD_ADDR peer, const GUID& uuid, const char* name, LONG* state, std::string* text);
  static BOOL GetAppState(const BD_ADDR peer, const GUID& uuid, const char* name, LONG* state, std::string* text);
  static CBtHubObject* FindService(const GUID& uuid, const char* name);
  // The user's old choices for a device's pairing: its auto-connect entries (with their ports
  // unless installed) and the audio gateway's remembered address.
  static void ForgetPairingRecords(const BD_ADDR peer);

  // ---- The authorisation window (under CBtSecurity::Guard()) --------------------------------------
  // Whether the device may pass without a question: it is the peer of a live audio connection, or
  // the window is open for it; otherwise the window closes and the device becomes its candidate.
  static BOOL CheckAuthorizationWindow(const BD_ADDR address);
  // After an answer (0 authorised, else refused): an authorisation for the candidate opens the
  // window for 60 s; anything else closes it.
  static void UpdateAuthorizationWindow(const BD_ADDR address, UINT8 answer);
  static void ClearAuthorizationWindow();
  static CBtApp* FindApp(const GUID& uuid, const char* name, const BD_ADDR peer);

  // The entries that the stack's start and stop call.
  static const tBT_HUB_ENTRIES& Entries();

  // The server halves of the serial family's create operations.
  static LONG SppCreateServer(void* context, tBtComPortCallback callback, const GUID& uuid, const char* name);
  static LONG DunCreateServer(void* context, tBtComPortCallback callback, const GUID& uuid);
  static LONG FaxCreateServer(void* context, tBtComPortCallback callback, const GUID& uuid);
  static LONG LapCreateServer(void* context, tBtComPortCallback callback, const GUID& uuid);

  // ---- The hub's members, in their order ------------------------------------------------------
  BtConnSlot m_ConnSlots[kSlots];
  INT32 m_bSppAutoStarted[kSlots];
  CBtDialupService* m_pDunService;
  INT32 m_bDunAuto;
  CBtHcrpService* m_pHcrpService;
  INT32 m_bHcrpAuto;
  CBtFaxService* m_pFaxService;
  INT32 m_bFaxAuto;
  CBtLanAccessService* m_pLapService;
  INT32 m_bLapAuto;
  CBtHeadsetService* m_pHspService;
  INT32 m_bHspAuto;
  CBtHeadsetAGService* m_pHagService;
  INT32 m_bHagAuto;
  CBtOppService* m_pOppService;
  INT32 m_bOppAuto;
  CBtOppApp* m_pOppApp;
  CBtPbapPseSvc* m_pPbapService;
  INT32 m_bPbapAuto;
  CBtSyncService* m_pSyncService;
  INT32 m_bSyncAuto;
  CBtSyncApp* m_pSyncApp;
  CBtFtpService* m_pFtpService;
  INT32 m_bFtpAuto;
  CBtFtpApp* m_pFtpApps[kFtpClients];
  UINT16 m_wFtpSequence;
  CBtVdpService* m_pVdpService;
  INT32 m_bVdpAuto;
  CBtHubObject* m_pHidApps[kSevenApps];
  CBtHubObject* m_pAvApps[kSevenApps];
  CBtHubObject* m_pExtApps[kSevenApps];
  CBtAvSnk* m_pAvSink;
  CBtBipService* m_pBipStoreService;
  INT32 m_bBipAuto;
  CBtBipService* m_pBipPrintService;
  CBtBppService* m_pBppService;
  CBtBppApp* m_pBppApp;
  int m_nOsVersion;
  tBtGapDeviceCallback m_pfnGapDeviceFound;
  tBtGapDeviceLostCallback m_pfnGapDeviceLost;
  void* m_pGapObject;
  struct DelayedDevice {
    BD_ADDR address;
    UINT32 due;
  };
  DelayedDevice m_DelayedDevices[kDelayedDevices];
  UINT32 m_nDelayedDevices;
  BD_ADDR m_AuthWindowAddress;
  UINT32 m_AuthWindowEnd;
  LocalServiceState m_ServiceStates[kServiceStates];
  UINT32 m_nServiceStates;
  // Read by other threads (the window's, the serial-port clean-up's) without the lock.
  std::atomic<INT32> m_bDeviceUp;
  std::atomic<INT32> m_bSuspended;
  HANDLE m_hDisconnectEvent;
  CDefaultPrinter* m_pDefaultPrinter;
};

// The device manager's auto-connect callback, registered at device up: a connection that the
// driver's auto-connect opened on a virtual COM port (or its end).
void SppAppAutoConnectNotification(const UINT8* peer, UINT16 handle, UINT8 comPort, const UINT8* serviceGuid,
                                   const char* serviceName, UINT8 connected);
// The inquiry application's device callbacks as the hub wraps them for the GAP object: a connect
// is reported 2 seconds later (repeated connects collapse), a disconnect at once after it.
void GapDeviceCallback(void* gap, const BD_ADDR address, const DEV_CLASS devClass, const char* name,
                       BOOL connected);
void GapDeviceLostCallback(void* gap, const BD_ADDR address);

// The local radio's address as the hub's start read it.
const BYTE* LocalRadioAddress();

// The trusted-service mask widened by its service groups: each group (0x0001C004, 0x000C0100,
// 0x1C020000, 0x002C1000) of which any bit is set in the low word is set whole; the high word
// passes unchanged. One rule for the start's devices, bonding and the PIN answer.
UINT32 BtWidenTrustMask(UINT32 low);

}  // namespace tarnwell
