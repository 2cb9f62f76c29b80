// Our packets read by an independent decoder: Wireshark's OBEX dissector (tshark), given a
// capture whose frames are bare OBEX packets with their direction. HTTP headers stay out: the
// dissector hands their value to its HTTP dissector together with the rest of the packet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "tarnwell/stack/gki.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/obex/obex_test_support.h"

namespace tarnwell {
namespace {

using obex_testing::Bytes;
using obex_testing::GkiBytes;
using obex_testing::GkiText;
using obex_testing::GkiUnicode;

class ObexTshark : public obex_testing::GkiTest {};

struct Frame {
  bool outbound;  // client to server
  Bytes packet;
};

// pcapng: a section, one interface of the first user link type (147), and one enhanced packet
// block per frame with its direction in the flags option.
void AppendBlock(std::string& out, UINT32 type, const Bytes& body) {
  const std::size_t pad = (4 - body.size() % 4) % 4;
  const auto total = static_cast<UINT32>(12 + body.size() + pad);
  Bytes block(total);
  platform::bytes::StoreU32Le(block.data(), type);
  platform::bytes::StoreU32Le(block.data() + 4, total);
  std::copy(body.begin(), body.end(), block.begin() + 8);
  platform::bytes::StoreU32Le(block.data() + total - 4, total);
  out.append(block.begin(), block.end());
}

std::string Capture(const std::vector<Frame>& frames) {
  std::string out;
  AppendBlock(out, 0x0A0D0D0A, {0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  AppendBlock(out, 1, {147, 0, 0, 0, 0xFF, 0xFF, 0, 0});
  UINT32 number = 0;
  for (const Frame& f : frames) {
    Bytes body(20);
    const auto len = static_cast<UINT32>(f.packet.size());
    platform::bytes::StoreU32Le(body.data() + 8, number++);
    platform::bytes::StoreU32Le(body.data() + 12, len);
    platform::bytes::StoreU32Le(body.data() + 16, len);
    body.insert(body.end(), f.packet.begin(), f.packet.end());
    body.resize(body.size() + (4 - body.size() % 4) % 4);
    // Option 2 (flags): direction 1 inbound, 2 outbound; then the end of options.
    const Bytes options = {2, 0, 4, 0, static_cast<BYTE>(f.outbound ? 2 : 1), 0, 0, 0, 0, 0, 0, 0};
    body.insert(body.end(), options.begin(), options.end());
    AppendBlock(out, 6, body);
  }
  return out;
}

// Encodes the set into as many packets as it takes and adds them as frames.
void Add(std::vector<Frame>& frames, tOBEX_CONN& conn, bool request) {
  tOBEX_STATUS status;
  const auto packets = obex_testing::EncodeAll(conn, request, &status);
  ASSERT_EQ(status, OBEX_SUCCESS);
  for (const Bytes& p : packets) frames.push_back(Frame{request, p});
}

std::vector<Frame> Session() {
  std::vector<Frame> frames;
  tOBEX_CONN client = obex_testing::Conn(OBEX_MAX_PACKET_LEN);
  tOBEX_CONN server = obex_testing::Conn(OBEX_MAX_PACKET_LEN);
  const Bytes folder_browsing = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                 0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
  // CONNECT with a Target and a challenge; the answer with Who, the connection id and a response.
  client.tx.opcode = OBEX_REQ_CONNECT;
  client.tx.final = 1;
  client.tx.p_hdrs = OBEX_AllocHeaders();
  client.tx.p_hdrs->flags = OBEX_HF_TARGET | OBEX_HF_AUTH_CHALLENGE | OBEX_HF_COUNT;
  client.tx.p_hdrs->count = 2;
  client.tx.p_hdrs->target_count = 1;
  client.tx.p_hdrs->target[0] = tOBEX_BYTES{16, GkiBytes(folder_browsing)};
  client.tx.p_hdrs->auth_challenge_count = 2;
  client.tx.p_hdrs->auth_challenge[0] = tOBEX_TRIPLET{0, 16, GkiBytes(Bytes(16, 0x11))};
  client.tx.p_hdrs->auth_challenge[1] = tOBEX_TRIPLET{1, 1, GkiBytes({0x01})};
  Add(frames, client, true);
  server.rx.opcode = OBEX_REQ_CONNECT;
  server.tx.rsp_code = OBEX_RSP_OK;
  server.tx.p_hdrs = OBEX_AllocHeaders();
  server.tx.p_hdrs->flags = OBEX_HF_CONNECTION_ID | OBEX_HF_WHO | OBEX_HF_AUTH_RESPONSE;
  server.tx.p_hdrs->connection_id = 1;
  server.tx.p_hdrs->who_len = 16;
  server.tx.p_hdrs->p_who = GkiBytes(folder_browsing);
  server.tx.p_hdrs->auth_response_count = 1;
  server.tx.p_hdrs->auth_response[0] = tOBEX_TRIPLET{0, 16, GkiBytes(Bytes(16, 0x22))};
  Add(frames, server, false);
  client.use_conn_id = server.use_conn_id = 1;
  client.conn_id = server.conn_id = 1;
  client.tx_limit = server.tx_limit = 1000;
  server.rx.opcode = OBEX_REQ_PUT;

  // A PUT of 2500 bytes in three packets, each answered.
  client.tx.opcode = OBEX_REQ_PUT;
  client.tx.p_hdrs = OBEX_AllocHeaders();
  tOBEX_HEADERS* h = client.tx.p_hdrs;
  h->flags = OBEX_HF_NAME | OBEX_HF_TYPE | OBEX_HF_LENGTH | OBEX_HF_TIME | OBEX_HF_DESCRIPTION | OBEX_HF_USER | OBEX_HF_END_OF_BODY;
  h->p_name = GkiUnicode(u"notes.txt");
  h->name_len = 10;
  h->p_type = GkiText("text/plain");
  h->type_len = 11;
  h->length = 2500;
  h->time = 1167652800;
  h->time_kind = OBEX_TIME_UTC;
  h->p_description = GkiUnicode(u"some notes");
  h->description_len = 11;
  h->user_count = 2;
  h->user[0] = tOBEX_USER_HEADER{0xB5, 1, 9, nullptr};
  h->user[1] = tOBEX_USER_HEADER{0xF6, 4, 77, nullptr};
  h->p_body = GkiBytes(Bytes(2500, 'n'));
  h->body_len = 2500;
  while (client.tx.p_hdrs != nullptr) {
    tOBEX_STATUS status = obex_encode_request(&client);
    EXPECT_EQ(status, OBEX_SUCCESS);
    if (status != OBEX_SUCCESS) break;
    frames.push_back(Frame{true, obex_testing::BytesOf(client.tx.p_packet)});
    obex_reset_packet(&server.tx);
    server.tx.rsp_code = client.tx.p_hdrs != nullptr ? OBEX_RSP_CONTINUE : OBEX_RSP_OK;
    Add(frames, server, false);
    GKI_freebuf(client.tx.p_packet);
    client.tx.p_packet = nullptr;
  }

  // A GET with application parameters, answered with a body in one CONTINUE and one OK.
  client.tx.opcode = OBEX_REQ_GET;
  client.tx.p_hdrs = OBEX_AllocHeaders();
  client.tx.p_hdrs->flags = OBEX_HF_TYPE;
  client.tx.p_hdrs->p_type = GkiText("x-bt/phonebook");
  client.tx.p_hdrs->type_len = 15;
  for (BYTE tag = 1; tag <= 4; ++tag) *OBEX_AddAppParam(client.tx.p_hdrs) = tOBEX_TRIPLET{tag, 2, GkiBytes({0, tag})};
  Add(frames, client, true);
  server.rx.opcode = OBEX_REQ_GET;
  server.tx.rsp_code = OBEX_RSP_OK;
  server.tx.p_hdrs = OBEX_AllocHeaders();
  server.tx.p_hdrs->flags = OBEX_HF_END_OF_BODY | OBEX_HF_OBJECT_CLASS;
  server.tx.p_hdrs->object_class_len = 3;
  server.tx.p_hdrs->p_object_class = GkiBytes({'o', 'b', 'j'});
  server.tx.p_hdrs->body_len = 1500;
  server.tx.p_hdrs->p_body = GkiBytes(Bytes(1500, 'g'));
  Add(frames, server, false);

  // SETPATH, ABORT, DISCONNECT.
  for (UINT8 opcode : {OBEX_REQ_SETPATH, OBEX_REQ_ABORT, OBEX_REQ_DISCONNECT}) {
    client.tx.opcode = opcode;
    client.tx.setpath_no_create = 1;
    if (opcode == OBEX_REQ_SETPATH) {
      client.tx.p_hdrs = OBEX_AllocHeaders();
      client.tx.p_hdrs->flags = OBEX_HF_NAME;
      client.tx.p_hdrs->p_name = GkiUnicode(u"docs");
      client.tx.p_hdrs->name_len = 5;
    }
    Add(frames, client, true);
    server.rx.opcode = opcode;
    server.tx.rsp_code = opcode == OBEX_REQ_SETPATH ? OBEX_RSP_NOT_FOUND : OBEX_RSP_OK;
    Add(frames, server, false);
  }
  return frames;
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ObexTshark, WiresharkReadsOurSessionWithoutComplaint) {
  ASSERT_EQ(std::system("command -v tshark >/dev/null 2>&1"), 0) << "tshark is missing: run tools/setup";
  const std::vector<Frame> frames = Session();
  const std::filesystem::path dir = platform::testing::MakeTempDir("obex-tshark");
  const std::filesystem::path file = dir / "session.pcapng";
  {
    std::ofstream out(file, std::ios::binary);
    out << Capture(frames);
  }
  const std::string text = RunCommand("tshark -r '" + file.string() +
                               "' -o 'uat:user_dlts:\"User 0 (DLT=147)\",\"obex\",\"0\",\"\",\"0\",\"\"' -V 2>/dev/null");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(Count(text, "\nOBEX Protocol\n"), frames.size());
  EXPECT_EQ(Count(text, "Malformed"), 0u) << text;
  EXPECT_EQ(Count(text, "Expert Info (Error"), 0u) << text;
  for (const char* expected :
       {"Opcode: Connect (0x00)", "Max. Packet Length: 64000", "Connection ID: 1", "Name: notes.txt",
        "Time: 20070101T120000Z", "Description: \"some notes\"", "Response Code: Continue (0x10)",
        "Opcode: Get (0x03)", "Opcode: Set Path (0x05)", "Name: docs", "Response Code: Not Found (0x44)",
        "Opcode: Abort (0x7f)", "Opcode: Disconnect (0x01)", "Length: 2500"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // Every frame's length as the dissector read it.
  for (const Frame& f : frames)
    EXPECT_NE(text.find("Packet Length: " + std::to_string(f.packet.size()) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace tarnwell
