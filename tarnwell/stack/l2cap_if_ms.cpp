// The L2CAP interface's Windows-stack half: the L2CAP add-on driver, opened with overlapped I/O,
// a read worker per registration keeping ten reads outstanding, channel blocks for the channels
// it reports, and writes through four slots in rotation.
#include <algorithm>
#include <cstring>
#include <new>
#include <memory>

#include "platform/base/bytes.h"
#include "platform/files/files.h"
#include "platform/kernel/critical_section.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/overlapped_io.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/l2cap_if_blocks.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell::l2c {

namespace {

using namespace platform::bytes;
namespace drv = platform::radio::drivers;
namespace zyn = platform::radio::drivers::zynl2cap;

constexpr const char* kAddOnDevice = "\\\\.\\ZYNL2CAP";
// Reads complete into ten separate slots, so up to nine more messages can arrive while a callback
// is still running on the worker.
constexpr int kReadSlots = 10;
// Authentication and encryption of the channel's link, asked of the add-on driver.
constexpr UINT32 kSecurityAuthenticate = zyn::kSecurityAuthentication | zyn::kSecurityEncryption;
// The bit of BTM_GetLastSecurityLevel's answer that decides whether ms_connect_rsp asks for both
// kSecurityAuthenticate flags or for none.
constexpr UINT8 kSecurityBitAuthentication = 0x02;

// One outstanding write. Whoever set busy under g_write_lock has the OVERLAPPED and its event to
// itself until busy is cleared again; the event is made once in ms_init and reused by later
// writes.
struct WriteSlot {
  BOOL busy = FALSE;
  OVERLAPPED overlapped = {};
};

CRITICAL_SECTION g_write_lock;
// True between ms_init and ms_cleanup. It tells whether g_write_lock may be entered at all, so
// ms_data_write tests it first.
bool g_write_lock_made = false;
WriteSlot g_write_slots[kMaxWriteSlots];
// The slot the next write must take, changed only under g_write_lock once the interface runs. It
// goes 0, 1, 2, 3 and back to 0.
int g_next_write_slot = 0;

// The handle is opened for overlapped I/O because a registration's reads stay pending on it while
// writes and control requests use the same handle. Each DeviceIoControl on it therefore needs an
// OVERLAPPED.
HANDLE OpenAddOn() {
  return CreateFileA(kAddOnDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                     nullptr);
}

// One request to the add-on driver, waited for: the driver's success and *got.
BOOL AddOnRequest(HANDLE device, DWORD function, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* got) {
  OVERLAPPED overlapped = {};
  // Each request has its own event: several operations can be pending on one handle, and waiting
  // on the handle itself would not tell which of them finished.
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) return FALSE;
  DWORD done = 0;
  BOOL ok = DeviceIoControl(device, drv::ZynL2capCode(function), const_cast<void*>(in), inSize, out, outSize, &done,
                            &overlapped);
  // The wait has no timeout. It must outlast the request, because the OVERLAPPED and the callers'
  // buffers are on the stack and the driver may write to them until the request completes.
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(device, &overlapped, &done, TRUE);
  // CloseHandle may change the thread's last error, so the request's error is saved and restored
  // around it for the callers' trace lines.
  const DWORD error = GetLastError();
  CloseHandle(overlapped.hEvent);
  SetLastError(error);
  if (got) *got = done;
  return ok;
}

// The channel block and registration of a CID; false when either is missing.
bool ChannelOf(UINT16 cid, tL2C_MSCCB* ccb, tL2C_RCB* rcb) {
  // Both blocks are copied out under the lock so that the caller can make its driver request and
  // callbacks without holding it. The copies are a snapshot: the channel may be freed while the
  // caller still uses them.
  std::lock_guard<std::mutex> guard(g_l2c_lock);
  const tL2C_MSCCB* found = find_msccb_by_cid(cid);
  if (!found) return false;
  *ccb = *found;
  const tL2C_RCB* reg = find_rcb(found->psm);
  if (!reg) return false;
  *rcb = *reg;
  return true;
}

