// The entry points of the two IrMC engines and the callbacks their callers hand in.
//
// The sync engine (the PC drives): OBEX client of the phone's IrMC server; the synchronisation
// application object starts it with SYNC_StartServer. The IrMC server (the phone drives): an
// OBEX server on the synchronisation service's channel; the synchronisation service starts it
// with SYNC_StartClient. Both return at once; the work goes on in their event handlers on the BTU
// task, where the callbacks run too.
#pragma once

#include "tarnwell/stack/bt_types.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/obex/oapp_auth.h"
#include "tarnwell/sync/irmc/sync_errors.h"

namespace tarnwell {

// ---- the sync engine (PC drives) -------------------------------------------------------------

// (engine error, RFCOMM port handle of the session)
using tSYNC_OPEN_CBACK = void (*)(tSYNC_ERROR error, PORT_HANDLE port_handle);
using tSYNC_CLOSE_CBACK = void (*)(tSYNC_ERROR error);
// (store, objects done, objects to do in the store, engine error)
using tSYNC_PROGRESS_CBACK = void (*)(tSYNC_STORE_TYPE store, UINT32 done, UINT32 total, tSYNC_ERROR error);
// (store, UTF-8 object name (at most 260 bytes, empty when gone locally), conflict kind, context)
using tSYNC_CONFLICT_CBACK = void (*)(tSYNC_STORE_TYPE store, const char* object_name, BYTE kind, void* context);
// (store, UTF-8 object name, deletion side)
using tSYNC_DELETE_CBACK = void (*)(tSYNC_STORE_TYPE store, const char* object_name, BYTE side);
// (engine context, flag, peer address, answer function): stored by the IrMC engine, never called;
// the SyncML engines call it for an OBEX authentication challenge.
using tSYNC_AUTH_CBACK = UINT8 (*)(UINT32 engine_context, UINT8 flag, const BYTE* p_bd_addr,
                                   tOAPP_SYNC_AUTH_CB p_answer);

// Returns 0, SYNC_ERR_ALREADY_STARTED or SYNC_ERR_NO_DATATYPE. Null folders count as empty; one
// trailing backslash is removed from each. The backup folder is copied only when backup is set.
tSYNC_ERROR SYNC_StartServer(UINT16 reserved, BYTE scn, LPCWSTR sync_folder, LPCWSTR config_folder,
                             const BYTE* p_bd_addr, BYTE data_types, tSYNC_OPEN_CBACK p_open,
                             tSYNC_CLOSE_CBACK p_close, tSYNC_PROGRESS_CBACK p_progress,
                             tSYNC_CONFLICT_CBACK p_conflict, tSYNC_DELETE_CBACK p_delete,
                             tSYNC_AUTH_CBACK p_auth, BYTE backup, LPCWSTR backup_folder);
tSYNC_ERROR SYNC_StopServer();
tSYNC_ERROR SYNC_ClearCallbacks();  // open, close and progress; conflict and delete stay
BOOLEAN SYNC_IsServerActive();      // in any state but INIT
// The first argument is ignored (callers pass anything).
void SYNC_ResolveConflict(UINT32 ignored, BYTE decision, BOOLEAN apply_to_all);
void SYNC_DeleteConfirmation(BYTE decision, BOOLEAN apply_to_all);

// ---- the IrMC server (the phone drives) ------------------------------------------------------

// (peer address, port handle) -> 0 refuses the connection
using tSYNC_CONNECT_CBACK = BYTE (*)(const BYTE* p_bd_addr, PORT_HANDLE port_handle);
// (status of the close answer)
using tSYNC_CLIENT_CLOSE_CBACK = void (*)(UINT32 status);
// (data-type flags the phone asked for in its sync command)
using tSYNC_COMMAND_CBACK = void (*)(BYTE data_types);
// (owner-card request, 0): the caller answers with SYNC_HandleOwnerRequest
using tSYNC_OWNER_CBACK = void (*)(BYTE request, UINT32 unused);

// Returns 0 or SYNC_ERR_ALREADY_STARTED.
tSYNC_ERROR SYNC_StartClient(UINT16 watchdog_seconds, BYTE scn, LPCWSTR client_folder, LPCWSTR config_folder,
                             BYTE data_types, tSYNC_CONNECT_CBACK p_connect, tSYNC_CLIENT_CLOSE_CBACK p_close,
                             tSYNC_COMMAND_CBACK p_command, tSYNC_OWNER_CBACK p_owner);
tSYNC_ERROR SYNC_StopClient();
BOOLEAN SYNC_IsClientProcessing();  // a phone is connected (PROCESS)
void SYNC_ResetDatatypes(BYTE data_types);  // only while waiting for a phone
void SYNC_HandleOwnerRequest(BYTE request, BYTE answer, LPCWSTR file);

}  // namespace tarnwell
