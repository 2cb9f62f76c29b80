#include "platform/hosts/regsvr32.h"

#include "platform/base/local_service.h"
#include "platform/processes/program_registry.h"

namespace platform::hosts {

bool RegisterRegsvr32Program(const std::filesystem::path& hostProgram) {
  return platform::processes::RegisterProgram(kRegsvr32Program, hostProgram);
}

bool EnsureRegsvr32Program() {
  if (platform::processes::RegisteredProgram(kRegsvr32Program)) return true;
  return RegisterRegsvr32Program(LocalServiceProgram("PLATFORM_REGSVR32_PROGRAM", PLATFORM_REGSVR32_PATH, "regsvr32"));
}

}  // namespace platform::hosts
