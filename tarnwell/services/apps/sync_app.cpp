/*
 * Runs one peer's PIM synchronisation from the request to the final report. Synchronize checks and
 * prepares through Begin in a fixed order (device record and channel, stores, idle engine,
 * security, folders) and then starts the engine; a refusal goes back as the return value, without
 * the result callback. From then on control returns through the static callbacks: apart from the
 * authentication one, they take CStackLock, find the application in the hub's slot and do nothing
 * when it is empty. Client callbacks are queued to run after the lock is released and work on
 * copied values, so they may outlive the application. Failed opens, closes and aborts meet in End,
 * which deletes the object.
 */
#include "tarnwell/services/apps/sync_app.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/base/text.h"
#include "tarnwell/config/app_cfg.h"
#include "tarnwell/config/install_cfg.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/config/startup_check.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/profiles/pim_if.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/bt_security.h"
#include "tarnwell/server/btm_api_events.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/obex/oapp_auth.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/sync/sync_trace.h"

namespace tarnwell {
namespace {

constexpr UINT16 kSyncRfcommPsm = 3;
constexpr UINT32 kSyncRfcommProtocol = 3;
constexpr UINT16 kSupportedDataStoresList = 0x0301;
constexpr int kObjectNameUnits = 260;
// The SyncML engine serves phone book and calendar.
constexpr BYTE kSyncMlPeerStores = 0x05;

// The arguments are evaluated only when the trace level is on, so they must have no side effects.
// The do/while form makes a use one statement, which keeps an unbraced if/else around it intact.
#define SYNC_APP_TRACE(test, ...)                                          \
  do {                                                                     \
    if (test(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, __VA_ARGS__); \
  } while (0)

// An engine's UTF-8 object name as the user is shown it (at most 260 UTF-16 units).
std::u16string ObjectName(const char* utf8) {
  std::u16string name = platform::text::Utf8ToUtf16(utf8 ? utf8 : "");
  if (name.size() > kObjectNameUnits) name.resize(kObjectNameUnits);
  return name;
}

std::u16string Wide(const std::string& ansi) { return platform::text::AnsiToUtf16(ansi); }

// Keeps the later join from doubling the separator: "D:\Store\" becomes "D:\Store". An empty
// string is left alone, since back() needs at least one character.
std::string WithoutTrailingBackslash(std::string folder) {
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

void TraceStores(const char* what, BYTE requested, BYTE supported) {
  SYNC_APP_TRACE(TraceWarningOn, "%s", what);
  SYNC_APP_TRACE(TraceWarningOn, "            Requested: 0x%02x, Supported: 0x%02x", requested, supported);
}

}  // namespace

BYTE SyncStoresOfList(const BYTE* values, LONG count) {
  BYTE stores = 0;
  // The list {1, 3, 5, 6} gives 0x01 | 0x04 | 0x10 | 0x20 = 0x35. The range test keeps 0 from
  // becoming a shift by -1, and a count of zero or less returns no stores.
  for (LONG i = 0; i < count; ++i)
    if (values[i] != 0 && values[i] <= 8) stores |= static_cast<BYTE>(1u << (values[i] - 1));
  return stores;
}

std::string SyncWorkingFolder(const std::string& storeFolder, const BD_ADDR peer, bool syncMl) {
  // Twelve hex digits and the terminating zero. For peer 00 11 22 33 44 55 and the store
  // "C:\Data\" the result is "C:\Data\server\001122334455", plus "_SyncML" for that engine, so the
  // two engines never share a device's folder.
  char address[13] = {};
  std::snprintf(address, sizeof address, "%02X%02X%02X%02X%02X%02X", peer[0], peer[1], peer[2], peer[3], peer[4],
                peer[5]);
  std::string folder = WithoutTrailingBackslash(storeFolder) + "\\server\\" + address;
  if (syncMl) folder += "_SyncML";
  return folder;
}

// Only the low eight bits of dataTypes are kept: 0x105 is stored as 0x05.
CBtSyncApp::CBtSyncApp(void* context, tBtSyncCallback result, tBtSyncProgressCallback progress,
                       tBtSyncObjectCallback item, const BD_ADDR peer, const GUID& uuid, const char* name,
                       LONG dataTypes)
    : CBtApp("CBtSyncApp", context, peer, uuid, name),
      m_resultCallback(result),
      m_progressCallback(progress),
      m_itemCallback(item),
      m_dataStores(static_cast<BYTE>(dataTypes)),
      m_ownerContext(context) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "BTSyncApp::ctor at %#lx", reinterpret_cast<unsigned long>(this));
  if (!TakeShortcutConfig()) {
    auto cfg = std::make_unique<CBTSYNCAppCfg>();
    cfg->Read();
    m_pCfg = std::move(cfg);
  }
  LookupServiceName();
  SYNC_TRACE("BTSyncApp:  data_types map is %#lx, this %#lx", static_cast<unsigned long>(m_dataStores),
             reinterpret_cast<unsigned long>(this));
}

CBtSyncApp::~CBtSyncApp() {
  CBtComIf& hub = CBtComIf::Hub();
  // The slot may already be empty (End clears it first) or hold another application, which must
  // stay there.
  if (hub.m_pSyncApp == this) hub.m_pSyncApp = nullptr;
  // m_resultReported is set by End once it has queued a result, so an owner is told of the end in
  // one way, not both. The owner is copied to a local because naming the member in the lambda
  // would capture this, which is gone when the lambda runs.
  if (const auto gone = TheAutomationHooks().syncOwnerGone; gone && !m_resultReported && m_ownerContext) {
    void* owner = m_ownerContext;
    CStackLock::AfterUnlock([=] { gone(owner); });
  }
  m_pCfg.reset();
  { std::lock_guard guard(m_lock); }
  SYNC_TRACE("SyncApp::dtor:  this %#lx", reinterpret_cast<unsigned long>(this));
}

LONG CBtSyncApp::Synchronize(LONG backup, const char16_t* backupFolder) {
  // Held from the first check until the start call returns, so a Stop from another thread waits
  // instead of slipping in between.
  std::lock_guard guard(m_lock);
  const LONG result = Begin(backup, backupFolder);
  if (result != 0) {
    SYNC_APP_TRACE(TraceErrorOn, "SyncApp::Synchronize():  returns error %lx", static_cast<unsigned long>(result));
  } else {
    SYNC_TRACE("SyncApp::Synchronize() returns");
  }
  return result;
}

LONG CBtSyncApp::Begin(LONG backup, const char16_t* backupFolder) {
  // Set before anything can fail, because Stop and the two answer methods choose their engine by
  // this flag.
  m_syncMl = m_uuid.Data1 == 2 ? TRUE : FALSE;
  const CBtRemDevInfo* rec = CBtRemDevInfo::Find(m_peer);
  if (!rec) {
    SYNC_APP_TRACE(TraceErrorOn, "SyncApp::Synchronize(): Could not find remote device info");
    return kSyncNoDeviceRecord;
  }
  m_channel = rec->FindRfcommScn(m_uuid, nullptr);
  m_Scn = m_channel;
  // Clearing first and copying at most size - 1 bytes leaves a terminating zero even when the name
  // is cut. The name and class are kept here so that later questions and the final report need no
  // device record.
  std::memset(m_BdName, 0, sizeof m_BdName);
  std::memcpy(m_BdName, rec->m_name.data(), std::min(rec->m_name.size(), sizeof m_BdName - 1));
  std::memcpy(m_DevClass, rec->m_class, sizeof m_DevClass);
  if (m_channel == 0) {
    SYNC_APP_TRACE(TraceErrorOn, "SyncApp::Synchronize(): Could not find scn for service %s", m_serviceName.c_str());
    return kSyncNoChannel;
  }

  // A backup skips the local PIM check altogether; the peer's stores still limit it below.
  if (!backup) {
    CPimIF pim;
    static constexpr struct {
      DWORD pimType;
      BYTE store;
    } kKinds[] = {{0, 0x01}, {1, 0x04}, {3, 0x20}, {2, 0x10}};
    BYTE supported = 0;
    for (const auto& kind : kKinds)
      if (pim.IsPimSupported(kind.pimType, 0)) supported |= kind.store;
    // Missing stores narrow the run rather than fail it: a request of 0x35 against 0x05 loses 0x30
    // and goes on with 0x05. The trace comes before the mask so that it shows the original
    // request. The narrowed value stays in the member.
    if (m_dataStores & ~supported) {
      TraceStores("CBtSyncApp::Synchronize(): One or more data types not locally supported", m_dataStores, supported);
      m_dataStores &= supported;
    }
    if (m_dataStores == 0) {
      SYNC_APP_TRACE(TraceErrorOn, "CBtSyncApp::Synchronize(): No data type supported by local PIM");
      return kSyncNotLocallySupported;
    }
  }

  // A SyncML peer's record is not read for its stores: the fixed mask applies, so a request of
  // 0x30 ends up empty and is refused.
  BYTE peerStores = kSyncMlPeerStores;
  if (!m_syncMl) {
    BYTE values[10] = {};
    const LONG count = rec->GetUintListAttribute(10, values, BtUuidOfShort(0x1104), kSupportedDataStoresList);
    peerStores = SyncStoresOfList(values, count);
  }
  if (m_dataStores & ~peerStores) {
    TraceStores("CBtSyncApp::Synchronize(): One or more data types not supported by server", m_dataStores, peerStores);
    m_dataStores &= peerStores;
  }
  // Also catches a backup requested with no stores, which passed over the local check.
  if (m_dataStores == 0) {
    SYNC_APP_TRACE(TraceErrorOn, "CBtSyncApp::Synchronize(): Server does not support any data type we want to sync");
    return kSyncNotSupportedByPeer;
  }

  // Asked before the security and folder steps, so a run refused as busy changes neither.
  if (m_syncMl ? BTSML_GetClientState() == 1 : SYNC_IsClientProcessing() == 1) {
    SYNC_APP_TRACE(TraceErrorOn, "SyncApp::Synchronize(): Synchronization already in progress");
    return kSyncOtherDirectionBusy;
  }

  // Registered before the start call so that the level is in place when the connection to
  // m_channel is made. Options add up: authorization with encryption gives 8 | 32 = 40. Without a
  // configuration or with a security id of 0, nothing is registered.
  if (m_pCfg && m_pCfg->m_securityId != 0) {
    UINT16 level = 0;
    if (m_pCfg->m_authorization) level |= 8;
    if (m_pCfg->m_authentication) level |= 16;
    if (m_pCfg->m_encryption) level |= 32;
    BTM_SetSecurityLevel(TRUE, m_pCfg->m_name.c_str(), static_cast<UINT8>(m_pCfg->m_securityId), level,
                         kSyncRfcommPsm, kSyncRfcommProtocol, m_channel);
  }

  CBTInstallCfg install;
  install.Read();
  CBTSYNCServiceCfg service;
  service.Read();
  const std::string storeFolder = WithoutTrailingBackslash(service.m_localStoreDirectory);
  const std::string workFolder = SyncWorkingFolder(storeFolder, m_peer, m_syncMl != FALSE);
  // The folder has to exist before the engine is given its path. Nothing runs yet at this point,
  // so a failure needs no stop.
  if (!BtCreateDirectoryPath(workFolder.c_str())) return kSyncNoWorkingFolder;
  // The start call receives pointers into these strings, which live until Begin returns.
  const std::u16string work = Wide(workFolder);
  const std::u16string store = Wide(storeFolder);
  const std::u16string capabilities = Wide(install.m_installDir);
  const BYTE backupFlag = backup ? 1 : 0;

  tSYNC_ERROR started = 0;
  // Only the SyncML call takes the capabilities folder and OnItem, so an IrMC run produces no item
  // callbacks.
  if (m_syncMl) {
    started = BTSML_StartServer(20, m_channel, work.c_str(), store.c_str(), capabilities.c_str(), m_peer, m_dataStores,
                                OnOpen, OnClose, OnProgress, OnConflict, OnDelete, OnAuthCB, OnItem, backupFlag,
                                backupFolder);
  } else {
    started = SYNC_StartServer(20, m_channel, work.c_str(), store.c_str(), m_peer, m_dataStores, OnOpen, OnClose,
                               OnProgress, OnConflict, OnDelete, OnAuthCB, backupFlag, backupFolder);
  }
  return static_cast<LONG>(sync_TranslateError(started));
}

LONG CBtSyncApp::Stop() {
  std::lock_guard guard(m_lock);
  // Clearing the callbacks before stopping keeps a close caused by the stop from coming back
  // through OnClose as a second ending.
  if (m_syncMl) {
    BTSML_ClearCallbacks();
    BTSML_StopServer();
  } else {
    SYNC_ClearCallbacks();
    SYNC_StopServer();
  }
  return 0;
}

void CBtSyncApp::End(LONG status, bool stop) {
  CBtComIf& hub = CBtComIf::Hub();
  // Emptied before the stop, so an engine callback that gets CStackLock later finds no application
  // and returns.
  if (hub.m_pSyncApp == this) hub.m_pSyncApp = nullptr;
  if (stop) Stop();
  // Everything the report needs is copied into locals, and the lambda holds its own copies, arrays
  // included; the object is deleted before the report runs. The pointers the client receives are
  // therefore good only during its call.
  if (const tBtSyncCallback report = m_resultCallback) {
    void* owner = m_ownerContext;
    BD_ADDR peer{};
    DEV_CLASS devClass{};
    std::memcpy(peer, m_peer, sizeof peer);
    std::memcpy(devClass, m_DevClass, sizeof devClass);
    const std::string name(reinterpret_cast<const char*>(m_BdName), strnlen(reinterpret_cast<const char*>(m_BdName),
                                                                             sizeof m_BdName));
    // The configuration's GUID identifies the service to the client; the requested service class
    // stands in when there is no configuration.
    const GUID guid = m_pCfg ? m_pCfg->m_guid : m_uuid;
    CStackLock::AfterUnlock([=] { report(owner, peer, devClass, name.c_str(), guid, status); });
    // Stays false when there is no result callback, so the destructor then tells the owner through
    // syncOwnerGone.
    m_resultReported = true;
  }
  // Must stay last: callers may not touch the application after End returns.
  delete this;
}

LONG CBtSyncApp::Abort() {
  CStackLock lock("CBtSyncApp::Abort");
  obex_trace(BT_TRACE_LEVEL_EVENT, "SyncApp::Abort()");
  // An application that has already left the slot has been ended elsewhere, so nothing is stopped
  // or reported twice. The return is 0 either way and does not tell which case it was.
  if (CBtComIf::Hub().m_pSyncApp != this) return 0;
  End(kSyncAborted, true);
  return 0;
}

LONG CBtSyncApp::ResolveConflict(LONG ignored, LONG decision, LONG applyToAll) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "SyncApp::ResolveConflict(%ld, %ld)", static_cast<long>(decision),
             static_cast<long>(applyToAll));
  // The decision is narrowed to a byte, so values outside 0 to 255 lose their upper bits.
  if (m_syncMl) {
    BTSML_ResolveConflict(static_cast<UINT32>(ignored), static_cast<BYTE>(decision), static_cast<BOOLEAN>(applyToAll));
  } else {
    SYNC_ResolveConflict(static_cast<UINT32>(ignored), static_cast<BYTE>(decision), static_cast<BOOLEAN>(applyToAll));
  }
  return 0;
}

