// The inquiry filter test: whether a device may be reported to the GAP client, by the inquiry
// filters of the configuration (Filters\Inquiry) while "UseInquiryFilters" is set.
#pragma once

#include "platform/base/types.h"
#include "tarnwell/config/bt_device_types.h"

namespace tarnwell {

class CRemDevNotification {
 public:
  // 1 when the device passes: paired with the local radio; else named (or unnamed devices are
  // reported) and either no filters are in use or a filter names its address (type 1) or its
  // major class and, unless the filter's minor class is 0, its minor class.
  static BOOL PassesFilter(const BD_ADDR address, const DEV_CLASS devClass, const char* name);
};

}  // namespace tarnwell
