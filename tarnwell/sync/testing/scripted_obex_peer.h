// What every scripted phone of the synchronisation engines' tests answers alike, as the OBEX
// server the engine under test connects to: the CONNECT's Target, the texts of the headers, and
// the requests a phone answers the same way whatever its script (ABORT, DISCONNECT, SETPATH,
// requests left unanswered).
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/text.h"
#include "tarnwell/stack/obex/obex_api.h"

namespace tarnwell::sync_testing {

// True when the header set carries exactly one Target, of these bytes.
inline bool TargetIs(const tOBEX_HEADERS* h, std::string_view target) {
  return h && (h->flags & OBEX_HF_TARGET) && h->target_count == 1 && h->target[0].len == target.size() &&
         std::memcmp(h->target[0].p_value.get(), target.data(), target.size()) == 0;
}

// A byte header's text without its trailing zero bytes (Type).
inline std::string TextOf(const GkiPtr<BYTE>& p, UINT32 length) {
  std::string text(reinterpret_cast<const char*>(p.get()), length);
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

// The Name header as UTF-8 without its terminating zero, or "" when there is none.
inline std::string NameOf(const tOBEX_HEADERS* h) {
  if (!h || !(h->flags & OBEX_HF_NAME) || h->p_name == nullptr) return "";
  std::u16string name(h->p_name.get(), h->name_len);
  while (!name.empty() && name.back() == 0) name.pop_back();
  return platform::text::Utf16ToUtf8(name);
}

inline UINT32 PhoneAbort(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
  OBEX_FreeHeaders(h);
  OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  return 0;
}

inline UINT32 PhoneClose(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
  OBEX_FreeHeaders(h);
  OBEX_CloseCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  return 0;
}

// A phone has no folders to change to.
inline UINT32 PhoneSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8, UINT8, tOBEX_HEADERS* h) {
  OBEX_FreeHeaders(h);
  OBEX_SetpathCnf(server, session, 1, OBEX_RSP_FORBIDDEN, nullptr);
  return 0;
}

// A request the script leaves unanswered.
inline UINT32 PhoneIgnore(tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_HEADERS* h) {
  OBEX_FreeHeaders(h);
  return 0;
}

}  // namespace tarnwell::sync_testing
