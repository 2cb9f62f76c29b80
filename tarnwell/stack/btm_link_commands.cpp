/*
 * Packs link requests (packet types, sniff, park, role, supervision, SCO and eSCO, LAN and PAN)
 * into zeroed little-endian byte blocks and sends them to the kernel driver on the shared handle.
 * Most go through Command, whose result block starts with a 16-bit status and carries any further
 * answer from byte 2. When BTM_IsMsDevice() holds, some functions answer locally, while cancelling
 * sniff and setting eSCO parameters go to the AV add-on driver on a short-lived handle. SCO links
 * then live in ms_sco control blocks. The SCO index ties creation to later calls: its range tells
 * BTM_RemoveSco and BTM_ReadScoBdAddr which of the two paths owns the link.
 */
#include "tarnwell/stack/btm_link_commands.h"

#include <cstring>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/kernel/handles.h"
#include "tarnwell/stack/btm_driver_command.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

using btm::Command;
using platform::bytes::LoadU16Le;
using platform::bytes::LoadU32Le;
using platform::bytes::StoreU16Le;
using platform::bytes::StoreU32Le;

// SCO indexes 0 to 2 belong to the kernel driver; the ms_sco blocks are numbered from
// MS_SCO_FIRST_INDEX. Creation, removal and the address lookup must agree on this split.
constexpr int kDriverScoIndexes = 3;
constexpr int kStartRetries = 10;
constexpr DWORD kStartRetryMs = 500;
constexpr UINT16 kMsEscoPacketTypes = 0x3F;

// Backs the pointer that BTM_ReadScoBdAddr returns. It is shared by all callers without a lock,
// and a later successful lookup overwrites it.
UINT8 g_scoBdAddr[6] = {};

bool LinkTraceOn(UINT8 level) { return BTM_GetIfTraceLevel() >= level; }

bool NoDriver() { return hKestraDevice.load() == INVALID_HANDLE_VALUE; }

// A command whose answer is its status: 9 when the call fails.
UINT8 StatusCommand(DWORD function, const void* in, DWORD inSize, const char* failText) {
  // The driver's status is 16 bits wide and only its low byte is returned. A failed call gives 9,
  // which keeps it apart from the 6 that some callers return when no handle is open.
  UINT16 status = 0;
  if (!Command(function, in, inSize, failText, &status)) return BTM_DRIVER_FAILED;
  return static_cast<UINT8>(status);
}

// One request to the AV add-on driver on a handle opened for it; false after the failure trace.
bool AddOnRequest(DWORD code, const void* in, DWORD inSize, const char* openFailText, const char* failText) {
  // The handle lives for this one request, so the function does not depend on hKestraDevice being
  // open.
  HANDLE h = KestraOpenDriver("\\\\.\\ZYNAVDT", false);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    TracePrintf(TRACE_TYPE_ERROR, openFailText, static_cast<unsigned>(error));
    return false;
  }
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(h, code, const_cast<void*>(in), inSize, nullptr, 0, &got, nullptr);
  // The error is read before CloseHandle, which may overwrite the thread's last error. It means
  // something only when ok is false.
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) TracePrintf(TRACE_TYPE_ERROR, failText, static_cast<int>(error), static_cast<unsigned>(error));
  return ok != FALSE;
}

// Fills 15 bytes: bandwidths at 0 and 4, latency at 8, voice format at 10, packet types at 12 and
// retransmission effort at 14. Callers pass block + 3, so the fields land in bytes 3 to 17 of the
// driver's eSCO block.
void PutEscoParams(UINT8* p, const tBTM_ESCO_PARAMS& params) {
  StoreU32Le(p, params.tx_bw);
  StoreU32Le(p + 4, params.rx_bw);
  StoreU16Le(p + 8, params.max_latency);
  StoreU16Le(p + 10, params.voice_contfmt);
  StoreU16Le(p + 12, params.packet_types);
  p[14] = params.retrans_effort;
}

