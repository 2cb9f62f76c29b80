// Both ends of a controller's byte stream inside one process. Waits park through the platform
// clock and every hand-over wakes the other side at once, so a virtual clock never sees both
// sides idle while bytes are in flight.
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/radio/air/transport.h"

namespace platform::air {

namespace {

// State shared by the two ends, each holding it through a shared_ptr, so it outlives whichever end
// goes first. The closed and started flags are set once and not cleared again.
struct Pipe {
  std::mutex lock;
  std::deque<hci::Bytes> toHost;
  // Bytes of the front chunk the host has already read. A 10-byte chunk read into a 4-byte buffer
  // stays queued with an offset of 4, and toHostBytes drops to 6.
  std::size_t frontOffset = 0;
  std::size_t toHostBytes = 0;
  // Set by Write when the backlog passes kBacklogHigh and cleared by Receive once it falls under
  // kBacklogLow, so drained is called once per climb and not at every read.
  bool aboveHigh = false;
  std::shared_ptr<clock::Parker> hostWaiter;
  std::function<void()> hostReady;  // the host reads on its loop when told
  std::size_t inFlight = 0;  // sent by the host, not yet handled by the air
  std::shared_ptr<clock::Parker> senderWaiter;
  bool controllerClosed = false;
  bool hostClosed = false;
  bool started = false;
  Transport::Callbacks callbacks;
  std::vector<hci::Bytes> early;  // sent by the host before the air started reading
};

class ControllerEnd final : public Transport {
 public:
  explicit ControllerEnd(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  ~ControllerEnd() override { Close(); }

  // Marking the pipe started and taking the early bytes happen under one lock, so a Send either
  // lands in the early list or finds the callbacks in place. The callbacks run with the lock
  // released, because Write and Consumed take the same non-recursive mutex.
  void Start(Callbacks callbacks) override {
    std::vector<hci::Bytes> early;
    bool hostGone;
    {
      std::lock_guard<std::mutex> guard(pipe_->lock);
      pipe_->callbacks = std::move(callbacks);
      pipe_->started = true;
      early.swap(pipe_->early);
      hostGone = pipe_->hostClosed;
    }
    for (auto& bytes : early) {
      {
        // Early bytes were not counted when they were sent. They are counted here, before
        // delivery, so that the air's Consumed has something to subtract from.
        std::lock_guard<std::mutex> guard(pipe_->lock);
        pipe_->inFlight += bytes.size();
      }
      pipe_->callbacks.received(std::move(bytes));
    }
    // A host that closed before the start could not be reported by HostEnd::Close, which calls
    // closed only on a started pipe, so it is reported here, after its bytes.
    if (hostGone) pipe_->callbacks.closed();
  }

  void Write(hci::Bytes&& bytes) override {
    std::shared_ptr<clock::Parker> waiter;
    std::function<void()> ready;
    {
      std::lock_guard<std::mutex> guard(pipe_->lock);
      if (pipe_->controllerClosed || pipe_->hostClosed || bytes.empty()) return;
      pipe_->toHostBytes += bytes.size();
      pipe_->toHost.push_back(std::move(bytes));
      if (pipe_->toHostBytes > kBacklogHigh) pipe_->aboveHigh = true;
      // Moving the waiter out leaves the slot empty, so one registration gets one wake; a reader
      // that has to park again registers again.
      waiter = std::move(pipe_->hostWaiter);
      ready = pipe_->hostReady;
    }
    // Both calls come after the lock is released: the handler may call Receive directly, which
    // takes the lock itself.
    if (waiter) waiter->Unpark();
    if (ready) ready();
  }

  void Consumed(std::size_t bytes) override {
    std::shared_ptr<clock::Parker> waiter;
    {
      std::lock_guard<std::mutex> guard(pipe_->lock);
      // The subtraction is clamped because the count is unsigned: 8 bytes reported with 5 in
      // flight gives 0, not a huge number that would block senders.
      pipe_->inFlight -= std::min(bytes, pipe_->inFlight);
      if (pipe_->inFlight < kInFlightLimit) waiter = std::move(pipe_->senderWaiter);
    }
    if (waiter) waiter->Unpark();
  }

  std::size_t Backlog() const override {
    std::lock_guard<std::mutex> guard(pipe_->lock);
    return pipe_->toHostBytes;
  }

  // Queued bytes stay in the pipe, so the host can still read them before Receive reports the end.
  // Waiting reader and sender are both woken to see the flag.
  void Close() override {
    std::shared_ptr<clock::Parker> waiter, sender;
    std::function<void()> ready;
    {
      std::lock_guard<std::mutex> guard(pipe_->lock);
      if (pipe_->controllerClosed) return;
      pipe_->controllerClosed = true;
      pipe_->callbacks = {};
      waiter = std::move(pipe_->hostWaiter);
      sender = std::move(pipe_->senderWaiter);
      ready = pipe_->hostReady;
    }
    if (waiter) waiter->Unpark();
    if (sender) sender->Unpark();
    if (ready) ready();
  }

 private:
  std::shared_ptr<Pipe> pipe_;
};

class HostEnd final : public HostLink {
 public:
  explicit HostEnd(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  ~HostEnd() override { Close(); }

  // Waits while the air has too much unhandled, as a stream's writer waits for room.
  bool Send(hci::ByteSpan bytes) override {
    auto& parker = clock::CurrentParker();
    std::function<void(hci::Bytes &&)> received;
    for (;;) {
      // Prepare comes before the state is looked at, so an Unpark that falls between releasing the
      // lock and Park is not lost.
      parker->Prepare();
      {
        std::lock_guard<std::mutex> guard(pipe_->lock);
        if (pipe_->controllerClosed || pipe_->hostClosed) return false;
        if (!pipe_->started) {
          pipe_->early.emplace_back(bytes.begin(), bytes.end());
          return true;
        }
        // The limit is tested against what is already in flight, so a send is taken whole even if
        // it passes the limit, and one larger than the limit can still go through.
        if (pipe_->inFlight < Transport::kInFlightLimit) {
          pipe_->inFlight += bytes.size();
          // A copy is called after the lock is released; it stays valid even if the controller end
          // clears its callbacks meanwhile.
          received = pipe_->callbacks.received;
          break;
        }
        pipe_->senderWaiter = parker;
      }
      parker->Park(clock::kNoDeadline);
    }
    received(hci::Bytes(bytes.begin(), bytes.end()));
    return true;
  }

  // Returns the bytes taken, 0 when the deadline has passed, or -1 at the end of the stream. Bytes
  // are looked for before the closed flags, so what was written before the controller closed is
  // still delivered.
  long Receive(std::span<std::uint8_t> out, std::uint64_t deadline) override {
    auto& parker = clock::CurrentParker();
    for (;;) {
      // A call that will not wait leaves the thread's parker alone: it may be a loop's, with a
      // wake still to be seen.
      if (deadline == clock::kNoDeadline || clock::NowMs() < deadline) parker->Prepare();
      std::function<void()> drained;
      long taken = 0;
      {
        std::lock_guard<std::mutex> guard(pipe_->lock);
        if (pipe_->toHostBytes > 0) {
          taken = static_cast<long>(TakeLocked(out));
          if (pipe_->aboveHigh && pipe_->toHostBytes < Transport::kBacklogLow) {
            pipe_->aboveHigh = false;
            drained = pipe_->callbacks.drained;
          }
        } else if (pipe_->controllerClosed || pipe_->hostClosed) {
          return -1;
        } else if (clock::NowMs() >= deadline) {
          return 0;
        } else {
          pipe_->hostWaiter = parker;
        }
      }
      if (taken > 0) {
        if (drained) drained();
        return taken;
      }
      parker->Park(deadline);
    }
  }

  // Replaces the handler, and an empty one clears it. Bytes already queued do not trigger a call,
  // so a host that sets it late has to read once on its own.
  bool SetReadyHandler(std::function<void()> ready) override {
    std::lock_guard<std::mutex> guard(pipe_->lock);
    pipe_->hostReady = std::move(ready);
    return true;
  }

  void Close() override {
    std::function<void()> closed;
    {
      std::lock_guard<std::mutex> guard(pipe_->lock);
      if (pipe_->hostClosed) return;
      pipe_->hostClosed = true;
      pipe_->toHost.clear();
      pipe_->toHostBytes = 0;
      // Before the start there is no callback to call, and Start reports the close instead.
      if (pipe_->started && !pipe_->controllerClosed) closed = pipe_->callbacks.closed;
    }
    if (closed) closed();
  }

 private:
  // The caller holds the lock. With chunks of 3 and 5 bytes and room for 6, it empties the first,
  // takes 3 of the second, and leaves frontOffset at 3 and toHostBytes at 2.
  std::size_t TakeLocked(std::span<std::uint8_t> out) {
    std::size_t taken = 0;
    while (taken < out.size() && !pipe_->toHost.empty()) {
      hci::Bytes& front = pipe_->toHost.front();
      const std::size_t n = std::min(out.size() - taken, front.size() - pipe_->frontOffset);
      std::memcpy(out.data() + taken, front.data() + pipe_->frontOffset, n);
      taken += n;
      pipe_->frontOffset += n;
      if (pipe_->frontOffset == front.size()) {
        pipe_->toHost.pop_front();
        pipe_->frontOffset = 0;
      }
    }
    pipe_->toHostBytes -= taken;
    return taken;
  }

  std::shared_ptr<Pipe> pipe_;
};

}  // namespace

InProcessLink MakeInProcessLink() {
  auto pipe = std::make_shared<Pipe>();
  return {std::make_unique<ControllerEnd>(pipe), std::make_unique<HostEnd>(pipe)};
}

}  // namespace platform::air
