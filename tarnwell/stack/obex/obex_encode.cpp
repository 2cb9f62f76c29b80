// The encoder: requests and responses into transmit packets, headers within the transmit limit.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/base/bytes.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_codec.h"
#include "tarnwell/stack/obex/obex_time.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {
namespace {

using platform::bytes::StoreU16Be;
using platform::bytes::StoreU32Be;

// Writes headers into one packet while they fit. Headers that do not fit stay in the set.
class HeaderWriter {
 public:
  HeaderWriter(const tOBEX_CONN* p_conn, BYTE* p_data, UINT32 pos) : conn_(p_conn), data_(p_data), pos_(pos) {}

  UINT32 pos() const { return pos_; }
  bool progress() const { return progress_; }
  // Lengths come from the header set's own fields; they are summed without wrapping.
  bool Fits(std::uint64_t len) const {
    return len <= OBEX_MAX_PACKET_LEN && !obex_check_mtu(conn_, pos_ + static_cast<UINT32>(len));
  }
  // Bytes left below the limit.
  UINT32 Room() const {
    const UINT32 limit = std::min<UINT32>(conn_->tx_limit, OBEX_MAX_PACKET_LEN);
    return limit > pos_ ? limit - pos_ : 0;
  }

  void Four(UINT8 id, UINT32 value) {
    data_[pos_] = id;
    StoreU32Be(data_ + pos_ + 1, value);
    Advance(5, id);
  }
  void Byte(UINT8 id, UINT8 value) {
    data_[pos_] = id;
    data_[pos_ + 1] = value;
    Advance(2, id);
  }
  // A byte-sequence header of len value bytes (zeros for a missing value).
  void Bytes(UINT8 id, const BYTE* p_value, UINT32 len) {
    Start(id, 3 + len);
    if (p_value != nullptr)
      std::memcpy(data_ + pos_ + 3, p_value, len);
    else
      std::memset(data_ + pos_ + 3, 0, len);
    Advance(3 + len, id);
  }
  // A byte-sequence header whose len value bytes already lie where they belong in the packet.
  void InPlace(UINT8 id, UINT32 len) {
    Start(id, 3 + len);
    Advance(3 + len, id);
  }
  // Carries on in another buffer, taking what was written so far along.
  void MoveTo(BYTE* p_data) {
    std::memcpy(p_data, data_, pos_);
    data_ = p_data;
  }
  void Unicode(UINT8 id, const WCHAR* p_text, UINT32 units) {
    Start(id, 3 + 2 * units);
    for (UINT32 i = 0; i < units; ++i) StoreU16Be(data_ + pos_ + 3 + 2 * i, p_text == nullptr ? 0 : p_text[i]);
    Advance(3 + 2 * units, id);
  }
  void Triplets(UINT8 id, UINT32 total, tOBEX_HEADERS* p_hdrs, const tOBEX_TRIPLET* p_list, UINT32 count) {
    Start(id, total);
    UINT32 at = pos_ + 3;
    for (UINT32 i = 0; i < count; ++i) {
      const tOBEX_TRIPLET* p_t = p_list != nullptr ? &p_list[i] : OBEX_GetAppParam(p_hdrs, i);
      data_[at] = p_t->tag;
      data_[at + 1] = p_t->len;
      if (p_t->p_value != nullptr)
        std::memcpy(data_ + at + 2, p_t->p_value, p_t->len);
      else
        std::memset(data_ + at + 2, 0, p_t->len);
      at += 2u + p_t->len;
    }
    Advance(total, id);
  }

 private:
  void Start(UINT8 id, UINT32 len) {
    data_[pos_] = id;
    StoreU16Be(data_ + pos_ + 1, static_cast<UINT16>(len));
  }
  void Advance(UINT32 len, UINT8 id) {
    pos_ += len;
    if (id != OBEX_HI_CONNECTION_ID) progress_ = true;
  }

