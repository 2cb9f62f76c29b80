// The phone-book access server: lets a car kit or headset read the PC's phone book and call
// history over OBEX (PullPhoneBook, PullvCardListing, PullvCardEntry, sizes, and SETPATH through a
// small virtual folder tree). One server, at most one session. Each answer is written to a
// temporary file of its own by the vCard writer and sent from there block by block; the file goes
// when the GET ends, fails or is aborted, and when the session closes.
//
// The control block belongs to the BTU task: the engine's indications arrive there, and the calls
// below from other threads are carried there (see profile_btu.h).
#pragma once

#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/obex/obex_api.h"

namespace tarnwell {

enum tPBAP_SERVER_STATE : UINT32 {
  PBAP_SRV_STOPPED = 0,
  PBAP_SRV_CLOSED = 1,
  PBAP_SRV_OPEN = 2,
  PBAP_SRV_GET = 3,
};

// The event of the CONNECT's authentication challenge.
inline constexpr UINT32 PBAP_AUTH_EVT_OPEN = 0x60001;
// The audio gateway's state event raised the first time a device without phone-book rights asks.
inline constexpr LONG PBAP_STATUS_NEEDS_AUTHORIZATION = static_cast<LONG>(0x810001D6);

// What the server asks of the hub: the peer's class and name from the device records (false when
// unknown), and whether the calling thread holds the lock that those take. Null entries skip.
struct tPBAP_SERVER_HOOKS {
  BOOL (*find_device)(const BD_ADDR peer, DEV_CLASS peer_class, BD_NAME peer_name);
  bool (*caller_holds_lock)();
};
void PbapServerSetHooks(const tPBAP_SERVER_HOOKS* hooks);

// Registers the server on the channel; nothing when one is registered.
void PBAP_StartServer(UINT8 scn);
// Unregisters it and drops the session's state and result file.
void PBAP_Server_Close();
// The repositories offered: 1 (the local phone book).
void PBAP_GetSupportedRepositories(UINT8* repositories);
tPBAP_SERVER_STATE PBAP_GetState();
// The authentication layer's answer to the CONNECT's challenge (any thread).
void PbapObexAuthRespCallback(UINT32 owner, UINT32 event, UINT8 answer, tOBEX_HEADERS* p_hdrs, const BYTE* expected);

// An application-parameter value read within its stated length, big-endian, missing bytes 0.
ULONGLONG pbap_param_value(const tOBEX_TRIPLET& param, UINT32 width);

}  // namespace tarnwell
