// The phone-driven SyncML engine's entry points while this build carries no SyncML client engine:
// its start succeeds without serving anything, so that the synchronisation service, which starts
// it beside the IrMC engine, still offers IrMC; the rest does nothing. The server engine's entry
// points are in tarnwell/sync/syncml_server.
#include "tarnwell/sync/smlengine/syncml_engines.h"

namespace tarnwell {

tSYNC_ERROR BTSML_StartClient(UINT16, BYTE, LPCWSTR, LPCWSTR, LPCWSTR, BYTE, tSYNC_CONNECT_CBACK,
                              tSYNC_CLIENT_CLOSE_CBACK, tSYNC_COMMAND_CBACK, tSYNC_OWNER_CBACK, tSYNC_AUTH_CBACK) {
  return SYNC_ERR_NONE;
}
tSYNC_ERROR BTSML_StopClient() { return SYNC_ERR_NONE; }
BOOLEAN BTSML_GetClientState() { return FALSE; }
void BTSML_ResetDatatypes(BYTE) {}

}  // namespace tarnwell
