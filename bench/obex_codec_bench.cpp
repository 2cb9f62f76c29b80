// The OBEX codec against memcpy of the same bytes, in the same run: a PUT of a 64000-byte body
// (with a Name, a Type and a Length) encoded into packets of the transmit limit, and received
// packets decoded into header sets. The encoder's work includes the profile's copy of the body
// into its value buffer, as a real PUT does; the decoder's includes freeing the set afterwards.
// The body is filled two ways: into a plain value buffer (OBEX_AllocBuf), which the encoder copies
// into each packet, and into a buffer with room for the packet's headers in front of the body
// (OBEX_AllocBodyBuf), from which the packet carrying the body whole is sent without a copy. The
// limits 4096 and 990 split the body into many packets.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_codec.h"

namespace {

using namespace tarnwell;

constexpr UINT32 kBody = 64000 - 200;

std::vector<BYTE> Source() {
  std::vector<BYTE> body(kBody);
  for (UINT32 i = 0; i < kBody; ++i) body[i] = static_cast<BYTE>(i * 31);
  return body;
}

enum class Fill { kPlain, kRoomy };

tOBEX_HEADERS* PutHeaders(const std::vector<BYTE>& body, Fill fill = Fill::kPlain) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  static const WCHAR kName[] = u"holiday-pictures.zip";
  h->flags = OBEX_HF_NAME | OBEX_HF_TYPE | OBEX_HF_LENGTH;
  h->name_len = 21;
  h->p_name = static_cast<WCHAR*>(OBEX_AllocBuf(sizeof kName));
  std::memcpy(h->p_name, kName, sizeof kName);
  h->type_len = 16;
  h->p_type = static_cast<BYTE*>(OBEX_AllocBuf(16));
  std::memcpy(h->p_type, "application/zip", 16);
  h->length = kBody;
  if (fill == Fill::kRoomy) {
    BYTE* p_buf = OBEX_AllocBodyBuf(kBody);
    std::memcpy(p_buf + OBEX_BODY_HEADROOM, body.data(), kBody);
    OBEX_SetBody(h, p_buf, kBody, TRUE);
  } else {
    h->flags |= OBEX_HF_END_OF_BODY;
    h->body_len = kBody;
    h->p_body = static_cast<BYTE*>(OBEX_AllocBuf(static_cast<UINT16>(kBody)));
    std::memcpy(h->p_body, body.data(), kBody);
  }
  return h;
}

void EncodePut(benchmark::State& state, Fill fill) {
  GKI_init();
  const std::vector<BYTE> body = Source();
  tOBEX_CONN conn{};
  conn.tx_limit = static_cast<UINT16>(state.range(0));
  conn.use_conn_id = 1;
  conn.conn_id = 1;
  conn.tx.opcode = OBEX_REQ_PUT;
  conn.tx.final = 1;
  for (auto _ : state) {
    conn.tx.p_hdrs = PutHeaders(body, fill);
    while (conn.tx.p_hdrs != nullptr) {
      if (obex_encode_request(&conn) != OBEX_SUCCESS) {
        state.SkipWithError("encode failed");
        break;
      }
      benchmark::DoNotOptimize(obex_packet_data(conn.tx.p_packet));
      GKI_freebuf(conn.tx.p_packet);
      conn.tx.p_packet = nullptr;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBody);
  GKI_shutdown();
}

void BM_ObexEncodePut(benchmark::State& state) { EncodePut(state, Fill::kPlain); }
BENCHMARK(BM_ObexEncodePut)->Arg(64000)->Arg(4096)->Arg(990);

void BM_ObexEncodePutRoomyBody(benchmark::State& state) { EncodePut(state, Fill::kRoomy); }
BENCHMARK(BM_ObexEncodePutRoomyBody)->Arg(64000)->Arg(4096)->Arg(990);

void BM_ObexDecodePut(benchmark::State& state) {
  GKI_init();
  const std::vector<BYTE> body = Source();
  tOBEX_CONN conn{};
  conn.tx_limit = OBEX_MAX_PACKET_LEN;
  conn.tx.opcode = OBEX_REQ_PUT;
  conn.tx.final = 1;
  conn.tx.p_hdrs = PutHeaders(body);
  obex_encode_request(&conn);
  tOBEX_PACKET rx{};
  rx.p_packet = conn.tx.p_packet;
  conn.tx.p_packet = nullptr;
  for (auto _ : state) {
    if (obex_decode_request(&rx, nullptr) != OBEX_SUCCESS) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(rx.p_hdrs->p_body);
    OBEX_FreeHeaders(rx.p_hdrs);
    rx.p_hdrs = nullptr;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBody);
  obex_reset_packet(&rx);
  GKI_shutdown();
}
BENCHMARK(BM_ObexDecodePut);

// The peer: one copy of the same bytes.
void BM_MemcpyBody(benchmark::State& state) {
  const std::vector<BYTE> body = Source();
  std::vector<BYTE> out(kBody);
  for (auto _ : state) {
    std::memcpy(out.data(), body.data(), kBody);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBody);
}
BENCHMARK(BM_MemcpyBody);

}  // namespace
