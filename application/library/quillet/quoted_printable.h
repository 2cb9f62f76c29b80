// Quoted-printable transfer encoding of wide text through the bytes of a charset, together with
// the backslash escapes of vFormat values. Without raw, an escaped "\;", "\:" or "\\" of the
// value travels as =3B, =3A or =5C=5C and decodes back to the plain character; with raw (MIME
// bodies) every byte stands for itself and "=" at the end of a line is a soft line break.
#pragma once

#include <string>
#include <string_view>

#include "application/library/quillet/wide_text.h"

namespace quillet {

// Single-line 7-bit text comes back unchanged (not even "=" is encoded); otherwise bytes below
// 0x20, "=" and bytes above 0x7E become "=XX". No soft line breaks are written.
WString EncodeQuotedPrintable(std::u16string_view text, std::u16string_view charset, bool raw);
// The encoding of bytes, whatever they are (no plain-line exception).
WString EncodeQuotedPrintableBytes(std::string_view bytes, bool raw);
// Text with characters of 0x80 or above is not quoted-printable: it is passed through the charset.
// An escape that is not "=" and two hexadecimal digits (either case) stays as it stands.
WString DecodeQuotedPrintable(std::u16string_view text, std::u16string_view charset, bool raw);
// The bytes that quoted-printable text stands for (8-bit bytes pass through unchanged).
std::string DecodeQuotedPrintableBytes(std::string_view text, bool raw);
// 0 to 15, or -1 for a character that is no hexadecimal digit.
int HexDigitValue(char16_t c);

}  // namespace quillet
