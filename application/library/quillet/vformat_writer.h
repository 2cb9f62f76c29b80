// Line building shared by the vFormat writers.
#pragma once

#include <initializer_list>

#include "application/library/quillet/wide_text.h"

namespace quillet {

inline constexpr std::u16string_view kCharsetThenEncoding = u";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE";
inline constexpr std::u16string_view kEncodingThenCharset = u";ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8";

// An escaped value that is a plain line goes as it is; any other value is quoted-printable
// encoded as UTF-8 (every byte of it, separators between components excepted) and its line
// carries the given encoding parameters.
struct EncodedValue {
  std::u16string_view parameters;
  WString value;
};
EncodedValue EncodeEscapedValue(std::u16string_view escaped, std::u16string_view encodingParameters);

// A value of components (N, ADR, ORG), escaped and joined by ";". On an encoded line every
// component is encoded, its escaped semicolons as =5C=3B, so that a reader that decodes the
// value before it splits it still sees the escape.
EncodedValue EncodeCompoundValue(std::initializer_list<std::u16string_view> components,
                                 std::u16string_view encodingParameters);

// A text property of vCalendar and vNote: the escaped value, plain or quoted-printable with the
// encoding first; an empty value gives the name and the colon alone.
void AppendTextProperty(WString& out, std::u16string_view name, std::u16string_view value);

// name, parameters, ":", value, CR LF.
void AppendLine(WString& out, std::u16string_view name, std::u16string_view parameters, std::u16string_view value);

}  // namespace quillet
