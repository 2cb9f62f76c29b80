#include "tarnwell/stack/gki_buffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/debug_output.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/gki_ptr.h"
#include "tarnwell/stack/gki_testing.h"
#include "tarnwell/stack/test_support.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {
namespace {

using testing::Faults;

class GkiBuffers : public ::testing::Test {
 protected:
  static UINT16 InUse(UINT8 pool) { return GKI_get_pool_info(pool).cur_cnt; }

  // Takes every free buffer of a pool.
  static std::vector<void*> Drain(UINT8 pool) {
    std::vector<void*> taken;
    while (void* p = GKI_getpoolbuf(pool)) taken.push_back(p);
    return taken;
  }
  static void FreeAll(const std::vector<void*>& bufs) {
    for (void* p : bufs) GKI_freebuf(p);
  }

  testing::GkiFixture gki_;
};

TEST_F(GkiBuffers, RequestSizeChoosesTheSmallestPoolThatHoldsHeaderAndData) {
  struct Case {
    UINT16 request;
    UINT16 buffer_size;
  };
  const Case cases[] = {{1, 48},     {40, 48},     {41, 144},    {136, 144},   {137, 272},
                        {264, 272},  {265, 64064}, {64056, 64064}};
  for (const Case& c : cases) {
    void* p = GKI_getbuf(c.request);
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_EQ(GKI_get_buf_size(p), c.buffer_size) << c.request;
    EXPECT_EQ(GKI_POOL_SIZE[GKI_pool_for_size(c.request)], c.buffer_size) << c.request;
    GKI_freebuf(p);
  }
  EXPECT_TRUE(Faults().empty());
}

TEST_F(GkiBuffers, PoolPointersKeepEveryAddressOfABufferAsAnOffset) {
  static_assert(sizeof(GkiPtr<BYTE>) == 4);
  std::vector<void*> taken;
  for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id) taken.push_back(GKI_getpoolbuf(id));
  for (void* p : taken) {
    ASSERT_NE(p, nullptr);
    auto* b = static_cast<BYTE*>(p);
    for (BYTE* at : {b, b + 1, b + GKI_get_buf_size(p) - 1}) {
      const GkiPtr<BYTE> ref = at;
      EXPECT_EQ(ref.get(), at);
      const GkiPtr<void> untyped = at;
      EXPECT_EQ(static_cast<const BYTE*>(untyped), at);
    }
  }
  const GkiPtr<BYTE> none = nullptr;
  EXPECT_TRUE(none == nullptr);
  EXPECT_EQ(none.get(), nullptr);
  FreeAll(taken);
}

TEST_F(GkiBuffers, APoolPointerToMemoryOutsideThePoolsEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BYTE outside = 0;
  EXPECT_DEATH(GkiPtr<BYTE>{&outside}, "outside the buffer pools");
}

TEST_F(GkiBuffers, BadSizesAreLoggedAndGiveNull) {
  struct Case {
    UINT16 request;
    const char* fault;
  };
  const Case cases[] = {{0, "-10:getbuf: Size is zero"},
                        {64057, "-9:getbuf: Size is too big"},
                        {65535, "-9:getbuf: Size is too big"}};
  for (const Case& c : cases) {
    gki::testing::ClearErrorLog();
    EXPECT_EQ(GKI_getbuf(c.request), nullptr);
    EXPECT_EQ(Faults(), std::vector<std::string>{c.fault}) << c.request;
    EXPECT_EQ(GKI_decode_exception(GKI_get_error_log(), 0).task_id, 0);
  }
}

