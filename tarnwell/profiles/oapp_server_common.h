// What the object-exchange servers that keep no folders (object push, imaging) share: their
// setpath and delete callbacks, both refused with 0x43, and the names their traces give answers
// and states.
#pragma once

#include <cstddef>

#include "tarnwell/profiles/opp_server.h"  // tOAPP_AUTHORIZATION
#include "tarnwell/stack/obex/obex_api.h"

namespace tarnwell {

UINT32 opp_refuse_setpath(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 backup, UINT8 create,
                          tOBEX_HEADERS* hdrs);
UINT32 opp_refuse_delete(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs);

// "AUTHORIZED", "DENIED", "PENDING" or "UNKNOWN".
const char* oapp_authorization_name(tOAPP_AUTHORIZATION answer);
// The state's name from the server's table, or "Bad state %u" (in a buffer of the thread's).
const char* oapp_state_name(const char* const* names, std::size_t count, UINT32 state);

}  // namespace tarnwell
