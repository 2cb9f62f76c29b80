/*
 * Hands the hub's GAP calls on: inquiry start and stop to CBtInquiryApp, HID disconnect to
 * CBtHidHub, and a remote device's service list to its CBtRemDevInfo record. Local service reports
 * go the other way: RememberGapCallbacks stores a callback with its context, and
 * ReportLocalServiceState later calls that pair.
 */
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

// The GAP object's callbacks for the local services' state reports.
struct GapServiceStateReports {
  std::mutex mutex;
  void* gap = nullptr;
  tBtGapServiceStateCallback serviceState = nullptr;
};

GapServiceStateReports& Inquiry() {
  // Never freed, so a report made during process exit still finds a live mutex.
  static auto* state = new GapServiceStateReports;
  return *state;
}

}  // namespace

void RememberGapCallbacks(void* gap, tBtGapDeviceCallback, tBtGapServiceStateCallback serviceState) {
  GapServiceStateReports& state = Inquiry();
  // One lock covers both fields, so no report pairs a new callback with an old context.
  std::lock_guard lock(state.mutex);
  state.gap = gap;
  state.serviceState = serviceState;
}

LONG CBtComIf::GAPStartInquiry(void* context, BOOL enableNoFilters, tBtGapInquiryCompleteCallback complete) {
  if (!BTM_IsDeviceUp()) return BTCOM_NO_RADIO;
  return CBtInquiryApp::Start(context, enableNoFilters, complete);
}

LONG CBtComIf::GAPStopInquiry(void* context) {
  CBtInquiryApp::Stop(context);
  return 0;
}

LONG CBtComIf::GAPGetAvailableServices(const BD_ADDR peer, LONG* count, LONG maximum, LocalServiceState* list) {
  CStackLock lock("GAPGetAvailableServices");
  *count = 0;
  CBtRemDevInfo* rec = CBtRemDevInfo::Find(peer);
  // An unknown peer gives status 1 with the count already 0.
  if (!rec) return 1;
  *count = rec->GetAvailableServices(maximum, list, TRUE);
  return 0;
}

LONG CBtComIf::HidDisconnect(void*, const BD_ADDR peer, LONG flag) {
  CBtHidHub::Stop(peer, flag);
  return 0;
}

void CBtComIf::ReportLocalServiceState(const LocalServiceState& record) {
  GapServiceStateReports& state = Inquiry();
  void* gap = nullptr;
  tBtGapServiceStateCallback report = nullptr;
  {
    // Copied out first so that the callback runs without the mutex and may itself call
    // RememberGapCallbacks, which would otherwise deadlock.
    std::lock_guard lock(state.mutex);
    gap = state.gap;
    report = state.serviceState;
  }
  if (report) report(gap, &record);
}

}  // namespace tarnwell
