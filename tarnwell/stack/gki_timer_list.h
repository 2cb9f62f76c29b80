// Delta-ordered timer lists: each entry's ticks count from the entry before it, so a tick only
// touches the head. The lists take no lock of their own; their users do.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

struct GKI_TIMER_ENTRY;
using GKI_TIMER_CBACK = void (*)(GKI_TIMER_ENTRY* p_tle);

struct GKI_TIMER_ENTRY {
  GKI_TIMER_ENTRY* p_next = nullptr;
  GKI_TIMER_ENTRY* p_prev = nullptr;
  GKI_TIMER_CBACK p_cback = nullptr;  // BTA protocol timers: called when the entry expires
  INT32 ticks = -1;                   // ticks after the entry before it; -1 while on no list
  UINT_PTR param = 0;                 // the owner's value (BTU type 22: the function to call)
  UINT16 event = 0;                   // BTU timer type, or the event of a BTA protocol timer
};

struct GKI_TIMER_LIST {
  GKI_TIMER_ENTRY* p_first = nullptr;
  GKI_TIMER_ENTRY* p_last = nullptr;
  INT32 last_ticks = 0;  // total ticks up to the last entry
};

inline constexpr INT32 GKI_TIMER_IDLE = -1;

void GKI_init_timer_list(GKI_TIMER_LIST* p_timer_listq);
void GKI_init_timer_entry(GKI_TIMER_ENTRY* p_tle);
// Adds an entry whose ticks field holds its absolute time (ticks from now).
void GKI_add_to_timer_list(GKI_TIMER_LIST* p_timer_listq, GKI_TIMER_ENTRY* p_tle);
void GKI_remove_from_timer_list(GKI_TIMER_LIST* p_timer_listq, GKI_TIMER_ENTRY* p_tle);
// One tick: returns the number of entries at the head that have now expired (ticks 0).
UINT16 GKI_update_timer_list(GKI_TIMER_LIST* p_timer_listq);

}  // namespace tarnwell