LONG CBtSyncApp::DeleteConfirmation(LONG decision, LONG applyToAll) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "SyncApp::DeleteConfirmation(%ld, %ld)", static_cast<long>(decision),
             static_cast<long>(applyToAll));
  if (m_syncMl) {
    BTSML_DeleteConfirmation(static_cast<BYTE>(decision), static_cast<BOOLEAN>(applyToAll));
  } else {
    SYNC_DeleteConfirmation(static_cast<BYTE>(decision), static_cast<BOOLEAN>(applyToAll));
  }
  return 0;
}

// ---- The engine's callbacks ----------------------------------------------------------------------

void CBtSyncApp::OnOpen(tSYNC_ERROR error, PORT_HANDLE port) {
  const LONG status = static_cast<LONG>(sync_TranslateError(error));
  SYNC_TRACE("SyncApp::OnOpen(error %lx)", static_cast<unsigned long>(status));
  // Taken before the slot is read and held to the end, so the application found there cannot be
  // deleted while it is used.
  CStackLock lock("SyncApp::OnOpen");
  CBtSyncApp* app = CBtComIf::Hub().m_pSyncApp;
  if (!app) return;
  if (status != 0) {
    // The start call had already returned success to the requester, so a failed connection reaches
    // it through the result callback.
    app->End(status, true);
    return;
  }
  app->m_hRfcomPort = port;
  app->m_connected = TRUE;
}

