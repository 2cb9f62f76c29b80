// Whole files of the machine's drive as byte strings, and an owned file handle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "application/library/quillet/wide_text.h"
#include "platform/kernel/handles.h"

namespace quillet {

// A kernel file handle closed with the object; INVALID_HANDLE_VALUE when nothing is open.
class ScopedFile {
 public:
  ScopedFile() = default;
  explicit ScopedFile(HANDLE handle) : handle_(handle) {}
  ~ScopedFile() { Close(); }
  ScopedFile(ScopedFile&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  ScopedFile& operator=(ScopedFile&& other) noexcept;
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  void Close();

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes all of bytes at the file's position.
bool WriteAll(HANDLE file, std::string_view bytes);
// The bytes from the file's position to its end.
std::optional<std::string> ReadToEnd(HANDLE file);

// Creates or truncates the file and writes bytes into it (the file is not shared while open).
bool WriteFileBytes(const WString& path, std::string_view bytes);
// The content, or nullopt when the file cannot be opened for reading.
std::optional<std::string> ReadFileBytes(const WString& path);

}  // namespace quillet
