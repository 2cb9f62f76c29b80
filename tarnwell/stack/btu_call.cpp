#include "tarnwell/stack/btu_call.h"

#include <cstring>

#include "platform/kernel/sync_objects.h"
#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/gki_tasks.h"

namespace tarnwell {
namespace {

// A waited-for call points to the caller's work and event; a posted one (done null) owns its work.
struct Call {
  const std::function<void()>* work;
  HANDLE done;
};

void HandleCall(BT_HDR* p_msg) {
  Call* call = nullptr;
  std::memcpy(&call, reinterpret_cast<BYTE*>(p_msg + 1), sizeof call);
  GKI_freebuf(p_msg);
  (*call->work)();
  if (call->done != nullptr) {
    SetEvent(call->done);
    return;
  }
  delete call->work;
  delete call;
}

BT_HDR* CallMessage(Call* p_call) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR) + sizeof(Call*)));
  if (p_msg == nullptr) return nullptr;
  p_msg->event = BTU_EVT_CALL;
  p_msg->len = sizeof p_call;
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  std::memcpy(reinterpret_cast<BYTE*>(p_msg + 1), &p_call, sizeof p_call);
  return p_msg;
}

}  // namespace

bool BTU_RunAndWait(const std::function<void()>& work) {
  if (GKI_get_taskid() == BTU_TASK || !GKI_task_alive(BTU_TASK)) {
    work();
    return true;
  }
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) return false;
  Call call{&work, done};
  BT_HDR* p_msg = CallMessage(&call);
  if (p_msg == nullptr) {
    CloseHandle(done);
    return false;
  }
  // The task clears its registrations when it starts: register before every call.
  BTU_RegisterEventHandler(BTU_EVT_CALL, HandleCall);
  GKI_send_msg(BTU_TASK, 0, p_msg);
  bool ran = true;
  while (WaitForSingleObject(done, 200) != WAIT_OBJECT_0) {
    if (!GKI_task_alive(BTU_TASK)) {
      ran = WaitForSingleObject(done, 0) == WAIT_OBJECT_0;
      break;
    }
  }
  CloseHandle(done);
  return ran;
}

bool BTU_Post(std::function<void()> work) {
  if (GKI_get_taskid() == BTU_TASK || !GKI_task_alive(BTU_TASK)) {
    work();
    return true;
  }
  auto* call = new Call{new std::function<void()>(std::move(work)), nullptr};
  BT_HDR* p_msg = CallMessage(call);
  if (p_msg == nullptr) {
    delete call->work;
    delete call;
    return false;
  }
  BTU_RegisterEventHandler(BTU_EVT_CALL, HandleCall);
  GKI_send_msg(BTU_TASK, 0, p_msg);
  return true;
}

}  // namespace tarnwell
