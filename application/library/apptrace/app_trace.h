// The suite's trace helper. Each deliverable carries its own copy (see CMakeLists.txt), so each
// keeps its own mask: the low 16 bits of HKLM "Software\quenlan" "EnableAppDebug", read at the
// first trace call of the process and never again. A printer whose bit is set writes its line
// (at most 2047 characters) to the debugger.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace apptrace {

// The mask, read from the registry on first use (0 without the key or value).
std::int32_t GetAppDebugMask();

// printf-style printers with the Windows specifiers; the wide ones take a wide format whose "%s"
// is wide text.
void AppDebugTraceW1(const WCHAR* format, ...);   // bit 0x1
void AppDebugTraceA1(const char* format, ...);    // bit 0x1
std::int32_t AppDebugTraceW(const WCHAR* format, ...);  // bit 0x2; returns the mask
void AppDebugTraceA4(const char* format, ...);    // bit 0x4
void AppDebugTraceA8(const char* format, ...);    // bit 0x8

namespace testing {
// Forgets the mask, so that the next trace call reads it again.
void ResetAppDebugMask();
}  // namespace testing

}  // namespace apptrace
