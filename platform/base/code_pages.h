// The code-page engines behind text.h: UTF-8, the built-in Windows-1252 and 437 tables, and the
// C library's iconv for every other code page or charset. Each conversion reports what happened
// instead of failing, so that the strict, lenient and Windows-call forms share one path.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform::text::codepage {

struct Outcome {
  bool known = true;         // false: no such code page or charset (nothing converted)
  bool invalid = false;      // input that is not valid text in the source encoding
  bool usedDefault = false;  // characters that the target code page cannot hold
};

// CP_ACP, CP_THREAD_ACP, CP_OEMCP and CP_MACCP replaced by the machine's numbers.
UINT Resolve(UINT codePage);

// Whether a real code page number (not one of the pseudo code pages above) can be converted.
bool IsConvertible(UINT codePage);

// Bytes in a code page to UTF-16; every invalid byte or sequence becomes U+FFFD.
Outcome Decode(UINT codePage, std::string_view bytes, std::u16string& out);
// UTF-16 to a code page; characters it cannot hold become defaultChar. For UTF-8 a lone
// surrogate becomes U+FFFD and counts as invalid.
Outcome Encode(UINT codePage, std::u16string_view text, std::string_view defaultChar, std::string& out);

// The same through a charset name of iconv.
Outcome DecodeCharset(std::string_view charset, std::string_view bytes, std::u16string& out);
Outcome EncodeCharset(std::string_view charset, std::u16string_view text, std::string_view defaultChar,
                      std::string& out);

// The iconv name of a Windows code page number ("CP1251", "ISO-8859-2", "UTF-16BE" ...).
std::string IconvName(UINT codePage);

}  // namespace platform::text::codepage
