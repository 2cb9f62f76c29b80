#include "tarnwell/stack/obex/obex_test_support.h"

#include <cstdio>
#include <cstring>

#include "platform/kernel/debug_output.h"
#include "platform/registry/registry.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/gki_testing.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell::obex_testing {

void GkiTest::SetUp() {
  GKI_init();
  gki::testing::ClearErrorLog();
}

void GkiTest::TearDown() {
  EXPECT_EQ(PoolsInUse(), std::vector<int>(GKI_NUM_POOLS, 0)) << "GKI buffers left allocated";
  EXPECT_EQ(GKI_get_error_log().count, 0) << "GKI faults logged";
  GKI_shutdown();
}

void TraceCapture::Start(UINT8 obex_level) {
  trace::testing::Reset();
  DWORD on = 1;
  ASSERT_EQ(
      SHSetValueA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", "TarnwellTrace", REG_DWORD, &on, sizeof on),
      ERROR_SUCCESS);
  TraceInit();
  SetTraceLevel(TRACE_MODULE_OBEX, obex_level);
  platform::kernel::SetDebugOutputEcho(false);
  platform::kernel::ClearDebugOutput();
}

void TraceCapture::Stop() {
  trace::testing::Reset();
  platform::kernel::SetDebugOutputEcho(true);
}

std::vector<std::string> TraceCapture::Lines() {
  std::vector<std::string> lines = platform::kernel::DebugOutput();
  for (std::string& l : lines)
    while (!l.empty() && l.back() == '\n') l.pop_back();
  platform::kernel::ClearDebugOutput();
  return lines;
}

std::vector<int> PoolsInUse() {
  std::vector<int> in_use;
  for (UINT8 id = 0; id < GKI_NUM_POOLS; ++id) in_use.push_back(GKI_get_pool_info(id).cur_cnt);
  return in_use;
}

BT_HDR* PacketOf(const Bytes& bytes) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getpoolbuf(3));
  if (p_msg == nullptr) return nullptr;
  *p_msg = BT_HDR{0, static_cast<UINT16>(bytes.size()), 0, 0};
  if (!bytes.empty()) std::memcpy(obex_packet_data(p_msg), bytes.data(), bytes.size());
  return p_msg;
}

Bytes BytesOf(BT_HDR* p_msg) {
  const BYTE* p = obex_packet_data(p_msg);
  return Bytes(p, p + p_msg->len);
}

tOBEX_HEADERS* EveryHeaderKind() {
  tOBEX_HEADERS* h = OBEX_AllocHeaders();
  h->flags = OBEX_HF_ALL & ~(OBEX_HF_TIME4 | OBEX_HF_BODY | OBEX_HF_APP_PARAMS);
  h->connection_id = 0x01020304;
  h->count = 7;
  h->p_name = GkiUnicode(u"r\u00e9sum\u00e9.txt");
  h->name_len = 11;
  h->p_type = GkiText("text/x-vcard");
  h->type_len = 13;
  h->length = 123456;
  h->p_object_class = GkiBytes({'c', 'l', 's'});
  h->object_class_len = 3;
  h->target_count = 3;
  for (UINT32 i = 0; i < 3; ++i) h->target[i] = tOBEX_BYTES{4 + i, GkiBytes(Bytes(4 + i, static_cast<BYTE>(0xA0 + i)))};
  h->p_who = GkiBytes(Bytes(16, 0x5C));
  h->who_len = 16;
  h->time = 1167652800;  // 2007-01-01 12:00:00 UTC
  h->time_kind = OBEX_TIME_UTC;
  h->p_description = GkiUnicode(u"a description");
  h->description_len = 14;
  h->auth_challenge_count = 3;
  h->auth_challenge[0] = tOBEX_TRIPLET{0, 16, GkiBytes(Bytes(16, 0x11))};
  h->auth_challenge[1] = tOBEX_TRIPLET{1, 1, GkiBytes({0x01})};
  h->auth_challenge[2] = tOBEX_TRIPLET{2, 6, GkiBytes({0x00, 'r', 'e', 'a', 'l', 'm'})};
  h->auth_response_count = 2;
  h->auth_response[0] = tOBEX_TRIPLET{0, 16, GkiBytes(Bytes(16, 0x22))};
  h->auth_response[1] = tOBEX_TRIPLET{1, 4, GkiBytes({'u', 's', 'e', 'r'})};
  h->http_count = 2;
  h->http[0] = tOBEX_BYTES{5, GkiBytes({'h', 't', 't', 'p', '0'})};
  h->http[1] = tOBEX_BYTES{5, GkiBytes({'h', 't', 't', 'p', '1'})};
  for (UINT8 i = 0; i < 5; ++i) {
    tOBEX_TRIPLET* p_t = OBEX_AddAppParam(h);
    *p_t = tOBEX_TRIPLET{static_cast<UINT8>(0x10 + i), static_cast<UINT8>(i), i == 0 ? nullptr : GkiBytes(Bytes(i, i))};
  }
  h->user_count = 4;
  h->user[0] = tOBEX_USER_HEADER{0x30, 3, 0, GkiUnicode(u"ab")};
  h->user[1] = tOBEX_USER_HEADER{0x71, 2, 0, GkiBytes({0xDE, 0xAD})};
  h->user[2] = tOBEX_USER_HEADER{0xB2, 1, 0x7E, nullptr};
  h->user[3] = tOBEX_USER_HEADER{0xF3, 4, 0xCAFEBABE, nullptr};
  h->p_body = GkiBytes({'e', 'n', 'd'});
  h->body_len = 3;
  return h;
}

