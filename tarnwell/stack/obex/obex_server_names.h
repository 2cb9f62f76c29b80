// The server state machine's states and events, with their trace names.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

inline constexpr UINT8 OBEX_SS_NOT_CONNECTED = 0x00;
inline constexpr UINT8 OBEX_SS_SESSION_CONNECTED = 0x01;
inline constexpr UINT8 OBEX_SS_PUT_TRANSACTION = 0x02;
inline constexpr UINT8 OBEX_SS_GET_TRANSACTION = 0x03;
inline constexpr UINT8 OBEX_SS_PUT_INDICATED = 0x04;
inline constexpr UINT8 OBEX_SS_GET_INDICATED = 0x05;
inline constexpr UINT8 OBEX_SS_SETPATH_INDICATED = 0x06;
inline constexpr UINT8 OBEX_SS_CREATE_INDICATED = 0x07;
inline constexpr UINT8 OBEX_SS_DELETE_INDICATED = 0x08;
inline constexpr UINT8 OBEX_SS_OPEN_INDICATED = 0x09;
inline constexpr UINT8 OBEX_SS_CLOSE_INDICATED = 0x0a;
inline constexpr UINT8 OBEX_SS_ABORT_INDICATED = 0x0b;
inline constexpr UINT8 OBEX_SS_PARTIAL_SENT = 0x0c;

inline constexpr UINT8 OBEX_SE_UNDEFINED = 0x00;
inline constexpr UINT8 OBEX_SE_PUT_REQ = 0x01;
inline constexpr UINT8 OBEX_SE_GET_REQ = 0x02;
inline constexpr UINT8 OBEX_SE_SETPATH_REQ = 0x03;
inline constexpr UINT8 OBEX_SE_SESSION_OPEN_REQ = 0x04;
inline constexpr UINT8 OBEX_SE_SESSION_CLOSE_REQ = 0x05;
inline constexpr UINT8 OBEX_SE_ABORT_REQ = 0x06;
inline constexpr UINT8 OBEX_SE_PUT_CONFIRM = 0x07;
inline constexpr UINT8 OBEX_SE_GET_CONFIRM = 0x08;
inline constexpr UINT8 OBEX_SE_SETPATH_CONFIRM = 0x09;
inline constexpr UINT8 OBEX_SE_CREATE_CONFIRM = 0x0a;
inline constexpr UINT8 OBEX_SE_DELETE_CONFIRM = 0x0b;
inline constexpr UINT8 OBEX_SE_OPEN_CONFIRM = 0x0c;
inline constexpr UINT8 OBEX_SE_CLOSE_CONFIRM = 0x0d;
inline constexpr UINT8 OBEX_SE_ABORT_CONFIRM = 0x0e;
inline constexpr UINT8 OBEX_SE_TRANSPORT_CLOSED = 0x0f;
inline constexpr UINT8 OBEX_SE_TX_LEFTOVER = 0x10;

// "NOT_CONNECTED (0x00)" ...; values out of range give "UNKNOWN".
const char* obex_server_state_name(UINT8 state);
// "UNDEFINED (0x00)" ...
const char* obex_server_event_name(UINT8 event);

}  // namespace tarnwell
