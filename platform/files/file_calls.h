// Shared steps of the file calls: resolving a caller's path with the last error set on failure.
#pragma once

#include <string>

#include "platform/base/errors.h"
#include "platform/files/attributes.h"
#include "platform/files/path_map.h"

namespace platform::files {

inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Resolves path; on failure sets the last error and returns false.
bool Resolve(const std::u16string& path, PathUse use, HostPath* out);

// Resolves an existing item and reads its state: ERROR_FILE_NOT_FOUND when it is absent,
// ERROR_INVALID_NAME for a file named with a final separator. Sets the last error on failure.
bool ResolveExisting(const std::u16string& path, HostPath* out, FileState* state);

}  // namespace platform::files
