/*
 * Runs the BTU task's event loop and keeps the tables behind it in btu_cb: the timer list, the
 * event-handler slots and the application-timer slots. BTU_Task clears them, starts the layers and
 * then loops on GKI_wait, sending messages through DispatchStackMessage and ticks through
 * ProcessTimers to DispatchTimer. Registered handlers are looked up under the GKI lock but called
 * after it is released. Since the start of the task clears the tables, registrations and timers
 * made earlier are lost.
 */
#include <algorithm>

#include "platform/com/apartment.h"
#include "platform/user/messages.h"
#include "tarnwell/stack/bta_sys.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/btu_call.h"
#include "tarnwell/stack/btu_layers.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

struct EventReg {
  UINT16 event_range = 0;
  BTU_EVENT_CBACK p_cb = nullptr;
};

struct AppTimerReg {
  GKI_TIMER_ENTRY* p_tle = nullptr;
  BTU_TIMER_CBACK p_cb = nullptr;
};

// The BTU control block; every field is changed and read under the GKI lock.
struct BtuCb {
  GKI_TIMER_LIST timer_queue;
  EventReg event_reg[BTU_MAX_REG_EVENT];
  AppTimerReg timer_reg[BTU_MAX_REG_TIMER];
};
BtuCb btu_cb;

// The caller holds the GKI lock. Taking the entry off first makes a restart replace the old time
// instead of linking the entry twice.
void StartTimerLocked(GKI_TIMER_ENTRY* p_tle, UINT16 type, UINT32 timeout) {
  GKI_remove_from_timer_list(&btu_cb.timer_queue, p_tle);
  p_tle->event = type;
  p_tle->ticks = static_cast<INT32>(timeout);
  GKI_add_to_timer_list(&btu_cb.timer_queue, p_tle);
}

void DispatchStackMessage(BT_HDR* p_msg) {
  // The low byte is masked off, so event 0x3401 finds the handler registered for 0x3400.
  const UINT16 event_class = p_msg->event & BT_EVT_MASK;
  switch (event_class) {
    case BTU_EVT_OBEX_CLIENT:
      next_req(p_msg);
      return;
    case BTU_EVT_OBEX_SERVER:
      next_rsp(p_msg);
      return;
    case BTU_EVT_OBEX_PORT:
      obex_process_lower_msg(p_msg);
      return;
    case BTU_EVT_CALL:
      BTU_HandleCall(p_msg);
      return;
    default:
      break;
  }
  BTU_EVENT_CBACK handler = nullptr;
  // Classes in BTU_EVT_NO_WORK skip the lookup, so a handler registered for 0x1000, for example,
  // is never called.
  if (std::find(std::begin(BTU_EVT_NO_WORK), std::end(BTU_EVT_NO_WORK), event_class) == std::end(BTU_EVT_NO_WORK)) {
    GkiLockGuard lock;
    for (const EventReg& reg : btu_cb.event_reg) {
      if (reg.p_cb != nullptr && reg.event_range == event_class) {
        handler = reg.p_cb;
        break;
      }
    }
  }
  if (handler != nullptr)
    handler(p_msg);
  else
    GKI_freebuf(p_msg);
}

void DispatchTimer(GKI_TIMER_ENTRY* p_tle) {
  switch (p_tle->event) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 10:
      return;  // timers of the layers the kernel driver carries
    case BTU_TTYPE_CALLBACK:
      if (p_tle->param != 0) reinterpret_cast<BTU_TIMER_CBACK>(p_tle->param)(p_tle);
      return;
    case BTU_TTYPE_OBEX_CLIENT:
      obex_client_timeout(p_tle);
      return;
    case BTU_TTYPE_OBEX_SERVER:
      obex_server_timeout(p_tle);
      return;
    default:
      break;
  }
  // Application timers are found by the entry's address, so several may share a type. The type
  // must not be one handled above, or the registered callback is never reached.
  BTU_TIMER_CBACK callback = nullptr;
  {
    GkiLockGuard lock;
    for (const AppTimerReg& reg : btu_cb.timer_reg)
      if (reg.p_tle == p_tle) callback = reg.p_cb;
  }
  if (callback != nullptr) callback(p_tle);
}

// One tick of the BTU timer list; expired entries are handled outside the lock, so that their
// handlers may start timers again.
void ProcessTimers() {
  GKI_lock();
  GKI_update_timer_list(&btu_cb.timer_queue);
  // The head is read afresh on each pass, because handlers may have started or stopped timers
  // while the lock was released.
  while (btu_cb.timer_queue.p_first != nullptr && btu_cb.timer_queue.p_first->ticks == 0) {
    GKI_TIMER_ENTRY* p_tle = btu_cb.timer_queue.p_first;
    // Unlinked before dispatch, so the handler can start this same entry again.
    GKI_remove_from_timer_list(&btu_cb.timer_queue, p_tle);
    GKI_unlock();
    DispatchTimer(p_tle);
    GKI_lock();
  }
  GKI_unlock();
}

