#include "tarnwell/server/stack_start.h"

#include "platform/user/timers.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/main_thread_calls.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/btu_layers.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/l2cap_if.h"
#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/stack/port_blocks.h"
#include "tarnwell/stack/sdp_search.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr UINT kStackTimerMs = 1000;
// How long a stop waits for the device manager's readers and then for the BTU task to leave.
constexpr DWORD kTaskEndMs = 5000;

UINT_PTR g_stackTimer = 0;  // main thread only
std::atomic<LONG> g_starts{0};
std::atomic<LONG> g_stops{0};

void BTStackTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  if (bStackStopped) return;
  BTStackTimerActions();
  GKI_timer_tick();
}

// A search's results go into the caller's discovery database under the stack lock, as every
// other entry into the hub's state does; the callback comes after the lock is left.
void ReadSdpResultsUnderStackLock(void (*read)(void* context), void* context) {
  CStackLock lock("SDP_ReadThread");
  read(context);
}

void StartOnThisThread(const tBT_TRANSPORT_SETTINGS& settings) {
  if (!bStackStopped) return;
  TracePrintf(TRACE_TYPE_GENERIC, "BTStart START\n");
  GKI_init();
  BTU_SetObexLayer(OBEX_BtuLayer());  // the OBEX engine runs on the BTU task
  SDP_SetResultsGuard(ReadSdpResultsUnderStackLock);
  BTU_SetL2capInit(l2cap_if_init);  // the BTU task clears the L2CAP interface's blocks at its start
  if (GKI_create_task(btu_wrapper_task, BTU_TASK, "BTU", nullptr, 0) != 0) {
    TracePrintf(TRACE_TYPE_ERROR, "BTStart: the BTU task could not be started\n");
    GKI_shutdown();
    return;
  }
  BTSetHubEntries(&CBtComIf::Entries());
  BTLowerEdgeStart(settings);
  g_stackTimer = SetTimer(nullptr, 0, kStackTimerMs, BTStackTimerProc);
  bStackStopped = FALSE;
  ++g_starts;
  TracePrintf(TRACE_TYPE_GENERIC, "BTStart END\n");
}

void StopOnThisThread() {
  if (bStackStopped) return;
  TracePrintf(TRACE_TYPE_GENERIC, "BTStop START\n");
  bStackStopped = TRUE;
  if (g_stackTimer) KillTimer(nullptr, g_stackTimer);
  g_stackTimer = 0;
  // The transport's target, the stack-stop request and the wait for the readers, which end as
  // their reads complete (socket ports' readers once their connections are shut down); then the
  // BTU task, joined rather than given a fixed time.
  BTLowerEdgeStop(kTaskEndMs);
  RFCOMM_EndSocketReaders();
  if (!RFCOMM_WaitReadersEnd(kTaskEndMs)) TracePrintf(TRACE_TYPE_ERROR, "BTStop: a port reader did not end\n");
  GKI_send_event(BTU_TASK, EVENT_MASK_SHUTDOWN);
  GKI_wait_task_end(BTU_TASK, kTaskEndMs);
  l2cap_if_cleanup();
  ++g_stops;
  TracePrintf(TRACE_TYPE_GENERIC, "BTStop END\n");
}

}  // namespace

namespace BtCom {

void Initialize() {
  TracePrintf(TRACE_TYPE_GENERIC, "BtCom::Initialize");
  const tBT_TRANSPORT_SETTINGS settings = BtReadTransportSettings();
  TraceInit();
  BTStart(settings);
}

void Terminate() { BTStop(); }

void DeviceReset() {}

}  // namespace BtCom

void BTStart(const tBT_TRANSPORT_SETTINGS& settings) {
  RunOnMainThread([&settings] { StartOnThisThread(settings); });
}

void BTStop() { RunOnMainThread(StopOnThisThread); }

void BTExit() {
  TracePrintf(TRACE_TYPE_GENERIC, "BTExit Start\n");
  BTLowerEdgeExit();
  TracePrintf(TRACE_TYPE_GENERIC, "BTExit End\n");
}

LONG StackStartCount() { return g_starts; }
LONG StackStopCount() { return g_stops; }

}  // namespace tarnwell
