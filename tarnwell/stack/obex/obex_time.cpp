#include "tarnwell/stack/obex/obex_time.h"

#include <cstdio>
#include <ctime>

#include "platform/base/crt_time.h"
#include "tarnwell/stack/obex/obex_headers.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {
namespace {

bool Digits(const char* p, int count, int* p_value) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    value = value * 10 + (p[i] - '0');
  }
  *p_value = value;
  return true;
}

int DaysInMonth(int month) {
  switch (month) {
    case 2:
      return 29;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

}  // namespace

tOBEX_STATUS obex_time_from_8601(const char* p_text, UINT32 len, UINT32* p_time, UINT8* p_kind) {
  // The text as a C string for the trace, whatever the peer sent.
  char shown[64] = {};
  const UINT32 shown_len = len < sizeof shown - 1 ? len : static_cast<UINT32>(sizeof shown - 1);
  for (UINT32 i = 0; i < shown_len; ++i) shown[i] = p_text[i] == '\0' ? ' ' : p_text[i];

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool ok = p_text != nullptr && len >= 15 && Digits(p_text, 4, &year) && Digits(p_text + 4, 2, &month) &&
            Digits(p_text + 6, 2, &day) && p_text[8] == 'T' && Digits(p_text + 9, 2, &hour) &&
            Digits(p_text + 11, 2, &minute) && Digits(p_text + 13, 2, &second);
  // An eighth field, when present, must mark UTC. A zero byte ends the text.
  const bool utc = ok && len > 15 && p_text[15] == 'Z';
  if (ok && len > 15 && p_text[15] != '\0' && !utc) ok = false;
  ok = ok && year >= 1900 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(month) && hour <= 24 &&
       minute <= 59 && second <= 59;
  if (!ok) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX Error converting time from 8601: %s", shown);
    return OBEX_ERR_HEADER;
  }
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  const std::time_t t = utc ? crt::_mkgmtime(&fields) : crt::mktime(&fields);
  *p_time = (t < 0 || t > static_cast<std::time_t>(0xFFFFFFFFu)) ? 0 : static_cast<UINT32>(t);
  *p_kind = utc ? OBEX_TIME_UTC : OBEX_TIME_LOCAL;
  return OBEX_SUCCESS;
}

int obex_time_to_8601(UINT32 time, UINT8 kind, char (&out)[OBEX_TIME_TEXT_SIZE]) {
  out[0] = '\0';
  const std::time_t t = static_cast<std::time_t>(time);
  const bool utc = kind == OBEX_TIME_UTC;
  const std::tm* p_fields = utc ? crt::gmtime(&t) : crt::localtime(&t);
  if (p_fields == nullptr) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX Error: Invalid time value.");
    return 0;
  }
  const int n = std::snprintf(out, sizeof out, "%04d%02d%02dT%02d%02d%02d", p_fields->tm_year + 1900,
                              p_fields->tm_mon + 1, p_fields->tm_mday, p_fields->tm_hour, p_fields->tm_min,
                              p_fields->tm_sec);
  if (n != OBEX_TIME_TEXT_MAX - 1) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX Error: Invalid time value.");
    out[0] = '\0';
    return 0;
  }
  if (!utc) return n;
  out[n] = 'Z';
  out[n + 1] = '\0';
  return n + 1;
}

}  // namespace tarnwell
