// The decoder: received requests and responses into their fixed fields and a header set. Every
// length read from the peer is checked against the bytes that are really there.
#include <algorithm>
#include <cstring>

#include "platform/base/bytes.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_codec.h"
#include "tarnwell/stack/obex/obex_time.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {
namespace {

using platform::bytes::LoadU16Be;
using platform::bytes::LoadU32Be;

// The record's header set, emptied, or a new one; null when none can be had.
tOBEX_HEADERS* FreshHeaders(tOBEX_PACKET* p_pkt) {
  if (p_pkt->p_hdrs != nullptr) {
    OBEX_ClearHeaders(p_pkt->p_hdrs, OBEX_HF_ALL, TRUE);
    *p_pkt->p_hdrs = tOBEX_HEADERS{};
  } else {
    p_pkt->p_hdrs = OBEX_AllocHeaders();
  }
  return p_pkt->p_hdrs;
}

void FreeValue(void* p_value) {
  if (p_value != nullptr) GKI_freebuf(p_value);
}

// Copies of received values. A zero unit or byte stands behind each value, so that a profile may
// read it as a terminated text; the stored length does not count it.
class ValueCopier {
 public:
  bool failed() const { return failed_; }

  WCHAR* Unicode(const BYTE* p_src, UINT32 units, int line) {
    if (units == 0) return nullptr;
    auto* p_text = static_cast<WCHAR*>(Alloc(2 * (units + 1), line));
    if (p_text == nullptr) return nullptr;
    for (UINT32 i = 0; i < units; ++i) p_text[i] = LoadU16Be(p_src + 2 * i);
    p_text[units] = 0;
    return p_text;
  }

  BYTE* Bytes(const BYTE* p_src, UINT32 len, int line) {
    if (len == 0) return nullptr;
    auto* p_value = static_cast<BYTE*>(Alloc(len + 1, line));
    if (p_value == nullptr) return nullptr;
    std::memcpy(p_value, p_src, len);
    p_value[len] = 0;
    return p_value;
  }

 private:
  void* Alloc(UINT32 size, int line) {
    void* p = size <= 0xFFFF ? OBEX_AllocBuf(static_cast<UINT16>(size)) : nullptr;
    if (p == nullptr) {
      obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX ERROR! %s: %d: Unable to allocate Storage", __FILE__, line);
      failed_ = true;
    }
    return p;
  }

  bool failed_ = false;
};

// The triplets of an authentication header, appended while fewer than three are held. Damage
// stops the walk but does not fail the packet.
void ProcessTriplets(const BYTE* p_data, UINT32 len, tOBEX_TRIPLET* p_list, UINT32& count, tOBEX_HEADERS* h,
                     UINT32 flag) {
  UINT32 left = len;
  const BYTE* p = p_data;
  while (left > 0 && count < OBEX_MAX_AUTH_TRIPLETS) {
    const UINT32 value_len = left >= 2 ? p[1] : 0;
    if (left < 2 || 2 + value_len > left) {
      obex_trace(BT_TRACE_LEVEL_ERROR,
                 "OBEX Error - obex_process_triplet: Data corruption c_length = %d n_data = %d n_data_orig = %d",
                 static_cast<int>(value_len), static_cast<int>(left), static_cast<int>(len));
      return;
    }
    BYTE* p_value = nullptr;
    if (value_len != 0) {
      p_value = static_cast<BYTE*>(OBEX_AllocBuf(static_cast<UINT16>(value_len)));
      if (p_value == nullptr) {
        obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX Error - no GKI buffers available");
        return;
      }
      std::memcpy(p_value, p + 2, value_len);
    }
    p_list[count++] = tOBEX_TRIPLET{p[0], static_cast<UINT8>(value_len), p_value};
    h->flags |= flag;
    p += 2 + value_len;
    left -= 2 + value_len;
  }
}

enum class AppParams { Stored, Damaged, OverLimit };

// True when the whole triplets of an application-parameters header, added to those the set
// already holds, stay within the limits of one packet.
bool AppParamsWithinLimits(const BYTE* p_data, UINT32 len, tOBEX_HEADERS* h) {
  UINT32 count = h->app_param_count;
  UINT32 bytes = 0;
  for (UINT32 i = 0; i < h->app_param_count; ++i) {
    const tOBEX_TRIPLET* p_t = OBEX_GetAppParam(h, i);
    if (p_t != nullptr) bytes += p_t->len;
  }
  for (UINT32 at = 0; at + 2 <= len && at + 2u + p_data[at + 1] <= len; at += 2u + p_data[at + 1]) {
    ++count;
    bytes += p_data[at + 1];
  }
  if (count <= OBEX_MAX_RX_APP_PARAMS && bytes <= OBEX_MAX_RX_APP_PARAM_BYTES) return true;
  obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX ERROR! Too many application parameters (%d, %d bytes) - packet refused",
             static_cast<int>(count), static_cast<int>(bytes));
  return false;
}

