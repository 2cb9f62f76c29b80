// The OBEX engine end to end: a client session and a server over the loopback ports, on the BTU
// task.
#include <cstring>
#include <functional>

#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/obex/goep.h"
#include "tarnwell/stack/obex/obex_auth.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/obex/obex_int.h"
#include "tarnwell/stack/obex/port_loopback.h"

namespace tarnwell::obex_testing {
namespace {

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>((i * 131 + i / 251) & 0xFF);
  return b;
}

std::vector<std::string> Whats(const std::vector<Seen>& seen) {
  std::vector<std::string> out;
  for (const auto& s : seen) out.push_back(s.what);
  return out;
}

class ObexEngine : public EngineTest {};

TEST_F(ObexEngine, ApiCallsBeforeTheEngineStartsAreRefused) {
  // A fresh control block, as before the BTU task starts.
  const tOBEX_CLIENT_CB saved = obex_client_cb;
  obex_client_cb.magic = 0;
  obex_server_cb.magic = 0;
  tOBEX_HANDLE h = 0;
  static const tOBEX_CLIENT_CALLBACKS cbs{};
  EXPECT_EQ(OBEX_ClientRegister(TRUE, &cbs, &h), OBEX_ERR_NA);
  EXPECT_EQ(OBEX_ServerUnregister(1), OBEX_ERR_NA);
  obex_client_cb = saved;
  obex_client_cb.magic = OBEX_MAGIC;
  obex_server_cb.magic = OBEX_MAGIC;
}

TEST_F(ObexEngine, ConnectPutGetSetpathDisconnect) {
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE session = Connect(nullptr, 32768);
  ASSERT_EQ(LastClient().what, "open");
  EXPECT_EQ(LastClient().status, OBEX_SUCCESS);
  EXPECT_EQ(LastClient().mtu, OBEX_MAX_PACKET_LEN);
  // The server learns the maximum packet length the client announced, not its own.
  EXPECT_EQ(LastServer().what, "ind:open");
  EXPECT_EQ(LastServer().mtu, 32768);

  const Bytes object = Pattern(1 << 20);
  Put(session, object, u"big.bin");
  EXPECT_EQ(ServerReceived(), object);

  Script().get_object = object;
  EXPECT_EQ(Get(session, u"big.bin"), object);

  Script().get_object.clear();
  EXPECT_TRUE(Get(session, u"empty.bin").empty());
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);

  // A final PUT with an empty End of Body creates; one without a body deletes.
  Put(session, Bytes{}, u"empty.bin");
  EXPECT_EQ(LastServer().what, "ind:create");
  tOBEX_HEADERS* del = OBEX_AllocHeaders();
  del->flags |= OBEX_HF_NAME;
  del->p_name = GkiUnicode(u"old.txt");
  del->name_len = 8;
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, del), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastServer().what, "ind:delete");
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);

  tOBEX_HEADERS* path = OBEX_AllocHeaders();
  path->flags |= OBEX_HF_NAME;
  path->p_name = GkiUnicode(u"docs");
  path->name_len = 5;
  ASSERT_EQ(OBEX_SetpathReq(client_, session, FALSE, TRUE, path), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastServer().what, "ind:setpath");
  EXPECT_EQ(LastServer().name, u"docs");
  EXPECT_EQ(LastServer().final, 2);  // create allowed, no backup
  EXPECT_EQ(LastClient().what, "setpath");
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);

  ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastServer().what, "ind:close");
  EXPECT_EQ(LastClient().what, "close");
  EXPECT_EQ(LastClient().status, OBEX_SUCCESS);
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);
  // The session is gone: its handle is stale.
  EXPECT_EQ(OBEX_PutReq(client_, session, TRUE, nullptr), OBEX_ERR_CLOSED);
}

// A body split at packet sizes around the header boundaries reassembles on the other side.
TEST_F(ObexEngine, PutAndGetThroughSmallPacketsAndShortWrites) {
  struct Case {
    UINT16 mtu;
    UINT32 window;
  };
  const Case cases[] = {{255, 0}, {256, 0}, {4096, 0}, {63999, 0}, {64000, 0}, {255, 100}, {4096, 1000}, {64000, 7}};
  RegisterServer();
  RegisterClient();
  const Bytes object = Pattern(150001);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mtu " << c.mtu << " window " << c.window);
    port_loopback::SetWindow(c.window);
    ServerReceived().clear();
    const tOBEX_HANDLE session = Connect(nullptr, c.mtu);
    ASSERT_EQ(LastClient().what, "open");
    Put(session, object, u"a");
    EXPECT_EQ(ServerReceived(), object);
    Script().get_object = object;
    EXPECT_EQ(Get(session, u"a"), object);
    ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(LastClient().what, "close");
  }
}