tOBEX_CONN Conn(UINT16 tx_limit, bool use_conn_id, UINT32 conn_id) {
  tOBEX_CONN conn{};
  conn.in_use = 1;
  conn.tx_limit = tx_limit;
  conn.local_mtu = OBEX_MAX_PACKET_LEN;
  conn.use_conn_id = use_conn_id ? 1 : 0;
  conn.conn_id = conn_id;
  return conn;
}

std::vector<Bytes> EncodeAll(tOBEX_CONN& conn, bool request, tOBEX_STATUS* p_status) {
  std::vector<Bytes> packets;
  *p_status = OBEX_SUCCESS;
  for (int guard = 0; guard < 100000; ++guard) {
    const tOBEX_STATUS status = request ? obex_encode_request(&conn) : obex_encode_response(&conn);
    if (status != OBEX_SUCCESS) {
      *p_status = status;
      break;
    }
    packets.push_back(BytesOf(conn.tx.p_packet));
    GKI_freebuf(conn.tx.p_packet);
    conn.tx.p_packet = nullptr;
    if (conn.tx.p_hdrs == nullptr) break;
  }
  return packets;
}

tOBEX_STATUS DecodeRequest(const Bytes& bytes, tOBEX_PACKET& pkt, UINT16* p_mtu) {
  if (pkt.p_packet != nullptr) GKI_freebuf(pkt.p_packet);
  pkt.p_packet = PacketOf(bytes);
  return obex_decode_request(&pkt, p_mtu);
}

tOBEX_STATUS DecodeResponse(const Bytes& bytes, tOBEX_PACKET& pkt, bool answers_connect, UINT16* p_mtu,
                            BOOLEAN* p_connect) {
  if (pkt.p_packet != nullptr) GKI_freebuf(pkt.p_packet);
  pkt.p_packet = PacketOf(bytes);
  return obex_decode_response(&pkt, answers_connect ? TRUE : FALSE, p_mtu, p_connect);
}

namespace {

std::string Hex(const void* p, std::size_t n) {
  std::string out;
  char two[3];
  const auto* b = static_cast<const BYTE*>(p);
  for (std::size_t i = 0; i < n && b != nullptr; ++i) {
    std::snprintf(two, sizeof two, "%02x", b[i]);
    out += two;
  }
  return out;
}

}  // namespace

std::string Describe(tOBEX_HEADERS* h) {
  if (h == nullptr) return "(none)";
  std::string out = "flags=" + Hex(&h->flags, 4) + "\n";
  const UINT32 f = h->flags;
  auto line = [&](const char* name, const std::string& value) { out += std::string(name) + "=" + value + "\n"; };
  if (f & OBEX_HF_CONNECTION_ID) line("connection_id", std::to_string(h->connection_id));
  if (f & OBEX_HF_COUNT) line("count", std::to_string(h->count));
  if (f & OBEX_HF_NAME) line("name", std::to_string(h->name_len) + ":" + Hex(h->p_name, 2 * h->name_len));
  if (f & OBEX_HF_TYPE) line("type", Hex(h->p_type, h->type_len));
  if (f & OBEX_HF_LENGTH) line("length", std::to_string(h->length));
  if (f & OBEX_HF_OBJECT_CLASS) line("object_class", Hex(h->p_object_class, h->object_class_len));
  for (UINT32 i = 0; (f & OBEX_HF_TARGET) && i < h->target_count; ++i) line("target", Hex(h->target[i].p_value, h->target[i].len));
  if (f & OBEX_HF_WHO) line("who", Hex(h->p_who, h->who_len));
  if (f & OBEX_HF_TIME) line("time", std::to_string(h->time) + "/" + std::to_string(h->time_kind));
  if (f & OBEX_HF_DESCRIPTION)
    line("description", std::to_string(h->description_len) + ":" + Hex(h->p_description, 2 * h->description_len));
  for (UINT32 i = 0; (f & OBEX_HF_AUTH_CHALLENGE) && i < h->auth_challenge_count; ++i) {
    const tOBEX_TRIPLET& t = h->auth_challenge[i];
    line("challenge", std::to_string(t.tag) + ":" + Hex(t.p_value, t.len));
  }
  for (UINT32 i = 0; (f & OBEX_HF_AUTH_RESPONSE) && i < h->auth_response_count; ++i) {
    const tOBEX_TRIPLET& t = h->auth_response[i];
    line("response", std::to_string(t.tag) + ":" + Hex(t.p_value, t.len));
  }
  for (UINT32 i = 0; (f & OBEX_HF_HTTP) && i < h->http_count; ++i) line("http", Hex(h->http[i].p_value, h->http[i].len));
  for (UINT32 i = 0; (f & OBEX_HF_APP_PARAMS) && i < h->app_param_count; ++i) {
    const tOBEX_TRIPLET* p_t = OBEX_GetAppParam(h, i);
    line("app_param", std::to_string(p_t->tag) + ":" + std::to_string(p_t->len) + ":" + Hex(p_t->p_value, p_t->len));
  }
  for (UINT32 i = 0; (f & OBEX_HF_USER) && i < h->user_count; ++i) {
    const tOBEX_USER_HEADER& u = h->user[i];
    const UINT8 form = u.id & OBEX_HI_FORM_MASK;
    const std::string value = form == OBEX_HI_FORM_UNICODE ? Hex(u.p_data, 2u * u.len)
                              : form == OBEX_HI_FORM_BYTES ? Hex(u.p_data, u.len)
                                                           : std::to_string(u.value);
    line("user", Hex(&u.id, 1) + ":" + std::to_string(u.len) + ":" + value);
  }
  if (f & (OBEX_HF_BODY | OBEX_HF_END_OF_BODY)) line("body", std::to_string(h->body_len) + ":" + Hex(h->p_body, h->body_len));
  return out;
}

}  // namespace tarnwell::obex_testing
