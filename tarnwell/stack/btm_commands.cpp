#include "tarnwell/stack/btm_commands.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/kernel/handles.h"
#include "tarnwell/stack/btm_driver_command.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

using platform::bytes::LoadU16Le;
using platform::bytes::StoreU16Le;
using platform::bytes::StoreU32Le;

// The radio's address and class as last read or set; any thread may ask, so they change under
// their own lock. BTM_ReadDeviceClass hands out the class's address, as its callers expect.
std::mutex g_localLock;
UINT8 g_localAddr[6] = {};
UINT8 g_localClass[3] = {};
tBTM_SEC_RECORD g_secRecords[BTM_SEC_MAX_RECORDS];
// The acceptor security of each RFCOMM server channel as last registered. The table above keeps one
// record per security id, so a second channel registered under the same id takes the record over;
// the channel registered first keeps its requirement here, for its listener to read.
struct ScnSecurity {
  bool set = false;
  UINT16 flags = 0;
  UINT8 serviceId = 0;
};
constexpr UINT32 kMaxScn = 30;
std::mutex g_scnLock;
ScnSecurity g_scnSecurity[kMaxScn + 1];
std::atomic<UINT8> g_lastSecLevel{0};
std::once_flag g_presentOnce;
bool g_present = false;

bool Detail() { return BTM_GetIfTraceLevel() >= BT_TRACE_LEVEL_EVENT; }

using btm::Command;

// The device-state request on one handle; an up radio's address and class go to the cache.
bool MvltDeviceUpOn(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return false;
  UINT8 block[drv::kResultBlockSize] = {};
  DWORD got = 0;
  if (!KestraIoctl(h, kestra::kDeviceState, nullptr, 0, block, sizeof block, &got)) {
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - BTM_IsMvltDeviceUp IOCtl failed, Code: %d",
                static_cast<int>(GetLastError()));
    return false;
  }
  // A short answer carries no state: the radio counts as down.
  if (got < 259 || LoadU16Le(block) == 0) return false;
  std::lock_guard<std::mutex> guard(g_localLock);
  // Written only when they change, so that readers of the class see no write of the same value.
  if (std::memcmp(g_localAddr, block + 2, 6) != 0) std::memcpy(g_localAddr, block + 2, 6);
  if (std::memcmp(g_localClass, block + 256, 3) != 0) std::memcpy(g_localClass, block + 256, 3);
  return true;
}

// The shared driver handle, or while none is open one opened for the call (closed with the
// object): the shared handle is the stack's alone to open and close.
class CallHandle {
 public:
  CallHandle() : handle_(hKestraDevice.load()) {
    if (handle_ != INVALID_HANDLE_VALUE) return;
    handle_ = KestraOpen();
    own_ = handle_ != INVALID_HANDLE_VALUE;
  }
  ~CallHandle() {
    if (own_) CloseHandle(handle_);
  }
  CallHandle(const CallHandle&) = delete;
  CallHandle& operator=(const CallHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
  bool own_ = false;
};

}  // namespace

BOOL BTM_IsMvltDeviceUp() { return MvltDeviceUpOn(hKestraDevice.load()) ? TRUE : FALSE; }

BOOL BTM_IsDeviceUp() { return BTM_IsMsDevice() ? TRUE : BTM_IsMvltDeviceUp(); }

BOOL BTM_IsKernelDriverPresent() {
  std::call_once(g_presentOnce, [] {
    HANDLE h = KestraOpenDriver("\\\\.\\KESTRA", false);
    g_present = h != INVALID_HANDLE_VALUE;
    if (g_present) CloseHandle(h);
  });
  return g_present;
}

BOOL BTM_ReadLocalBdAddr(UINT8* bd_addr) {
  if (BTM_IsMsDevice()) {
    MsGetLocalAddress(bd_addr);
    return TRUE;
  }
  const CallHandle h;
  if (h.get() == INVALID_HANDLE_VALUE) return FALSE;
  if (!MvltDeviceUpOn(h.get())) return FALSE;
  std::lock_guard<std::mutex> guard(g_localLock);
  std::memcpy(bd_addr, g_localAddr, 6);
  return TRUE;
}

const UINT8* BTM_ReadDeviceClass() { return g_localClass; }

