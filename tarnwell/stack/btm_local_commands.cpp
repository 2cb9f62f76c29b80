// The device manager's commands for the local device beyond its identity: versions, power state,
// the driver's trace level, scanning and the inquiry and device filters.
#include <cstring>

#include "platform/base/bytes.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btm_driver_command.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

using platform::bytes::LoadU16Le;
using platform::bytes::StoreU16Le;

namespace btm {

// Sends local-device requests to the driver through KestraIoctl on the shared handle hKestraDevice
// and turns the answers into BTM status codes and caller outputs. Requests that need a status go
// through Command, which reads it from the first two bytes of the result block, low byte first.
// The local version read, the power state and the filters call the driver directly. Failed driver
// calls are traced with the last error, so failText must be a format taking one int. The setters
// differ in what they report: some return the driver's status, others leave a failure in the trace
// alone.
bool Command(DWORD function, const void* in, DWORD inSize, const char* failText, UINT16* status, UINT8* result) {
  UINT8 block[drv::kResultBlockSize] = {};
  DWORD got = 0;
  if (!KestraIoctl(hKestraDevice, function, in, inSize, block, sizeof block, &got)) {
    TracePrintf(TRACE_TYPE_ERROR, failText, static_cast<int>(GetLastError()));
    return false;
  }
  // An answer too short to hold a status counts as BTM_NO_RESOURCES, so the zeroed block is not
  // mistaken for success.
  if (status) *status = got >= 2 ? LoadU16Le(block) : BTM_NO_RESOURCES;
  // Copies the full block whatever length came back, so result needs room for kResultBlockSize
  // bytes.
  if (result) std::memcpy(result, block, sizeof block);
  return true;
}

}  // namespace btm

namespace {

constexpr const char* kLocalVersionFailed = "BTM_IF - IOCTL_BTM_READ_LOCAL_VERSION failed, Code: %d";

// The version block; false when the call failed or the answer is not a whole result block.
bool ReadVersionBlock(UINT8 block[drv::kResultBlockSize]) {
  DWORD got = 0;
  if (!KestraIoctl(hKestraDevice, kestra::kLocalVersion, nullptr, 0, block, drv::kResultBlockSize, &got) ||
      got != drv::kResultBlockSize) {
    TracePrintf(TRACE_TYPE_ERROR, kLocalVersionFailed, static_cast<int>(GetLastError()));
    return false;
  }
  return true;
}

// The driver asks its controller for Read Local Version Information.
bool AskControllerVersion() {
  // The last three bytes are the HCI command itself: opcode 0x1001 stored low byte first, then a
  // parameter length of zero.
  const UINT8 command[drv::kHciCommandHeadSize + 3] = {0, 0, 3, 0, 0, 0, 2, 0, 0x01, 0x10, 0};
  // The answer is not parsed here; the caller reads the version block again to get the values.
  UINT8 answer[drv::kHciCommandAnswerSize] = {};
  if (!KestraIoctl(hKestraDevice, kestra::kHciCommandWithWait, command, sizeof command, answer, sizeof answer,
                   nullptr)) {
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - KESTRA_IOCTL_HCI_CMD_WITH_WAIT failed, Code: %d",
                static_cast<int>(GetLastError()));
    return false;
  }
  return true;
}

}  // namespace

UINT8 BTM_ReadLocalVersion(tBTM_VERSION_INFO* version) {
  UINT8 block[drv::kResultBlockSize] = {};
  if (!ReadVersionBlock(block)) return BTM_VERSION_READ_FAILED;
  // Only when LMP subversion and HCI revision are both zero is the controller asked. The second
  // read is not tested for zeros, so a controller that really reports them still gets BTM_SUCCESS.
  if (LoadU16Le(block + 8) == 0 && LoadU16Le(block + 3) == 0) {
    // The driver has not asked the controller yet.
    if (!AskControllerVersion() || !ReadVersionBlock(block)) return BTM_VERSION_READ_FAILED;
  }
  version->hci_version = block[2];
  version->hci_revision = LoadU16Le(block + 3);
  version->lmp_version = block[5];
  version->manufacturer = LoadU16Le(block + 6);
  version->lmp_subversion = LoadU16Le(block + 8);
  return BTM_SUCCESS;
}

