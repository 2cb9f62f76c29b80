// Text conversions between UTF-8, UTF-16 (WCHAR), the machine's ANSI and OEM code pages
// (Windows-1252 and 437 unless the machine says otherwise) and the other charsets phones send.
// The Windows calls (MultiByteToWideChar, WideCharToMultiByte) are built on these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF7 = 65000;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr UINT CP_MACCP = 2;
inline constexpr DWORD MB_PRECOMPOSED = 0x01;
inline constexpr DWORD MB_COMPOSITE = 0x02;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x04;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
inline constexpr DWORD WC_DISCARDNS = 0x10;
inline constexpr DWORD WC_SEPCHARS = 0x20;
inline constexpr DWORD WC_DEFAULTCHAR = 0x40;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr DWORD WC_COMPOSITECHECK = 0x200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int outLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out, int outLength,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar);
UINT GetACP();
UINT GetOEMCP();
BOOL IsValidCodePage(UINT codePage);

namespace platform::text {

// Strict conversions: nullopt for invalid input (a broken UTF-8 sequence, a lone surrogate).
std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view utf8);
std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view utf16);

// Lenient conversions: invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The machine's ANSI and OEM code pages. Characters without a mapping become '?'; *lossy
// (when given) tells whether that happened.
std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16, bool* lossy = nullptr);
std::u16string OemToUtf16(std::string_view oem);
std::string Utf16ToOem(std::u16string_view utf16, bool* lossy = nullptr);

// Any Windows code page number (1250..1258, 437, 850, 932, 936, 949, 950, 20127, 28591.., 65001)
// or charset name known to the C library's iconv ("ISO-8859-1", "Shift_JIS", "UTF-16BE" ...).
// nullopt for an unknown code page or charset, or input that is invalid in it.
std::optional<std::u16string> CodePageToUtf16(UINT codePage, std::string_view bytes);
std::optional<std::string> Utf16ToCodePage(UINT codePage, std::u16string_view utf16);
std::optional<std::u16string> CharsetToUtf16(std::string_view charset, std::string_view bytes);
std::optional<std::string> Utf16ToCharset(std::string_view charset, std::u16string_view utf16);

// The machine's code pages (settable; tests set them per process). Child processes inherit them
// through the environment variable PLATFORM_CODEPAGES ("ansi,oem", e.g. "1251,866"), which the
// setter updates; call it before the process starts other threads. The setter refuses (false,
// nothing changed) a code page that this machine cannot convert.
UINT AnsiCodePage();
UINT OemCodePage();
bool SetMachineCodePages(UINT ansi, UINT oem);

// Length of a NUL-terminated wide string, and a u16string from one (null gives empty).
std::size_t WideLength(LPCWSTR text);
std::u16string FromWide(LPCWSTR text);

}  // namespace platform::text