TEST_F(GkiBuffers, ExhaustedPoolsFallBackToLargerOnesThenGiveNullWithoutLogging) {
  auto pool0 = Drain(0);
  EXPECT_EQ(pool0.size(), GKI_POOL_COUNT[0]);
  void* p = GKI_getbuf(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GKI_get_buf_size(p), 144);
  GKI_freebuf(p);

  auto pool1 = Drain(1);
  auto pool2 = Drain(2);
  p = GKI_getbuf(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GKI_get_buf_size(p), 64064);
  GKI_freebuf(p);

  auto pool3 = Drain(3);
  EXPECT_EQ(GKI_getbuf(10), nullptr);
  EXPECT_EQ(GKI_getbuf(300), nullptr);
  EXPECT_TRUE(Faults().empty());

  // A buffer freed into the smallest pool serves the next small request again.
  GKI_freebuf(pool0.back());
  pool0.pop_back();
  p = GKI_getbuf(10);
  EXPECT_EQ(GKI_get_buf_size(p), 48);
  pool0.push_back(p);

  for (auto* bufs : {&pool0, &pool1, &pool2, &pool3}) FreeAll(*bufs);
  for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id) {
    const GKI_POOL info = GKI_get_pool_info(id);
    EXPECT_EQ(info.cur_cnt, 0);
    EXPECT_EQ(info.max_cnt, info.total);
  }
}

TEST_F(GkiBuffers, PoolBufTakesOnlyTheNamedPool) {
  auto pool1 = Drain(1);
  EXPECT_EQ(GKI_getpoolbuf(1), nullptr);
  EXPECT_EQ(GKI_getpoolbuf(4), nullptr);
  EXPECT_EQ(GKI_getpoolbuf(255), nullptr);
  void* p = GKI_getpoolbuf(2);
  EXPECT_EQ(GKI_get_buf_size(p), 272);
  GKI_freebuf(p);
  FreeAll(pool1);
  EXPECT_TRUE(Faults().empty());
}

TEST_F(GkiBuffers, HeaderAndGuardSurroundTheUserArea) {
  auto* p = static_cast<BYTE*>(GKI_getbuf(100));
  ASSERT_NE(p, nullptr);
  // next (4 bytes), pool id, owner task, status, type.
  EXPECT_EQ(p[-8] | p[-7] | p[-6] | p[-5], 0);
  EXPECT_EQ(p[-4], 1);
  EXPECT_EQ(p[-3], 0);  // the test thread counts as task 0
  EXPECT_EQ(p[-2], GKI_BUF_UNLINKED);
  EXPECT_EQ(p[-1], 0);
  UINT32 guard;
  std::memcpy(&guard, p + 144, sizeof guard);
  EXPECT_EQ(guard, GKI_GUARD_WORD);
  GKI_freebuf(p);
  EXPECT_EQ(p[-3], GKI_FREE_BUF_OWNER);
  EXPECT_EQ(p[-2], GKI_BUF_FREE);
}

std::atomic<int> g_owner_seen{-1};

// A task that takes one buffer, notes the owner its header names, and ends.
void TakeOneBufferTask(UINT32) {
  auto* p = static_cast<BYTE*>(GKI_getbuf(10));
  g_owner_seen = p[-3];
  GKI_freebuf(p);
}

TEST_F(GkiBuffers, ABufferNamesTheTaskThatTookItAsItsOwner) {
  gki_.StartTask(TakeOneBufferTask, BTU_TASK, "OWNER");
  ASSERT_TRUE(GKI_wait_task_end(BTU_TASK, INFINITE));
  EXPECT_EQ(g_owner_seen.load(), BTU_TASK);
  auto* p = static_cast<BYTE*>(GKI_getbuf(10));
  EXPECT_EQ(p[-3], 0);  // the test thread is no task
  GKI_freebuf(p);
}

TEST_F(GkiBuffers, ThreadsTakingAndFreeingAtOnceLeaveEveryPoolWhole) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  static constexpr UINT16 kSizes[] = {10, 100, 200, 1000, 30};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::deque<void*> held;
      for (int i = 0; i < kRounds; ++i) {
        if (void* p = GKI_getbuf(kSizes[(i + t) % std::size(kSizes)])) {
          std::memset(p, t, 10);
          held.push_back(p);
        }
        if (held.size() > 6) {
          GKI_freebuf(held.front());
          held.pop_front();
        }
      }
      for (void* p : held) GKI_freebuf(p);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(Faults().empty());
  for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id) {
    EXPECT_EQ(InUse(id), 0) << int(id);
    auto all = Drain(id);
    EXPECT_EQ(all.size(), GKI_POOL_COUNT[id]) << int(id);
    FreeAll(all);
  }
}

