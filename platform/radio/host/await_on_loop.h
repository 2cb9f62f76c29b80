// AwaitOnLoop (declared in host_stack.h): the calling thread parks on its platform parker, so a
// virtual clock sees it idle while the loop works.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/clock.h"
#include "platform/radio/air/event_loop.h"

namespace platform::radio {

template <class T>
std::optional<T> AwaitOnLoop(air::EventLoop& loop, const std::function<void(std::function<void(T)>)>& start,
                             std::uint64_t timeoutMs) {
  struct Slot {
    std::mutex lock;
    std::optional<T> value;
  };
  auto slot = std::make_shared<Slot>();
  auto waiter = clock::CurrentParker();
  const std::uint64_t deadline = clock::DeadlineAfter(static_cast<DWORD>(timeoutMs));
  loop.Post([start, slot, waiter] {
    start([slot, waiter](T value) {
      {
        std::lock_guard<std::mutex> guard(slot->lock);
        if (slot->value) return;  // answered already
        slot->value = std::move(value);
      }
      waiter->Unpark();
    });
  });
  for (;;) {
    waiter->Prepare();
    {
      std::lock_guard<std::mutex> guard(slot->lock);
      if (slot->value) return slot->value;
    }
    if (clock::NowMs() >= deadline) return std::nullopt;
    waiter->Park(deadline);
  }
}

}  // namespace platform::radio
