#include "application/library/apptrace/app_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "platform/base/format.h"
#include "platform/kernel/debug_output.h"
#include "platform/registry/registry.h"

namespace apptrace {
namespace {

constexpr std::int32_t kNotRead = -1;
constexpr std::size_t kLineLength = 2048;  // the line and its terminator

// Read without a lock: two threads that trace first at once may both read the registry and
// store the same value.
std::atomic<std::int32_t> g_appDebugMask{kNotRead};

std::int32_t ReadAppDebugMask() {
  std::int32_t mask = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\quenlan", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    BYTE value[4] = {};
    DWORD size = sizeof value;
    if (RegQueryValueExA(key, "EnableAppDebug", nullptr, nullptr, value, &size) == ERROR_SUCCESS)
      mask = value[0] | (value[1] << 8);  // the type is not looked at
    RegCloseKey(key);
  }
  g_appDebugMask.store(mask);
  char line[128];
  _snprintf(line, sizeof line, "AppDebug=%d\n", mask);
  line[sizeof line - 1] = '\0';
  OutputDebugStringA(line);
  return mask;
}

// Writes the formatted line when the printer's bit is set in the mask; returns the mask.
std::int32_t TraceNarrow(std::int32_t bit, const char* format, va_list args) {
  const std::int32_t mask = GetAppDebugMask();
  if ((mask & bit) == 0 || format == nullptr) return mask;
  char line[kLineLength] = {};
  platform::FormatToBuffer(line, kLineLength - 1, format, args);  // longer output is cut
  OutputDebugStringA(line);
  return mask;
}

std::int32_t TraceWide(std::int32_t bit, const WCHAR* format, va_list args) {
  const std::int32_t mask = GetAppDebugMask();
  if ((mask & bit) == 0 || format == nullptr) return mask;
  WCHAR line[kLineLength] = {};
  platform::FormatToBufferW(line, kLineLength - 1, format, args);
  OutputDebugStringW(line);
  return mask;
}

}  // namespace

std::int32_t GetAppDebugMask() {
  const std::int32_t mask = g_appDebugMask.load();
  return mask != kNotRead ? mask : ReadAppDebugMask();
}

void AppDebugTraceW1(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  TraceWide(0x1, format, args);
  va_end(args);
}

void AppDebugTraceA1(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceNarrow(0x1, format, args);
  va_end(args);
}

std::int32_t AppDebugTraceW(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const std::int32_t mask = TraceWide(0x2, format, args);
  va_end(args);
  return mask;
}

void AppDebugTraceA4(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceNarrow(0x4, format, args);
  va_end(args);
}

void AppDebugTraceA8(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceNarrow(0x8, format, args);
  va_end(args);
}

void testing::ResetAppDebugMask() { g_appDebugMask.store(kNotRead); }

}  // namespace apptrace
