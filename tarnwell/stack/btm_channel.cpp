#include "tarnwell/stack/btm_channel.h"

#include <cstring>
#include <mutex>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/user/messages.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btm_driver_command.h"
#include "tarnwell/stack/btm_link_events.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

using platform::bytes::LoadU16Le;
using platform::bytes::LoadU32Le;
using platform::bytes::StoreU16Le;
using platform::bytes::StoreU32Le;
namespace ev = drv::event;

constexpr UINT32 kDevStatusBits = 0x06000006;
constexpr UINT32 kEscoBits = (1u << 29) | (1u << 2);
constexpr UINT16 kNoConnectionsEvent = 0x100;
constexpr UINT8 kRefused = 11;
constexpr int kScoIndexes = 3;

std::atomic<INT32> g_appId{-1};
std::atomic<bool> g_deregistered{true};
std::atomic<UINT32> g_mask{0};  // the bits of every owner but the eSCO registrations
std::atomic<UINT8> g_traceLevel{5};
std::atomic<HANDLE> g_readerThread{nullptr};
std::atomic<HANDLE> g_traceThread{nullptr};
std::atomic<tTRACE_RECORD_CB> g_traceCb{nullptr};
std::atomic<UINT32> g_protocolFlags{0};

std::atomic<tBTM_DEV_STATUS_CB> g_devStatusCb{nullptr};
std::atomic<tBTM_ACL_DB_CB> g_aclDbCb{nullptr};
std::atomic<tBTM_INQ_DB_CB> g_inqDbCb{nullptr};
std::atomic<tBTM_INQ_CMPL_CB> g_inqCmplCb{nullptr};
std::atomic<tBTM_INQ_RESULTS_CB> g_inqResultsCb{nullptr};
std::atomic<tBTM_LINK_KEY_CB> g_linkKeyCb{nullptr};
std::atomic<tBTM_RDI_CB> g_rdiCb[2];
std::atomic<tBTM_ESCO_CB> g_escoCb[kScoIndexes];
std::mutex g_secLock;  // the security table is copied whole
tBTM_APPL_INFO g_secTable;

tBTM_APPL_INFO SecTable() {
  std::lock_guard<std::mutex> guard(g_secLock);
  return g_secTable;
}

bool Detail() { return g_traceLevel >= BT_TRACE_LEVEL_EVENT; }

void SetBits(UINT32 bits, bool on) {
  if (on) g_mask |= bits;
  else g_mask &= ~bits;
}

// The reader's own driver handle: the shared one when open, else one of its own.
HANDLE OpenReaderHandle(bool* own) {
  HANDLE h = KestraOpen();
  *own = h != INVALID_HANDLE_VALUE && h != hKestraDevice.load();
  return h;
}

void BuildInqDbRecord(const UINT8* bd_addr, const UINT8* dev_class, const UINT8* name, UINT8 length,
                      UINT8 record[BTM_INQ_DB_RECORD_SIZE]) {
  std::memset(record, 0, BTM_INQ_DB_RECORD_SIZE);
  if (bd_addr) std::memcpy(record, bd_addr, 6);
  if (dev_class) std::memcpy(record + 9, dev_class, 3);
  if (name && length) {
    const UINT8 n = length > 247 ? 247 : length;
    std::memcpy(record + BTM_INQ_DB_NAME, name, n);
    StoreU16Le(record + BTM_INQ_DB_NAME_LEN, n);
    record[BTM_INQ_DB_NAME_STATE] = 2;
  }
}

// The name field of an event: at most 248 bytes, zero-terminated in the copy the callback gets.
struct Name {
  UINT8 bytes[drv::kBdNameSize + 1] = {};
  explicit Name(const UINT8* field) { std::memcpy(bytes, field, drv::kBdNameSize); }
};

