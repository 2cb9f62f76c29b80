// Test helpers for calendar fields: a SYSTEMTIME from numbers, and its text.
#pragma once

#include <cstdio>
#include <string>

#include "platform/base/types.h"

namespace platform::calendar::testing {

inline SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

// "yyyy-mm-dd hh:mm:ss.mmm" (the day of the week left out).
inline std::string Text(const SYSTEMTIME& st) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds);
  return buf;
}

}  // namespace platform::calendar::testing
