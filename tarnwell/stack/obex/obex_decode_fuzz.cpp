// Packets from a peer: decoded as requests and as responses (to a CONNECT or not), the header
// loop on an exact copy so that any read outside the bytes is caught, and every set that decodes
// encoded again within a packet size taken from the input; no buffer may stay allocated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_auth.h"
#include "tarnwell/stack/obex/obex_codec.h"
#include "tarnwell/stack/obex/obex_trace.h"

using namespace tarnwell;

namespace {

void ReEncode(tOBEX_PACKET* p_rx, UINT16 limit, bool request) {
  tOBEX_CONN conn{};
  conn.tx_limit = limit;
  conn.local_mtu = OBEX_MAX_PACKET_LEN;
  conn.tx.opcode = OBEX_REQ_PUT;
  conn.rx.opcode = OBEX_REQ_GET;
  conn.tx.rsp_code = OBEX_RSP_OK;
  conn.tx.p_hdrs = p_rx->p_hdrs;
  p_rx->p_hdrs = nullptr;
  obex_trace_headers(conn.tx.p_hdrs);
  for (int i = 0; i < 70000 && conn.tx.p_hdrs != nullptr; ++i) {
    const tOBEX_STATUS status = request ? obex_encode_request(&conn) : obex_encode_response(&conn);
    if (status != OBEX_SUCCESS) break;
    if (conn.tx.p_packet->len > limit && limit >= 3) __builtin_trap();
    GKI_freebuf(conn.tx.p_packet);
    conn.tx.p_packet = nullptr;
  }
  obex_reset_packet(&conn.tx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    GKI_init();
    SetTraceLevel(TRACE_MODULE_OBEX, BT_TRACE_LEVEL_DEBUG);
    return true;
  }();
  (void)started;
  if (size < 3 || size > OBEX_MAX_PACKET_LEN + 2) return 0;
  const UINT8 mode = data[0];
  const UINT16 limit = static_cast<UINT16>(OBEX_MIN_PACKET_LEN + data[1] * 250);
  data += 2;
  size -= 2;

  // The header loop alone, on exactly the bytes given.
  {
    std::unique_ptr<BYTE[]> exact(new BYTE[size]);
    std::memcpy(exact.get(), data, size);
    tOBEX_PACKET pkt{};
    pkt.p_hdrs = OBEX_AllocHeaders();
    obex_decode_headers(&pkt, exact.get(), static_cast<UINT32>(size));
    const BYTE expected[OBEX_AUTH_DIGEST_LEN] = {};
    OAPP_CheckAuthResponse(pkt.p_hdrs, expected);
    obex_reset_packet(&pkt);
  }

  // The whole packet, as the engine hands it over.
  tOBEX_PACKET pkt{};
  pkt.p_packet = static_cast<BT_HDR*>(GKI_getpoolbuf(OBEX_TX_POOL));
  if (pkt.p_packet == nullptr) return 0;
  *pkt.p_packet = BT_HDR{0, static_cast<UINT16>(size), 0, 0};
  std::memcpy(obex_packet_data(pkt.p_packet), data, size);
  UINT16 mtu = 0;
  BOOLEAN connect = FALSE;
  const bool request = (mode & 1) == 0;
  const tOBEX_STATUS status = request ? obex_decode_request(&pkt, &mtu)
                                      : obex_decode_response(&pkt, (mode & 2) ? TRUE : FALSE, &mtu, &connect);
  if (status == OBEX_SUCCESS && pkt.p_hdrs != nullptr) ReEncode(&pkt, limit, request);
  obex_reset_packet(&pkt);
  // Every path gives back every buffer it took.
  for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id)
    if (GKI_get_pool_info(id).cur_cnt != 0) __builtin_trap();
  return 0;
}