// Resetting the block makes its CID free for the next incoming channel. Nothing happens if the
// block has gone already.
void FreeChannel(UINT16 cid) {
  std::lock_guard<std::mutex> guard(g_l2c_lock);
  if (tL2C_MSCCB* ccb = find_msccb_by_cid(cid)) *ccb = tL2C_MSCCB{};
}

// One message of a read, handed to the registration's callbacks.
void HandleMessage(UINT16 psm, const UINT8* message, DWORD got) {
  // Anything shorter than the fixed head is dropped. This also keeps the subtraction of kReadData
  // from got, further down, from wrapping below zero.
  if (got < zyn::kReadData) return;
  const UINT32 type = LoadU32Le(message + zyn::kReadType);
  const UINT16 message_psm = LoadU16Le(message + zyn::kReadPsm);
  const UINT32 channel = LoadU32Le(message + zyn::kReadChannel);
  // The table is copied before the blocks are locked below, because appl_info_of takes the same
  // non-recursive mutex. A PSM without a block yields a zeroed table, hence the null tests before
  // the calls.
  const tL2CAP_APPL_INFO cb = appl_info_of(psm);
  if (type == zyn::kMessageConnect) {
    BD_ADDR peer;
    MsToBdAddr(message + zyn::kReadAddress, peer);
    UINT16 cid = 0;
    {
      std::lock_guard<std::mutex> guard(g_l2c_lock);
      for (int i = 0; i < kMaxMsChannels; ++i) {
        if (g_msccb[i].in_use) continue;
        // The CID is made up here from the block's index plus one, so index 2 gives CID 3 and the
        // range is 1 to 4. That leaves 0 to mean that no block was found. The driver's own channel
        // handle is kept in the block for later requests.
        g_msccb[i] = tL2C_MSCCB{TRUE, static_cast<UINT16>(i + 1), message_psm, 0, channel};
        cid = static_cast<UINT16>(i + 1);
        break;
      }
    }
    if (cid == 0) {
      trace_error("L2CAP_IF - no MS RCB available, PSM: %d", message_psm);
      return;
    }
    // Called with the lock released, since the service may answer from inside the callback and
    // ms_connect_rsp locks the blocks again.
    if (cb.pL2CA_ConnectInd_Cb) cb.pL2CA_ConnectInd_Cb(peer, cid, message_psm, 0);
    return;
  }
  if (type == zyn::kMessageDisconnect || type == zyn::kMessageData) {
    UINT16 cid = 0;
    {
      std::lock_guard<std::mutex> guard(g_l2c_lock);
      for (auto& ccb : g_msccb)
        if (ccb.in_use && ccb.ms_handle == channel) {
          cid = ccb.cid;
          // The block is freed before the service hears of the disconnect, so a request it makes
          // for this CID from the callback finds no channel, unless the CID has been taken again.
          if (type == zyn::kMessageDisconnect) ccb = tL2C_MSCCB{};
          break;
        }
    }
    if (cid == 0) return;  // a channel this side does not know: dropped
    if (type == zyn::kMessageDisconnect) {
      if (cb.pL2CA_DisconnectInd_Cb) cb.pL2CA_DisconnectInd_Cb(cid, 0);
      return;
    }
    // Tested before a buffer is taken, as there would be nobody to hand it to.
    if (!cb.pL2CA_DataInd_Cb) return;
    // The length the message claims, but never more than the read brought.
    const UINT32 length = std::min<UINT32>({LoadU32Le(message + zyn::kReadLength), got - zyn::kReadData, zyn::kMaxData});
    // The length is the smallest of three bounds. If the head claims 600 bytes and only 200
    // followed it, 200 are copied, as long as kMaxData is not smaller still.
    BT_HDR* buffer = data_buffer(message + zyn::kReadData, length);
    if (!buffer) {
      trace_error("L2CAP_IF - no buffer for data, CID: %d", cid);
      return;
    }
    // From here the buffer belongs to the callee.
    cb.pL2CA_DataInd_Cb(cid, buffer);
    return;
  }
  trace_event("Unknown message %u", type);
}

