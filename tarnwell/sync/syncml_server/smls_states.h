// The SyncML server engine's state machine: one table of actions per state and event, on the BTU
// task, running the stores one after the other, each in its own OBEX session.
#pragma once

#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/sync/syncml_server/smls_context.h"

namespace tarnwell {

const char* btsmls_StateName(UINT16 state);
void btsmls_HandleEvent(BT_HDR* p_msg);
// At the end of processing a client message: the next state.
UINT16 btsmls_CompleteStateProcessing();
// Processes the previously kept client message again (after credentials arrived).
UINT16 btsmls_ReplayMessage();

}  // namespace tarnwell