void CBtSyncApp::OnClose(tSYNC_ERROR error) {
  const LONG status = static_cast<LONG>(sync_TranslateError(error));
  CStackLock lock("SyncApp::OnClose");
  CBtSyncApp* app = CBtComIf::Hub().m_pSyncApp;
  // A close that arrives after an abort or a failed open finds the slot empty and is dropped.
  if (!app) return;
  app->m_connected = FALSE;
  // The engine has closed by itself, hence no stop. A status of 0 reports a completed run, and app
  // is invalid from here on.
  app->End(status, false);
  SYNC_TRACE("SyncApp::OnClose() returns");
}

void CBtSyncApp::OnProgress(tSYNC_STORE_TYPE store, UINT32 done, UINT32 total, tSYNC_ERROR error) {
  const LONG status = static_cast<LONG>(sync_TranslateError(error));
  CStackLock lock("SyncApp::OnProgress");
  const CBtSyncApp* app = CBtComIf::Hub().m_pSyncApp;
  if (!app || !app->m_progressCallback) return;
  // Callback and owner are copied under the lock, because the application may be gone by the time
  // the queued report runs.
  const tBtSyncProgressCallback report = app->m_progressCallback;
  void* owner = app->m_ownerContext;
  CStackLock::AfterUnlock([=] {
    report(owner, static_cast<LONG>(store), static_cast<LONG>(done), static_cast<LONG>(total), status);
  });
}

