// The text arguments of the A and W forms of the window calls, as UTF-16 (the A forms in the
// machine's ANSI code page).
#pragma once

#include <optional>
#include <string>

#include "platform/base/text.h"

namespace platform::user {

inline std::u16string TextOf(LPCSTR text) { return text ? text::AnsiToUtf16(text) : std::u16string(); }
inline std::u16string TextOf(LPCWSTR text) { return text::FromWide(text); }

// nullopt for a null argument.
template <class Char>
std::optional<std::u16string> OptionalText(const Char* text) {
  if (!text) return std::nullopt;
  return TextOf(text);
}

}  // namespace platform::user
