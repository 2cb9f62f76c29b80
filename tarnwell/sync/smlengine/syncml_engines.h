// The entry points of the two SyncML engines as the synchronisation service, application and
// automation object call them. The SyncML server engine (the PC drives, SyncML server over an OBEX
// client) starts with BTSML_StartServer; the SyncML client engine (the phone drives, the PC is the
// SyncML client and OBEX server) with BTSML_StartClient. Callbacks run on the BTU task.
#pragma once

#include "tarnwell/sync/irmc/irmc_engines.h"

namespace tarnwell {

// (store, 0 received from the peer or 1 sent to it, object name)
using tBTSML_ITEM_CBACK = void (*)(tSYNC_STORE_TYPE store, BYTE direction, LPCWSTR object_name);

// ---- the SyncML server engine (PC drives) ----------------------------------------------------
tSYNC_ERROR BTSML_StartServer(UINT16 reserved, BYTE scn, LPCWSTR work_folder, LPCWSTR change_log_folder,
                              LPCWSTR capabilities_folder, const BYTE* p_bd_addr, BYTE data_types,
                              tSYNC_OPEN_CBACK p_open, tSYNC_CLOSE_CBACK p_close, tSYNC_PROGRESS_CBACK p_progress,
                              tSYNC_CONFLICT_CBACK p_conflict, tSYNC_DELETE_CBACK p_delete, tSYNC_AUTH_CBACK p_auth,
                              tBTSML_ITEM_CBACK p_item, BYTE backup, LPCWSTR backup_folder);
tSYNC_ERROR BTSML_StopServer();
tSYNC_ERROR BTSML_ClearCallbacks();
BOOLEAN BTSML_IsServerRunning();
void BTSML_ResolveConflict(UINT32 ignored, BYTE decision, BOOLEAN apply_to_all);
void BTSML_DeleteConfirmation(BYTE decision, BOOLEAN apply_to_all);

// ---- the SyncML client engine (the phone drives) ---------------------------------------------
// Returns 0, SYNC_ERR_ALREADY_STARTED or SYNC_ERR_NO_RESOURCES (its initialisation failed).
tSYNC_ERROR BTSML_StartClient(UINT16 watchdog_seconds, BYTE scn, LPCWSTR syncml_folder, LPCWSTR store_folder,
                              LPCWSTR install_folder, BYTE data_types, tSYNC_CONNECT_CBACK p_connect,
                              tSYNC_CLIENT_CLOSE_CBACK p_close, tSYNC_COMMAND_CBACK p_command,
                              tSYNC_OWNER_CBACK p_owner, tSYNC_AUTH_CBACK p_auth);
tSYNC_ERROR BTSML_StopClient();
BOOLEAN BTSML_GetClientState();  // 1 while a phone-driven SyncML session runs
void BTSML_ResetDatatypes(BYTE data_types);  // only while waiting for a phone
// The owner's card is not served over SyncML: a GET is answered 0x50, a PUT 0x45.
void BTSML_HandleOwnerRequest(BYTE request, BYTE response, LPCWSTR file);

}  // namespace tarnwell