void CBtSyncApp::OnConflict(tSYNC_STORE_TYPE store, const char* objectName, BYTE kind, void* context) {
  const std::u16string name = ObjectName(objectName);
  CStackLock lock("SyncApp::OnConflict");
  const CBtSyncApp* app = CBtComIf::Hub().m_pSyncApp;
  // Unlike progress, the question is raised with CStackLock still held, which keeps the address,
  // class and name passed from the application valid during the call.
  if (!app) return;
  // The handle only travels to the user and back; the engine ignores it in the answer.
  SecSyncConflictRequest(app->m_peer, app->m_DevClass, reinterpret_cast<const char*>(app->m_BdName),
                         static_cast<LONG>(store), name.c_str(), kind,
                         static_cast<LONG>(reinterpret_cast<std::uintptr_t>(context)));
}

void CBtSyncApp::OnDelete(tSYNC_STORE_TYPE store, const char* objectName, BYTE side) {
  const std::u16string name = ObjectName(objectName);
  CStackLock lock("SyncApp::OnDelete");
  const CBtSyncApp* app = CBtComIf::Hub().m_pSyncApp;
  if (!app) return;
  SecSyncDeleteRequest(app->m_peer, app->m_DevClass, reinterpret_cast<const char*>(app->m_BdName),
                       static_cast<LONG>(store), name.c_str(), side);
}

