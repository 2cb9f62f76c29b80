// The L2CAP interface: the calls of either mode, and the own-stack half over the stack driver with
// its reader thread per registered PSM.
#include "tarnwell/stack/l2cap_if.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/stack/l2cap_if_blocks.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {

namespace l2c {

// Guards the three tables below. It is not recursive, so code that holds it must not call
// appl_info_of, StillRegistered or FreeRcb, which take it themselves.
std::mutex g_l2c_lock;
tL2C_RCB g_rcb[kMaxRegistrations];
tL2C_PSMCB g_psmcb[kMaxPsms];
tL2C_MSCCB g_msccb[kMaxMsChannels];

// Takes no lock: the caller holds g_l2c_lock and uses the pointer only while it does, since
// another thread may clear or reuse the block afterwards. Returns nullptr when no block in use has
// the PSM.
tL2C_RCB* find_rcb(UINT16 psm) {
  for (auto& rcb : g_rcb)
    if (rcb.in_use && rcb.psm == psm) return &rcb;
  return nullptr;
}

// Same locking rule as find_rcb. An entry that L2CA_AllocatePSM has claimed is not found under its
// PSM until the number has been stored in it.
tL2C_PSMCB* find_psmcb(UINT16 psm) {
  for (auto& entry : g_psmcb)
    if (entry.in_use && entry.psm == psm) return &entry;
  return nullptr;
}

tL2C_MSCCB* find_msccb_by_cid(UINT16 cid) {
  for (auto& ccb : g_msccb)
    if (ccb.in_use && ccb.cid == cid) return &ccb;
  return nullptr;
}

namespace {

// The caller decides whether the line is wanted; this formats it into a fixed buffer, cutting it
// at 1023 characters. The text is passed on through "%s", so a percent sign in it is not taken as
// a format a second time. The 0 in the attribute says that the arguments come as a va_list.
__attribute__((format(printf, 3, 0))) void TraceAt(bool on, UINT16 type, const char* format, va_list args) {
  if (!on) return;
  char line[1024];
  std::vsnprintf(line, sizeof line, format, args);
  TracePrintf(type, "%s", line);
}

}  // namespace

void trace_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceAt(TraceErrorOn(TRACE_MODULE_L2CAP), TRACE_TYPE_ERROR, format, args);
  va_end(args);
}

void trace_api(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceAt(GetTraceLevel(TRACE_MODULE_L2CAP) >= BT_TRACE_LEVEL_API, TRACE_TYPE_GENERIC, format, args);
  va_end(args);
}

void trace_event(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceAt(GetTraceLevel(TRACE_MODULE_L2CAP) >= BT_TRACE_LEVEL_EVENT, TRACE_TYPE_GENERIC, format, args);
  va_end(args);
}

// Returns a copy, so that callbacks run without the lock and may themselves call L2CA functions
// that take it. An unknown PSM gives an empty set, which is why callers test each callback before
// use.
tL2CAP_APPL_INFO appl_info_of(UINT16 psm) {
  std::lock_guard<std::mutex> guard(g_l2c_lock);
  const tL2C_RCB* rcb = find_rcb(psm);
  return rcb ? rcb->appl_info : tL2CAP_APPL_INFO{};
}

// Builds a buffer whose payload starts right behind the header, at offset 0. Returns nullptr when
// the pool gives none; otherwise the caller owns the buffer. The length must fit the 16-bit len
// field and a buffer of this pool.
BT_HDR* data_buffer(const UINT8* data, UINT32 length) {
  auto* buffer = static_cast<BT_HDR*>(GKI_getpoolbuf(L2CAP_DATA_POOL));
  if (!buffer) return nullptr;
  buffer->event = 0;
  buffer->offset = 0;
  buffer->layer_specific = 0;
  buffer->len = static_cast<UINT16>(length);
  std::memcpy(reinterpret_cast<UINT8*>(buffer + 1), data, length);
  return buffer;
}

}  // namespace l2c

using namespace l2c;
using namespace platform::bytes;
namespace blk = platform::radio::drivers::l2cap_block;
namespace evt = platform::radio::drivers::l2cap_event;

