// Where the names of named kernel objects live (the lpName of CreateEvent, CreateSemaphore,
// CreateMutex and their Open calls): in the machine's segment (machine_segment.h), so that every
// process of the machine sees one object per name. Names are compared with case, as on Windows;
// on this one-session machine "Local\X" and "X" are one name, "Global\X" another (the prefixes
// are matched without case). A name longer than MAX_PATH fails with ERROR_FILENAME_EXCED_RANGE,
// one naming a folder that does not exist ("A\B") with ERROR_PATH_NOT_FOUND.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/types.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/machine_segment.h"

namespace platform::kernel {

// The name given to an A or W call; nullopt for none (null or empty: an unnamed object).
std::optional<std::u16string> ObjectNameA(LPCSTR name);
std::optional<std::u16string> ObjectNameW(LPCWSTR name);

// What a Create call gives a named object that does not exist yet.
struct NamedObjectInit {
  machine::ObjectType type = machine::ObjectType::kEvent;
  bool manualReset = false;  // events
  bool signaled = false;
  LONG count = 0;            // semaphores
  LONG maximum = 1;
  bool owned = false;        // mutexes: owned by the calling thread
};

// A Create call: a new handle to the object of that name when it exists (last error
// ERROR_ALREADY_EXISTS; its state is left as it is), else to a new one (ERROR_SUCCESS). NULL with
// the last error set: a bad name (see above), a name held by an object of another type
// (ERROR_INVALID_HANDLE), no room (ERROR_NOT_ENOUGH_MEMORY).
HANDLE CreateNamedHandle(const std::u16string& name, const NamedObjectInit& init);

// An Open call: a new handle to the named object of that type. NULL with ERROR_INVALID_PARAMETER
// (no name), ERROR_FILE_NOT_FOUND (no such object), ERROR_INVALID_HANDLE (another type) or the
// errors of a bad name.
HANDLE OpenNamedHandle(const std::optional<std::u16string>& name, machine::ObjectType type);

// A Create call's handle to a new object of the process (last error ERROR_SUCCESS).
HANDLE InsertLocalHandle(std::shared_ptr<KernelObject> object);

}  // namespace platform::kernel
