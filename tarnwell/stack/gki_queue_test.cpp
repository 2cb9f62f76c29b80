#include <gtest/gtest.h>

#include <vector>

#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/gki_testing.h"
#include "tarnwell/stack/test_support.h"

namespace tarnwell {
namespace {

using testing::Faults;

class GkiQueue : public ::testing::Test {
 protected:
  testing::GkiFixture gki_;
};

TEST_F(GkiQueue, KeepsOrderAndWalksFromTheHead) {
  GKI_QUEUE q;
  std::vector<void*> bufs;
  for (UINT16 size : {10, 100, 200, 1000}) bufs.push_back(GKI_getbuf(size));
  for (void* p : bufs) GKI_enqueue(&q, p);
  EXPECT_EQ(q.count, 4);

  std::vector<void*> walked;
  for (void* p = GKI_getfirst(&q); p != nullptr; p = GKI_getnext(p)) walked.push_back(p);
  EXPECT_EQ(walked, bufs);

  for (void* expected : bufs) EXPECT_EQ(GKI_dequeue(&q), expected);
  EXPECT_EQ(q.count, 0);
  EXPECT_EQ(GKI_dequeue(&q), nullptr);
  EXPECT_EQ(GKI_getfirst(&q), nullptr);

  for (void* p : bufs) GKI_freebuf(p);
  EXPECT_TRUE(Faults().empty());
}

TEST_F(GkiQueue, ALinkedBufferCanBeNeitherQueuedAgainNorFreed) {
  GKI_QUEUE q;
  GKI_QUEUE other;
  void* p = GKI_getbuf(30);
  GKI_enqueue(&q, p);
  GKI_enqueue(&other, p);
  EXPECT_EQ(Faults(), std::vector<std::string>{"-7:Eneueue - buf already linked"});
  EXPECT_EQ(other.count, 0);

  gki::testing::ClearErrorLog();
  GKI_freebuf(p);
  EXPECT_EQ(Faults(), std::vector<std::string>{"-4:Freeing Linked Buf"});
  EXPECT_EQ(GKI_dequeue(&q), p);
  GKI_freebuf(p);
}

TEST_F(GkiQueue, ACorruptedBufferIsNotQueued) {
  GKI_QUEUE q;
  auto* p = static_cast<BYTE*>(GKI_getbuf(40));
  p[48] ^= 0xFF;
  GKI_enqueue(&q, p);
  EXPECT_EQ(Faults(), std::vector<std::string>{"-1:Enqueue - Buffer corrupted"});
  EXPECT_EQ(q.count, 0);
  EXPECT_EQ(GKI_getfirst(&q), nullptr);
}

}  // namespace
}  // namespace tarnwell