  const tOBEX_CONN* conn_;
  BYTE* data_;
  UINT32 pos_;
  bool progress_ = false;
};

std::uint64_t TripletsLength(tOBEX_HEADERS* p_hdrs, const tOBEX_TRIPLET* p_list, UINT32 count) {
  std::uint64_t total = 3;
  for (UINT32 i = 0; i < count; ++i) {
    const tOBEX_TRIPLET* p_t = p_list != nullptr ? &p_list[i] : OBEX_GetAppParam(p_hdrs, i);
    total += 2u + (p_t == nullptr ? 0u : p_t->len);
  }
  return total;
}

void FreeTripletValues(tOBEX_TRIPLET* p_list, UINT32& count) {
  for (UINT32 i = 0; i < count && i < OBEX_MAX_AUTH_TRIPLETS; ++i) {
    if (p_list[i].p_value != nullptr) GKI_freebuf(p_list[i].p_value);
    p_list[i] = tOBEX_TRIPLET{};
  }
  count = 0;
}

template <typename T>
void Release(GkiPtr<T>& p_value, UINT32& len) {
  if (p_value != nullptr) GKI_freebuf(p_value);
  p_value = nullptr;
  len = 0;
}

template <typename Entry>
void DropFirst(Entry* p_list, UINT32& count, int max) {
  for (int i = 0; i + 1 < max; ++i) p_list[i] = p_list[i + 1];
  p_list[max - 1] = Entry{};
  --count;
}

// Writes as much of a splittable value as fits: whole when it does, else a Body (0x48) or HTTP
// piece filling the room that is left. The rest of a body stays where it is (its offset moves
// past the piece, so no byte is moved); the rest of an HTTP value, short by nature, is moved to
// the front of its buffer. True when the whole value was written.
bool WriteSplittable(HeaderWriter& w, UINT8 id, BYTE* p_value, UINT32& len, UINT16* p_offset) {
  BYTE* p_rest = p_value == nullptr || p_offset == nullptr ? p_value : p_value + *p_offset;
  if (w.Fits(3ull + len)) {
    w.Bytes(id, p_rest, len);
    return true;
  }
  const UINT32 room = w.Room();
  if (room > 3 && p_value != nullptr) {
    const UINT32 part = room - 3;
    w.Bytes(id == OBEX_HI_END_OF_BODY ? OBEX_HI_BODY : id, p_rest, part);
    if (p_offset != nullptr)
      *p_offset = static_cast<UINT16>(*p_offset + part);
    else
      std::memmove(p_value, p_value + part, len - part);
    len -= part;
  }
  return false;
}

// A whole body whose buffer keeps room enough in front of it for the packet so far: the packet
// moves there, in front of the body, and the body's buffer becomes the transmit packet, so the
// body goes out without being copied. False when the room is too small (the body is then copied).
bool SendBodyInPlace(tOBEX_CONN* p_conn, HeaderWriter& w, tOBEX_HEADERS* h, UINT8 id) {
  const UINT32 prefix = w.pos() + 3;  // fixed fields, the headers so far and the body's own
  if (h->p_body == nullptr || h->body_offset < sizeof(BT_HDR) + OBEX_TX_DATA_OFFSET + prefix) return false;
  BYTE* p_buf = h->p_body;
  const UINT32 start = h->body_offset - prefix;  // where the packet's data begins in the buffer
  w.MoveTo(p_buf + start);
  w.InPlace(id, h->body_len);
  GKI_freebuf(p_conn->tx.p_packet);
  auto* p_msg = reinterpret_cast<BT_HDR*>(p_buf);
  *p_msg = BT_HDR{0, 0, static_cast<UINT16>(start - sizeof(BT_HDR)), 0};
  p_conn->tx.p_packet = p_msg;
  h->p_body = nullptr;
  h->body_len = 0;
  h->body_offset = 0;
  return true;
}

// Writes the entries of a list one by one while they fit, dropping each once written. True when
// the list was emptied.
bool WriteByteList(HeaderWriter& w, UINT8 id, tOBEX_BYTES* p_list, UINT32& count, int max, bool splittable) {
  while (count > 0) {
    tOBEX_BYTES& e = p_list[0];
    const bool whole = splittable ? WriteSplittable(w, id, e.p_value, e.len, nullptr) : w.Fits(3ull + e.len);
    if (!whole) return false;
    if (!splittable) w.Bytes(id, e.p_value, e.len);
    if (e.p_value != nullptr) GKI_freebuf(e.p_value);
    DropFirst(p_list, count, max);
  }
  return true;
}

UINT32 UserHeaderLength(const tOBEX_USER_HEADER& u) {
  switch (u.id & OBEX_HI_FORM_MASK) {
    case OBEX_HI_FORM_UNICODE:
      return 3u + 2u * u.len;
    case OBEX_HI_FORM_BYTES:
      return 3u + u.len;
    case OBEX_HI_FORM_BYTE:
      return 2;
    default:
      return 5;
  }
}

enum class Walk { Done, Stop, Error };

Walk WriteUserHeaders(HeaderWriter& w, tOBEX_HEADERS* p_hdrs) {
  while (p_hdrs->user_count > 0) {
    tOBEX_USER_HEADER& u = p_hdrs->user[0];
    if (!OBEX_IsUserHeaderId(u.id)) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "User Header ID of 0x%X invalid", u.id);
      return Walk::Error;
    }
    if (!w.Fits(UserHeaderLength(u))) return Walk::Stop;
    switch (u.id & OBEX_HI_FORM_MASK) {
      case OBEX_HI_FORM_UNICODE:
        w.Unicode(u.id, static_cast<const WCHAR*>(u.p_data), u.len);
        break;
      case OBEX_HI_FORM_BYTES:
        w.Bytes(u.id, static_cast<const BYTE*>(u.p_data), u.len);
        break;
      case OBEX_HI_FORM_BYTE:
        w.Byte(u.id, static_cast<UINT8>(u.value));
        break;
      default:
        w.Four(u.id, u.value);
        break;
    }
    const UINT8 form = u.id & OBEX_HI_FORM_MASK;
    if ((form == OBEX_HI_FORM_UNICODE || form == OBEX_HI_FORM_BYTES) && u.p_data != nullptr) GKI_freebuf(u.p_data);
    DropFirst(p_hdrs->user, p_hdrs->user_count, OBEX_MAX_USER_HEADERS);
  }
  return Walk::Done;
}

