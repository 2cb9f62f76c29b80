// The OBEX engine's trace: lines guarded by the OBEX (or GOEP) trace level, the names of status
// and response codes, the standard line of a refused call and the dump of a header set.
#pragma once

#include "tarnwell/stack/obex/obex_headers.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

// A line when the OBEX trace level is at least level.
void obex_trace(UINT8 level, const char* format, ...);
// A line when the GOEP trace level is at least level.
void goep_trace(UINT8 level, const char* format, ...);

// "OBEX_SUCCESS (0x00)" ... ; unknown codes are formatted into a buffer of the calling thread.
const char* OBEX_ErrText(tOBEX_STATUS status);
// "RSP_OK (0x20)" ..., looked up without the final bit.
const char* OBEX_RspText(tOBEX_RSP_CODE code);
// The six bytes in stored order as 12 upper-case hexadecimal digits; out holds at least 13.
char* OBEX_BdAddrText(const BYTE* p_bda, char* out);

// "OBEX: %s: %d: Error code = %s": at level 1 for a failure, at level 3 for OBEX_SUCCESS.
void obex_trace_error(const char* p_module, int line, tOBEX_STATUS status);
#define OBEX_TRACE_ERROR(status) ::tarnwell::obex_trace_error(__FILE__, __LINE__, (status))

// The dump of a header set (level 3); "No Headers" for null.
void obex_trace_headers(const tOBEX_HEADERS* p_hdrs);
// Up to 100 bytes of a value in lines of ten (level 3); nothing for null.
void obex_trace_bytes(const BYTE* p_data, UINT32 len);

// "%s returned error %s" when the status is not OBEX_SUCCESS and the GOEP level is at least 4.
void goep_trace_result(const char* p_operation, tOBEX_STATUS status);

}  // namespace tarnwell
