// The BTA system manager: the message and protocol-timer framework of the audio gateway. BTA
// messages go to mailbox 2 of the BTU task; the high byte of their event is the BTA subsystem
// id, which selects the registered handler.
#pragma once

#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/gki_timer_list.h"

namespace tarnwell {

inline constexpr UINT8 BTA_ID_MAX = 27;  // subsystem ids 0..26

// Handles a message; returns TRUE when the manager shall free it.
using BTA_SYS_EVT_HDLR = BOOLEAN (*)(BT_HDR* p_msg);
using BTA_SYS_DISABLE = void (*)(UINT8 id);

struct BTA_SYS_REG {
  BTA_SYS_EVT_HDLR evt_hdlr;
  BTA_SYS_DISABLE disable;
};

// The manager's fixed configuration.
struct BTA_SYS_CFG {
  UINT16 mbox_evt;
  UINT8 mbox;
  UINT8 timer;
  UINT8 trace_level;
};
inline constexpr BTA_SYS_CFG bta_sys_cfg = {0x0004, 2, 1, 5};

void bta_sys_init();
void bta_sys_register(UINT8 id, const BTA_SYS_REG* p_reg);
void bta_sys_sendmsg(void* p_msg);
// Starts a protocol timer of the given number of ticks (seconds); the event is sent as a message
// when it expires, unless the entry has a callback.
void bta_sys_start_timer(GKI_TIMER_ENTRY* p_tle, UINT16 type, INT32 timeout);
void bta_sys_stop_timer(GKI_TIMER_ENTRY* p_tle);

// Run by the BTU task: a mailbox-2 message, and one tick of the protocol timers.
void bta_sys_event(BT_HDR* p_msg);
void bta_sys_timer_update();

}  // namespace tarnwell
