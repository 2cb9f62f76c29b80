// The trace dump of a header set: a line per header kind in flag order with its values as bytes.
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/base/crt_time.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {
namespace {

constexpr UINT8 kLevel = BT_TRACE_LEVEL_API;
constexpr UINT32 kDumpMax = 100;
constexpr UINT32 kDumpLine = 10;

void LenLine(const char* label, UINT32 len) { obex_trace(kLevel, "%41s : Len: %04u", label, len); }

void EntryLenLine(const char* label, int number, UINT32 len) {
  obex_trace(kLevel, "%37s (%d) : Len: %04u", label, number, len);
}

// Label on the first entry of a list, blank on the others.
const char* ListLabel(const char* label, UINT32 i) { return i == 0 ? label : ""; }

void Triplet(const char* label, UINT32 i, const tOBEX_TRIPLET& t) {
  obex_trace(kLevel, "%37s (%d) : Tag: 0x%02X", ListLabel(label, i), static_cast<int>(i + 1), t.tag);
  obex_trace(kLevel, "%47s: %03d", "Len", t.len);
  obex_trace_bytes(t.p_value, t.len);
}

void Triplets(const char* label, const char* count_label, const tOBEX_TRIPLET* p_list, UINT32 count) {
  obex_trace(kLevel, "%41s : %u", count_label, count);
  const UINT32 n = count < OBEX_MAX_AUTH_TRIPLETS ? count : OBEX_MAX_AUTH_TRIPLETS;
  for (UINT32 i = 0; i < n; ++i) Triplet(label, i, p_list[i]);
}

void ByteList(const char* label, const char* count_label, const tOBEX_BYTES* p_list, UINT32 count, UINT32 max) {
  obex_trace(kLevel, "%41s : %u", count_label, count);
  const UINT32 n = count < max ? count : max;
  for (UINT32 i = 0; i < n; ++i) {
    EntryLenLine(ListLabel(label, i), static_cast<int>(i + 1), p_list[i].len);
    obex_trace_bytes(p_list[i].p_value, p_list[i].len);
  }
}

std::string TimeText(UINT32 time, UINT8 kind) {
  if (kind != OBEX_TIME_LOCAL && kind != OBEX_TIME_UTC) {
    char text[48];
    std::snprintf(text, sizeof text, "Unknown time_qualifier format: %d", kind);
    return text;
  }
  const std::time_t t = static_cast<std::time_t>(time);
  const std::tm* p_fields = kind == OBEX_TIME_UTC ? crt::gmtime(&t) : crt::localtime(&t);
  const char* p_text = p_fields == nullptr ? nullptr : crt::asctime(p_fields);
  std::string text = p_text == nullptr ? "" : p_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void UserHeaders(const tOBEX_HEADERS& h) {
  obex_trace(kLevel, "%41s : %u", "Num User", h.user_count);
  const UINT32 n = h.user_count < OBEX_MAX_USER_HEADERS ? h.user_count : OBEX_MAX_USER_HEADERS;
  for (UINT32 i = 0; i < n; ++i) {
    const tOBEX_USER_HEADER& u = h.user[i];
    obex_trace(kLevel, "%37s (%d) :  ID: 0x%02X", ListLabel("User", i), static_cast<int>(i + 1), u.id);
    switch (u.id & OBEX_HI_FORM_MASK) {
      case OBEX_HI_FORM_UNICODE:
        obex_trace(kLevel, "%48s: %03d", "Len", u.len);
        obex_trace_bytes(static_cast<const BYTE*>(u.p_data), 2u * u.len);
        break;
      case OBEX_HI_FORM_BYTES:
        obex_trace(kLevel, "%48s: %03d", "Len", u.len);
        obex_trace_bytes(static_cast<const BYTE*>(u.p_data), u.len);
        break;
      case OBEX_HI_FORM_BYTE:
        obex_trace(kLevel, "%48s: %d (0x%02X)", "Int", static_cast<int>(u.value & 0xFF),
                   static_cast<unsigned>(u.value & 0xFF));
        break;
      default:
        obex_trace(kLevel, "%48s: %010d (0x%08X)", "Int", static_cast<int>(u.value), u.value);
        break;
    }
  }
}

void AppParams(tOBEX_HEADERS* p_hdrs) {
  obex_trace(kLevel, "%41s : %u", "Num App Param", p_hdrs->app_param_count);
  for (UINT32 i = 0; i < p_hdrs->app_param_count; ++i) {
    const tOBEX_TRIPLET* p_t = OBEX_GetAppParam(p_hdrs, i);
    if (p_t == nullptr) {
      obex_trace(kLevel, "%37s (%d) : Not Found", ListLabel("App Param", i), static_cast<int>(i + 1));
      continue;
    }
    Triplet("App Param", i, *p_t);
  }
}

}  // namespace

void obex_trace_bytes(const BYTE* p_data, UINT32 len) {
  if (p_data == nullptr || GetTraceLevel(TRACE_MODULE_OBEX) < kLevel) return;
  const UINT32 total = len < kDumpMax ? len : kDumpMax;
  for (UINT32 start = 0; start < total; start += kDumpLine) {
    char hex[4 + 3 * kDumpLine + 1];
    char chars[kDumpLine + 1];
    int at = std::snprintf(hex, sizeof hex, "%02u: ", start);
    for (UINT32 i = 0; i < kDumpLine; ++i) {
      const bool present = start + i < total;
      const BYTE b = present ? p_data[start + i] : 0;
      if (present)
        at += std::snprintf(hex + at, sizeof hex - static_cast<std::size_t>(at), "%02X ", b);
      else
        at += std::snprintf(hex + at, sizeof hex - static_cast<std::size_t>(at), "%s", "   ");
      chars[i] = !present ? ' ' : (b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
    }
    chars[kDumpLine] = '\0';
    obex_trace(kLevel, "%78s  %10s", hex, chars);
  }
}

void obex_trace_headers(const tOBEX_HEADERS* p_const) {
  if (GetTraceLevel(TRACE_MODULE_OBEX) < kLevel) return;
  if (p_const == nullptr) {
    obex_trace(kLevel, "%20s", "No Headers");
    return;
  }
  // Walking the application-parameter list needs the set itself; the dump changes nothing.
  auto* p_hdrs = const_cast<tOBEX_HEADERS*>(p_const);
  const tOBEX_HEADERS& h = *p_hdrs;
  obex_trace(kLevel, "%20s : %18s : 0x%08X", "Headers", "Flag", h.flags);
  const UINT32 f = h.flags;
  if (f & OBEX_HF_CONNECTION_ID) obex_trace(kLevel, "%41s : %08u", "Connection ID", h.connection_id);
  if (f & OBEX_HF_COUNT) obex_trace(kLevel, "%41s : %02u", "Count", h.count);
  if (f & OBEX_HF_NAME) {
    LenLine("Name", h.name_len);
    obex_trace_bytes(reinterpret_cast<const BYTE*>(h.p_name.get()), 2 * h.name_len);
  }
  if (f & OBEX_HF_TYPE) {
    LenLine("Type", h.type_len);
    obex_trace_bytes(h.p_type, h.type_len);
  }
  if (f & OBEX_HF_LENGTH) obex_trace(kLevel, "%41s : %02u", "Hint of Length", h.length);
  if (f & OBEX_HF_OBJECT_CLASS) {
    LenLine("Object Class", h.object_class_len);
    obex_trace_bytes(h.p_object_class, h.object_class_len);
  }
  if (f & OBEX_HF_TARGET) ByteList("Target", "Num Target", h.target, h.target_count, OBEX_MAX_TARGETS);
  if (f & OBEX_HF_WHO) {
    LenLine("Who", h.who_len);
    obex_trace_bytes(h.p_who, h.who_len);
  }
  if (f & OBEX_HF_TIME) {
    const std::string text = TimeText(h.time, h.time_kind);
    obex_trace(kLevel, "%41s : 0x%08X \"%s\"", "Time", h.time, text.c_str());
  }
  if (f & OBEX_HF_DESCRIPTION) {
    LenLine("Description", h.description_len);
    obex_trace_bytes(reinterpret_cast<const BYTE*>(h.p_description.get()), 2 * h.description_len);
  }
  if (f & OBEX_HF_AUTH_CHALLENGE)
    Triplets("Auth Challenge", "Num Auth Challenge", h.auth_challenge, h.auth_challenge_count);
  if (f & OBEX_HF_AUTH_RESPONSE)
    Triplets("Auth Response", "Num Auth Response", h.auth_response, h.auth_response_count);
  if (f & OBEX_HF_HTTP) ByteList("HTTP", "Num HTTP", h.http, h.http_count, OBEX_MAX_HTTP);
  if (f & OBEX_HF_APP_PARAMS) AppParams(p_hdrs);
  if (f & OBEX_HF_USER) UserHeaders(h);
  if (f & OBEX_HF_BODY) {
    LenLine("Body", h.body_len);
    obex_trace_bytes(OBEX_BodyData(&h), h.body_len);
  }
  if (f & OBEX_HF_END_OF_BODY) {
    LenLine("End of Body", h.body_len);
    obex_trace_bytes(OBEX_BodyData(&h), h.body_len);
  }
}

}  // namespace tarnwell
