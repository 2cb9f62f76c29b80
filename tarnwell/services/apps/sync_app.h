// CBtSyncApp: PIM synchronisation started from the PC. It synchronises (or backs up) the phone
// book, calendar, notes and messages of a peer with the local PIM over IrMC or SyncML: it picks
// the engine by the service class, narrows the requested stores to those both sides hold,
// prepares the per-device working folder, starts the engine and turns the engine's reports into
// the requesting client's result, progress and item callbacks. Conflict and deletion questions go
// to the user through the security callback object; the answers come back through
// ResolveConflict and DeleteConfirmation.
//
// The hub keeps at most one application, in its sync-client slot, and calls it under CStackLock.
// The engine's callbacks (BTU task) reach the application only through that slot, under
// CStackLock: every path that ends the application (engine open failure, close, Abort) clears the
// slot and deletes it there, so it is deleted once and reports its result once.
#pragma once

#include <mutex>
#include <string>

#include "tarnwell/server/hub_callbacks.h"
#include "tarnwell/services/base/bt_app.h"
#include "tarnwell/sync/smlengine/syncml_engines.h"

namespace tarnwell {

// The applications' results besides the engines'.
inline constexpr LONG kSyncNoDeviceRecord = 1;
inline constexpr LONG kSyncNoChannel = static_cast<LONG>(0x8100000F);
inline constexpr LONG kSyncNotLocallySupported = static_cast<LONG>(0x81000138);
inline constexpr LONG kSyncNotSupportedByPeer = static_cast<LONG>(0x8100012F);
inline constexpr LONG kSyncOtherDirectionBusy = static_cast<LONG>(0x8100016D);
inline constexpr LONG kSyncNoWorkingFolder = static_cast<LONG>(0x8100016F);
inline constexpr LONG kSyncAborted = static_cast<LONG>(0x81000173);

// Data-store bits of IrMC data store codes (a SupportedDataStoresList, the service's accepted
// codes): code v sets bit v-1; 0 and codes past 8 are skipped.
BYTE SyncStoresOfList(const BYTE* values, LONG count);
// The per-device working folder: "<store>\server\<ADDRESS>" (capitals), "_SyncML" added for
// SyncML; one trailing backslash of the store folder is dropped.
std::string SyncWorkingFolder(const std::string& storeFolder, const BD_ADDR peer, bool syncMl);

class CBtSyncApp : public CBtApp {
 public:
  CBtSyncApp(void* context, tBtSyncCallback result, tBtSyncProgressCallback progress, tBtSyncObjectCallback item,
             const BD_ADDR peer, const GUID& uuid, const char* name, LONG dataTypes);
  // Clears the hub's slot when it holds this application; reports nothing. An application that
  // goes without having reported its result tells the automation classes that its owner's run
  // is over (AutomationHooks::syncOwnerGone).
  ~CBtSyncApp() override;

  // 0 once the engine runs, else the result (see the constants above, or the engine's translated).
  LONG Synchronize(LONG backup, const char16_t* backupFolder);
  // Stops the engine (its callbacks forgotten first); 0.
  LONG Stop();
  // Stops, reports 0x81000173, clears the hub's slot and deletes the application; 0. The caller
  // holds CStackLock.
  LONG Abort();
  // The user's answers, passed to the running engine unchanged; 0.
  LONG ResolveConflict(LONG ignored, LONG decision, LONG applyToAll);
  LONG DeleteConfirmation(LONG decision, LONG applyToAll);

  // The engine's callbacks (statuses translated first); they act on the hub's application.
  static void OnOpen(tSYNC_ERROR error, PORT_HANDLE port);
  static void OnClose(tSYNC_ERROR error);
  static void OnProgress(tSYNC_STORE_TYPE store, UINT32 done, UINT32 total, tSYNC_ERROR error);
  static void OnConflict(tSYNC_STORE_TYPE store, const char* objectName, BYTE kind, void* context);
  static void OnDelete(tSYNC_STORE_TYPE store, const char* objectName, BYTE side);
  static UINT8 OnAuthCB(UINT32 engineContext, UINT8 flag, const BYTE* peer, tOAPP_SYNC_AUTH_CB answer);
  static void OnItem(tSYNC_STORE_TYPE store, BYTE direction, LPCWSTR objectName);

  tBtSyncCallback m_resultCallback;
  tBtSyncProgressCallback m_progressCallback;
  tBtSyncObjectCallback m_itemCallback;
  BYTE m_dataStores;
  void* m_ownerContext;
  BYTE m_channel = 0;
  BOOL m_syncMl = FALSE;
  bool m_resultReported = false;  // its owner hears of the run's end through the result

 private:
  LONG Begin(LONG backup, const char16_t* backupFolder);
  // Ends the application (caller holds CStackLock, the application is the hub's): the slot
  // cleared, the engine stopped when asked, the result reported once the lock is free, deleted.
  void End(LONG status, bool stop);

  std::recursive_mutex m_lock;
};

}  // namespace tarnwell
