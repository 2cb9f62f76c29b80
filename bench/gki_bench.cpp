// GKI against the obvious alternatives, in the same run: a buffer get/free pair against plain
// new/delete (and against the two lock takings a pair needs at least), and a message round trip
// between two GKI tasks against two threads passing messages through mutex-and-condition-variable
// queues. The round trips run on a quiet machine (busy:0) and with every core kept busy by
// spinning threads of the benchmark itself (busy:1), where each wake-up competes for a processor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/sync_objects.h"
#include "tarnwell/stack/bt_hdr.h"
#include "tarnwell/stack/gki.h"

namespace {

using namespace tarnwell;

constexpr int kRoundTripsPerBatch = 1000;

void BM_GkiGetFreePair(benchmark::State& state) {
  GKI_init();
  const auto size = static_cast<UINT16>(state.range(0));
  for (auto _ : state) {
    void* p = GKI_getbuf(size);
    benchmark::DoNotOptimize(p);
    GKI_freebuf(p);
  }
  GKI_shutdown();
}
BENCHMARK(BM_GkiGetFreePair)->Arg(32)->Arg(100)->Arg(1000);

void BM_NewDeletePair(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    char* p = new char[size];
    benchmark::DoNotOptimize(p);
    delete[] p;
  }
}
BENCHMARK(BM_NewDeletePair)->Arg(32)->Arg(100)->Arg(1000);

// What a get/free pair would cost at least if each of its two steps took its pool's lock: two
// takings of an uncontended lock, each one locked instruction. (A thread holds back the buffer it
// freed, and its next get takes it back with one exchange and no lock.)
void BM_TwoLockTakingsPair(benchmark::State& state) {
  std::atomic<bool> held{false};
  for (auto _ : state) {
    for (int step = 0; step < 2; ++step) {
      while (held.exchange(true, std::memory_order_acquire)) {
      }
      benchmark::ClobberMemory();
      held.store(false, std::memory_order_release);
    }
  }
}
BENCHMARK(BM_TwoLockTakingsPair);

// The bench thread hands batches to the pinging side and waits for them to finish.
class BatchGate {
 public:
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requested_;
    cv_.notify_all();
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }
  // Pinging side: false when told to stop.
  bool NextBatch() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return stop_ || requested_ > started_; });
    if (stop_) return false;
    ++started_;
    return true;
  }
  void BatchDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    cv_.notify_all();
  }
  void WaitDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return done_ == requested_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long requested_ = 0;
  long started_ = 0;
  long done_ = 0;
  bool stop_ = false;
};

BatchGate* g_gate = nullptr;

// With on, keeps every core busy with a spinning thread for the life of the object.
class BusyCores {
 public:
  explicit BusyCores(bool on) {
    if (!on) return;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      spinners_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (auto& spinner : spinners_) spinner.join();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// GKI task 1: sends every message of its mailbox 0 back to task 0.
void EchoTask(UINT32) {
  for (;;) {
    const UINT16 events = GKI_wait(TASK_MBOX_0_EVT_MASK | EVENT_MASK_SHUTDOWN, 0);
    while (void* p = GKI_read_mbox(0)) GKI_send_msg(0, 0, p);
    if (events & EVENT_MASK_SHUTDOWN) return;
  }
}

// GKI task 0: runs batches of round trips to task 1.
void PingTask(UINT32) {
  while (g_gate->NextBatch()) {
    for (int i = 0; i < kRoundTripsPerBatch; ++i) {
      auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
      *p_msg = BT_HDR{0x1000, 0, 0, static_cast<UINT16>(i)};
      GKI_send_msg(1, 0, p_msg);
      void* back = nullptr;
      while (back == nullptr) {
        GKI_wait(TASK_MBOX_0_EVT_MASK, 0);
        back = GKI_read_mbox(0);
      }
      GKI_freebuf(back);
    }
    g_gate->BatchDone();
  }
}

void BM_GkiTaskRoundTrip(benchmark::State& state) {
  BatchGate gate;
  g_gate = &gate;
  GKI_init();
  GKI_create_task(EchoTask, 1, "ECHO", nullptr, 0);
  GKI_create_task(PingTask, 0, "PING", nullptr, 0);
  {
    BusyCores busy(state.range(0) != 0);
    for (auto _ : state) {
      gate.Start();
      gate.WaitDone();
    }
  }
  gate.Stop();
  GKI_send_event(1, EVENT_MASK_SHUTDOWN);
  GKI_wait_task_end(0, INFINITE);
  GKI_wait_task_end(1, INFINITE);
  GKI_shutdown();
  state.SetItemsProcessed(state.iterations() * kRoundTripsPerBatch);
}
BENCHMARK(BM_GkiTaskRoundTrip)->ArgName("busy")->Arg(0)->Arg(1)->UseRealTime();

// The peer: a queue of heap messages under a mutex, woken through a condition variable.
class CondVarQueue {
 public:
  void Push(BT_HDR* p) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(p);
    }
    cv_.notify_one();
  }
  BT_HDR* Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return !items_.empty(); });
    BT_HDR* p = items_.front();
    items_.pop_front();
    return p;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<BT_HDR*> items_;
};

void BM_CondVarRoundTrip(benchmark::State& state) {
  BatchGate gate;
  CondVarQueue to_echo;
  CondVarQueue to_ping;
  std::thread echo([&] {
    while (BT_HDR* p = to_echo.Pop()) to_ping.Push(p);
  });
  std::thread ping([&] {
    while (gate.NextBatch()) {
      for (int i = 0; i < kRoundTripsPerBatch; ++i) {
        auto* p_msg = new BT_HDR{0x1000, 0, 0, static_cast<UINT16>(i)};
        to_echo.Push(p_msg);
        delete to_ping.Pop();
      }
      gate.BatchDone();
    }
  });
  {
    BusyCores busy(state.range(0) != 0);
    for (auto _ : state) {
      gate.Start();
      gate.WaitDone();
    }
  }
  gate.Stop();
  ping.join();
  to_echo.Push(nullptr);
  echo.join();
  state.SetItemsProcessed(state.iterations() * kRoundTripsPerBatch);
}
BENCHMARK(BM_CondVarRoundTrip)->ArgName("busy")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