TEST_F(ObexEngine, AbortInEachState) {
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE session = Connect();

  // Nothing open: answered at once, nothing sent.
  ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().what, "abort");
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);
  EXPECT_NE(LastServer().what, "ind:abort");

  // Between the packets of a PUT: the ABORT goes to the server, which confirms it.
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags |= OBEX_HF_BODY;
  h->p_body = GkiBytes(Pattern(1000));
  h->body_len = 1000;
  ASSERT_EQ(OBEX_PutReq(client_, session, FALSE, h), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_CONTINUE);
  ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastServer().what, "ind:abort");
  EXPECT_EQ(LastClient().what, "abort");
  EXPECT_EQ(LastClient().status, OBEX_SUCCESS);

  // The session goes on.
  Put(session, Pattern(10), u"after");

  // While a request is outstanding the session ends at once.
  Script().answer = false;
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(OBEX_PutReq(client_, session, TRUE, nullptr), OBEX_ERR_NA);  // the previous is unanswered
  ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().what, "close");
  EXPECT_EQ(LastClient().status, OBEX_ERR_CLOSED);
  // The server hears the link go.
  EXPECT_EQ(LastServer().what, "ind:close");
}

TEST_F(ObexEngine, ServerAbortsAnIndicatedPutAndDropsTheLateConfirm) {
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE session = Connect();
  Script().answer = false;
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags |= OBEX_HF_BODY;
  h->p_body = GkiBytes(Pattern(10));
  h->body_len = 10;
  ASSERT_EQ(OBEX_PutReq(client_, session, FALSE, h), OBEX_SUCCESS);
  Settle();
  const tOBEX_HANDLE server_session = LastServer().session;
  // A raw ABORT from the peer while the PUT is indicated: the client engine would close, so the
  // test's peer sends it through the client's port directly.
  const PORT_HANDLE port = OBEX_GetClientPortHandle(client_, session);
  ASSERT_NE(port, 0);
  // Without a connection id (the session has none).
  const BYTE abort_pkt[] = {0xFF, 0x00, 0x03};
  UINT16 written = 0;
  ASSERT_EQ(PORT_WriteData(port, abort_pkt, 3, &written), PORT_SUCCESS);
  Settle();
  EXPECT_EQ(LastServer().what, "ind:abort");
  EXPECT_EQ(OBEX_PutCnf(server_, server_session, 0, 0, nullptr), OBEX_SUCCESS);  // dropped on the BTU task
  EXPECT_EQ(OBEX_AbortCnf(server_, server_session, 0, OBEX_RSP_OK, nullptr), OBEX_SUCCESS);
  Settle();
  // The client received the ABORT's answer while it waited for the PUT's: a success to a
  // non-final PUT ends its session.
  EXPECT_EQ(LastClient().what, "close");
  EXPECT_EQ(LastClient().status, OBEX_ERROR);
}

TEST_F(ObexEngine, RefusedConnectEndsTheSessionAndFreesTheServerSlot) {
  RegisterServer();
  RegisterClient();
  Script().open_rsp = OBEX_RSP_FORBIDDEN;
  Connect();
  EXPECT_EQ(Whats(ClientSeen()), std::vector<std::string>{"close"});
  EXPECT_EQ(LastClient().status, OBEX_FAIL);
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_FORBIDDEN);
  EXPECT_EQ(obex_server_cb.session_count, 0u);
}

TEST_F(ObexEngine, ConnectRefusedByResponseCodeAloneIsRefused) {
  RegisterServer();
  RegisterClient();
  Script().open_rsp = OBEX_RSP_FORBIDDEN;
  Script().open_status_zero = true;
  Connect();
  EXPECT_EQ(LastClient().what, "close");
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_FORBIDDEN);
  // No session stays connected on the server for the refused peer.
  EXPECT_EQ(obex_server_cb.session_count, 0u);
}

TEST_F(ObexEngine, GoepGetByNameAndType) {
  RegisterServer();
  RegisterClient();
  tOBEX_HANDLE session = 0;
  ASSERT_EQ(GOEP_OpenReq(client_, &session, kScn, kPeer, nullptr), OBEX_SUCCESS);
  Settle();
  ASSERT_EQ(LastClient().what, "open");
  Script().get_object = Pattern(5);
  ASSERT_EQ(GOEP_GetReq(client_, session, GkiUnicode(u"file"), reinterpret_cast<char*>(GkiText("text/plain")), TRUE,
                        nullptr),
            OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastServer().name, u"file");
  EXPECT_EQ(LastClient().body, Pattern(5));
  // A stale handle is refused by the OBEX call underneath.
  EXPECT_EQ(GOEP_GetReq(client_ + 0x10000, session, nullptr, nullptr, TRUE, nullptr), OBEX_ERR_UNK_APP);
}

