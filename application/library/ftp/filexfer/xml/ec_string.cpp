#include "application/library/ftp/filexfer/xml/ec_string.h"

#include <algorithm>
#include <cstdarg>

#include "platform/base/format.h"

namespace ashgrove {

bool IsWideSpace(WCHAR c) {
  if (c == u' ' || (c >= 0x09 && c <= 0x0D)) return true;
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

ECString::ECString(const WCHAR* text) {
  if (text != nullptr) text_ = text;
}

int ECString::Find(std::u16string_view text, int from) const {
  if (from < 0) from = 0;
  if (from >= GetLength()) return XML_NOT_FOUND;
  const std::size_t at = text_.find(text, static_cast<std::size_t>(from));
  return at == std::u16string::npos ? XML_NOT_FOUND : static_cast<int>(at);
}

int ECString::FindWhitespace(int from) const {
  if (from < 0) from = 0;
  for (int i = from; i < GetLength(); ++i)
    if (IsWideSpace(text_[static_cast<std::size_t>(i)])) return i;
  return XML_NO_WHITESPACE;
}

ECString ECString::Left(int n) const {
  if (n <= 0) return {};
  return ECString(std::u16string_view(text_).substr(0, static_cast<std::size_t>(n)));
}

ECString ECString::Right(int n) const {
  if (n <= 0) return {};
  if (n >= GetLength()) return *this;
  return ECString(std::u16string_view(text_).substr(static_cast<std::size_t>(GetLength() - n)));
}

ECString ECString::Mid(int start, int count) const {
  if (start < 0) start = 0;
  if (start >= GetLength() || count <= 0) return {};
  return ECString(std::u16string_view(text_).substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}

void ECString::DeleteLeading(int n) {
  if (n <= 0) return;
  text_.erase(0, std::min(static_cast<std::size_t>(n), text_.size()));
}

void ECString::DeleteTrailing(int n) {
  if (n <= 0) return;
  text_.resize(text_.size() - std::min(static_cast<std::size_t>(n), text_.size()));
}

void ECString::TrimLeft() {
  std::size_t n = 0;
  while (n < text_.size() && IsWideSpace(text_[n])) ++n;
  text_.erase(0, n);
}

void ECString::TrimRight() {
  std::size_t n = text_.size();
  while (n > 0 && IsWideSpace(text_[n - 1])) --n;
  text_.resize(n);
}

void ECString::Trim() {
  TrimRight();
  TrimLeft();
}

WCHAR ECString::CharAt(int i) const {
  return i >= 0 && i < GetLength() ? text_[static_cast<std::size_t>(i)] : WCHAR{0};
}

int ECString::Compare(const ECString& other) const {
  if (!IsEmpty() && !other.IsEmpty()) {
    const int c = text_.compare(other.text_);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (GetLength() == other.GetLength()) return 0;
  return IsEmpty() ? -1 : 1;
}

int ECString::Format(const WCHAR* pattern, ...) {
  if (pattern == nullptr) {
    text_.clear();
    return 0;
  }
  va_list args;
  va_start(args, pattern);
  const int result = XmlNoThrow([&] {
    text_ = platform::FormatWV(pattern, args);
    return GetLength();
  });
  va_end(args);
  return result;
}

}  // namespace ashgrove
