/*
 * Keeps the machine root of this process and the hooks that drop what other code cached from it.
 * MachineRoot chooses the root on first use and keeps it until SetMachineRoot replaces it and runs
 * the hooks. One mutex guards both the root and the hook list.
 */
#include "platform/base/machine.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {

struct MachineState {
  std::mutex lock;
  std::filesystem::path root;
  std::vector<std::function<void()>> hooks;
};

MachineState& State() {
  static MachineState* state = new MachineState;  // lives for the process, usable from any static
  return *state;
}

std::filesystem::path DefaultRoot() {
  if (const char* env = std::getenv("PLATFORM_ROOT"); env && *env) return env;
  return StateFolder("machine");
}

}  // namespace

std::filesystem::path StateFolder(std::string_view name) {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return std::filesystem::path(state) / "tarnwell" / name;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "state" / "tarnwell" / name;
  return std::filesystem::temp_directory_path() / ("tarnwell-" + std::string(name));
}

const std::filesystem::path& MachineRoot() {
  auto& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Empty means not chosen yet, so setting an empty root brings the default back on the next call.
  if (s.root.empty()) {
    s.root = DefaultRoot();
    std::error_code ec;
    std::filesystem::create_directories(s.root, ec);
  }
  return s.root;
}

void SetMachineRoot(const std::filesystem::path& root) {
  std::vector<std::function<void()>> hooks;
  {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.root = root;
    std::error_code ec;
    std::filesystem::create_directories(s.root, ec);
    // Copied under the lock and run after its release: a hook that calls MachineRoot would
    // otherwise wait for a mutex its own thread holds.
    hooks = s.hooks;
  }
  for (auto& hook : hooks) hook();
}

void RegisterMachineResetHook(std::function<void()> hook) {
  auto& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.hooks.push_back(std::move(hook));
}

}  // namespace platform