UINT8 BTM_ReadRemoteVersion(const UINT8* bd_addr, UINT8* lmp_version, UINT16* manufacturer, UINT16* lmp_subversion) {
  UINT8 block[drv::kResultBlockSize] = {};
  UINT16 status = 0;
  if (!btm::Command(kestra::kRemoteVersion, bd_addr, 6, "BTM_IF - IOCTL_BTM_READ_REMOTE_VERSION failed, Code: %d",
                    &status, block))
    return BTM_DRIVER_FAILED;
  // On any other status the outputs keep their old values; each pointer may be null.
  if (status == BTM_SUCCESS) {
    if (lmp_version) *lmp_version = block[2];
    if (manufacturer) *manufacturer = LoadU16Le(block + 3);
    if (lmp_subversion) *lmp_subversion = LoadU16Le(block + 5);
  }
  return static_cast<UINT8>(status);
}

void btm_if_power_state_change(UINT8 state) {
  if (!KestraIoctl(hKestraDevice, kestra::kPowerState, &state, 1, nullptr, 0, nullptr))
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - btm_if_power_state_change IOCtl failed, Code: %d",
                static_cast<int>(GetLastError()));
}

// Returns BTM_SUCCESS even when no device is open or the driver call fails.
UINT8 BTM_SetTraceLevel(UINT8 level) {
  if (hKestraDevice.load() != INVALID_HANDLE_VALUE)
    btm::Command(kestra::kTraceLevel, &level, 1, "BTM_IF - BTM_SetTraceLevel IOCtl failed, Code: %d");
  return BTM_SUCCESS;
}

UINT8 BTM_SetDiscoverability(UINT16 inquiry_scan_mode, UINT16 inquiry_scan_type, UINT16 inquiry_scan_window,
                             UINT16 inquiry_scan_interval, UINT16 connectable, UINT16 page_scan_type,
                             UINT16 page_scan_window, UINT16 page_scan_interval) {
  if (hKestraDevice.load() == INVALID_HANDLE_VALUE) return BTM_SUCCESS;
  UINT8 block[drv::kDiscoverabilityBlockSize];
  // The driver's order is not the parameter order: both scan types go last. Arguments (1, 0, 0x12,
  // 0x800, 1, 0, 0x12, 0x800) become 1, 0x12, 0x800, 1, 0x12, 0x800, 0, 0.
  const UINT16 fields[] = {inquiry_scan_mode, inquiry_scan_window, inquiry_scan_interval, connectable,
                           page_scan_window,  page_scan_interval,  inquiry_scan_type,     page_scan_type};
  for (int i = 0; i < 8; ++i) StoreU16Le(block + 2 * i, fields[i]);
  UINT16 status = 0;
  if (!btm::Command(kestra::kDiscoverability, block, sizeof block,
                    "BTM_IF - BTM_SetDiscoverability IOCtl failed, Code: %d", &status))
    return BTM_DRIVER_FAILED;
  return static_cast<UINT8>(status);
}

void BTM_SetInqFilters(const UINT8* block, UINT32 size) {
  // Loaded once, so the check and the call use the same handle even if another thread changes it
  // in between.
  const HANDLE h = hKestraDevice.load();
  if (h != INVALID_HANDLE_VALUE && !KestraIoctl(h, kestra::kInquiryFilters, block, size, nullptr, 0, nullptr))
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - Inq Filters IOCtl failed, Code: %d", static_cast<int>(GetLastError()));
}

void BTM_SetDeviceFilters(const UINT8* block, UINT32 size) {
  const HANDLE h = hKestraDevice.load();
  if (h != INVALID_HANDLE_VALUE && !KestraIoctl(h, kestra::kDeviceFilters, block, size, nullptr, 0, nullptr))
    TracePrintf(TRACE_TYPE_ERROR, "BTM_IF - Filters IOCtl failed, Code: %d", static_cast<int>(GetLastError()));
}

}  // namespace tarnwell