TEST_F(ObexEngine, GoepGetCnfSendsABodyFilledWithRoomInFront) {
  RegisterServer();
  RegisterClient();
  const struct {
    const char* what;
    UINT16 mtu;
    std::size_t len;
    std::size_t answers;  // responses the body takes
  } cases[] = {
      {"one packet", 64000, 20000, 1},
      {"split over packets", 1024, 2500, 3},
      {"no bytes: an empty End of Body, the buffer freed", 1024, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tOBEX_HANDLE session = Connect(nullptr, c.mtu);
    Script().answer = false;  // the test confirms the GET
    ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, nullptr), OBEX_SUCCESS);
    Settle();
    ASSERT_EQ(LastServer().what, "ind:get");
    const Bytes object = Pattern(c.len);
    BYTE* p_buf = OBEX_AllocBodyBuf(c.len == 0 ? 1 : static_cast<UINT32>(c.len));
    ASSERT_NE(p_buf, nullptr);
    if (c.len > 0) std::memcpy(p_buf + OBEX_BODY_HEADROOM, object.data(), c.len);
    ASSERT_EQ(GOEP_GetCnf(server_, LastServer().session, p_buf, static_cast<UINT32>(c.len), TRUE, OBEX_RSP_OK, nullptr),
              OBEX_SUCCESS);
    Settle();
    Bytes got = LastClient().body;
    std::size_t answers = 1;
    while (LastClient().rsp == OBEX_RSP_CONTINUE && answers < 10) {
      ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, nullptr), OBEX_SUCCESS);
      Settle();
      const Bytes more = LastClient().body;
      got.insert(got.end(), more.begin(), more.end());
      ++answers;
    }
    EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);
    EXPECT_EQ(got, object);
    EXPECT_EQ(answers, c.answers);
    Script().answer = true;
    ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
  }
}

TEST_F(ObexEngine, AuthenticationWithRightAndWrongPassword) {
  RegisterServer();
  RegisterClient();
  Script().password = "sesame";
  struct Case {
    const char* password;
    tOBEX_STATUS status;
    const char* last;
  };
  for (const Case& c : {Case{"sesame", OBEX_SUCCESS, "open"}, Case{"wrong", OBEX_FAIL, "close"}}) {
    SCOPED_TRACE(c.password);
    ClearSeen();
    const tOBEX_HANDLE session = Connect();
    const Seen challenge = LastClient();
    ASSERT_EQ(challenge.what, "open");
    EXPECT_EQ(challenge.status, OBEX_FAIL);
    EXPECT_EQ(challenge.rsp, OBEX_RSP_UNAUTHORIZED);
    ASSERT_TRUE(challenge.challenge);
    ASSERT_EQ(challenge.nonce.size(), 16u);
    BYTE digest[16];
    obex_auth_digest(challenge.nonce.data(), reinterpret_cast<const BYTE*>(c.password),
                     static_cast<UINT32>(std::strlen(c.password)), digest);
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_AUTH_RESPONSE;
    h->auth_response_count = 1;
    h->auth_response[0] = tOBEX_TRIPLET{OBEX_AUTH_TAG_DIGEST, 16, GkiBytes(Bytes(digest, digest + 16))};
    ASSERT_EQ(OBEX_ReOpenReq(client_, session, kScn, kPeer, 65535, h), OBEX_SUCCESS);
    Settle();
    EXPECT_TRUE(LastServer().auth_response);
    EXPECT_EQ(LastClient().what, c.last);
    EXPECT_EQ(LastClient().status, c.status);
    if (c.status == OBEX_SUCCESS) {
      ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
      Settle();
    } else {
      EXPECT_EQ(LastClient().rsp, OBEX_RSP_FORBIDDEN);
    }
  }
}

TEST_F(ObexEngine, PeerVanishingMidTransferEndsBothSessions) {
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE session = Connect();
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags |= OBEX_HF_BODY;
  h->p_body = GkiBytes(Pattern(100));
  h->body_len = 100;
  ASSERT_EQ(OBEX_PutReq(client_, session, FALSE, h), OBEX_SUCCESS);
  Settle();
  port_loopback::DropLink(OBEX_GetClientPortHandle(client_, session));
  Settle();
  EXPECT_EQ(LastClient().what, "close");
  EXPECT_EQ(LastClient().status, OBEX_ERR_CLOSED);
  EXPECT_EQ(LastServer().what, "ind:close");
  EXPECT_EQ(obex_server_cb.session_count, 0u);
  // The server listens again: a new client connects.
  Connect();
  EXPECT_EQ(LastClient().status, OBEX_SUCCESS);
}

TEST_F(ObexEngine, UnansweredRequestTimesOut) {
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE session = Connect();
  ASSERT_EQ(OBEX_SetClientWriteTimeout(client_, session, 3601), OBEX_ERR_PARAM);
  ASSERT_EQ(OBEX_SetClientWriteTimeout(client_, session, 5), OBEX_SUCCESS);
  Script().answer = false;
  ASSERT_EQ(OBEX_GetReq(client_, session, TRUE, nullptr), OBEX_SUCCESS);
  Settle();
  Advance(4);
  EXPECT_EQ(LastClient().what, "open");
  Advance(1);
  EXPECT_EQ(LastClient().what, "close");
  EXPECT_EQ(LastClient().status, OBEX_ERR_TIMEOUT);
}

