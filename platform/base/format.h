// printf-style formatting with the Windows specifiers: %I64d/%I64x/%I64u, %I32, %I (pointer
// size), %hs and %ls/%ws (narrow and wide strings whatever the format's width), %S (the other
// width's string: wide in a narrow format, narrow in a wide one), %C likewise for characters,
// %p as Windows prints it (16 upper-case hex digits on 64-bit). As in the Windows run-time, %ld
// is 32 bits, %L and %l with floating point are double, the '0' flag pads strings with zeros
// too, and %n is refused (its argument is skipped, nothing is written); an unknown conversion
// letter is written as it stands. Strings of the other width are converted through the machine's
// ANSI code page. Texts handed in by others must be passed as arguments, never as the format.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/base/types.h"

namespace platform {

std::string FormatV(const char* format, va_list args);
std::string Format(const char* format, ...);
std::u16string FormatWV(const WCHAR* format, va_list args);
std::u16string FormatW(const WCHAR* format, ...);

// _vsnprintf semantics: writes at most count characters; returns the number written when the
// whole text fits (a terminator is added when there is room), else -1 with count characters
// written and no terminator. A null buffer with count 0 asks for the length; -1 also for a
// format with an absurd width or precision.
int FormatToBuffer(char* buffer, std::size_t count, const char* format, va_list args);
int FormatToBufferW(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args);

}  // namespace platform

int _vsnprintf(char* buffer, std::size_t count, const char* format, va_list args);
int _snprintf(char* buffer, std::size_t count, const char* format, ...);
int _vsnwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list args);
int _snwprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...);
