// The stack server's trace: one printf-style function that every subsystem calls, guarded by
// its module's level. Lines go to the debugger when the registry asks for it, and as UDP
// datagrams to a trace receiver when the registry names one.
#pragma once

#include <cstddef>

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

using TRACE_LEVEL = UINT8;

inline constexpr TRACE_LEVEL BT_TRACE_LEVEL_NONE = 0;
inline constexpr TRACE_LEVEL BT_TRACE_LEVEL_ERROR = 1;
inline constexpr TRACE_LEVEL BT_TRACE_LEVEL_WARNING = 2;
inline constexpr TRACE_LEVEL BT_TRACE_LEVEL_API = 3;
inline constexpr TRACE_LEVEL BT_TRACE_LEVEL_EVENT = 4;
inline constexpr TRACE_LEVEL BT_TRACE_LEVEL_DEBUG = 5;

// Trace types carried in the datagram header.
inline constexpr UINT16 TRACE_TYPE_GENERIC = 0;
inline constexpr UINT16 TRACE_TYPE_ERROR = 1;

inline constexpr UINT16 TRACE_UDP_PORT = 37926;
inline constexpr int TRACE_DEBUGGER_MAX_CHARS = 998;
inline constexpr int TRACE_DATAGRAM_MAX_CHARS = 990;
inline constexpr int TRACE_DATAGRAM_HEADER_SIZE = 8;
inline constexpr int TRACE_WIDE_RING_SIZE = 600;

// The modules with a level of their own; the first seven are read from the registry.
enum TraceModule : int {
  TRACE_MODULE_SDP,
  TRACE_MODULE_RFCOMM,
  TRACE_MODULE_SYNC,
  TRACE_MODULE_BTCOM,
  TRACE_MODULE_OBEX,
  TRACE_MODULE_L2CAP,
  TRACE_MODULE_AVDT,
  TRACE_MODULE_GOEP,
  TRACE_MODULE_GAP,
  TRACE_MODULE_AG,
  TRACE_MODULE_COUNT
};
inline constexpr int TRACE_REGISTRY_MODULES = TRACE_MODULE_AVDT + 1;

TRACE_LEVEL GetTraceLevel(TraceModule module);
void SetTraceLevel(TraceModule module, TRACE_LEVEL level);

// The thresholds: errors at level 1 and above, warnings above 1, information above 3, detail
// above 4.
inline bool TraceErrorOn(TraceModule m) { return GetTraceLevel(m) >= BT_TRACE_LEVEL_ERROR; }
inline bool TraceWarningOn(TraceModule m) { return GetTraceLevel(m) > BT_TRACE_LEVEL_ERROR; }
inline bool TraceInfoOn(TraceModule m) { return GetTraceLevel(m) > BT_TRACE_LEVEL_API; }
inline bool TraceDetailOn(TraceModule m) { return GetTraceLevel(m) > BT_TRACE_LEVEL_EVENT; }

// Reads the levels and the receiver from the registry (first call of the process) and opens
// the datagram socket. Later calls put the levels read the first time back in force.
void TraceInit();

// A line with the Windows printf specifiers. Texts handed in by others must be passed as an
// argument ("%s"), never as the format.
void TracePrintf(UINT16 type, const char* format, ...);

// Writes a finished text (from another component) as it is, at type 0.
void TraceWriteText(const char* text);

// A prepared binary record: an 8-byte head (16-bit type, lengths a and b, a word of its own), then
// a + b bytes. Its whole length as the head claims it (at least 8 bytes must be there to read).
std::size_t TraceRecordLength(const BYTE* record);
// The buffer in which the kernel trace reader hands over each record it read.
inline constexpr std::size_t TRACE_RECORD_BUFFER_SIZE = 1608;

// Sends a record as one datagram of a + b + 8 bytes, under the given type; size is the number of
// bytes at record. A record that claims more bytes than there are is not sent.
void TraceSendRecord(UINT16 type, BYTE* record, std::size_t size);
// The same with the record's own type, for a record in the kernel trace reader's buffer: the
// callback handed to that reader.
void TraceRecordSender(BYTE* record);

// Converts a wide text to the ANSI code page into a 600-byte ring; the text stays valid until
// the ring wraps, so several converted texts can go to one TracePrintf.
const char* TraceWideToNarrow(const WCHAR* text);

namespace trace::testing {
// Puts the trace back to its state at process start: outputs off, levels 0, registry unread,
// the wide-text ring empty.
void Reset();
}  // namespace trace::testing

}  // namespace tarnwell
