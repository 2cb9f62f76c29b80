/*
 * Builds the engines bottom up on one event loop, each taking a reference to those below it, and
 * frees them top down. Start brings the controller up through the link manager; Stop ends the HCI
 * host first and the loop second.
 */
#include "platform/radio/host/host_stack.h"

namespace platform::radio {

HostStack::HostStack(std::unique_ptr<air::HostLink> link, LinkKeyStore& keys)
    : hci_(std::make_unique<HciHost>(loop_, std::move(link))),
      links_(std::make_unique<LinkManager>(*hci_)),
      security_(std::make_unique<SecurityManager>(*links_, keys)),
      l2cap_(std::make_unique<L2cap>(*links_, *security_)) {
  hci_->AddClosedHandler([this] {
    if (!stopped_ && radioGone_) radioGone_();
  });
}

HostStack::~HostStack() {
  Stop();
  // The engines go on the loop's terms: nothing of theirs runs any more.
  l2cap_.reset();
  security_.reset();
  links_.reset();
  hci_.reset();
}

bool HostStack::Start(const LocalRadioConfig& config, std::uint64_t timeoutMs) {
  hci_->Start();
  auto ok = AwaitOnLoop<bool>(
      loop_, [this, config](std::function<void(bool)> done) { links_->Initialize(config, std::move(done)); },
      timeoutMs);
  if (!ok || !*ok) return false;
  // Read on the loop, where the engines run, then kept for callers on other threads.
  loop_.Call([this] { address_ = links_->LocalAddress(); });
  return true;
}

void HostStack::Stop() {
  // The flag is set before the link closes, so the closed handler stays quiet, and the
  // destructor's call after an explicit Stop returns at once.
  if (stopped_.exchange(true)) return;
  hci_->Stop();
  loop_.Stop();
}

}  // namespace platform::radio
