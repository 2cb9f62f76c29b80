// liblorrin.so: the suite's OBEX engine, one client and one server per process, each over one
// RFCOMM channel of libdunmere.so, with object bodies moved through libwexlow.so. Exported by
// name; the ordinals of the original interface are noted beside each entry point.
#pragma once

#include <cstdint>

#include "application/library/ftp/obex/wexlow_api.h"
#include "application/library/suite_api.h"

namespace lorrin {

// Client events.
inline constexpr std::uint8_t OBCE_CONNECTED = 1;
inline constexpr std::uint8_t OBCE_DISCONNECT = 2;
inline constexpr std::uint8_t OBCE_DISCOVERY_FAILED = 3;
inline constexpr std::uint8_t OBCE_COMPLETE = 4;
inline constexpr std::uint8_t OBCE_ABORTED = 5;
inline constexpr std::uint8_t OBCE_HEADER_RX = 6;
inline constexpr std::uint8_t OBCE_NO_SERVICE_FOUND = 7;
inline constexpr std::uint8_t OBCE_SEND_COMMAND = 8;

// Server events.
inline constexpr std::uint8_t OBSE_NO_EVENT = 0;
inline constexpr std::uint8_t OBSE_CONNECTED = 1;
inline constexpr std::uint8_t OBSE_DISCONNECT = 2;
inline constexpr std::uint8_t OBSE_ABORTED = 3;
inline constexpr std::uint8_t OBSE_COMPLETE = 4;
inline constexpr std::uint8_t OBSE_PUT_START = 5;
inline constexpr std::uint8_t OBSE_GET_START = 6;
inline constexpr std::uint8_t OBSE_SET_PATH_START = 7;
inline constexpr std::uint8_t OBSE_CONNECT_START = 8;
inline constexpr std::uint8_t OBSE_DISCONNECT_START = 9;
inline constexpr std::uint8_t OBSE_ABORT_START = 10;
inline constexpr std::uint8_t OBSE_HEADER_RX = 11;
inline constexpr std::uint8_t OBSE_PROVIDE_OBJECT = 12;
inline constexpr std::uint8_t OBSE_DELETE_OBJECT = 13;
inline constexpr std::uint8_t OBSE_SEND_FINAL_RSP = 14;
inline constexpr std::uint8_t OBSE_SEND_RESPONSE = 15;

// Transport masks: RFCOMM is the only transport.
inline constexpr std::uint8_t OBEX_TRANSPORT_RFCOMM = 0x02;

using OBEX_EventCallback = void (*)(std::uint8_t event);

// A target the server answers to (owned by the user, registered by pointer).
struct OBEX_TARGET {
  const std::uint8_t* bytes;
  std::uint8_t length;  // at most 16
  std::int32_t connection_id;  // -1 when none; written by the engine
};

// Client.
SUITE_API std::uint8_t OBEX_ClientInit(std::uint8_t mask, OBEX_EventCallback callback, std::uint8_t* hdr_buf,
                                       std::uint16_t hdr_cap);  // 1
SUITE_API std::uint8_t OBEX_ClientDeinit();  // 2
SUITE_API std::uint16_t OBEX_ClientTpConnect(std::uint32_t device);  // 3
SUITE_API std::uint16_t OBEX_ClientTpDisconnect();  // 4
SUITE_API std::uint8_t OBEX_EnumTransports();  // 5
SUITE_API std::uint8_t OBEX_ClientSendRequest(std::uint8_t opcode, std::uintptr_t parameter);  // 6
SUITE_API std::uint8_t OBEX_ClientPut(wexlow::OBSTORE_OBJECT* object);  // 7
SUITE_API std::uint8_t OBEX_ClientGetAbortReason();  // 8
SUITE_API void OBEX_ClientAbort();  // 9
SUITE_API std::uint8_t OBEX_ClientSendCommand();  // 40
SUITE_API std::uint8_t OBEX_ClientSendCommand2(std::uint8_t flags);  // 43

// Server.
SUITE_API std::uint8_t OBEX_ServerInit(std::uint8_t mask, OBEX_EventCallback callback, std::uint8_t* hdr_buf,
                                       std::uint16_t hdr_cap);  // 10
SUITE_API std::uint8_t OBEX_ServerDeinit();  // 11
SUITE_API void OBEX_ServerAbort(std::uint8_t code);  // 12
SUITE_API void OBEX_ServerAccept(wexlow::OBSTORE_OBJECT* object);  // 13
SUITE_API std::uint8_t OBEX_ServerGetPathFlags();  // 14
SUITE_API std::uint8_t OBEX_ServerRegisterTarget(OBEX_TARGET* target);  // 38
SUITE_API std::uint8_t OBEX_ServerDeregisterTarget(OBEX_TARGET* target);  // 39
SUITE_API std::uint8_t OBEX_ServerSendResponse();  // 41
SUITE_API void OBEX_ServerGetBdAddr(std::uint8_t* address);  // 42

SUITE_API std::uint32_t OBEX_GetApiVer();  // 37

// Header builders: 1 when written, 0 when it does not fit.
SUITE_API std::uint8_t OBEXH_ClientBuildUnicode(std::uint8_t id, const WCHAR* text, std::uint16_t bytes);  // 15
SUITE_API std::uint8_t OBEXH_ServerBuildUnicode(std::uint8_t id, const WCHAR* text, std::uint16_t bytes);  // 16
SUITE_API std::uint8_t OBEXH_ClientBuildByteSeq(std::uint8_t id, const std::uint8_t* data, std::uint16_t length);  // 17
SUITE_API std::uint8_t OBEXH_ServerBuildByteSeq(std::uint8_t id, const std::uint8_t* data, std::uint16_t length);  // 18
SUITE_API std::uint8_t OBEXH_ClientBuild4Byte(std::uint8_t id, std::uint32_t value);  // 19
SUITE_API std::uint8_t OBEXH_ServerBuild4Byte(std::uint8_t id, std::uint32_t value);  // 20
SUITE_API std::uint8_t OBEXH_ClientBuild1Byte(std::uint8_t id, std::uint8_t value);  // 21
SUITE_API std::uint8_t OBEXH_ServerBuild1Byte(std::uint8_t id, std::uint8_t value);  // 22
SUITE_API void OBEXH_ClientFlushHeaders();  // 23
SUITE_API void OBEXH_ServerFlushHeaders();  // 24

// Header readers, inside an OBCE_HEADER_RX or OBSE_HEADER_RX event.
SUITE_API std::uint8_t OBEXH_ClientGetHeaderType();  // 25
SUITE_API std::uint8_t OBEXH_ServerGetHeaderType();  // 26
SUITE_API std::uint8_t OBEXH_ClientGetHeader1Byte();  // 27
SUITE_API std::uint8_t OBEXH_ServerGetHeader1Byte();  // 28
SUITE_API std::uint32_t OBEXH_ClientGetHeader4Byte();  // 29
SUITE_API std::uint32_t OBEXH_ServerGetHeader4Byte();  // 30
SUITE_API std::uint16_t OBEXH_ClientGetHeaderAvailLen();  // 31
SUITE_API std::uint16_t OBEXH_ServerGetHeaderAvailLen();  // 32
SUITE_API std::uint16_t OBEXH_ClientGetTotalHeaderLen();  // 33
SUITE_API std::uint16_t OBEXH_ServerGetTotalHeaderLen();  // 34
SUITE_API const std::uint8_t* OBEXH_ClientGetHeaderBuff();  // 35
SUITE_API const std::uint8_t* OBEXH_ServerGetHeaderBuff();  // 36

}  // namespace lorrin
