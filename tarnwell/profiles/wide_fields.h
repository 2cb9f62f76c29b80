// The fixed-size UTF-16 fields of the object-exchange servers' control blocks: the length of a
// text that may be null, a copy cut to the field, a folder path without its trailing backslash.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/base/types.h"

namespace tarnwell::wide_fields {

inline std::size_t Len(const WCHAR* text) { return text ? std::char_traits<WCHAR>::length(text) : 0; }

inline void Copy(WCHAR* out, std::size_t capacity, const WCHAR* text) {
  const std::size_t n = std::min(Len(text), capacity - 1);
  if (n) std::memcpy(out, text, n * sizeof(WCHAR));
  out[n] = 0;
}

inline void DropTrailingBackslash(WCHAR* path) {
  const std::size_t n = Len(path);
  if (n && path[n - 1] == u'\\') path[n - 1] = 0;
}

}  // namespace tarnwell::wide_fields
