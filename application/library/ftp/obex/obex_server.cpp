// The server engine: one OBEX server per process answering CONNECT, DISCONNECT, PUT, GET, SETPATH
// and ABORT for one peer at a time. Its user decides every response from inside its events. The
// response time-out only marks the context; the engine applies the mark on its own thread at the
// next event or call, before anything else.
#include <algorithm>
#include <cstring>

#include "application/library/ftp/obex/obex_roles.h"
#include "application/library/ftp/obex/obex_utilities.h"
#include "platform/kernel/multimedia_timers.h"

namespace lorrin {
namespace {

// Two minutes, counted from each response; the next connection event stops the timer.
constexpr UINT kResponseTimeoutMs = 120000;

// A null callback marks the server as not initialised, and ServerDispatch then ignores events.
OBEX_SERVER g_server{};

void Raise(std::uint8_t event) {
  if (g_server.callback) g_server.callback(event);
}

// A null op_handler is the mark that the operation has ended. status is left to the caller, and
// announced is kept so that the user still gets the closing event once the response has gone.
void DropOperation() {
  g_server.op_handler = nullptr;
  g_server.object = nullptr;
  g_server.who_len = 0;
  g_server.pending_event = 0;
}

// Runs on the timer's thread, so it touches nothing but the atomic flag.
void TimedOut(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) { g_server.timed_out = true; }

void CancelTimer() {
  if (g_server.timer) timeKillEvent(g_server.timer);
  g_server.timer = 0;
}

// A time-out reported since the last event or call: the operation is dropped and the next
// response is 0xC8.
void ApplyTimeout() {
  // exchange makes one report count once. The timer is one-shot, so its id needs no timeKillEvent
  // after it has fired.
  if (g_server.timed_out.exchange(false)) {
    g_server.timer = 0;
    DropOperation();
    g_server.status = 0x48 | OBEX_FINAL;
  }
}

// Delivers a START event waiting for the operation's first header or its end; true when the
// user's call ended the operation.
bool DeliverPendingStart() {
  if (!g_server.pending_event) return false;
  // From here on the user knows of the operation and is owed OBSE_COMPLETE or OBSE_ABORTED. An
  // operation refused before this point gets neither.
  g_server.announced = 1;
  const std::uint8_t event = g_server.pending_event;
  g_server.pending_event = 0;
  Raise(event);
  return g_server.op_handler == nullptr;
}

// Collects a Target value of up to 16 bytes and compares it with the registered ones. The bytes
// are stored at offset 3 of who_block, so on a match only the Who id and length need to be put in
// front. For 16 bytes who_len becomes 19, and 24 with the Connection ID, the full size of the
// block.
void MatchTarget(std::uint8_t event) {
  OBEX_SERVER& s = g_server;
  if (s.target_index != -1 || s.total_len > 16) return;
  if (event == CONN_HEADER_START) {
    s.target_have = 0;
    // An empty value brings no data event, so it is compared at once.
    if (s.total_len > 0) return;
  } else {
    const std::uint16_t n = s.conn.chunk_len;
    // A value may come in pieces: 10 bytes and then 6 give target_have 10, which waits, and then
    // 16, which is compared.
    if (s.target_have + n > s.total_len) return;
    std::memcpy(s.who_block + 3 + s.target_have, s.conn.data, n);
    s.target_have = static_cast<std::uint8_t>(s.target_have + n);
    if (s.target_have < s.total_len) return;
  }
  for (int slot = 0; slot < 10; ++slot) {
    OBEX_TARGET* target = s.targets[slot];
    if (!target || target->length != s.total_len || std::memcmp(target->bytes, s.who_block + 3, s.total_len) != 0)
      continue;
    s.who_block[0] = HDR_WHO;
    obexutil::PutBE16(s.who_block + 1, static_cast<std::uint16_t>(s.total_len + 3));
    s.who_len = static_cast<std::uint8_t>(s.total_len + 3);
    s.target_index = slot;
    // The slot number doubles as the Connection ID, so slot 3 goes out as CB 00 00 00 03 and comes
    // back in value[3] of a later request.
    if (s.conn.opcode == OBEX_CONNECT) {
      target->connection_id = slot;
      std::uint8_t* cid = s.who_block + s.who_len;
      cid[0] = HDR_CONNECTION_ID;
      obexutil::PutBE32(cid + 1, static_cast<std::uint32_t>(slot));
      s.who_len = static_cast<std::uint8_t>(s.who_len + 5);
    } else {
      target->connection_id = -1;
    }
    return;
  }
}

// True when the Connection ID ended the operation.
bool CheckConnectionId() {
  OBEX_SERVER& s = g_server;
  const std::uint8_t slot = s.conn.value[3];
  // Without a target so far, the id selects one, or the request is answered with 0xD3. If a target
  // is already chosen, a different id closes the link.
  if (s.target_index == -1) {
    if (slot < 10 && s.targets[slot]) {
      s.target_index = slot;
      s.targets[slot]->connection_id = slot;
      return false;
    }
    DropOperation();
    s.status = OBEX_UNAVAILABLE;
    return true;
  }
  if (slot != s.target_index) {
    DropOperation();
    ProtocolError(&s.conn);
    return true;
  }
  return false;
}

void HeaderOrTarget(std::uint8_t event) {
  // Matching comes first, so when the user hears of the last piece the target's connection_id is
  // already updated.
  if (g_server.conn.header_id == HDR_TARGET) MatchTarget(event);
  Raise(OBSE_HEADER_RX);
}

void ConnectLikeHandler(std::uint8_t event) {
  OBEX_SERVER& s = g_server;
  switch (event) {
    case CONN_PACKET_START:
      // These requests must fit in one packet, so one without the final bit is answered with 0xC0
      // and no start event.
      if (s.conn.opcode & OBEX_FINAL) {
        s.status = OBEX_OK;
        switch (s.conn.opcode) {
          case OBEX_CONNECT: s.pending_event = OBSE_CONNECT_START; break;
          case OBEX_DISCONNECT: s.pending_event = OBSE_DISCONNECT_START; break;
          case OBEX_SETPATH: s.pending_event = OBSE_SET_PATH_START; break;
          default: s.pending_event = OBSE_ABORT_START; break;
        }
      } else {
        s.status = OBEX_BAD_REQUEST;
        s.op_handler = nullptr;
      }
      break;
    case CONN_HEADER_START:
    case CONN_HEADER_DATA: HeaderOrTarget(event); break;
    case CONN_PACKET_COMPLETE: s.op_handler = nullptr; break;
    default: break;
  }
}

void PutHandler(std::uint8_t event) {
  OBEX_SERVER& s = g_server;
  const std::uint8_t id = s.conn.header_id;
  switch (event) {
    case CONN_PACKET_START:
      s.status = OBEX_CONTINUE;
      s.pending_event = OBSE_PUT_START;
      s.object_accepted = false;
      break;
    case CONN_HEADER_START:
    case CONN_HEADER_DATA:
      if (id != HDR_BODY && id != HDR_END_OF_BODY) {
        HeaderOrTarget(event);
        break;
      }
      // Asked for at the header's start, before any data, so that an empty Body also gets an
      // object and is not taken for a delete.
      if (!s.object) {
        Raise(OBSE_PROVIDE_OBJECT);
        if (!s.op_handler) break;  // the user refused meanwhile
        if (!s.object) {
          // A code the user has set through OBEX_ServerAbort is kept; 0xC4 is only the default
          // when no object was given.
          if (s.status == OBEX_CONTINUE) s.status = OBEX_NOT_FOUND;
          DropOperation();
          break;
        }
        s.object_accepted = true;
      }
      if (event == CONN_HEADER_DATA && s.conn.chunk_len) {
        const std::uint8_t result = wexlow::OBSTORE_Write(s.object, s.conn.data, s.conn.chunk_len);
        if (result != wexlow::OBSTORE_OK) {
          // The store's error code with the final bit becomes the response. Later Body data of
          // this PUT is dropped, since no handler is left.
          s.status = static_cast<std::uint8_t>(result | OBEX_FINAL);
          DropOperation();
        }
      }
      break;
    case CONN_PACKET_COMPLETE:
      if (!(s.conn.opcode & OBEX_FINAL)) break;
      s.status = OBEX_OK;
      s.op_handler = nullptr;
      // A PUT that ends without a Body header asks for a delete. status is set before the event,
      // so the user can still replace it with OBEX_ServerAbort.
      if (!s.object_accepted) Raise(OBSE_DELETE_OBJECT);
      s.object = nullptr;
      break;
    default: break;
  }
}

// Here hdr_len counts the bytes of the Body header still to send, its own 3 included. With 600
// bytes left and a limit of 252, the chunks carry 249, 249 and 102 object bytes, and a fourth,
// empty End of Body goes with the final 0xA0.
void NextBodyChunk() {
  OBEX_SERVER& s = g_server;
  if (s.body_left == 0) {
    s.hdr_len = 3;
    s.object = nullptr;
    s.op_handler = nullptr;
    s.status = OBEX_OK;
  } else {
    s.hdr_len = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(s.body_left + 3, MaxHeaderBytes(&s.conn, s.conn.opcode)));
  }
  s.chunk_total = s.hdr_len;
  s.rsp_provider = PROVIDE_SERVER_BODY;
}

void GetHandler(std::uint8_t event) {
  OBEX_SERVER& s = g_server;
  switch (event) {
    case CONN_PACKET_START:
      s.status = OBEX_CONTINUE;
      s.pending_event = OBSE_GET_START;
      break;
    case CONN_HEADER_START:
    case CONN_HEADER_DATA: HeaderOrTarget(event); break;
    case CONN_PACKET_COMPLETE:
      if (s.object) {
        NextBodyChunk();
      } else if (s.conn.opcode & OBEX_FINAL) {
        // Set before asking, so that a user who neither accepts nor aborts leaves 0xC4 as the
        // answer.
        s.status = OBEX_NOT_FOUND;
        Raise(OBSE_PROVIDE_OBJECT);
        if (!s.op_handler) break;
        if (!s.object) {
          DropOperation();
          break;
        }
        s.status = OBEX_CONTINUE;
        s.body_left = wexlow::OBSTORE_GetObjectLen(s.object);
        // Waiting headers use this response alone, because hdr_len cannot count both them and a
        // chunk; the body then starts with the peer's next request.
        if (s.hdr_len == 0 && s.who_len == 0) NextBodyChunk();
      }
      break;
    default: break;
  }
}

void ChooseHandler() {
  OBEX_SERVER& s = g_server;
  s.rsp_provider = 0;
  s.pending_event = 0;
  switch (s.conn.opcode & 0x7F) {
    case 0x00:
    case 0x01:
    case 0x05: s.op_handler = &ConnectLikeHandler; break;
    case 0x02: s.op_handler = &PutHandler; break;
    case 0x03: s.op_handler = &GetHandler; break;
    case 0x7F:
      // With nothing running, an abort is handled as an operation of its own. Otherwise it ends
      // the running one, and the user hears OBSE_ABORTED once the response has gone.
      if (!s.op_handler) {
        s.op_handler = &ConnectLikeHandler;
      } else {
        DropOperation();
        s.status = OBEX_OK;
      }
      break;
    default:
      s.op_handler = nullptr;
      s.status = OBEX_NOT_IMPLEMENTED;
      break;
  }
}

// Server provider: 10 drains the Who block and the user's headers; 11 writes one body chunk.
std::uint16_t ServerPending(OBEX_CONN*) {
  OBEX_SERVER& s = g_server;
  if (s.conn.provider == PROVIDE_SERVER_HEADERS) return static_cast<std::uint16_t>(s.who_len + s.hdr_len - s.send_off);
  if (s.conn.provider == PROVIDE_SERVER_BODY) return s.hdr_len;
  return 0;
}

void ServerWrite(OBEX_CONN*, std::uint8_t* out, std::uint16_t n) {
  OBEX_SERVER& s = g_server;
  if (s.conn.provider == PROVIDE_SERVER_HEADERS) {
    // send_off runs over both buffers as one sequence. With who_len 19 and hdr_len 10, offsets 0
    // to 18 come from who_block and 19 to 28 from hdr_buf.
    for (std::uint16_t i = 0; i < n; ++i, ++s.send_off)
      out[i] = s.send_off < s.who_len ? s.who_block[s.send_off] : s.hdr_buf[s.send_off - s.who_len];
    if (s.send_off >= s.who_len + s.hdr_len) {
      s.who_len = 0;
      s.hdr_len = 0;
      s.send_off = 0;
      s.rsp_provider = 0;
    }
    return;
  }
  // One chunk: the Body header (End of Body in a final response), then object bytes.
  std::uint16_t written = static_cast<std::uint16_t>(s.chunk_total - s.hdr_len);
  std::uint16_t i = 0;
  std::uint8_t header[3] = {s.conn.rsp_code == OBEX_OK ? HDR_END_OF_BODY : HDR_BODY, 0, 0};
  obexutil::PutBE16(header + 1, s.chunk_total);
  // written is the position in the chunk, so the header goes out only once. For a chunk of 252, a
  // first piece of 125 holds 3 header and 122 object bytes; the next call starts at 125 and writes
  // object bytes only.
  for (; i < n && written < 3; ++i, ++written) out[i] = header[written];
  const std::uint16_t bytes = static_cast<std::uint16_t>(n - i);
  if (bytes) {
    std::uint8_t result = s.object ? wexlow::OBSTORE_Read(s.object, out + i, bytes) : wexlow::OBSTORE_REFUSED;
    if (result != wexlow::OBSTORE_OK) {
      std::memset(out + i, 0, bytes);  // the packet's length is promised; the next response tells
      s.status = static_cast<std::uint8_t>(result | OBEX_FINAL);
      DropOperation();
    }
    s.body_left = s.body_left > bytes ? s.body_left - bytes : 0;
  }
  s.hdr_len = static_cast<std::uint16_t>(s.hdr_len - n);
  if (s.hdr_len == 0) s.rsp_provider = 0;
}

}  // namespace

