#include "tarnwell/stack/obex/obex_trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/base/format.h"
#include "tarnwell/stack/obex/obex_trace_blocks.h"

namespace tarnwell {
namespace {

void WriteIfLevel(TraceModule module, UINT8 level, const char* format, va_list args) {
  if (GetTraceLevel(module) < level) return;
  const std::string line = platform::FormatV(format, args);
  TracePrintf(TRACE_TYPE_GENERIC, "%s", line.c_str());
}

constexpr const char* kStatusText[] = {
    "OBEX_SUCCESS (0x00)",     "OBEX_FAIL (0x01)",           "OBEX_ERROR (0x02)",      "OBEX_ERR_RESOURCES (0x03)",
    "OBEX_ERR_NO_CB (0x04)",   "OBEX_ERR_DUP_SERVER (0x05)", "OBEX_ERR_RESPONSE (0x06)", "OBEX_ERR_UNK_APP (0x07)",
    "OBEX_ERR_PARAM (0x08)",   "OBEX_ERR_CLOSED (0x09)",     "OBEX_ERR_ABORTED (0x0a)", "OBEX_ERR_STATE (0x0b)",
    "OBEX_ERR_NA (0x0c)",      "OBEX_ERR_HEADER (0x0d)",     "OBEX_ERR_TOO_BIG (0x0e)", "OBEX_ERR_TIMEOUT (0x0f)"};

struct RspName {
  tOBEX_RSP_CODE code;
  const char* text;
};
constexpr RspName kRspText[] = {
    {0x00, "DEFAULT RESPONSE (0x00)"},
    {0x10, "RSP_CONTINUE (0x10)"},
    {0x20, "RSP_OK (0x20)"},
    {0x21, "RSP_CREATED (0x21)"},
    {0x22, "RSP_ACCEPTED (0x22)"},
    {0x23, "RSP_NON_AUTHORITATIVE_INFO (0x23)"},
    {0x24, "RSP_NO_CONTENT (0x24)"},
    {0x25, "RSP_RESET_CONTENT (0x25)"},
    {0x26, "RSP_PARTIAL_CONTENT (0x26)"},
    {0x30, "RSP_MULTIPLE_CHOICES (0x30)"},
    {0x31, "RSP_MOVED_PERMANENTLY (0x31)"},
    {0x32, "RSP_MOVED_TEMPORARILY (0x32)"},
    {0x33, "RSP_SEE_OTHER (0x33)"},
    {0x34, "RSP_NOT_MODIFIED (0x34)"},
    {0x35, "RSP_USE_PROXY (0x35)"},
    {0x40, "RSP_BAD_REQUEST (0x40)"},
    {0x41, "RSP_UNAUTHORIZED (0x41)"},
    {0x42, "RSP_PAYMENT_REQUIRED (0x42)"},
    {0x43, "RSP_FORBIDDEN (0x43)"},
    {0x44, "RSP_NOT_FOUND (0x44)"},
    {0x45, "RSP_METHOD_NOT_ALLOWED (0x45)"},
    {0x46, "RSP_NOT_ACCEPTABLE (0x46)"},
    {0x47, "RSP_PROXY_AUTH (0x47)"},
    {0x48, "RSP_REQUEST_TIME_OUT (0x48)"},
    {0x49, "RSP_CONFLICT (0x49)"},
    {0x4A, "RSP_GONE (0x4A)"},
    {0x4B, "RSP_LENGTH_REQUIRED (0x4B)"},
    {0x4C, "RSP_PRECONDITION_FAILED (0x4C)"},
    {0x4D, "RSP_REQUESTED_ENTITY_TOO_LARGE (0x4D)"},
    {0x4E, "RSP_REQUEST_URL_TOO_LARGE (0x4E)"},
    {0x4F, "RSP_UNSUPPORTED_MEDIA_TYPE (0x4F)"},
    {0x50, "RSP_INTERNAL_SERVER_ERROR (0x50)"},
    {0x51, "RSP_NOT_IMPLEMENTED (0x51)"},
    {0x52, "RSP_BAD_GATEWAY (0x52)"},
    {0x53, "RSP_SERVICE_UNAVAILABLE (0x53)"},
    {0x54, "RSP_GATEWAY_TIMEOUT (0x54)"},
    {0x55, "RSP_HTTP_VERSION_NOT_SUPPORTED (0x55)"},
    {0x60, "RSP_DATABASE_FULL (0x60)"},
    {0x61, "RSP_DATABASE_LOCKED  (0x61)"},
};

// The texts of unknown codes: one buffer per thread, so that traces on two threads never mix.
thread_local char t_unknown_status[40];
thread_local char t_unknown_rsp[40];

}  // namespace

void obex_trace(UINT8 level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteIfLevel(TRACE_MODULE_OBEX, level, format, args);
  va_end(args);
}

void goep_trace(UINT8 level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteIfLevel(TRACE_MODULE_GOEP, level, format, args);
  va_end(args);
}

const char* OBEX_ErrText(tOBEX_STATUS status) { return obex_trace_status(status); }

const char* obex_trace_status(UINT32 status) {
  if (status < std::size(kStatusText)) return kStatusText[status];
  if (status == OBEX_ERR_UNSET) return "OBEX ERR UNSET| (0xff)";
  std::snprintf(t_unknown_status, sizeof t_unknown_status, "UNKNOWN OBEX ERROR! (%#x)", status);
  return t_unknown_status;
}

const char* OBEX_RspText(tOBEX_RSP_CODE code) {
  const tOBEX_RSP_CODE bare = code & ~static_cast<tOBEX_RSP_CODE>(OBEX_FINAL_BIT);
  for (const RspName& r : kRspText)
    if (r.code == bare) return r.text;
  std::snprintf(t_unknown_rsp, sizeof t_unknown_rsp, "UNKNOWN OBEX RESPONSE! (%#x)", bare);
  return t_unknown_rsp;
}

char* OBEX_BdAddrText(const BYTE* p_bda, char* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 6; ++i) {
    out[2 * i] = kHex[p_bda[i] >> 4];
    out[2 * i + 1] = kHex[p_bda[i] & 0xF];
  }
  out[12] = '\0';
  return out;
}

void obex_trace_error(const char* p_module, int line, tOBEX_STATUS status) {
  obex_trace(status == OBEX_SUCCESS ? BT_TRACE_LEVEL_API : BT_TRACE_LEVEL_ERROR, "OBEX: %s: %d: Error code = %s",
             p_module, line, OBEX_ErrText(status));
}

void goep_trace_result(const char* p_operation, tOBEX_STATUS status) {
  if (status == OBEX_SUCCESS) return;
  goep_trace(BT_TRACE_LEVEL_EVENT, "%s returned error %s", p_operation, OBEX_ErrText(status));
}

}  // namespace tarnwell