// One header kind (flag bit) into the packet: Done when it was written whole (its flag is then
// cleared by the caller), Stop when it did not fit, Error for a header that cannot be written.
Walk WriteHeader(tOBEX_CONN* p_conn, HeaderWriter& w, tOBEX_HEADERS* h, UINT32 bit) {
  switch (bit) {
    case OBEX_HF_CONNECTION_ID:
    case OBEX_HF_COUNT:
    case OBEX_HF_LENGTH: {
      if (!w.Fits(5)) return Walk::Stop;
      const UINT32 value = bit == OBEX_HF_CONNECTION_ID ? h->connection_id : bit == OBEX_HF_COUNT ? h->count : h->length;
      w.Four(bit == OBEX_HF_CONNECTION_ID ? OBEX_HI_CONNECTION_ID : bit == OBEX_HF_COUNT ? OBEX_HI_COUNT : OBEX_HI_LENGTH,
             value);
      return Walk::Done;
    }
    case OBEX_HF_NAME:
    case OBEX_HF_DESCRIPTION: {
      GkiPtr<WCHAR>& p_text = bit == OBEX_HF_NAME ? h->p_name : h->p_description;
      UINT32& units = bit == OBEX_HF_NAME ? h->name_len : h->description_len;
      if (!w.Fits(3ull + 2ull * units)) return Walk::Stop;
      w.Unicode(bit == OBEX_HF_NAME ? OBEX_HI_NAME : OBEX_HI_DESCRIPTION, p_text, units);
      Release(p_text, units);
      return Walk::Done;
    }
    case OBEX_HF_TYPE:
    case OBEX_HF_OBJECT_CLASS:
    case OBEX_HF_WHO: {
      GkiPtr<BYTE>& p_value = bit == OBEX_HF_TYPE ? h->p_type : bit == OBEX_HF_WHO ? h->p_who : h->p_object_class;
      UINT32& len = bit == OBEX_HF_TYPE ? h->type_len : bit == OBEX_HF_WHO ? h->who_len : h->object_class_len;
      if (!w.Fits(3ull + len)) return Walk::Stop;
      w.Bytes(bit == OBEX_HF_TYPE ? OBEX_HI_TYPE : bit == OBEX_HF_WHO ? OBEX_HI_WHO : OBEX_HI_OBJECT_CLASS, p_value, len);
      Release(p_value, len);
      return Walk::Done;
    }
    case OBEX_HF_TARGET:
      return WriteByteList(w, OBEX_HI_TARGET, h->target, h->target_count, OBEX_MAX_TARGETS, false) ? Walk::Done
                                                                                                  : Walk::Stop;
    case OBEX_HF_HTTP:
      return WriteByteList(w, OBEX_HI_HTTP, h->http, h->http_count, OBEX_MAX_HTTP, true) ? Walk::Done : Walk::Stop;
    case OBEX_HF_TIME: {
      char text[OBEX_TIME_TEXT_SIZE];
      const int n = obex_time_to_8601(h->time, h->time_kind, text);
      if (n == 0) {
        // A time the calendar cannot show is left out rather than sent as a wrong text.
        obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX Error during convert to 8601");
        return Walk::Done;
      }
      if (!w.Fits(3u + static_cast<UINT32>(n))) return Walk::Stop;
      w.Bytes(OBEX_HI_TIME, reinterpret_cast<const BYTE*>(text), static_cast<UINT32>(n));
      return Walk::Done;
    }
    case OBEX_HF_TIME4:
      if (!w.Fits(5)) return Walk::Stop;
      w.Four(OBEX_HI_TIME4, h->time);
      return Walk::Done;
    case OBEX_HF_AUTH_CHALLENGE:
    case OBEX_HF_AUTH_RESPONSE: {
      const bool challenge = bit == OBEX_HF_AUTH_CHALLENGE;
      tOBEX_TRIPLET* p_list = challenge ? h->auth_challenge : h->auth_response;
      UINT32& count = challenge ? h->auth_challenge_count : h->auth_response_count;
      const UINT32 n = std::min<UINT32>(count, OBEX_MAX_AUTH_TRIPLETS);
      const std::uint64_t total = TripletsLength(h, p_list, n);
      if (!w.Fits(total)) return Walk::Stop;
      w.Triplets(challenge ? OBEX_HI_AUTH_CHALLENGE : OBEX_HI_AUTH_RESPONSE, static_cast<UINT32>(total), h, p_list, n);
      FreeTripletValues(p_list, count);
      return Walk::Done;
    }
    case OBEX_HF_APP_PARAMS: {
      const std::uint64_t total = TripletsLength(h, nullptr, h->app_param_count);
      if (!w.Fits(total)) return Walk::Stop;
      w.Triplets(OBEX_HI_APP_PARAMS, static_cast<UINT32>(total), h, nullptr, h->app_param_count);
      while (h->app_param_count > 0) OBEX_RemoveAppParam(h, h->app_param_count - 1);
      return Walk::Done;
    }
    case OBEX_HF_USER:
      return WriteUserHeaders(w, h);
    case OBEX_HF_BODY:
    case OBEX_HF_END_OF_BODY: {
      const UINT8 id = (h->flags & OBEX_HF_END_OF_BODY) ? OBEX_HI_END_OF_BODY : OBEX_HI_BODY;
      if (w.Fits(3ull + h->body_len) && SendBodyInPlace(p_conn, w, h, id)) return Walk::Done;
      if (!WriteSplittable(w, id, h->p_body, h->body_len, &h->body_offset)) return Walk::Stop;
      Release(h->p_body, h->body_len);
      h->body_offset = 0;
      return Walk::Done;
    }
    default:
      obex_trace(BT_TRACE_LEVEL_ERROR, "Unknown bit (0x%X) set in tOBEX_HEADERS flag", bit);
      return Walk::Done;
  }
}