// Application parameters, appended to those of earlier headers of the packet. Over the limits
// nothing is taken and the set gives up every parameter; Damaged on damage or when storage runs
// out (what came before stays).
AppParams ProcessAppParams(const BYTE* p_data, UINT32 len, tOBEX_HEADERS* h) {
  if (!AppParamsWithinLimits(p_data, len, h)) {
    OBEX_ClearHeaders(h, OBEX_HF_APP_PARAMS, TRUE);
    return AppParams::OverLimit;
  }
  UINT32 left = len;
  const BYTE* p = p_data;
  while (left > 0) {
    const UINT32 value_len = left >= 2 ? p[1] : 0;
    obex_trace(BT_TRACE_LEVEL_EVENT, "OBEX - obex_process_app_param: c_length = %d n_data = %d n_data_orig = %d",
               static_cast<int>(value_len), static_cast<int>(left), static_cast<int>(len));
    if (left < 2 || 2 + value_len > left) {
      obex_trace(BT_TRACE_LEVEL_ERROR,
                 "OBEX Error - obex_process_app_param: Data corruption c_length = %d n_data = %d n_data_orig = %d",
                 static_cast<int>(value_len), static_cast<int>(left), static_cast<int>(len));
      return AppParams::Damaged;
    }
    BYTE* p_value = nullptr;
    if (value_len != 0) {
      p_value = static_cast<BYTE*>(OBEX_AllocBuf(static_cast<UINT16>(value_len)));
      if (p_value == nullptr) return AppParams::Damaged;
      std::memcpy(p_value, p + 2, value_len);
    }
    tOBEX_TRIPLET* p_t = OBEX_AddAppParam(h);
    if (p_t == nullptr) {
      FreeValue(p_value);
      return AppParams::Damaged;
    }
    *p_t = tOBEX_TRIPLET{p[0], static_cast<UINT8>(value_len), p_value};
    p += 2 + value_len;
    left -= 2 + value_len;
  }
  return AppParams::Stored;
}

// Stores a single-valued header unless its kind is already there (then the copy is released).
template <typename T>
void StoreOnce(tOBEX_HEADERS* h, UINT32 flag, GkiPtr<T>& p_field, UINT32& len_field, T* p_value, UINT32 len) {
  if (h->flags & flag) {
    FreeValue(p_value);
    return;
  }
  h->flags |= flag;
  p_field = p_value;
  len_field = len;
}

void StoreInList(tOBEX_HEADERS* h, UINT32 flag, tOBEX_BYTES* p_list, UINT32& count, int max, BYTE* p_value,
                 UINT32 len) {
  if (count >= static_cast<UINT32>(max)) {
    FreeValue(p_value);
    return;
  }
  p_list[count++] = tOBEX_BYTES{len, p_value};
  h->flags |= flag;
}

void StoreFour(tOBEX_HEADERS* h, UINT32 flag, UINT32& field, UINT32 value) {
  if (h->flags & flag) return;
  h->flags |= flag;
  field = value;
}

