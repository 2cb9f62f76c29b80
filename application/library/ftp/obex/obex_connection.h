// The layer both roles of the OBEX engine share: the connection record, the packet writer that
// frames a request or response and streams it out in transport-sized pieces, the parser that
// turns received bytes into header events in place, and the packet-size rules.
#pragma once

#include <cstdint>

namespace lorrin {

// Opcodes and response codes.
inline constexpr std::uint8_t OBEX_CONNECT = 0x80;
inline constexpr std::uint8_t OBEX_DISCONNECT = 0x81;
inline constexpr std::uint8_t OBEX_PUT = 0x02;
inline constexpr std::uint8_t OBEX_GET = 0x03;
inline constexpr std::uint8_t OBEX_SETPATH = 0x85;
inline constexpr std::uint8_t OBEX_ABORT = 0xFF;
inline constexpr std::uint8_t OBEX_FINAL = 0x80;
inline constexpr std::uint8_t OBEX_CONTINUE = 0x90;
inline constexpr std::uint8_t OBEX_OK = 0xA0;
inline constexpr std::uint8_t OBEX_BAD_REQUEST = 0xC0;
inline constexpr std::uint8_t OBEX_NOT_FOUND = 0xC4;
inline constexpr std::uint8_t OBEX_TIMEOUT = 0xC8;
inline constexpr std::uint8_t OBEX_INTERNAL_ERROR = 0xD0;
inline constexpr std::uint8_t OBEX_NOT_IMPLEMENTED = 0xD1;
inline constexpr std::uint8_t OBEX_UNAVAILABLE = 0xD3;

// Header ids the engine acts on.
inline constexpr std::uint8_t HDR_TARGET = 0x46;
inline constexpr std::uint8_t HDR_WHO = 0x4A;
inline constexpr std::uint8_t HDR_CONNECTION_ID = 0xCB;
inline constexpr std::uint8_t HDR_BODY = 0x48;
inline constexpr std::uint8_t HDR_END_OF_BODY = 0x49;

inline constexpr bool IsUnicodeHeader(std::uint8_t id) { return id < 0x40; }
inline constexpr bool IsLengthHeader(std::uint8_t id) { return id < 0x80; }

// Connection events.
inline constexpr std::uint8_t CONN_HEADER_START = 1;
inline constexpr std::uint8_t CONN_HEADER_DATA = 2;
inline constexpr std::uint8_t CONN_PACKET_START = 3;
inline constexpr std::uint8_t CONN_PACKET_COMPLETE = 4;
inline constexpr std::uint8_t CONN_TRANSPORT_GONE = 5;
inline constexpr std::uint8_t CONN_RESPONSE_SENT = 6;

// Role flags.
inline constexpr std::uint8_t CONN_CLIENT = 0x01;
inline constexpr std::uint8_t CONN_SERVER = 0x02;
inline constexpr std::uint8_t CONN_PEER_MAX_KNOWN = 0x04;

// Provider codes: up to 9 the client's, above the server's.
inline constexpr std::uint8_t PROVIDE_NOTHING = 0;
inline constexpr std::uint8_t PROVIDE_HEADERS = 1;
inline constexpr std::uint8_t PROVIDE_BODY = 2;
inline constexpr std::uint8_t PROVIDE_CONNECTION_ID = 4;
inline constexpr std::uint8_t PROVIDE_SERVER_HEADERS = 10;
inline constexpr std::uint8_t PROVIDE_SERVER_BODY = 11;

inline constexpr std::uint16_t kSendBufferSize = 2048;
inline constexpr std::uint16_t kMinPacket = 255;
inline constexpr std::uint8_t kSendQueued = 2;
inline constexpr std::uint8_t kNoChannel = 15;

struct OBEX_TRANSPORT_OPS {
  int (*IsConnected)(std::uintptr_t handle);
  int (*Close)(std::uintptr_t handle);
  std::uint16_t (*FrameSize)(std::uintptr_t handle);
  std::uint16_t (*Send)(std::uintptr_t handle, const std::uint8_t* data, std::uint16_t length);
};

struct OBEX_TRANSPORT {
  const OBEX_TRANSPORT_OPS* ops;
  std::uintptr_t handle;
};

// What a role's packet provider does: how many bytes it still has, and writing the next n.
struct OBEX_PROVIDER_OPS {
  std::uint16_t (*Pending)(struct OBEX_CONN* conn);
  void (*Write)(struct OBEX_CONN* conn, std::uint8_t* out, std::uint16_t n);
};

// Largest Unicode header value the parser gathers whole: one packet at our largest maximum.
inline constexpr std::uint16_t kUnicodeGather = 6 * kSendBufferSize;

// The common first part of the client and the server context.
struct OBEX_CONN {
  std::uint8_t value[4];
  const std::uint8_t* data;
  std::uint16_t input_left;
  std::uint16_t value_left;
  std::uint16_t peer_max;
  std::uint16_t packet_len;
  std::uint16_t consumed;
  std::uint16_t chunk_len;
  OBEX_TRANSPORT* transport;
  void (*on_event)(std::uint8_t event);
  std::uint8_t provider;
  std::uint8_t rsp_code;
  std::uint8_t opcode;
  std::uint8_t header_id;
  std::uint8_t state;
  std::uint8_t need;
  std::uint8_t have;
  std::uint8_t version;
  std::uint8_t flags;
  std::uint8_t setpath_flags;
  // The engine's own additions: the role's provider, whether a final response awaits its
  // packet-sent event, and the gathered value of a Unicode header.
  const OBEX_PROVIDER_OPS* provider_ops;
  bool completion_due;
  std::uint16_t gathered;
  std::uint8_t unicode[kUnicodeGather];
};

std::uint8_t SendPacket(OBEX_CONN* conn, std::uint8_t code);
void ContinueSend(OBEX_CONN* conn, bool allow_complete);
void ParseInput(OBEX_CONN* conn, const std::uint8_t* data, std::uint16_t length);
void ResetParser(OBEX_CONN* conn);
int AttachTransport(OBEX_CONN* conn, OBEX_TRANSPORT* transport);
void TransportGone(OBEX_CONN* conn);
void ProtocolError(OBEX_CONN* conn);
std::uint16_t MaxHeaderBytes(const OBEX_CONN* conn, std::uint8_t opcode);
std::uint16_t TransportFrame(const OBEX_CONN* conn);

}  // namespace lorrin
