// The IrMC server's names: the object names a phone asks for ("telecom/pb/luid/12.vcf") parsed
// into store, object type and LUID, and the trace names of the server's states and events.
#pragma once

#include <string_view>

#include "tarnwell/stack/bt_types.h"
#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell {

// Object types of a name.
inline constexpr BYTE SYNC_OBJ_CHANGE_LOG = 1;
inline constexpr BYTE SYNC_OBJ_CHANGE_COUNTER = 2;
inline constexpr BYTE SYNC_OBJ_OBJECT = 3;  // the whole store when no LUID is given
inline constexpr BYTE SYNC_OBJ_INFO_LOG = 4;
inline constexpr BYTE SYNC_OBJ_DEVICE_INFO = 5;
inline constexpr BYTE SYNC_OBJ_REAL_TIME_CLOCK = 6;
inline constexpr BYTE SYNC_OBJ_SYNC_COMMAND = 7;

inline constexpr UINT32 SYNC_LUID_BUFFER = 512;  // a LUID text and its terminator

// Parses the Name of a request. *store starts at 255, *type at 0 and luid (SYNC_LUID_BUFFER
// bytes) empty. False for an empty or missing name, a name outside "telecom", an unknown store
// or extension, or a LUID that could not stand in the server's files (over 511 characters, or
// holding CR, LF, NUL or 0xFF once in the user's ANSI code page).
BOOLEAN sync_ParseName(const tOBEX_HEADERS* p_hdrs, UINT16* p_store, BYTE* p_type, char* p_luid);
// The same over the name's text (without its terminator).
BOOLEAN sync_ParseNameText(std::u16string_view name, UINT16* p_store, BYTE* p_type, char* p_luid);

const char* sync_ClientStateName(UINT16 state);
const char* sync_ClientEventName(UINT16 event);

}  // namespace tarnwell