// One header: id, its value bytes and their count. OBEX_ERR_RESOURCES when a copy fails,
// OBEX_ERR_HEADER past the limits of application parameters.
tOBEX_STATUS StoreHeader(tOBEX_HEADERS* h, UINT8 id, const BYTE* p_value, UINT32 len) {
  ValueCopier copy;
  const UINT8 form = id & OBEX_HI_FORM_MASK;
  if (OBEX_IsUserHeaderId(id)) {
    if (h->user_count >= OBEX_MAX_USER_HEADERS) return OBEX_SUCCESS;
    tOBEX_USER_HEADER u{id, 0, 0, nullptr};
    switch (form) {
      case OBEX_HI_FORM_UNICODE:
        u.len = static_cast<UINT16>(len / 2);
        u.p_data = copy.Unicode(p_value, len / 2, __LINE__);
        break;
      case OBEX_HI_FORM_BYTES:
        u.len = static_cast<UINT16>(len);
        u.p_data = copy.Bytes(p_value, len, __LINE__);
        break;
      case OBEX_HI_FORM_BYTE:
        u.len = 1;
        u.value = p_value[0];
        break;
      default:
        u.len = 4;
        u.value = LoadU32Be(p_value);
        break;
    }
    if (copy.failed()) return OBEX_ERR_RESOURCES;
    h->user[h->user_count++] = u;
    h->flags |= OBEX_HF_USER;
    return OBEX_SUCCESS;
  }
  switch (id) {
    case OBEX_HI_CONNECTION_ID:
      StoreFour(h, OBEX_HF_CONNECTION_ID, h->connection_id, LoadU32Be(p_value));
      break;
    case OBEX_HI_COUNT:
      StoreFour(h, OBEX_HF_COUNT, h->count, LoadU32Be(p_value));
      break;
    case OBEX_HI_LENGTH:
      StoreFour(h, OBEX_HF_LENGTH, h->length, LoadU32Be(p_value));
      break;
    case OBEX_HI_NAME:
    case OBEX_HI_DESCRIPTION: {
      const bool name = id == OBEX_HI_NAME;
      const UINT32 flag = name ? OBEX_HF_NAME : OBEX_HF_DESCRIPTION;
      if (h->flags & flag) break;
      WCHAR* p_text = copy.Unicode(p_value, len / 2, __LINE__);
      if (copy.failed()) return OBEX_ERR_RESOURCES;
      StoreOnce(h, flag, name ? h->p_name : h->p_description, name ? h->name_len : h->description_len, p_text,
                len / 2);
      break;
    }
    case OBEX_HI_TYPE:
    case OBEX_HI_OBJECT_CLASS:
    case OBEX_HI_WHO: {
      const UINT32 flag = id == OBEX_HI_TYPE ? OBEX_HF_TYPE : id == OBEX_HI_WHO ? OBEX_HF_WHO : OBEX_HF_OBJECT_CLASS;
      if (h->flags & flag) break;
      BYTE* p_copy = copy.Bytes(p_value, len, __LINE__);
      if (copy.failed()) return OBEX_ERR_RESOURCES;
      if (id == OBEX_HI_TYPE)
        StoreOnce(h, flag, h->p_type, h->type_len, p_copy, len);
      else if (id == OBEX_HI_WHO)
        StoreOnce(h, flag, h->p_who, h->who_len, p_copy, len);
      else
        StoreOnce(h, flag, h->p_object_class, h->object_class_len, p_copy, len);
      break;
    }
    case OBEX_HI_TARGET:
    case OBEX_HI_HTTP: {
      const bool target = id == OBEX_HI_TARGET;
      if ((target ? h->target_count : h->http_count) >= 3) break;
      BYTE* p_copy = copy.Bytes(p_value, len, __LINE__);
      if (copy.failed()) return OBEX_ERR_RESOURCES;
      if (target)
        StoreInList(h, OBEX_HF_TARGET, h->target, h->target_count, OBEX_MAX_TARGETS, p_copy, len);
      else
        StoreInList(h, OBEX_HF_HTTP, h->http, h->http_count, OBEX_MAX_HTTP, p_copy, len);
      break;
    }
    case OBEX_HI_BODY:
    case OBEX_HI_END_OF_BODY: {
      if (h->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) break;
      BYTE* p_copy = copy.Bytes(p_value, len, __LINE__);
      if (copy.failed()) return OBEX_ERR_RESOURCES;
      h->flags |= id == OBEX_HI_BODY ? OBEX_HF_BODY : OBEX_HF_END_OF_BODY;
      h->p_body = p_copy;
      h->body_len = len;
      break;
    }
    case OBEX_HI_TIME: {
      if (h->flags & OBEX_HF_TIME) break;
      UINT32 time = 0;
      UINT8 kind = OBEX_TIME_UNSET;
      if (obex_time_from_8601(reinterpret_cast<const char*>(p_value), len, &time, &kind) != OBEX_SUCCESS) {
        obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX ERROR Failed in convert from 8601");
        break;
      }
      h->flags |= OBEX_HF_TIME;
      h->time = time;
      h->time_kind = kind;
      break;
    }
    case OBEX_HI_TIME4:
      if (h->flags & OBEX_HF_TIME) break;
      h->flags |= OBEX_HF_TIME | OBEX_HF_TIME4;
      h->time = LoadU32Be(p_value);
      h->time_kind = OBEX_TIME_LOCAL;
      break;
    case OBEX_HI_AUTH_CHALLENGE:
      ProcessTriplets(p_value, len, h->auth_challenge, h->auth_challenge_count, h, OBEX_HF_AUTH_CHALLENGE);
      break;
    case OBEX_HI_AUTH_RESPONSE:
      ProcessTriplets(p_value, len, h->auth_response, h->auth_response_count, h, OBEX_HF_AUTH_RESPONSE);
      break;
    case OBEX_HI_APP_PARAMS:
      switch (ProcessAppParams(p_value, len, h)) {
        case AppParams::OverLimit:
          return OBEX_ERR_HEADER;
        case AppParams::Damaged:
          obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX ERROR! Fatal Data Corruption in APP PARMS Header");
          break;
        case AppParams::Stored:
          break;
      }
      break;
    default:
      obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX Received Unsupported Header: hi = 0x%02X", id);
      break;
  }
  return OBEX_SUCCESS;
}

