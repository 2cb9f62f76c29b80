// The body of a phone's sync command, any bytes: only the four data-type flags may come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/testing/temp_machine.h"
#include "tarnwell/sync/irmc/irmc_sync_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* machine = new platform::testing::TempMachine;  // for the process's life
  (void)machine;
  const auto types = tarnwell::sync_SyncCommandTypes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (types & ~0x35) std::abort();
  return 0;
}
