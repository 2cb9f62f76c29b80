// The SyncML server engine's entry points while this build carries no such engine. A
// synchronisation the user starts over SyncML fails with SYNC_ERR_SYNCML_13 (0x81000171 to the
// caller); the rest does nothing.
#include "tarnwell/sync/smlengine/syncml_engines.h"

namespace tarnwell {

tSYNC_ERROR BTSML_StartServer(UINT16, BYTE, LPCWSTR, LPCWSTR, LPCWSTR, const BYTE*, BYTE, tSYNC_OPEN_CBACK,
                              tSYNC_CLOSE_CBACK, tSYNC_PROGRESS_CBACK, tSYNC_CONFLICT_CBACK, tSYNC_DELETE_CBACK,
                              tSYNC_AUTH_CBACK, tBTSML_ITEM_CBACK, BYTE, LPCWSTR) {
  return SYNC_ERR_SYNCML_13;
}
tSYNC_ERROR BTSML_StopServer() { return SYNC_ERR_NONE; }
tSYNC_ERROR BTSML_ClearCallbacks() { return SYNC_ERR_NONE; }
BOOLEAN BTSML_IsServerRunning() { return FALSE; }
void BTSML_ResolveConflict(UINT32, BYTE, BOOLEAN) {}
void BTSML_DeleteConfirmation(BYTE, BOOLEAN) {}


}  // namespace tarnwell
