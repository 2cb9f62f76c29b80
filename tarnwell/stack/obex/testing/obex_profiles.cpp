#include "tarnwell/stack/obex/testing/obex_profiles.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "tarnwell/stack/obex/obex_auth.h"
#include "tarnwell/stack/obex/obex_headers.h"

namespace tarnwell::obex_testing {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Seen> g_client_seen;
std::vector<Seen> g_server_seen;
ServerScript g_script;
Bytes g_received;
constexpr std::size_t kMostReserved = 256u << 20;  // a lying Length reserves no more
Bytes g_expected_digest;  // of the server's last challenge
std::function<void(bool, const Seen&)> g_observer;

Seen SeenOf(const char* what, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* h) {
  Seen s;
  s.what = what;
  s.session = session;
  s.status = status;
  s.rsp = rsp;
  if (h != nullptr) {
    if (h->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) s.body.assign(h->p_body.get(), h->p_body + h->body_len);
    if (h->flags & OBEX_HF_AUTH_CHALLENGE) {
      s.challenge = true;
      for (UINT32 i = 0; i < h->auth_challenge_count; ++i)
        if (h->auth_challenge[i].tag == OBEX_AUTH_TAG_NONCE)
          s.nonce.assign(h->auth_challenge[i].p_value.get(), h->auth_challenge[i].p_value + h->auth_challenge[i].len);
    }
    s.auth_response = (h->flags & OBEX_HF_AUTH_RESPONSE) != 0;
    if ((h->flags & OBEX_HF_NAME) && h->p_name != nullptr && h->name_len > 0)
      s.name.assign(h->p_name.get(), h->p_name + h->name_len - 1);
    if (h->flags & OBEX_HF_APP_PARAMS)
      for (UINT32 i = 0; i < h->app_param_count; ++i)
        if (const tOBEX_TRIPLET* t = OBEX_GetAppParam(h, i))
          s.app_params.push_back({t->tag, t->p_value != nullptr ? Bytes(t->p_value.get(), t->p_value + t->len) : Bytes()});
    if ((h->flags & OBEX_HF_WHO) && h->p_who != nullptr) s.who.assign(h->p_who.get(), h->p_who + h->who_len);
    if ((h->flags & OBEX_HF_TYPE) && h->p_type != nullptr) s.type.assign(h->p_type.get(), h->p_type + h->type_len);
    if (h->flags & OBEX_HF_USER)
      for (UINT32 i = 0; i < h->user_count && i < static_cast<UINT32>(OBEX_MAX_USER_HEADERS); ++i) {
        const tOBEX_USER_HEADER& u = h->user[i];
        if ((u.id & OBEX_HI_FORM_MASK) != OBEX_HI_FORM_UNICODE || u.p_data == nullptr || u.len == 0) continue;
        const auto* text = static_cast<const WCHAR*>(u.p_data.get());
        s.user_texts.emplace_back(text, text + (text[u.len - 1] == 0 ? u.len - 1 : u.len));
      }
  }
  return s;
}

void Record(bool server, Seen s) {
  std::function<void(bool, const Seen&)> observer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    (server ? g_server_seen : g_client_seen).push_back(s);
    observer = g_observer;
  }
  g_changed.notify_all();
  if (observer) observer(server, s);
}

// Client profile.
UINT32 ClientOpen(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, UINT16 mtu,
                  tOBEX_HEADERS* h) {
  Seen s = SeenOf("open", session, status, rsp, h);
  s.mtu = mtu;
  OBEX_FreeHeaders(h);
  Record(false, s);
  return 0;
}
UINT32 ClientGet(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, UINT8 final,
                 tOBEX_HEADERS* h) {
  Seen s = SeenOf("get", session, status, rsp, h);
  s.final = final;
  OBEX_FreeHeaders(h);
  Record(false, s);
  return 0;
}
template <const char* kWhat>
UINT32 ClientRsp(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* h) {
  Seen s = SeenOf(kWhat, session, status, rsp, h);
  OBEX_FreeHeaders(h);
  Record(false, s);
  return 0;
}
constexpr char kSetpath[] = "setpath";
constexpr char kPut[] = "put";
constexpr char kAbort[] = "abort";
constexpr char kClose[] = "close";

