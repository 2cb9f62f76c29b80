#include "tarnwell/stack/sdp_init.h"

#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/sdp_api.h"
#include "tarnwell/stack/sdp_db.h"
#include "tarnwell/stack/sdp_search.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT8 kSdpSecurityId = 0;
constexpr UINT16 kSdpPsm = 1;

}  // namespace

void SDP_Init() {
  sdp_db_init();
  sdp_clear_search_slots();
  sdp_clear_published_records();
  if (!BTM_SetSecurityLevel(0, "Service Discovery", kSdpSecurityId, 0, kSdpPsm, 0, 0) && TraceErrorOn(TRACE_MODULE_SDP))
    TracePrintf(TRACE_TYPE_ERROR, "Security Registration failed");
}

}  // namespace tarnwell