const OBEX_PROVIDER_OPS kServerProvider = {&ServerPending, &ServerWrite};

OBEX_SERVER& Server() { return g_server; }

void ServerDispatch(std::uint8_t event) {
  OBEX_SERVER& s = g_server;
  if (!s.callback) return;
  // Must precede CancelTimer and the handlers, so that a timed-out operation is dropped before
  // this event can continue it.
  ApplyTimeout();
  CancelTimer();
  switch (event) {
    case CONN_PACKET_START: ChooseHandler(); break;
    case CONN_HEADER_START:
      // Such a value is already complete and has no data event, so it is handled here without the
      // operation's handler. The Connection ID is checked before the start event, so a refused
      // request is not announced.
      if (!IsLengthHeader(s.conn.header_id)) {
        if (!s.op_handler) return;
        if (s.conn.header_id == HDR_CONNECTION_ID && CheckConnectionId()) return;
        if (DeliverPendingStart()) return;
        Raise(OBSE_HEADER_RX);
        return;
      }
      s.total_len = s.conn.value_left;
      break;
    case CONN_TRANSPORT_GONE:
      s.hdr_len = 0;
      if (s.announced) {
        s.announced = 0;
        Raise(OBSE_ABORTED);
      }
      DropOperation();
      s.target_index = -1;
      return;
    case CONN_RESPONSE_SENT:
      if (s.announced) {
        s.announced = 0;
        s.hdr_len = 0;
        // A final code other than 0xA0 counts as aborted, and so does an ABORT request although it
        // is answered with 0xA0.
        Raise(s.status == OBEX_OK && s.conn.opcode != OBEX_ABORT ? OBSE_COMPLETE : OBSE_ABORTED);
      }
      s.target_index = -1;
      return;
    default: break;
  }
  // Header start, header data, packet start and packet complete.
  DeliverPendingStart();
  // A start event is delivered before the handler runs. On packet start nothing is waiting yet:
  // the handler only stores the event, and the next header or the packet's end delivers it.
  if (s.op_handler) s.op_handler(event);
  else s.rsp_provider = 0;
  if (event != CONN_PACKET_COMPLETE) return;
  // These events send nothing themselves; the response goes out when OBEX_ServerSendResponse is
  // called.
  if (s.status == OBEX_CONTINUE && ((s.conn.opcode & 0x7F) == 0x02 || (s.conn.opcode & 0x7F) == 0x03))
    Raise(OBSE_SEND_RESPONSE);
  else if (s.status == OBEX_CONTINUE)
    OBEX_ServerSendResponse();
  else
    Raise(OBSE_SEND_FINAL_RSP);
}