UINT8 BTM_SetDeviceClass(const UINT8* dev_class) {
  {
    std::lock_guard<std::mutex> guard(g_localLock);
    if (std::memcmp(dev_class, g_localClass, 3) == 0) return BTM_SUCCESS;
    std::memcpy(g_localClass, dev_class, 3);
  }
  if (BTM_IsMsDevice()) return BTM_SUCCESS;
  UINT16 status = 0;
  if (!Command(kestra::kSetClass, dev_class, 3, "BTM_IF - IOCTL_BTM_SET_DEV_CLASS failed, Code: %d", &status))
    return BTM_NO_RESOURCES;
  return static_cast<UINT8>(status);
}

UINT8 BTM_SetLocalDeviceName(const char* name) {
  if (!name || !*name) return BTM_ILLEGAL_VALUE;
  const size_t length = strnlen(name, drv::kBdNameSize + 1);
  if (length > drv::kBdNameSize) return BTM_ILLEGAL_VALUE;
  UINT16 status = 0;
  if (!Command(kestra::kSetName, name, static_cast<DWORD>(length + 1),
               "BTM_IF - IOCTL_BTM_SET_LOCAL_NAME failed, Code: %d", &status))
    return BTM_NO_RESOURCES;
  return static_cast<UINT8>(status);
}

void BTM_SetSecurityMode(UINT8 mode) {
  Command(kestra::kSecurityMode, &mode, 1, "BTM_IF - BTM_SetSecurityMode IOCtl failed, Code: %d");
}

BOOL BTM_SetPinType(UINT8 pin_type, const UINT8* pin, UINT8 pin_len) {
  if (pin_len > drv::kPinSize || (pin_len && !pin)) return FALSE;
  UINT8 block[drv::kPinTypeBlockSize] = {};
  block[0] = pin_type;
  block[1] = pin_len;
  if (pin_len) std::memcpy(block + 2, pin, pin_len);
  return Command(kestra::kPinType, block, sizeof block, "BTM_IF - BTM_SetPinType IOCtl failed, Code: %d");
}

BOOL BTM_SetSecurityLevel(UINT8 is_originator, const char* service_name, UINT8 service_id, UINT16 level, UINT16 psm,
                          UINT32 mx_proto_id, UINT32 mx_chan_id) {
  if (service_id >= BTM_SEC_MAX_RECORDS) return FALSE;
  tBTM_SEC_RECORD& record = g_secRecords[service_id];
  record.psm = psm;
  record.service_id = service_id;
  record.mx_proto_id = mx_proto_id;
  const char* name = service_name ? service_name : "";
  char* field = is_originator ? record.orig_service_name : record.term_service_name;
  std::memset(field, 0, 101);
  std::memcpy(field, name, strnlen(name, 100));
  if (is_originator) {
    record.orig_mx_chan_id = mx_chan_id;
    record.security_flags &= ~0x38;
  } else {
    record.term_mx_chan_id = mx_chan_id;
    record.security_flags &= ~0x07;
  }
  record.security_flags |= (level & 0xFF) | 0x80;
  g_lastSecLevel = static_cast<UINT8>(record.security_flags);
  if (!is_originator && psm == 3 && mx_proto_id == 3 && mx_chan_id >= 1 && mx_chan_id <= kMaxScn) {
    std::lock_guard<std::mutex> guard(g_scnLock);
    g_scnSecurity[mx_chan_id] = {true, record.security_flags, service_id};
  }
  if (Detail()) {
    TracePrintf(TRACE_TYPE_GENERIC,
                "BTM_SetSecurityLevel name: %s Orig: %d ID: %d PSM: 0x%x  mx_proto_id: %d  mx_chan_id: %d", field,
                is_originator, service_id, psm, static_cast<int>(mx_proto_id), static_cast<int>(mx_chan_id));
    TracePrintf(TRACE_TYPE_GENERIC, "BTM_SetSecurityLevel sec_level: 0x%x", level);
  }
  if (BTM_IsMsDevice()) return TRUE;
  UINT8 block[drv::kSecurityLevelBlockSize] = {};
  std::memcpy(block, field, 100);
  StoreU32Le(block + 100, service_id);
  block[104] = is_originator;
  StoreU16Le(block + 105, level);
  StoreU16Le(block + 107, psm);
  StoreU32Le(block + 109, mx_proto_id);
  StoreU32Le(block + 113, mx_chan_id);
  UINT16 status = 0;
  if (!Command(kestra::kSecurityLevel, block, sizeof block, "BTM_IF - BTM_SetSecurityLevel IOCtl failed, Code: %d",
               &status))
    return FALSE;
  return status == 0;
}

