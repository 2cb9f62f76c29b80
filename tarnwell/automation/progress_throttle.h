// The progress throttle of the transfer classes: one memory for all objects of a class, under a
// lock of its own. A report of the same transfer (handle, event, client flag and name, the name
// compared without case) within 250 ms of the last one fired is held back; a report with an
// error, or without a name, always goes.
#pragma once

#include <mutex>
#include <string>

#include "platform/base/types.h"

namespace tarnwell::automation {

class ProgressThrottle {
 public:
  // `who` names the caller in the trace ("CBTFTPApi::OnProgress").
  explicit ProgressThrottle(const char* who) : who_(who) {}
  // True when the report is to be fired (it then becomes the last one).
  bool Pass(LONG handle, LONG event, LONG clientFlag, const char16_t* name, LONG current, LONG total, LONG error);
  void Reset();

 private:
  static constexpr DWORD kInterval = 250;
  static constexpr std::size_t kNameChars = 259;
  const char* who_;
  std::mutex lock_;
  DWORD tick_ = 0;
  LONG handle_ = 0;
  LONG event_ = 0;
  LONG clientFlag_ = 0;
  std::u16string name_;
};

}  // namespace tarnwell::automation