// Puts the connection id into the set to send, making a set when there is none.
bool AddConnectionId(tOBEX_CONN* p_conn) {
  if (p_conn->tx.p_hdrs == nullptr) p_conn->tx.p_hdrs = OBEX_AllocHeaders();
  if (p_conn->tx.p_hdrs == nullptr) return false;
  p_conn->tx.p_hdrs->flags |= OBEX_HF_CONNECTION_ID;
  p_conn->tx.p_hdrs->connection_id = p_conn->conn_id;
  return true;
}

void DropTxPacket(tOBEX_PACKET* p_pkt) {
  if (p_pkt->p_packet != nullptr) GKI_freebuf(p_pkt->p_packet);
  p_pkt->p_packet = nullptr;
}

// A fresh transmit packet in the record; its data, or null (traced) when none is free.
BYTE* StartPacket(tOBEX_CONN* p_conn) {
  DropTxPacket(&p_conn->tx);
  BT_HDR* p_msg = obex_alloc_tx_packet(p_conn);
  if (p_msg == nullptr) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "Cannot allocate Tx packet");
    return nullptr;
  }
  return obex_packet_data(p_msg);
}

// The fields of a CONNECT request or response: version, flags and our maximum packet length.
void ConnectFields(tOBEX_CONN* p_conn, BYTE* p_data) {
  p_data[3] = OBEX_VERSION;
  p_data[4] = 0;
  StoreU16Be(p_data + 5, p_conn->local_mtu);
  p_conn->tx.p_packet->len = 7;
}

