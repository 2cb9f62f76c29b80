// Test support for the OBEX codec: a started GKI whose pools must be back to empty at the end,
// packets from bytes and back, and header sets filled from plain values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwell/stack/obex/obex_codec.h"
#include "tarnwell/stack/obex/testing/obex_profiles.h"

namespace tarnwell::obex_testing {

// GKI started for each test; a test that leaves a buffer allocated, or logs a GKI fault, fails.
class GkiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// The trace written to the debugger, captured: Start switches it on in the registry of the
// test's machine (a TempMachine the test holds) at the OBEX level given; Stop puts the trace back
// to its state at process start.
class TraceCapture {
 public:
  static void Start(UINT8 obex_level);
  static void Stop();
  // The lines written since the last call, without their line ends.
  static std::vector<std::string> Lines();
};

// Buffers in use in each pool.
std::vector<int> PoolsInUse();

// A received packet in a GKI message buffer.
BT_HDR* PacketOf(const Bytes& bytes);
// The bytes of a packet.
Bytes BytesOf(BT_HDR* p_msg);

// A header set with a value of every kind (and a chained application-parameter list).
tOBEX_HEADERS* EveryHeaderKind();

// A connection record ready to encode: transmit limit, local MTU and connection id.
tOBEX_CONN Conn(UINT16 tx_limit, bool use_conn_id = false, UINT32 conn_id = 0);

// Encodes the record's tx as a request (or a response) until its headers are gone, collecting the
// packets; stops at the first failure, whose status is returned in *p_status.
std::vector<Bytes> EncodeAll(tOBEX_CONN& conn, bool request, tOBEX_STATUS* p_status);

// Decodes a packet as a request or as a response; the header set stays in the record.
tOBEX_STATUS DecodeRequest(const Bytes& bytes, tOBEX_PACKET& pkt, UINT16* p_mtu = nullptr);
tOBEX_STATUS DecodeResponse(const Bytes& bytes, tOBEX_PACKET& pkt, bool answers_connect, UINT16* p_mtu = nullptr,
                            BOOLEAN* p_connect = nullptr);

// A readable account of a header set, for comparing two of them.
std::string Describe(tOBEX_HEADERS* p_hdrs);

}  // namespace tarnwell::obex_testing
