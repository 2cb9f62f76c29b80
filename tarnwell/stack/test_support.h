// Helpers shared by the stack's tests: a GKI started on the virtual clock, and waits for tasks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/gki.h"

namespace tarnwell::testing {

// The virtual clock (running until idle) and a fresh GKI with an empty error log for the life of
// the object; a task started meanwhile is stopped with EVENT_MASK_SHUTDOWN at the end.
class GkiFixture {
 public:
  GkiFixture();
  ~GkiFixture();
  GkiFixture(const GkiFixture&) = delete;
  GkiFixture& operator=(const GkiFixture&) = delete;

  void StartTask(TASKPTR entry, UINT8 task_id, const char* name);
  void StopTask(UINT8 task_id);

 private:
  std::unique_ptr<platform::clock::VirtualClock> clock_;
  bool started_[GKI_MAX_TASKS] = {};
};

// Waits (on the virtual clock) until the task is blocked in GKI_wait.
void WaitUntilTaskWaits(UINT8 task_id);

// The faults in GKI's error log, as "code:text" strings.
std::vector<std::string> Faults();

// A GKI message of the given event, from the smallest pool that holds it.
BT_HDR* NewMessage(UINT16 event, UINT16 size = sizeof(BT_HDR));

}  // namespace tarnwell::testing
