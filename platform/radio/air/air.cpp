#include "platform/radio/air/air.h"

#include <random>

#include "platform/radio/air/control_protocol.h"
#include "platform/radio/air/medium.h"

namespace platform::air {

namespace {

std::uint64_t Seed(std::uint64_t seed) {
  if (seed != 0) return seed;
  std::random_device device;
  return static_cast<std::uint64_t>(device()) << 32 | device();
}

}  // namespace

Air::Air() : Air(Options{}) {}

Air::Air(const Options& options)
    : loop_(std::make_unique<EventLoop>()), medium_(std::make_unique<Medium>(*loop_, Seed(options.seed))) {}

Air::~Air() {
  loop_->Call([this] { medium_->Shutdown(); });
  loop_->Stop();
  medium_.reset();
  loop_.reset();
}

std::unique_ptr<HostLink> Air::AttachInProcess() {
  InProcessLink link = MakeInProcessLink();
  loop_->Call([&] { medium_->Attach(std::move(link.controllerEnd)); });
  return std::move(link.hostEnd);
}

void Air::AttachSocket(int fd) {
  auto transport = MakeSocketTransport(fd, *loop_);
  loop_->Call([&] { medium_->Attach(std::move(transport)); });
}

std::size_t Air::ControllerCount() {
  std::size_t count = 0;
  loop_->Call([&] { count = medium_->ControllerCount(); });
  return count;
}

std::vector<ControllerInfo> Air::List() {
  std::vector<ControllerInfo> out;
  loop_->Call([&] { out = medium_->List(); });
  return out;
}

bool Air::Vanish(const BdAddr& addr) {
  bool done = false;
  loop_->Call([&] { done = medium_->Vanish(addr); });
  return done;
}

bool Air::SetDelay(const BdAddr& addr, std::uint32_t ms) {
  bool done = false;
  loop_->Call([&] { done = medium_->SetDelay(addr, ms); });
  return done;
}

bool Air::SetDrop(const BdAddr& addr, std::int64_t frames) {
  bool done = false;
  loop_->Call([&] { done = medium_->SetDrop(addr, frames); });
  return done;
}

std::optional<AirCounters> Air::Counters(const BdAddr& addr) {
  std::optional<AirCounters> out;
  loop_->Call([&] { out = medium_->Counters(addr); });
  return out;
}

std::string Air::Control(std::string_view line, bool* shutdown) {
  std::string reply;
  loop_->Call([&] { reply = HandleControlLine(*medium_, line, shutdown); });
  return reply;
}

}  // namespace platform::air
