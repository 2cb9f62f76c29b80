/*
 * Parses received OBEX bytes and frames outgoing packets for a client or server context built
 * around OBEX_CONN. ParseInput gathers the fixed bytes a state needs in value, runs that state's
 * Act function and lets EndCheck pick what follows; events go out through on_event. Handlers may
 * send or close from inside an event, so state is rechecked afterwards. SendPacket sends the first
 * piece and ContinueSend drains the provider. Sending needs AttachTransport first, and after
 * ProtocolError nothing is parsed until ResetParser runs.
 */
#include "application/library/ftp/obex/obex_connection.h"

#include <algorithm>
#include <cstring>

#include "application/library/ftp/obex/obex_utilities.h"

namespace lorrin {
namespace {

// States other than kOff and kHeaderValue wait for need bytes in value. kNextPacket is kept apart
// from kFirstPacket because the operation is already running there: a server raises a new start
// event only for an abort.
enum ParserState : std::uint8_t {
  kOff = 0,
  kFirstPacket = 1,
  kNextPacket = 2,
  kHeaderId = 3,
  kHeaderFixed = 4,
  kHeaderValue = 5,
  kSetpathFields = 6,
  kConnectFields = 7,
};

std::uint16_t Pending(OBEX_CONN* conn) {
  return conn->provider && conn->provider_ops ? conn->provider_ops->Pending(conn) : 0;
}

void Raise(OBEX_CONN* conn, std::uint8_t event) {
  if (conn->on_event) conn->on_event(event);
}

// After every state: a packet longer than its length field, or one that ends inside a header
// value, ends the link; a complete packet is reported; otherwise the next header follows.
void EndCheck(OBEX_CONN* conn) {
  if (conn->state == kOff) return;
  if (conn->consumed > conn->packet_len) {
    ProtocolError(conn);
    return;
  }
  const bool valueOutstanding = conn->state == kHeaderValue && conn->value_left > 0;
  if (conn->consumed == conn->packet_len) {
    if (valueOutstanding) {
      ProtocolError(conn);
      return;
    }
    // Set before the event, because a handler may answer from inside it and a failed send or
    // ProtocolError then changes the state again; setting it afterwards would undo that.
    conn->state = kNextPacket;
    conn->need = 3;
    Raise(conn, CONN_PACKET_COMPLETE);
  } else if (!valueOutstanding) {
    conn->state = kHeaderId;
    conn->need = 1;
  }
}

void ActFirstPacket(OBEX_CONN* conn) {
  conn->packet_len = obexutil::GetBE16(conn->value + 1);
  const bool server = conn->flags & CONN_SERVER;
  // A client's opcode stays that of its own request, because the layout of a response depends on
  // it: the response code alone does not show that four CONNECT fields follow.
  if (server) conn->opcode = conn->value[0];
  else conn->rsp_code = conn->value[0];
  if ((conn->opcode & 0x7F) == 0) {
    // consumed counts the fixed fields before they arrive. A CONNECT with packet_len 7 therefore
    // ends right after its fields, while one with packet_len 6 fails the check at the end of this
    // function.
    conn->state = kConnectFields;
    conn->need = 4;
    conn->consumed = 7;
  } else if (server && (conn->opcode & 0x7F) == 5) {
    conn->state = kSetpathFields;
    conn->need = 2;
    conn->consumed = 5;
  } else {
    conn->consumed = 3;
    Raise(conn, CONN_PACKET_START);
    EndCheck(conn);
    return;
  }
  if (conn->consumed > conn->packet_len) ProtocolError(conn);
}

void ActNextPacket(OBEX_CONN* conn) {
  conn->packet_len = obexutil::GetBE16(conn->value + 1);
  conn->consumed = 3;
  const std::uint8_t code = conn->value[0];
  if (conn->flags & CONN_SERVER) {
    // The final bit may change between packets of one operation, so 0x02 followed by 0x82 is still
    // the same PUT. Another opcode, abort excepted, ends the link.
    if ((code & 0x7F) == (conn->opcode & 0x7F)) {
      conn->opcode = code;
    } else if (code == OBEX_ABORT) {
      conn->opcode = code;
      Raise(conn, CONN_PACKET_START);
    } else {
      ProtocolError(conn);
      return;
    }
  } else {
    conn->rsp_code = code;
  }
  EndCheck(conn);
}

void ActHeaderId(OBEX_CONN* conn) {
  conn->header_id = conn->value[0];
  conn->need = IsLengthHeader(conn->header_id) ? 2 : conn->header_id < 0xC0 ? 1 : 4;
  // The id and its fixed bytes are counted together. From consumed 3, header 0xCB needs 4 bytes
  // and gives 8, while 0x46 needs its 2 length bytes and gives 6.
  conn->consumed = static_cast<std::uint16_t>(conn->consumed + conn->need + 1);
  conn->state = kHeaderFixed;
  if (conn->consumed > conn->packet_len) ProtocolError(conn);
}

void ActHeaderFixed(OBEX_CONN* conn) {
  conn->value_left = 0;
  if (IsLengthHeader(conn->header_id)) {
    // The length on the wire includes the id and the length field itself: 0x0013 is 19, which
    // leaves a value of 16 bytes.
    const std::uint16_t length = obexutil::GetBE16(conn->value);
    // A length below 3 cannot be met: its value runs to the packet's end and fails there.
    conn->value_left = static_cast<std::uint16_t>(length - 3);
    if (IsUnicodeHeader(conn->header_id) && (length < 3 || conn->value_left > kUnicodeGather)) {
      ProtocolError(conn);
      return;
    }
  }
  conn->chunk_len = 0;
  conn->gathered = 0;
  Raise(conn, CONN_HEADER_START);
  // The handler may have closed the link, and kOff must not be overwritten with kHeaderValue.
  if (conn->state == kOff) return;
  if (conn->value_left > 0) conn->state = kHeaderValue;
  EndCheck(conn);
}

void ActHeaderValue(OBEX_CONN* conn) {
  const std::uint16_t n = std::min(conn->input_left, conn->value_left);
  conn->consumed = static_cast<std::uint16_t>(conn->consumed + n);
  conn->value_left = static_cast<std::uint16_t>(conn->value_left - n);
  const std::uint8_t* chunk = conn->data;
  if (IsUnicodeHeader(conn->header_id)) {
    // Gathered whole, so that no 16-bit unit is split between events.
    std::memcpy(conn->unicode + conn->gathered, chunk, n);
    conn->gathered = static_cast<std::uint16_t>(conn->gathered + n);
    if (conn->value_left == 0 && conn->consumed <= conn->packet_len) {
      conn->chunk_len = conn->gathered;
      // data is lent to the gathered copy for this one event; it is set back into the caller's
      // input below, from chunk.
      conn->data = conn->unicode;
      Raise(conn, CONN_HEADER_DATA);
    }
  } else if (conn->consumed <= conn->packet_len) {
    conn->chunk_len = n;
    Raise(conn, CONN_HEADER_DATA);
  }
  if (conn->state == kOff) return;
  conn->data = chunk + n;
  conn->input_left = static_cast<std::uint16_t>(conn->input_left - n);
  EndCheck(conn);
}

void ActSetpathFields(OBEX_CONN* conn) {
  conn->setpath_flags = conn->value[0];
  Raise(conn, CONN_PACKET_START);
  EndCheck(conn);
}

void ActConnectFields(OBEX_CONN* conn) {
  conn->version = conn->value[0];
  conn->peer_max = obexutil::GetBE16(conn->value + 2);
  conn->flags |= CONN_PEER_MAX_KNOWN;
  Raise(conn, CONN_PACKET_START);
  EndCheck(conn);
}

// A server's final response handed whole to the transport, whose packet-sent event is still due.
bool FinalResponseQueued(const OBEX_CONN* conn) {
  return conn->provider == PROVIDE_NOTHING && (conn->flags & CONN_SERVER) && conn->completion_due &&
         conn->rsp_code != OBEX_CONTINUE;
}

// The operation ends with its final response: the parser waits for the peer's next request.
void CompleteResponse(OBEX_CONN* conn) {
  ResetParser(conn);
  Raise(conn, CONN_RESPONSE_SENT);
}

}  // namespace

// Makes the parser expect a new operation. opcode, flags and the peer's maximum are kept, so a
// limit learned in CONNECT holds for later operations on the same link.
void ResetParser(OBEX_CONN* conn) {
  conn->state = kFirstPacket;
  conn->need = 3;
  conn->have = 0;
  conn->provider = PROVIDE_NOTHING;
  conn->rsp_code = 0;
  conn->completion_due = false;
}

int AttachTransport(OBEX_CONN* conn, OBEX_TRANSPORT* transport) {
  if (conn->transport) return 0;
  conn->transport = transport;
  ResetParser(conn);
  return 1;
}

// The transport is cleared before the event, so a send tried by the handler returns kNoChannel.
// The peer's maximum is forgotten because the next peer may announce another.
void TransportGone(OBEX_CONN* conn) {
  ResetParser(conn);
  conn->flags = static_cast<std::uint8_t>(conn->flags & ~CONN_PEER_MAX_KNOWN);
  conn->transport = nullptr;
  Raise(conn, CONN_TRANSPORT_GONE);
}

// Leaves conn->transport set: AttachTransport keeps returning 0 until TransportGone has cleared
// it.
void ProtocolError(OBEX_CONN* conn) {
  conn->input_left = 0;
  conn->provider = PROVIDE_NOTHING;
  conn->state = kOff;
  if (conn->transport) conn->transport->ops->Close(conn->transport->handle);
}

std::uint16_t MaxHeaderBytes(const OBEX_CONN* conn, std::uint8_t opcode) {
  // OBEX's smallest packet is 255: a peer announcing less is held to that.
  const std::uint16_t peer =
      (conn->flags & CONN_PEER_MAX_KNOWN) ? std::max<std::uint16_t>(conn->peer_max, kMinPacket) : kMinPacket;
  int base = peer - 3;
  if (opcode == 0x00) base -= 4;
  if (conn->flags & CONN_CLIENT) {
    if (opcode == 0x05) base -= 2;
    // Leaves room for a 5-byte Connection ID in front of a body chunk. With no maximum known, a
    // client PUT gets 255 - 3 - 5 = 247 bytes.
    if (opcode == 0x02 || opcode == 0x03) base -= 5;
  }
  return static_cast<std::uint16_t>(base);
}

std::uint16_t TransportFrame(const OBEX_CONN* conn) {
  if (!conn->transport) return kSendBufferSize;
  const std::uint16_t frame = conn->transport->ops->FrameSize(conn->transport->handle);
  // The lower bound of 8 exceeds the longest prefix, 7, so the first piece holds the whole prefix.
  // The upper bound is the size of the stack buffers that the pieces are written to.
  return std::clamp<std::uint16_t>(frame, 8, kSendBufferSize);
}

std::uint8_t SendPacket(OBEX_CONN* conn, std::uint8_t code) {
  if (!conn->transport) {
    conn->provider = PROVIDE_NOTHING;
    return kNoChannel;
  }
  const std::uint16_t frame = TransportFrame(conn);
  std::uint8_t buffer[kSendBufferSize];
  std::uint16_t prefix = 3;
  if ((conn->opcode & 0x7F) == 0) {
    prefix = 7;
    buffer[3] = 0x10;
    buffer[4] = 0x00;
    // The maximum we announce is six frames but at least 255: a frame of 2048 gives 12288, equal
    // to kUnicodeGather, and a frame of 8 gives 255.
    obexutil::PutBE16(buffer + 5, static_cast<std::uint16_t>(std::max<int>(frame * 6, kMinPacket)));
  } else if ((conn->flags & CONN_CLIENT) && (conn->opcode & 0x7F) == 5) {
    prefix = 5;
    buffer[3] = conn->setpath_flags;
    buffer[4] = 0x00;
  }
  // rsp_code must be set before the provider writes, because the server's provider picks Body or
  // End of Body from it.
  if (conn->flags & CONN_SERVER) {
    conn->rsp_code = code;
    conn->completion_due = code != OBEX_CONTINUE;
  }
  // Taken before the first Write, which lowers Pending. With prefix 3, 597 bytes pending and a
  // frame of 256, the length field says 600 and the pieces are 256, 256 and 88 bytes.
  const std::uint16_t total = static_cast<std::uint16_t>(prefix + Pending(conn));
  const std::uint16_t first = std::min(frame, total);
  if (first > prefix) conn->provider_ops->Write(conn, buffer + prefix, static_cast<std::uint16_t>(first - prefix));
  buffer[0] = code;
  obexutil::PutBE16(buffer + 1, total);
  const std::uint8_t result =
      static_cast<std::uint8_t>(conn->transport->ops->Send(conn->transport->handle, buffer, first));
  if (result != kSendQueued) {
    conn->provider = PROVIDE_NOTHING;
    return result;
  }
  // Completion is not allowed here, so CONN_RESPONSE_SENT is not raised inside the call that sends
  // the response; a later ContinueSend or the next request raises it.
  if (Pending(conn)) ContinueSend(conn, false);
  else conn->provider = PROVIDE_NOTHING;
  return result;
}

void ContinueSend(OBEX_CONN* conn, bool allow_complete) {
  std::uint16_t left;
  while (conn->transport && (left = Pending(conn)) > 0) {
    const std::uint16_t n = std::min(left, TransportFrame(conn));
    std::uint8_t buffer[kSendBufferSize];
    conn->provider_ops->Write(conn, buffer, n);
    // The length field has already promised these bytes, so a piece that cannot be queued leaves
    // the packet broken and the link is treated as gone.
    if (conn->transport->ops->Send(conn->transport->handle, buffer, n) != kSendQueued) {
      TransportGone(conn);
      return;
    }
  }
  if (!Pending(conn)) conn->provider = PROVIDE_NOTHING;
  // A final response is complete once: later packet-sent events of its pieces change nothing.
  if (allow_complete && FinalResponseQueued(conn)) CompleteResponse(conn);
}

void ParseInput(OBEX_CONN* conn, const std::uint8_t* data, std::uint16_t length) {
  if (conn->state == kOff) return;
  conn->data = data;
  conn->input_left = length;
  while (conn->state != kOff) {
    // The peer sends again only once it has the final response whole, so the response has gone even
    // when the transport's packet-sent event for it comes later (the transport may deliver received
    // data first): the operation ends here and this packet begins a new one.
    if (conn->input_left > 0 && conn->state == kNextPacket && conn->have == 0 && FinalResponseQueued(conn))
      CompleteResponse(conn);
    // Header values skip the value array and are handed on straight from the input, as much as
    // this call brought.
    if (conn->state == kHeaderValue) {
      if (conn->input_left == 0) break;
      ActHeaderValue(conn);
      continue;
    }
    // have survives between calls, so a field may be split over two inputs: one byte of a 3-byte
    // packet head now, the other two next time.
    if (conn->have < conn->need) {
      if (conn->input_left == 0) break;
      const std::uint16_t n = std::min<std::uint16_t>(static_cast<std::uint16_t>(conn->need - conn->have), conn->input_left);
      std::memcpy(conn->value + conn->have, conn->data, n);
      conn->have = static_cast<std::uint8_t>(conn->have + n);
      conn->data += n;
      conn->input_left = static_cast<std::uint16_t>(conn->input_left - n);
      if (conn->have < conn->need) break;
    }
    // Only the count is cleared. The bytes stay in value, where the header readers find 1-byte and
    // 4-byte values during the event.
    conn->have = 0;
    switch (conn->state) {
      case kFirstPacket: ActFirstPacket(conn); break;
      case kNextPacket: ActNextPacket(conn); break;
      case kHeaderId: ActHeaderId(conn); break;
      case kHeaderFixed: ActHeaderFixed(conn); break;
      case kSetpathFields: ActSetpathFields(conn); break;
      case kConnectFields: ActConnectFields(conn); break;
      default: ProtocolError(conn); break;
    }
  }
}

}  // namespace lorrin