// Returns 0 on success and 1 if the server is already running or the transport cannot start.
// hdr_buf is kept, not copied, so it must stay valid until OBEX_ServerDeinit.
std::uint8_t OBEX_ServerInit(std::uint8_t mask, OBEX_EventCallback callback, std::uint8_t* hdr_buf,
                             std::uint16_t hdr_cap) {
  OBEX_SERVER& s = g_server;
  if (s.callback) return 1;
  if (!ServerTransportInit(mask)) return 1;
  s.callback = callback;
  s.hdr_buf = hdr_buf;
  s.hdr_cap = hdr_cap;
  s.announced = 0;
  s.op_handler = nullptr;
  s.hdr_len = 0;
  s.who_len = 0;
  std::fill(std::begin(s.targets), std::end(s.targets), nullptr);
  s.target_index = -1;
  s.timed_out = false;
  ResetParser(&s.conn);
  s.conn.flags |= CONN_SERVER;
  s.conn.on_event = &ServerDispatch;
  s.conn.provider_ops = &kServerProvider;
  return 0;
}

std::uint8_t OBEX_ServerDeinit() {
  if (!ServerTransportStop()) return 1;
  CancelTimer();
  g_server.callback = nullptr;
  g_server.hdr_buf = nullptr;
  return 0;
}

