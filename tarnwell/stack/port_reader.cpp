// The reader thread of each driver port: it keeps one port-result request outstanding and turns
// each answer into a call of the port's event or management callback.
#include <atomic>
#include <utility>

#include "platform/base/bytes.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/waits.h"
#include "platform/radio/drivers/kestra_rfcomm_codes.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/port_blocks.h"

namespace tarnwell {

namespace {

namespace rfc = platform::radio::drivers::rfcomm;
using platform::bytes::LoadU16Le;
using platform::bytes::LoadU32Le;
using platform::bytes::StoreU16Le;

std::atomic<int> g_readers{0};
// Set while no reader runs.
HANDLE ReadersDone() {
  // A manual-reset event that starts out set, so a wait before the first reader returns at once
  // and one signal releases every waiter.
  static HANDLE done = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return done;
}

// Made by rfc_start_reader and deleted by the thread, or by rfc_start_reader itself when no thread
// could be made.
struct ReaderArgs {
  PORT_HANDLE handle;
  UINT32 generation;
};

// Whether the block still belongs to the port this reader was started for.
bool Current(PORT_HANDLE handle, UINT32 generation) {
  std::lock_guard<std::mutex> guard(rfc_port_lock());
  const tPORT_CB& cb = rfc_port_block(handle);
  return cb.in_use && cb.generation == generation;
}

// Runs until the stack stops, the port is gone, the request fails or an empty answer comes. The
// port is checked anew before each request, because the handle may have passed to another port
// during the last one.
void ReaderLoop(HANDLE device, PORT_HANDLE handle, UINT32 generation) {
  while (!bStackStopped && Current(handle, generation)) {
    BYTE in[rfc::kHandleSize];
    StoreU16Le(in, handle);
    BYTE out[rfc::kResultAnswerSize] = {};
    DWORD got = 0;
    if (!KestraIoctl(device, rfc::kPortResult, in, sizeof in, out, sizeof out, &got)) {
      TracePrintf(TRACE_TYPE_ERROR, "KESTRA_IOCTL_PORT_RESULT: failed LastError 0x%x", GetLastError());
      return;
    }
    // A stopping stack takes no more callbacks: the BTU task they post to is going away.
    if (got == 0 || bStackStopped) return;
    // An answer too short to hold event, handle and management flag is dropped, and the next
    // request follows.
    if (got < rfc::kResultAnswerSize) continue;
    const UINT32 event = LoadU32Le(out);
    const PORT_HANDLE answer = LoadU16Le(out + 4);
    const bool management = out[6] != 0;
    if (answer == 0) continue;
    if (rfc_trace_on(BT_TRACE_LEVEL_EVENT))
      TracePrintf(TRACE_TYPE_GENERIC, "Port Event handle:%d: event:0x%x is management:%d", handle, event,
                  management ? 1 : 0);
    if (management) {
      // An end code for a client port frees the block in this call, so the check at the top of the
      // loop then ends the thread.
      port_mgmt_step(event, handle);
      continue;
    }
    tPORT_CALLBACK callback = nullptr;
    {
      std::lock_guard<std::mutex> guard(rfc_port_lock());
      const tPORT_CB& cb = rfc_port_block(handle);
      // Checked again, since the port may have been closed or replaced while the request was
      // waiting. The pointer is copied so that the callback runs without the lock and may itself
      // call port functions.
      if (cb.in_use && cb.generation == generation) callback = cb.p_callback;
    }
    if (callback) callback(event, answer);
  }
}

DWORD RFC_ReadThread(LPVOID param) {
  const auto* args = static_cast<ReaderArgs*>(param);
  const PORT_HANDLE handle = args->handle;
  const UINT32 generation = args->generation;
  delete args;
  if (rfc_trace_on(BT_TRACE_LEVEL_EVENT))
    TracePrintf(TRACE_TYPE_GENERIC, "RFC_IF - Read Thread Started - handle: %d", handle);
  // A handle of its own, so that the blocking request holds up no other request.
  HANDLE device = KestraOpen();
  if (device == INVALID_HANDLE_VALUE) {
    TracePrintf(TRACE_TYPE_ERROR, "Unable to open KESTRA device...");
  } else {
    ReaderLoop(device, handle, generation);
    CloseHandle(device);
  }
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    tPORT_CB& cb = rfc_port_block(handle);
    // With another generation in the block, the thread handle there belongs to a newer reader and
    // must stay.
    if (cb.generation == generation) rfc_release_reader(cb);
  }
  if (rfc_trace_on(BT_TRACE_LEVEL_EVENT))
    TracePrintf(TRACE_TYPE_GENERIC, "RFC_IF - Read Thread Exit - handle: %d", handle);
  // Comes last, so that a reader counts as running until it has closed its device and finished
  // with the block.
  rfc_reader_ended();
  return 0;
}

}  // namespace

void rfc_reader_started() {
  if (g_readers++ == 0) ResetEvent(ReadersDone());
}

void rfc_reader_ended() {
  if (--g_readers == 0) SetEvent(ReadersDone());
}

bool rfc_start_reader(PORT_HANDLE handle, UINT32 generation) {
  // Counted before the thread exists, so that RFCOMM_WaitReadersEnd also covers a thread that has
  // not run yet; the failure path below takes the count back.
  rfc_reader_started();
  auto* args = new ReaderArgs{handle, generation};
  HANDLE thread = CreateThread(nullptr, 0, RFC_ReadThread, args, 0, nullptr);
  if (!thread) {
    delete args;
    rfc_reader_ended();
    return false;
  }
  std::lock_guard<std::mutex> guard(rfc_port_lock());
  tPORT_CB& cb = rfc_port_block(handle);
  if (cb.generation == generation && cb.in_use && !cb.reader) cb.reader = thread;
  else CloseHandle(thread);  // the port ended before its reader got going
  return true;
}

// The caller holds the port lock. Emptying the field in the same step means a second call does
// nothing, so the handle is closed once.
void rfc_release_reader(tPORT_CB& block) {
  if (HANDLE thread = std::exchange(block.reader, nullptr)) CloseHandle(thread);
}

bool RFCOMM_WaitReadersEnd(DWORD timeout) { return WaitForSingleObject(ReadersDone(), timeout) == WAIT_OBJECT_0; }

void port_mgmt_step(UINT32 code, PORT_HANDLE handle) {
  tPORT_MGMT_CALLBACK callback = nullptr;
  {
    std::lock_guard<std::mutex> guard(rfc_port_lock());
    const tPORT_CB& cb = rfc_port_block(handle);
    if (cb.in_use) callback = cb.p_mgmt_callback;
  }
  // Called without the lock, so the callback may use functions that take it, such as
  // RFCOMM_RemoveConnection. The block is therefore looked up again afterwards.
  if (callback) callback(code, handle);
  if (code == 0) return;
  std::lock_guard<std::mutex> guard(rfc_port_lock());
  tPORT_CB& cb = rfc_port_block(handle);
  // From here on RFCOMM_RemoveConnection returns PORT_FAILED for this client port. The generation
  // stays, so the exiting reader can still release its thread handle.
  if (cb.in_use && !cb.is_server) {
    cb.p_mgmt_callback = nullptr;
    cb.in_use = false;
  }
}

}  // namespace tarnwell