const tBTM_SEC_RECORD* btm_sec_find_record(UINT8 is_originator, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  for (const auto& record : g_secRecords) {
    if (!(record.security_flags & 0x80) || record.psm != psm || record.mx_proto_id != mx_proto_id) continue;
    if ((is_originator ? record.orig_mx_chan_id : record.term_mx_chan_id) == mx_chan_id) return &record;
  }
  return nullptr;
}

UINT8 BTM_FindFreeSecurityId() {
  for (int id = BTM_SEC_MAX_RECORDS - 1; id > 0; --id)
    if (!(g_secRecords[id].security_flags & 0x80)) return static_cast<UINT8>(id);
  return 0;
}

BOOL BTM_ReadScnSecurity(UINT32 scn, UINT16* flags, UINT8* service_id) {
  if (scn >= 1 && scn <= kMaxScn) {
    std::lock_guard<std::mutex> guard(g_scnLock);
    if (const ScnSecurity& entry = g_scnSecurity[scn]; entry.set) {
      *flags = entry.flags;
      *service_id = entry.serviceId;
      return TRUE;
    }
  }
  const tBTM_SEC_RECORD* record = btm_sec_find_record(0, 3, 3, scn);
  if (!record) return FALSE;
  *flags = record->security_flags;
  *service_id = record->service_id;
  return TRUE;
}

void btm_ForgetScnSecurity(UINT32 scn) {
  if (scn < 1 || scn > kMaxScn) return;
  std::lock_guard<std::mutex> guard(g_scnLock);
  g_scnSecurity[scn] = ScnSecurity{};
}

UINT8 BTM_GetLastSecurityLevel() { return g_lastSecLevel; }

BOOL BTM_PINCodeReply(const UINT8* bd_addr, UINT8 result, UINT8 pin_len, const UINT8* pin, UINT32 trusted_mask0,
                      UINT32 trusted_mask1) {
  if (pin_len > drv::kPinSize || (pin_len && !pin)) return FALSE;
  UINT8 block[drv::kPinReplyBlockSize] = {};
  std::memcpy(block, bd_addr, 6);
  block[6] = result;
  block[7] = pin_len;
  if (pin_len) std::memcpy(block + 8, pin, pin_len);
  StoreU32Le(block + 24, trusted_mask0);
  StoreU32Le(block + 28, trusted_mask1);
  return Command(kestra::kPinReply, block, sizeof block, "BTM_IF - BTM_PINCodeReply IOCtl failed, Code: %d");
}

BOOL BTM_DeviceAuthorized(const UINT8* bd_addr, UINT8 result, UINT32 trusted_mask0, UINT32 trusted_mask1) {
  UINT8 block[drv::kAuthorizedBlockSize] = {};
  std::memcpy(block, bd_addr, 6);
  block[6] = result;
  StoreU32Le(block + 7, trusted_mask0);
  StoreU32Le(block + 11, trusted_mask1);
  return Command(kestra::kAuthorized, block, sizeof block, "BTM_IF - BTM_DeviceAuthorized IOCtl failed, Code: %d");
}

BOOL btm_is_remname_active() {
  if (BTM_IsMsDevice()) return FALSE;
  UINT8 in = 0;
  UINT16 status = 0;
  if (!Command(kestra::kRemoteNameActive, &in, 1, "BTM_IF - btm_is_remname_active IOCtl failed, Code: %d", &status))
    return FALSE;
  return status == 1;
}

UINT8 BTM_SecBond(const UINT8* bd_addr, UINT8 pin_len, const UINT8* pin, const UINT32* trusted_mask) {
  if (pin_len > drv::kPinSize || (pin_len && !pin)) return BTM_ILLEGAL_VALUE;
  for (int i = 0; i < 610; ++i) {
    if (!BTM_IsDeviceUp()) return BTM_NO_RADIO;
    if (!btm_is_remname_active()) break;
    Sleep(100);
  }
  if (BTM_IsMsDevice()) return BTM_SUCCESS;
  UINT8 block[drv::kBondBlockSize] = {};
  std::memcpy(block, bd_addr, 6);
  block[6] = pin_len;
  if (pin_len) std::memcpy(block + 7, pin, pin_len);
  if (trusted_mask) {
    StoreU32Le(block + 23, trusted_mask[0]);
    StoreU32Le(block + 27, trusted_mask[1]);
  }
  return Command(kestra::kBond, block, sizeof block, "BTM_IF - BTM_SecBond IOCtl failed, Code: %d")
             ? BTM_CMD_STARTED
             : BTM_DRIVER_FAILED;
}

