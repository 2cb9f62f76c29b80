// The header builders and readers of both roles. Builders append one header in wire form to the
// role's waiting headers; readers look at the header the parser is on.
#include <cstring>

#include "application/library/ftp/obex/obex_roles.h"
#include "application/library/ftp/obex/obex_utilities.h"

namespace lorrin {
namespace {

// Where the next header goes: the role's buffer, its fill and the room the role allows.
struct HeaderTarget {
  std::uint8_t* buffer;
  std::uint16_t* length;
  std::uint32_t room;
};

HeaderTarget ClientHeaders() {
  OBEX_CLIENT& c = Client();
  return {c.hdr_buf, &c.hdr_len, c.hdr_cap};
}

HeaderTarget ServerHeaders() {
  OBEX_SERVER& s = Server();
  const std::uint16_t packet = MaxHeaderBytes(&s.conn, s.conn.opcode);
  return {s.hdr_buf, &s.hdr_len, s.hdr_cap < packet ? s.hdr_cap : packet};
}

std::uint8_t* Reserve(const HeaderTarget& target, std::uint32_t n) {
  if (!target.buffer || *target.length + n > target.room) return nullptr;
  std::uint8_t* at = target.buffer + *target.length;
  *target.length = static_cast<std::uint16_t>(*target.length + n);
  return at;
}

std::uint8_t BuildByteSeq(const HeaderTarget& target, std::uint8_t id, const std::uint8_t* data, std::uint16_t length) {
  std::uint8_t* at = Reserve(target, length + 3u);
  if (!at) return 0;
  at[0] = id;
  obexutil::PutBE16(at + 1, static_cast<std::uint16_t>(length + 3));
  if (length) std::memcpy(at + 3, data, length);
  return 1;
}

std::uint8_t BuildUnicode(const HeaderTarget& target, std::uint8_t id, const WCHAR* text, std::uint16_t bytes) {
  std::uint8_t* at = Reserve(target, bytes + 3u);
  if (!at) return 0;
  at[0] = id;
  obexutil::PutBE16(at + 1, static_cast<std::uint16_t>(bytes + 3));
  for (std::uint16_t i = 0; i + 1 < bytes; i += 2) obexutil::PutBE16(at + 3 + i, static_cast<std::uint16_t>(text[i / 2]));
  return 1;
}

std::uint8_t Build4Byte(const HeaderTarget& target, std::uint8_t id, std::uint32_t value) {
  std::uint8_t* at = Reserve(target, 5);
  if (!at) return 0;
  at[0] = id;
  obexutil::PutBE32(at + 1, value);
  return 1;
}

std::uint8_t Build1Byte(const HeaderTarget& target, std::uint8_t id, std::uint8_t value) {
  std::uint8_t* at = Reserve(target, 2);
  if (!at) return 0;
  at[0] = id;
  at[1] = value;
  return 1;
}

// A Unicode value was gathered whole into the connection's own buffer: its units are turned
// between wire and host order in place (a second call turns them back).
const std::uint8_t* HeaderBuffer(OBEX_CONN& conn) {
  if (IsUnicodeHeader(conn.header_id) && conn.data == conn.unicode) {
    for (std::uint16_t i = 0; i + 1 < conn.chunk_len; i += 2) {
      const std::uint16_t unit = obexutil::GetBE16(conn.unicode + i);
      std::memcpy(conn.unicode + i, &unit, 2);
    }
  }
  return conn.data;
}

}  // namespace

std::uint8_t OBEXH_ClientBuildUnicode(std::uint8_t id, const WCHAR* text, std::uint16_t bytes) {
  return BuildUnicode(ClientHeaders(), id, text, bytes);
}
std::uint8_t OBEXH_ServerBuildUnicode(std::uint8_t id, const WCHAR* text, std::uint16_t bytes) {
  return BuildUnicode(ServerHeaders(), id, text, bytes);
}
std::uint8_t OBEXH_ClientBuildByteSeq(std::uint8_t id, const std::uint8_t* data, std::uint16_t length) {
  return BuildByteSeq(ClientHeaders(), id, data, length);
}
std::uint8_t OBEXH_ServerBuildByteSeq(std::uint8_t id, const std::uint8_t* data, std::uint16_t length) {
  return BuildByteSeq(ServerHeaders(), id, data, length);
}

std::uint8_t OBEXH_ClientBuild4Byte(std::uint8_t id, std::uint32_t value) {
  OBEX_CLIENT& c = Client();
  // Between the packets of a PUT the buffer's count is the next body chunk's: the Connection ID
  // goes in front of it, at the buffer's start. Anywhere else the count is of headers the user
  // built, which it must not overwrite: it is appended.
  const bool putPending = c.next_cmd == OBEX_PUT || c.next_cmd == (OBEX_PUT | OBEX_FINAL);
  if (id == HDR_CONNECTION_ID && c.send_off == 0 && c.hdr_len != 0 && putPending) {
    if (!c.hdr_buf || c.hdr_cap < 5) return 0;
    c.hdr_buf[0] = id;
    obexutil::PutBE32(c.hdr_buf + 1, value);
    c.hdr_len = static_cast<std::uint16_t>(c.hdr_len + 5);
    return 1;
  }
  return Build4Byte(ClientHeaders(), id, value);
}
std::uint8_t OBEXH_ServerBuild4Byte(std::uint8_t id, std::uint32_t value) {
  return Build4Byte(ServerHeaders(), id, value);
}
std::uint8_t OBEXH_ClientBuild1Byte(std::uint8_t id, std::uint8_t value) {
  return Build1Byte(ClientHeaders(), id, value);
}
std::uint8_t OBEXH_ServerBuild1Byte(std::uint8_t id, std::uint8_t value) {
  return Build1Byte(ServerHeaders(), id, value);
}
void OBEXH_ClientFlushHeaders() { Client().hdr_len = 0; }
void OBEXH_ServerFlushHeaders() { Server().hdr_len = 0; }

std::uint8_t OBEXH_ClientGetHeaderType() { return Client().conn.header_id; }
std::uint8_t OBEXH_ServerGetHeaderType() { return Server().conn.header_id; }
std::uint8_t OBEXH_ClientGetHeader1Byte() { return Client().conn.value[0]; }
std::uint8_t OBEXH_ServerGetHeader1Byte() { return Server().conn.value[0]; }
std::uint32_t OBEXH_ClientGetHeader4Byte() { return obexutil::GetBE32(Client().conn.value); }
std::uint32_t OBEXH_ServerGetHeader4Byte() { return obexutil::GetBE32(Server().conn.value); }
std::uint16_t OBEXH_ClientGetHeaderAvailLen() { return Client().conn.chunk_len; }
std::uint16_t OBEXH_ServerGetHeaderAvailLen() { return Server().conn.chunk_len; }
std::uint16_t OBEXH_ClientGetTotalHeaderLen() { return Client().total_len; }
std::uint16_t OBEXH_ServerGetTotalHeaderLen() { return Server().total_len; }
const std::uint8_t* OBEXH_ClientGetHeaderBuff() { return HeaderBuffer(Client().conn); }
const std::uint8_t* OBEXH_ServerGetHeaderBuff() { return HeaderBuffer(Server().conn); }

}  // namespace lorrin
