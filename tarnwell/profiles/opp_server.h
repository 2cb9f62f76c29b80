// The object-push server: receives the objects a peer pushes (business cards, calendar items,
// notes, messages and, where allowed, any file), asks the application about each step, writes each
// object to a file block by block and hands the finished file to the received-object storage. It
// answers a business-card pull with the owner's card and hands the IrMC command object
// "telecom/push.txt" to the application instead of storing it. One server, one session at a time.
//
// The control block belongs to the BTU task: the engine's indications arrive there, and the calls
// below, made on other threads, are carried there (waited for, unless the caller holds CStackLock,
// which the BTU task's callbacks into the service take).
#pragma once

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/profiles/oapp_authorization.h"
#include "tarnwell/profiles/opp_types.h"
#include "tarnwell/stack/obex/obex_api.h"

namespace tarnwell {

// Events of the application callback; the numbers reach the automation clients unchanged.
inline constexpr UINT32 OPP_SRV_EVT_OPEN_AUTH = 100;
inline constexpr UINT32 OPP_SRV_EVT_GET_AUTH = 101;
inline constexpr UINT32 OPP_SRV_EVT_GET_DONE = 102;
inline constexpr UINT32 OPP_SRV_EVT_PUT_EMPTY_AUTH = 103;
inline constexpr UINT32 OPP_SRV_EVT_PUT_AUTH = 104;
inline constexpr UINT32 OPP_SRV_EVT_PUT_DONE = 105;
inline constexpr UINT32 OPP_SRV_EVT_CLOSE = 106;
inline constexpr UINT32 OPP_SRV_EVT_SYNC_COMMAND = 108;
inline constexpr UINT32 OPP_SRV_EVT_OBJECTS_RECEIVED = 109;

// States, in the order of their trace names.
enum tOPP_SERVER_STATE : UINT32 {
  OPP_SRV_STOPPED = 0,
  OPP_SRV_CLOSED,
  OPP_SRV_OPEN_PENDING,
  OPP_SRV_OPEN,
  OPP_SRV_GET_PENDING,
  OPP_SRV_GET,
  OPP_SRV_GET_DONE_PENDING,
  OPP_SRV_PUT_PENDING,
  OPP_SRV_PUT_EMPTY_PENDING,
  OPP_SRV_PUT,
  OPP_SRV_PUT_DONE_PENDING,
  OPP_SRV_CLOSE_PENDING,
};

// (event, peer, peer class, peer name, fifth argument (session handle, or the objects received),
// text) → the answer. PENDING: the application answers later through OppServerAuthorize.
using tOPP_SERVER_CBACK = tOAPP_AUTHORIZATION (*)(UINT32 event, const BD_ADDR peer, const DEV_CLASS peer_class,
                                                  const BYTE* peer_name, UINT32 value, const WCHAR* text);

// What the server asks of its service and of the hub: the session's opening (state 2) and closing
// (state 1) with the session handle, the peer's class and name from the device records (false when the
// device is unknown), and whether the calling thread holds the lock that those take (the calls of
// such a thread are handed to the BTU task without waiting). Null entries are skipped.
struct tOPP_SERVER_HOOKS {
  UINT32 (*session_open)(tOBEX_HANDLE session, const BD_ADDR peer, PORT_HANDLE port);
  void (*session_closed)(tOBEX_HANDLE session);
  BOOL (*find_device)(const BD_ADDR peer, DEV_CLASS peer_class, BD_NAME peer_name);
  bool (*caller_holds_lock)();
};
void OppServerSetHooks(const tOPP_SERVER_HOOKS* hooks);

// Registers the server on the channel: folders and card path may be null. Results: 0,
// 0x8100000E (engine out of resources), 0x81000132 (bad parameter), 0x81000131 (other engine
// failure). A registered server is left as it is (result 0). *p_server_id becomes 1.
void OppServerRegister(const WCHAR* inbox_folder, const WCHAR* default_card, tOPP_TYPE_MASK type_mask, UINT8 scn,
                       UINT8 overwrite, tOPP_SERVER_CBACK p_cback, UINT32* p_server_id, UINT32* p_result);
// Unregisters the server when the id is the registered one: 0, else 1.
UINT32 OPP_Server_Close(UINT32 server_id);
// The application's late answer to an event of the current session (text: an override, see the
// events). Stale sessions are ignored.
void OppServerAuthorize(tOBEX_HANDLE session, UINT32 event, tOAPP_AUTHORIZATION authorization, const WCHAR* text);

// Whether an object of the Type (null: none) and name is accepted under the mask.
BOOLEAN opp_srv_type_allowed(tOPP_TYPE_MASK mask, const char* type, const WCHAR* name);
// The server's state (tests).
tOPP_SERVER_STATE opp_srv_state();

}  // namespace tarnwell
