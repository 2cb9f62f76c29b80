// The basic imaging responder: the OBEX server to which a camera or a phone connects with the Image
// Push or the Advanced Image Printing target to push images, and which answers the imaging
// capabilities request with a fixed document. Two independent instances run the same code: the
// imaging instance stores each image in the transfer folder or in the user's picture, music or
// video folder and asks its application about every step; the print instance (registered by the
// imaging service's printing variant) accepts only printable pictures and prints each one as it
// arrives, asking nobody.
//
// The instance records are shared by the engine's callbacks (BTU task) and the calls below (the
// service's threads) under one lock, which is never held while the responder calls out: into the
// application, the service's session and printing hooks.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/profiles/opp_server.h"  // tOAPP_AUTHORIZATION
#include "tarnwell/stack/obex/obex_api.h"

namespace tarnwell {

// Events of the application callback.
inline constexpr UINT32 BIP_SRV_EVT_OPEN = 200;         // a CONNECT (answer)
inline constexpr UINT32 BIP_SRV_EVT_GET = 201;          // a capabilities GET (answer)
inline constexpr UINT32 BIP_SRV_EVT_GET_DONE = 202;     // the GET finished or failed (notice)
inline constexpr UINT32 BIP_SRV_EVT_PUT_EMPTY = 203;    // never raised; answered like 204
inline constexpr UINT32 BIP_SRV_EVT_PUT = 204;          // an image, with the path it will get (answer)
inline constexpr UINT32 BIP_SRV_EVT_PUT_DONE = 205;     // the image was stored or failed, its path (notice)
inline constexpr UINT32 BIP_SRV_EVT_CLOSE = 206;        // the session closes (answer) or closed (notice)
inline constexpr UINT32 BIP_SRV_EVT_OBJECTS = 208;      // at close: the images received and the last path

// States, in the order of their trace names.
enum tBIP_SERVER_STATE : UINT32 {
  BIP_SRV_STOPPED = 0,
  BIP_SRV_CLOSED,
  BIP_SRV_OPEN_PENDING,
  BIP_SRV_OPEN,
  BIP_SRV_GET_PENDING,
  BIP_SRV_GET,
  BIP_SRV_GET_DONE_PENDING,
  BIP_SRV_PUT_PENDING,
  BIP_SRV_PUT_EMPTY_PENDING,
  BIP_SRV_PUT,
  BIP_SRV_PUT_DONE_PENDING,
  BIP_SRV_CLOSE_PENDING,
  BIP_SRV_PRINTING,
};

// Registration results.
inline constexpr UINT32 BIP_NO_RESOURCES = 0x8100000E;
inline constexpr UINT32 BIP_BAD_PARAMETER = 0x810001B4;
inline constexpr UINT32 BIP_ENGINE_FAILURE = 0x810001B3;

// (event, peer, peer class, peer name, session handle or (208) the images received, path or null,
// print flag) → the answer. PENDING: the application answers later through BIP_ServerAuthorize.
using tBIP_SERVER_CBACK = tOAPP_AUTHORIZATION (*)(UINT32 event, const BD_ADDR peer, const DEV_CLASS peer_class,
                                                  const BYTE* peer_name, UINT32 value, const WCHAR* text,
                                                  UINT8 print);

// What the responder asks of its service: a session opening (with its port) and closing, keyed by
// the whole session handle; the peer's class and name from the device records (FALSE when
// unknown); whether a file of that path's type can be printed, and printing a received file (path
// and received name in the ANSI code page). Null entries are skipped; without printing hooks nothing
// is printable.
struct tBIP_SERVER_HOOKS {
  UINT32 (*session_open)(tOBEX_HANDLE session, const BD_ADDR peer, PORT_HANDLE port, UINT8 print);
  void (*session_closed)(tOBEX_HANDLE session, UINT8 print);
  BOOL (*find_device)(const BD_ADDR peer, DEV_CLASS peer_class, BD_NAME peer_name);
  BOOL (*can_print_file_type)(const char* path);
  BOOL (*print_file)(const char* path, const char* name);
};
void BipServerSetHooks(const tBIP_SERVER_HOOKS* hooks);

// Registers the instance of the print flag on the channel (inbox: null for none; rename: a name
// already taken gets "_2" ... "_99" before its extension instead of being refused).
// *p_handle: the OBEX server handle (the instance's id, 1 or 2, after a failed registration).
// *p_status: 0, BIP_NO_RESOURCES, BIP_BAD_PARAMETER or BIP_ENGINE_FAILURE. A registered instance is
// left as it is (status 0).
void BipServerRegister(const WCHAR* inbox_folder, UINT8 scn, UINT8 rename, tBIP_SERVER_CBACK p_cback,
                       UINT32* p_handle, UINT32* p_status, UINT8 print);
// Unregisters the instance when the handle is its own.
void BIP_ServerClose(UINT32 handle, UINT8 print);
// The application's late answer to an event answered PENDING (text: the transfer folder at
// CONNECT, the file's path at PUT; null or empty for none). Other sessions' answers are ignored.
void BIP_ServerAuthorize(tOBEX_HANDLE session, UINT32 event, tOAPP_AUTHORIZATION authorization, const WCHAR* text,
                         UINT8 print);

// The imaging capabilities document (356 bytes, no terminating zero on the wire).
extern const char kBipCapabilities[];
// The formats the capabilities name: .jpg, .jpeg, .bmp, .gif, .png (any case) end the path.
BOOL bip_capability_extension(const WCHAR* path);
// The instance's state (tests).
tBIP_SERVER_STATE bip_srv_state(UINT8 print);

}  // namespace tarnwell
