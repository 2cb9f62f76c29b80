// The SyncML server engine's handling of the phone's changes: applying a received object to the
// object store (or a backup file), detecting conflicts and deletes that need the user, asking,
// and carrying the answers out.
#pragma once

#include "platform/hosts/ferrow_api.h"
#include "tarnwell/sync/syncml_server/smls_context.h"

namespace tarnwell {

// The object store's callback for each object of the object file; leaves `update_status`.
void btsmls_UpdateObjectsCB(DWORD kind, platform::hosts::OSIF_OBJECT* object, DWORD status, void* context);
// Hands the object file to the object store: the status text for the phone's command.
const char* btsmls_ApplyReceivedObject();

// For an Add or Replace of the phone (LUID in `luid`): true when it can be handled at once.
bool btsmls_AnalyzeChange(bool* found);
// For a Delete of the phone: true when it is answered "200" at once.
bool btsmls_AnalyzeDelete();
UINT16 btsmls_ReportConflict();
UINT16 btsmls_ReportDelete();
void btsmls_ProcessConflictDecision(BYTE decision);
void btsmls_ProcessDeleteDecision(BYTE decision);

}  // namespace tarnwell
