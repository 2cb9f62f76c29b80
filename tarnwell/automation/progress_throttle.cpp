/*
 * Decides whether a progress report is fired or held back: Pass compares it with the last fired
 * report, kept under the lock, and puts it in that place when it goes through.
 */
#include "tarnwell/automation/progress_throttle.h"

#include "platform/base/clock.h"
#include "platform/base/name_case.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell::automation {

bool ProgressThrottle::Pass(LONG handle, LONG event, LONG clientFlag, const char16_t* name, LONG current, LONG total,
                            LONG error) {
  std::lock_guard<std::mutex> guard(lock_);
  const DWORD now = GetTickCount();
  const std::u16string_view given(name ? name : u"");
  const bool detail = GetTraceLevel(TRACE_MODULE_OBEX) >= BT_TRACE_LEVEL_DEBUG;
  // Unsigned subtraction keeps the age right when the tick count wraps past zero. A held report
  // leaves tick_ alone, so the window runs from the last fired one: fired at 0, held at 100 and
  // 200, fired again at 300.
  if (error == 0 && handle == handle_ && event == event_ && clientFlag == clientFlag_ && name != nullptr &&
      platform::text::EqualNoCase(given, name_) && now - tick_ < kInterval) {
    if (detail)
      TracePrintf(TRACE_TYPE_GENERIC, "%s: skip. current=%d total=%d", who_, static_cast<int>(current),
                  static_cast<int>(total));
    return false;
  }
  if (detail)
    TracePrintf(TRACE_TYPE_GENERIC, "%s: current=%d total=%d", who_, static_cast<int>(current), static_cast<int>(total));
  tick_ = now;
  handle_ = handle;
  event_ = event;
  clientFlag_ = clientFlag;
  name_ = std::u16string(given.substr(0, kNameChars));
  return true;
}

void ProgressThrottle::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  tick_ = 0;
  handle_ = 0;
  event_ = 0;
  clientFlag_ = 0;
  name_.clear();
}

}  // namespace tarnwell::automation
