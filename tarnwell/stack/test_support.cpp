#include "tarnwell/stack/test_support.h"

#include <gtest/gtest.h>

#include "tarnwell/stack/gki_testing.h"

namespace tarnwell::testing {

GkiFixture::GkiFixture() {
  platform::clock::VirtualClock::Options options;
  options.runUntilIdle = true;
  clock_ = std::make_unique<platform::clock::VirtualClock>(options);
  GKI_init();
  gki::testing::ClearErrorLog();
}

GkiFixture::~GkiFixture() {
  for (UINT8 id = 0; id < GKI_MAX_TASKS; ++id)
    if (started_[id]) StopTask(id);
  GKI_shutdown();
}

void GkiFixture::StartTask(TASKPTR entry, UINT8 task_id, const char* name) {
  ASSERT_EQ(GKI_create_task(entry, task_id, name, nullptr, 0), 0);
  started_[task_id] = true;
}

void GkiFixture::StopTask(UINT8 task_id) {
  if (!started_[task_id]) return;
  started_[task_id] = false;
  GKI_send_event(task_id, EVENT_MASK_SHUTDOWN);
  EXPECT_TRUE(GKI_wait_task_end(task_id, 60000));
}

void WaitUntilTaskWaits(UINT8 task_id) {
  for (int i = 0; i < 100000 && gki::testing::TaskState(task_id) != TASK_WAIT; ++i) Sleep(1);
  ASSERT_EQ(gki::testing::TaskState(task_id), TASK_WAIT);
}

std::vector<std::string> Faults() {
  const GKI_ERROR_LOG log = GKI_get_error_log();
  std::vector<std::string> out;
  for (int i = 0; i < log.count; ++i) {
    const GKI_EXCEPTION_ENTRY e = GKI_decode_exception(log, i);
    out.push_back(std::to_string(e.code) + ":" + e.msg);
  }
  return out;
}

BT_HDR* NewMessage(UINT16 event, UINT16 size) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(size));
  if (p_msg != nullptr) *p_msg = BT_HDR{event, 0, 0, 0};
  return p_msg;
}

}  // namespace tarnwell::testing
