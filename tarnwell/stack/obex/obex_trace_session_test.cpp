// The engine's trace of whole sessions: a client and a server over the loopback ports, their
// API and callback blocks and the core's blocks compared with the expected lines at the levels
// that matter.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/temp_machine.h"
#include "tarnwell/stack/obex/obex_engine_test_support.h"
#include "tarnwell/stack/obex/obex_trace.h"
#include "tarnwell/stack/obex/port_loopback.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/test_support.h"

namespace tarnwell::obex_testing::trace_session {
namespace {

// "label : value" with the label ending in column 20.
std::string Field(const std::string& label, const std::string& value) {
  return std::string(label.size() < 20 ? 20 - label.size() : 0, ' ') + label + " : " + value;
}

// An entry of the header dump: its label ends in column 41.
std::string Entry(const std::string& label, const std::string& value) {
  return std::string(41 - label.size(), ' ') + label + " : " + value;
}

// A run of lines that the trace holds in one piece, and the lowest level that writes it.
struct Block {
  UINT8 level;
  std::vector<std::string> lines;
};

// Where the run starts at or after from; npos when it is not there.
std::size_t Find(const std::vector<std::string>& trace, const std::vector<std::string>& run, std::size_t from) {
  for (std::size_t i = from; i + run.size() <= trace.size(); ++i) {
    std::size_t n = 0;
    while (n < run.size() && trace[i + n] == run[n]) ++n;
    if (n == run.size()) return i;
  }
  return std::string::npos;
}

// At the level every block of that level or below is there, in the table's order; the others
// are not there at all.
void ExpectBlocks(const std::vector<std::string>& trace, const std::vector<Block>& blocks, UINT8 level) {
  std::size_t at = 0;
  for (const Block& b : blocks) {
    const std::size_t found = Find(trace, b.lines, b.level <= level ? at : 0);
    if (b.level > level) {
      EXPECT_EQ(found, std::string::npos) << "below its level " << int(b.level) << ": " << b.lines.front();
      continue;
    }
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << b.lines.front();
    if (found != std::string::npos) at = found + b.lines.size();
  }
}

const std::string kClient = Field("Client Handle", "0x00010000");
const std::string kServer = Field("Server Handle", "0x00010000");
const std::string kSession = Field("Session Handle", "0x00010000");
const std::string kNoHeaders = "          No Headers";
const std::string kHeadersAbsent = Field("Headers", "ABSENT");
const std::string kHeadersPresent = Field("Headers", "PRESENT");
const std::string kEmptySet = Field("Headers", "              Flag : 0x00000000");
const std::string kSuccess = Field("OBEX Errors", "OBEX_SUCCESS (0x00)");
const std::string kOk = Field("Response Code", "RSP_OK (0x20)");
const std::string kDefault = Field("Response Code", "DEFAULT RESPONSE (0x00)");

class ObexTraceSession : public EngineTest {
 protected:
  void SetUp() override {
    TraceCapture::Start(BT_TRACE_LEVEL_EVENT);
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    TraceCapture::Stop();
  }
  static std::vector<std::string> Lines() { return TraceCapture::Lines(); }

