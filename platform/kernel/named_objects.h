// Where the names of named kernel objects live (the lpName of CreateEvent, CreateSemaphore,
// CreateMutex and their Open calls). Names are compared with case, as on Windows; "Local\X" and
// "X" are one name, "Global\X" another.
//
// Today a name is known within this process only. Every named create and open goes through
// CreateNamed / OpenNamed below, so that this file's insides are the one thing that changes when
// names become shared by every process of the machine.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/types.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/waits.h"

namespace platform::kernel {

// The name given to an A or W call; nullopt for none (null or empty: an unnamed object).
std::optional<std::u16string> ObjectNameA(LPCSTR name);
std::optional<std::u16string> ObjectNameW(LPCWSTR name);

// The live object of that name, or a new one from `make`. *existed tells which. Null with the
// last error set: a name longer than MAX_PATH (ERROR_FILENAME_EXCED_RANGE), a name held by an
// object of another type (ERROR_INVALID_HANDLE).
std::shared_ptr<Waitable> CreateNamedObject(const std::u16string& name,
                                            const std::function<std::shared_ptr<Waitable>()>& make,
                                            const std::function<bool(const Waitable&)>& isSameType, bool* existed);
// The live object of that name; null with ERROR_FILE_NOT_FOUND when there is none.
std::shared_ptr<Waitable> OpenNamedObject(const std::u16string& name);

template <class T, class Make>
std::shared_ptr<T> CreateNamed(const std::u16string& name, Make make, bool* existed) {
  auto object = CreateNamedObject(
      name, [&] { return std::shared_ptr<Waitable>(make()); },
      [](const Waitable& w) { return dynamic_cast<const T*>(&w) != nullptr; }, existed);
  return std::static_pointer_cast<T>(object);
}

// A Create call: the object of that name when it exists, else a new one from `make`; a new
// handle to it, with the last error ERROR_ALREADY_EXISTS or ERROR_SUCCESS.
template <class T, class Make>
HANDLE CreateObjectHandle(const std::optional<std::u16string>& name, Make make) {
  bool existed = false;
  std::shared_ptr<T> object = name ? CreateNamed<T>(*name, make, &existed) : make();
  if (!object) return nullptr;
  HANDLE handle = InsertHandle(object);
  if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// An Open call: a new handle to the named object of type T. NULL with ERROR_INVALID_PARAMETER
// (no name), ERROR_FILE_NOT_FOUND (no such object) or ERROR_INVALID_HANDLE (another type).
template <class T>
HANDLE OpenNamedHandle(const std::optional<std::u16string>& name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto found = OpenNamedObject(*name);
  if (!found) return nullptr;
  auto object = std::dynamic_pointer_cast<T>(std::move(found));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HANDLE handle = InsertHandle(std::move(object));
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace platform::kernel