// Creates a SCO link through the ms_sco blocks. A reader thread that never starts is reported by
// the return value, with *p_sco_inx left alone. A failed connect returns success with the index
// set to BTM_SCO_ANY_INDEX, and an originator hears of the failure through disc_cb.
UINT8 CreateMsSco(const UINT8* bd_addr, UINT8 is_orig, UINT16* p_sco_inx, tBTM_SCO_CB conn_cb,
                  tBTM_SCO_CB disc_cb) {
  static const UINT8 kAny[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (std::memcmp(bd_addr, kAny, 6) == 0) {
    if (LinkTraceOn(BT_TRACE_LEVEL_WARNING)) TracePrintf(TRACE_TYPE_GENERIC, "BTM_CreateSco: fake \"any\" BD_ADDR");
    // The all-0xFF address names no peer, so no channel is opened. The callbacks and the caller's
    // index pointer are handed over instead, so p_sco_inx may have to outlive this call.
    ms_sco_set_any(tMS_SCO_ANY{conn_cb, disc_cb, p_sco_inx});
    if (p_sco_inx) *p_sco_inx = BTM_SCO_ANY_INDEX;
    return BTM_SUCCESS;
  }
  int attempt = 1;
  while (!ms_sco_read_thread_start(bd_addr)) {
    // The comparison uses the count before the increment: the tenth failure returns at once, after
    // nine sleeps of 500 ms. A caller can therefore be blocked here for about 4.5 seconds.
    if (attempt++ == kStartRetries) {
      TracePrintf(TRACE_TYPE_ERROR, "BTM_CreateSco: ms_sco_read_thread_start failed");
      return BTM_NO_RESOURCES;
    }
    TracePrintf(TRACE_TYPE_ERROR, "BTM_CreateSco: ms_sco_read_thread_start failed. retry after 0.5 sec delay");
    Sleep(kStartRetryMs);
  }
  tMS_SCO_CB* block = ms_sco_connect(bd_addr, is_orig, conn_cb, disc_cb);
  if (!block) {
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - BTM_CreateSco connect failed");
    if (p_sco_inx) *p_sco_inx = BTM_SCO_ANY_INDEX;
    if (is_orig && disc_cb) disc_cb(BTM_NO_RESOURCES);
    return BTM_SUCCESS;
  }
  // BTM_RemoveSco and BTM_ReadScoBdAddr subtract the same offset to get back to the block number.
  if (p_sco_inx) *p_sco_inx = static_cast<UINT16>(ms_sco_block_number(block) + MS_SCO_FIRST_INDEX);
  return BTM_SUCCESS;
}

}  // namespace

UINT8 BTM_SetPacketTypes(const UINT8* bd_addr, UINT16 packet_types) {
  // Without an open driver handle the request is refused with 6 before bd_addr is read.
  if (NoDriver()) return BTM_NO_RESOURCES;
  UINT8 block[drv::kPacketTypesBlockSize] = {};
  std::memcpy(block, bd_addr, 6);
  StoreU16Le(block + 6, packet_types);
  return StatusCommand(kestra::kPacketTypes, block, sizeof block, "BTM_IF - BTM_SetPacketTypes IOCtl failed, Code: %d");
}

UINT8 BTM_SetSniffMode(const UINT8* bd_addr, UINT16 max_interval, UINT16 min_interval, UINT16 attempt,
                       UINT16 timeout) {
  if (NoDriver()) return BTM_NO_RESOURCES;
  UINT8 block[drv::kSniffBlockSize] = {};
  // Layout: address in bytes 0 to 5, then four 16-bit values at 6, 8, 10 and 12, with the maximum
  // interval ahead of the minimum.
  std::memcpy(block, bd_addr, 6);
  StoreU16Le(block + 6, max_interval);
  StoreU16Le(block + 8, min_interval);
  StoreU16Le(block + 10, attempt);
  StoreU16Le(block + 12, timeout);
  return StatusCommand(kestra::kSniffMode, block, sizeof block, "BTM_IF - BTM_SetSniffMode IOCtl failed, Code: %d");
}

