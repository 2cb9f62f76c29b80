// The application's answer to a question of an object-exchange server (file transfer, object
// push, imaging, the synchronisation owner card).
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

using tOAPP_AUTHORIZATION = UINT32;
inline constexpr tOAPP_AUTHORIZATION OAPP_AUTHORIZED = 0;
inline constexpr tOAPP_AUTHORIZATION OAPP_DENIED = 1;
inline constexpr tOAPP_AUTHORIZATION OAPP_PENDING = 2;

// The trace name of an answer: "AUTHORIZED", "DENIED", "PENDING", else "UNKNOWN".
constexpr const char* OAPP_AuthorizationName(tOAPP_AUTHORIZATION a) {
  return a == OAPP_AUTHORIZED ? "AUTHORIZED" : a == OAPP_DENIED ? "DENIED" : a == OAPP_PENDING ? "PENDING" : "UNKNOWN";
}

}  // namespace tarnwell