  platform::testing::TempMachine machine_;
};

// One session from registration to unregistration, at each level: the API and callback blocks
// from level 3, the core's from level 4, the line of a refused call from level 1, nothing at 0.
TEST_F(ObexTraceSession, BlocksAppearFromTheirLevel) {
  const std::vector<Block> blocks = {
      {3,
       {"OBEX_ServerRegister:", Field("Well Behaved", "TRUE"), Field("Server Callbacks", "PRESENT"),
        Field("", "PRESENT"), Field("", "PRESENT"), Field("", "PRESENT"), Field("", "PRESENT"), Field("", "PRESENT"),
        Field("", "PRESENT"), Field("", "PRESENT"), Field("*Server Handle", "PRESENT")}},
      {4, {"OBEX Core Registering Server Handle : 0x00010000"}},
      {3,
       {"OBEX_ClientRegister:", Field("Well Behaved", "TRUE"), Field("Client Callbacks", "PRESENT"),
        Field("", "PRESENT"), Field("", "PRESENT"), Field("", "PRESENT"), Field("", "PRESENT"), Field("", "PRESENT"),
        Field("*Client Handle", "PRESENT")}},
      {3,
       {"OBEX_OpenReq:", kClient, Field("SCN", "3 (0x03)"), Field("BD Addr", "000272AABBCC"),
        Field("*Session Handle", "PRESENT"), Field("MTU", "0xFFFF"), kHeadersAbsent, kNoHeaders}},
      {4, {"OBEX Core received event 0x00 - (CONNECT)", kClient, kSession}},
      // The listening port's first bytes: no session is known yet.
      {4,
       {"OBEX received 'Data Received' event from transport with handle 1", "OBEX:  PORT_ReadData returned 1 bytes"}},
      {3,
       {"OBEX Calling Open Indication Callback:", kServer, kSession, Field("MTU", "0x0000FA00"), kEmptySet,
        kHeadersPresent}},
      {3, {"OBEX_OpenCnf:", kServer, kSession, Field("MTU", "0xFA00"), kSuccess, kOk, kNoHeaders, kHeadersAbsent}},
      {3, {"       Response Code : 0x20 - RSP_OK (0x20)"}},
      {4, {"OBEX Core received OPEN event with RSP_OK (0x20) Response code (0x20)", kServer, kSession}},
      {3,
       {"OBEX Calling Open Response Callback:", kClient, kSession, kSuccess, kOk, Field("Transmit MTU", "64000"),
        kHeadersPresent, kEmptySet}},
      {3,
       {"OBEX_PutReq:", kClient, kSession, Field("Final", "TRUE"), kHeadersPresent,
        Field("Headers", "              Flag : 0x00020014")}},
      {4, {"OBEX Core received event 0x02 - (PUT)", kClient, kSession}},
      {4, {"OBEX received 'Data Received' event from transport with handle 1", kServer, kSession}},
      {3, {"OBEX Calling Put Indication Callback:", kServer, kSession, Field("Final", "TRUE")}},
      {3, {"OBEX_PutCnf:", kServer, kSession, kSuccess, kDefault, kNoHeaders, kHeadersAbsent}},
      // The engine chose the response code.
      {4, {"OBEX Core received PUT (OK) event with RSP_OK (0x20) Response code (0x20)", kServer, kSession}},
      {3, {"OBEX Calling Put Response Callback:", kClient, kSession, kSuccess, kOk, kHeadersPresent, kEmptySet}},
      {3, {"OBEX_GetReq:", kClient, kSession, Field("Final", "TRUE"), kHeadersPresent}},
      {4, {"OBEX Core received event 0x03 - (GET)", kClient, kSession}},
      {3, {"OBEX Calling Get Indication Callback:", kServer, kSession, Field("Final", "TRUE")}},
      {3,
       {"OBEX_GetCnf:", kServer, kSession, kSuccess, kDefault, Field("Final", "TRUE"),
        Field("Headers", "              Flag : 0x00020010"), Entry("Hint of Length", "03"),
        Entry("End of Body", "Len: 0003")}},
      {4, {"OBEX Core received GET (OK) event with RSP_OK (0x20) Response code (0x20)", kServer, kSession}},
      {3,
       {"OBEX Calling Get Response Callback:", kClient, kSession, kSuccess, kOk, Field("Final", "TRUE"),
        Field("Headers", "              Flag : 0x00020010")}},
      {3, {"OBEX_CloseReq:", kClient, kSession, kHeadersAbsent, kNoHeaders}},
      {4, {"OBEX Core received event 0x01 - (DISCONNECT)", kClient, kSession}},
      {3, {"OBEX Calling Close Indication Callback:", kServer, kSession, kEmptySet, kHeadersPresent}},
      {3, {"OBEX_CloseCnf:", kServer, kSession, kSuccess, kOk, kNoHeaders, kHeadersAbsent}},
      {4, {"OBEX Core received CLOSE event with RSP_OK (0x20) Response code (0x20)", kServer, kSession}},
      {3, {"OBEX Calling Close Response Callback:", kClient, kSession, kSuccess, kOk, kEmptySet, kHeadersPresent}},
      {4, {"OBEX received 'Connection Error' event from transport with handle 1"}},
      // A request on the closed session is refused.
      {3, {"OBEX_PutReq:", kClient, kSession, Field("Final", "FALSE"), kHeadersAbsent, kNoHeaders}},
      {3, {"OBEX_ClientUnregister:", kClient}},
      {3, {"OBEX Core Unregistering Client Handle : 0x00010000"}},
      {3, {"OBEX_ServerUnregister:", kServer}},
      {4, {"OBEX Core Unregistering Server Handle : 0x00010000"}},
  };
  for (UINT8 level = 0; level <= 4; ++level) {
    SCOPED_TRACE(::testing::Message() << "level " << int(level));
    TearDown();
    SetUp();
    SetTraceLevel(TRACE_MODULE_OBEX, level);
    RegisterServer();
    RegisterClient();
    const tOBEX_HANDLE session = Connect();
    Put(session, Bytes{'h', 'i'}, u"a.txt");
    Script().get_object = Bytes{'x', 'y', 'z'};
    Get(session, u"b.txt");
    ASSERT_EQ(OBEX_CloseReq(client_, session, nullptr), OBEX_SUCCESS);
    Settle();
    EXPECT_EQ(OBEX_PutReq(client_, session, FALSE, nullptr), OBEX_ERR_CLOSED);
    ASSERT_EQ(OBEX_ClientUnregister(client_), OBEX_SUCCESS);
    Settle();
    ASSERT_EQ(OBEX_ServerUnregister(server_), OBEX_SUCCESS);
    Settle();
    const std::vector<std::string> trace = Lines();
    ExpectBlocks(trace, blocks, level);
    // The refusal's line names the module and line; it is there from level 1.
    std::size_t refusals = 0;
    for (const std::string& line : trace)
      if (line.starts_with("OBEX: ") && line.ends_with(": Error code = OBEX_ERR_CLOSED (0x09)")) ++refusals;
    EXPECT_EQ(refusals, level >= 1 ? 1u : 0u);
  }
}

// A request left unanswered: the client's time-out block, then the close callback's block with
// the time-out status; the server learns of the lost link as a port event and a close indication.
TEST_F(ObexTraceSession, ATimeOutIsTracedWithItsHandles) {
  SetTraceLevel(TRACE_MODULE_OBEX, 4);
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE session = Connect();
  Script().answer = false;
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, PutHeaders(Bytes{'a'}, 0, 1, u"a")), OBEX_SUCCESS);
  Settle();
  Lines();
  Advance(60);
  const std::vector<Block> blocks = {
      {4, {"OBEX Client Timeout", kClient, kSession}},
      {3,
       {"OBEX Calling Close Response Callback:", kClient, kSession, Field("OBEX Errors", "OBEX_ERR_TIMEOUT (0x0f)"),
        kDefault, kNoHeaders, kHeadersAbsent}},
      {4, {"OBEX received 'Connection Error' event from transport with handle 1", kServer, kSession}},
      {3, {"OBEX Calling Close Indication Callback:", kServer, kSession, kNoHeaders, kHeadersAbsent}},
  };
  const auto trace = Lines();
  ExpectBlocks(trace, blocks, 4);
  EXPECT_EQ(LastClient().status, OBEX_ERR_TIMEOUT);
}

