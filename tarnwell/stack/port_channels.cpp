// Server channel numbers for the services that listen: allocated and freed by the stack driver, or
// in Windows-stack mode by the table of listening sockets.
#include <cstring>

#include "platform/base/bytes.h"
#include "platform/radio/drivers/kestra_rfcomm_codes.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/port_sockets.h"

namespace tarnwell {

namespace {
// How long freeing a Windows-stack SCN waits for its listen thread.
constexpr DWORD kScnFreeWaitMs = 5000;
}  // namespace

UINT8 RFCOMM_AllocateSCN(const GUID* p_service, const char* p_name) {
  namespace rfc = platform::radio::drivers::rfcomm;
  if (rfc_trace_on(BT_TRACE_LEVEL_API))
    TracePrintf(TRACE_TYPE_GENERIC, "RFCOMM_AllocateSCN() name:%s", p_name ? p_name : "");
  if (BTM_IsMsDevice()) {
    const UINT8 scn = kestra_rfc_scn_alloc(p_service, p_name);
    return scn == RFC_SCN_NONE ? 0 : scn;
  }
  BYTE in[rfc::kAllocateBlockSize] = {};
  // The UUID in network order: its first three fields big-endian, the last eight bytes as they are.
  if (p_service) {
    platform::bytes::StoreU32Be(in, p_service->Data1);
    platform::bytes::StoreU16Be(in + 4, p_service->Data2);
    platform::bytes::StoreU16Be(in + 6, p_service->Data3);
    std::memcpy(in + 8, p_service->Data4, 8);
  }
  if (p_name) std::memcpy(in + 16, p_name, strnlen(p_name, drv::kServiceNameSize - 1));
  BYTE scn = 0;
  DWORD got = 0;
  if (!KestraIoctl(hKestraDevice, rfc::kAllocateScn, in, sizeof in, &scn, sizeof scn, &got) || got < 1) {
    TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_IF - RFCOMM_AllocateSCN IOCtl failed, Code: %d",
                static_cast<int>(GetLastError()));
    return 0;
  }
  return scn;
}

void RFCOMM_FreeSCN(UINT8 scn) {
  namespace rfc = platform::radio::drivers::rfcomm;
  if (rfc_trace_on(BT_TRACE_LEVEL_API)) TracePrintf(TRACE_TYPE_GENERIC, "RFCOMM_FreeSCN() scn:%d", scn);
  btm_ForgetScnSecurity(scn);
  if (BTM_IsMsDevice()) return kestra_rfc_scn_free(scn, kScnFreeWaitMs);
  if (!KestraIoctl(hKestraDevice, rfc::kFreeScn, &scn, 1, nullptr, 0, nullptr))
    TracePrintf(TRACE_TYPE_ERROR, "RFCOMM_IF - RFCOMM_FreeSCN IOCtl failed, Code: %d",
                static_cast<int>(GetLastError()));
}

}  // namespace tarnwell
