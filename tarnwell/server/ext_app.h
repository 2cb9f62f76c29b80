// Outside applications' announcements of connections they made themselves (WM_COPYDATA to the
// hidden window). This body stands in until the announcements are built: it notes the call and
// takes nothing.
#pragma once

#include "platform/user/windows.h"

namespace tarnwell {

class CBtExtApp {
 public:
  // 1 when the record was taken, 0 when rejected.
  static LRESULT HandleCopyData(WPARAM wParam, const COPYDATASTRUCT* record);
};

}  // namespace tarnwell