UINT8 BTM_CancelSniffMode(const UINT8* bd_addr) {
  if (BTM_IsMsDevice()) {
    if (LinkTraceOn(BT_TRACE_LEVEL_DEBUG)) TracePrintf(TRACE_TYPE_GENERIC, "BTM_CancelSniffMode");
    return AddOnRequest(ZYNAVDT_CANCEL_SNIFF, bd_addr, 6, "***** BTM_CancelSniffMode: CreateFile failed. error=0x%x",
                        "***** BTM_CancelSniffMode: ZYNAVDT_CANCEL_SNIFF  failed, GetLastError = %d (0x%x)")
               ? BTM_SUCCESS
               : BTM_NO_RESOURCES;
  }
  if (NoDriver()) return BTM_NO_RESOURCES;
  return StatusCommand(kestra::kCancelSniff, bd_addr, 6, "BTM_IF - BTM_CancelSniffMode IOCtl failed, Code: %d");
}

UINT8 BTM_CancelParkMode(const UINT8* bd_addr) {
  return StatusCommand(kestra::kCancelPark, bd_addr, 6, "BTM_IF - BTM_CancelParkMode IOCtl failed, Code: %d");
}

UINT8 BTM_ReadAclMode(const UINT8* bd_addr, UINT8* mode) {
  if (BTM_IsMsDevice()) {
    // *mode is written only for a connected device. Otherwise it keeps the caller's value although
    // the call returns success, so callers should set it beforehand.
    if (MsIsDeviceConnected(bd_addr)) *mode = 0;
    return BTM_SUCCESS;
  }
  UINT8 result[drv::kResultBlockSize] = {};
  UINT16 status = 0;
  if (!Command(kestra::kReadAclMode, bd_addr, 6, "BTM_IF - BTM_ReadAclMode IOCtl failed, Code: %d", &status, result))
    return BTM_DRIVER_FAILED;
  // The mode byte follows the 16-bit status and is passed on only when that status is 0.
  if (status == BTM_SUCCESS) *mode = result[2];
  return static_cast<UINT8>(status);
}

BOOL BTM_IsAclConnectionUp(const UINT8* bd_addr) {
  // A missing driver and a failed call both read as "not connected"; the caller cannot tell them
  // apart from a link that is down.
  if (!BTM_IsKernelDriverPresent()) return FALSE;
  UINT8 result[drv::kResultBlockSize] = {};
  if (!Command(kestra::kAclUp, bd_addr, 6, "BTM_IF - BTM_IsAclConnectionUp IOCtl failed, Code: %d", nullptr, result))
    return FALSE;
  return result[2] ? TRUE : FALSE;
}

UINT16 BTM_GetNumAclLinks() {
  if (!BTM_IsKernelDriverPresent()) return 0;
  // The handle is loaded once so that the failure trace names the very handle the request used,
  // even if the shared one changes meanwhile.
  const HANDLE h = hKestraDevice.load();
  UINT8 in = 0;
  UINT8 result[drv::kResultBlockSize] = {};
  DWORD got = 0;
  if (!KestraIoctl(h, kestra::kAclCount, &in, 1, result, sizeof result, &got)) {
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - BTM_GetNumAclLinks IOCtl failed, hDevice: %x  Code: %d",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(h)), static_cast<int>(GetLastError()));
    return 0;
  }
  return LoadU16Le(result + 2);
}

// Blocks until the driver answers, and cb runs inside this call before it returns, so a caller
// must not hold anything that the callback needs.
UINT8 BTM_SwitchRole(const UINT8* bd_addr, UINT8 new_role, tBTM_SWITCH_ROLE_CB cb) {
  UINT8 block[drv::kSwitchRoleBlockSize] = {};
  std::memcpy(block, bd_addr, 6);
  block[6] = new_role;
  UINT8 result[drv::kResultBlockSize] = {};
  // The driver answers once the switch is over: its result is the outcome the callback hears, a
  // failed call is reported as such.
  if (!Command(kestra::kSwitchRole, block, sizeof block, "BTM_IF - BTM_SwitchRole IOCtl failed, Code: %d", nullptr,
               result)) {
    if (cb) cb(BTM_DRIVER_FAILED);
    return 0;
  }
  if (cb) cb(result[0]);
  return result[0];
}

