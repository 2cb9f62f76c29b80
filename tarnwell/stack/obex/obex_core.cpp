// The engine core on the BTU task: the control blocks, initialisation, the port-event path,
// the reassembly of packets from the RFCOMM byte stream, port writes and the engine timers.
#include <algorithm>
#include <cstring>

#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/btu_layers.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {

tOBEX_CLIENT_CB obex_client_cb;
tOBEX_SERVER_CB obex_server_cb;
UINT32 obex_mtu_limit = 0;

namespace {

constexpr UINT16 kPortEventLen = 8;

void PostPortEvent(UINT16 event, UINT32 code, PORT_HANDLE port_handle) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getpoolbuf(0));
  if (p_msg == nullptr) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  Could not allocate msg buffer");
    return;
  }
  *p_msg = BT_HDR{event, kPortEventLen, 0, 0};
  auto* p = reinterpret_cast<BYTE*>(p_msg + 1);
  const UINT32 handle = port_handle;
  std::memcpy(p, &code, 4);
  std::memcpy(p + 4, &handle, 4);
  GKI_send_msg(BTU_TASK, 0, p_msg);
}

bool ValidFirstByte(BYTE b, BOOLEAN is_client) {
  if (!is_client) return b == 0x02 || b == 0x03 || b == 0x80 || b == 0x81 || b == 0x82 || b == 0x83 || b == 0x85 ||
                         b == 0xFF;
  if (!(b & 0x80)) return false;
  const BYTE c = b & 0x7F;
  return c == 0x10 || (c >= 0x20 && c <= 0x26) || (c >= 0x30 && c <= 0x35) || (c >= 0x40 && c <= 0x55) || c == 0x60 ||
         c == 0x61;
}

void DropFirstByte(BT_HDR* p_msg) {
  BYTE* p = obex_packet_data(p_msg);
  if (p_msg->len == 0) return;
  std::memmove(p, p + 1, p_msg->len - 1u);
  p_msg->len = static_cast<UINT16>(p_msg->len - 1);
}

// Drops bytes until the buffer starts like a packet; TRUE when a whole packet is present.
BOOLEAN Scan(tOBEX_PACKET* p_pkt, BOOLEAN is_client) {
  BT_HDR* p_msg = p_pkt->p_packet;
  for (;;) {
    p_pkt->packet_len = 0;
    if (p_msg->len == 0) return FALSE;
    const BYTE* p = obex_packet_data(p_msg);
    if (!ValidFirstByte(p[0], is_client)) {
      if (!is_client)
        obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX received unsupported request code 0x%02X", p[0]);
      DropFirstByte(p_msg);
      continue;
    }
    if (p_msg->len < 3) return FALSE;
    const UINT16 len = static_cast<UINT16>((p[1] << 8) | p[2]);
    if (len > OBEX_MAX_PACKET_LEN || len < 3 || len == 4) {
      DropFirstByte(p_msg);
      continue;
    }
    p_pkt->packet_len = len;
    return p_msg->len >= len ? TRUE : FALSE;
  }
}

}  // namespace

UINT16 obex_next_seq(UINT16& counter) {
  if (counter == 0) counter = 1;
  const UINT16 seq = counter;
  counter = static_cast<UINT16>(counter + 1);
  if (counter == 0) counter = 1;
  return seq;
}

void obex_core_init() {
  // Sessions of an earlier start may still sit on the timer list.
  for (auto& c : obex_client_cb.clients)
    for (auto& s : c.sessions)
      if (s.timer_active) BTU_StopTimer(&s.timer);
  for (auto& sv : obex_server_cb.servers)
    for (auto& s : sv.sessions)
      if (s.timer_active) BTU_StopTimer(&s.timer);
  obex_client_cb = tOBEX_CLIENT_CB{};
  obex_server_cb = tOBEX_SERVER_CB{};
  obex_client_cb.magic = OBEX_MAGIC;
  obex_server_cb.magic = OBEX_MAGIC;
  obex_mtu_limit = 0;
}

void OBEX_SetTraceLevel(UINT8 level) { SetTraceLevel(TRACE_MODULE_OBEX, level); }

void OBEX_SetMtuLimit(UINT32 limit) { obex_mtu_limit = limit; }

BOOLEAN obex_bda_equal(const BYTE* p_a, const BYTE* p_b) { return std::memcmp(p_a, p_b, 6) == 0 ? TRUE : FALSE; }

void obex_client_port_cback(UINT32 code, PORT_HANDLE port_handle) {
  PostPortEvent(OBEX_EVT_CLIENT_PORT, code, port_handle);
}

void obex_server_port_cback(UINT32 code, PORT_HANDLE port_handle) {
  PostPortEvent(OBEX_EVT_SERVER_PORT, code, port_handle);
}

void obex_lower_msg(BT_HDR* p_msg) {
  if (p_msg == nullptr) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  NULL msg from lower layer");
    return;
  }
  UINT32 code = 0;
  UINT32 handle = 0;
  if (p_msg->len >= kPortEventLen) {
    const auto* p = reinterpret_cast<const BYTE*>(p_msg + 1);
    std::memcpy(&code, p, 4);
    std::memcpy(&handle, p + 4, 4);
  }
  const UINT16 event = p_msg->event;
  GKI_freebuf(p_msg);
  switch (event) {
    case OBEX_EVT_CLIENT_PORT:
      obex_rcv_client_port_evt(code, static_cast<PORT_HANDLE>(handle));
      break;
    case OBEX_EVT_SERVER_PORT:
      obex_rcv_server_port_evt(code, static_cast<PORT_HANDLE>(handle));
      break;
    default:
      obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  Unknown lower layer msg %#lx", static_cast<unsigned long>(event));
      break;
  }
}

