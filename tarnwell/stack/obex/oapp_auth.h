// Answers to the OBEX authentication challenges of peers: from the credentials stored for the
// device, or through a question to the user whose answer comes back later.
#pragma once

#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell {

inline constexpr int OAPP_MAX_AUTH_REQUESTS = 25;
// A question the user never answers frees its record after this many milliseconds.
inline constexpr DWORD OAPP_AUTH_REQUEST_LIFETIME_MS = 5 * 60 * 1000;

// Event word bits.
inline constexpr UINT32 OAPP_AUTH_EVT_OWN_CHALLENGE = 0x10000;  // add a challenge of our own
inline constexpr UINT32 OAPP_AUTH_EVT_SYNC = 0x20000;           // the synchronisation client's request

// Answer kinds.
inline constexpr UINT8 OAPP_AUTH_ANSWER = 0;          // without user id
inline constexpr UINT8 OAPP_AUTH_ANSWER_USER_ID = 1;  // with user id
inline constexpr UINT8 OAPP_AUTH_CANCEL = 2;

// Results of the challenge calls.
// Table full, or no user interface took the question (nothing stays pending): the caller answers
// its peer itself, as cancelled.
inline constexpr UINT8 OAPP_AUTH_NO_RECORD = 2;
inline constexpr UINT8 OAPP_AUTH_ASKED = 3;      // the user was asked; the answer comes later
inline constexpr UINT8 OAPP_AUTH_ANSWERED = 4;   // answered from stored credentials

// (owner, event, kind, header set to send (the callee's) or null, expected digest of our own
// challenge (valid during the call) or null).
using tOAPP_AUTH_ANSWER_CB = void (*)(UINT32 owner, UINT32 event, UINT8 kind, tOBEX_HEADERS* p_hdrs,
                                      const BYTE* p_expected_digest);
// (owner, cancelled, user id, password) for the synchronisation client.
using tOAPP_SYNC_AUTH_CB = void (*)(UINT32 owner, BOOLEAN cancelled, const WCHAR* p_user_id, const WCHAR* p_password);

UINT8 OAPP_HandleAuthChallenge(UINT32 owner, UINT32 event, UINT8 forget, const BYTE* p_bd_addr, const BYTE* p_dev_class,
                               const char* p_dev_name, const WCHAR* p_caller, const tOBEX_HEADERS* p_hdrs,
                               tOAPP_AUTH_ANSWER_CB p_answer_cb);
UINT8 OAPP_HandleSyncAuthChallenge(UINT32 owner, UINT8 forget, const BYTE* p_bd_addr, const BYTE* p_dev_class,
                                   const char* p_dev_name, tOAPP_SYNC_AUTH_CB p_direct_cb);
void OAPP_AuthenticationReply(UINT32 owner, UINT32 event, UINT8 kind, const WCHAR* p_user_id, const WCHAR* p_password);

// The question to the user through the security callback object.
struct SecOappAuthQuestion {
  UINT32 event;
  BYTE bd_addr[6];
  BYTE dev_class[3];
  const char* p_dev_name;
  BOOLEAN user_id_wanted;
  BOOLEAN read_only;
  UINT32 reference;
  const WCHAR* p_realm;  // null when none
  const WCHAR* p_caller;
};
// TRUE when the question reached the user interface.
BOOL SecOappAuthenticationRequest(const SecOappAuthQuestion& question);

}  // namespace tarnwell
