#include "tarnwell/stack/obex/oapp_auth.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/crypt/crypt.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/stack/obex/obex_auth.h"
#include "tarnwell/stack/obex/obex_trace.h"

namespace tarnwell {
namespace {

// A challenge waiting for its answer. A record is free when in_use is clear, so any owner value,
// 0 included, names a request.
struct ObexAuthRequest {
  bool in_use;
  DWORD created;
  UINT32 owner;
  UINT32 event;
  BYTE nonce[OBEX_AUTH_NONCE_LEN + 1];
  UINT8 options;
  tOAPP_AUTH_ANSWER_CB answer_cb;
  tOAPP_SYNC_AUTH_CB direct_cb;
};

// Replies come from the user interface's threads, challenges from the BTU task.
std::mutex g_mutex;
ObexAuthRequest g_requests[OAPP_MAX_AUTH_REQUESTS];

constexpr UINT8 kOptUserId = 0x01;
constexpr UINT8 kOptReadOnly = 0x02;
constexpr std::size_t kMaxUserId = 19;  // the user id triplet of a response

void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

std::u16string Widen(const std::string& text, UINT code_page) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(const WCHAR* p_text) {
  if (p_text == nullptr || *p_text == 0) return {};
  const int n = WideCharToMultiByte(CP_ACP, 0, p_text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, p_text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::string AddressKey(const BYTE* a) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

UINT RealmCodePage(UINT8 charset) {
  static constexpr UINT kPages[] = {CP_ACP, 1252, 1250, 1254, 1257, 1251, 1256, 1253, 1255, 1254};
  return charset < std::size(kPages) ? kPages[charset] : CP_ACP;
}

std::u16string DecodeRealm(const tOBEX_TRIPLET& t) {
  if (t.len == 0 || t.p_value == nullptr) return {};
  const UINT8 charset = t.p_value[0];
  const BYTE* p = t.p_value + 1;
  const std::size_t len = t.len - 1u;
  if (charset == 0xFF) {
    // UTF-16 as the peer sent it (network order), at most 128 bytes.
    const std::size_t units = std::min<std::size_t>(len, 128) / 2;
    std::u16string out;
    for (std::size_t i = 0; i < units; ++i) out.push_back(static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]));
    return out;
  }
  const std::string bytes(reinterpret_cast<const char*>(p), std::min<std::size_t>(len, 128));
  std::u16string out = Widen(bytes, RealmCodePage(charset));
  if (out.empty()) out = Widen(bytes, CP_ACP);
  return out.substr(0, 128);
}

// The record for the owner: its own, else a free one (records whose question was never answered
// are freed first). Null when none.
ObexAuthRequest* TakeRecord(UINT32 owner) {
  const DWORD now = GetTickCount();
  for (auto& r : g_requests)
    if (r.in_use && now - r.created > OAPP_AUTH_REQUEST_LIFETIME_MS) r = ObexAuthRequest{};
  for (auto& r : g_requests)
    if (!r.in_use || r.owner == owner) {
      r = ObexAuthRequest{};
      r.in_use = true;
      r.created = now;
      r.owner = owner;
      return &r;
    }
  return nullptr;
}

// Frees the owner's record (the first of the table, as a reply would).
void ReleaseRecord(UINT32 owner) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& r : g_requests)
    if (r.in_use && r.owner == owner) {
      r = ObexAuthRequest{};
      return;
    }
}

struct Credentials {
  std::string user_id;
  std::string password;
  ~Credentials() {
    Wipe(user_id);
    Wipe(password);
  }
};

void LoadCredentials(const BYTE* p_bd_addr, UINT8 forget, Credentials& out) {
  CBTDevPerUserCfg record(AddressKey(p_bd_addr).c_str());
  if (forget) {
    record.Read();
    Wipe(record.m_obexUserId);
    Wipe(record.m_obexPassword);
    record.Save();
    return;
  }
  if (record.Read() != ERROR_SUCCESS) return;
  out.user_id = record.m_obexUserId;
  out.password = record.m_obexPassword;
  Wipe(record.m_obexUserId);
  Wipe(record.m_obexPassword);
}

bool Ask(const ObexAuthRequest& r, const BYTE* p_bd_addr, const BYTE* p_dev_class, const char* p_dev_name,
         BOOLEAN user_id, BOOLEAN read_only, const std::u16string* p_realm, const WCHAR* p_caller) {
  SecOappAuthQuestion q{};
  q.event = r.event;
  std::memcpy(q.bd_addr, p_bd_addr, 6);
  if (p_dev_class != nullptr) std::memcpy(q.dev_class, p_dev_class, 3);
  q.p_dev_name = p_dev_name;
  q.user_id_wanted = user_id;
  q.read_only = read_only;
  q.reference = r.owner;
  q.p_realm = p_realm != nullptr && !p_realm->empty() ? p_realm->c_str() : nullptr;
  q.p_caller = p_caller;
  return SecOappAuthenticationRequest(q) != FALSE;
}

