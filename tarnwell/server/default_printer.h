// The default-printer tracker. This body stands in until the printer support is built: it never
// reports a change.
#pragma once

#include <atomic>
#include <string>

#include "platform/base/types.h"

namespace tarnwell {

class CDefaultPrinter {
 public:
  void Clear();
  // 1 when the cached default printer changed; *spoolerUnreachable is raised when the spooler
  // could not be reached for stopping.
  BOOL Update(std::atomic<BOOL>* spoolerUnreachable);
  // The default printer as last seen (empty when none).
  std::string CurrentName() const;
};

// The start-up tracker, and the out flag of its first update, which the main start-up reads.
CDefaultPrinter& StartupPrinterTracker();
extern std::atomic<BOOL> g_startupPrinterFlag;

}  // namespace tarnwell
