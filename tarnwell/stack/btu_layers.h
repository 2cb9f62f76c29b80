// Entry points of the layers the BTU task dispatches to that live elsewhere: the OBEX engine,
// the RFCOMM port layer and the remote-device information of the server core.
#pragma once

#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/gki_timer_list.h"

namespace tarnwell {

// OBEX engine. The entry points below forward to the layer installed with BTU_SetObexLayer;
// without one, messages are freed and timers do nothing.
struct tBTU_OBEX_LAYER {
  void (*init)();
  void (*next_req)(BT_HDR* p_msg);
  void (*next_rsp)(BT_HDR* p_msg);
  void (*lower_msg)(BT_HDR* p_msg);
  void (*client_timeout)(GKI_TIMER_ENTRY* p_tle);
  void (*server_timeout)(GKI_TIMER_ENTRY* p_tle);
};
// Installs the engine; call before the BTU task starts (null removes it).
void BTU_SetObexLayer(const tBTU_OBEX_LAYER* p_layer);
void OBEX_Init();
void next_req(BT_HDR* p_msg);                // class 0x1700; takes the message
void next_rsp(BT_HDR* p_msg);                // class 0x1800; takes the message
void obex_process_lower_msg(BT_HDR* p_msg);  // class 0x3300; frees the message
void obex_client_timeout(GKI_TIMER_ENTRY* p_tle);
void obex_server_timeout(GKI_TIMER_ENTRY* p_tle);

// RFCOMM port layer.
void RFCOMM_Init();

// The L2CAP interface's start-up entry, installed before the BTU task starts (null removes it);
// L2CAP_Init runs it.
void BTU_SetL2capInit(void (*init)());
// The work of the BTU task's event 0x100 (the last ACL link is gone), installed by the server.
void BTU_SetNoConnectionsHandler(void (*handler)());
void L2CAP_Init();

// Remote-device information: the last ACL link is gone.
void rdi_no_connections();

}  // namespace tarnwell