// Server profile.
tOBEX_HEADERS* Challenge() {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  BYTE nonce[OBEX_AUTH_NONCE_LEN];
  for (int i = 0; i < OBEX_AUTH_NONCE_LEN; ++i) nonce[i] = static_cast<BYTE>(0xA0 + i);
  h->flags |= OBEX_HF_AUTH_CHALLENGE;
  h->auth_challenge_count = 1;
  h->auth_challenge[0] = tOBEX_TRIPLET{OBEX_AUTH_TAG_NONCE, OBEX_AUTH_NONCE_LEN, GkiBytes(Bytes(nonce, nonce + 16))};
  BYTE digest[OBEX_AUTH_DIGEST_LEN];
  obex_auth_digest(nonce, reinterpret_cast<const BYTE*>(g_script.password.data()),
                   static_cast<UINT32>(g_script.password.size()), digest);
  g_expected_digest.assign(digest, digest + 16);
  return h;
}

UINT32 ServerOpen(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* h) {
  Seen s = SeenOf("ind:open", session, 0, 0, h);
  s.mtu = mtu;
  Record(true, s);
  if (g_script.answer) {
    if (!g_script.password.empty()) {
      const bool answered =
          h != nullptr && !g_expected_digest.empty() && OAPP_CheckAuthResponse(h, g_expected_digest.data());
      if (!answered) {
        const bool retry = h != nullptr && (h->flags & OBEX_HF_AUTH_RESPONSE);
        OBEX_FreeHeaders(h);
        if (retry) OBEX_OpenCnf(server, session, 1, OBEX_RSP_FORBIDDEN, mtu, nullptr);
        else OBEX_OpenCnf(server, session, 1, OBEX_RSP_UNAUTHORIZED, mtu, Challenge());
        return 0;
      }
    }
    const UINT32 status = g_script.open_rsp >= OBEX_RSP_FIRST_ERROR && !g_script.open_status_zero ? 1 : 0;
    OBEX_OpenCnf(server, session, status, g_script.open_rsp, mtu, nullptr);
  }
  OBEX_FreeHeaders(h);
  return 0;
}

UINT32 ServerPut(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* h) {
  Seen s = SeenOf("ind:put", session, 0, 0, h);
  s.final = final;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An object that says its length is kept in room made once (growing it packet by packet
    // copies what came so far again and again).
    if (h != nullptr && (h->flags & OBEX_HF_LENGTH) && g_received.empty())
      g_received.reserve(std::min<std::size_t>(h->length, kMostReserved));
    g_received.insert(g_received.end(), s.body.begin(), s.body.end());
  }
  s.body.clear();
  OBEX_FreeHeaders(h);
  Record(true, s);
  if (g_script.answer) OBEX_PutCnf(server, session, 0, 0, nullptr);
  return 0;
}

// Where the next GET's block starts: back to 0 with a named GET and with ResetProfiles.
std::size_t g_get_pos = 0;

UINT32 ServerGet(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* h) {
  Seen s = SeenOf("ind:get", session, 0, 0, h);
  s.final = final;
  OBEX_FreeHeaders(h);
  Record(true, s);
  if (!g_script.answer) return 0;
  // The object goes out in blocks of at most one pool-3 buffer, one per GET.
  std::size_t& pos = g_get_pos;
  if (!s.name.empty()) pos = 0;
  const Bytes& object = g_script.get_object;
  const std::size_t n = std::min<std::size_t>(kPutBlock, object.size() - pos);
  const bool last = pos + n == object.size();
  tOBEX_HEADERS* rsp = OBEX_AllocHeaders();
  if (pos == 0) {
    rsp->flags |= OBEX_HF_LENGTH;
    rsp->length = static_cast<UINT32>(object.size());
    if (!g_script.get_name.empty()) {
      rsp->flags |= OBEX_HF_NAME;
      rsp->p_name = GkiUnicode(g_script.get_name);
      rsp->name_len = static_cast<UINT32>(g_script.get_name.size() + 1);
    }
  }
  rsp->flags |= last ? OBEX_HF_END_OF_BODY : OBEX_HF_BODY;
  rsp->p_body = n > 0 ? GkiBytes(Bytes(object.begin() + static_cast<std::ptrdiff_t>(pos),
                                       object.begin() + static_cast<std::ptrdiff_t>(pos + n)))
                      : nullptr;
  rsp->body_len = static_cast<UINT32>(n);
  pos += n;
  OBEX_GetCnf(server, session, 0, 0, last ? 1 : 0, rsp);
  return 0;
}

