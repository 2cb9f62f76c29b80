#include "platform/files/file_calls.h"

namespace platform::files {

bool Resolve(const std::u16string& path, PathUse use, HostPath* out) {
  DWORD err = ResolvePath(path, use, out);
  if (err == ERROR_SUCCESS) return true;
  SetLastError(err);
  return false;
}

bool ResolveExisting(const std::u16string& path, HostPath* out, FileState* state) {
  if (!Resolve(path, PathUse::kFile, out)) return false;
  if (!out->exists) return Fail(ERROR_FILE_NOT_FOUND);
  if (DWORD err = ReadFileState(out->host, out->isRoot, state); err != ERROR_SUCCESS) return Fail(err);
  if (out->trailingSeparator && !state->directory) return Fail(ERROR_INVALID_NAME);
  return true;
}

}  // namespace platform::files
