// Header sets handed in by applications: the check of what they may carry, and deep copies for
// callers that are not well behaved.
#include <cstring>
#include <type_traits>

#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {
namespace {

// A GKI copy of len bytes; true for nothing to copy. On failure the target stays null.
template <typename T>
bool Dup(GkiPtr<T>& p_out, std::type_identity_t<const T*> p_in, UINT32 bytes) {
  p_out = nullptr;
  if (p_in == nullptr || bytes == 0) return true;
  if (bytes > 0xFFFF) return false;
  void* p = OBEX_AllocBuf(static_cast<UINT16>(bytes));
  if (p == nullptr) return false;
  std::memcpy(p, p_in, bytes);
  p_out = static_cast<T*>(p);
  return true;
}

bool DupList(tOBEX_BYTES* p_out, const tOBEX_BYTES* p_in, UINT32 count, int max) {
  for (UINT32 i = 0; i < count && i < static_cast<UINT32>(max); ++i)
    if (!Dup(p_out[i].p_value, p_in[i].p_value, p_in[i].len)) return false;
  return true;
}

bool DupTriplets(tOBEX_TRIPLET* p_out, const tOBEX_TRIPLET* p_in, UINT32 count) {
  for (UINT32 i = 0; i < count && i < static_cast<UINT32>(OBEX_MAX_AUTH_TRIPLETS); ++i)
    if (!Dup(p_out[i].p_value, p_in[i].p_value, p_in[i].len)) return false;
  return true;
}

// The body's copy, into a body buffer (with room in front when it is long enough for that), so
// that the encoder sends it without copying it again.
bool DupBody(tOBEX_HEADERS* c, const tOBEX_HEADERS* h) {
  const BYTE* p_in = OBEX_BodyData(h);
  const UINT32 len = h->body_len;
  if (p_in == nullptr || len == 0) return true;
  UINT16 room = 0;
  BYTE* p_buf = OBEX_AllocBodyBlock(len, &room);
  if (p_buf == nullptr) return false;
  std::memcpy(p_buf + room, p_in, len);
  c->p_body = p_buf;
  c->body_offset = room;
  return true;
}

UINT32 UserBytes(const tOBEX_USER_HEADER& u) {
  const UINT8 form = u.id & OBEX_HI_FORM_MASK;
  if (form == OBEX_HI_FORM_UNICODE) return 2u * u.len;
  if (form == OBEX_HI_FORM_BYTES) return u.len;
  return 0;
}

// Fills the copy's values; false at the first allocation that fails (what was copied stays in
// the copy, which the caller frees).
bool CopyValues(tOBEX_HEADERS* c, const tOBEX_HEADERS* h) {
  const UINT32 f = h->flags;
  if ((f & OBEX_HF_NAME) && !Dup(c->p_name, h->p_name, 2 * h->name_len)) return false;
  if ((f & OBEX_HF_TYPE) && !Dup(c->p_type, h->p_type, h->type_len)) return false;
  if ((f & OBEX_HF_OBJECT_CLASS) && !Dup(c->p_object_class, h->p_object_class, h->object_class_len)) return false;
  if ((f & OBEX_HF_TARGET) && !DupList(c->target, h->target, h->target_count, OBEX_MAX_TARGETS)) return false;
  if ((f & OBEX_HF_WHO) && !Dup(c->p_who, h->p_who, h->who_len)) return false;
  if ((f & OBEX_HF_DESCRIPTION) && !Dup(c->p_description, h->p_description, 2 * h->description_len)) return false;
  if ((f & OBEX_HF_AUTH_CHALLENGE) && !DupTriplets(c->auth_challenge, h->auth_challenge, h->auth_challenge_count))
    return false;
  if ((f & OBEX_HF_AUTH_RESPONSE) && !DupTriplets(c->auth_response, h->auth_response, h->auth_response_count))
    return false;
  if ((f & OBEX_HF_HTTP) && !DupList(c->http, h->http, h->http_count, OBEX_MAX_HTTP)) return false;
  if (f & OBEX_HF_USER) {
    for (UINT32 i = 0; i < h->user_count && i < static_cast<UINT32>(OBEX_MAX_USER_HEADERS); ++i) {
      c->user[i] = h->user[i];
      c->user[i].p_data = nullptr;
      c->user_count = i + 1;
      GkiPtr<BYTE> p_data = nullptr;
      if (!Dup(p_data, static_cast<const BYTE*>(h->user[i].p_data), UserBytes(h->user[i]))) return false;
      c->user[i].p_data = p_data.get();
    }
  }
  if ((f & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) && !DupBody(c, h)) return false;
  if (f & OBEX_HF_APP_PARAMS) {
    c->flags |= OBEX_HF_APP_PARAMS;
    auto* p_src = const_cast<tOBEX_HEADERS*>(h);
    for (UINT32 i = 0; i < h->app_param_count; ++i) {
      const tOBEX_TRIPLET* p_in = OBEX_GetAppParam(p_src, i);
      tOBEX_TRIPLET* p_out = OBEX_AddAppParam(c);
      if (p_in == nullptr || p_out == nullptr) return false;
      p_out->tag = p_in->tag;
      p_out->len = p_in->len;
      if (!Dup(p_out->p_value, p_in->p_value, p_in->len)) return false;
    }
  }
  return true;
}

bool Terminated(const WCHAR* p_text, UINT32 len) { return p_text != nullptr && len > 0 && p_text[len - 1] == 0; }

}  // namespace

