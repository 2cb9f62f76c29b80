#include "tarnwell/stack/obex/interop/radio_machines.h"

#include <signal.h>

#include <cstdlib>

#include "platform/base/machine.h"
#include "platform/testing/watched_process.h"

namespace tarnwell::interop {

RadioMachines::RadioMachines() : airFolder_(platform::testing::MakeTempDir("radio-air")) {
  setenv("PLATFORM_AIR", airFolder_.c_str(), 1);
}

RadioMachines::~RadioMachines() {
  for (auto& machine : machines_) {
    if (!machine->client) continue;
    if (const pid_t pid = machine->client->ServicePid()) platform::testing::EndServiceAndWait(pid, SIGTERM, 30000);
    machine->client.reset();
  }
  // Each machine root put back the one before it: the last made goes first.
  while (!machines_.empty()) machines_.pop_back();
  std::error_code ignored;
  std::filesystem::remove_all(airFolder_, ignored);
}

int RadioMachines::Add(std::string* error) {
  auto machine = std::make_unique<Machine>();
  machine->client = platform::radio::service::RadioClient::Open(machine->root.root(), error);
  if (!machine->client) return -1;
  platform::radio::service::LocalDevice device;
  if (const DWORD status = machine->client->LocalInfo(&device); status != ERROR_SUCCESS) {
    *error = "the radio service of " + machine->root.root().string() + " did not answer: " + std::to_string(status);
    return -1;
  }
  machine->address = device.address;
  machines_.push_back(std::move(machine));
  return static_cast<int>(machines_.size()) - 1;
}

std::vector<std::pair<std::string, std::string>> RadioMachines::Environment(int machine) const {
  return {{"PLATFORM_ROOT", root(machine).string()}, {"PLATFORM_AIR", airFolder_.string()}};
}

}  // namespace tarnwell::interop
