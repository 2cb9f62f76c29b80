// Windows error numbers for the host's errno values.
#pragma once

#include "platform/base/types.h"

namespace platform::files {

DWORD WinErrorFromErrno(int error);

}  // namespace platform::files
