// The Time header's ISO 8601 text ("YYYYMMDDTHHMMSS", with a trailing 'Z' for UTC) to and from
// seconds since 1970, on the machine's time zone.
#pragma once

#include "tarnwell/stack/obex/obex_status.h"

namespace tarnwell {

// The text's longest form and its buffer size.
inline constexpr int OBEX_TIME_TEXT_MAX = 16;
inline constexpr int OBEX_TIME_TEXT_SIZE = 17;

// Parses len bytes of text. OBEX_SUCCESS with the time and its kind (OBEX_TIME_UTC with 'Z',
// OBEX_TIME_LOCAL without); OBEX_ERR_HEADER for a text that is no valid time. A time the
// calendar cannot convert is stored as 0.
tOBEX_STATUS obex_time_from_8601(const char* p_text, UINT32 len, UINT32* p_time, UINT8* p_kind);

// Writes the time as UTC text with 'Z' (kind OBEX_TIME_UTC) or as local text (any other kind)
// into out, zero-terminated; returns the text's length, 0 when the time cannot be converted.
int obex_time_to_8601(UINT32 time, UINT8 kind, char (&out)[OBEX_TIME_TEXT_SIZE]);

}  // namespace tarnwell
