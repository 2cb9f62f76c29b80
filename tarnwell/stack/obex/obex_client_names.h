// The client state machine's states and events, with their trace names.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

inline constexpr UINT8 OBEX_CS_NOT_CONNECTED = 0;
inline constexpr UINT8 OBEX_CS_AUTHORIZING = 1;
inline constexpr UINT8 OBEX_CS_SESSION_CONNECTED = 2;
inline constexpr UINT8 OBEX_CS_PUT_TRANSACTION = 3;
inline constexpr UINT8 OBEX_CS_GET_TRANSACTION = 4;
inline constexpr UINT8 OBEX_CS_PUT_REQ_SENT = 5;
inline constexpr UINT8 OBEX_CS_GET_REQ_SENT = 6;
inline constexpr UINT8 OBEX_CS_SETPATH_REQ_SENT = 7;
inline constexpr UINT8 OBEX_CS_CONNECT_REQ_SENT = 8;
inline constexpr UINT8 OBEX_CS_CLOSE_REQ_SENT = 9;
inline constexpr UINT8 OBEX_CS_ABORT_REQ_SENT = 10;
inline constexpr UINT8 OBEX_CS_WAIT_TRAN_CLOSE = 11;
inline constexpr UINT8 OBEX_CS_PARTIAL_SENT = 12;

inline constexpr UINT8 OBEX_CE_UNDEFINED = 0;
inline constexpr UINT8 OBEX_CE_PUT_REQ = 1;
inline constexpr UINT8 OBEX_CE_GET_REQ = 2;
inline constexpr UINT8 OBEX_CE_SETPATH_REQ = 3;
inline constexpr UINT8 OBEX_CE_SESSION_OPEN_REQ = 4;
inline constexpr UINT8 OBEX_CE_SESSION_CLOSE_REQ = 5;
inline constexpr UINT8 OBEX_CE_ABORT_REQ = 6;
inline constexpr UINT8 OBEX_CE_SUCCESS_RESPONSE = 7;
inline constexpr UINT8 OBEX_CE_CONTINUE_RESPONSE = 8;
inline constexpr UINT8 OBEX_CE_FAIL_RESPONSE = 9;
inline constexpr UINT8 OBEX_CE_TRANSPORT_CLOSED = 10;
inline constexpr UINT8 OBEX_CE_TRANSMIT_COMPLETE = 11;
inline constexpr UINT8 OBEX_CE_TIMEOUT = 12;
inline constexpr UINT8 OBEX_CE_TX_LEFTOVER = 13;

// "NOT_CONNECTED (0x00)" ...; values out of range give "UNKNOWN".
const char* obex_client_state_name(UINT8 state);
// "UNDEFINED (0x00)" ...
const char* obex_client_event_name(UINT8 event);

}  // namespace tarnwell