UINT16 CappedMtu(const BYTE* p) { return std::min<UINT16>(LoadU16Be(p), OBEX_MAX_PACKET_LEN); }

}  // namespace

tOBEX_STATUS obex_decode_headers(tOBEX_PACKET* p_pkt, const BYTE* p_data, UINT32 len) {
  tOBEX_HEADERS* h = p_pkt->p_hdrs;
  if (h == nullptr) return OBEX_ERR_RESOURCES;
  h->flags = 0;
  UINT32 left = len;
  const BYTE* p = p_data;
  while (left > 0) {
    const UINT8 id = p[0];
    const UINT8 form = id & OBEX_HI_FORM_MASK;
    UINT32 header_len = 0;
    UINT32 value_at = 1;
    if (form == OBEX_HI_FORM_UNICODE || form == OBEX_HI_FORM_BYTES) {
      header_len = left >= 3 ? LoadU16Be(p + 1) : 0;
      value_at = 3;
      if (left >= 3 && header_len < 3) {
        obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX ERROR! Bad length (%d) in header with Header ID of 0x%02X.",
                   static_cast<int>(header_len), id);
        return OBEX_ERR_HEADER;
      }
      if (left >= 3 && header_len > left) {
        if (form == OBEX_HI_FORM_UNICODE)
          obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX ERROR! Bad length (%d - %d) in header with Header ID of 0x%02X.",
                     static_cast<int>(header_len), static_cast<int>(left), id);
        else
          obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX ERROR! Bad length (%d) in header with Header ID of 0x%02X.",
                     static_cast<int>(header_len), id);
        return OBEX_ERR_HEADER;
      }
    } else {
      header_len = form == OBEX_HI_FORM_BYTE ? 2 : 5;
    }
    // A header cut off by the end of the packet: nothing of it is read.
    if (header_len == 0 || header_len > left) {
      obex_trace(BT_TRACE_LEVEL_ERROR,
                 "OBEX Error HEADER procesing: Error in length field  data_remaining = %d",
                 static_cast<int>(left) - static_cast<int>(header_len == 0 ? 3 : header_len));
      return OBEX_ERR_HEADER;
    }
    const tOBEX_STATUS status = StoreHeader(h, id, p + value_at, header_len - value_at);
    if (status != OBEX_SUCCESS) return status;
    p += header_len;
    left -= header_len;
  }
  return OBEX_SUCCESS;
}

