// The files behind the C run-time's open streams, by the descriptor that _fileno gives.
#pragma once

#include <memory>

#include "platform/files/file_object.h"

namespace platform::files {

// The file of an open stream's descriptor; null when no open stream has it.
std::shared_ptr<FileObject> StreamFileOfDescriptor(int fd);

}  // namespace platform::files