// SETPATH, and ABORT between the packets of a PUT: each call's and each callback's block on both
// sides, in order.
TEST_F(ObexTraceSession, SetpathAndAbortBlocks) {
  SetTraceLevel(TRACE_MODULE_OBEX, 3);
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE session = Connect();
  Lines();
  ASSERT_EQ(OBEX_SetpathReq(client_, session, TRUE, FALSE, nullptr), OBEX_SUCCESS);
  Settle();
  const Bytes object(4, 'a');
  ASSERT_EQ(OBEX_PutReq(client_, session, FALSE, PutHeaders(object, 0, 2, u"part")), OBEX_SUCCESS);
  Settle();
  ASSERT_EQ(OBEX_AbortReq(client_, session, nullptr), OBEX_SUCCESS);
  Settle();
  const std::vector<Block> blocks = {
      {3,
       {"OBEX_SetpathReq:", kClient, kSession, Field("Backup", "TRUE"), Field("Create", "FALSE"), kHeadersAbsent,
        kNoHeaders}},
      {3, {"OBEX Calling Setpath Indication Callback:", kServer, kSession}},
      {3, {"OBEX_SetpathCnf:", kServer, kSession, kSuccess}},
      {3, {"OBEX Calling Setpath Response Callback:", kClient, kSession, kSuccess, kOk}},
      {3, {"OBEX_AbortReq:", kClient, kSession, kHeadersAbsent, kNoHeaders}},
      {3, {"OBEX Calling Abort Indication Callback:", kServer, kSession}},
      {3, {"OBEX_AbortCnf:", kServer, kSession, kSuccess}},
      {3, {"OBEX Calling Abort Response Callback:", kClient, kSession, kSuccess, kOk}},
  };
  ExpectBlocks(Lines(), blocks, 3);
}

