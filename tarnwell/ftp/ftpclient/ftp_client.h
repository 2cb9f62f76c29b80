// The FTP client: drives remote OBEX folder-browsing servers for the file-transfer application.
// Up to five sessions, indexed by the low 16 bits of the FTP handle the caller gives at open,
// share one registration with the OBEX client engine. Each request returns at once with a status
// (0 or 0x810001nn); its completion is reported later through the session's IFTPSink.
//
// The sessions' state is kept under a lock of the client's own, taken by the entry points (COM
// threads through the application) and by the engine's callbacks (BTU task), and released before
// the client calls out: to a sink, and to the authentication of a peer's challenge. Sinks given
// at open must outlive every session they were given to.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/ftp/ftp_folder.h"
#include "tarnwell/ftp/ftpclient/ftp_sink.h"
#include "tarnwell/stack/obex/obex_api.h"

namespace tarnwell {

// Statuses of the entry points and completions.
inline constexpr UINT32 FTPC_NO_MEMORY = 0x8100000E;
inline constexpr UINT32 FTPC_BAD_HANDLE = 0x81000102;
inline constexpr UINT32 FTPC_IN_USE = 0x81000104;
inline constexpr UINT32 FTPC_BAD_STATE = 0x81000105;
inline constexpr UINT32 FTPC_FILE_EXISTS = 0x81000106;
inline constexpr UINT32 FTPC_BAD_ARGUMENT = 0x81000107;
inline constexpr UINT32 FTPC_NOT_FOUND = 0x81000108;
inline constexpr UINT32 FTPC_SEND_FAILED = 0x8100010A;
inline constexpr UINT32 FTPC_READ_ERROR = 0x8100010B;
inline constexpr UINT32 FTPC_WRITE_ERROR = 0x8100010C;
inline constexpr UINT32 FTPC_RESOURCES = 0x8100010D;
inline constexpr UINT32 FTPC_CONNECT_FAILED = 0x8100010F;
inline constexpr UINT32 FTPC_OPEN_FAILED = 0x81000110;
inline constexpr UINT32 FTPC_UNAUTHORIZED = 0x81000111;
inline constexpr UINT32 FTPC_SERVER_ERROR = 0x81000112;
inline constexpr UINT32 FTPC_UNKNOWN_FORM = 0x81000113;
inline constexpr UINT32 FTPC_NO_CALLBACK = 0x81000114;
inline constexpr UINT32 FTPC_ENGINE_FAILURE = 0x81000115;
inline constexpr UINT32 FTPC_ACCESS_DENIED = 0x81000116;
inline constexpr UINT32 FTPC_FULL = 0x81000117;
inline constexpr UINT32 FTPC_LOCKED = 0x81000118;
inline constexpr UINT32 FTPC_TIMEOUT = 0x81000119;
inline constexpr UINT32 FTPC_NAME_TOO_LONG = 0x8100011A;

inline constexpr int FTPC_MAX_SESSIONS = 5;
inline constexpr UINT16 FTPC_REQUESTED_MTU = 64000;
// A folder listing is collected up to this size; a larger one is aborted (no memory).
inline constexpr std::size_t FTPC_MAX_LISTING = 32u << 20;

enum tFTPC_STATE : UINT32 {
  FTPC_CLOSED = 0,
  FTPC_CLOSING = 1,
  FTPC_OPENING = 2,
  FTPC_OPENED = 3,
  FTPC_PUT = 4,
  FTPC_PUT_LAST = 5,
  FTPC_GET = 6,
  FTPC_CHANGE_FOLDER = 7,
  FTPC_FOLDER_LIST = 8,
  FTPC_CREATE_FOLDER = 9,
  FTPC_CREATE_EMPTY = 10,
  FTPC_DELETE = 11,
  FTPC_ABORT = 12,
  FTPC_ABORT_LAST_PUT = 13,
  FTPC_INTERNAL_ABORT = 14,
};
const char* FtpCli_StateName(UINT32 state);

// The peer's class and name for the question of an authentication challenge; false when the peer
// is unknown. Set by the layer that knows the remote devices.
using tFTPC_PEER_LOOKUP = bool (*)(const BYTE* address, BYTE devClass[3], char name[249]);
void FtpCli_SetPeerLookup(tFTPC_PEER_LOOKUP lookup);

UINT32 FtpCli_Open(const BYTE* peer, UINT8 channel, IFTPSink* sink, BOOLEAN overwrite, UINT32 context,
                   UINT32 ftpHandle);
UINT32 FtpCli_Close(UINT32 ftpHandle);
UINT32 FtpCli_PutFile(UINT32 ftpHandle, const WCHAR* localPath);
UINT32 FtpCli_GetFile(UINT32 ftpHandle, const WCHAR* remoteName, const WCHAR* localFolder);
UINT32 FtpCli_FolderListing(UINT32 ftpHandle);
UINT32 FtpCli_ChangeFolder(UINT32 ftpHandle, const WCHAR* folder);
UINT32 FtpCli_Root(UINT32 ftpHandle);
UINT32 FtpCli_Parent(UINT32 ftpHandle);
UINT32 FtpCli_DeleteFile(UINT32 ftpHandle, const WCHAR* name);
UINT32 FtpCli_CreateFolder(UINT32 ftpHandle, const WCHAR* name);
UINT32 FtpCli_CreateEmpty(UINT32 ftpHandle, const WCHAR* path);
UINT32 FtpCli_Abort(UINT32 ftpHandle);
// Forgets the session's sink: no further completions.
void FtpCli_ClearContext(UINT32 ftpHandle);
UINT32 FtpCli_GetRfcommHandle(UINT32 ftpHandle, PORT_HANDLE* port);

// The hub status of an engine status and a response code.
UINT32 FtpCli_MapStatus(tOBEX_STATUS status, tOBEX_RSP_CODE rsp);

namespace ftp_client_testing {
// The state of the session of the handle's record (FTPC_CLOSED when free).
UINT32 State(UINT32 ftpHandle);
// Whether the client is registered with the engine.
bool Registered();
// A copy of the folder context of the session of the handle's record (zeroed when free).
tFTP_FOLDER_CTX Folder(UINT32 ftpHandle);
}  // namespace ftp_client_testing

}  // namespace tarnwell
