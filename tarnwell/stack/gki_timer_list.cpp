#include "tarnwell/stack/gki_timer_list.h"

namespace tarnwell {

void GKI_init_timer_list(GKI_TIMER_LIST* p_timer_listq) { *p_timer_listq = GKI_TIMER_LIST{}; }

void GKI_init_timer_entry(GKI_TIMER_ENTRY* p_tle) {
  p_tle->p_next = nullptr;
  p_tle->p_prev = nullptr;
  p_tle->ticks = GKI_TIMER_IDLE;
}

void GKI_add_to_timer_list(GKI_TIMER_LIST* p_timer_listq, GKI_TIMER_ENTRY* p_tle) {
  INT32 t = p_tle->ticks;
  if (p_timer_listq->p_first == nullptr) {
    p_tle->p_next = nullptr;
    p_tle->p_prev = nullptr;
    p_timer_listq->p_first = p_tle;
    p_timer_listq->p_last = p_tle;
    p_timer_listq->last_ticks = t;
    return;
  }
  if (t < p_timer_listq->last_ticks) {
    // Goes before an existing entry; an entry due at the same time as an existing one goes
    // before it.
    for (GKI_TIMER_ENTRY* p = p_timer_listq->p_first; p != nullptr; p = p->p_next) {
      if (p->ticks >= t) {
        p_tle->ticks = t;
        p->ticks -= t;
        p_tle->p_next = p;
        p_tle->p_prev = p->p_prev;
        if (p->p_prev != nullptr)
          p->p_prev->p_next = p_tle;
        else
          p_timer_listq->p_first = p_tle;
        p->p_prev = p_tle;
        return;
      }
      t -= p->ticks;
    }
  }
  // At or after the last entry's time: appended, behind an entry due at the same time.
  p_tle->ticks = t - p_timer_listq->last_ticks;
  p_tle->p_next = nullptr;
  p_tle->p_prev = p_timer_listq->p_last;
  p_timer_listq->p_last->p_next = p_tle;
  p_timer_listq->p_last = p_tle;
  p_timer_listq->last_ticks = t;
}

void GKI_remove_from_timer_list(GKI_TIMER_LIST* p_timer_listq, GKI_TIMER_ENTRY* p_tle) {
  if (p_tle == nullptr || p_tle->ticks == GKI_TIMER_IDLE || p_timer_listq->p_first == nullptr ||
      p_timer_listq->p_last == nullptr)
    return;
  // The entry must really be on this list: its neighbours (or the list's ends) point back at it.
  // An entry that is not is left alone, and so is the list.
  GKI_TIMER_ENTRY* prev = p_tle->p_prev;
  GKI_TIMER_ENTRY* next = p_tle->p_next;
  if ((prev != nullptr ? prev->p_next != p_tle : p_timer_listq->p_first != p_tle) ||
      (next != nullptr ? next->p_prev != p_tle : p_timer_listq->p_last != p_tle))
    return;

  if (next != nullptr)
    next->ticks += p_tle->ticks;
  else
    p_timer_listq->last_ticks -= p_tle->ticks;

  if (prev != nullptr)
    prev->p_next = next;
  else
    p_timer_listq->p_first = next;
  if (next != nullptr)
    next->p_prev = prev;
  else
    p_timer_listq->p_last = prev;

  p_tle->p_next = nullptr;
  p_tle->p_prev = nullptr;
  p_tle->ticks = GKI_TIMER_IDLE;
}

UINT16 GKI_update_timer_list(GKI_TIMER_LIST* p_timer_listq) {
  UINT16 expired = 0;
  GKI_TIMER_ENTRY* p = p_timer_listq->p_first;
  while (p != nullptr && p->ticks <= 0) {
    ++expired;
    p = p->p_next;
  }
  if (p != nullptr) {
    --p->ticks;
    if (p->ticks <= 0) {
      for (; p != nullptr && p->ticks <= 0; p = p->p_next) ++expired;
    }
  }
  if (p_timer_listq->last_ticks > 0) --p_timer_listq->last_ticks;
  return expired;
}

}  // namespace tarnwell
