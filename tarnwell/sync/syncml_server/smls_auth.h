// The SyncML server engine's anchor log per store and its SyncML authentication in both
// directions with one user name and password that the user supplies on request.
#pragma once

#include "tarnwell/stack/obex/oapp_auth.h"
#include "tarnwell/sync/syncml_server/smls_context.h"

namespace tarnwell {

void btsmls_ReadAnchorLog();
void btsmls_WriteAnchorLog();

bool btsmls_IsClientAuthRequired();
bool btsmls_IsServerAuthRequired();
bool btsmls_IsAuthUIRequired();

// Asks the application for credentials: BTSMLS_STATE_WAIT_UI, or BTSMLS_STATE_KEEP when no
// question is needed.
UINT16 btsmls_RequestAuth();
// The application's answer, from its own thread: the texts travel with the AUTH_DATA event.
void btsmls_AuthCallback(UINT32 context, BOOLEAN cancelled, const WCHAR* user, const WCHAR* password);
// On the BTU task at AUTH_DATA: moves the posted texts into the context; false when none waited.
bool btsmls_TakeAuthData();

void btsmls_CheckCredData(const tSMLTK_CRED* cred);
void btsmls_SetAuthChallenge(tSMLTK_CHAL** chal);
// 1 when the challenge had meta information.
bool btsmls_CheckChalData(const tSMLTK_CHAL* chal);

}  // namespace tarnwell