void DispatchSecurity(UINT32 code, const UINT8* d) {
  const tBTM_APPL_INFO table = SecTable();
  const UINT8* addr = d;
  const UINT8* cls = d + drv::kEvSecClass;
  const Name name(d + drv::kEvSecName);
  switch (code) {
    case ev::kAuthorizationRequest:
      if (Detail()) TracePrintf(TRACE_TYPE_GENERIC, "BTM_IF - authorize request");
      if (table.p_authorize_callback) {
        char service[drv::kServiceNameSize + 1] = {};
        std::memcpy(service, d + drv::kEvSecExtra, drv::kServiceNameSize);
        table.p_authorize_callback(addr, cls, name.bytes, service, d[357], d[358]);
      } else {
        BTM_DeviceAuthorized(addr, kRefused, 0, 0);
      }
      break;
    case ev::kPinRequest:
      if (table.p_pin_callback) {
        table.p_pin_callback(addr, cls, name.bytes);
      } else {
        static const UINT8 kNoPin[16] = {};
        BTM_PINCodeReply(addr, kRefused, 0, kNoPin, 0, 0);
      }
      break;
    case ev::kAuthenticationComplete:
      if (table.p_auth_complete_callback) table.p_auth_complete_callback(addr, cls, name.bytes, LoadU32Le(d + 257));
      break;
    case ev::kSecurityEntry5:
      if (table.p_entry5_callback) table.p_entry5_callback(addr, cls, name.bytes);
      break;
    case ev::kSecurityEntry8:
      if (table.p_entry8_callback) table.p_entry8_callback(addr, cls, name.bytes, LoadU32Le(d + 257));
      break;
    case ev::kSecurityEntry9:
      if (table.p_entry9_callback) table.p_entry9_callback(addr, cls, name.bytes, LoadU32Le(d + 257));
      break;
    case ev::kSecurityEntry10:
      if (table.p_entry10_callback) table.p_entry10_callback(addr, cls, name.bytes, d[257]);
      break;
    default:
      break;
  }
}

// One event record's data (359 bytes) by its code; false for an unknown code.
bool Dispatch(UINT32 code, const UINT8* d) {
  switch (code) {
    case ev::kRadioDetected:
    case ev::kRadioEnabled:
    case ev::kRadioRemoved:
    case ev::kRadioDisabled: {
      static const char* const kTexts[] = {"BTM_IF - device detected", "BTM_IF - device removed",
                                           "BTM_IF - device enabled", "BTM_IF - device disabled"};
      const int which = code == ev::kRadioDetected ? 0 : code == ev::kRadioRemoved ? 1
                        : code == ev::kRadioEnabled ? 2 : 3;
      if (Detail()) TracePrintf(TRACE_TYPE_GENERIC, "%s", kTexts[which]);
      if (auto cb = g_devStatusCb.load()) cb();
      if (code == ev::kRadioRemoved || code == ev::kRadioDisabled) GKI_send_event(BTU_TASK, kNoConnectionsEvent);
      return true;
    }
    case ev::kAclDatabase:
      if (auto cb = g_aclDbCb.load()) {
        const Name name(d + 10);
        cb(d + 1, d + 7, name.bytes, d + 258, d[0]);
      }
      return true;
    case ev::kInquiryDatabase:
      if (auto cb = g_inqDbCb.load()) {
        UINT8 record[BTM_INQ_DB_RECORD_SIZE];
        BuildInqDbRecord(d + 1, d + 7, d + 12, d[11], record);
        cb(record, d[0]);
      }
      return true;
    case ev::kInquiryComplete: {
      tBTM_INQUIRY_CMPL complete;
      complete.status = LoadU16Le(d);
      complete.num_resp = d[2];
      btm_if_inquiry_complete(complete);
      return true;
    }
    case ev::kInquiryResult:
      if (auto cb = g_inqResultsCb.load()) cb(d);
      return true;
    case ev::kRemoteName:  // nothing registers a remote-name callback
      SetBits(1u << ev::kRemoteName, false);
      BTM_SetReadMask();
      return true;
    case ev::kLinkKey:
      if (auto cb = g_linkKeyCb.load()) {
        const Name name(d + drv::kEvSecName);
        cb(d, d + drv::kEvSecClass, name.bytes, d + drv::kEvSecExtra, 0xFF);
      }
      return true;
    case ev::kRemoteDeviceInfo:
      for (auto& slot : g_rdiCb) {
        if (auto cb = slot.load()) {
          const Name name(d + drv::kEvSecName);
          cb(d, d + drv::kEvSecClass, name.bytes);
        }
      }
      return true;
    case ev::kEsco: {
      const UINT16 index = LoadU16Le(d);
      if (index < kScoIndexes)
        if (auto cb = g_escoCb[index].load()) cb(d[2], d + 3);
      return true;
    }
    case ev::kAuthorizationRequest:
    case ev::kPinRequest:
    case ev::kAuthenticationComplete:
    case ev::kSecurityEntry5:
    case ev::kSecurityEntry8:
    case ev::kSecurityEntry9:
    case ev::kSecurityEntry10:
      DispatchSecurity(code, d);
      return true;
    default:
      // Link, SCO and profile events.
      return btm_if_dispatch_link_event(code, d);
  }
}