UINT8 BTM_SetLinkSuperTout(const UINT8* bd_addr, UINT16 timeout) {
  // Nothing is sent on this path; the timeout is ignored and the call reports success.
  if (BTM_IsMsDevice()) return BTM_SUCCESS;
  UINT8 block[drv::kSupervisionBlockSize] = {};
  std::memcpy(block, bd_addr, 6);
  StoreU16Le(block + 6, timeout);
  return StatusCommand(kestra::kSupervisionTimeout, block, sizeof block,
                       "BTM_IF - IOCTL_BTM_SET_LINK_SUPER failed, Code: %d");
}

BOOL BTM_ReadRSSI(const UINT8* bd_addr, INT8* rssi) {
  UINT8 value = 0;
  DWORD got = 0;
  // A call that succeeds but returns no byte counts as a failure too, so *rssi is never set from
  // the zero in value. The byte is read as signed: 0xF6 becomes -10.
  if (!KestraIoctl(hKestraDevice, kestra::kReadRssi, bd_addr, 6, &value, 1, &got) || got < 1) return FALSE;
  *rssi = static_cast<INT8>(value);
  return TRUE;
}

UINT8 BTM_CreateSco(const UINT8* bd_addr, UINT8 is_orig, UINT16 pkt_types, UINT16* p_sco_inx, tBTM_SCO_CB conn_cb,
                    tBTM_SCO_CB disc_cb) {
  // A null bd_addr becomes the all-0xFF address, which CreateMsSco treats as "any".
  UINT8 address[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (bd_addr) std::memcpy(address, bd_addr, 6);
  if (BTM_IsMsDevice()) return CreateMsSco(address, is_orig, p_sco_inx, conn_cb, disc_cb);
  UINT8 block[drv::kCreateScoBlockSize] = {};
  std::memcpy(block, address, 6);
  block[6] = is_orig;
  // The packet types start at the odd offset 7, straight after the is_orig byte, so they are
  // stored bytewise and not through a struct.
  StoreU16Le(block + 7, pkt_types);
  UINT8 result[drv::kResultBlockSize] = {};
  UINT16 status = 0;
  if (!Command(kestra::kCreateSco, block, sizeof block, "BTM_IF - BTM_CreateSco IOCtl failed, Code: %d", &status,
               result)) {
    // No link: the caller must not mistake the failure for a link at index 0.
    if (p_sco_inx) *p_sco_inx = BTM_SCO_ANY_INDEX;
    return BTM_NO_RESOURCES;
  }
  const UINT16 index = LoadU16Le(result + 2);
  // The callbacks are registered by index, so an index of 3 or more has no slot and is traced
  // instead. The index decides this, not the status; both still go back to the caller.
  if (index < kDriverScoIndexes)
    btm_if_set_sco_callbacks(index, conn_cb, disc_cb);
  else
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - BTM_CreateSco , Code: %d", static_cast<int>(status));
  if (p_sco_inx) *p_sco_inx = index;
  return static_cast<UINT8>(status);
}

// Attaches the callbacks to the control block for this address and, for an originator, asks the
// driver to open the channel. The block must exist already, as this function does not create one;
// CreateMsSco starts the reader thread first. Returns null when there is no block or the open
// fails.
tMS_SCO_CB* ms_sco_connect(const UINT8* bd_addr, UINT8 is_orig, tBTM_SCO_CB conn_cb, tBTM_SCO_CB disc_cb) {
  if (LinkTraceOn(BT_TRACE_LEVEL_DEBUG))
    TracePrintf(TRACE_TYPE_GENERIC, "ms_sco_connect is_orig=%d BD_ADDR %08x%04x", is_orig,
                static_cast<unsigned>(bd_addr[0] << 24 | bd_addr[1] << 16 | bd_addr[2] << 8 | bd_addr[3]),
                static_cast<unsigned>(bd_addr[4] << 8 | bd_addr[5]));
  tMS_SCO_CB* block = ms_sco_find(bd_addr);
  if (!block) {
    TracePrintf(TRACE_TYPE_ERROR, "ms_sco_connect: SCO control block doesn't exist");
    return nullptr;
  }
  // The callbacks are stored before the open request, so the block already holds them while the
  // driver is working on the channel.
  block->up_cb = conn_cb;
  block->down_cb = disc_cb;
  block->is_orig = is_orig;
  if (is_orig) {
    TracePrintf(TRACE_TYPE_GENERIC, "ms_sco_connect: about to open SCO channel");
    UINT8 address[8] = {};
    BdAddrToMs(bd_addr, address);
    DWORD got = 0;
    if (!DeviceIoControl(block->device, ZYNAVDT_SCO_OPEN_CHANNEL, address, sizeof address, nullptr, 0, &got,
                         nullptr)) {
      // Saved first, because the trace and ms_sco_delete may change the last error. After the
      // delete the block must not be used again, hence the null return.
      const DWORD error = GetLastError();
      TracePrintf(TRACE_TYPE_ERROR,
                  "***** ms_sco_connect: DeviceIoControl(ZYNAVDT_SCO_OPEN_CHANNEL)  failed, GetLastError = %d (0x%x)",
                  static_cast<int>(error), static_cast<unsigned>(error));
      ms_sco_delete(block, true);
      return nullptr;
    }
  }
  // An originator gets here once its open request has succeeded, the accepting side without any
  // request to the driver.
  block->state = 1;
  TracePrintf(TRACE_TYPE_GENERIC, "ms_sco_connect: exits");
  return block;
}

UINT8 BTM_RemoveSco(UINT16 sco_inx) {
  if (sco_inx < kDriverScoIndexes) {
    UINT8 in[2] = {};
    StoreU16Le(in, sco_inx);
    UINT8 result[drv::kResultBlockSize] = {};
    if (!Command(kestra::kRemoveSco, in, sizeof in, "BTM_IF - BTM_RemoveSco IOCtl failed, Code: %d", nullptr, result))
      return BTM_NO_RESOURCES;
    return result[0];
  }
  // Blocks on this path are numbered from 0, so the first index, MS_SCO_FIRST_INDEX, means block
  // 0.
  if (sco_inx < MS_SCO_FIRST_INDEX + MS_SCO_BLOCKS) {
    const int number = sco_inx - MS_SCO_FIRST_INDEX;
    if (LinkTraceOn(BT_TRACE_LEVEL_DEBUG))
      TracePrintf(TRACE_TYPE_GENERIC, "BTM_RemoveSco: about to call ms_sco_close_channel. SCO index %d", number);
    tMS_SCO_CB* block = ms_sco_block(number);
    ms_sco_close_channel(block);
    // The thread is stopped by address, from a local copy, so that call does not depend on the
    // block's memory staying valid. The channel is closed before its reader is stopped.
    BD_ADDR address;
    std::memcpy(address, block->bd_addr, 6);
    ms_sco_read_thread_stop(address);
    return 0;
  }
  // CreateMsSco hands out this index for the "any" address and after a failed connect. No channel
  // stands behind it, so there is nothing to close.
  if (sco_inx == BTM_SCO_ANY_INDEX) {
    if (LinkTraceOn(BT_TRACE_LEVEL_WARNING))
      TracePrintf(TRACE_TYPE_GENERIC, "BTM_RemoveSco: SCO is fake for \"any\" BD_ADDR");
    return 0;
  }
  TracePrintf(TRACE_TYPE_ERROR, "BTM_RemoveSco: too big SCO index %d", sco_inx - MS_SCO_FIRST_INDEX);
  return 0;
}

// Returns a pointer into a shared buffer, which callers must copy before the next lookup, or null
// when the driver call fails or the index lies past both ranges.
const UINT8* BTM_ReadScoBdAddr(UINT16 sco_inx) {
  if (sco_inx < kDriverScoIndexes) {
    UINT8 in[2] = {};
    StoreU16Le(in, sco_inx);
    UINT8 result[drv::kResultBlockSize] = {};
    if (!Command(kestra::kReadScoAddr, in, sizeof in, "BTM_IF - IOCTL_BTM_READ_SCO_BD_ADDR failed, Code: %d", nullptr,
                 result))
      return nullptr;
    std::memcpy(g_scoBdAddr, result + 2, 6);
    return g_scoBdAddr;
  }
  if (sco_inx < MS_SCO_FIRST_INDEX + MS_SCO_BLOCKS) {
    std::memcpy(g_scoBdAddr, ms_sco_block(sco_inx - MS_SCO_FIRST_INDEX)->bd_addr, 6);
    return g_scoBdAddr;
  }
  TracePrintf(TRACE_TYPE_ERROR, "BTM_RemoveSco: too big SCO index %d", sco_inx - MS_SCO_FIRST_INDEX);
  return nullptr;
}

UINT8 BTM_SetEScoMode(UINT8 sco_mode, const tBTM_ESCO_PARAMS* params) {
  if (!BTM_IsMsDevice()) {
    UINT8 block[drv::kEscoBlockSize] = {};
    // Bytes 0 and 1 stay zero here; BTM_EScoConnRsp puts the SCO index there in the same block
    // layout.
    block[2] = sco_mode;
    if (params) PutEscoParams(block + 3, *params);
    UINT16 status = 0;
    if (!Command(kestra::kSetEscoMode, block, sizeof block, "BTM_IF - IOCTL_BTM_SET_ESCO_MODE failed, Code: %d",
                 &status))
      return BTM_NO_RESOURCES;
    return static_cast<UINT8>(status);
  }
  if (LinkTraceOn(BT_TRACE_LEVEL_DEBUG)) TracePrintf(TRACE_TYPE_GENERIC, "BTM_SetEScoMode");
  UINT8 block[drv::zynavdt::kScoParametersBlockSize] = {};
  // Plain SCO uses fixed values and ignores params; the latency at byte 8 and the effort at byte
  // 16 stay zero.
  if (sco_mode == BTM_ESCO_MODE_SCO) {
    StoreU32Le(block, 8000);
    StoreU32Le(block + 4, 8000);
    StoreU16Le(block + 10, 4);
    StoreU16Le(block + 12, 0x60);
  } else if (sco_mode == BTM_ESCO_MODE_ESCO && params) {
    StoreU32Le(block, params->tx_bw);
    StoreU32Le(block + 4, params->rx_bw);
    StoreU16Le(block + 8, params->max_latency);
    // The add-on driver's block has packet types at 10 and voice format at 12, the reverse of
    // PutEscoParams, and a 32-bit effort at 16, so that helper cannot be used here. The mask keeps
    // the low six bits: 0x03C8 is sent as 0x08.
    StoreU16Le(block + 10, params->packet_types & kMsEscoPacketTypes);
    StoreU16Le(block + 12, params->voice_contfmt);
    StoreU32Le(block + 16, params->retrans_effort);
  } else {
    // eSCO mode without params also ends here, refused before the add-on driver is opened.
    TracePrintf(TRACE_TYPE_ERROR, "***** BTM_SetEScoMode: invalid sco_mode specified %u", sco_mode);
    return BTM_NO_RESOURCES;
  }
  return AddOnRequest(ZYNAVDT_SCO_SET_PARS, block, sizeof block, "***** BTM_SetEScoMode: CreateFile failed. error=0x%x",
                      "***** BTM_SetEScoMode: ZYNAVDT_SCO_SET_PARS  failed, GetLastError = %d (0x%x)")
             ? BTM_SUCCESS
             : BTM_NO_RESOURCES;
}

// Answers an incoming eSCO request. The status sits at byte 23, clear of the parameters in bytes 3
// to 17; with null params those stay zero and byte 25 is set to 1 instead. There is no return
// value, so a failed call shows up only in the trace.
void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_PARAMS* params) {
  UINT8 block[drv::kEscoBlockSize] = {};
  StoreU16Le(block, sco_inx);
  block[23] = hci_status;
  if (params)
    PutEscoParams(block + 3, *params);
  else
    block[25] = 1;
  Command(kestra::kEscoConnResponse, block, sizeof block, "BTM_IF - IOCTL_BTM_ESCO_CONN_RSP failed, Code: %d");
}

