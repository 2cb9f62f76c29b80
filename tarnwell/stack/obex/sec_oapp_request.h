// Where the authentication questions of the OBEX profiles go until the security callback object
// takes them: a handler that tests (and later the user interface) install.
#pragma once

#include "tarnwell/stack/obex/oapp_auth.h"

namespace tarnwell {

using tSEC_OAPP_AUTH_HANDLER = BOOL (*)(const SecOappAuthQuestion& question);
// Installs the handler (null: no user interface, questions are not delivered).
void SecOappSetAuthenticationHandler(tSEC_OAPP_AUTH_HANDLER p_handler);

}  // namespace tarnwell