tOBEX_STATUS obex_check_app_headers(const tOBEX_HEADERS* h) {
  if (h == nullptr) return OBEX_SUCCESS;
  if (h->flags & (OBEX_HF_CONNECTION_ID | OBEX_HF_TIME4 | ~OBEX_HF_ALL)) return OBEX_ERR_HEADER;
  if ((h->flags & OBEX_HF_BODY) && (h->flags & OBEX_HF_END_OF_BODY)) return OBEX_ERR_HEADER;
  if (h->flags & OBEX_HF_USER) {
    for (UINT32 i = 0; i < h->user_count && i < static_cast<UINT32>(OBEX_MAX_USER_HEADERS); ++i)
      if (!OBEX_IsUserHeaderId(h->user[i].id)) return OBEX_ERR_HEADER;
  }
  if ((h->flags & OBEX_HF_NAME) && h->name_len > 0 && !Terminated(h->p_name, h->name_len)) return OBEX_ERR_HEADER;
  if ((h->flags & OBEX_HF_DESCRIPTION) && !Terminated(h->p_description, h->description_len)) return OBEX_ERR_HEADER;
  return OBEX_SUCCESS;
}

tOBEX_HEADERS* obex_copy_headers(const tOBEX_HEADERS* p_hdrs) {
  if (p_hdrs == nullptr) return nullptr;
  tOBEX_HEADERS* c = OBEX_AllocHeaders();
  if (c != nullptr) {
    *c = *p_hdrs;
    // Every value pointer starts empty; the application parameters are added one by one.
    c->p_name = nullptr;
    c->p_type = nullptr;
    c->p_object_class = nullptr;
    for (auto& t : c->target) t.p_value = nullptr;
    c->p_who = nullptr;
    c->p_description = nullptr;
    for (auto& t : c->auth_challenge) t.p_value = nullptr;
    for (auto& t : c->auth_response) t.p_value = nullptr;
    for (auto& t : c->http) t.p_value = nullptr;
    for (auto& t : c->app_param) t = tOBEX_TRIPLET{};
    c->app_param_count = 0;
    c->flags &= ~OBEX_HF_APP_PARAMS;
    for (auto& u : c->user) u = tOBEX_USER_HEADER{};
    c->user_count = 0;
    c->p_body = nullptr;
    c->body_offset = 0;
    if (CopyValues(c, p_hdrs)) return c;
    OBEX_FreeHeaders(c);
  }
  obex_trace(BT_TRACE_LEVEL_WARNING, "OBEX:  No GKI buffers available to copy non-GKI headers to GKI headers.");
  return nullptr;
}

}  // namespace tarnwell