TEST_F(ObexEngine, IdleServerSessionTimesOutAndTheLinkIsReset) {
  RegisterServer();
  RegisterClient();
  Connect();
  const tOBEX_HANDLE server_session = LastServer().session;
  EXPECT_EQ(OBEX_SetServerTimeouts(server_, server_session, 3601, 0), OBEX_ERR_PARAM);
  ASSERT_EQ(OBEX_SetServerTimeouts(server_, server_session, 0, 30), OBEX_SUCCESS);
  // The idle time-out counts from the next response.
  ASSERT_EQ(OBEX_SetpathReq(client_, LastClient().session, TRUE, FALSE, nullptr), OBEX_SUCCESS);
  Settle();
  Advance(29);
  EXPECT_EQ(LastServer().what, "ind:setpath");
  Advance(1);
  EXPECT_EQ(LastServer().what, "ind:close");
  EXPECT_EQ(LastClient().what, "close");
  EXPECT_EQ(LastClient().status, OBEX_ERR_CLOSED);
}

TEST_F(ObexEngine, StaleHandlesAreRefused) {
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE first = Connect();
  ASSERT_EQ(OBEX_CloseReq(client_, first, nullptr), OBEX_SUCCESS);
  Settle();
  const tOBEX_HANDLE second = Connect();
  EXPECT_EQ(obex_handle_index(first), obex_handle_index(second));
  EXPECT_NE(first, second);
  EXPECT_EQ(OBEX_GetReq(client_, first, TRUE, nullptr), OBEX_ERR_CLOSED);
  EXPECT_EQ(OBEX_GetReq(client_ + 0x10000, second, TRUE, nullptr), OBEX_ERR_UNK_APP);
  EXPECT_EQ(OBEX_OpenCnf(server_ + 0x10000, 1, 0, 0, 0, nullptr), OBEX_ERR_UNK_APP);
  // Closing what is already gone succeeds.
  EXPECT_EQ(OBEX_CloseCnf(server_, 0x00010008, 0, 0, nullptr), OBEX_SUCCESS);
}

