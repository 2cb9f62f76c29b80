/*
 * Answers setpath and delete requests with Forbidden for servers without folders, and gives traces
 * the text for authorization answers and state numbers.
 */
#include "tarnwell/profiles/oapp_server_common.h"

#include <cstdio>

#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell {

UINT32 opp_refuse_setpath(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, UINT8, tOBEX_HEADERS* hdrs) {
  OBEX_FreeHeaders(hdrs);
  OBEX_SetpathCnf(server, session, 1, OBEX_RSP_FORBIDDEN, nullptr);
  return 0;
}

UINT32 opp_refuse_delete(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* hdrs) {
  OBEX_FreeHeaders(hdrs);
  OBEX_DeleteCnf(server, session, 1, OBEX_RSP_FORBIDDEN, nullptr);
  return 0;
}

const char* oapp_authorization_name(tOAPP_AUTHORIZATION answer) {
  switch (answer) {
    case OAPP_AUTHORIZED: return "AUTHORIZED";
    case OAPP_DENIED: return "DENIED";
    case OAPP_PENDING: return "PENDING";
    default: return "UNKNOWN";
  }
}

const char* oapp_state_name(const char* const* names, std::size_t count, UINT32 state) {
  // Each thread has one buffer, so a second bad state on the same thread overwrites the text
  // returned for the first; use it before calling again.
  static thread_local char bad[32];
  if (state < count) return names[state];
  std::snprintf(bad, sizeof bad, "Bad state %u", static_cast<unsigned>(state));
  return bad;
}

}  // namespace tarnwell