DWORD BTM_ReaderThread(LPVOID) {
  bool own = false;
  HANDLE h = OpenReaderHandle(&own);
  if (h == INVALID_HANDLE_VALUE) {
    TracePrintf(TRACE_TYPE_ERROR, "Unable to open KESTRA device...");
    return 1;
  }
  DWORD got = 0;
  UINT8 record[drv::kEventRecordSize];
  while (!bStackStopped) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    UINT8 id[4];
    StoreU32Le(id, static_cast<UINT32>(g_appId.load()));
    got = 0;
    if (!KestraIoctl(h, kestra::kEventRead, id, sizeof id, record, sizeof record, &got)) {
      TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - Read IOCtl failed, Code: %d", static_cast<int>(GetLastError()));
      break;
    }
    if (got == 0) {
      if (Detail()) TracePrintf(TRACE_TYPE_GENERIC, "BTM_IF - exiting reader thread: 1");
      break;
    }
    if (bStackStopped) {
      if (Detail()) TracePrintf(TRACE_TYPE_GENERIC, "BTM_IF - exiting reader thread: 2");
      break;
    }
    if (got < drv::kEventRecordSize) {  // a short record carries no event to trust
      TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - Read failed, Code: %d", static_cast<int>(got));
      break;
    }
    const UINT32 status = LoadU32Le(record);
    if (status == drv::kReadStatusNothing) continue;
    if (status != drv::kReadStatusEvent) {
      TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - Read failed, Code: %d", static_cast<int>(status));
      break;
    }
    const UINT32 code = LoadU32Le(record + 4);
    if (!Dispatch(code, record + drv::kEventDataOffset)) {
      TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - Unknown code: %d", static_cast<int>(code));
      Sleep(1000);
    }
  }
  if (own) CloseHandle(h);
  GKI_send_event(BTU_TASK, kNoConnectionsEvent);
  if (Detail())
    TracePrintf(TRACE_TYPE_GENERIC, "BTM_IF - Read Thread Exit  bStackStopped: %d ret_len: %d",
                static_cast<int>(bStackStopped.load()), static_cast<int>(got));
  BTM_IfDeregister();
  g_appId = -1;
  return 0;
}

DWORD TRACE_ReadThread(LPVOID) {
  bool own = false;
  HANDLE h = OpenReaderHandle(&own);
  if (h == INVALID_HANDLE_VALUE) {
    TracePrintf(TRACE_TYPE_ERROR, "Unable to open KESTRA device...");
    return 1;
  }
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "TRACE_IF - Read Thread Start");
  static_assert(drv::kTraceReadSize == TRACE_RECORD_BUFFER_SIZE);
  static thread_local BYTE buffer[drv::kTraceReadSize];
  while (!bStackStopped && g_traceCb.load()) {
    DWORD got = 0;
    if (!KestraIoctl(h, kestra::kTraceRead, nullptr, 0, buffer, sizeof buffer, &got)) {
      TracePrintf(TRACE_TYPE_ERROR, "Trace Error %d", static_cast<int>(GetLastError()));
      break;
    }
    if (got == 0) {
      TracePrintf(TRACE_TYPE_GENERIC, "TRACE_IF - Read thread terminating");
      break;
    }
    // Only a whole record goes on: its head claims no more than the read returned.
    if (got < TRACE_DATAGRAM_HEADER_SIZE || TraceRecordLength(buffer) > got) {
      TracePrintf(TRACE_TYPE_ERROR, "TRACE_IF - record of %d bytes dropped, read %d",
                  got < TRACE_DATAGRAM_HEADER_SIZE ? 0 : static_cast<int>(TraceRecordLength(buffer)),
                  static_cast<int>(got));
      continue;
    }
    if (auto cb = g_traceCb.load()) cb(buffer);
  }
  if (own) CloseHandle(h);
  TracePrintf(TRACE_TYPE_GENERIC, "TRACE_IF - Read Thread Exit");
  return 0;
}