// A freed buffer goes behind every buffer that was free before it, whichever thread frees it,
// and the pool's bookkeeping shows it there at once.
TEST_F(GkiBuffers, AFreedBufferGoesToTheTailOfItsPoolsFreeList) {
  for (bool other_thread : {false, true}) {
    SCOPED_TRACE(other_thread ? "freed by another thread" : "freed by the taker");
    void* p = GKI_getpoolbuf(2);
    ASSERT_NE(p, nullptr);
    if (other_thread)
      std::thread([p] { GKI_freebuf(p); }).join();
    else
      GKI_freebuf(p);
    const GKI_POOL info = GKI_get_pool_info(2);
    EXPECT_EQ(info.cur_cnt, 0);
    EXPECT_EQ(GKI_area_address(info.last_free), static_cast<BYTE*>(p) - GKI_BUF_HDR_SIZE);
    auto all = Drain(2);
    ASSERT_EQ(all.size(), GKI_POOL_COUNT[2]);
    EXPECT_EQ(all.back(), p);
    FreeAll(all);
  }
  EXPECT_TRUE(Faults().empty());
}

// A buffer freed by a thread that is still running and takes nothing more counts as free at
// once: it serves a request that finds its pool otherwise used up, and the counts never see it
// as in use.
TEST_F(GkiBuffers, ABufferFreedByAnotherRunningThreadIsFreeAtOnce) {
  auto pool2 = Drain(2);
  void* given = pool2.back();
  pool2.pop_back();
  std::atomic<int> step{0};
  std::thread other([&] {
    GKI_freebuf(given);
    step = 1;
    step.notify_one();
    step.wait(1);  // stays alive, holding whatever it keeps of its own
  });
  step.wait(0);
  GKI_POOL info = GKI_get_pool_info(2);
  EXPECT_EQ(info.cur_cnt, GKI_POOL_COUNT[2] - 1);
  EXPECT_EQ(info.max_cnt, GKI_POOL_COUNT[2]);
  EXPECT_EQ(GKI_getpoolbuf(2), given);
  EXPECT_EQ(GKI_get_pool_info(2).max_cnt, GKI_POOL_COUNT[2]);
  step = 2;
  step.notify_one();
  other.join();
  GKI_freebuf(given);
  FreeAll(pool2);
  info = GKI_get_pool_info(2);
  EXPECT_EQ(info.cur_cnt, 0);
  EXPECT_EQ(info.max_cnt, GKI_POOL_COUNT[2]);
  auto all = Drain(2);
  EXPECT_EQ(all.size(), GKI_POOL_COUNT[2]);
  FreeAll(all);
  EXPECT_TRUE(Faults().empty());
}