namespace {

// Five tries have four pauses between them, so a registration whose requests keep failing spends 4
// * 500 = 2000 ms asleep before it gives up.
constexpr int kRegisterTries = 5;
constexpr DWORD kRegisterRetryMs = 500;
constexpr DWORD kReadersEndMs = 5000;

// Reader threads running (own-stack readers and add-on read workers are counted alike).
std::atomic<int> g_readers{0};
// Manual-reset and signalled from the start: a cleanup with no reader ever started passes at once,
// and the event stays set until the next reader starts.
HANDLE ReadersDone() {
  static HANDLE done = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return done;
}

// One request over the stack's driver handle with a 7-byte answer; its code, or nullopt when the
// request itself failed.
std::optional<UINT16> Request(DWORD function, const UINT8* in, DWORD inSize, UINT8* answer = nullptr) {
  // Takes the answer when the caller only wants the code.
  UINT8 local[blk::kAnswerSize] = {};
  UINT8* out = answer ? answer : local;
  DWORD got = 0;
  if (!KestraIoctl(hKestraDevice.load(), function, in, inSize, out, blk::kAnswerSize, &got)) return std::nullopt;
  // The code is the first two bytes of the answer, low byte first. A shorter answer holds none and
  // counts as a failure.
  return got >= 2 ? LoadU16Le(out) : blk::kCodeFailed;
}

// Turns both kinds of failure into FALSE with a log line. Without a code the reason is the
// thread's last error, so this has to be called straight after Request, before another call can
// overwrite it.
BOOL CodeResult(std::optional<UINT16> code, const char* what) {
  if (!code) {
    trace_error("L2CAP_IF - %s IOCtl failed, Code: %d", what, static_cast<int>(GetLastError()));
    return FALSE;
  }
  if (*code != blk::kCodeOk) {
    trace_error("L2CAP_IF - %s failed, Code: %d", what, *code);
    return FALSE;
  }
  return TRUE;
}

// Called by whoever creates the thread, before it is created. The old count is tested, so only the
// step from 0 to 1 resets the event.
void ReaderStarted() {
  if (g_readers++ == 0) ResetEvent(ReadersDone());
}

// Must be called exactly once for each ReaderStarted, also when the thread could not be created or
// gave up early; otherwise l2cap_if_cleanup waits its full time.
void ReaderEnded() {
  if (--g_readers == 0) SetEvent(ReadersDone());
}

// One event record of the driver, handed to the registration's callbacks.
void Dispatch(UINT16 psm, const UINT8* answer, DWORD got) {
  // The read thread has already checked that the answer reaches at least to kRecordData within the
  // record.
  const UINT8* record = answer + blk::kRecordOffset;
  const UINT32 code = LoadU32Le(record);
  const UINT16 cid = LoadU16Le(record + blk::kRecordCid);
  const UINT16 value = LoadU16Le(record + blk::kRecordValue);
  trace_event("L2CAP_IF Received Event %d", static_cast<int>(code));
  // One snapshot serves the whole event. If the service registers new callbacks meanwhile, they
  // apply from the next event on.
  const tL2CAP_APPL_INFO cb = appl_info_of(psm);
  switch (code) {
    case evt::kConnectCfm:
      if (cb.pL2CA_ConnectCfm_Cb) cb.pL2CA_ConnectCfm_Cb(cid, value);
      break;
    case evt::kConnectInd: {
      BD_ADDR peer;
      std::memcpy(peer, record + blk::kRecordAddr, 6);
      if (cb.pL2CA_ConnectInd_Cb) cb.pL2CA_ConnectInd_Cb(peer, cid, value, record[blk::kRecordIdentifier]);
      break;
    }
    case evt::kConnectPending:
      if (cb.pL2CA_ConnectPnd_Cb) cb.pL2CA_ConnectPnd_Cb(cid);
      break;
    case evt::kConfigInd:
    case evt::kConfigCfm: {
      // The record keeps the first two bytes of the configuration in its value field and the rest
      // at kRecordConfig; they are joined here into the one block that LoadL2capConfig reads.
      UINT8 raw[blk::kConfigSize];
      std::memcpy(raw, record + blk::kRecordValue, 2);
      std::memcpy(raw + 2, record + blk::kRecordConfig, blk::kConfigSize - 2);
      tL2CAP_CFG_INFO cfg = platform::radio::drivers::LoadL2capConfig(raw);
      auto callback = code == evt::kConfigInd ? cb.pL2CA_ConfigInd_Cb : cb.pL2CA_ConfigCfm_Cb;
      if (callback) callback(cid, &cfg);
      break;
    }
    case evt::kDisconnectInd:
      if (cb.pL2CA_DisconnectInd_Cb) cb.pL2CA_DisconnectInd_Cb(cid, static_cast<UINT8>(value));
      break;
    case evt::kData: {
      // Checked before a buffer is taken, as nobody would free it without a receiver.
      if (!cb.pL2CA_DataInd_Cb) break;
      // The length the answer claims, but never more than it brought.
      const DWORD available = got > blk::kRecordOffset + blk::kRecordData ? got - blk::kRecordOffset - blk::kRecordData : 0;
      // With 40 data bytes received, a claimed length of 100 gives 40 and a claimed length of 20
      // gives 20.
      const UINT32 length = std::min<UINT32>(LoadU16Le(answer + 4), available);
      BT_HDR* buffer = data_buffer(record + blk::kRecordData, length);
      // The data of this event is dropped, but the reader goes on with the next one.
      if (!buffer) {
        trace_error("L2CAP_IF - no buffer for data, CID: %d", cid);
        break;
      }
      // The buffer passes to the callback; it is not freed here.
      cb.pL2CA_DataInd_Cb(cid, buffer);
      break;
    }
    case evt::kCongestion:
      if (cb.pL2CA_CongestionStatus_Cb) cb.pL2CA_CongestionStatus_Cb(cid, static_cast<UINT8>(value));
      break;
    case evt::kDisconnectCfm:
      if (cb.pL2CA_DisconnectCfm_Cb) cb.pL2CA_DisconnectCfm_Cb(cid, value);
      break;
    default:
      trace_error("L2CAP_IF - Unknown code: %d", static_cast<int>(code));
      break;
  }
}

// The thread id matters when a PSM was deregistered and registered again: the old reader then
// finds the new reader's id in the block and ends, instead of both reading for the same PSM.
bool StillRegistered(UINT16 psm, DWORD thread_id) {
  std::lock_guard<std::mutex> guard(g_l2c_lock);
  const tL2C_RCB* rcb = find_rcb(psm);
  return rcb && rcb->thread_id == thread_id;
}

DWORD L2CAP_ReadThread(LPVOID param) {
  const auto psm = static_cast<UINT16>(reinterpret_cast<uintptr_t>(param));
  const DWORD self = GetCurrentThreadId();
  HANDLE device = KestraOpen();
  if (device == INVALID_HANDLE_VALUE) {
    trace_error("Unable to open KESTRA device...");
    // The creator has already counted this thread, so the count is given back on this way out too.
    ReaderEnded();
    return 0;
  }
  // Stays true when the loop ends because the stack stopped, the registration went or a read
  // brought no bytes. Failures set it to false, and then the service is not told that its reader
  // is gone.
  bool normal = true;
  {
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    // Taking the lock also waits for OwnStackRegister to store this thread's id; without that, the
    // loop's first StillRegistered check could fail for a valid reader.
    if (!find_rcb(psm)) normal = false;
  }
  if (!normal) trace_error("L2CAP_IF - Read thread, Unknown PSM: %d", psm);
  while (normal && !bStackStopped && StillRegistered(psm, self)) {
    UINT8 in[2];
    StoreU16Le(in, psm);
    UINT8 answer[blk::kReadAnswerSize] = {};
    DWORD got = 0;
    if (!KestraIoctl(device, platform::radio::drivers::kestra::kL2capReadEvent, in, sizeof in, answer, sizeof answer,
                     &got)) {
      trace_error("L2CAP_IF - Read IOCtl failed, PSM: %d  Code: %d", psm, static_cast<int>(GetLastError()));
      normal = false;
      break;
    }
    if (got == 0) break;
    // A single byte cannot hold a status, so it is given 0xFFFF.
    const UINT16 status = got >= 2 ? LoadU16Le(answer) : 0xFFFF;
    // Going round again rechecks the stop flag and the registration before the next read.
    if (status == blk::kReadNothing) continue;
    // Dispatch reads the record's fixed fields without checking the length again, so a short
    // record has to be refused here.
    if (status != blk::kReadEvent || got < blk::kRecordOffset + blk::kRecordData) {
      trace_error("L2CAP_IF - Read failed, PSM: %d  Code: %d", psm, status);
      normal = false;
      break;
    }
    Dispatch(psm, answer, got);
  }
  // The service hears of the reader's end through its disconnect callback, with a reserved CID in
  // place of a channel. A service that has deregistered hears nothing.
  if (normal && StillRegistered(psm, self)) {
    const tL2CAP_APPL_INFO cb = appl_info_of(psm);
    if (cb.pL2CA_DisconnectInd_Cb) cb.pL2CA_DisconnectInd_Cb(L2CAP_READER_GONE_CID, 0);
  }
  CloseHandle(device);
  trace_api("L2CAP_IF - Read Thread Exit - PSM: %d", psm);
  HANDLE own = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    tL2C_RCB* rcb = find_rcb(psm);
    // Only its own entry may be cleared: after a new registration of the PSM the block holds the
    // handle and id of a later reader.
    if (rcb && rcb->thread_id == self) {
      own = rcb->thread;
      rcb->thread = nullptr;
      rcb->thread_id = 0;
    }
  }
  // Closing the handle of the running thread only drops a reference; the thread carries on.
  if (own) CloseHandle(own);
  // Comes after the last use of the tables, because l2cap_if_cleanup may proceed as soon as the
  // count reaches 0.
  ReaderEnded();
  return 0;
}

