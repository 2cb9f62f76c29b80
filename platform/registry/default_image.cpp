#include <string_view>

#include "platform/registry/reg_file.h"
#include "platform/registry/session.h"

namespace platform::registry {

// default_machine.reg, embedded at build time (embed_file.cmake).
extern const unsigned char kDefaultMachineImage[];
extern const std::size_t kDefaultMachineImageSize;

std::string_view DefaultMachineImage() {
  return std::string_view(reinterpret_cast<const char*>(kDefaultMachineImage), kDefaultMachineImageSize);
}

void SeedNewMachine(Database& db) {
  std::vector<RegFileOp> ops;
  RegFileError error;
  // The image is part of the build and its tests parse it: a failure here is a broken build.
  if (!ParseRegFile(DefaultMachineImage(), ops, error) || ApplyRegFileOps(db, ops, error) != ERROR_SUCCESS)
    throw StoreFailure{ERROR_REGISTRY_CORRUPT};
}

}  // namespace platform::registry
