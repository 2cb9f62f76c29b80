#include "tarnwell/server/log_callback.h"

#include <cstdio>

namespace tarnwell {

void LogThroughV(BtLogCallback log, const char* format, va_list args) {
  if (!log) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  log(text);
}

void LogThrough(BtLogCallback log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogThroughV(log, format, args);
  va_end(args);
}

}  // namespace tarnwell
