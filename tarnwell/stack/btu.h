// The BTU task (GKI task 1, "BTU"): it hands each message of its mailbox 0 to the layer named
// by the message's event class, expires the timers on its timer list, and feeds the BTA system
// manager from mailbox 2 and GKI timer 1.
#pragma once

#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/gki_timer_list.h"

namespace tarnwell {

// Event classes of mailbox 0.
inline constexpr UINT16 BTU_EVT_OBEX_CLIENT = 0x1700;
inline constexpr UINT16 BTU_EVT_OBEX_SERVER = 0x1800;
inline constexpr UINT16 BTU_EVT_OBEX_PORT = 0x3300;
// Classes of layers that the kernel driver carries: their messages are only freed.
inline constexpr UINT16 BTU_EVT_NO_WORK[] = {0x1000, 0x1100, 0x1200, 0x1600, 0x1900};

// Timer types of the BTU timer list.
inline constexpr UINT16 BTU_TTYPE_CALLBACK = 22;     // the entry's param holds a BTU_TIMER_CBACK
inline constexpr UINT16 BTU_TTYPE_OBEX_CLIENT = 28;
inline constexpr UINT16 BTU_TTYPE_OBEX_SERVER = 29;

inline constexpr int BTU_MAX_REG_EVENT = 3;
inline constexpr int BTU_MAX_REG_TIMER = 3;  // the three application timers of the synchronisation engines
inline constexpr UINT8 BTU_APP_TIMER_NO_SLOT = 255;

using BTU_EVENT_CBACK = void (*)(BT_HDR* p_msg);  // takes ownership of the message
using BTU_TIMER_CBACK = void (*)(GKI_TIMER_ENTRY* p_tle);

// The thread body of the BTU task, given to GKI_create_task.
void btu_wrapper_task(UINT32 task_id);
void BTU_Task(UINT32 task_id);

void BTU_StartTimer(GKI_TIMER_ENTRY* p_tle, UINT16 type, UINT32 timeout);
void BTU_StopTimer(GKI_TIMER_ENTRY* p_tle);

// Returns the slot used (0 to BTU_MAX_REG_TIMER - 1), or BTU_APP_TIMER_NO_SLOT (traced) when all are
// taken by other entries.
UINT8 BTU_StartAppTimer(GKI_TIMER_ENTRY* p_tle, UINT16 type, UINT32 timeout, BTU_TIMER_CBACK p_cback);
void BTU_StopAppTimer(GKI_TIMER_ENTRY* p_tle);

// Registers the handler of an event class (class in the high byte); a null handler frees the
// class's slot.
void BTU_RegisterEventHandler(UINT16 event_range, BTU_EVENT_CBACK p_cb);
void BTU_DeregisterEventHandler(UINT16 event_range);

}  // namespace tarnwell
