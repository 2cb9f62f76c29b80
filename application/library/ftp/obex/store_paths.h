// The store's one process-wide notion of where objects live: the root `local_dir` and the current
// path below it, and the absolute paths the object operations work on.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace wexlow {

// The current path as an absolute folder ("C:" for a rooted path is the working directory's
// drive; a bare drive gets its backslash), when it exists as a folder; false otherwise.
bool CurrentStoreFolder(std::u16string* folder);
// `name` inside `folder`, or `name` itself when it is absolute.
std::u16string InFolder(const std::u16string& folder, const std::u16string& name);
// A name that would leave the folder it is used in: a ".." component, a rooted path, a drive or
// any ':'.
bool LeavesFolder(const std::u16string& name);

// Characters of a terminated text.
std::size_t TextLength(const WCHAR* text);

// Marks both temporary names free (store_objects.cpp).
void ReleaseTemporaryNames();

}  // namespace wexlow
