#include "tarnwell/stack/bta_sys.h"

#include <atomic>

#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

struct ProtocolTimers {
  GKI_TIMER_LIST list;
  UINT16 period_ms = 1000;
  UINT8 timer_id = bta_sys_cfg.timer;
};

// The control block. The registrations are written by the audio gateway's start-up on another
// thread and read by the BTU task, hence atomics; the protocol timer list is changed under the
// GKI lock and its expired entries are handled outside it.
struct BtaSysCb {
  std::atomic<BTA_SYS_EVT_HDLR> evt_hdlr[BTA_ID_MAX]{};
  std::atomic<BTA_SYS_DISABLE> disable[BTA_ID_MAX]{};
  ProtocolTimers ptim;
  std::atomic<UINT8> task_id{BTU_TASK};
  std::atomic<UINT8> mbox{bta_sys_cfg.mbox};
  std::atomic<UINT8> trace_level{bta_sys_cfg.trace_level};
};
BtaSysCb bta_sys_cb;

}  // namespace

void bta_sys_init() {
  for (auto& h : bta_sys_cb.evt_hdlr) h.store(nullptr);
  for (auto& d : bta_sys_cb.disable) d.store(nullptr);
  {
    GkiLockGuard lock;
    GKI_init_timer_list(&bta_sys_cb.ptim.list);
    bta_sys_cb.ptim.period_ms = 1000;
    bta_sys_cb.ptim.timer_id = bta_sys_cfg.timer;
  }
  bta_sys_cb.task_id.store(BTU_TASK);
  bta_sys_cb.mbox.store(bta_sys_cfg.mbox);
  bta_sys_cb.trace_level.store(bta_sys_cfg.trace_level);
}

void bta_sys_register(UINT8 id, const BTA_SYS_REG* p_reg) {
  if (id >= BTA_ID_MAX || p_reg == nullptr) return;
  bta_sys_cb.disable[id].store(p_reg->disable);
  bta_sys_cb.evt_hdlr[id].store(p_reg->evt_hdlr);
}

void bta_sys_sendmsg(void* p_msg) { GKI_send_msg(bta_sys_cb.task_id.load(), bta_sys_cb.mbox.load(), p_msg); }

void bta_sys_event(BT_HDR* p_msg) {
  const UINT8 level = bta_sys_cb.trace_level.load();
  if (level > BT_TRACE_LEVEL_API) TracePrintf(TRACE_TYPE_GENERIC, "BTA got event 0x%x", p_msg->event);
  const auto id = static_cast<UINT8>(p_msg->event >> 8);
  BOOLEAN free_buf = TRUE;
  BTA_SYS_EVT_HDLR handler = id < BTA_ID_MAX ? bta_sys_cb.evt_hdlr[id].load() : nullptr;
  if (handler != nullptr) {
    free_buf = handler(p_msg);
  } else if (level > BT_TRACE_LEVEL_ERROR) {
    TracePrintf(TRACE_TYPE_GENERIC, "BTA got unregistered event id %d", id);
  }
  if (free_buf) GKI_freebuf(p_msg);
}

void bta_sys_timer_update() {
  GKI_TIMER_LIST& list = bta_sys_cb.ptim.list;
  GKI_lock();
  GKI_update_timer_list(&list);
  while (list.p_first != nullptr && list.p_first->ticks <= 0) {
    GKI_TIMER_ENTRY* p_tle = list.p_first;
    GKI_remove_from_timer_list(&list, p_tle);
    GKI_unlock();
    if (p_tle->p_cback != nullptr) {
      p_tle->p_cback(p_tle);
    } else if (p_tle->event != 0) {
      if (auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)))) {
        *p_msg = BT_HDR{p_tle->event, 0, 0, 0};
        bta_sys_sendmsg(p_msg);
      }
    }
    GKI_lock();
  }
  if (list.p_first == nullptr) GKI_stop_timer(bta_sys_cb.ptim.timer_id);
  GKI_unlock();
}

void bta_sys_start_timer(GKI_TIMER_ENTRY* p_tle, UINT16 type, INT32 timeout) {
  GKI_TIMER_LIST& list = bta_sys_cb.ptim.list;
  GkiLockGuard lock;
  if (list.p_first == nullptr)
    GKI_start_timer(bta_sys_cb.ptim.timer_id, bta_sys_cb.ptim.period_ms / 1000u, TRUE);
  GKI_remove_from_timer_list(&list, p_tle);
  p_tle->event = type;
  p_tle->ticks = timeout;
  GKI_add_to_timer_list(&list, p_tle);
}

void bta_sys_stop_timer(GKI_TIMER_ENTRY* p_tle) {
  GKI_TIMER_LIST& list = bta_sys_cb.ptim.list;
  GkiLockGuard lock;
  GKI_remove_from_timer_list(&list, p_tle);
  if (list.p_first == nullptr) GKI_stop_timer(bta_sys_cb.ptim.timer_id);
}

}  // namespace tarnwell