UINT8 BTM_AddDevice(const UINT8* bd_addr, const UINT8* dev_class, const UINT8* bd_name, const UINT8* features,
                    const UINT32* trusted_mask, const UINT8* link_key) {
  const CallHandle h;
  if (h.get() == INVALID_HANDLE_VALUE) return 0;
  UINT8 block[drv::kAddDeviceBlockSize] = {};
  std::memcpy(block, bd_addr, 6);
  std::memcpy(block + 6, dev_class, 3);
  if (bd_name) std::memcpy(block + 9, bd_name, strnlen(reinterpret_cast<const char*>(bd_name), drv::kBdNameSize));
  if (features) std::memcpy(block + 257, features, 8);
  if (trusted_mask) {
    StoreU32Le(block + 265, trusted_mask[0]);
    StoreU32Le(block + 269, trusted_mask[1]);
  }
  if (link_key) std::memcpy(block + 273, link_key, drv::kLinkKeySize);
  UINT8 out[drv::kResultBlockSize];
  const BOOL ok = KestraIoctl(h.get(), kestra::kAddDevice, block, sizeof block, out, sizeof out, nullptr);
  if (!ok)
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - BTM_AddDevice IOCtl failed, Code: %d", static_cast<int>(GetLastError()));
  return static_cast<UINT8>(ok ? 1 : 0);
}

UINT8 BTM_UnpairDevice(const UINT8* bd_addr) {
  return Command(kestra::kUnpair, bd_addr, 6, "BTM_IF - BTM_UnpairDevice IOCtl failed, Code: %d") ? 1
                                                                                                  : BTM_DRIVER_FAILED;
}

UINT8 BTM_StartInquiry(const tBTM_INQ_PARMS* parms, tBTM_INQ_RESULTS_CB results, tBTM_INQ_CMPL_CB complete) {
  if (BTM_IsMsDevice()) {
    btm_if_set_inquiry_callbacks(nullptr, complete);
    tMS_INQ_PARMS ms;
    ms.mode = parms->mode;
    ms.duration = parms->duration;
    ms.maxResponses = parms->max_resp;
    ms.filterType = parms->filter_cond_type;
    return MsStartInquiryThread(ms) ? BTM_SUCCESS : 3;
  }
  UINT8 block[drv::kInquiryBlockSize] = {};
  block[6] = parms->mode;
  block[7] = parms->duration;
  block[8] = parms->max_resp;
  block[9] = parms->filter_cond_type;
  std::memcpy(block + 10, parms->filter_cond, 3);
  std::memcpy(block + 13, parms->filter_cond + 3, 3);
  std::memcpy(block + 16, parms->filter_cond, 6);
  block[22] = results ? 1 : 0;
  UINT16 status = 0;
  if (!Command(kestra::kStartInquiry, block, sizeof block, "BTM_IF - BTM_StartInquiry IOCtl failed, Code: %d",
               &status))
    return BTM_DRIVER_FAILED;
  if (status == BTM_SUCCESS || status == BTM_CMD_STARTED ||
      (status == BTM_BUSY && !btm_if_inquiry_complete_registered()))
    btm_if_set_inquiry_callbacks(results, complete);
  return static_cast<UINT8>(status);
}

UINT8 BTM_CancelInquiry() {
  MsCancelInquiry();
  if (hKestraDevice.load() == INVALID_HANDLE_VALUE) return BTM_SUCCESS;
  UINT8 in = 0;
  UINT16 status = 0;
  if (!Command(kestra::kCancelInquiry, &in, 1, "BTM_IF - BTM_CancelInquiry IOCtl failed, Code: %d", &status))
    return BTM_DRIVER_FAILED;
  return static_cast<UINT8>(status);
}

namespace btm::testing {
void ResetCommands() {
  std::fill(std::begin(g_secRecords), std::end(g_secRecords), tBTM_SEC_RECORD{});
  {
    std::lock_guard<std::mutex> guard(g_scnLock);
    std::fill(std::begin(g_scnSecurity), std::end(g_scnSecurity), ScnSecurity{});
  }
  {
    std::lock_guard<std::mutex> guard(g_localLock);
    std::memset(g_localAddr, 0, 6);
    std::memset(g_localClass, 0, 3);
  }
  g_lastSecLevel = 0;
}
}  // namespace btm::testing

}  // namespace tarnwell