// Buffers taken by one thread and freed by another while a small pool runs out again and again,
// with its bookkeeping read all along: no buffer is lost or handed out twice, and the counts
// never pass the pool's size.
TEST_F(GkiBuffers, BuffersPassedBetweenThreadsThroughAUsedUpPoolStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 4000;
  constexpr std::size_t kHeld = GKI_POOL_COUNT[2] + 4;  // more than pool 2 has: it runs out
  std::mutex exchange_lock;
  std::deque<void*> exchange;
  std::atomic<bool> done{false};
  std::atomic<int> bad_counts{0};
  std::thread watcher([&] {
    while (!done.load()) {
      const GKI_POOL info = GKI_get_pool_info(2);
      if (info.cur_cnt > info.total || info.max_cnt > info.total) ++bad_counts;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (auto* p = static_cast<BYTE*>(GKI_getbuf(200))) {
          if (p[0] == 0xEE) ++bad_counts;  // marked in use by someone else
          p[0] = 0xEE;
          std::lock_guard<std::mutex> lock(exchange_lock);
          exchange.push_back(p);
        }
        void* other = nullptr;
        {
          std::lock_guard<std::mutex> lock(exchange_lock);
          if (exchange.size() > kHeld) {
            other = exchange.front();
            exchange.pop_front();
          }
        }
        if (other != nullptr) {
          static_cast<BYTE*>(other)[0] = 0;
          GKI_freebuf(other);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  done = true;
  watcher.join();
  for (void* p : exchange) {
    static_cast<BYTE*>(p)[0] = 0;
    GKI_freebuf(p);
  }
  EXPECT_EQ(bad_counts.load(), 0);
  EXPECT_TRUE(Faults().empty());
  EXPECT_EQ(GKI_get_pool_info(2).max_cnt, GKI_POOL_COUNT[2]);
  for (UINT8 id = 2; id < GKI_NUM_POOLS; ++id) {
    EXPECT_EQ(InUse(id), 0) << int(id);
    auto all = Drain(id);
    EXPECT_EQ(all.size(), GKI_POOL_COUNT[id]) << int(id);
    FreeAll(all);
  }
}

// A thread that frees a buffer and asks its pool for one again gets that buffer back, and the
// pool's counts and free list read as if it had never been freed.
TEST_F(GkiBuffers, AGetRightAfterAFreeTakesTheBufferBackLeavingTheBookkeepingAsItWas) {
  auto* p = static_cast<BYTE*>(GKI_getpoolbuf(2));
  ASSERT_NE(p, nullptr);
  const GKI_POOL before = GKI_get_pool_info(2);
  GKI_freebuf(p);
  EXPECT_EQ(GKI_getbuf(200), p);
  EXPECT_EQ(p[-2], GKI_BUF_UNLINKED);
  EXPECT_EQ(p[-3], 0);
  const GKI_POOL after = GKI_get_pool_info(2);
  EXPECT_EQ(after.cur_cnt, before.cur_cnt);
  EXPECT_EQ(after.max_cnt, before.max_cnt);
  EXPECT_EQ(after.first_free, before.first_free);
  EXPECT_EQ(after.last_free, before.last_free);
  GKI_freebuf(p);
  EXPECT_EQ(InUse(2), 0);
  EXPECT_TRUE(Faults().empty());
}

// Threads freeing a buffer and taking it back over and over, while another thread empties the
// pool again and again and a third reads its bookkeeping (both append the buffers the others
// hold back): each buffer is handed to one holder at a time, and all come back.
TEST_F(GkiBuffers, BuffersTakenBackByTheirFreeingThreadsAreNeverHandedOutTwice) {
  constexpr int kPairThreads = 3;
  constexpr int kRounds = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // Marks a buffer as held by holder, counting a mark found on it already.
  auto claim = [&](void* p, BYTE holder) {
    auto* b = static_cast<BYTE*>(p);
    if (b[0] != 0) ++bad;
    b[0] = holder;
  };
  auto release = [&](void* p, BYTE holder) {
    auto* b = static_cast<BYTE*>(p);
    if (b[0] != holder) ++bad;
    b[0] = 0;
    GKI_freebuf(p);
  };
  const auto unmarked = Drain(2);
  for (void* p : unmarked) static_cast<BYTE*>(p)[0] = 0;
  FreeAll(unmarked);
  std::vector<std::thread> threads;
  for (int t = 0; t < kPairThreads; ++t) {
    threads.emplace_back([&, holder = static_cast<BYTE>(t + 1)] {
      for (int i = 0; i < kRounds; ++i) {
        if (void* p = GKI_getpoolbuf(2)) {
          claim(p, holder);
          release(p, holder);
        }
      }
    });
  }
  std::thread drainer([&] {
    while (!done.load()) {
      const auto all = Drain(2);
      for (void* p : all) claim(p, 0xDD);
      for (void* p : all) release(p, 0xDD);
    }
  });
  std::thread watcher([&] {
    while (!done.load()) {
      const GKI_POOL info = GKI_get_pool_info(2);
      if (info.cur_cnt > info.total || info.max_cnt > info.total) ++bad;
    }
  });
  for (auto& thread : threads) thread.join();
  done = true;
  drainer.join();
  watcher.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(Faults().empty());
  EXPECT_EQ(InUse(2), 0);
  const auto all = Drain(2);
  EXPECT_EQ(all.size(), GKI_POOL_COUNT[2]);
  FreeAll(all);
}

TEST_F(GkiBuffers, DoubleFreeIsLoggedAndChangesNothing) {
  void* p = GKI_getbuf(20);
  void* other = GKI_getbuf(20);
  GKI_freebuf(p);
  const UINT16 in_use = InUse(0);
  GKI_freebuf(p);
  EXPECT_EQ(InUse(0), in_use);
  EXPECT_EQ(Faults(), std::vector<std::string>{"-4:Freeing Linked Buf"});
  GKI_freebuf(other);
}

TEST_F(GkiBuffers, BrokenGuardIsLoggedAndTheBufferNeverReturns) {
  auto* p = static_cast<BYTE*>(GKI_getbuf(48 - 8));
  ASSERT_EQ(GKI_get_buf_size(p), 48);
  EXPECT_FALSE(GKI_check_guard(p));
  std::memset(p + 48, 0, 4);  // four bytes past the user area
  EXPECT_TRUE(GKI_check_guard(p));
  const UINT16 in_use = InUse(0);
  GKI_freebuf(p);
  EXPECT_EQ(InUse(0), in_use);
  EXPECT_EQ(Faults(), std::vector<std::string>{"-1:Free - Buf Corrupted"});
}

TEST_F(GkiBuffers, AddressesThatAreNoBufferAreTreatedAsCorrupted) {
  auto* p = static_cast<BYTE*>(GKI_getbuf(100));
  int local = 0;
  void* foreign[] = {nullptr, &local, p + 4, p + 1};
  for (void* f : foreign) {
    EXPECT_TRUE(GKI_check_guard(f));
    EXPECT_EQ(GKI_get_buf_size(f), 0);
    GKI_freebuf(f);
  }
  EXPECT_EQ(Faults(), std::vector<std::string>(4, "-1:Free - Buf Corrupted"));
  GKI_freebuf(p);
}

TEST_F(GkiBuffers, ABadPoolIdInTheHeaderIsLogged) {
  auto* p = static_cast<BYTE*>(GKI_getbuf(20));
  p[-4] = 7;
  GKI_freebuf(p);
  EXPECT_EQ(Faults(), std::vector<std::string>{"-3:Bad Buf QId"});
  EXPECT_EQ(GKI_get_buf_size(p), 0);
  p[-4] = 0;
  GKI_freebuf(p);
  EXPECT_EQ(Faults().size(), 1u);
}

TEST_F(GkiBuffers, ErrorLogKeepsTheFirstEightFaults) {
  const std::string long_text(100, 'x');
  GKI_Exception(static_cast<UINT16>(-2), long_text.c_str());
  for (int i = 0; i < 11; ++i) GKI_getbuf(0);
  const GKI_ERROR_LOG log = GKI_get_error_log();
  EXPECT_EQ(log.count, GKI_MAX_EXCEPTION);
  const auto first = GKI_decode_exception(log, 0);
  EXPECT_EQ(first.code, -2);
  EXPECT_EQ(first.msg, std::string(63, 'x'));
  EXPECT_EQ(log.records[0][0], 0xFE);  // the code, little-endian
  EXPECT_EQ(log.records[0][1], 0xFF);
  for (int i = 1; i < GKI_MAX_EXCEPTION; ++i) EXPECT_EQ(GKI_decode_exception(log, i).code, GKI_ERROR_BUF_SIZE_ZERO);
}

TEST_F(GkiBuffers, EveryFaultIsTracedEvenWhenTheLogIsFull) {
  platform::testing::TempMachine machine;  // its registry asks for debugger output
  trace::testing::Reset();
  TraceInit();
  platform::kernel::SetDebugOutputEcho(false);
  platform::kernel::ClearDebugOutput();
  for (int i = 0; i < GKI_MAX_EXCEPTION; ++i) GKI_getbuf(0);
  void* p = GKI_getbuf(10);
  GKI_freebuf(p);
  GKI_freebuf(p);
  EXPECT_EQ(GKI_get_error_log().count, GKI_MAX_EXCEPTION);
  const auto lines = platform::kernel::DebugOutput();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "GKI_Exception called with code: 65526\n");
  EXPECT_EQ(lines[8], "GKI_Exception called with code: 65532\n");
  trace::testing::Reset();
  platform::kernel::SetDebugOutputEcho(true);
}

TEST_F(GkiBuffers, RestartRebuildsThePools) {
  auto pool0 = Drain(0);
  GKI_init();
  EXPECT_EQ(InUse(0), 0);
  EXPECT_EQ(GKI_get_pool_info(0).max_cnt, 0);
  EXPECT_EQ(Drain(0).size(), GKI_POOL_COUNT[0]);
}

}  // namespace
}  // namespace tarnwell