// Waits for a thread of a slot to end and closes its handle; true when none runs any more.
bool JoinSlot(std::atomic<HANDLE>& slot, DWORD timeout) {
  HANDLE thread = slot.load();
  if (!thread) return true;
  if (WaitForSingleObject(thread, timeout) != WAIT_OBJECT_0) return false;
  if (slot.compare_exchange_strong(thread, nullptr)) CloseHandle(thread);
  return true;
}

// The Windows-stack inquiry's reports: its inquiry database records (repetition mode 1, name
// state 2) to the inquiry-database callback, its end to the stored inquiry-complete callback.
void MsInquiryDatabaseSink(const UINT8* data, UINT32 length) {
  constexpr UINT32 kNameOffset = 12;
  if (length < kNameOffset || data[11] > length - kNameOffset) return;
  auto cb = g_inqDbCb.load();
  if (!cb) return;
  UINT8 record[BTM_INQ_DB_RECORD_SIZE];
  BuildInqDbRecord(data + 1, data + 7, data + kNameOffset, data[11], record);
  record[6] = 1;
  record[BTM_INQ_DB_NAME_STATE] = 2;
  cb(record, data[0]);
}

void MsInquiryCompleteSink(const tMS_INQ_CMPL& ms) {
  tBTM_INQUIRY_CMPL complete;
  complete.status = ms.status;
  complete.num_resp = ms.numResponses;
  btm_if_inquiry_complete(complete);
}

bool OwnRadioUp() { return BTM_IsMvltDeviceUp() != FALSE; }

// Wherever the device manager is linked, the radio mode and the Windows-stack inquiry reach it.
[[maybe_unused]] const bool g_hooksInstalled = (BTM_InstallMsAdapterHooks(), true);

}  // namespace

void BTM_InstallMsAdapterHooks() {
  BTM_SetMvltDeviceUpProbe(&OwnRadioUp);
  MsSetInquirySinks(&MsInquiryDatabaseSink, &MsInquiryCompleteSink);
}

BOOL BTM_IfRegister(UINT8 start) {
  if (g_appId >= 0) return TRUE;
  if (BTM_IsMsDevice()) return TRUE;
  bStackStopped = FALSE;
  if (hKestraDevice.load() == INVALID_HANDLE_VALUE) hKestraDevice = KestraOpen();
  g_rdiCb[0] = nullptr;
  g_rdiCb[1] = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_secLock);
    g_secTable = tBTM_APPL_INFO{};
  }
  if (!start) return TRUE;
  UINT8 out[drv::kResultBlockSize] = {};
  DWORD got = 0;
  if (!KestraIoctl(hKestraDevice, kestra::kRegister, nullptr, 0, out, sizeof out, &got)) {
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - IOCTL_BTM_REGISTER failed, Code: %d", static_cast<int>(GetLastError()));
    return FALSE;
  }
  const UINT32 id = LoadU32Le(out + 2);
  if (got < 6 || id > drv::kMaxApplicationId) {
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - IOCTL_BTM_REGISTER failed");
    return FALSE;
  }
  g_deregistered = false;
  g_appId = static_cast<INT32>(id);
  JoinSlot(g_readerThread, 0);  // a reader that ended on its own
  HANDLE thread = CreateThread(nullptr, 0, BTM_ReaderThread, nullptr, 0, nullptr);
  if (!thread) {
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - Thread creation failed, Code: %d", static_cast<int>(GetLastError()));
    return FALSE;
  }
  g_readerThread = thread;
  return TRUE;
}

void BTM_IfDeregister() {
  if (BTM_IsMsDevice()) {
    g_deregistered = true;
    return;
  }
  const HANDLE h = hKestraDevice.load();
  if (h == INVALID_HANDLE_VALUE || g_deregistered.exchange(true)) return;
  UINT8 in[4];
  StoreU32Le(in, static_cast<UINT32>(g_appId.load()));
  UINT8 out[drv::kResultBlockSize];
  KestraIoctl(h, kestra::kDeregister, in, sizeof in, out, sizeof out, nullptr);
}

void btm_if_set_mask_bits(UINT32 bits, bool on) { SetBits(bits, on); }

UINT32 BTM_GetReadMask() {
  bool esco = false;
  for (auto& cb : g_escoCb) esco = esco || cb.load() != nullptr;
  return g_mask | (esco ? kEscoBits : 0);
}