tOBEX_TRIPLET Triplet(UINT8 tag, const BYTE* p_value, UINT8 len) {
  auto* p = static_cast<BYTE*>(OBEX_AllocBuf(len));
  if (p != nullptr) std::memcpy(p, p_value, len);
  return tOBEX_TRIPLET{tag, p == nullptr ? UINT8{0} : len, p};
}

bool RandomNonce(BYTE* p_nonce) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  const BOOL ok = CryptGenRandom(prov, OBEX_AUTH_NONCE_LEN, p_nonce);
  CryptReleaseContext(prov, 0);
  return ok != FALSE;
}

// Builds and hands over the answer of a request taken out of the table.
void Answer(const ObexAuthRequest& r, UINT8 kind, const std::string& user_id, const std::string& password) {
  if (kind == OAPP_AUTH_CANCEL) {
    r.answer_cb(r.owner, r.event, OAPP_AUTH_CANCEL, nullptr, nullptr);
    return;
  }
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  if (h == nullptr) {
    // Nothing to send: the caller hears a cancel and answers its peer itself.
    obex_trace(BT_TRACE_LEVEL_WARNING, "OAPP: no buffer for the authentication response");
    r.answer_cb(r.owner, r.event, OAPP_AUTH_CANCEL, nullptr, nullptr);
    return;
  }
  BYTE digest[OBEX_AUTH_DIGEST_LEN];
  obex_auth_digest(r.nonce, reinterpret_cast<const BYTE*>(password.data()), static_cast<UINT32>(password.size()),
                   digest);
  h->flags |= OBEX_HF_AUTH_RESPONSE;
  h->auth_response[h->auth_response_count++] = Triplet(OBEX_AUTH_TAG_DIGEST, digest, OBEX_AUTH_DIGEST_LEN);
  if (kind == OAPP_AUTH_ANSWER_USER_ID && !user_id.empty()) {
    const std::size_t n = std::min(user_id.size(), kMaxUserId);
    h->auth_response[h->auth_response_count++] =
        Triplet(OBEX_AUTH_TAG_USER_ID, reinterpret_cast<const BYTE*>(user_id.data()), static_cast<UINT8>(n));
  }
  BYTE expected[OBEX_AUTH_DIGEST_LEN];
  const BYTE* p_expected = nullptr;
  if (r.event & OAPP_AUTH_EVT_OWN_CHALLENGE) {
    BYTE nonce[OBEX_AUTH_NONCE_LEN];
    if (RandomNonce(nonce)) {
      h->flags |= OBEX_HF_AUTH_CHALLENGE;
      h->auth_challenge[h->auth_challenge_count++] = Triplet(OBEX_AUTH_TAG_NONCE, nonce, OBEX_AUTH_NONCE_LEN);
      obex_auth_digest(nonce, reinterpret_cast<const BYTE*>(password.data()), static_cast<UINT32>(password.size()),
                       expected);
      p_expected = expected;
    }
  }
  r.answer_cb(r.owner, r.event, kind, h, p_expected);
  volatile BYTE* p_wipe = expected;
  for (int i = 0; i < OBEX_AUTH_DIGEST_LEN; ++i) p_wipe[i] = 0;
}

}  // namespace

