// One machine's host stack on its controller: the event loop every engine runs on, the HCI host,
// the link manager, the security manager and L2CAP, made and started together.
//
//   MemoryLinkKeyStore keys;
//   HostStack stack(air.AttachInProcess(), keys);
//   stack.Start(LocalRadioConfig{.address = addr, .name = "Desk"});    // waits until the radio is up
//   stack.Call([&] { stack.l2cap().Listen(0x1001, 672, ...); });      // engines: on the loop only
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/radio/host/l2cap.h"
#include "platform/radio/host/link_key_store.h"
#include "platform/radio/host/link_manager.h"
#include "platform/radio/host/security_manager.h"

namespace platform::radio {

class HostStack {
 public:
  HostStack(std::unique_ptr<air::HostLink> link, LinkKeyStore& keys);
  ~HostStack();
  HostStack(const HostStack&) = delete;
  HostStack& operator=(const HostStack&) = delete;

  // Any thread but the loop's: starts reading and sets the controller up; false when it did not
  // come up within the time (platform clock).
  bool Start(const LocalRadioConfig& config, std::uint64_t timeoutMs = 30000);
  // Closes the controller link and ends the loop; the engines stay until the object goes.
  void Stop();
  // Runs on the loop when the controller's stream ends while the stack runs (its radio was pulled
  // out or its machine died; not this stack's own Stop). Loop thread, or before Start.
  void SetRadioGoneHandler(std::function<void()> handler) { radioGone_ = std::move(handler); }

  // Runs the task on the loop and waits for it (any thread but the loop's); false once stopped.
  bool Call(const std::function<void()>& task) { return loop_.Call(task); }
  air::EventLoop& loop() { return loop_; }

  HciHost& hci() { return *hci_; }
  LinkManager& links() { return *links_; }
  SecurityManager& security() { return *security_; }
  L2cap& l2cap() { return *l2cap_; }
  BdAddr address() const { return address_; }

 private:
  air::EventLoop loop_;
  std::unique_ptr<HciHost> hci_;
  std::unique_ptr<LinkManager> links_;
  std::unique_ptr<SecurityManager> security_;
  std::unique_ptr<L2cap> l2cap_;
  BdAddr address_;
  std::atomic<bool> stopped_{false};
  std::function<void()> radioGone_;  // loop
};

// Waits on the calling thread (through the platform clock) for a result that a task started on
// the loop hands to its callback: nullopt when the time passed first.
template <class T>
std::optional<T> AwaitOnLoop(air::EventLoop& loop, const std::function<void(std::function<void(T)>)>& start,
                             std::uint64_t timeoutMs);

}  // namespace platform::radio

#include "platform/radio/host/await_on_loop.h"
