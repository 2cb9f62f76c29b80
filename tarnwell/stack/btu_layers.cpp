// The layers above the BTU task that are not built yet: their messages are freed, their
// initialisation and timers do nothing.
#include "tarnwell/stack/btu_layers.h"

#include "tarnwell/stack/gki_buffers.h"

namespace tarnwell {

void OBEX_Init() {}
void next_req(BT_HDR* p_msg) { GKI_freebuf(p_msg); }
void next_rsp(BT_HDR* p_msg) { GKI_freebuf(p_msg); }
void obex_process_lower_msg(BT_HDR* p_msg) { GKI_freebuf(p_msg); }
void obex_client_timeout(GKI_TIMER_ENTRY*) {}
void obex_server_timeout(GKI_TIMER_ENTRY*) {}
void RFCOMM_Init() {}
void rdi_no_connections() {}

}  // namespace tarnwell
