#include "platform/testing/temp_machine.h"

#include <cstdlib>
#include <stdexcept>

#include <spawn.h>
#include <unistd.h>

#include "platform/base/machine.h"

extern char** environ;

namespace platform::testing {

std::filesystem::path MakeTempDir(const std::string& prefix) {
  std::filesystem::path base;
  if (const char* env = std::getenv("PLATFORM_TEST_TMP"); env && *env)
    base = env;
  else
    base = std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

TempMachine::TempMachine() : root_(MakeTempDir("machine")), previous_(MachineRoot()) {
  SetMachineRoot(root_);
}

TempMachine::~TempMachine() {
  SetMachineRoot(previous_);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

pid_t SpawnOnThisMachine(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env = {"PLATFORM_ROOT=" + platform::MachineRoot().string()};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("PLATFORM_ROOT=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (argv.empty() || posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return 0;
  return pid;
}

}  // namespace platform::testing