BOOL BTM_SetReadMask() {
  if (BTM_IsMsDevice()) return TRUE;
  UINT8 in[8];
  StoreU32Le(in, static_cast<UINT32>(g_appId.load()));
  StoreU32Le(in + 4, BTM_GetReadMask());
  UINT8 out[drv::kResultBlockSize];
  if (!KestraIoctl(hKestraDevice, kestra::kSetReadMask, in, sizeof in, out, sizeof out, nullptr)) {
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - IOCTL_BTM_SET_READ_MASK failed, Code: %d",
                static_cast<int>(GetLastError()));
    return FALSE;
  }
  return TRUE;
}

INT32 BTM_GetApplicationId() { return g_appId; }

tBTM_DEV_STATUS_CB BTM_RegisterDevStatusCallback(tBTM_DEV_STATUS_CB cb) {
  tBTM_DEV_STATUS_CB previous = g_devStatusCb;
  if (cb) g_devStatusCb = cb;
  SetBits(kDevStatusBits, cb != nullptr);
  BTM_SetReadMask();
  return previous;
}

UINT8 BTM_RegisterAclDbCallback(tBTM_ACL_DB_CB cb) {
  if (cb && g_aclDbCb.load()) return 2;
  g_aclDbCb = cb;
  SetBits(1u << ev::kAclDatabase, cb != nullptr);
  BTM_SetReadMask();
  return 0;
}

UINT8 BTM_RegisterInqDbCallback(tBTM_INQ_DB_CB cb) {
  if (cb && g_inqDbCb.load()) return 2;
  g_inqDbCb = cb;
  SetBits(1u << ev::kInquiryDatabase, cb != nullptr);
  BTM_SetReadMask();
  return 0;
}

BOOL BTM_SecRegister(const tBTM_APPL_INFO* table) {
  {
    std::lock_guard<std::mutex> guard(g_secLock);
    g_secTable = table ? *table : tBTM_APPL_INFO{};
  }
  SetBits(0x1B00, table != nullptr);
  if (Detail()) TracePrintf(TRACE_TYPE_GENERIC, "BTM_Sec: application registered");
  BTM_SetReadMask();
  return TRUE;
}

BOOL BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CB cb) {
  g_linkKeyCb = cb;
  SetBits(1u << ev::kLinkKey, cb != nullptr);
  TracePrintf(TRACE_TYPE_GENERIC, "BTM_SecRegisterLinkKeyNotificationCallback: application registered");
  BTM_SetReadMask();
  return TRUE;
}

BOOL BTM_RegisterRemoteDevInfoCallback(tBTM_RDI_CB cb) {
  for (auto& slot : g_rdiCb) {
    tBTM_RDI_CB empty = nullptr;
    if (!slot.compare_exchange_strong(empty, cb)) continue;
    if (!(g_mask & (1u << ev::kRemoteDeviceInfo))) {
      SetBits(1u << ev::kRemoteDeviceInfo, true);
      BTM_SetReadMask();
    }
    return TRUE;
  }
  return FALSE;
}

UINT8 BTM_EScoRegEvents(UINT16 sco_index, tBTM_ESCO_CB cb) {
  if (sco_index >= kScoIndexes) return BTM_ILLEGAL_VALUE;
  g_escoCb[sco_index] = cb;
  BTM_SetReadMask();
  UINT8 block[drv::kEscoBlockSize] = {};
  platform::bytes::StoreU16Le(block, sco_index);
  block[24] = cb ? 0 : 1;
  UINT16 status = 0;
  if (!btm::Command(kestra::kEscoRegEvents, block, sizeof block, "BTM_IF - IOCTL_BTM_ESCO_REG_EVENTS failed, Code: %d",
                    &status))
    return BTM_NO_RESOURCES;
  if (status != 0)
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - IOCTL_BTM_ESCO_REG_EVENTS failed, ret:%d", static_cast<int>(status));
  return static_cast<UINT8>(status);
}

void btm_if_set_inquiry_callbacks(tBTM_INQ_RESULTS_CB results, tBTM_INQ_CMPL_CB complete) {
  g_inqCmplCb = complete;
  SetBits(1u << ev::kInquiryComplete, true);
  if (results) {
    g_inqResultsCb = results;
    SetBits(1u << ev::kInquiryResult, true);
  }
  BTM_SetReadMask();
}

bool btm_if_inquiry_complete_registered() { return g_inqCmplCb.load() != nullptr; }

