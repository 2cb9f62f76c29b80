// Trace lines through a caller's log callback (the printer and shell-item parts trace this way).
#pragma once

#include <cstdarg>

namespace tarnwell {

using BtLogCallback = void (*)(const char* text);

// Formats into 1024 bytes and hands the text to the callback; nothing without one.
void LogThrough(BtLogCallback log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogThroughV(BtLogCallback log, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

}  // namespace tarnwell
