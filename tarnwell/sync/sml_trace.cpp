/*
 * Formats one trace line at a time into a stack buffer and passes it to the stack's trace as
 * generic output. The three public functions differ only in the level they ask for, and they test
 * it before any formatting is done. The hexadecimal dump builds its lines itself and sends them
 * through btsml_Trace.
 */
#include "tarnwell/sync/sml_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/base/format.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

constexpr char kMore[] = " ...More...";
constexpr int kTextRoom = BTSML_TRACE_LINE - static_cast<int>(sizeof kMore - 1);  // 489

void Write(const char* format, va_list args) {
  char line[BTSML_TRACE_LINE + 1] = {};
  const int n = platform::FormatToBuffer(line, kTextRoom, format, args);
  // The mark and its terminator take 12 bytes from offset 489, which fills the 501 of line
  // exactly.
  if (n < 0 || n >= kTextRoom) std::memcpy(line + kTextRoom, kMore, sizeof kMore);
  TracePrintf(TRACE_TYPE_GENERIC, "%s", line);
}

}  // namespace

// A macro because va_start must run in the variadic function itself; it uses that function's
// parameter named format and returns from it.
#define BTSML_WRITE_IF(on)       \
  do {                           \
    if (!(on)) return;           \
    va_list args;                \
    va_start(args, format);      \
    Write(format, args);         \
    va_end(args);                \
  } while (0)

void btsml_Trace(const char* format, ...) { BTSML_WRITE_IF(TraceInfoOn(TRACE_MODULE_SYNC)); }
void btsml_TraceError(const char* format, ...) { BTSML_WRITE_IF(TraceErrorOn(TRACE_MODULE_SYNC)); }
void btsml_TraceWarning(const char* format, ...) { BTSML_WRITE_IF(TraceWarningOn(TRACE_MODULE_SYNC)); }

#undef BTSML_WRITE_IF

void btsml_HexDump(const BYTE* data, UINT32 length) {
  if (data == nullptr || !TraceInfoOn(TRACE_MODULE_SYNC)) return;
  constexpr UINT32 kMost = 128;
  constexpr UINT32 kPerLine = 16;
  const UINT32 shown = length < kMost ? length : kMost;
  for (UINT32 offset = 0; offset < shown; offset += kPerLine) {
    char hex[kPerLine * 3 + 1];
    char text[kPerLine + 1];
    int h = 0;
    int t = 0;
    for (UINT32 i = 0; i < kPerLine; ++i) {
      if (offset + i < shown) {
        const BYTE b = data[offset + i];
        h += std::snprintf(hex + h, sizeof hex - static_cast<size_t>(h), "%02x ", b);
        text[t++] = b < 0x20 || b > 0x7E ? '.' : static_cast<char>(b);
      } else {
        // Blanks keep the character column aligned: 20 bytes give a second line of 4 bytes and 12
        // blank triples.
        h += std::snprintf(hex + h, sizeof hex - static_cast<size_t>(h), "   ");
      }
    }
    text[t] = '\0';
    btsml_Trace("%04x:  %s  *%s*", offset, hex, text);
  }
}

}  // namespace tarnwell
