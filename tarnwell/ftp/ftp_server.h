// The file-transfer (OBEX folder-browsing) server: one OBEX server on an RFCOMM channel with the
// folder-browsing target, up to nine sessions, each mapping a peer's requests (connect, change
// folder, listing, file GET, PUT, create, delete, abort, disconnect) onto the shared folder tree
// below the configured "Root". Every request that touches the files is first offered to the
// application callback, which answers at once or later through FtpSrv_Authorize.
//
// Names that peers send are plain file names (btIsPlainFileName) and every path a session
// opens, lists, creates or removes lies at or below its root. The control block is kept under a
// lock of the server's own, taken by the engine's indications (BTU task) and by the calls below
// (other threads); it is released before the application, the service and the authentication
// layer are called.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/profiles/oapp_authorization.h"
#include "tarnwell/stack/obex/obex_api.h"

namespace tarnwell {

inline constexpr int FTP_SRV_MAX_SESSIONS = 9;
inline constexpr UINT16 FTP_SRV_CONNECT_MTU = 64000;

// Events of the application callback (see FtpSrv_Open).
inline constexpr UINT32 FTP_SRV_EVT_OPEN = 0;
inline constexpr UINT32 FTP_SRV_EVT_GET = 1;
inline constexpr UINT32 FTP_SRV_EVT_GET_DONE = 2;
inline constexpr UINT32 FTP_SRV_EVT_CREATE = 3;
inline constexpr UINT32 FTP_SRV_EVT_PUT = 4;
inline constexpr UINT32 FTP_SRV_EVT_PUT_DONE = 5;
inline constexpr UINT32 FTP_SRV_EVT_DELETE = 6;
inline constexpr UINT32 FTP_SRV_EVT_SETPATH = 7;
inline constexpr UINT32 FTP_SRV_EVT_SETPATH_CREATE = 8;
inline constexpr UINT32 FTP_SRV_EVT_LISTING = 9;
inline constexpr UINT32 FTP_SRV_EVT_LISTING_DONE = 10;
inline constexpr UINT32 FTP_SRV_EVT_CLOSE = 11;
inline constexpr UINT32 FTP_SRV_EVT_ABORT = 12;
inline constexpr UINT32 FTP_SRV_EVT_FILES_RECEIVED = 13;

// Session states, in the order of their trace names.
enum tFTP_SRV_STATE : UINT32 {
  FTP_SRV_CLOSED = 0,
  FTP_SRV_OPEN_PENDING,
  FTP_SRV_OPEN,
  FTP_SRV_GET_PENDING,
  FTP_SRV_GET,
  FTP_SRV_GET_DONE_PENDING,
  FTP_SRV_PUT_PENDING,
  FTP_SRV_PUT_EMPTY_PENDING,
  FTP_SRV_PUT,
  FTP_SRV_PUT_DONE_PENDING,
  FTP_SRV_DELETE_PENDING,
  FTP_SRV_SETPATH_PENDING,
  FTP_SRV_SETPATH_CREATE_PENDING,
  FTP_SRV_LISTING_PENDING,
  FTP_SRV_LISTING,
  FTP_SRV_LISTING_DONE_PENDING,
  FTP_SRV_CLOSE_PENDING,
};

// (event, peer, peer class, peer name, session handle (event 13: files received), path or null)
// → the answer; PENDING: the application answers later through FtpSrv_Authorize.
using tFTP_SERVER_CBACK = tOAPP_AUTHORIZATION (*)(UINT32 event, const BD_ADDR peer, const DEV_CLASS peer_class,
                                                  const BYTE* peer_name, UINT32 value, const WCHAR* path);

// What the server asks of its service and of the hub: a session leaving its idle state (with the
// whole session handle, the peer and the session's port) and returning to it, and the peer's
// class and name from the device records (FALSE when unknown). Null entries are skipped.
struct tFTP_SERVER_HOOKS {
  UINT32 (*session_open)(tOBEX_HANDLE session, const BD_ADDR peer, PORT_HANDLE port);
  void (*session_closed)(tOBEX_HANDLE session);
  BOOL (*find_device)(const BD_ADDR peer, DEV_CLASS peer_class, BD_NAME peer_name);
};
void FtpSrv_SetHooks(const tFTP_SERVER_HOOKS* hooks);

// Opens the server on the channel. *status: 0; 0x81000105 when open already or on an engine
// failure; 0x8100000E engine out of resources; 0x81000107 bad parameter; 0x81000114 engine not
// available.
void FtpSrv_Open(UINT8 scn, UINT8 mode, tFTP_SERVER_CBACK p_cback, UINT32* p_status);
// Closes every session (a partly written file is deleted; no confirm, no event) and the server.
void FtpSrv_Close();
// The application's later answer to an event answered PENDING; name (may be null) replaces the
// root, object path or folder of the request. Unknown sessions are ignored.
void FtpSrv_Authorize(tOBEX_HANDLE session, UINT32 event, tOAPP_AUTHORIZATION authorization, const WCHAR* name);

// The state of the session (FTP_SRV_CLOSED when it is unknown).
tFTP_SRV_STATE FtpSrv_State(tOBEX_HANDLE session);

}  // namespace tarnwell
