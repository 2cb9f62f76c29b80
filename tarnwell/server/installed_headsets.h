// Installed headsets: automatic connection at start-up. This body stands in until the headsets
// are built.
#pragma once

#include "platform/base/types.h"
#include "platform/user/windows.h"

namespace tarnwell {

class CInsHeadsets {
 public:
  static void InitAutoconn(HWND window, UINT_PTR timerId, UINT elapseMs);
  // The window's timer 4: connects the second service of a headset.
  static void AutoconnTimer();
};

}  // namespace tarnwell
