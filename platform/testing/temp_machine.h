// Test fixture support: a fresh machine root in a temporary folder for the life of the object.
// The folder lies under PLATFORM_TEST_TMP when set (tools/test sets it), else the system's temp.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {

class TempMachine {
 public:
  TempMachine();
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path previous_;
};

// A fresh, empty temporary folder (not a machine root), removed by the caller.
std::filesystem::path MakeTempDir(const std::string& prefix);

// Starts argv[0] with this process's environment and its machine root (PLATFORM_ROOT); its pid,
// 0 when it could not start. The caller waits for it.
pid_t SpawnOnThisMachine(std::vector<std::string> argv);

}  // namespace platform::testing
