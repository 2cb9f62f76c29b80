// Feeds arbitrary bytes to the .reg parser: it must give operations or an error, never crash.
#include <cstddef>
#include <cstdint>

#include "platform/registry/reg_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<platform::registry::RegFileOp> ops;
  platform::registry::RegFileError error;
  platform::registry::ParseRegFile(std::string_view(reinterpret_cast<const char*>(data), size), ops, error);
  return 0;
}