// The block is passed on as it is, so it must hold at least drv::kLanBlockSize bytes.
void BTM_LAPServiceStart(const UINT8* block) {
  if (!KestraIoctl(hKestraDevice, kestra::kLanStart, block, drv::kLanBlockSize, nullptr, 0, nullptr))
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - BTM_LAPServiceStart IOCtl failed, Code: %d",
                static_cast<int>(GetLastError()));
}

void BTM_LAPServiceStop() {
  if (!KestraIoctl(hKestraDevice, kestra::kLanStop, nullptr, 0, nullptr, 0, nullptr))
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - BTM_LAPServiceStop IOCtl failed, Code: %d",
                static_cast<int>(GetLastError()));
}

BOOL BTM_LAPConfigChanged(const UINT8* block) {
  if (KestraIoctl(hKestraDevice, kestra::kLanConfigChanged, block, drv::kLanBlockSize, nullptr, 0, nullptr))
    return TRUE;
  TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - BTM_LAPConfigChanged IOCtl failed, Code: %d",
              static_cast<int>(GetLastError()));
  return FALSE;
}

namespace {

constexpr UINT8 kPanConnect = 0;
constexpr UINT8 kPanDisconnect = 1;
constexpr UINT8 kPanStatistics = 2;
constexpr DWORD kPanUuidSize = 18;

// The PAN request; statistics come back in the 20-byte output.
bool PanRequest(const UINT8* block, UINT8* stats, const char* failText) {
  // Connect and disconnect pass null stats, which makes the output size 0 as well, so the driver
  // is never given a length without a buffer.
  if (KestraIoctl(hKestraDevice, kestra::kPan, block, drv::kPanBlockSize, stats, stats ? drv::kPanStatsSize : 0,
                  nullptr))
    return true;
  TracePrintf(TRACE_TYPE_ERROR, failText, static_cast<int>(GetLastError()));
  return false;
}

}  // namespace

