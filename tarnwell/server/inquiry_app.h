// The inquiry application: device inquiries for the GAP object, repeated periodically when the
// configuration asks, with the inquiry filters sent to the stack as an event-filter block; every
// change of the device manager's inquiry database becomes a remote-device record, an update of the
// stored device record and the GAP client's reports (per result, device found through the filter
// test, device lost).
#pragma once

#include <vector>

#include "platform/base/types.h"
#include "tarnwell/server/hub_callbacks.h"

namespace tarnwell {

class CBtInquiryApp {
 public:
  static BOOL IsRunning();
  // Starts an inquiry for the GAP object (joins a running one, whose devices found so far a thread
  // reports to it); 2 without starting while links are up and InquirySupportedWithConnsUp is 0;
  // else the device manager's start result.
  static LONG Start(void* gap, BOOL unfiltered, tBtGapInquiryCompleteCallback complete);
  static void Stop(void* gap);
  // Every remote-device record destroyed; no inquiry runs.
  static void DeviceDown();
  // The inquiry configuration read again: the periodic timer and the filters sent to the stack.
  static void ApplyConfig();
  static void RegisterCallbacks(void* gap, tBtGapDeviceCallback found, tBtGapDeviceCallback foundUnfiltered,
                                tBtGapDeviceLostCallback lost);
  // The filter block as it is sent to the stack now: count, then 7 bytes per filter.
  static std::vector<BYTE> FilterBlock();
  // Tests whose stack layer is reset under the application (btm::testing::Reset drops its
  // inquiry-database callback): the periodic timer stopped, and the next use registers again.
  static void ResetForTesting();
};

}  // namespace tarnwell