UINT8 OAPP_HandleAuthChallenge(UINT32 owner, UINT32 event, UINT8 forget, const BYTE* p_bd_addr, const BYTE* p_dev_class,
                               const char* p_dev_name, const WCHAR* p_caller, const tOBEX_HEADERS* p_hdrs,
                               tOAPP_AUTH_ANSWER_CB p_answer_cb) {
  if (p_bd_addr == nullptr || p_answer_cb == nullptr) return OAPP_AUTH_NO_RECORD;
  ObexAuthRequest request{};
  std::u16string realm;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ObexAuthRequest* r = TakeRecord(owner);
    if (r == nullptr) return OAPP_AUTH_NO_RECORD;
    const UINT32 count = p_hdrs != nullptr && (p_hdrs->flags & OBEX_HF_AUTH_CHALLENGE)
                             ? std::min<UINT32>(p_hdrs->auth_challenge_count, OBEX_MAX_AUTH_TRIPLETS)
                             : 0;
    for (UINT32 i = 0; i < count; ++i) {
      const tOBEX_TRIPLET& t = p_hdrs->auth_challenge[i];
      if (t.tag == OBEX_AUTH_TAG_NONCE && t.p_value != nullptr)
        std::memcpy(r->nonce, t.p_value, std::min<std::size_t>(t.len, OBEX_AUTH_NONCE_LEN));
      else if (t.tag == OBEX_AUTH_TAG_OPTIONS && t.len >= 1 && t.p_value != nullptr)
        r->options = t.p_value[0];
      else if (t.tag == OBEX_AUTH_TAG_REALM && t.len != 0)
        realm = DecodeRealm(t);
    }
    r->event = event;
    r->answer_cb = p_answer_cb;
    request = *r;
  }
  Credentials stored;
  LoadCredentials(p_bd_addr, forget, stored);
  const bool wants_user_id = (request.options & kOptUserId) != 0;
  if (!stored.password.empty() && (!wants_user_id || !stored.user_id.empty())) {
    const std::u16string user = Widen(stored.user_id, CP_ACP);
    std::u16string password = Widen(stored.password, CP_ACP);
    OAPP_AuthenticationReply(owner, event, wants_user_id ? OAPP_AUTH_ANSWER_USER_ID : OAPP_AUTH_ANSWER, user.c_str(),
                             password.c_str());
    for (auto& c : password) c = 0;
    return OAPP_AUTH_ANSWERED;
  }
  if (!Ask(request, p_bd_addr, p_dev_class, p_dev_name, wants_user_id, (request.options & kOptReadOnly) != 0, &realm,
           p_caller)) {
    // No answer will ever come: the caller answers its peer at once.
    obex_trace(BT_TRACE_LEVEL_WARNING, "OAPP: authentication question not delivered to the user");
    ReleaseRecord(owner);
    return OAPP_AUTH_NO_RECORD;
  }
  return OAPP_AUTH_ASKED;
}

UINT8 OAPP_HandleSyncAuthChallenge(UINT32 owner, UINT8 forget, const BYTE* p_bd_addr, const BYTE* p_dev_class,
                                   const char* p_dev_name, tOAPP_SYNC_AUTH_CB p_direct_cb) {
  if (p_bd_addr == nullptr || p_direct_cb == nullptr) return OAPP_AUTH_NO_RECORD;
  ObexAuthRequest request{};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ObexAuthRequest* r = TakeRecord(owner);
    if (r == nullptr) return OAPP_AUTH_NO_RECORD;
    r->event = OAPP_AUTH_EVT_SYNC;
    r->direct_cb = p_direct_cb;
    request = *r;
  }
  Credentials stored;
  LoadCredentials(p_bd_addr, forget, stored);
  if (!stored.password.empty() && !stored.user_id.empty()) {
    ReleaseRecord(owner);
    const std::u16string user = Widen(stored.user_id, CP_ACP);
    std::u16string password = Widen(stored.password, CP_ACP);
    p_direct_cb(owner, FALSE, user.c_str(), password.c_str());
    for (auto& c : password) c = 0;
    return OAPP_AUTH_ANSWERED;
  }
  if (!Ask(request, p_bd_addr, p_dev_class, p_dev_name, TRUE, TRUE, nullptr, nullptr)) {
    obex_trace(BT_TRACE_LEVEL_WARNING, "OAPP: authentication question not delivered to the user");
    ReleaseRecord(owner);
    return OAPP_AUTH_NO_RECORD;
  }
  return OAPP_AUTH_ASKED;
}

void OAPP_AuthenticationReply(UINT32 owner, UINT32 event, UINT8 kind, const WCHAR* p_user_id,
                              const WCHAR* p_password) {
  ObexAuthRequest request{};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ObexAuthRequest* r = nullptr;
    for (auto& candidate : g_requests)
      if (candidate.in_use && candidate.owner == owner) {
        r = &candidate;
        break;
      }
    if (r == nullptr) return;
    request = *r;
    *r = ObexAuthRequest{};
  }
  (void)event;  // the event of the request is passed back, as it was stored
  if (request.direct_cb != nullptr) {
    request.direct_cb(owner, kind == OAPP_AUTH_CANCEL ? TRUE : FALSE, p_user_id, p_password);
    return;
  }
  std::string user = Narrow(p_user_id);
  // The whole password: a peer computes its digest over all of it.
  std::string password = Narrow(p_password);
  Answer(request, kind, user, password);
  Wipe(user);
  Wipe(password);
}

}  // namespace tarnwell