// The connection id when asked for, the headers after the fixed fields, then the length field.
// p_data follows the packet when it moved into the body's buffer.
tOBEX_STATUS Finish(tOBEX_CONN* p_conn, BYTE*& p_data, bool with_id) {
  if (with_id && !AddConnectionId(p_conn)) {
    DropTxPacket(&p_conn->tx);
    return OBEX_ERR_RESOURCES;
  }
  const tOBEX_STATUS status = obex_encode_headers(p_conn);
  if (status != OBEX_SUCCESS) {
    DropTxPacket(&p_conn->tx);
    return status;
  }
  p_data = obex_packet_data(p_conn->tx.p_packet);
  p_conn->tx.packet_len = p_conn->tx.p_packet->len;
  StoreU16Be(p_data + 1, p_conn->tx.packet_len);
  return OBEX_SUCCESS;
}

}  // namespace

BOOLEAN obex_check_mtu(const tOBEX_CONN* p_conn, UINT32 len) {
  const UINT32 limit = std::min<UINT32>(p_conn->tx_limit, OBEX_MAX_PACKET_LEN);
  if (len <= limit) return FALSE;
  obex_trace(BT_TRACE_LEVEL_DEBUG, "OBEX TX Buffer Length of %d would exceed Max MTU: %d", static_cast<int>(len),
             static_cast<int>(p_conn->tx_limit));
  return TRUE;
}

BT_HDR* obex_alloc_tx_packet(tOBEX_CONN* p_conn) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getpoolbuf(OBEX_TX_POOL));
  if (p_msg == nullptr) return nullptr;
  *p_msg = BT_HDR{0, 0, OBEX_TX_DATA_OFFSET, 0};
  p_conn->tx.p_packet = p_msg;
  return p_msg;
}

void obex_reset_packet(tOBEX_PACKET* p_pkt) {
  OBEX_FreeHeaders(p_pkt->p_hdrs);
  if (p_pkt->p_packet != nullptr) GKI_freebuf(p_pkt->p_packet);
  *p_pkt = tOBEX_PACKET{};
}

