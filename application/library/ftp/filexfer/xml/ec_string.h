// The library's wide string: UTF-16 text with the search, cut and trim operations the tokenizer
// and writer use. Positions and lengths are in code units.
#pragma once

#include <string>
#include <string_view>

#include "application/library/ftp/filexfer/xml/xml_codes.h"
#include "platform/base/types.h"

namespace ashgrove {

// The whitespace test the library uses everywhere (tabs, line ends, blanks and the other Unicode
// spaces).
bool IsWideSpace(WCHAR c);

class ECString {
 public:
  ECString() = default;
  ECString(const WCHAR* text);  // NOLINT: null is the empty string
  ECString(std::u16string_view text) : text_(text) {}  // NOLINT
  ECString(std::u16string&& text) : text_(std::move(text)) {}  // NOLINT

  const WCHAR* c_str() const { return text_.c_str(); }
  std::u16string_view view() const { return text_; }
  const std::u16string& str() const { return text_; }
  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }

  ECString& operator=(std::u16string_view text) {
    text_.assign(text);
    return *this;
  }
  ECString& operator=(std::u16string&& text) {
    text_ = std::move(text);
    return *this;
  }
  ECString& operator=(const WCHAR* text) { return *this = std::u16string_view(text != nullptr ? text : u""); }
  ECString& operator+=(std::u16string_view text) {
    text_.append(text);
    return *this;
  }
  ECString& operator+=(WCHAR c) {
    text_.push_back(c);
    return *this;
  }

  // Index of the first occurrence at or after `from`; XML_NOT_FOUND when absent or when `from` is
  // not below the length.
  int Find(std::u16string_view text, int from = 0) const;
  // Index of the first whitespace at or after `from`; XML_NO_WHITESPACE when none.
  int FindWhitespace(int from = 0) const;

  ECString Left(int n) const;
  ECString Right(int n) const;
  ECString Mid(int start, int count) const;
  void DeleteLeading(int n);
  void DeleteTrailing(int n);
  void TrimLeft();
  void TrimRight();
  void Trim();

  // The unit at i; 0 outside the text.
  WCHAR CharAt(int i) const;
  // Ordered by code units when both hold text; otherwise 0 for two empty strings, 1 when only this
  // one holds text, -1 when only the other does.
  int Compare(const ECString& other) const;
  bool Equals(std::u16string_view text) const { return Compare(ECString(text)) == 0; }

  // printf-style formatting with the Windows specifiers (wide "%s" takes wide text); replaces the
  // text and returns its length, or XML_E_OUTOFMEMORY with the text unchanged.
  int Format(const WCHAR* pattern, ...);

 private:
  std::u16string text_;
};

}  // namespace ashgrove