void FreeRcb(UINT16 psm) {
  std::lock_guard<std::mutex> guard(g_l2c_lock);
  if (tL2C_RCB* rcb = find_rcb(psm)) *rcb = tL2C_RCB{};
}

// Registers the PSM with the stack driver, then starts its reader. It must be called without the
// lock, which it takes itself, and it may sleep between tries.
BOOL OwnStackRegister(UINT16 psm, const tL2CAP_APPL_INFO& info) {
  UINT8 in[3];
  StoreU16Le(in, psm);
  // Tells the driver whether the service has a callback for disconnect confirmations.
  in[2] = info.pL2CA_DisconnectCfm_Cb ? 1 : 0;
  std::optional<UINT16> code;
  for (int attempt = 1; attempt <= kRegisterTries; ++attempt) {
    code = Request(platform::radio::drivers::kestra::kL2capRegister, in, sizeof in);
    // Any code ends the tries, even a refusal; only a request that failed as such is repeated.
    if (code) break;
    trace_error("L2CAP_IF - Reg IOCtl failed, PSM: %d  Code: %d", psm, static_cast<int>(GetLastError()));
    if (attempt == kRegisterTries) {
      trace_error("L2CAP_IF - Reg IOCtl aborted, PSM: %d", psm);
      return FALSE;
    }
    Sleep(kRegisterRetryMs);
  }
  if (*code != blk::kCodeOk) {
    trace_error("L2CAP_IF - Reg failed, PSM: %d  Code: %d", psm, *code);
    return FALSE;
  }
  // The reader first looks at the block once the lock is left, with its thread id in place: it
  // knows itself from a later reader of the same PSM.
  std::lock_guard<std::mutex> guard(g_l2c_lock);
  tL2C_RCB* rcb = find_rcb(psm);
  // The lock was free during the request and the pauses, so the block may have been deregistered
  // by now.
  if (!rcb) return FALSE;
  // Counted before the thread exists: a reader that ends at once would otherwise lower the count
  // before it was raised.
  ReaderStarted();
  DWORD id = 0;
  HANDLE thread =
      CreateThread(nullptr, 0, L2CAP_ReadThread, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(psm)), 0, &id);
  if (!thread) {
    ReaderEnded();
    trace_error("L2CAP_IF - Thread creation failed, PSM: %d  Code: %d", psm, static_cast<int>(GetLastError()));
    return FALSE;
  }
  rcb->thread = thread;
  rcb->thread_id = id;
  return TRUE;
}

}  // namespace