// The timer lines say where the timer was started or stopped: the state machines and the port
// layer, never the timer helpers' own file.
TEST_F(ObexTraceSession, TimerLinesNameTheirCaller) {
  SetTraceLevel(TRACE_MODULE_OBEX, 4);
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE session = Connect();
  Put(session, Bytes{'h', 'i'}, u"a.txt");
  std::size_t starts = 0, stops = 0;
  for (const std::string& line : Lines()) {
    const bool start = line.starts_with("OBEX Starting ");
    const bool stop = line.starts_with("OBEX Stopping ");
    if (!start && !stop) continue;
    (start ? starts : stops) += 1;
    EXPECT_EQ(line.find("obex_core.cpp"), std::string::npos) << line;
    EXPECT_TRUE(line.find("obex_csm.cpp") != std::string::npos || line.find("obex_ssm.cpp") != std::string::npos ||
                line.find("obex_stran.cpp") != std::string::npos || line.find("obex_cport.cpp") != std::string::npos)
        << line;
  }
  EXPECT_GT(starts, 0u);
  EXPECT_GT(stops, 0u);
}

// The handles a job on the BTU task works on, and the job: the client's link drops, then an
// ABORT and the server's confirm are called for the sessions it ends.
struct StaleCalls {
  tOBEX_HANDLE client, session, server, server_session;
};
StaleCalls g_stale{};
constexpr UINT16 kRunClass = 0x3100;
void RaceTheLinkLoss(BT_HDR* p_msg) {
  GKI_freebuf(p_msg);
  port_loopback::DropLink(OBEX_GetClientPortHandle(g_stale.client, g_stale.session));
  EXPECT_EQ(OBEX_AbortReq(g_stale.client, g_stale.session, nullptr), OBEX_SUCCESS);
  EXPECT_EQ(OBEX_DeleteCnf(g_stale.server, g_stale.server_session, OBEX_SUCCESS, OBEX_RSP_OK, nullptr), OBEX_SUCCESS);
}

// An ABORT and a confirm (of a PUT without a body: a delete) that pass the calls' checks but
// reach the core after the link's loss has ended their sessions: the core names each and its
// reason, then the two handles. The ReOpen call's block has its own handle width.
TEST_F(ObexTraceSession, RefusedMessagesAndTheReOpenBlock) {
  SetTraceLevel(TRACE_MODULE_OBEX, 4);
  RegisterServer();
  RegisterClient();
  const tOBEX_HANDLE session = Connect();
  Script().answer = false;
  ASSERT_EQ(OBEX_PutReq(client_, session, TRUE, nullptr), OBEX_SUCCESS);
  Settle();
  const tOBEX_HANDLE serverSession = LastServer().session;
  ASSERT_EQ(LastServer().what, "ind:delete");
  Lines();
  // On the BTU task, so that the link's loss is queued before the two calls and handled after
  // both have passed their checks.
  g_stale = {client_, session, server_, serverSession};
  BTU_RegisterEventHandler(kRunClass, RaceTheLinkLoss);
  GKI_send_msg(BTU_TASK, 0, tarnwell::testing::NewMessage(kRunClass));
  Settle();
  BTU_DeregisterEventHandler(kRunClass);
  OBEX_ReOpenReq(client_, session, kScn, kPeer, 65535, nullptr);
  Settle();
  const std::vector<Block> blocks = {
      {4, {"OBEX Core ignoring ABORT Request event - Session not found", kClient, kSession}},
      {4, {"OBEX Core ignoring DELETE Confirm event - Session not found", kServer, kSession}},
      {3,
       {"OBEX_ReOpenReq:", "      Client Handle : 0x00010000", "     Session Handle : 0x00010000",
        Field("SCN", "3 (0x03)"), Field("BD Addr", "000272AABBCC"), Field("MTU", "0xFFFF"), kHeadersAbsent,
        kNoHeaders}},
  };
  const auto trace = Lines();
  ExpectBlocks(trace, blocks, 4);
  if (HasFailure())
    for (const auto& line : trace) std::printf("%s\n", line.c_str());
}

}  // namespace
}  // namespace tarnwell::obex_testing::trace_session