// Memory the driver writes to while a read is pending. A slot must neither move nor be released
// until its read has ended.
struct ReadSlot {
  UINT8 answer[zyn::kReadAnswerSize];
  OVERLAPPED overlapped;
};

// Starts or restarts a slot's read. Immediate completion and a pending read both count as success,
// because either way the slot's event is signalled on completion and the worker collects the
// result from there.
bool IssueRead(HANDLE device, ReadSlot& slot) {
  // The event is manual-reset, so it would otherwise still be signalled by the slot's previous
  // read.
  ResetEvent(slot.overlapped.hEvent);
  DWORD got = 0;
  if (DeviceIoControl(device, drv::ZynL2capCode(zyn::kRead), nullptr, 0, slot.answer, sizeof slot.answer, &got,
                      &slot.overlapped) ||
      GetLastError() == ERROR_IO_PENDING)
    return true;
  trace_error("ZYNL2CAP_IOCTL_READ failed, error %u", GetLastError());
  return false;
}

// The worker's thread issues the reads itself, which matters at the end: CancelIo cancels only
// requests issued by the calling thread. The parameter is the PSM and not a pointer to the block,
// since the block can be freed while the worker runs.
DWORD ReadWorker(LPVOID param) {
  const auto psm = static_cast<UINT16>(reinterpret_cast<uintptr_t>(param));
  HANDLE device = INVALID_HANDLE_VALUE;
  HANDLE shutdown = nullptr;
  {
    // ms_register holds this lock until it has stored the thread's handle and id, so the worker
    // gets no further than this before the block is complete.
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    if (const tL2C_RCB* rcb = find_rcb(psm)) {
      device = rcb->ms_device;
      shutdown = rcb->ms_shutdown;
    }
  }
  auto slots = std::make_unique<ReadSlot[]>(kReadSlots);
  bool made = device != INVALID_HANDLE_VALUE && shutdown;
  for (int i = 0; i < kReadSlots; ++i) {
    slots[i].overlapped = OVERLAPPED{};
    // After a first failure the remaining slots get null events, so the clean-up at the end closes
    // just those that were created.
    slots[i].overlapped.hEvent = made ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    if (!slots[i].overlapped.hEvent) made = false;
  }
  bool normal = made;
  if (!made) trace_error("ReadWorker: Event allocation failed");
  // If one read cannot be issued the main loop is skipped, and the reads already started are
  // cancelled below.
  for (int i = 0; normal && i < kReadSlots; ++i) normal = IssueRead(device, slots[i]);
  // The slots are waited for in the order their reads were issued. A handled slot is issued again
  // and so becomes the newest, and the next index is the oldest: after slot 9 comes slot 0.
  for (int oldest = 0; normal; oldest = (oldest + 1) % kReadSlots) {
    ReadSlot& slot = slots[oldest];
    // Shutdown stands first because WaitForMultipleObjects reports the lowest signalled index, so
    // a stop wins over a read that has completed too.
    HANDLE waits[2] = {shutdown, slot.overlapped.hEvent};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) {
      trace_event("ZYNL2CAP_IOCTL_READ - ReadWorker: terminating...\n");
      normal = false;
      break;
    }
    if (woke != WAIT_OBJECT_0 + 1) {
      trace_error("ZYNL2CAP_IOCTL_READ - ReadWorker: terminating (WaitForMultipleObjects error %d)...",
                  static_cast<int>(GetLastError()));
      normal = false;
      break;
    }
    DWORD got = 0;
    if (!GetOverlappedResult(device, &slot.overlapped, &got, FALSE)) {
      trace_error("ZYNL2CAP_IOCTL_READ - Read failed, status %u", GetLastError());
      break;
    }
    // The message is handled before the slot is issued again, since the new read would overwrite
    // the answer.
    HandleMessage(psm, slot.answer, got);
    if (!IssueRead(device, slot)) break;
  }
  // Reads still outstanding end here, before their slots go.
  if (device != INVALID_HANDLE_VALUE) CancelIo(device);
  // The service is told that its reader is gone only when the end was not asked for: the PSM must
  // still have a block, that block must hold this worker's own event and not that of a later
  // registration, and the event must not be set.
  bool still_registered = false;
  {
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    const tL2C_RCB* rcb = find_rcb(psm);
    still_registered = rcb && rcb->ms_shutdown == shutdown && WaitForSingleObject(shutdown, 0) != WAIT_OBJECT_0;
  }
  if (still_registered) {
    const tL2CAP_APPL_INFO cb = appl_info_of(psm);
    if (cb.pL2CA_DisconnectInd_Cb) cb.pL2CA_DisconnectInd_Cb(L2CAP_READER_GONE_CID, 0);
  }
  trace_api("L2CAP_IF - Read Thread Exit - PSM: %d", psm);
  for (int i = 0; i < kReadSlots; ++i)
    if (slots[i].overlapped.hEvent) CloseHandle(slots[i].overlapped.hEvent);
  // Comes after the last callback and the last use of the blocks, because the wait at stack stop
  // goes by this count.
  reader_ended();
  return 0;
}

}  // namespace