tOBEX_STATUS obex_decode_request(tOBEX_PACKET* p_pkt, UINT16* p_peer_mtu) {
  if (p_peer_mtu != nullptr) *p_peer_mtu = 0;
  if (FreshHeaders(p_pkt) == nullptr) return OBEX_ERR_RESOURCES;
  BT_HDR* p_msg = p_pkt->p_packet;
  const UINT32 len = p_msg == nullptr ? 0 : p_msg->len;
  if (len < 3) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  Received Request packet with invalid length of %d",
               static_cast<int>(len));
    return OBEX_ERROR;
  }
  const BYTE* p = obex_packet_data(p_msg);
  p_pkt->opcode = p[0] & 0x7F;
  p_pkt->final = (p[0] & OBEX_FINAL_BIT) ? 1 : 0;
  p_pkt->packet_len = LoadU16Be(p + 1);
  if (p_pkt->packet_len != len) {
    obex_trace(BT_TRACE_LEVEL_ERROR,
               "OBEX:  Received Request Packet with buffer length of %d but Packet says length is %d",
               static_cast<int>(len), static_cast<int>(p_pkt->packet_len));
    return OBEX_ERROR;
  }
  UINT32 skip = 3;
  switch (p_pkt->opcode) {
    case OBEX_REQ_CONNECT:
      if (len < 7) {
        obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  Received Connect Request with invalid length of %d",
                   static_cast<int>(len));
        return OBEX_ERROR;
      }
      if (p[3] != OBEX_VERSION)
        obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX:  Received Connect Request w/OBEX version %d", p[3]);
      if (p_peer_mtu != nullptr) *p_peer_mtu = CappedMtu(p + 5);
      skip = 7;
      break;
    case OBEX_REQ_DISCONNECT:
    case OBEX_REQ_PUT:
    case OBEX_REQ_GET:
    case OBEX_REQ_ABORT:
      break;
    case OBEX_REQ_SETPATH:
      if (len < 5) {
        obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  Received Set Path Request with invalid length of %d",
                   static_cast<int>(len));
        return OBEX_ERROR;
      }
      p_pkt->setpath_backup = p[3] & 0x01;
      p_pkt->setpath_no_create = (p[3] >> 1) & 0x01;
      if (p[4] != 0) obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX:  Set Path Constants is %#x", p[4]);
      skip = 5;
      break;
    default:
      obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  Received unknown request code of 0x%X", p_pkt->opcode);
      return OBEX_ERROR;
  }
  return obex_decode_headers(p_pkt, p + skip, len - skip);
}

tOBEX_STATUS obex_decode_response(tOBEX_PACKET* p_pkt, BOOLEAN answers_connect, UINT16* p_peer_mtu,
                                  BOOLEAN* p_connect) {
  if (p_peer_mtu != nullptr) *p_peer_mtu = 0;
  if (p_connect != nullptr) *p_connect = FALSE;
  if (FreshHeaders(p_pkt) == nullptr) return OBEX_ERR_RESOURCES;
  BT_HDR* p_msg = p_pkt->p_packet;
  const UINT32 len = p_msg == nullptr ? 0 : p_msg->len;
  const BYTE* p = p_msg == nullptr ? nullptr : obex_packet_data(p_msg);
  if (len < 3 || LoadU16Be(p + 1) != len) {
    obex_trace(BT_TRACE_LEVEL_ERROR, "OBEX:  Received packet w/invalid length of %d", static_cast<int>(len));
    OBEX_FreeHeaders(p_pkt->p_hdrs);
    p_pkt->p_hdrs = nullptr;
    return OBEX_ERROR;
  }
  p_pkt->rsp_code = p[0] & 0x7F;
  p_pkt->final = (p[0] & OBEX_FINAL_BIT) ? 1 : 0;
  p_pkt->rsp_class = p_pkt->rsp_code >= OBEX_RSP_FIRST_ERROR ? 1 : 0;
  p_pkt->packet_len = static_cast<UINT16>(len);
  UINT32 skip = 3;
  // The CONNECT fields follow only in the answer to a CONNECT; the caller knows what it asked.
  if (answers_connect && len >= 7) {
    if (p_connect != nullptr) *p_connect = TRUE;
    if (p[3] != OBEX_VERSION)
      obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX:  Received Connect Response w/ version %d", p[3]);
    if (p_peer_mtu != nullptr) *p_peer_mtu = CappedMtu(p + 5);
    skip = 7;
  }
  return obex_decode_headers(p_pkt, p + skip, len - skip);
}

}  // namespace tarnwell
