// Trace lines of the SyncML engines and their common layer: one formatted line at a time, cut
// with a mark when it would not fit, and hexadecimal dumps of message bytes.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// The longest line written: 489 characters of text and " ...More..." after a longer one.
inline constexpr int BTSML_TRACE_LINE = 500;

// Formats take the Windows specifiers (%S a wide text). One line at information level (the sync module's trace level 4 and above).
void btsml_Trace(const char* format, ...);
// One line at error level (1 and above) and at warning level (2 and above).
void btsml_TraceError(const char* format, ...);
void btsml_TraceWarning(const char* format, ...);

// The first 128 bytes, 16 a line: offset, bytes in hexadecimal, bytes as characters.
void btsml_HexDump(const BYTE* data, UINT32 length);

}  // namespace tarnwell