// The device is opened and the server registered without the lock, and only then are the handles
// stored in the block. Until that point a failure just closes what was opened here.
BOOL ms_register(UINT16 psm) {
  HANDLE device = OpenAddOn();
  if (device == INVALID_HANDLE_VALUE) {
    trace_error("L2CAP_IF - Unable to open %s device...", kAddOnDevice);
    return FALSE;
  }
  BOOL as_server = FALSE;
  {
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    const tL2C_PSMCB* entry = find_psmcb(psm);
    if (!entry) {
      trace_error("L2CAP_IF - Register MS server failed - no PSMCB found for PSM: %d", psm);
      CloseHandle(device);
      return FALSE;
    }
    // Only a PSM marked as server is registered with the driver; for others ms_server stays
    // kNoServer.
    as_server = entry->reg_as_server;
  }
  UINT32 server = kNoServer;
  if (as_server) {
    UINT8 in[zyn::kRegisterServerSize] = {};
    StoreU16Le(in, psm);
    UINT8 out[4] = {};
    DWORD got = 0;
    if (!AddOnRequest(device, zyn::kRegisterServer, in, sizeof in, out, sizeof out, &got) || got < 4) {
      trace_error("L2CAP_IF - Server registration failed for MS device - 0x%x", GetLastError());
      CloseHandle(device);
      return FALSE;
    }
    server = LoadU32Le(out);
  }
  // Each registration has a shutdown event of its own, so that ending one worker leaves the
  // others running.
  HANDLE shutdown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!shutdown) {
    trace_error("L2CAP_IF - Error creating shutdown even for MS device - %d", static_cast<int>(GetLastError()));
    CloseHandle(device);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_l2c_lock);
  // The block is looked up again because the lock was released during the driver requests and the
  // registration may have ended in between.
  tL2C_RCB* rcb = find_rcb(psm);
  if (!rcb) {
    CloseHandle(shutdown);
    CloseHandle(device);
    return FALSE;
  }
  rcb->ms = TRUE;
  rcb->ms_device = device;
  rcb->ms_server = server;
  rcb->ms_shutdown = shutdown;
  // Counted before the thread exists, so that the worker's reader_ended cannot come ahead of it.
  // The failure path below takes the count back.
  reader_started();
  DWORD id = 0;
  rcb->thread = CreateThread(nullptr, 0, ReadWorker, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(psm)), 0, &id);
  if (!rcb->thread) {
    reader_ended();
    trace_error("L2CAP_IF - Couldn't create thread for MS device - %d", static_cast<int>(GetLastError()));
    CloseHandle(shutdown);
    CloseHandle(device);
    // The block must not keep handles that have just been closed.
    rcb->ms_device = INVALID_HANDLE_VALUE;
    rcb->ms_shutdown = nullptr;
    return FALSE;
  }
  rcb->thread_id = id;
  return TRUE;
}