BOOLEAN obex_read_packet(PORT_HANDLE handle, tOBEX_PACKET* p_pkt, BOOLEAN is_client) {
  for (;;) {
    if (p_pkt->p_packet == nullptr) {
      auto* p_msg = static_cast<BT_HDR*>(GKI_getpoolbuf(OBEX_TX_POOL));
      if (p_msg == nullptr) {
        obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX:  No buffer to receive a packet");
        return FALSE;
      }
      *p_msg = BT_HDR{0, 0, 0, 0};
      p_pkt->p_packet = p_msg;
      p_pkt->packet_len = 0;
      obex_trace(BT_TRACE_LEVEL_DEBUG, "RX Begin");
    }
    BT_HDR* p_msg = p_pkt->p_packet;
    if (Scan(p_pkt, is_client)) return TRUE;
    UINT32 want = p_msg->len == 0 ? 1u : p_msg->len < 3 ? 3u - p_msg->len : p_pkt->packet_len - p_msg->len;
    want = std::min<UINT32>(want, OBEX_MAX_PACKET_LEN - p_msg->len);
    UINT16 got = 0;
    const int rc = PORT_ReadData(handle, obex_packet_data(p_msg) + p_msg->len, static_cast<UINT16>(want), &got);
    if (rc != PORT_SUCCESS) {
      obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX ERROR - Error %d returned from PORT_Read_Data", rc);
      return FALSE;
    }
    if (got == 0) return FALSE;
    if (!is_client) obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX:  PORT_ReadData returned %d bytes", got);
    p_msg->len = static_cast<UINT16>(p_msg->len + std::min<UINT32>(got, want));
  }
}

BOOLEAN obex_resync_packet(tOBEX_PACKET* p_pkt, BOOLEAN is_client) {
  OBEX_FreeHeaders(p_pkt->p_hdrs);
  p_pkt->p_hdrs = nullptr;
  if (p_pkt->p_packet == nullptr) return FALSE;
  DropFirstByte(p_pkt->p_packet);
  return Scan(p_pkt, is_client);
}

BT_HDR* obex_take_tail(tOBEX_PACKET* p_pkt) {
  BT_HDR* p_msg = p_pkt->p_packet;
  if (p_msg == nullptr || p_msg->len <= p_pkt->packet_len) return nullptr;
  auto* p_tail = static_cast<BT_HDR*>(GKI_getpoolbuf(OBEX_TX_POOL));
  const UINT16 extra = static_cast<UINT16>(p_msg->len - p_pkt->packet_len);
  if (p_tail != nullptr) {
    *p_tail = BT_HDR{0, extra, 0, 0};
    std::memcpy(obex_packet_data(p_tail), obex_packet_data(p_msg) + p_pkt->packet_len, extra);
  }
  p_msg->len = p_pkt->packet_len;
  return p_tail;
}

int obex_port_write(PORT_HANDLE handle, tOBEX_PACKET* p_tx, UINT32* p_offset) {
  BT_HDR* p_msg = p_tx->p_packet;
  if (p_msg == nullptr) return 0;
  // An offset past the packet belongs to another one: nothing is written from it.
  if (*p_offset > p_msg->len) return 1;
  const UINT32 rest = p_msg->len - *p_offset;
  obex_trace(BT_TRACE_LEVEL_DEBUG, "OBEX writing %d bytes", static_cast<int>(rest));
  UINT16 written = 0;
  const int rc = PORT_WriteData(handle, obex_packet_data(p_msg) + *p_offset, static_cast<UINT16>(rest), &written);
  if (rc != PORT_SUCCESS) return 1;
  obex_trace(BT_TRACE_LEVEL_DEBUG, "OBEX wrote %d bytes", written);
  *p_offset += std::min<UINT32>(written, rest);
  if (*p_offset < p_msg->len) return 2;
  GKI_freebuf(p_msg);
  p_tx->p_packet = nullptr;
  *p_offset = 0;
  return 0;
}

void obex_start_timer_at(GKI_TIMER_ENTRY* p_tle, UINT8* p_active, UINT16 type, UINT16 seconds, const char* file,
                         int line) {
  obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Starting %s Timer of %d secs from %s: %d",
             type == BTU_TTYPE_OBEX_CLIENT ? "Client" : "Server", seconds, file, line);
  BTU_StartTimer(p_tle, type, seconds);
  *p_active = 1;
}

void obex_stop_timer_at(GKI_TIMER_ENTRY* p_tle, UINT8* p_active, const char* file, int line) {
  if (!*p_active) return;
  obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX Stopping %s Timer (%s: %d)",
             p_tle->event == BTU_TTYPE_OBEX_CLIENT ? "Client" : "Server", file, line);
  BTU_StopTimer(p_tle);
  *p_active = 0;
}

namespace {
constexpr tBTU_OBEX_LAYER kObexLayer = {obex_core_init, obex_next_req, obex_next_rsp,
                                        obex_lower_msg, obex_client_tmo, obex_server_tmo};
}  // namespace

const tBTU_OBEX_LAYER* OBEX_BtuLayer() { return &kObexLayer; }

}  // namespace tarnwell