// A refused confirm frees the header set it was given, as an accepted one hands it on: the pool
// counts come back, also for a confirm that comes after its session closed.
TEST_F(ObexEngine, RefusedConfirmsFreeTheirHeaders) {
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE first = Connect();
  const tOBEX_HANDLE closed = LastServer().session;
  ASSERT_EQ(OBEX_CloseReq(client_, first, nullptr), OBEX_SUCCESS);
  Settle();
  ASSERT_EQ(LastServer().what, "ind:close");
  Connect();
  const tOBEX_HANDLE live = LastServer().session;
  ASSERT_EQ(LastServer().what, "ind:open");
  ASSERT_NE(live, closed);
  const tOBEX_HANDLE stale_server = server_ + 0x10000;
  const tOBEX_HANDLE bad_index_server = (server_ & 0xFFFF0000) | static_cast<tOBEX_HANDLE>(OBEX_MAX_SERVERS);
  struct Case {
    const char* what;
    tOBEX_STATUS (*call)(tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h);
    tOBEX_HANDLE server;
    tOBEX_HANDLE session;
    tOBEX_STATUS status;
  };
  const auto put = [](tOBEX_HANDLE sv, tOBEX_HANDLE s, tOBEX_HEADERS* h) { return OBEX_PutCnf(sv, s, 0, 0, h); };
  const auto get = [](tOBEX_HANDLE sv, tOBEX_HANDLE s, tOBEX_HEADERS* h) { return OBEX_GetCnf(sv, s, 0, 0, 1, h); };
  const auto close = [](tOBEX_HANDLE sv, tOBEX_HANDLE s, tOBEX_HEADERS* h) { return OBEX_CloseCnf(sv, s, 0, 0, h); };
  const Case cases[] = {
      {"bad server index", put, bad_index_server, live, OBEX_ERR_UNK_APP},
      {"stale server", get, stale_server, live, OBEX_ERR_UNK_APP},
      {"bad session index", put, server_, 0x00010000u | static_cast<tOBEX_HANDLE>(OBEX_MAX_SERVER_SESSIONS), OBEX_ERR_CLOSED},
      {"session closed", get, server_, closed, OBEX_ERR_CLOSED},
      {"no indication outstanding", put, server_, live, OBEX_ERR_NA},
      {"close of a stale server", close, stale_server, live, OBEX_SUCCESS},
      {"close of a closed session", close, server_, closed, OBEX_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> before = PoolsInUse();
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags |= OBEX_HF_END_OF_BODY;
    h->p_body = GkiBytes(Pattern(60000));
    h->body_len = 60000;
    EXPECT_EQ(c.call(c.server, c.session, h), c.status);
    Settle();
    EXPECT_EQ(PoolsInUse(), before);
  }
  // The live session goes on.
  Put(LastClient().session, Pattern(10), u"after");
}

// A request whose indication the server did not register is answered NOT IMPLEMENTED by the
// engine, and the session goes on.
TEST_F(ObexEngine, RequestWithoutItsCallbackIsNotImplemented) {
  static const tOBEX_SERVER_CALLBACKS cbs = [] {
    tOBEX_SERVER_CALLBACKS c{};
    c.open_ind_cb = [](tOBEX_HANDLE server, tOBEX_HANDLE session, UINT16 mtu, tOBEX_HEADERS* h) -> UINT32 {
      OBEX_FreeHeaders(h);
      OBEX_OpenCnf(server, session, 0, OBEX_RSP_OK, mtu, nullptr);
      return 0;
    };
    c.close_ind_cb = [](tOBEX_HANDLE server, tOBEX_HANDLE session, tOBEX_HEADERS* h) -> UINT32 {
      OBEX_FreeHeaders(h);
      OBEX_CloseCnf(server, session, 0, OBEX_RSP_OK, nullptr);
      return 0;
    };
    return c;
  }();
  ASSERT_EQ(OBEX_ServerRegister(TRUE, nullptr, kScn, &cbs, &server_), OBEX_SUCCESS);
  Settle();
  RegisterClient();
  const tOBEX_HANDLE session = Connect();
  ASSERT_EQ(LastClient().status, OBEX_SUCCESS);
  struct Case {
    const char* what;
    std::function<tOBEX_STATUS()> request;
  };
  const Case cases[] = {
      {"put", [&] { return OBEX_PutReq(client_, session, TRUE, PutHeaders(Pattern(10), 0, 10, u"a")); }},
      {"put", [&] { return OBEX_PutReq(client_, session, FALSE, PutHeaders(Pattern(10), 0, 5, u"a")); }},
      {"put", [&] { return OBEX_PutReq(client_, session, TRUE, GetHeaders(u"delete me")); }},
      {"put", [&] { return OBEX_PutReq(client_, session, TRUE, PutHeaders(Bytes{}, 0, 0, u"create me")); }},
      {"get", [&] { return OBEX_GetReq(client_, session, TRUE, GetHeaders(u"a")); }},
      {"setpath", [&] { return OBEX_SetpathReq(client_, session, FALSE, TRUE, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.request(), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(LastClient().what, c.what);
    EXPECT_EQ(LastClient().status, OBEX_FAIL);
    EXPECT_EQ(LastClient().rsp, OBEX_RSP_NOT_IMPLEMENTED);
  }
  ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(LastClient().what, "close");
  EXPECT_EQ(LastClient().rsp, OBEX_RSP_OK);
}

TEST_F(ObexEngine, ApplicationHeadersTheEngineAddsItselfAreRefused) {
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE session = Connect();
  struct Case {
    const char* what;
    UINT32 flags;
  };
  for (const Case& c : {Case{"connection id", OBEX_HF_CONNECTION_ID}, Case{"4-byte time", OBEX_HF_TIME4},
                        Case{"body and end of body", OBEX_HF_BODY | OBEX_HF_END_OF_BODY},
                        Case{"unknown flag", 1u << 20}}) {
    SCOPED_TRACE(c.what);
    tOBEX_HEADERS* h = OBEX_AllocHeaders();
    h->flags = c.flags;
    EXPECT_EQ(OBEX_PutReq(client_, session, TRUE, h), OBEX_ERR_HEADER);
  }
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags = OBEX_HF_NAME;
  h->p_name = GkiUnicode(u"x", false);
  h->name_len = 1;
  EXPECT_EQ(OBEX_PutReq(client_, session, TRUE, h), OBEX_ERR_HEADER);
  // The session is still ready.
  Put(session, Pattern(3), u"ok");
}

TEST_F(ObexEngine, SessionAssignmentKeepsOneSpareListeningPort) {
  RegisterServer();
  RegisterClient();
  tOBEX_HANDLE second_client = 0;
  static const tOBEX_CLIENT_CALLBACKS cbs = [] {
    tOBEX_CLIENT_CALLBACKS c{};
    c.open_rsp_cb = [](tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_STATUS, tOBEX_RSP_CODE, UINT16, tOBEX_HEADERS* h) -> UINT32 {
      OBEX_FreeHeaders(h);
      return 0;
    };
    c.close_rsp_cb = [](tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_STATUS, tOBEX_RSP_CODE, tOBEX_HEADERS* h) -> UINT32 {
      OBEX_FreeHeaders(h);
      return 0;
    };
    return c;
  }();
  ASSERT_EQ(OBEX_ClientRegister(TRUE, &cbs, &second_client), OBEX_SUCCESS);
  EXPECT_EQ(obex_server_cb.servers[obex_handle_index(server_)].port_count, 1);
  // Nine sessions from two clients, each to a peer address of its own (one link each).
  std::vector<tOBEX_HANDLE> sessions;
  for (int i = 0; i < 9; ++i) {
    BYTE addr[6] = {1, 2, 3, 4, 5, static_cast<BYTE>(i)};
    tOBEX_HANDLE s = 0;
    const tOBEX_HANDLE c = i < 5 ? client_ : second_client;
    ASSERT_EQ(OBEX_OpenReq(c, kScn, addr, 1000, nullptr, &s), OBEX_SUCCESS);
    Settle();
    sessions.push_back(s);
    EXPECT_EQ(obex_server_cb.servers[obex_handle_index(server_)].session_count, static_cast<UINT32>(i + 1));
    EXPECT_EQ(obex_server_cb.servers[obex_handle_index(server_)].port_count, std::min(i + 2, 9));
  }
  // A sixth session of one client is refused by the client API.
  BYTE addr[6] = {9, 9, 9, 9, 9, 9};
  tOBEX_HANDLE extra = 0;
  EXPECT_EQ(OBEX_OpenReq(client_, kScn, addr, 1000, nullptr, &extra), OBEX_ERR_RESOURCES);
  // A tenth peer finds no listening port.
  ASSERT_EQ(OBEX_OpenReq(second_client, kScn, addr, 1000, nullptr, &extra), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(obex_server_cb.servers[obex_handle_index(server_)].session_count, 9u);
  // Closing one leaves one spare port again.
  ASSERT_EQ(OBEX_CloseReq(client_, sessions[0], nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(obex_server_cb.servers[obex_handle_index(server_)].session_count, 8u);
  EXPECT_EQ(obex_server_cb.servers[obex_handle_index(server_)].port_count, 9);
  for (std::size_t i = 1; i < sessions.size(); ++i) {
    ASSERT_EQ(OBEX_CloseReq(i < 5 ? client_ : second_client, sessions[i], nullptr), OBEX_SUCCESS);
    Settle();
  }
  EXPECT_EQ(obex_server_cb.servers[obex_handle_index(server_)].session_count, 0u);
  EXPECT_EQ(obex_server_cb.servers[obex_handle_index(server_)].port_count, 1);
}

TEST_F(ObexEngine, ServerRegistrationLimits) {
  static const tOBEX_SERVER_CALLBACKS cbs = [] {
    tOBEX_SERVER_CALLBACKS c{};
    c.open_ind_cb = [](tOBEX_HANDLE, tOBEX_HANDLE, UINT16, tOBEX_HEADERS*) -> UINT32 { return 0; };
    c.close_ind_cb = [](tOBEX_HANDLE, tOBEX_HANDLE, tOBEX_HEADERS*) -> UINT32 { return 0; };
    return c;
  }();
  tOBEX_SERVER_CALLBACKS no_close = cbs;
  no_close.close_ind_cb = nullptr;
  tOBEX_HANDLE h = 0;
  EXPECT_EQ(OBEX_ServerRegister(TRUE, nullptr, 1, &no_close, &h), OBEX_ERR_PARAM);
  std::vector<tOBEX_HANDLE> servers;
  for (UINT8 scn = 1; scn <= 10; ++scn) {
    ASSERT_EQ(OBEX_ServerRegister(TRUE, nullptr, scn, &cbs, &h), OBEX_SUCCESS);
    servers.push_back(h);
  }
  EXPECT_EQ(OBEX_ServerRegister(TRUE, nullptr, 11, &cbs, &h), OBEX_ERR_RESOURCES);
  Settle();
  ASSERT_EQ(OBEX_ServerUnregister(servers.back()), OBEX_SUCCESS);
  servers.pop_back();
  Settle();
  // A channel stays taken while its server lives.
  EXPECT_EQ(OBEX_ServerRegister(TRUE, nullptr, 5, &cbs, &h), OBEX_ERR_DUP_SERVER);
  // The BTU task lets the channel go: until it has, a new registration on it is refused; once it
  // has, one succeeds, and the old handle is stale.
  const tOBEX_HANDLE gone = servers[0];
  ASSERT_EQ(OBEX_ServerUnregister(gone), OBEX_SUCCESS);
  const tOBEX_STATUS meanwhile = OBEX_ServerRegister(TRUE, nullptr, 1, &cbs, &h);
  EXPECT_TRUE(meanwhile == OBEX_ERR_DUP_SERVER || meanwhile == OBEX_SUCCESS) << int(meanwhile);
  Settle();
  if (meanwhile != OBEX_SUCCESS) {
    ASSERT_EQ(OBEX_ServerRegister(TRUE, nullptr, 1, &cbs, &h), OBEX_SUCCESS);
  }
  servers[0] = h;
  EXPECT_EQ(OBEX_ServerUnregister(gone), OBEX_ERR_UNK_APP);
  Settle();
  for (tOBEX_HANDLE s : servers) ASSERT_EQ(OBEX_ServerUnregister(s), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(obex_server_cb.server_count, 0);
  EXPECT_EQ(port_loopback::OpenPorts(), 0);
}

}  // namespace
}  // namespace tarnwell::obex_testing

namespace tarnwell::obex_testing {
namespace {

// A peer that speaks raw bytes through a port of its own.
class RawPeer {
 public:
  explicit RawPeer(UINT8 scn) { EXPECT_EQ(RFCOMM_CreateConnection(0x0008, scn, FALSE, 0, kPeer, &handle_, nullptr), 0); }
  ~RawPeer() {
    if (handle_ != 0) RFCOMM_RemoveConnection(handle_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  void Send(const Bytes& bytes) {
    if (bytes.empty()) return;
    UINT16 written = 0;
    EXPECT_EQ(PORT_WriteData(handle_, bytes.data(), static_cast<UINT16>(bytes.size()), &written), PORT_SUCCESS);
    EXPECT_EQ(written, bytes.size());
  }
  Bytes Received() {
    Bytes out(70000);
    UINT16 n = 0;
    PORT_ReadData(handle_, out.data(), static_cast<UINT16>(out.size() - 1), &n);
    out.resize(n);
    return out;
  }
  PORT_HANDLE handle() const { return handle_; }

 private:
  PORT_HANDLE handle_ = 0;
};

const Bytes kConnect = {0x80, 0x00, 0x07, 0x10, 0x00, 0x10, 0x00};

// The response codes (first bytes) of the packets in a byte stream.
std::vector<int> Codes(const Bytes& stream) {
  std::vector<int> codes;
  for (std::size_t pos = 0; pos + 3 <= stream.size();) {
    codes.push_back(stream[pos]);
    const std::size_t len = (stream[pos + 1] << 8) | stream[pos + 2];
    if (len < 3) break;
    pos += len;
  }
  return codes;
}

TEST_F(ObexEngine, BadInputFromAPeerIsAnsweredOrDropped) {
  struct Case {
    const char* what;
    Bytes after_connect;         // sent once connected (empty: the CONNECT itself is the case)
    Bytes before_connect;        // sent before the CONNECT
    std::vector<int> responses;  // response codes read back, the CONNECT's first
    int opens;
  };
  const Case cases[] = {
      {"garbage before a CONNECT is skipped", {}, {0x00, 0x13, 0x37, 0x7F}, {0xA0}, 1},
      {"a length of 4 is never a packet", {}, {0x80, 0x00, 0x04}, {0xA0}, 1},
      {"an unknown opcode is dropped", {0x86, 0x00, 0x06, 0xC0, 0x00, 0x00}, {}, {0xA0}, 1},
      {"a header longer than its packet drops the packet", {0x82, 0x00, 0x08, 0x48, 0x00, 0x40, 0x01, 0x02}, {},
       {0xA0}, 1},
      {"a truncated header drops the packet", {0x82, 0x00, 0x05, 0x48, 0x00}, {}, {0xA0}, 1},
      {"a second CONNECT is refused, the session goes on", kConnect, {}, {0xA0, 0xD3}, 1},
      {"a CONNECT with a connection id is a bad request", {}, {0x80, 0x00, 0x0C, 0x10, 0x00, 0x10, 0x00, 0xCB, 0, 0, 0, 1},
       {0xC0, 0xA0}, 1},
  };
  RegisterServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearSeen();
    {
      RawPeer peer(kScn);
      Bytes first = c.before_connect;
      first.insert(first.end(), kConnect.begin(), kConnect.end());
      peer.Send(first);
      Settle();
      peer.Send(c.after_connect);
      Settle();
      EXPECT_EQ(Codes(peer.Received()), c.responses);
      // The session lives on (bytes after a bad packet may still be taken for the start of one).
      EXPECT_EQ(obex_server_cb.session_count, 1u);
      int opens = 0;
      for (const auto& s : ServerSeen()) opens += s.what == "ind:open";
      EXPECT_EQ(opens, c.opens);
    }
    Settle();
    EXPECT_EQ(obex_server_cb.session_count, 0u);
  }
}

// When a session ends the server gives back a listening port it no longer needs; a port whose
// peer has connected but not yet sent its CONNECT is not spare, and its peer is served.
TEST_F(ObexEngine, ASessionsEndKeepsAPeerThatHasConnectedButNotYetSpoken) {
  RegisterServer();
  RegisterClient();
  tOBEX_HANDLE session = 0;
  ASSERT_EQ(OBEX_OpenReq(client_, kScn, kPeer, 1000, nullptr, &session), OBEX_SUCCESS);
  Settle();
  ASSERT_EQ(LastClient().what, "open");
  const tOBEX_SERVER& sv = obex_server_cb.servers[obex_handle_index(server_)];
  ASSERT_EQ(sv.port_count, 2);
  RawPeer peer(kScn);  // takes the spare port
  Settle();
  ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  EXPECT_EQ(sv.session_count, 0u);
  peer.Send(kConnect);
  Settle();
  EXPECT_EQ(Codes(peer.Received()), (std::vector<int>{0xA0}));
  EXPECT_EQ(sv.session_count, 1u);
}

TEST_F(ObexEngine, RequestsWithoutASessionAreAnsweredServiceUnavailable) {
  RegisterServer();
  RawPeer peer(kScn);
  peer.Send({0x82, 0x00, 0x03, 0x83, 0x00, 0x08, 0xCB, 0x00, 0x00, 0x00, 0x07});
  Settle();
  const Bytes got = peer.Received();
  EXPECT_EQ(Codes(got), (std::vector<int>{0xD3, 0xD3}));
  // The answer to a request with a connection id carries the same id.
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(Bytes(got.begin() + 6, got.end()), (Bytes{0xCB, 0x00, 0x00, 0x00, 0x07}));
}

TEST_F(ObexEngine, BadResponsesFromAServerEndTheClientSession) {
  RegisterClient();
  // The test's server: a listening port of its own on another channel.
  PORT_HANDLE listener = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(0x0008, 9, TRUE, 0, kPeer, &listener, nullptr), 0);
  tOBEX_HANDLE session = 0;
  ASSERT_EQ(OBEX_OpenReq(client_, 9, kPeer, 1000, nullptr, &session), OBEX_SUCCESS);
  Settle();
  auto answer = [&](const Bytes& bytes) {
    Bytes in(100);
    UINT16 n = 0;
    PORT_ReadData(listener, in.data(), 100, &n);
    UINT16 written = 0;
    PORT_WriteData(listener, bytes.data(), static_cast<UINT16>(bytes.size()), &written);
    Settle();
  };
  // Garbage, then a CONNECT response announcing a tiny packet size (raised to the minimum).
  answer({0x01, 0x02, 0xA0, 0x00, 0x07, 0x10, 0x00, 0x00, 0x10});
  ASSERT_EQ(LastClient().what, "open");
  EXPECT_EQ(LastClient().status, OBEX_SUCCESS);
  EXPECT_EQ(LastClient().mtu, OBEX_MIN_PACKET_LEN);
  // A success to a PUT that was not final breaks the protocol.
  ASSERT_EQ(OBEX_PutReq(client_, session, FALSE, nullptr), OBEX_SUCCESS);
  Settle();
  answer({0xA0, 0x00, 0x03});
  EXPECT_EQ(LastClient().what, "close");
  EXPECT_EQ(LastClient().status, OBEX_ERROR);
  RFCOMM_RemoveConnection(listener);
  Settle();
}

// A peer withholds its credits during a GET's answer; meanwhile it sends a request, or the server
// application closes the session. The peer hears the rest of the answer first, then the answer to
// what came meanwhile, and nothing else.
TEST_F(ObexEngine, WhatComesWhileAResponseIsPartlySentWaitsForItsRest) {
  struct Case {
    const char* what;
    Bytes request;  // empty: the application closes the session
    std::vector<int> then;
    const char* indication;
    UINT32 sessions_after;
  };
  const Case cases[] = {
      {"ABORT", {0xFF, 0x00, 0x03}, {0xA0}, "ind:abort", 1},
      {"DISCONNECT", {0x81, 0x00, 0x03}, {0xA0}, "ind:close", 0},
      {"a PUT breaks the protocol", {0x02, 0x00, 0x03}, {0xC0}, "ind:close", 0},
      {"a GET breaks the protocol", {0x83, 0x00, 0x03}, {0xC0}, "ind:close", 0},
      {"a request for another connection is dropped", {0x83, 0x00, 0x08, 0xCB, 0x00, 0x00, 0x00, 0x09}, {},
       "ind:get", 1},
      {"the application closes", {}, {0xA0}, "ind:get", 0},
  };
  // GET "a": the answer is one packet of 3011 bytes (Length and End of Body).
  const Bytes get = {0x83, 0x00, 0x0A, 0x01, 0x00, 0x07, 0x00, 0x61, 0x00, 0x00};
  const Bytes object = Pattern(3000);
  const std::size_t answer_len = 3011;
  RegisterServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      RawPeer peer(kScn);
      peer.Send(kConnect);
      Settle();
      ASSERT_EQ(Codes(peer.Received()), std::vector<int>{0xA0});
      ClearSeen();
      Script().get_object = object;
      port_loopback::WithholdCredits(peer.handle(), 1000);
      peer.Send(get);
      Settle();
      Bytes stream = peer.Received();
      ASSERT_EQ(stream.size(), 1000u);
      ASSERT_EQ(LastServer().what, "ind:get");
      // What comes meanwhile, then the credits.
      if (c.request.empty())
        EXPECT_EQ(OBEX_CloseCnf(server_, LastServer().session, 0, OBEX_RSP_OK, nullptr), OBEX_SUCCESS);
      else
        peer.Send(c.request);
      port_loopback::ReleaseCredits(peer.handle());
      for (Bytes more; Settle(), !(more = peer.Received()).empty();) stream.insert(stream.end(), more.begin(), more.end());
      std::vector<int> codes = {0xA0};
      codes.insert(codes.end(), c.then.begin(), c.then.end());
      EXPECT_EQ(Codes(stream), codes);
      // Nothing but those packets: no byte from elsewhere.
      EXPECT_EQ(stream.size(), answer_len + 3 * c.then.size());
      if (stream.size() >= answer_len) {
        EXPECT_EQ(Bytes(stream.begin() + (answer_len - object.size()), stream.begin() + answer_len), object);
      }
      EXPECT_EQ(LastServer().what, c.indication);
      EXPECT_EQ(obex_server_cb.session_count, c.sessions_after);
    }
    Settle();
    EXPECT_EQ(obex_server_cb.session_count, 0u);
  }
}

}  // namespace
}  // namespace tarnwell::obex_testing