// Returns 1 when the driver takes the request and 0 when it fails, which is not a device-manager
// status, where 0 means done.
UINT8 BTM_PANConnect(const UINT8* uuid1, const UINT8* uuid2, const UINT8* bd_addr, UINT8 role) {
  UINT8 block[drv::kPanBlockSize] = {};
  block[0] = kPanConnect;
  std::memcpy(block + 1, bd_addr, 6);
  block[7] = role;
  // The two 18-byte UUID blocks fill bytes 8 to 25 and 26 to 43. A null one leaves its bytes zero.
  if (uuid1) std::memcpy(block + 8, uuid1, kPanUuidSize);
  if (uuid2) std::memcpy(block + 26, uuid2, kPanUuidSize);
  return PanRequest(block, nullptr, "BTM_IF - BTM_PANConnect IOCtl failed, Code: %d") ? 1 : 0;
}

void BTM_PANDisconnect(const UINT8*, const UINT8*, const UINT8* bd_addr) {
  UINT8 block[drv::kPanBlockSize] = {};
  block[0] = kPanDisconnect;
  std::memcpy(block + 1, bd_addr, 6);
  PanRequest(block, nullptr, "BTM_IF - BTM_PANDisconnect IOCtl failed, Code: %d");
}

void BTM_PANGetConnectionStats(const UINT8* bd_addr, UINT16 value, const void*, tBTM_PAN_STATS* stats) {
  UINT8 block[drv::kPanBlockSize] = {};
  block[0] = kPanStatistics;
  std::memcpy(block + 1, bd_addr, 6);
  // In a statistics request the 16-bit value takes the place where a connect request has its first
  // UUID.
  StoreU16Le(block + 8, value);
  UINT8 counters[drv::kPanStatsSize] = {};
  // On failure *stats is left as the caller had it.
  if (!PanRequest(block, counters, "BTM_IF - BTM_PANGetConnectionStats IOCtl failed, Code: %d")) return;
  // Maps each result field to the driver's counter, swapping counters 1 and 4: field[1] is read
  // from bytes 16 to 19 and field[4] from bytes 4 to 7, while 0, 2 and 3 keep their places.
  static constexpr int kOrder[5] = {0, 4, 2, 3, 1};
  for (int i = 0; i < 5; ++i) stats->field[i] = LoadU32Le(counters + 4 * kOrder[i]);
}

}  // namespace tarnwell