UINT8 CBtSyncApp::OnAuthCB(UINT32 engineContext, UINT8 flag, const BYTE* peer, tOAPP_SYNC_AUTH_CB answer) {
  SYNC_TRACE("SyncApp::OnAuthCB()");
  // A null or unknown peer is still put through the challenge, with a zero device class and this
  // placeholder name.
  DEV_CLASS devClass{};
  std::string name = "UNKNOWN NAME";
  {
    // Covers just the lookup: class and name are copied out, so the challenge below runs without
    // this lock and without the record.
    CStackLock lock("SyncApp::OnAuthCB");
    if (const CBtRemDevInfo* rec = peer ? CBtRemDevInfo::Find(peer) : nullptr) {
      std::memcpy(devClass, rec->m_class, sizeof devClass);
      name = rec->m_name;
    }
  }
  const UINT8 result = OAPP_HandleSyncAuthChallenge(engineContext, flag, peer, devClass, name.c_str(), answer);
  // No room for another pending challenge: refused at once, nobody asked.
  if (result == 2 && answer) answer(engineContext, TRUE, nullptr, nullptr);
  return result;
}

void CBtSyncApp::OnItem(tSYNC_STORE_TYPE store, BYTE direction, LPCWSTR objectName) {
  // Copied at once because the queued report runs after this callback has returned; a null name
  // becomes an empty one.
  const std::u16string name = objectName ? std::u16string(objectName) : std::u16string();
  CStackLock lock("SyncApp::OnItem");
  const CBtSyncApp* app = CBtComIf::Hub().m_pSyncApp;
  if (!app || !app->m_itemCallback) return;
  const tBtSyncObjectCallback report = app->m_itemCallback;
  void* owner = app->m_ownerContext;
  CStackLock::AfterUnlock([=] { report(owner, static_cast<LONG>(store), direction, name.c_str()); });
}

}  // namespace tarnwell
