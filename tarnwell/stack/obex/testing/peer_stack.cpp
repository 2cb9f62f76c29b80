#include "tarnwell/stack/obex/testing/peer_stack.h"

#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/waits.h"
#include "platform/net/winsock.h"
#include "platform/radio/winradio/winradio_library.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/obex/obex_api.h"
#include "tarnwell/stack/port_api.h"
#include "tarnwell/stack/port_blocks.h"

namespace tarnwell::obex_testing {

bool PeerStack::Start(bool windows) {
  windows_ = windows;
  ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_ready = ready_;
  GKI_init();
  layer_ = *OBEX_BtuLayer();
  engineInit_ = layer_.init;
  layer_.init = [] {
    if (engineInit_) engineInit_();
    SetEvent(g_ready);
  };
  BTU_SetObexLayer(&layer_);
  if (GKI_create_task(btu_wrapper_task, BTU_TASK, "BTU", nullptr, 0) != 0) return false;
  if (windows) {
    // The Windows stack carries the ports: nothing of the stack driver is started.
    platform::radio::winradio::RegisterWindowsRadioLibrary();
    WSADATA data{};
    if (WSAStartup(0x0202, &data) != 0 || !BTM_DetectMsDevice()) return false;
    bStackStopped = FALSE;
  } else {
    BTLowerEdgeStart(BtReadTransportSettings());
    bStackStopped = FALSE;
    if (BTStartStack() != 1) return false;
  }
  ticker_ = std::thread([this] {
    while (WaitForSingleObject(stop_, 1000) == WAIT_TIMEOUT) GKI_timer_tick();
  });
  return WaitForSingleObject(ready_, 30000) == WAIT_OBJECT_0;
}

void PeerStack::Stop() {
  SetEvent(stop_);
  if (ticker_.joinable()) ticker_.join();
  if (!windows_) BTLowerEdgeExit();
  bStackStopped = TRUE;
  if (!windows_) BTLowerEdgeStop(5000);
  GKI_send_event(BTU_TASK, EVENT_MASK_SHUTDOWN);
  GKI_wait_task_end(BTU_TASK, 5000);
  RFCOMM_WaitReadersEnd(5000);
}

void PeerStack::LocalAddress(BYTE* address) {
  if (BTM_IsMsDevice())
    MsGetLocalAddress(address);
  else
    BTM_ReadLocalBdAddr(address);
}

}  // namespace tarnwell::obex_testing