template <const char* kWhat>
UINT32 ServerInd(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) {
  Seen s = SeenOf(kWhat, session, 0, 0, h);
  OBEX_FreeHeaders(h);
  Record(true, s);
  if (!g_script.answer) return 0;
  const std::string what = kWhat;
  if (what == "ind:abort") OBEX_AbortCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  if (what == "ind:create") OBEX_CreateCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  if (what == "ind:delete") OBEX_DeleteCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  if (what == "ind:close") OBEX_CloseCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  return 0;
}
constexpr char kIndAbort[] = "ind:abort";
constexpr char kIndCreate[] = "ind:create";
constexpr char kIndDelete[] = "ind:delete";
constexpr char kIndClose[] = "ind:close";

UINT32 ServerSetpath(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 backup, UINT8 create, tOBEX_HEADERS* h) {
  Seen s = SeenOf("ind:setpath", session, 0, 0, h);
  s.final = static_cast<UINT8>(backup | (create << 1));
  OBEX_FreeHeaders(h);
  Record(true, s);
  if (g_script.answer) OBEX_SetpathCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  return 0;
}

}  // namespace

const tOBEX_CLIENT_CALLBACKS* ClientCallbacks() {
  static const tOBEX_CLIENT_CALLBACKS cbs = {ClientOpen, ClientRsp<kSetpath>, ClientRsp<kPut>,
                                             ClientGet,  ClientRsp<kAbort>,   ClientRsp<kClose>};
  return &cbs;
}

const tOBEX_SERVER_CALLBACKS* ServerCallbacks() {
  static const tOBEX_SERVER_CALLBACKS cbs = {ServerOpen,            ServerSetpath,         ServerPut,
                                             ServerInd<kIndCreate>, ServerInd<kIndDelete>, ServerGet,
                                             ServerInd<kIndAbort>,  ServerInd<kIndClose>};
  return &cbs;
}

ServerScript& Script() { return g_script; }
Bytes& ServerReceived() { return g_received; }

void ResetProfiles() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_client_seen.clear();
  g_server_seen.clear();
  g_received.clear();
  g_expected_digest.clear();
  g_script = ServerScript{};
  g_get_pos = 0;
}

std::vector<Seen> ClientSeen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_client_seen;
}
std::size_t ClientSeenCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_client_seen.size();
}
Seen ClientSeenAt(std::size_t index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_client_seen.at(index);
}
std::vector<Seen> ServerSeen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_server_seen;
}
void ClearSeen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_client_seen.clear();
  g_server_seen.clear();
}

void SetSeenObserver(std::function<void(bool server, const Seen&)> observer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_observer = std::move(observer);
}

bool WaitClientSeen(std::size_t count, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return g_changed.wait_for(lock, wait, [&] { return g_client_seen.size() > count; });
}

BYTE* GkiBytes(const Bytes& value) {
  auto* p = static_cast<BYTE*>(OBEX_AllocBuf(static_cast<UINT16>(value.size())));
  if (p != nullptr) std::memcpy(p, value.data(), value.size());
  return p;
}

BYTE* GkiText(const std::string& text) {
  return GkiBytes(Bytes(reinterpret_cast<const BYTE*>(text.c_str()),
                        reinterpret_cast<const BYTE*>(text.c_str()) + text.size() + 1));
}

WCHAR* GkiUnicode(const std::u16string& text, bool terminated) {
  const std::size_t units = text.size() + (terminated ? 1 : 0);
  auto* p = static_cast<WCHAR*>(OBEX_AllocBuf(static_cast<UINT16>(2 * units)));
  if (p != nullptr) std::memcpy(p, text.c_str(), 2 * units);
  return p;
}

tOBEX_HEADERS* PutHeaders(const Bytes& object, std::size_t pos, std::size_t n, const std::u16string& name) {
  const bool last = pos + n == object.size();
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  if (pos == 0) {
    h->flags |= OBEX_HF_NAME | OBEX_HF_LENGTH;
    h->p_name = GkiUnicode(name);
    h->name_len = static_cast<UINT32>(name.size() + 1);
    h->length = static_cast<UINT32>(object.size());
  }
  h->flags |= last ? OBEX_HF_END_OF_BODY : OBEX_HF_BODY;
  h->p_body = n > 0 ? GkiBytes(Bytes(object.begin() + static_cast<std::ptrdiff_t>(pos),
                                     object.begin() + static_cast<std::ptrdiff_t>(pos + n)))
                    : nullptr;
  h->body_len = static_cast<UINT32>(n);
  return h;
}

tOBEX_HEADERS* GetHeaders(const std::u16string& name) {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags |= OBEX_HF_NAME;
  h->p_name = GkiUnicode(name);
  h->name_len = static_cast<UINT32>(name.size() + 1);
  return h;
}

}  // namespace tarnwell::obex_testing