namespace l2c {
// For the Windows-stack half: its read workers are counted with the readers.
void reader_started() { ReaderStarted(); }
void reader_ended() { ReaderEnded(); }
}  // namespace l2c

// Returns 1 on success and 0 on failure. The block is claimed first, then the driver is asked
// without the lock, and the claim is undone if that fails.
UINT16 L2CA_Register(UINT16 psm, const tL2CAP_APPL_INFO* p_cb_info) {
  trace_api("L2CAP_IF - L2CA_Register() called for PSM: %d", psm);
  // These six callbacks are required. Those for connect pending, congestion and disconnect
  // confirmation may be missing.
  if (!p_cb_info || !p_cb_info->pL2CA_ConnectInd_Cb || !p_cb_info->pL2CA_ConnectCfm_Cb ||
      !p_cb_info->pL2CA_ConfigInd_Cb || !p_cb_info->pL2CA_ConfigCfm_Cb || !p_cb_info->pL2CA_DisconnectInd_Cb ||
      !p_cb_info->pL2CA_DataInd_Cb) {
    trace_error("L2CAP_IF - no cb registering PSM: %d", psm);
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    if (tL2C_RCB* rcb = find_rcb(psm)) {
      // A PSM that is already registered only gets its callbacks replaced; there is no new request
      // and no second reader.
      rcb->appl_info = *p_cb_info;
      return 1;
    }
    tL2C_RCB* free_rcb = nullptr;
    for (auto& rcb : g_rcb)
      if (!rcb.in_use) {
        free_rcb = &rcb;
        break;
      }
    if (!free_rcb) {
      trace_error("L2CAP_IF - no RCB available, PSM: %d", psm);
      return 0;
    }
    *free_rcb = tL2C_RCB{};
    // Set before the lock is left, so that a registration running at the same time cannot pick the
    // same block.
    free_rcb->in_use = TRUE;
    free_rcb->psm = psm;
    free_rcb->appl_info = *p_cb_info;
  }
  BOOL ok = FALSE;
  if (BTM_IsMsDevice()) {
    BD_ADDR local;
    // The address itself is not used; being able to read it is the condition for registering in
    // this mode.
    if (!BTM_ReadLocalBdAddr(local)) {
      trace_error("L2CAP_IF - no BD address available, PSM: %d", psm);
    } else {
      ok = ms_register(psm);
      if (!ok) trace_error("L2CAP_IF - Reg failed, PSM: %d", psm);
    }
  } else {
    ok = OwnStackRegister(psm, *p_cb_info);
  }
  if (!ok) {
    // Frees the block so that the PSM can be registered again later.
    FreeRcb(psm);
    return 0;
  }
  trace_api("L2CAP_IF - L2CA_Register() OK for PSM: %d", psm);
  return 1;
}

