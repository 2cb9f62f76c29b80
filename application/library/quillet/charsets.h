// Byte text and charsets: the charset-name table with its Windows code pages, conversions of wide
// text to and from the bytes of a charset, and the library's narrow form (the machine's ANSI code
// page before Windows 6, UTF-8 from Windows 6 on). A charset that the machine cannot convert gives
// an empty result.
#pragma once

#include <string>
#include <string_view>

#include "application/library/quillet/wide_text.h"
#include "platform/base/types.h"

namespace quillet {

// Code page of a charset name, compared without case; 65001 (UTF-8) for a name not in the table.
UINT CharsetToCodePage(std::u16string_view charset);
// Name of a code page; "UTF-8" for one not in the table.
WString CodePageToCharset(UINT codePage);
// The charset of texts that name none: "UTF-8" from Windows 6 on, else the name of the machine's
// OEM code page.
WString DefaultCharset();

// Text in the calling thread's ANSI code page.
WString WstrFromAnsi(std::string_view text);

std::string EncodeCharset(std::u16string_view charset, std::u16string_view text);
WString DecodeCharset(std::string_view bytes, std::u16string_view charset);

// Whether the narrow form is UTF-8 (the reported Windows version is 6 or later).
bool NarrowIsUtf8();
// Bytes that WideToNarrow writes, without a terminator.
std::size_t NarrowLength(std::u16string_view text);
std::string WideToNarrow(std::u16string_view text);
// The inverse of WideToNarrow; text that is not valid UTF-8 is read in the ANSI code page.
WString NarrowToWide(std::string_view text);

}  // namespace quillet
