#include "tarnwell/stack/obex/obex_engine_test_support.h"

#include <cstring>

#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/btu_layers.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_auth.h"
#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/port_loopback.h"

namespace tarnwell::obex_testing {
namespace {

std::mutex g_mutex;
std::vector<Seen> g_client_seen;
std::vector<Seen> g_server_seen;
ServerScript g_script;
Bytes g_received;
Bytes g_expected_digest;  // of the server's last challenge

Seen Describe(const char* what, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* h) {
  Seen s;
  s.what = what;
  s.session = session;
  s.status = status;
  s.rsp = rsp;
  if (h != nullptr) {
    if (h->flags & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) s.body.assign(h->p_body, h->p_body + h->body_len);
    if (h->flags & OBEX_HF_AUTH_CHALLENGE) {
      s.challenge = true;
      for (UINT32 i = 0; i < h->auth_challenge_count; ++i)
        if (h->auth_challenge[i].tag == OBEX_AUTH_TAG_NONCE)
          s.nonce.assign(h->auth_challenge[i].p_value, h->auth_challenge[i].p_value + h->auth_challenge[i].len);
    }
    s.auth_response = (h->flags & OBEX_HF_AUTH_RESPONSE) != 0;
    if ((h->flags & OBEX_HF_NAME) && h->p_name != nullptr && h->name_len > 0)
      s.name.assign(h->p_name, h->p_name + h->name_len - 1);
  }
  return s;
}

void Record(std::vector<Seen>& list, Seen s) {
  std::lock_guard<std::mutex> lock(g_mutex);
  list.push_back(std::move(s));
}

// Client profile: well behaved, it frees what it is given.
UINT32 ClientOpen(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, UINT16 mtu,
                  tOBEX_HEADERS* h) {
  Seen s = Describe("open", session, status, rsp, h);
  s.mtu = mtu;
  Record(g_client_seen, s);
  OBEX_FreeHeaders(h);
  return 0;
}
UINT32 ClientGet(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, UINT8 final,
                 tOBEX_HEADERS* h) {
  Seen s = Describe("get", session, status, rsp, h);
  s.final = final;
  Record(g_client_seen, s);
  OBEX_FreeHeaders(h);
  return 0;
}
template <const char* kWhat>
UINT32 ClientRsp(tOBEX_HANDLE, tOBEX_HANDLE session, tOBEX_STATUS status, tOBEX_RSP_CODE rsp, tOBEX_HEADERS* h) {
  Record(g_client_seen, Describe(kWhat, session, status, rsp, h));
  OBEX_FreeHeaders(h);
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
  Seen s = Describe("ind:open", session, 0, 0, h);
  s.mtu = mtu;
  Record(g_server_seen, s);
  if (g_script.answer) {
    if (!g_script.password.empty()) {
      const bool answered = h != nullptr && !g_expected_digest.empty() && OAPP_CheckAuthResponse(h, g_expected_digest.data());
      if (!answered) {
        const bool retry = h != nullptr && (h->flags & OBEX_HF_AUTH_RESPONSE);
        OBEX_FreeHeaders(h);
        if (retry) return OBEX_OpenCnf(server, session, 1, OBEX_RSP_FORBIDDEN, mtu, nullptr) == 0 ? 0 : 0;
        OBEX_OpenCnf(server, session, 1, OBEX_RSP_UNAUTHORIZED, mtu, Challenge());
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
  Seen s = Describe("ind:put", session, 0, 0, h);
  s.final = final;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_received.insert(g_received.end(), s.body.begin(), s.body.end());
  }
  s.body.clear();
  Record(g_server_seen, s);
  OBEX_FreeHeaders(h);
  if (g_script.answer) OBEX_PutCnf(server, session, 0, 0, nullptr);
  return 0;
}

UINT32 ServerGet(tOBEX_HANDLE server, tOBEX_HANDLE session, UINT8 final, tOBEX_HEADERS* h) {
  Seen s = Describe("ind:get", session, 0, 0, h);
  s.final = final;
  Record(g_server_seen, s);
  OBEX_FreeHeaders(h);
  if (!g_script.answer) return 0;
  // The object goes out in blocks of at most one pool-3 buffer, one per GET.
  static std::size_t pos = 0;
  if (!s.name.empty()) pos = 0;
  const Bytes& object = g_script.get_object;
  const std::size_t n = std::min<std::size_t>(60000, object.size() - pos);
  const bool last = pos + n == object.size();
  tOBEX_HEADERS* rsp = OBEX_AllocHeaders();
  if (pos == 0) {
    rsp->flags |= OBEX_HF_LENGTH;
    rsp->length = static_cast<UINT32>(object.size());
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
  Record(g_server_seen, Describe(kWhat, session, 0, 0, h));
  OBEX_FreeHeaders(h);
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
  Seen s = Describe("ind:setpath", session, 0, 0, h);
  s.final = static_cast<UINT8>(backup | (create << 1));
  Record(g_server_seen, s);
  OBEX_FreeHeaders(h);
  if (g_script.answer) OBEX_SetpathCnf(server, session, 0, OBEX_RSP_OK, nullptr);
  return 0;
}

}  // namespace

ServerScript& Script() { return g_script; }
Bytes& ServerReceived() { return g_received; }

void EngineTest::SetUp() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_client_seen.clear();
    g_server_seen.clear();
    g_received.clear();
    g_expected_digest.clear();
    g_script = ServerScript{};
  }
  port_loopback::Reset();
  gki_ = std::make_unique<testing::GkiFixture>();
  BTU_SetObexLayer(OBEX_BtuLayer());
  gki_->StartTask(btu_wrapper_task, BTU_TASK, "BTU");
  Settle();
}

void EngineTest::TearDown() {
  gki_->StopTask(BTU_TASK);
  // The engine's records go, with the buffers they hold, before the pools are counted.
  for (auto& c : obex_client_cb.clients)
    for (auto& s : c.sessions) {
      obex_reset_packet(&s.conn.tx);
      obex_reset_packet(&s.conn.rx);
      if (s.p_deferred != nullptr) GKI_freebuf(s.p_deferred);
    }
  for (auto& p : obex_client_cb.ports) obex_reset_packet(&p.rx);
  for (auto& sv : obex_server_cb.servers) {
    for (auto& s : sv.sessions) {
      obex_reset_packet(&s.conn.tx);
      obex_reset_packet(&s.conn.rx);
      if (s.p_who != nullptr) GKI_freebuf(s.p_who);
    }
    if (sv.p_target != nullptr) GKI_freebuf(sv.p_target);
  }
  for (auto& p : obex_server_cb.ports) obex_reset_packet(&p.rx);
  obex_client_cb = tOBEX_CLIENT_CB{};
  obex_server_cb = tOBEX_SERVER_CB{};
  BTU_SetObexLayer(nullptr);
  EXPECT_EQ(PoolsInUse(), std::vector<int>(GKI_NUM_POOLS, 0)) << "GKI buffers left allocated";
  EXPECT_EQ(GKI_get_error_log().count, 0) << "GKI faults logged";
  gki_.reset();
  port_loopback::Reset();
}

void EngineTest::Settle() { testing::WaitUntilTaskWaits(BTU_TASK); }

void EngineTest::Advance(int seconds) {
  for (int i = 0; i < seconds; ++i) {
    GKI_timer_tick();
    Settle();
  }
}

void EngineTest::RegisterServer(const tOBEX_TARGET* p_target) {
  static const tOBEX_SERVER_CALLBACKS cbs = {ServerOpen,          ServerSetpath,        ServerPut,
                                             ServerInd<kIndCreate>, ServerInd<kIndDelete>, ServerGet,
                                             ServerInd<kIndAbort>,  ServerInd<kIndClose>};
  ASSERT_EQ(OBEX_ServerRegister(TRUE, p_target, kScn, &cbs, &server_), OBEX_SUCCESS);
  Settle();
}

void EngineTest::RegisterClient() {
  static const tOBEX_CLIENT_CALLBACKS cbs = {ClientOpen, ClientRsp<kSetpath>, ClientRsp<kPut>,
                                             ClientGet,  ClientRsp<kAbort>,   ClientRsp<kClose>};
  ASSERT_EQ(OBEX_ClientRegister(TRUE, &cbs, &client_), OBEX_SUCCESS);
}

tOBEX_HANDLE EngineTest::Connect(tOBEX_HEADERS* p_hdrs, UINT16 mtu) {
  tOBEX_HANDLE session = 0;
  EXPECT_EQ(OBEX_OpenReq(client_, kScn, kPeer, mtu, p_hdrs, &session), OBEX_SUCCESS);
  Settle();
  return session;
}

void EngineTest::Put(tOBEX_HANDLE session, const Bytes& object, const std::u16string& name) {
  // The profile hands the object over in blocks of at most one pool-3 buffer.
  constexpr std::size_t kBlock = 60000;
  std::size_t pos = 0;
  bool first = true;
  do {
    const std::size_t n = std::min(kBlock, object.size() - pos);
    const bool last = pos + n == object.size();
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    if (first) {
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
    ASSERT_EQ(OBEX_PutReq(client_, session, last ? TRUE : FALSE, h), OBEX_SUCCESS);
    Settle();
    const Seen answer = LastClient();
    ASSERT_EQ(answer.what, "put");
    ASSERT_EQ(answer.status, OBEX_SUCCESS);
    ASSERT_EQ(answer.rsp, last ? OBEX_RSP_OK : OBEX_RSP_CONTINUE);
    pos += n;
    first = false;
  } while (pos < object.size());
}

Bytes EngineTest::Get(tOBEX_HANDLE session, const std::u16string& name) {
  Bytes body;
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags |= OBEX_HF_NAME;
  h->p_name = GkiUnicode(name);
  h->name_len = static_cast<UINT32>(name.size() + 1);
  for (int i = 0; i < 100000; ++i) {
    EXPECT_EQ(OBEX_GetReq(client_, session, TRUE, h), OBEX_SUCCESS);
    Settle();
    const Seen answer = LastClient();
    EXPECT_EQ(answer.what, "get");
    body.insert(body.end(), answer.body.begin(), answer.body.end());
    if (answer.what != "get" || answer.rsp != OBEX_RSP_CONTINUE) break;
    h = nullptr;
  }
  return body;
}

std::vector<Seen> EngineTest::ClientSeen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_client_seen;
}
std::vector<Seen> EngineTest::ServerSeen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_server_seen;
}
Seen EngineTest::LastClient() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_client_seen.empty() ? Seen{} : g_client_seen.back();
}
Seen EngineTest::LastServer() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_server_seen.empty() ? Seen{} : g_server_seen.back();
}
void EngineTest::ClearSeen() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_client_seen.clear();
  g_server_seen.clear();
}

}  // namespace tarnwell::obex_testing
