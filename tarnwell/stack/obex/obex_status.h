// Status codes of the OBEX API, the request opcodes and the response codes of the wire.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

using tOBEX_STATUS = UINT8;

inline constexpr tOBEX_STATUS OBEX_SUCCESS = 0x00;
inline constexpr tOBEX_STATUS OBEX_FAIL = 0x01;
inline constexpr tOBEX_STATUS OBEX_ERROR = 0x02;
inline constexpr tOBEX_STATUS OBEX_ERR_RESOURCES = 0x03;
inline constexpr tOBEX_STATUS OBEX_ERR_NO_CB = 0x04;
inline constexpr tOBEX_STATUS OBEX_ERR_DUP_SERVER = 0x05;
inline constexpr tOBEX_STATUS OBEX_ERR_RESPONSE = 0x06;
inline constexpr tOBEX_STATUS OBEX_ERR_UNK_APP = 0x07;
inline constexpr tOBEX_STATUS OBEX_ERR_PARAM = 0x08;
inline constexpr tOBEX_STATUS OBEX_ERR_CLOSED = 0x09;
inline constexpr tOBEX_STATUS OBEX_ERR_ABORTED = 0x0A;
inline constexpr tOBEX_STATUS OBEX_ERR_STATE = 0x0B;
inline constexpr tOBEX_STATUS OBEX_ERR_NA = 0x0C;
inline constexpr tOBEX_STATUS OBEX_ERR_HEADER = 0x0D;
inline constexpr tOBEX_STATUS OBEX_ERR_TOO_BIG = 0x0E;
inline constexpr tOBEX_STATUS OBEX_ERR_TIMEOUT = 0x0F;
inline constexpr tOBEX_STATUS OBEX_ERR_UNSET = 0xFF;

// Request opcodes, without the final bit.
inline constexpr UINT8 OBEX_REQ_CONNECT = 0x00;
inline constexpr UINT8 OBEX_REQ_DISCONNECT = 0x01;
inline constexpr UINT8 OBEX_REQ_PUT = 0x02;
inline constexpr UINT8 OBEX_REQ_GET = 0x03;
inline constexpr UINT8 OBEX_REQ_SETPATH = 0x05;
inline constexpr UINT8 OBEX_REQ_ABORT = 0x7F;
inline constexpr UINT8 OBEX_FINAL_BIT = 0x80;

// Response codes, without the final bit.
using tOBEX_RSP_CODE = UINT32;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_DEFAULT = 0x00;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_CONTINUE = 0x10;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_OK = 0x20;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_CREATED = 0x21;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_ACCEPTED = 0x22;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_NON_AUTHORITATIVE_INFO = 0x23;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_NO_CONTENT = 0x24;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_RESET_CONTENT = 0x25;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_PARTIAL_CONTENT = 0x26;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_MULTIPLE_CHOICES = 0x30;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_BAD_REQUEST = 0x40;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_UNAUTHORIZED = 0x41;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_FORBIDDEN = 0x43;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_NOT_FOUND = 0x44;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_NOT_ACCEPTABLE = 0x46;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_PRECONDITION_FAILED = 0x4C;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_INTERNAL_SERVER_ERROR = 0x50;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_NOT_IMPLEMENTED = 0x51;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_SERVICE_UNAVAILABLE = 0x53;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_DATABASE_FULL = 0x60;
inline constexpr tOBEX_RSP_CODE OBEX_RSP_DATABASE_LOCKED = 0x61;

// Responses from this code on are error responses.
inline constexpr tOBEX_RSP_CODE OBEX_RSP_FIRST_ERROR = 0x30;

// The largest packet the engine sends or accepts, and the OBEX version it announces.
inline constexpr UINT16 OBEX_MAX_PACKET_LEN = 64000;
inline constexpr UINT16 OBEX_MIN_PACKET_LEN = 255;
inline constexpr UINT8 OBEX_VERSION = 0x10;

}  // namespace tarnwell