void L2CA_Deregister(UINT16 psm) {
  // The block goes first, so that the reader that ends with the registration does not report
  // its end to a service that has left.
  tL2C_RCB rcb;
  {
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    tL2C_RCB* found = find_rcb(psm);
    if (!found) {
      trace_error("L2CAP_IF - DeReg failed, Unknown PSM: %d", psm);
      return;
    }
    // The copy keeps what ms_deregister needs once the block has been cleared.
    rcb = *found;
    *found = tL2C_RCB{};
  }
  if (rcb.ms) {
    ms_deregister(rcb);
    return;
  }
  UINT8 in[2];
  StoreU16Le(in, psm);
  // A failure is only logged, since the registration is already gone on this side. The reader is
  // not waited for: it leaves its loop when its current read returns and it no longer finds its
  // block.
  CodeResult(Request(platform::radio::drivers::kestra::kL2capDeregister, in, sizeof in), "DeReg");
}

// Request layout: channel at 0, address at 2, identifier at 8, result at 9 and status at 11, so
// the last field ends at byte 13. The Windows stack is given only the channel and the result.
BOOL L2CA_ConnectRsp(BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status) {
  if (BTM_IsMsDevice()) return ms_connect_rsp(lcid, result);
  UINT8 in[blk::kConnectRspSize];
  StoreU16Le(in, lcid);
  std::memcpy(in + 2, p_bd_addr, 6);
  in[8] = id;
  StoreU16Le(in + 9, result);
  StoreU16Le(in + 11, status);
  return CodeResult(Request(platform::radio::drivers::kestra::kL2capConnectRsp, in, sizeof in), "L2CA_ConnectRsp");
}

BOOL L2CA_ConfigReq(UINT16 cid, tL2CAP_CFG_INFO* p_cfg) {
  if (!p_cfg) return FALSE;
  if (BTM_IsMsDevice()) return ms_config_req(cid, p_cfg);
  UINT8 in[2 + blk::kConfigSize];
  StoreU16Le(in, cid);
  platform::radio::drivers::StoreL2capConfig(in + 2, *p_cfg);
  return CodeResult(Request(platform::radio::drivers::kestra::kL2capConfigReq, in, sizeof in), "L2CA_ConfigReq");
}

