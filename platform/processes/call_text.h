// The text arguments of the A and W forms of the process calls, as UTF-16 (the A forms in the
// machine's ANSI code page); nullopt for a null argument.
#pragma once

#include <optional>
#include <string>

#include "platform/files/api_text.h"

namespace platform::processes {

inline std::optional<std::u16string> OptionalText(const char* text) {
  if (!text) return std::nullopt;
  return files::FromAnsi(text);
}

inline std::optional<std::u16string> OptionalText(const char16_t* text) {
  if (!text) return std::nullopt;
  return files::FromWide(text);
}

}  // namespace platform::processes
