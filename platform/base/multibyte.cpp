// MultiByteToWideChar and WideCharToMultiByte with the Windows conventions: a length of -1 means
// a NUL-terminated input whose terminator is converted and counted too; an output length of 0
// asks for the size; a too small output gives ERROR_INSUFFICIENT_BUFFER.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/code_pages.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"

namespace {

bool IsUnicodeCodePage(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_UTF7; }

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Hands a converted text to the caller by the Windows rules.
template <typename Unit>
int Deliver(const std::basic_string<Unit>& converted, Unit* out, int outLength) {
  const auto needed = converted.size();
  if (needed > static_cast<std::size_t>(INT32_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  // A result of 0 means failure: input that yields no character at all (a lone shift sequence of
  // a stateful encoding) cannot be told apart from it, so it counts as untranslatable.
  if (needed == 0) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (outLength == 0) return static_cast<int>(needed);
  const auto room = static_cast<std::size_t>(outLength);
  std::copy_n(converted.begin(), std::min(room, needed), out);
  if (needed > room) return Fail(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<int>(needed);
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outLength) {
  if (!text || length == 0 || length < -1 || outLength < 0 || (outLength > 0 && !out))
    return Fail(ERROR_INVALID_PARAMETER);
  const UINT resolved = platform::text::codepage::Resolve(codePage);
  const DWORD allowed = IsUnicodeCodePage(resolved)
                            ? (resolved == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0)
                            : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
  if (flags & ~allowed) return Fail(ERROR_INVALID_FLAGS);

  const std::size_t size = length == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
  std::u16string converted;
  const auto outcome = platform::text::codepage::Decode(resolved, std::string_view(text, size), converted);
  if (!outcome.known) return Fail(ERROR_INVALID_PARAMETER);
  if (outcome.invalid && (flags & MB_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  return Deliver(converted, out, outLength);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outLength,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!text || length == 0 || length < -1 || outLength < 0 || (outLength > 0 && !out))
    return Fail(ERROR_INVALID_PARAMETER);
  const UINT resolved = platform::text::codepage::Resolve(codePage);
  if (IsUnicodeCodePage(resolved)) {
    if (defaultChar || usedDefaultChar) return Fail(ERROR_INVALID_PARAMETER);
    if (flags & ~(resolved == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0)) return Fail(ERROR_INVALID_FLAGS);
  } else if (flags & ~(WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS)) {
    return Fail(ERROR_INVALID_FLAGS);
  }

  const std::size_t size = length == -1 ? platform::text::WideLength(text) + 1 : static_cast<std::size_t>(length);
  const std::string_view substitute = defaultChar ? std::string_view(defaultChar, 1) : std::string_view("?");
  std::string converted;
  const auto outcome =
      platform::text::codepage::Encode(resolved, std::u16string_view(text, size), substitute, converted);
  if (!outcome.known) return Fail(ERROR_INVALID_PARAMETER);
  if (outcome.invalid && (flags & WC_ERR_INVALID_CHARS)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
  if (usedDefaultChar) *usedDefaultChar = outcome.usedDefault ? TRUE : FALSE;
  return Deliver(converted, out, outLength);
}

UINT GetACP() { return platform::text::AnsiCodePage(); }
UINT GetOEMCP() { return platform::text::OemCodePage(); }

BOOL IsValidCodePage(UINT codePage) { return platform::text::codepage::IsConvertible(codePage) ? TRUE : FALSE; }