tOBEX_STATUS obex_encode_headers(tOBEX_CONN* p_conn) {
  tOBEX_HEADERS* h = p_conn->tx.p_hdrs;
  BT_HDR* p_msg = p_conn->tx.p_packet;
  if (h == nullptr || p_msg == nullptr) return OBEX_SUCCESS;
  HeaderWriter w(p_conn, obex_packet_data(p_msg), p_msg->len);
  for (UINT32 n = 0; n < 32 && h->flags != 0; ++n) {
    const UINT32 bit = 1u << n;
    if (!(h->flags & bit)) continue;
    const Walk result = WriteHeader(p_conn, w, h, bit);
    if (result == Walk::Error) return OBEX_ERR_HEADER;
    if (result == Walk::Stop) break;
    // One value serves both body bits.
    h->flags &= (bit & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) ? ~(OBEX_HF_BODY | OBEX_HF_END_OF_BODY) : ~bit;
    // Both time headers write the one time value: it goes with the last of them.
    if ((bit & (OBEX_HF_TIME | OBEX_HF_TIME4)) && !(h->flags & (OBEX_HF_TIME | OBEX_HF_TIME4))) {
      h->time = 0;
      h->time_kind = OBEX_TIME_UNSET;
    }
  }
  // The packet may have moved into the body's buffer.
  p_conn->tx.p_packet->len = static_cast<UINT16>(w.pos());
  if (h->flags == 0) {
    OBEX_FreeHeaders(h);
    p_conn->tx.p_hdrs = nullptr;
    return OBEX_SUCCESS;
  }
  // Headers are left for a later packet. When this packet carries none of them, none ever fits:
  // sending it would repeat forever.
  if (!w.progress()) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX header of flag 0x%08X cannot fit a packet of %d bytes", h->flags,
               static_cast<int>(std::min<UINT32>(p_conn->tx_limit, OBEX_MAX_PACKET_LEN)));
    return OBEX_ERR_TOO_BIG;
  }
  return OBEX_SUCCESS;
}

tOBEX_STATUS obex_encode_request(tOBEX_CONN* p_conn) {
  tOBEX_PACKET* p_pkt = &p_conn->tx;
  BYTE* p_data = StartPacket(p_conn);
  if (p_data == nullptr) return OBEX_ERROR;
  p_data[0] = static_cast<BYTE>(p_pkt->opcode | (p_pkt->final ? OBEX_FINAL_BIT : 0));
  switch (p_pkt->opcode) {
    case OBEX_REQ_CONNECT:
      ConnectFields(p_conn, p_data);
      break;
    case OBEX_REQ_SETPATH:
      p_data[3] = static_cast<BYTE>((p_pkt->setpath_backup ? 0x01 : 0) | (p_pkt->setpath_no_create ? 0x02 : 0));
      p_data[4] = 0;
      p_pkt->p_packet->len = 5;
      break;
    case OBEX_REQ_DISCONNECT:
    case OBEX_REQ_PUT:
    case OBEX_REQ_GET:
    case OBEX_REQ_ABORT:
      p_pkt->p_packet->len = 3;
      break;
    default:
      obex_trace(BT_TRACE_LEVEL_ERROR, "Cannot encode Request packet for type 0x%X", p_pkt->opcode);
      DropTxPacket(p_pkt);
      return OBEX_ERROR;
  }
  const tOBEX_STATUS status = Finish(p_conn, p_data, p_pkt->opcode != OBEX_REQ_CONNECT && p_conn->use_conn_id);
  if (status != OBEX_SUCCESS) return status;
  // Headers left over: this packet is a non-final part of a longer operation.
  if (p_pkt->p_hdrs != nullptr) p_data[0] &= static_cast<BYTE>(~OBEX_FINAL_BIT);
  return OBEX_SUCCESS;
}

tOBEX_STATUS obex_encode_response(tOBEX_CONN* p_conn) {
  tOBEX_PACKET* p_pkt = &p_conn->tx;
  BYTE* p_data = StartPacket(p_conn);
  if (p_data == nullptr) return OBEX_ERROR;
  p_data[0] = static_cast<BYTE>((p_pkt->rsp_code & 0x7F) | OBEX_FINAL_BIT);
  const bool to_connect = p_conn->rx.opcode == OBEX_REQ_CONNECT;
  if (to_connect)
    ConnectFields(p_conn, p_data);
  else
    p_pkt->p_packet->len = 3;
  const tOBEX_STATUS status = Finish(p_conn, p_data, !to_connect && p_conn->use_conn_id);
  if (status != OBEX_SUCCESS) return status;
  // An OK with headers left over becomes CONTINUE: the rest follows in later responses.
  if (p_pkt->p_hdrs != nullptr && (p_pkt->rsp_code & 0x7F) == OBEX_RSP_OK)
    p_data[0] = static_cast<BYTE>(OBEX_RSP_CONTINUE | OBEX_FINAL_BIT);
  return OBEX_SUCCESS;
}

}  // namespace tarnwell