// Works on the caller's copy of the block. As the block itself is freed already, the worker finds
// no registration and does not report its end to the service. The caller must not hold g_l2c_lock,
// since the worker takes it on its way out and is waited for here.
void ms_deregister(const tL2C_RCB& rcb) {
  BOOL as_server = FALSE;
  {
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    const tL2C_PSMCB* entry = find_psmcb(rcb.psm);
    as_server = entry && entry->reg_as_server;
  }
  // A service may deregister from inside a callback, which runs on the worker. Waiting for the
  // thread would then be waiting for itself.
  const bool from_worker = rcb.thread_id == GetCurrentThreadId();
  if (rcb.ms_shutdown) SetEvent(rcb.ms_shutdown);
  if (rcb.thread) {
    // The worker ends before its device and event go, unless it is the caller itself.
    if (!from_worker) WaitForSingleObject(rcb.thread, INFINITE);
    CloseHandle(rcb.thread);
  }
  if (as_server) {
    if (rcb.ms_server == kNoServer) {
      trace_error("L2CAP_IF - DeReg failed, not registered PSM: %d", rcb.psm);
    } else {
      UINT8 in[4];
      StoreU32Le(in, rcb.ms_server);
      // Sent while the device is still open, as the request goes through this registration's own
      // handle.
      AddOnRequest(rcb.ms_device, zyn::kDeregisterServer, in, sizeof in, nullptr, 0, nullptr);
    }
  }
  if (rcb.ms_device != INVALID_HANDLE_VALUE) CloseHandle(rcb.ms_device);
  if (rcb.ms_shutdown && !from_worker) CloseHandle(rcb.ms_shutdown);
}

// Answers an incoming channel. A refusal frees the channel block once the driver has taken it. An
// acceptance runs the service's configuration callbacks before this call returns, on the caller's
// thread, so the service must be ready for them when it accepts.
BOOL ms_connect_rsp(UINT16 lcid, UINT16 result) {
  tL2C_MSCCB ccb;
  tL2C_RCB rcb;
  if (!ChannelOf(lcid, &ccb, &rcb)) return FALSE;
  UINT8 in[zyn::kConnectRspSize] = {};
  StoreU32Le(in, ccb.ms_handle);
  StoreU16Le(in + 4, result);
  // An MTU of 0 means that ms_config_req stored none before the answer, and the default is sent
  // instead.
  const UINT16 mtu = ccb.mtu ? ccb.mtu : zyn::kDefaultMtu;
  StoreU16Le(in + 8, mtu);
  StoreU32Le(in + 10, (BTM_GetLastSecurityLevel() & kSecurityBitAuthentication) ? kSecurityAuthenticate : 0);
  UINT8 out[2] = {};
  DWORD got = 0;
  const BOOL ok = AddOnRequest(rcb.ms_device, zyn::kConnectRsp, in, sizeof in, out, sizeof out, &got) && got >= 2;
  if (!ok) {
    trace_error("L2CAP_IF - L2CA_ConnectRsp IOCtl failed for MS device, Code: %d", static_cast<int>(GetLastError()));
    // A service that accepted is waiting for its configuration to finish, so it is told of the
    // failure through the confirm callback. After a failed refusal the FALSE result is all it
    // gets.
    if (result == 0 && rcb.appl_info.pL2CA_ConfigCfm_Cb) {
      tL2CAP_CFG_INFO failed = {};
      failed.result = 2;
      rcb.appl_info.pL2CA_ConfigCfm_Cb(lcid, &failed);
    }
    return FALSE;
  }
  if (result != 0) {
    FreeChannel(lcid);
    return TRUE;
  }
  // The add-on driver configures the channel itself: the service sees it configured.
  tL2CAP_CFG_INFO cfg = {};
  cfg.mtuPresent = true;
  // The MTU reported to the service is the one in the driver's answer, which need not be the one
  // sent. Both callbacks get the same record, so a change made by the first is seen by the second.
  cfg.mtu = LoadU16Le(out);
  if (rcb.appl_info.pL2CA_ConfigInd_Cb) rcb.appl_info.pL2CA_ConfigInd_Cb(lcid, &cfg);
  if (rcb.appl_info.pL2CA_ConfigCfm_Cb) rcb.appl_info.pL2CA_ConfigCfm_Cb(lcid, &cfg);
  return TRUE;
}