BOOL L2CA_DisconnectReq(UINT16 cid) {
  if (BTM_IsMsDevice()) return ms_disconnect_req(cid);
  UINT8 in[2];
  StoreU16Le(in, cid);
  return CodeResult(Request(platform::radio::drivers::kestra::kL2capDisconnectReq, in, sizeof in),
                    "L2CA_DisconnectReq");
}

BOOL L2CA_DisconnectRsp(UINT16 cid) {
  // Nothing is sent in this mode; the response counts as done.
  if (BTM_IsMsDevice()) return TRUE;
  UINT8 in[2];
  StoreU16Le(in, cid);
  return CodeResult(Request(platform::radio::drivers::kestra::kL2capDisconnectRsp, in, sizeof in),
                    "L2CA_DisconnectRsp");
}

// On the own stack a non-null p_data is used up whatever the result, so the caller must not touch
// or free it afterwards, nor send it again after L2CAP_DW_CONGESTED.
UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data) {
  if (!p_data) return L2CAP_DW_FAILED;
  if (BTM_IsMsDevice()) return ms_data_write(cid, p_data);
  // A block longer than one request carries is refused whole rather than cut short.
  if (p_data->len > blk::kMaxWriteData) {
    trace_error("L2CAP_IF - DataWrite failed, CID: %d  Code: %d", cid, static_cast<int>(p_data->len));
    GKI_freebuf(p_data);
    return L2CAP_DW_FAILED;
  }
  UINT8 in[blk::kWriteHeadSize + blk::kMaxWriteData];
  StoreU16Le(in, cid);
  StoreU16Le(in + 2, p_data->len);
  std::memcpy(in + blk::kWriteHeadSize, reinterpret_cast<const UINT8*>(p_data + 1) + p_data->offset, p_data->len);
  // Worked out before the buffer is freed, because the length is read from it.
  const DWORD size = blk::kWriteHeadSize + p_data->len;
  GKI_freebuf(p_data);
  const std::optional<UINT16> code = Request(platform::radio::drivers::kestra::kL2capDataWrite, in, size);
  // An empty optional equals no code, so a failed request falls through both comparisons to the
  // error below.
  if (code == blk::kCodeCongested) return L2CAP_DW_CONGESTED;
  if (code == blk::kCodeOk) return L2CAP_DW_SUCCESS;
  trace_error("L2CAP_IF - DataWrite failed, CID: %d  Code: %d", cid,
              code ? static_cast<int>(*code) : static_cast<int>(GetLastError()));
  return L2CAP_DW_FAILED;
}

// Returns the new PSM, or 0 when the table is full or none was granted. The entry is claimed
// before the request and, being in use, is not handed to another caller while the lock is free.
UINT16 L2CA_AllocatePSM(const UINT8 service_uuid[16]) {
  tL2C_PSMCB* entry = nullptr;
  // Asked once, so that the request and the entry agree on the mode throughout the call.
  const BOOL ms = BTM_IsMsDevice();
  {
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    for (auto& e : g_psmcb)
      if (!e.in_use) {
        entry = &e;
        break;
      }
    if (!entry) {
      trace_error("L2CAP_IF - L2CA_AllocatePSM PSM Table alloc failed");
      return 0;
    }
    *entry = tL2C_PSMCB{};
    entry->in_use = TRUE;
    entry->ms_mode = ms;
  }
  UINT16 psm = 0;
  if (ms) {
    psm = ms_allocate_psm(service_uuid);
  } else {
    // The first three fields in network order, the last eight bytes as they are.
    UINT8 in[16];
    // A first field 0x11223344, stored as 44 33 22 11, goes out as 11 22 33 44; a second field
    // 0x5566, stored as 66 55, goes out as 55 66.
    for (int i = 0; i < 4; ++i) in[i] = service_uuid[3 - i];
    in[4] = service_uuid[5];
    in[5] = service_uuid[4];
    in[6] = service_uuid[7];
    in[7] = service_uuid[6];
    std::memcpy(in + 8, service_uuid + 8, 8);
    UINT8 answer[blk::kAnswerSize] = {};
    const std::optional<UINT16> code = Request(platform::radio::drivers::kestra::kL2capAllocatePsm, in, sizeof in, answer);
    // The PSM follows the code, in bytes 2 and 3 of the answer.
    if (code == blk::kCodeOk) psm = LoadU16Le(answer + 2);
    else trace_error("L2CAP_IF - L2CA_AllocatePSM IOCtl failed, Code: %d",
                     code ? static_cast<int>(*code) : static_cast<int>(GetLastError()));
  }
  std::lock_guard<std::mutex> guard(g_l2c_lock);
  if (psm == 0) {
    *entry = tL2C_PSMCB{};
    return 0;
  }
  entry->psm = psm;
  if (ms) {
    entry->reg_as_server = TRUE;
    entry->ms_allocated = TRUE;
  }
  return psm;
}

