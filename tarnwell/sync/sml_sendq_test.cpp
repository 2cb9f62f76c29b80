/*
 * Exercises the ring's order, its refusals and its buffer ownership on real GKI pools. Each test
 * runs on a queue that SetUp has initialised, and TearDown clears it and requires pool 3 to have
 * no buffer in use, so a leak in any test fails that test.
 */
#include "tarnwell/sync/sml_sendq.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwell/stack/gki_buffers.h"

namespace tarnwell {
namespace {

class SmlSendQ : public ::testing::Test {
 protected:
  void SetUp() override {
    gki_buffer_init();
    btsml_SendQInit(&q_);
  }
  void TearDown() override {
    btsml_SendQClear(&q_);
    EXPECT_EQ(GKI_get_pool_info(BTSML_SENDQ_POOL).cur_cnt, 0) << "a queue buffer was never freed";
  }
  // An empty string arrives as length 0, which the queue refuses.
  bool Add(const std::string& message) {
    return btsml_SendQAdd(&q_, reinterpret_cast<const BYTE*>(message.data()), static_cast<UINT32>(message.size()));
  }
  // The head message, its buffer freed; "<empty>" when none.
  std::string Take() {
    BYTE* buffer = nullptr;
    UINT32 length = 0;
    if (!btsml_SendQRemove(&q_, &buffer, &length)) return "<empty>";
    // The copy is made with the explicit length, as messages have no terminator, and before the
    // buffer goes back to the pool.
    std::string message(reinterpret_cast<char*>(buffer), length);
    GKI_freebuf(buffer);
    return message;
  }
  tBTSML_SENDQ q_;
};

TEST_F(SmlSendQ, IsARingOfFive) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Add("m" + std::to_string(i)));
  EXPECT_FALSE(Add("sixth"));
  EXPECT_EQ(Take(), "m0");
  ASSERT_TRUE(Add("sixth"));
  // After one removal head is 1 and count 4, so the slot is (1 + 4) % 5 = 0.
  EXPECT_EQ(q_.entries[0].length, 5u);  // in the slot the removed one freed
  UINT32 length = 0;
  ASSERT_TRUE(btsml_SendQPeek(&q_, &length));
  // The head is now "m1", two bytes long.
  EXPECT_EQ(length, 2u);
  for (const char* expected : {"m1", "m2", "m3", "m4", "sixth", "<empty>"}) EXPECT_EQ(Take(), expected);
  EXPECT_FALSE(btsml_SendQPeek(&q_, &length));
}

TEST_F(SmlSendQ, RefusesWhatItCannotHold) {
  EXPECT_TRUE(Add(std::string(8000, 'x')));
  EXPECT_FALSE(Add(std::string(8001, 'x')));
  EXPECT_FALSE(Add(""));
  EXPECT_FALSE(btsml_SendQAdd(&q_, nullptr, 5));
  EXPECT_FALSE(btsml_SendQAdd(nullptr, reinterpret_cast<const BYTE*>("x"), 1));
  BYTE* buffer = nullptr;
  EXPECT_FALSE(btsml_SendQRemove(&q_, nullptr, nullptr));
  EXPECT_FALSE(btsml_SendQRemove(&q_, &buffer, nullptr));
  // The refused calls before this left the first message in place.
  EXPECT_EQ(Take(), std::string(8000, 'x'));
  // No buffer free in pool 3: nothing queued.
  std::vector<void*> held;
  while (void* b = GKI_getpoolbuf(BTSML_SENDQ_POOL)) held.push_back(b);
  EXPECT_FALSE(Add("no room"));
  EXPECT_EQ(q_.count, 0u);
  // These must go back before TearDown counts the buffers in use.
  for (void* b : held) GKI_freebuf(b);
}

TEST_F(SmlSendQ, ClearFreesEveryBuffer) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Add("m"));
  EXPECT_EQ(Take(), "m");
  btsml_SendQClear(&q_);
  EXPECT_EQ(q_.count, 0u);
  EXPECT_EQ(q_.head, 0u);
  EXPECT_EQ(GKI_get_pool_info(BTSML_SENDQ_POOL).cur_cnt, 0);
}

}  // namespace
}  // namespace tarnwell
