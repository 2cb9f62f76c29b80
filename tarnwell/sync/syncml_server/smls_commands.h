// The SyncML server engine's handling of a client message: the receive loop over the toolkit's
// receive instance and the command handlers, which check each command against the package
// expected in the current state, act on it and answer it in the reply being built.
#pragma once

#include "tarnwell/sync/syncml_server/smls_context.h"

namespace tarnwell {

// Process mode handles a client message (the next state); display mode decodes the send
// instance's own message for the trace (BTSMLS_STATE_KEEP).
UINT16 btsmls_OnReceivedData(const BYTE* data, UINT32 length, bool process);
UINT16 btsmls_OnReceivedDataContinue(bool resolved);
void btsmls_Abort(UINT32 code);

}  // namespace tarnwell
