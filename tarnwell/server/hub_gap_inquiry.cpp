#include "tarnwell/server/hub_gap_inquiry.h"

#include <cstring>
#include <mutex>

#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_neighbours.h"
#include "tarnwell/server/hub_objects.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"

namespace tarnwell {

namespace {

// 8 × 1.28 s.
constexpr UINT8 kGapInquiryLength = 8;

struct GapInquiryState {
  std::mutex mutex;
  void* gap = nullptr;
  tBtGapDeviceCallback foundUnfiltered = nullptr;
  tBtGapServiceStateCallback serviceState = nullptr;
  bool unfilteredDropped = false;
  // The running inquiry's asker.
  bool running = false;
  void* context = nullptr;
  tBtGapInquiryCompleteCallback complete = nullptr;
};

GapInquiryState& Inquiry() {
  static auto* state = new GapInquiryState;
  return *state;
}

void GapInquiryResult(const UINT8* result) {
  GapInquiryState& state = Inquiry();
  BD_ADDR address;
  std::memcpy(address, result, sizeof address);
  const DEV_CLASS none = {0, 0, 0};
  tBtGapDeviceCallback unfiltered = nullptr;
  void* gap = nullptr;
  {
    std::lock_guard lock(state.mutex);
    if (!state.unfilteredDropped) unfiltered = state.foundUnfiltered;
    gap = state.gap;
  }
  tBtGapDeviceCallback found = nullptr;
  {
    CStackLock lock("GapInquiryResult");
    found = CBtComIf::Hub().m_pfnGapDeviceFound;
  }
  if (found) found(gap, address, none, "", FALSE);
  if (unfiltered) unfiltered(gap, address, none, "", FALSE);
}

void GapInquiryComplete(const tBTM_INQUIRY_CMPL* complete) {
  GapInquiryState& state = Inquiry();
  void* context = nullptr;
  tBtGapInquiryCompleteCallback report = nullptr;
  {
    std::lock_guard lock(state.mutex);
    if (!state.running) return;
    state.running = false;
    context = state.context;
    report = state.complete;
  }
  if (report) report(context, static_cast<LONG>(complete->status), complete->num_resp);
}

}  // namespace

void RememberGapCallbacks(void* gap, tBtGapDeviceCallback foundUnfiltered, tBtGapServiceStateCallback serviceState) {
  GapInquiryState& state = Inquiry();
  std::lock_guard lock(state.mutex);
  state.gap = gap;
  state.foundUnfiltered = foundUnfiltered;
  state.serviceState = serviceState;
  state.unfilteredDropped = false;
}

LONG CBtComIf::GAPStartInquiry(void* context, BOOL enableNoFilters, tBtGapInquiryCompleteCallback complete) {
  if (!BTM_IsDeviceUp()) return BTCOM_NO_RADIO;
  GapInquiryState& state = Inquiry();
  {
    std::lock_guard lock(state.mutex);
    // Without the unfiltered reports, they stay off until callbacks are registered again.
    if (!enableNoFilters) state.unfilteredDropped = true;
    if (state.running) {  // joins the running inquiry
      state.context = context;
      state.complete = complete;
      return 1;
    }
    state.running = true;
    state.context = context;
    state.complete = complete;
  }
  tBTM_INQ_PARMS parms;
  parms.duration = kGapInquiryLength;
  const UINT8 status = BTM_StartInquiry(&parms, GapInquiryResult, GapInquiryComplete);
  if (status == BTM_SUCCESS || status == BTM_CMD_STARTED) return 0;
  std::lock_guard lock(state.mutex);
  state.running = false;
  return 2;
}

LONG CBtComIf::GAPStopInquiry(void*) {
  GapInquiryState& state = Inquiry();
  bool running = false;
  {
    std::lock_guard lock(state.mutex);
    running = state.running;
  }
  if (running) BTM_CancelInquiry();
  return 0;
}

LONG CBtComIf::GAPGetAvailableServices(const BD_ADDR peer, LONG* count, LONG maximum, LocalServiceState* list) {
  CStackLock lock("GAPGetAvailableServices");
  *count = 0;
  CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer);
  if (!rec) return 1;
  *count = rec->GetAvailableServices(maximum, list, TRUE);
  return 0;
}

LONG CBtComIf::HidDisconnect(void*, const BD_ADDR peer, LONG flag) {
  CBtHidHub::Stop(peer, flag);
  return 0;
}

void CBtComIf::ReportLocalServiceState(const LocalServiceState& record) {
  GapInquiryState& state = Inquiry();
  void* gap = nullptr;
  tBtGapServiceStateCallback report = nullptr;
  {
    std::lock_guard lock(state.mutex);
    gap = state.gap;
    report = state.serviceState;
  }
  if (report) report(gap, &record);
}

}  // namespace tarnwell
