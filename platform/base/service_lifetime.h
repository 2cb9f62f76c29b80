// How long a machine's service program lives: until a stop signal, a stop asked by the service
// itself, or until no client has been there for the idle time. A service that ends for want of
// clients stops listening under the start lock its clients start it under (local_service.h) and
// keeps that lock until its process ends, so that a client arriving meanwhile starts the next
// service only once this one and its claim have gone.
//
//   const auto idleMs = IdleExitMs(idleExitFlag);       // nothing: a bad value
//   const sigset_t stopSignals = BlockStopSignals();
//   ServiceLifetime lifetime(folder / "start.lock");
//   lifetime.StopOnSignals(stopSignals);
//   ... serve, calling lifetime.Wake() when a client goes
//   lifetime.Run(*idleMs, [&] { return HasClients(); }, [&] { return StopListeningIfIdle(); });
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/clock.h"

namespace platform {

// How long a service stays after its last client has gone, in milliseconds: the seconds given
// (a program's "--idle-exit SECONDS", null when not given), else those of PLATFORM_IDLE_EXIT,
// else two minutes. 0 is never. Nothing when the value is not a number of seconds.
std::optional<std::uint64_t> IdleExitMs(const char* seconds);

class ServiceLifetime {
 public:
  explicit ServiceLifetime(std::filesystem::path startLock);
  ~ServiceLifetime();
  ServiceLifetime(const ServiceLifetime&) = delete;
  ServiceLifetime& operator=(const ServiceLifetime&) = delete;

  // From now on a signal of the set (blocked in every thread, BlockStopSignals) stops the service.
  void StopOnSignals(const sigset_t& signals);

  // Returns false once stopped, or true once no client has been there for idleMs (0: never) and
  // the service has stopped listening. `hasClients` tells whether a client is there now; at the
  // end, under the start lock, `stopListeningIfIdle` refuses further connections unless a client
  // is there or waiting at the socket (false: the idle time starts again).
  bool Run(std::uint64_t idleMs, const std::function<bool()>& hasClients,
           const std::function<bool()>& stopListeningIfIdle);
  // Any thread, any time (before Run too).
  void Stop();
  // A client has gone: the idle time counts from now. Any thread.
  void Wake();

 private:
  bool EndIfIdle(const std::function<bool()>& stopListeningIfIdle);

  const std::filesystem::path startLock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> clientGone_{false};
  std::mutex lock_;
  std::shared_ptr<clock::Parker> runner_;  // lock_
  sigset_t signals_{};
  std::thread signalWaiter_;
};

}  // namespace platform