void L2CA_FreePSM(UINT16 psm) {
  tL2C_PSMCB entry;
  {
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    tL2C_PSMCB* found = find_psmcb(psm);
    if (!found) return;
    entry = *found;
    *found = tL2C_PSMCB{};
  }
  // The entry remembers who granted the PSM, so it goes back to the same side. An entry made in
  // Windows-stack mode but not marked as allocated there is merely dropped from the table.
  if (entry.ms_allocated) {
    ms_free_psm(psm);
  } else if (!entry.ms_mode) {
    UINT8 in[2];
    StoreU16Le(in, psm);
    CodeResult(Request(platform::radio::drivers::kestra::kL2capFreePsm, in, sizeof in), "L2CA_FreePSM");
  }
}

// On the own stack p_stats is filled only from a complete answer; after a failed or short one it
// keeps its old contents. The value argument is sent only to the stack driver.
void L2CA_GetConnectionStats(UINT16 cid, UINT16 value, PORT_CONNECTION_STATS* p_stats) {
  if (!p_stats) return;
  if (BTM_IsMsDevice()) return ms_get_connection_stats(cid, p_stats);
  UINT8 in[4];
  StoreU16Le(in, cid);
  StoreU16Le(in + 2, value);
  UINT8 out[blk::kStatsAnswerSize] = {};
  DWORD got = 0;
  if (!KestraIoctl(hKestraDevice.load(), platform::radio::drivers::kestra::kL2capStats, in, sizeof in, out, sizeof out,
                   &got) ||
      got < blk::kStatsAnswerSize) {
    trace_error("L2CAP_IF - L2CA_GetConnectionStats IOCtl failed, Code: %d", static_cast<int>(GetLastError()));
    return;
  }
  p_stats->status = LoadU32Le(out);
  p_stats->seconds_connected = LoadU32Le(out + 4);
  p_stats->bytes_sent = LoadU32Le(out + 8);
  p_stats->bytes_received = LoadU32Le(out + 12);
  p_stats->signal = LoadU32Le(out + 16);
}

// Sets the level the trace functions above go by, and passes it to the driver as a single byte.
// The result is ignored, so a failed request changes only the levels on this side.
void L2CA_SetTraceLevel(UINT8 level) {
  SetTraceLevel(TRACE_MODULE_L2CAP, level);
  SetTraceLevel(TRACE_MODULE_AVDT, level);
  Request(platform::radio::drivers::kestra::kL2capTraceLevel, &level, 1);
}

// Clears the tables without ending threads or closing handles, so the readers of an earlier start
// must have ended by then, which l2cap_if_cleanup waits for.
void l2cap_if_init() {
  {
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    for (auto& rcb : g_rcb) rcb = tL2C_RCB{};
    for (auto& entry : g_psmcb) entry = tL2C_PSMCB{};
    for (auto& ccb : g_msccb) ccb = tL2C_MSCCB{};
  }
  ms_init();
}

void l2cap_if_cleanup() {
  // The add-on driver's workers wait for their shutdown events only: they are ended here, with
  // their registrations. The stack driver's readers end once the stack has stopped. None may run
  // on into the next start.
  std::vector<tL2C_RCB> add_on;
  {
    std::lock_guard<std::mutex> guard(g_l2c_lock);
    for (auto& rcb : g_rcb)
      if (rcb.in_use && rcb.ms) {
        // Copied out under the lock and deregistered once it is released, in the same order as in
        // L2CA_Deregister.
        add_on.push_back(rcb);
        rcb = tL2C_RCB{};
      }
  }
  for (const auto& rcb : add_on) ms_deregister(rcb);
  // The wait is bounded: after 5 seconds the cleanup logs the reader and goes on. Blocks of
  // own-stack registrations are not cleared here; the next l2cap_if_init does that.
  if (WaitForSingleObject(ReadersDone(), kReadersEndMs) != WAIT_OBJECT_0)
    trace_error("L2CAP_IF - a reader did not end");
  ms_cleanup();
}

}  // namespace tarnwell
