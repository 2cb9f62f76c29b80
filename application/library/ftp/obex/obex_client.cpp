// The client engine: one OBEX client per process. A PUT streams its body out of a store object,
// a GET streams the received body into one; between the packets of a PUT or GET the user sends
// the prepared next packet on OBCE_SEND_COMMAND. The command time-out only marks the context; the
// engine applies the mark (status 0x83) on its own thread at the next event or call.
#include <algorithm>
#include <cstring>

#include "application/library/ftp/obex/obex_roles.h"
#include "application/library/ftp/obex/obex_utilities.h"
#include "platform/kernel/multimedia_timers.h"

namespace lorrin {
namespace {

constexpr UINT kCommandTimeoutMs = 40000;
// Status while a request runs, and also what a success leaves behind, since handlers don't rewrite
// it on an OK response: 0x20 is read back as reason 32.
constexpr std::uint8_t kRunning = 0x20;
constexpr std::uint8_t kUserAbort = 0x83;
constexpr std::uint8_t kStoreFailed = 0x81;
constexpr std::uint8_t kLinkLost = 0x80;

OBEX_CLIENT g_client{};

void Raise(std::uint8_t event) {
  if (g_client.callback) g_client.callback(event);
}

// Touches nothing but the flag, because the multimedia timer calls it outside the engine's own
// flow.
void TimedOut(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) { g_client.timed_out = true; }

void CancelTimer() {
  if (g_client.timer) timeKillEvent(g_client.timer);
  g_client.timer = 0;
}

// The exchange consumes the mark, so one time-out is applied once. The one-shot timer has already
// fired, so its id is dropped without a kill.
void ApplyTimeout() {
  if (g_client.timed_out.exchange(false)) {
    g_client.timer = 0;
    g_client.status = kUserAbort;
  }
}

// The handler and header length are cleared before the event, so the callback may start the next
// request from inside it; CheckRequest would otherwise refuse with 0x20.
void Finish(std::uint8_t event) {
  g_client.op_handler = nullptr;
  g_client.hdr_len = 0;
  Raise(event);
}

bool IsPut(std::uint8_t opcode) { return (opcode & 0x7F) == OBEX_PUT; }

void GenericHandler(std::uint8_t event) {
  OBEX_CLIENT& c = g_client;
  if (event == CONN_HEADER_START || event == CONN_HEADER_DATA) {
    Raise(OBCE_HEADER_RX);
  } else if (event == CONN_PACKET_COMPLETE) {
    if (c.conn.rsp_code == OBEX_OK) {
      Finish(OBCE_COMPLETE);
    } else {
      // Dropping the final bit gives the reason the user reads: 0xC4 becomes 0x44, reason 68. It
      // must be stored before Finish raises the event.
      c.status = static_cast<std::uint8_t>(c.conn.rsp_code & 0x7F);
      Finish(OBCE_ABORTED);
    }
  }
}

void PutHandler(std::uint8_t event) {
  OBEX_CLIENT& c = g_client;
  if (event == CONN_HEADER_START || event == CONN_HEADER_DATA) {
    Raise(OBCE_HEADER_RX);
    return;
  }
  if (event != CONN_PACKET_COMPLETE) return;
  const std::uint8_t r = c.conn.rsp_code & 0x7F;
  if (r != 0x10 && r != 0x20) {
    c.status = r;
    Finish(OBCE_ABORTED);
    return;
  }
  // The opcode is that of the packet just answered. A final PUT and an ABORT both carry the final
  // bit, so either ends the request here; a user abort or time-out still counts as complete, with
  // status 0x83, while a store failure ends as aborted.
  if (c.conn.opcode & OBEX_FINAL) {
    Finish(c.status == kRunning || c.status == kUserAbort ? OBCE_COMPLETE : OBCE_ABORTED);
    return;
  }
  if (c.status == kRunning) {
    c.send_off = 0;
    c.next_cmd = OBEX_PUT;
    // The end is always a packet of its own: 3 bytes of empty End of Body once the data is gone. A
    // zero-byte object therefore takes at least two packets.
    if (c.body_left == 0) {
      c.hdr_len = 3;
      c.next_cmd = OBEX_PUT | OBEX_FINAL;
    } else {
      // The 3 extra bytes are the body header. With 5000 bytes left and room for 2000, this packet
      // carries 1997 and leaves 3003.
      c.hdr_len = static_cast<std::uint16_t>(std::min<std::uint32_t>(c.body_left + 3, MaxHeaderBytes(&c.conn, OBEX_PUT)));
    }
  } else {
    c.next_cmd = OBEX_ABORT;
  }
  Raise(OBCE_SEND_COMMAND);
}

void GetHandler(std::uint8_t event) {
  OBEX_CLIENT& c = g_client;
  const std::uint8_t id = c.conn.header_id;
  if (event == CONN_HEADER_START || event == CONN_HEADER_DATA) {
    if (id != HDR_BODY && id != HDR_END_OF_BODY) {
      // Body data goes to the store, not the user. After an abort or failed write the rest of the
      // packet's body is dropped, and the next 0x10 response is answered with ABORT.
      Raise(OBCE_HEADER_RX);
    } else if (event == CONN_HEADER_DATA && c.status == kRunning && c.conn.chunk_len) {
      if (wexlow::OBSTORE_Write(c.object, c.conn.data, c.conn.chunk_len) != wexlow::OBSTORE_OK) c.status = kStoreFailed;
    }
    return;
  }
  if (event != CONN_PACKET_COMPLETE) return;
  const std::uint8_t r = c.conn.rsp_code & 0x7F;
  if (r == 0x20) {
    Finish(c.status == kRunning || c.status == kUserAbort ? OBCE_COMPLETE : OBCE_ABORTED);
  } else if (r == 0x10) {
    c.next_cmd = c.status == kRunning ? (OBEX_GET | OBEX_FINAL) : OBEX_ABORT;
    Raise(OBCE_SEND_COMMAND);
  } else {
    c.status = r;
    Finish(OBCE_ABORTED);
  }
}

// Client provider: 1 (or 4 alone) the header buffer from the send offset; 2 one body chunk,
// with 4 after the Connection ID header built at the buffer's start.
std::uint16_t ClientPending(OBEX_CONN*) {
  // The two modes count differently: ClientWrite shrinks hdr_len as body bytes leave, but for
  // plain headers it keeps hdr_len and advances send_off.
  OBEX_CLIENT& c = g_client;
  if (c.conn.provider & PROVIDE_BODY) return c.hdr_len;
  if (c.conn.provider) return static_cast<std::uint16_t>(c.hdr_len > c.send_off ? c.hdr_len - c.send_off : 0);
  return 0;
}

void ClientWrite(OBEX_CONN*, std::uint8_t* out, std::uint16_t n) {
  OBEX_CLIENT& c = g_client;
  if (!(c.conn.provider & PROVIDE_BODY)) {
    std::memcpy(out, c.hdr_buf + c.send_off, n);
    c.send_off = static_cast<std::uint16_t>(c.send_off + n);
    if (c.send_off >= c.hdr_len) {
      c.hdr_len = 0;
      c.send_off = 0;
    }
    return;
  }
  // Worked out only at the packet's first byte, since hdr_len shrinks with each piece. hdr_len
  // includes the Connection ID: 8 with a 5-byte ID leaves a chunk of 3, an empty body header.
  if (c.send_off == 0) {
    c.cid_bytes = (c.conn.provider & PROVIDE_CONNECTION_ID) ? 5 : 0;
    c.chunk_total = static_cast<std::uint16_t>(c.hdr_len - c.cid_bytes);
  }
  const std::uint8_t header[3] = {(c.conn.opcode & OBEX_FINAL) ? HDR_END_OF_BODY : HDR_BODY,
                                  static_cast<std::uint8_t>(c.chunk_total >> 8), static_cast<std::uint8_t>(c.chunk_total)};
  // Byte by byte, because a piece may end inside the prefix; send_off resumes it in the next call.
  // With an ID, offsets 0 to 4 come from hdr_buf and 5 to 7 from the body header.
  std::uint16_t i = 0;
  for (; i < n && c.send_off < c.cid_bytes + 3; ++i, ++c.send_off)
    out[i] = c.send_off < c.cid_bytes ? c.hdr_buf[c.send_off] : header[c.send_off - c.cid_bytes];
  const std::uint16_t bytes = static_cast<std::uint16_t>(n - i);
  if (bytes) {
    if (c.status == kRunning && wexlow::OBSTORE_Read(c.object, out + i, bytes) != wexlow::OBSTORE_OK) c.status = kStoreFailed;
    // The packet's length is already announced, so a failed or aborted body is filled with zeros
    // to keep the framing. The changed status makes PutHandler send ABORT next instead of a final
    // PUT.
    if (c.status != kRunning) std::memset(out + i, 0, bytes);
    c.body_left = c.body_left > bytes ? c.body_left - bytes : 0;
    c.send_off = static_cast<std::uint16_t>(c.send_off + bytes);
  }
  c.hdr_len = static_cast<std::uint16_t>(c.hdr_len - n);
  if (c.hdr_len == 0) c.send_off = 0;
}

// Steps shared by a request and a PUT: 0 to go on, else the refusal.
std::uint8_t CheckRequest(std::uint8_t opcode, std::uint16_t* saved) {
  // A refusal for a running request leaves the prepared headers alone; the later refusals have
  // already discarded them. On success the caller must put the saved length back.
  OBEX_CLIENT& c = g_client;
  if (c.op_handler) return 0x20;
  *saved = c.hdr_len;
  c.hdr_len = 0;
  if (!c.conn.transport || !c.conn.transport->ops->IsConnected(c.conn.transport->handle)) return 0x0F;
  if (*saved > MaxHeaderBytes(&c.conn, opcode)) return 0x1F;
  return 0;
}

void StartRequest(std::uint8_t opcode, RoleHandler handler) {
  OBEX_CLIENT& c = g_client;
  c.send_off = 0;
  c.status = kRunning;
  c.op_handler = handler;
  ResetParser(&c.conn);
  c.conn.flags |= CONN_CLIENT;
  c.conn.opcode = opcode;
}

// Sends the packet a handler chose in next_cmd and gives it a fresh 40-second limit, which the
// next dispatched event cancels.
std::uint8_t SendNext(std::uint8_t provider) {
  OBEX_CLIENT& c = g_client;
  ApplyTimeout();
  CancelTimer();
  c.timer = timeSetEvent(kCommandTimeoutMs, 100, &TimedOut, 0, TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
  const std::uint8_t opcode = c.next_cmd;
  // A PUT always adds its body chunk. Other commands keep hdr_len only for a Connection ID header,
  // so leftover bytes are not sent.
  if (IsPut(opcode)) provider = static_cast<std::uint8_t>(provider | PROVIDE_BODY);
  else c.hdr_len = (provider & PROVIDE_CONNECTION_ID) ? c.hdr_len : 0;
  c.conn.opcode = opcode;
  c.conn.provider = provider;
  c.send_off = 0;
  c.next_cmd = 0;
  return SendPacket(&c.conn, opcode);
}

}  // namespace

const OBEX_PROVIDER_OPS kClientProvider = {&ClientPending, &ClientWrite};

OBEX_CLIENT& Client() { return g_client; }

void ClientDispatch(std::uint8_t event) {
  OBEX_CLIENT& c = g_client;
  if (!c.callback) return;
  ApplyTimeout();
  CancelTimer();
  // With no request running, only the loss of the transport is reported. During a request that
  // loss ends it as aborted with 0x80 (reason 128), and no OBCE_DISCONNECT follows.
  if (!c.op_handler) {
    if (event == CONN_TRANSPORT_GONE) Raise(OBCE_DISCONNECT);
    return;
  }
  switch (event) {
    case CONN_HEADER_START:
      // Fixed-size headers go straight to the user, so the operation handlers see a start event
      // only for headers with a length.
      if (!IsLengthHeader(c.conn.header_id)) {
        Raise(OBCE_HEADER_RX);
        return;
      }
      c.total_len = c.conn.value_left;
      c.op_handler(event);
      return;
    case CONN_PACKET_COMPLETE:
      if (!(c.conn.rsp_code & OBEX_FINAL)) {
        ProtocolError(&c.conn);
        return;
      }
      c.op_handler(event);
      return;
    case CONN_TRANSPORT_GONE:
      c.status = kLinkLost;
      Finish(OBCE_ABORTED);
      return;
    default: c.op_handler(event); return;
  }
}

std::uint8_t OBEX_ClientInit(std::uint8_t mask, OBEX_EventCallback callback, std::uint8_t* hdr_buf,
                             std::uint16_t hdr_cap) {
  OBEX_CLIENT& c = g_client;
  // A set callback doubles as the in-use mark; nothing is changed until the transport has started.
  if (c.callback) return 1;
  if (!ClientTransportInit(mask)) return 1;
  c.op_handler = nullptr;
  c.hdr_len = 0;
  c.callback = callback;
  c.hdr_buf = hdr_buf;
  c.hdr_cap = hdr_cap;
  c.timed_out = false;
  ResetParser(&c.conn);
  c.conn.flags |= CONN_CLIENT;
  c.conn.on_event = &ClientDispatch;
  c.conn.provider_ops = &kClientProvider;
  return 0;
}

std::uint8_t OBEX_ClientDeinit() {
  // If the transport won't stop, the client stays initialised and usable by its callback.
  if (!ClientTransportStop()) return 1;
  CancelTimer();
  g_client.callback = nullptr;
  g_client.hdr_buf = nullptr;
  return 0;
}

// The opcode comes without its final bit. The parameter is the store object for GET, where zero is
// refused, and two flag bits for SETPATH; others ignore it. SendPacket's result is not passed on.
std::uint8_t OBEX_ClientSendRequest(std::uint8_t opcode, std::uintptr_t parameter) {
  OBEX_CLIENT& c = g_client;
  ApplyTimeout();
  std::uint16_t saved = 0;
  if (const std::uint8_t refused = CheckRequest(opcode, &saved)) return refused;
  RoleHandler handler = &GenericHandler;
  if (opcode == 0x03) {
    if (!parameter) return 0x1E;
    c.object = reinterpret_cast<wexlow::OBSTORE_OBJECT*>(parameter);
    handler = &GetHandler;
  } else if (opcode == 0x05) {
    c.conn.setpath_flags = static_cast<std::uint8_t>(parameter & 3);
  }
  StartRequest(static_cast<std::uint8_t>(opcode | OBEX_FINAL), handler);
  c.hdr_len = saved;
  c.conn.provider = saved ? PROVIDE_HEADERS : PROVIDE_NOTHING;
  SendPacket(&c.conn, static_cast<std::uint8_t>(opcode | OBEX_FINAL));
  return kSendQueued;
}

std::uint8_t OBEX_ClientPut(wexlow::OBSTORE_OBJECT* object) {
  OBEX_CLIENT& c = g_client;
  ApplyTimeout();
  std::uint16_t saved = 0;
  if (const std::uint8_t refused = CheckRequest(OBEX_PUT, &saved)) return refused;
  const std::uint8_t opcode = object ? OBEX_PUT : (OBEX_PUT | OBEX_FINAL);
  c.body_left = object ? wexlow::OBSTORE_GetObjectLen(object) : 0;
  c.object = object;
  StartRequest(opcode, &PutHandler);
  // Prepared headers travel alone in the first packet, and the body starts after the 0x10
  // response. Without an object the single PUT is final and has no body, which OBEX treats as a
  // delete.
  if (saved) {
    c.hdr_len = saved;
    c.conn.provider = PROVIDE_HEADERS;
  } else if (object) {
    c.hdr_len = static_cast<std::uint16_t>(std::min<std::uint32_t>(c.body_left + 3, MaxHeaderBytes(&c.conn, OBEX_PUT)));
    c.conn.provider = PROVIDE_BODY;
  } else {
    c.conn.provider = PROVIDE_NOTHING;
  }
  const std::uint8_t result = SendPacket(&c.conn, opcode);
  return result ? result : kSendQueued;
}

std::uint8_t OBEX_ClientGetAbortReason() {
  ApplyTimeout();
  return g_client.status;
}

// Only marks the request. ABORT goes out when the peer next asks to continue; if the final
// response comes first, none is sent and the request completes with 0x83.
void OBEX_ClientAbort() { g_client.status = kUserAbort; }

std::uint8_t OBEX_ClientSendCommand() { return SendNext(PROVIDE_NOTHING); }

std::uint8_t OBEX_ClientSendCommand2(std::uint8_t flags) { return SendNext(flags); }

}  // namespace lorrin
