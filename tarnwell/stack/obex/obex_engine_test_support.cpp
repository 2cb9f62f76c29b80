#include "tarnwell/stack/obex/obex_engine_test_support.h"

#include <cstring>

#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/btu_layers.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/obex_auth.h"
#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/port_loopback.h"

namespace tarnwell::obex_testing {

void EngineTest::SetUp() {
  ResetProfiles();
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
      if (s.p_held_cnf != nullptr) {
        OBEX_FreeHeaders(s.p_held_cnf->p_hdrs);
        GKI_freebuf(s.p_held_cnf);
      }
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
  ASSERT_EQ(OBEX_ServerRegister(TRUE, p_target, kScn, ServerCallbacks(), &server_), OBEX_SUCCESS);
  Settle();
}

void EngineTest::RegisterClient() {
  ASSERT_EQ(OBEX_ClientRegister(TRUE, ClientCallbacks(), &client_), OBEX_SUCCESS);
}

tOBEX_HANDLE EngineTest::Connect(tOBEX_HEADERS* p_hdrs, UINT16 mtu) {
  tOBEX_HANDLE session = 0;
  EXPECT_EQ(OBEX_OpenReq(client_, kScn, kPeer, mtu, p_hdrs, &session), OBEX_SUCCESS);
  Settle();
  return session;
}

void EngineTest::Put(tOBEX_HANDLE session, const Bytes& object, const std::u16string& name) {
  // The profile hands the object over in blocks of at most one pool-3 buffer.
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kPutBlock, object.size() - pos);
    const bool last = pos + n == object.size();
    ASSERT_EQ(OBEX_PutReq(client_, session, last ? TRUE : FALSE, PutHeaders(object, pos, n, name)), OBEX_SUCCESS);
    Settle();
    const Seen answer = LastClient();
    ASSERT_EQ(answer.what, "put");
    ASSERT_EQ(answer.status, OBEX_SUCCESS);
    ASSERT_EQ(answer.rsp, last ? OBEX_RSP_OK : OBEX_RSP_CONTINUE);
    pos += n;
  } while (pos < object.size());
}

Bytes EngineTest::Get(tOBEX_HANDLE session, const std::u16string& name) {
  Bytes body;
  tOBEX_HEADERS* h = GetHeaders(name);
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

std::vector<Seen> EngineTest::ClientSeen() { return obex_testing::ClientSeen(); }
std::vector<Seen> EngineTest::ServerSeen() { return obex_testing::ServerSeen(); }
Seen EngineTest::LastClient() {
  const auto seen = ClientSeen();
  return seen.empty() ? Seen{} : seen.back();
}
Seen EngineTest::LastServer() {
  const auto seen = ServerSeen();
  return seen.empty() ? Seen{} : seen.back();
}
void EngineTest::ClearSeen() { obex_testing::ClearSeen(); }

}  // namespace tarnwell::obex_testing