void btm_if_inquiry_complete(const tBTM_INQUIRY_CMPL& complete) {
  tBTM_INQ_CMPL_CB cb = g_inqCmplCb.exchange(nullptr);
  if (!cb) return;
  if (!BTM_IsMsDevice()) {
    SetBits((1u << ev::kInquiryComplete) | (1u << ev::kInquiryResult), false);
    BTM_SetReadMask();
  }
  cb(&complete);
}

UINT8 BTM_NotifyAclDb(UINT8 state, const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name) {
  if (auto cb = g_aclDbCb.load()) cb(bd_addr, dev_class, bd_name, nullptr, state);
  return 1;
}

UINT8 BTM_NotifyInqDb(UINT8 argument, const UINT8* bd_addr, const UINT8* dev_class, const char* name) {
  UINT8 record[BTM_INQ_DB_RECORD_SIZE];
  const size_t length = name ? strnlen(name, 247) : 0;
  BuildInqDbRecord(bd_addr, dev_class, reinterpret_cast<const UINT8*>(name), static_cast<UINT8>(length), record);
  if (auto cb = g_inqDbCb.load()) cb(record, argument);
  return 1;
}

UINT8 BTM_GetIfTraceLevel() { return g_traceLevel; }
void BTM_SetIfTraceLevel(UINT8 level) { g_traceLevel = level; }

void TRACE_StartThread(tTRACE_RECORD_CB cb) {
  g_traceCb = cb;
  JoinSlot(g_traceThread, 0);
  if (cb && !g_traceThread.load()) {
    HANDLE thread = CreateThread(nullptr, 0, TRACE_ReadThread, nullptr, 0, nullptr);
    if (!thread)
      TracePrintf(TRACE_TYPE_ERROR, "TRACE_IF - TRACE Thread creation failed, Code: %d",
                  static_cast<int>(GetLastError()));
    g_traceThread = thread;
  } else if (!cb && g_traceThread.load()) {
    TRACE_Disable();
  }
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "TRACE_IF - TRACE Thread completed");
}

void TRACE_Disable() {
  const HANDLE h = hKestraDevice.load();
  if (h != INVALID_HANDLE_VALUE && !KestraIoctl(h, kestra::kTraceDisable, nullptr, 0, nullptr, 0, nullptr))
    TracePrintf(TRACE_TYPE_ERROR, "TRACE_IF - Disable IOCtl failed, Code: %d", static_cast<int>(GetLastError()));
  if (TraceInfoOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "TRACE_IF - TRACE Thread disabled");
}

void app_trace_if_set_protocol_flag(UINT32 flags) {
  g_protocolFlags = flags;
  const HANDLE h = hKestraDevice.load();
  if (h == INVALID_HANDLE_VALUE) return;
  const bool info = TraceInfoOn(TRACE_MODULE_BTCOM);
  if (info) TracePrintf(TRACE_TYPE_GENERIC, "Protocol Trace flag 0x%x", flags);
  UINT8 in[4];
  StoreU32Le(in, flags);
  if (!KestraIoctl(h, kestra::kTraceProtocolFlag, in, sizeof in, nullptr, 0, nullptr) && info)
    TracePrintf(TRACE_TYPE_ERROR, "TRACE_IF - app_trace_if_set_protocol_flag: IOCtl failed, Code: %d",
                static_cast<int>(GetLastError()));
  if (info) TracePrintf(TRACE_TYPE_GENERIC, "TRACE_IF - app_trace_if_set_protocol_flag: Value: %x", flags);
}

bool BTM_WaitReadersEnd(DWORD timeout) {
  const bool reader = JoinSlot(g_readerThread, timeout);
  const bool trace = JoinSlot(g_traceThread, timeout);
  return reader && trace;
}

namespace btm::testing {
void Reset() {
  ResetLinkEvents();
  g_appId = -1;
  g_deregistered = true;
  g_mask = 0;
  g_traceLevel = 5;
  g_devStatusCb = nullptr;
  g_aclDbCb = nullptr;
  g_inqDbCb = nullptr;
  g_inqCmplCb = nullptr;
  g_inqResultsCb = nullptr;
  g_linkKeyCb = nullptr;
  for (auto& slot : g_rdiCb) slot = nullptr;
  for (auto& slot : g_escoCb) slot = nullptr;
  std::lock_guard<std::mutex> guard(g_secLock);
  g_secTable = tBTM_APPL_INFO{};
}
}  // namespace btm::testing

}  // namespace tarnwell