// Nothing is sent to the driver here. The MTU is only stored for ms_connect_rsp, so it has an
// effect only when set before the channel is accepted.
BOOL ms_config_req(UINT16 cid, const tL2CAP_CFG_INFO* p_cfg) {
  std::lock_guard<std::mutex> guard(g_l2c_lock);
  tL2C_MSCCB* ccb = find_msccb_by_cid(cid);
  if (!ccb) return FALSE;
  ccb->mtu = p_cfg->mtuPresent ? p_cfg->mtu : zyn::kDefaultMtu;
  return TRUE;
}

BOOL ms_disconnect_req(UINT16 cid) {
  tL2C_MSCCB ccb;
  tL2C_RCB rcb;
  if (!ChannelOf(cid, &ccb, &rcb)) return FALSE;
  UINT8 in[4];
  StoreU32Le(in, ccb.ms_handle);
  if (!AddOnRequest(rcb.ms_device, zyn::kDisconnect, in, sizeof in, nullptr, 0, nullptr)) {
    trace_error("L2CAP_IF - Disconnect failed for MS device - 0x%x", GetLastError());
    return FALSE;
  }
  // Freed only after the driver took the request; on failure the block stays, so the service can
  // ask again with the same CID.
  FreeChannel(cid);
  return TRUE;
}

