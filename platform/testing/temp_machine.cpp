#include "platform/testing/temp_machine.h"

#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

#include "platform/base/machine.h"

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

}  // namespace platform::testing