// Sends nothing: the code, with the final bit added (0x44 becomes 0xC4), is used by the next
// response. It replaces a 0xC8 from a time-out applied just before.
void OBEX_ServerAbort(std::uint8_t code) {
  ApplyTimeout();
  DropOperation();
  g_server.status = static_cast<std::uint8_t>(code | OBEX_FINAL);
}

// Has no effect once the operation has ended, for example through a time-out applied on the line
// before.
void OBEX_ServerAccept(wexlow::OBSTORE_OBJECT* object) {
  ApplyTimeout();
  if (g_server.op_handler) g_server.object = object;
}

std::uint8_t OBEX_ServerGetPathFlags() { return g_server.conn.setpath_flags; }

// Takes the first free of the 10 slots. The table holds the pointer itself, so the target must
// live until it is deregistered.
std::uint8_t OBEX_ServerRegisterTarget(OBEX_TARGET* target) {
  if (!target || target->length > 16) return 1;
  for (auto*& slot : g_server.targets)
    if (!slot) {
      slot = target;
      target->connection_id = -1;
      return 0;
    }
  return 1;
}

std::uint8_t OBEX_ServerDeregisterTarget(OBEX_TARGET* target) {
  OBEX_SERVER& s = g_server;
  for (int slot = 0; slot < 10; ++slot) {
    if (s.targets[slot] != target) continue;
    // The current operation still refers to this slot, so removal is refused with 0x20 until the
    // operation ends.
    if (s.target_index == slot) return 0x20;
    s.targets[slot] = nullptr;
    target->connection_id = -1;
    return 0;
  }
  return 1;
}

std::uint8_t OBEX_ServerSendResponse() {
  OBEX_SERVER& s = g_server;
  ApplyTimeout();
  if (!s.conn.transport) return kNoChannel;
  // While a body chunk is selected, hdr_len is that chunk's count, so it is read as headers only
  // when rsp_provider is 0.
  if (s.rsp_provider == 0 && s.who_len + s.hdr_len > 0) {
    if (s.who_len + s.hdr_len > MaxHeaderBytes(&s.conn, s.conn.opcode)) {
      // Headers too long for one packet are discarded, the Who block included, and a bare 0xD0
      // goes out in their place.
      DropOperation();
      s.hdr_len = 0;
      s.status = OBEX_INTERNAL_ERROR;
    } else {
      s.rsp_provider = PROVIDE_SERVER_HEADERS;
    }
  }
  s.send_off = 0;
  CancelTimer();
  s.timer = timeSetEvent(kResponseTimeoutMs, 100, &TimedOut, 0, TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
  s.conn.provider = s.rsp_provider;
  return SendPacket(&s.conn, s.status);
}

}  // namespace lorrin