void ClearControlBlock() {
  GkiLockGuard lock;
  GKI_init_timer_list(&btu_cb.timer_queue);
  for (auto& reg : btu_cb.event_reg) reg = EventReg{};
  for (auto& reg : btu_cb.timer_reg) reg = AppTimerReg{};
}

}  // namespace

void BTU_StartTimer(GKI_TIMER_ENTRY* p_tle, UINT16 type, UINT32 timeout) {
  GkiLockGuard lock;
  StartTimerLocked(p_tle, type, timeout);
}

void BTU_StopTimer(GKI_TIMER_ENTRY* p_tle) {
  GkiLockGuard lock;
  GKI_remove_from_timer_list(&btu_cb.timer_queue, p_tle);
}

// The entry's present slot is looked for before a free one, so a restart reuses it and replaces
// the callback. Expiry does not free the slot; BTU_StopAppTimer does.
UINT8 BTU_StartAppTimer(GKI_TIMER_ENTRY* p_tle, UINT16 type, UINT32 timeout, BTU_TIMER_CBACK p_cback) {
  GkiLockGuard lock;
  int slot = -1;
  for (int i = 0; i < BTU_MAX_REG_TIMER && slot < 0; ++i)
    if (btu_cb.timer_reg[i].p_tle == p_tle) slot = i;
  for (int i = 0; i < BTU_MAX_REG_TIMER && slot < 0; ++i)
    if (btu_cb.timer_reg[i].p_tle == nullptr) slot = i;
  if (slot < 0) {
    TracePrintf(TRACE_TYPE_ERROR, "BTU_StartAppTimer: no free timer slot (type %d)", type);
    return BTU_APP_TIMER_NO_SLOT;
  }
  btu_cb.timer_reg[slot] = AppTimerReg{p_tle, p_cback};
  StartTimerLocked(p_tle, type, timeout);
  return static_cast<UINT8>(slot);
}

// Works only on entries that hold a slot; a timer started with BTU_StartTimer alone is left
// running.
void BTU_StopAppTimer(GKI_TIMER_ENTRY* p_tle) {
  GkiLockGuard lock;
  for (AppTimerReg& reg : btu_cb.timer_reg) {
    if (reg.p_tle == p_tle) {
      GKI_remove_from_timer_list(&btu_cb.timer_queue, p_tle);
      reg = AppTimerReg{};
    }
  }
}

// A class already registered is replaced in place, even when all slots are taken. A new class
// takes the first free slot, and with none free the call changes nothing. The range is compared
// with the masked event, so its low byte must be zero.
void BTU_RegisterEventHandler(UINT16 event_range, BTU_EVENT_CBACK p_cb) {
  GkiLockGuard lock;
  for (EventReg& reg : btu_cb.event_reg) {
    if (reg.p_cb != nullptr && reg.event_range == event_range) {
      reg = p_cb != nullptr ? EventReg{event_range, p_cb} : EventReg{};
      return;
    }
  }
  if (p_cb == nullptr) return;
  for (EventReg& reg : btu_cb.event_reg) {
    if (reg.p_cb == nullptr) {
      reg = EventReg{event_range, p_cb};
      return;
    }
  }
}

void BTU_DeregisterEventHandler(UINT16 event_range) { BTU_RegisterEventHandler(event_range, nullptr); }

void BTU_Task(UINT32 /*task_id*/) {
  ClearControlBlock();
  // HCI, L2CAP, SDP and the device manager run in the kernel driver: only the L2CAP interface
  // has blocks of its own to clear.
  L2CAP_Init();
  GKI_delay(1000);
  RFCOMM_Init();
  OBEX_Init();
  bta_sys_init();
  GKI_start_timer(0, 1, TRUE);

  for (;;) {
    // Makes sure the thread owns a message queue.
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);

    // One wait can return several events at once, so the tests below are independent and each
    // mailbox is read until it is empty.
    const UINT16 event = GKI_wait(0xFFFF, 0);
    if (event & TASK_MBOX_0_EVT_MASK) {
      while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(0))) DispatchStackMessage(p_msg);
    }
    if (event & TIMER_0_EVT_MASK) ProcessTimers();
    if (event & APPL_EVT_NO_ACL) rdi_no_connections();
    if (event & bta_sys_cfg.mbox_evt) {
      while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(bta_sys_cfg.mbox))) bta_sys_event(p_msg);
    }
    // Shifts the bit of timer 0 to that of the configured timer; a value of 1 selects timer 1.
    if (event & (TIMER_0_EVT_MASK << bta_sys_cfg.timer)) bta_sys_timer_update();
    // Tested last, so work signalled together with the shutdown is still done.
    if (event & EVENT_MASK_SHUTDOWN) break;
  }
  TracePrintf(TRACE_TYPE_ERROR, "BTU task exit");
}

void btu_wrapper_task(UINT32 task_id) {
  TracePrintf(TRACE_TYPE_GENERIC, "btu_wrapper_task start\n");
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  BTU_Task(task_id);
  // Only a successful CoInitializeEx, S_FALSE included, may be balanced by CoUninitialize.
  if (SUCCEEDED(hr)) CoUninitialize();
  TracePrintf(TRACE_TYPE_GENERIC, "btu_wrapper_task end\n");
}

}  // namespace tarnwell
