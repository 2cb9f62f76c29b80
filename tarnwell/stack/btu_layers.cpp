// The layers above the BTU task: the OBEX engine as installed, the others not built yet (their
// initialisation does nothing).
#include "tarnwell/stack/btu_layers.h"

#include <atomic>

#include "tarnwell/stack/gki_buffers.h"

namespace tarnwell {

namespace {
// Keeps the caller's pointer, not a copy, so the table must outlive the task. Unlike
// g_noConnections it is not atomic, which is why it has to be set before the task starts reading
// it.
const tBTU_OBEX_LAYER* g_obex = nullptr;
void (*g_l2capInit)() = nullptr;
std::atomic<void (*)()> g_noConnections{nullptr};

// Takes ownership on both paths: with no layer, or a null entry in its table, the message is freed
// here. The pointer to member lets the three message entries share that rule.
void Forward(void (*tBTU_OBEX_LAYER::*entry)(BT_HDR*), BT_HDR* p_msg) {
  if (g_obex != nullptr && g_obex->*entry != nullptr)
    (g_obex->*entry)(p_msg);
  else
    GKI_freebuf(p_msg);
}
}  // namespace

void BTU_SetObexLayer(const tBTU_OBEX_LAYER* p_layer) { g_obex = p_layer; }
void OBEX_Init() {
  if (g_obex != nullptr && g_obex->init != nullptr) g_obex->init();
}
void next_req(BT_HDR* p_msg) { Forward(&tBTU_OBEX_LAYER::next_req, p_msg); }
void next_rsp(BT_HDR* p_msg) { Forward(&tBTU_OBEX_LAYER::next_rsp, p_msg); }
void obex_process_lower_msg(BT_HDR* p_msg) { Forward(&tBTU_OBEX_LAYER::lower_msg, p_msg); }
void obex_client_timeout(GKI_TIMER_ENTRY* p_tle) {
  if (g_obex != nullptr && g_obex->client_timeout != nullptr) g_obex->client_timeout(p_tle);
}
void obex_server_timeout(GKI_TIMER_ENTRY* p_tle) {
  if (g_obex != nullptr && g_obex->server_timeout != nullptr) g_obex->server_timeout(p_tle);
}
void RFCOMM_Init() {}
void BTU_SetL2capInit(void (*init)()) { g_l2capInit = init; }
void L2CAP_Init() {
  if (g_l2capInit != nullptr) g_l2capInit();
}
void BTU_SetNoConnectionsHandler(void (*handler)()) { g_noConnections = handler; }
void rdi_no_connections() {
  // One load serves both the test and the call, so a handler replaced in between cannot turn into
  // a null call.
  if (auto handler = g_noConnections.load()) handler();
}

}  // namespace tarnwell
