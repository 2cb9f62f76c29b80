// BTSYNCApi: PIM synchronisation for client programs. As a client it synchronises the PC's PIM
// with a remote device or backs the device's data up into a folder, and passes the user's answers
// to the engine's questions (conflicts, deletions, the owner card); as the server's owner it
// creates and removes the synchronisation service. Each method forwards to the hub's operation of
// the same name; the synchronisation application reports through the three static callbacks,
// which fire the events on every live object of the class with the owner's address.
//
// From a SYNC_Synchronize or SYNC_Backup the hub accepted until its result, a reference on the
// owner is held for the hub (one run at a time), so that the callbacks never reach a destroyed
// owner; a later accepted run, an abort that found only a pending discovery, or the end of the
// run's application without a result (SyncOwnerGone) lets the earlier one go.
#pragma once

#include "tarnwell/automation/automation_interfaces.h"
#include "tarnwell/automation/class_shape.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell::automation {

class CBTSYNCApi final : public ApiClass<CBTSYNCApi, IBTSYNCApi, DIID__IBTSYNCApiEvents, true> {
 public:
  CBTSYNCApi();
  // Clears the synchronisation server engine's application callbacks (whatever this object did).
  ~CBTSYNCApi() override;

  HRESULT SYNC_Synchronize(VARIANT bda, VARIANT guid, BSTR szServiceName) override;
  HRESULT SYNC_CreateServerConnection(VARIANT guid) override;
  HRESULT SYNC_RemoveServerConnection() override;
  HRESULT SYNC_Abort() override;
  HRESULT SYNC_ResolveConflict(LONG lHandle, LONG lDecision, LONG bApplyToAll) override;
  HRESULT SYNC_Authorize0Vcf(LONG lHandle, LONG lRequest, LONG lResponse, BSTR szName) override;
  HRESULT SYNC_DeleteConfirmation(LONG lDecision, LONG bApplyToAll) override;
  HRESULT SYNC_Backup(VARIANT bda, VARIANT guid, LONG lDataTypes, BSTR szPath) override;

  // The synchronisation application's reports.
  static void SyncResultCallback(void* owner, const BD_ADDR peer, const DEV_CLASS devClass, const char* name,
                                 const GUID& uuid, LONG result);
  static void SyncProgressCallback(void* owner, LONG dataType, LONG current, LONG total, LONG result);
  static void SyncObjectCallback(void* owner, LONG dataType, LONG action, const char16_t* objectName);
  // The hub destroyed the owner's run's application without a result.
  static void SyncOwnerGone(void* owner);

  BD_ADDR m_bdAddr{};
};

// A result as an event's hr: 1 and 49, which would read as success, are E_FAIL (the original
// traced).
LONG SyncEventResult(LONG result);

namespace sync_api_testing {
// The owner the hub's reference is held on, null when none.
const CBTSYNCApi* HeldOwner();
// The reference taken as for a run the hub accepted (the hub accepts none without a radio).
void HoldAsAccepted(CBTSYNCApi* owner);
}  // namespace sync_api_testing

}  // namespace tarnwell::automation