// The buffer is released on each path, whatever the result, so the caller must not touch it
// afterwards. The call waits for the driver to finish the write, and it never returns
// L2CAP_DW_CONGESTED.
UINT8 ms_data_write(UINT16 cid, BT_HDR* p_data) {
  tL2C_MSCCB ccb;
  tL2C_RCB rcb;
  if (!ChannelOf(cid, &ccb, &rcb) || !g_write_lock_made) {
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  WriteSlot* slot = nullptr;
  EnterCriticalSection(&g_write_lock);
  // Only the slot whose turn it is gets looked at, and the turn moves on only when that slot is
  // taken. If slot 2 is still busy, the write fails even when slot 3 is idle.
  WriteSlot& next = g_write_slots[g_next_write_slot];
  if (!next.busy) {
    next.busy = TRUE;
    slot = &next;
    g_next_write_slot = (g_next_write_slot + 1) % kMaxWriteSlots;
  }
  // The lock covers just the claim of the slot. The busy mark protects the slot during the
  // allocation and the write, so other threads can write meanwhile.
  LeaveCriticalSection(&g_write_lock);
  if (!slot) {
    trace_error("L2CAP_IF - Max simultaneous writes outstanding!");
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  std::unique_ptr<UINT8[]> block(new (std::nothrow) UINT8[zyn::kWriteHeadSize + p_data->len]);
  if (!block) {
    trace_error("L2CAP_IF - MS Write memory allocation failed");
    GKI_freebuf(p_data);
    EnterCriticalSection(&g_write_lock);
    slot->busy = FALSE;
    LeaveCriticalSection(&g_write_lock);
    return L2CAP_DW_FAILED;
  }
  const DWORD size = zyn::kWriteHeadSize + p_data->len;
  // The head carries the driver's channel handle at 0 and the payload length at 4; the payload
  // follows at kWriteHeadSize.
  StoreU32Le(block.get(), ccb.ms_handle);
  StoreU32Le(block.get() + 4, p_data->len);
  // The payload begins offset bytes after the end of the BT_HDR, not directly behind it.
  std::memcpy(block.get() + zyn::kWriteHeadSize, reinterpret_cast<const UINT8*>(p_data + 1) + p_data->offset, p_data->len);
  GKI_freebuf(p_data);
  DWORD done = 0;
  BOOL ok = DeviceIoControl(rcb.ms_device, drv::ZynL2capCode(zyn::kWrite), block.get(), size, nullptr, 0, &done,
                            &slot->overlapped);
  // Waiting here keeps the block and the slot's OVERLAPPED in place until the driver has finished
  // with them.
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(rcb.ms_device, &slot->overlapped, &done, TRUE);
  if (!ok) trace_error("L2CAP_IF - ZYNL2CAP_IOCTL_WRITE failed, error %u", GetLastError());
  EnterCriticalSection(&g_write_lock);
  slot->busy = FALSE;
  LeaveCriticalSection(&g_write_lock);
  return ok ? L2CAP_DW_SUCCESS : L2CAP_DW_FAILED;
}

// p_stats is written only after a full answer; on each failure it is left as the caller set it, so
// the caller should preset status to recognise one.
void ms_get_connection_stats(UINT16 cid, PORT_CONNECTION_STATS* p_stats) {
  tL2C_MSCCB ccb;
  tL2C_RCB rcb;
  {
    // Looked up here rather than through ChannelOf so that a missing channel and a missing
    // registration get trace lines of their own.
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    const tL2C_MSCCB* found = find_msccb_by_cid(cid);
    if (!found) {
      trace_error("L2CAP_IF - no msrcb for cid: %d", cid);
      return;
    }
    ccb = *found;
    const tL2C_RCB* reg = find_rcb(found->psm);
    if (!reg) {
      trace_error("L2CAP_IF - no rcb for psm: %d", found->psm);
      return;
    }
    rcb = *reg;
  }
  UINT8 in[4];
  StoreU32Le(in, ccb.ms_handle);
  UINT8 out[zyn::kStatsAnswerSize] = {};
  DWORD got = 0;
  if (!AddOnRequest(rcb.ms_device, zyn::kStats, in, sizeof in, out, sizeof out, &got) || got < zyn::kStatsAnswerSize) {
    trace_error("L2CAP_IF - get_conn_stats failed for MS device - 0x%x", GetLastError());
    return;
  }
  p_stats->status = 1;
  p_stats->bytes_sent = LoadU32Le(out);
  p_stats->bytes_received = LoadU32Le(out + 4);
  p_stats->seconds_connected = LoadU32Le(out + 8);
  p_stats->signal = LoadU32Le(out + 12);
}

// Uses a handle of its own for the one request, since it needs no registration. A result of 0
// means that no PSM was allocated.
UINT16 ms_allocate_psm(const UINT8 service_uuid[16]) {
  HANDLE device = OpenAddOn();
  if (device == INVALID_HANDLE_VALUE) {
    trace_error("MS_l2ca_allocate_psm: Unable to open ZYNL2CAP device...");
    return 0;
  }
  UINT8 out[2] = {};
  DWORD got = 0;
  UINT16 psm = 0;
  if (AddOnRequest(device, zyn::kAllocatePsm, service_uuid, 16, out, sizeof out, &got) && got >= 2)
    psm = LoadU16Le(out);
  else
    trace_error("L2CAP_IF - L2CA_AllocatePSM IOCtl failed for MS device, Code: %d", static_cast<int>(GetLastError()));
  CloseHandle(device);
  return psm;
}

void ms_free_psm(UINT16 psm) {
  HANDLE device = OpenAddOn();
  if (device == INVALID_HANDLE_VALUE) return;
  UINT8 in[2];
  StoreU16Le(in, psm);
  AddOnRequest(device, zyn::kFreePsm, in, sizeof in, nullptr, 0, nullptr);
  CloseHandle(device);
}

// A second call without ms_cleanup in between changes nothing, so events in use are not replaced.
void ms_init() {
  if (g_write_lock_made) return;
  InitializeCriticalSection(&g_write_lock);
  for (auto& slot : g_write_slots) {
    slot = WriteSlot{};
    slot.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!slot.overlapped.hEvent) trace_error("L2CAP_IF - Write event allocation failed");
  }
  g_next_write_slot = 0;
  // Set last, so that ms_data_write refuses writes until the lock and the slots are ready.
  g_write_lock_made = true;
}

void ms_cleanup() {
  if (!g_write_lock_made) return;
  // Cleared before anything is taken down, so that writes arriving from now on are refused. Writes
  // already under way must have returned by then, because they enter the lock once more to release
  // their slot.
  g_write_lock_made = false;
  for (auto& slot : g_write_slots)
    if (slot.overlapped.hEvent) CloseHandle(slot.overlapped.hEvent);
  DeleteCriticalSection(&g_write_lock);
}

}  // namespace tarnwell::l2c
