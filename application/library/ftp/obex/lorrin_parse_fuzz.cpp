// Any bytes a peer sends, fed to the OBEX parser in pieces of any size, for the server (its whole
// engine, a user answering every response) and for the client (a CONNECT running). Each piece
// lies in a buffer of its own, so a read past the data is caught; header events must show only
// bytes of the piece or of the parser's own gathered value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "application/library/ftp/obex/lorrin_test_support.h"
#include "application/library/ftp/obex/obex_roles.h"

namespace {

using namespace lorrin;

const std::uint8_t* g_pieceStart = nullptr;
std::size_t g_pieceSize = 0;

void CheckChunk(const OBEX_CONN& conn) {
  const std::uint8_t* data = conn.data;
  const bool inPiece = data >= g_pieceStart && data + conn.chunk_len <= g_pieceStart + g_pieceSize;
  const bool inGathered = data >= conn.unicode && data + conn.chunk_len <= conn.unicode + kUnicodeGather;
  if (!inPiece && !inGathered) std::abort();
  volatile std::uint8_t sum = 0;
  for (std::uint16_t i = 0; i < conn.chunk_len; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
}

void OnServerEvent(std::uint8_t event) {
  if (event == OBSE_HEADER_RX && OBEXH_ServerGetHeaderAvailLen()) {
    CheckChunk(Server().conn);
    OBEXH_ServerGetHeaderBuff();
  }
  if (event == OBSE_SEND_FINAL_RSP || event == OBSE_SEND_RESPONSE) OBEX_ServerSendResponse();
}

void OnClientEvent(std::uint8_t event) {
  if (event == OBCE_HEADER_RX && OBEXH_ClientGetHeaderAvailLen()) {
    CheckChunk(Client().conn);
    OBEXH_ClientGetHeaderBuff();
  }
}

void Feed(OBEX_CONN& conn, const std::uint8_t* data, std::size_t size, std::uint32_t seed) {
  std::size_t at = 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(size - at, 1 + (seed >> 16) % 300);
    std::vector<std::uint8_t> piece(data + at, data + at + n);
    g_pieceStart = piece.data();
    g_pieceSize = n;
    ParseInput(&conn, piece.data(), static_cast<std::uint16_t>(n));
    ContinueSend(&conn, true);  // the packet-sent event of whatever was answered
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint32_t seed = data[0];
  ++data;
  --size;
  lorrin::testing::RecordingTransport transport;
  static std::uint8_t serverHeaders[256];
  static std::uint8_t clientHeaders[256];
  static OBEX_TARGET target{reinterpret_cast<const std::uint8_t*>("0123456789abcdef"), 16, -1};

  lorrin::testing::Renew(Server());
  OBEX_ServerInit(0, &OnServerEvent, serverHeaders, sizeof serverHeaders);
  OBEX_ServerRegisterTarget(&target);
  AttachTransport(&Server().conn, transport.Object());
  Feed(Server().conn, data, size, seed);
  Server().conn.transport = nullptr;
  OBEX_ServerDeinit();

  lorrin::testing::Renew(Client());
  OBEX_ClientInit(0, &OnClientEvent, clientHeaders, sizeof clientHeaders);
  AttachTransport(&Client().conn, transport.Object());
  OBEX_ClientSendRequest(0x00, 0);
  Feed(Client().conn, data, size, seed);
  Client().conn.transport = nullptr;
  OBEX_ClientDeinit();
  transport.pieces.clear();
  return 0;
}
