// The device manager's reader thread and the protocol-trace reader over a scripted stack driver,
// on the virtual clock: each event record reaches its callback with its fields, unknown codes cost
// a one-second pause, "nothing to deliver" reads again at once, requests that nobody can answer
// are refused at once, and trace reads that claim more than was read go nowhere.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/kernel/handles.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/btm_link_events.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/scripted_kestra.h"

namespace tarnwell {
namespace {

using testing::ScriptedKestra;
namespace ev = drv::event;

// Virtual milliseconds: a wait that is never met ends the test instead of hanging it.
constexpr DWORD kDeadlineMs = 60000;

const UINT8 kPeer[6] = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};

std::mutex g_callsLock;
std::vector<std::string> g_calls;

std::string Hex(const UINT8* bytes, int n) {
  std::string out;
  char part[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", bytes[i]);
    out += part;
  }
  return out;
}

void Call(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Call(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(g_callsLock);
  g_calls.emplace_back(line);
}

std::vector<std::string> TakeCalls() {
  std::lock_guard<std::mutex> guard(g_callsLock);
  return std::exchange(g_calls, {});
}

void ScoUp(UINT16 index) { Call("sco up %u", index); }
void ScoDown(UINT16 index) { Call("sco down %u", index); }
void GnwServer(const UINT8* addr, UINT16 serviceClass, UINT16 handle, UINT8 connected, UINT16 server) {
  Call("gnw server %s 0x%04x %u %u %u", Hex(addr, 6).c_str(), serviceClass, handle, connected, server);
}
void GnwClient(const UINT8* addr, UINT16 handle, UINT32 status) {
  Call("gnw client %s %u %u", Hex(addr, 6).c_str(), handle, status);
}
void AutoConnect(const UINT8* addr, UINT16 handle, UINT8 port, const UINT8* guid, const char* name, UINT8 connected) {
  Call("serial %s %u COM%u %s '%s' %u", Hex(addr, 6).c_str(), handle, port, Hex(guid, 16).c_str(), name, connected);
}
void Hid(const UINT8* addr, UINT16 a, UINT16 b, UINT8 c) { Call("hid %s %u %u %u", Hex(addr, 6).c_str(), a, b, c); }
void AvA(const UINT8* addr, UINT16 a, UINT16 b, UINT8 c) { Call("av A %s %u %u %u", Hex(addr, 6).c_str(), a, b, c); }
void AvB(const UINT8* addr, UINT16 a, UINT16 b, UINT8 c) { Call("av B %s %u %u %u", Hex(addr, 6).c_str(), a, b, c); }
void Wizard(UINT8 value) { Call("wizard %u", value); }
void EscoOfIndex1(UINT8 event, const UINT8* data) { Call("esco 1 %u %s", event, Hex(data, 3).c_str()); }
void VoiceDemand(const UINT8* addr, UINT8 a, UINT8 b, UINT8 c) {
  Call("voice %s %u %u %u", Hex(addr, 6).c_str(), a, b, c);
}
void Volume(UINT16 index, UINT8 a, UINT8 b) { Call("volume %u %u %u", index, a, b); }

// Event data: the peer's address at 0, then bytes at their offsets.
struct Data {
  std::vector<UINT8> bytes = std::vector<UINT8>(drv::kEventRecordSize - drv::kEventDataOffset, 0);
  Data& Peer() { return Put(0, kPeer, 6); }
  Data& Put(std::size_t at, const void* from, std::size_t n) {
    std::memcpy(bytes.data() + at, from, n);
    return *this;
  }
  Data& U8(std::size_t at, UINT8 v) { return Put(at, &v, 1); }
  Data& U16(std::size_t at, UINT16 v) {
    platform::bytes::StoreU16Le(bytes.data() + at, v);
    return *this;
  }
  Data& U32(std::size_t at, UINT32 v) {
    platform::bytes::StoreU32Le(bytes.data() + at, v);
    return *this;
  }
};

// The scripted driver, the virtual clock and a registered device manager whose reader runs.
class BtmReader : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock::VirtualClock::Options options;
    options.runUntilIdle = true;
    clock_ = std::make_unique<platform::clock::VirtualClock>(options);
    btm::testing::Reset();
    btm::testing::ResetCommands();
    TakeCalls();
    ASSERT_FALSE(BTM_IsMsDevice());
    ASSERT_EQ(hKestraDevice.load(), INVALID_HANDLE_VALUE);
  }

  void TearDown() override {
    if (registered_) {
      // The reader ends with the read it has asked for.
      bStackStopped = TRUE;
      driver_.QueueEventRead({});
      EXPECT_TRUE(BTM_WaitReadersEnd(kDeadlineMs));
      EXPECT_EQ(BTM_GetApplicationId(), -1);
    }
    if (HANDLE h = hKestraDevice.exchange(INVALID_HANDLE_VALUE); h != INVALID_HANDLE_VALUE) CloseHandle(h);
    btm::testing::Reset();
    TakeCalls();
    clock_.reset();
  }

  void Register() {
    ASSERT_TRUE(BTM_IfRegister(1));
    registered_ = true;
    ASSERT_EQ(BTM_GetApplicationId(), static_cast<INT32>(ScriptedKestra::kApplicationId));
    ASSERT_TRUE(driver_.WaitRequests(kestra::kEventRead, 1, kDeadlineMs));
  }

  // Queues one event read and waits until the reader has handled it and asks for the next.
  void Deliver(UINT32 status, UINT32 code, const Data& data = {}) {
    const std::size_t reads = driver_.Requests(kestra::kEventRead).size();
    driver_.QueueEvent(status, code, data.bytes);
    ASSERT_TRUE(driver_.WaitRequests(kestra::kEventRead, reads + 1, kDeadlineMs)) << "code " << code;
  }

  // The tick at which the reader asked for read number n (from 0).
  std::uint64_t ReadTick(std::size_t n) const { return driver_.Requests(kestra::kEventRead).at(n).tick; }

  std::unique_ptr<platform::clock::VirtualClock> clock_;
  ScriptedKestra driver_;
  bool registered_ = false;
};

TEST_F(BtmReader, LinkScoAndProfileEventsReachTheirCallbacksWithTheirFields) {
  ASSERT_NO_FATAL_FAILURE(Register());
  for (UINT16 index = 0; index < 3; ++index) {
    btm_if_set_sco_callbacks(index, ScoUp, ScoDown);
    BTM_SetScoSetVolCback(index, Volume);
  }
  BTM_RegisterGnwServerCallback(GnwServer);
  BTM_RegisterGnwClientCallback(GnwClient);
  BTM_RegisterAutoConnectCallback(AutoConnect);
  BTM_RegisterHidMgmtCb(Hid);
  BTM_RegisterAvMgmtCb(AvA, 0);
  BTM_RegisterAvMgmtCb(AvB, 1);
  BTM_RegisterWizardEventCb(Wizard);
  BTM_EScoRegEvents(1, EscoOfIndex1);
  BTM_RegisterVoiceDemandCallback(VoiceDemand);

  const UINT8 guid[16] = {0x01, 0x11, 0, 0, 0, 0, 0, 0x10, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  const char kPort[] = "Serial Port";
  const std::string peer = Hex(kPeer, 6);
  const std::string guidText = Hex(guid, 16);
  struct Case {
    const char* what;
    UINT32 code;
    Data data;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"SCO up", ev::kScoUp, Data().U16(0, 1), {"sco up 1"}},
      {"SCO down", ev::kScoDown, Data().U16(0, 2), {"sco down 2"}},
      {"SCO up of index 3", ev::kScoUp, Data().U16(0, 3), {}},
      {"SCO indication: no consumer", ev::kScoIndication, Data().U16(0, 1), {}},
      {"LAN access up", ev::kLanUp, Data().Peer().U16(6, 0x0102), {"gnw server " + peer + " 0x1102 258 1 0"}},
      {"LAN access down", ev::kLanDown, Data().Peer().U16(6, 0x0102), {"gnw server " + peer + " 0x1102 258 0 0"}},
      {"serial port connected",
       ev::kSerialConnected,
       Data().Peer().U16(6, 0x33).U8(8, 7).Put(10, guid, 16).Put(26, kPort, sizeof kPort),
       {"serial " + peer + " 51 COM7 " + guidText + " 'Serial Port' 1"}},
      {"serial port disconnected",
       ev::kSerialDisconnected,
       Data().Peer().U16(6, 0x33).U8(8, 7).Put(10, guid, 16).Put(26, kPort, sizeof kPort),
       {"serial " + peer + " 51 COM7 " + guidText + " 'Serial Port' 0"}},
      {"HID", ev::kHid, Data().Peer().U16(6, 0x1234).U16(8, 0x5678).U8(10, 9), {"hid " + peer + " 4660 22136 9"}},
      {"AV with value A", ev::kAv, Data().Peer().U16(6, 1).U8(10, 5), {"av A " + peer + " 1 0 5"}},
      {"AV with value B", ev::kAv, Data().Peer().U16(8, 2).U8(10, 5), {"av B " + peer + " 0 2 5"}},
      {"AV with both", ev::kAv, Data().Peer().U16(6, 3).U16(8, 4).U8(10, 6),
       {"av A " + peer + " 3 4 6", "av B " + peer + " 3 4 6"}},
      {"AV with neither", ev::kAv, Data().Peer().U8(10, 6), {}},
      {"group network, server side, connected",
       ev::kGroupNetworkStatus,
       Data().Peer().U16(6, 0x1116).U16(8, 0x21).U32(10, 0).U16(14, 1),
       {"gnw server " + peer + " 0x1116 33 1 1"}},
      {"group network, server side, failed",
       ev::kGroupNetworkStatus,
       Data().Peer().U16(6, 0x1116).U16(8, 0x21).U32(10, 4).U16(14, 2),
       {"gnw server " + peer + " 0x1116 33 0 2"}},
      {"group network, client side",
       ev::kGroupNetworkStatus,
       Data().Peer().U16(6, 0x1115).U16(8, 0x22).U32(10, 70000),
       {"gnw client " + peer + " 34 70000"}},
      {"wizard", ev::kWizard, Data().U8(0, 0x42), {"wizard 66"}},
      {"code 28: no consumer", ev::kNoConsumer, Data().Peer().U8(6, 1), {}},
      {"eSCO of index 1", ev::kEsco, Data().U16(0, 1).U8(2, 3).U8(3, 0xA1).U8(4, 0xA2).U8(5, 0xA3),
       {"esco 1 3 a1:a2:a3"}},
      {"eSCO of index 2: none registered", ev::kEsco, Data().U16(0, 2).U8(2, 3), {}},
      {"eSCO of index 3", ev::kEsco, Data().U16(0, 3).U8(2, 3), {}},
      {"voice demand", ev::kVoiceDemand, Data().Peer().U8(6, 1).U8(7, 2).U8(8, 3), {"voice " + peer + " 1 2 3"}},
      {"SCO volume", ev::kScoVolume, Data().U16(0, 2).U8(2, 7).U8(3, 8), {"volume 2 7 8"}},
      {"SCO volume of index 5", ev::kScoVolume, Data().U16(0, 5).U8(2, 7).U8(3, 8), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Deliver(drv::kReadStatusEvent, c.code, c.data));
    EXPECT_EQ(TakeCalls(), c.calls);
  }
}

TEST_F(BtmReader, AnUnknownCodeCostsASecondAndNothingToDeliverReadsAgainAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Register());
  BTM_RegisterWizardEventCb(Wizard);
  // Each unknown code: a one-second pause before the next read, and the next event still comes.
  for (UINT32 code : {24u, 0u, 35u}) {
    SCOPED_TRACE(code);
    const std::size_t read = driver_.Requests(kestra::kEventRead).size();
    ASSERT_NO_FATAL_FAILURE(Deliver(drv::kReadStatusEvent, code, Data().U8(0, 1)));
    EXPECT_EQ(ReadTick(read) - ReadTick(read - 1), 1000u);
    ASSERT_NO_FATAL_FAILURE(Deliver(drv::kReadStatusEvent, ev::kWizard, Data().U8(0, 2)));
    EXPECT_EQ(TakeCalls(), std::vector<std::string>{"wizard 2"});
  }
  // Status 4096 delivers nothing, whatever the record holds, and the reader reads again at once.
  const std::size_t read = driver_.Requests(kestra::kEventRead).size();
  ASSERT_NO_FATAL_FAILURE(Deliver(drv::kReadStatusNothing, ev::kWizard, Data().U8(0, 3)));
  EXPECT_EQ(ReadTick(read), ReadTick(read - 1));
  EXPECT_TRUE(TakeCalls().empty());
  ASSERT_NO_FATAL_FAILURE(Deliver(drv::kReadStatusEvent, ev::kWizard, Data().U8(0, 4)));
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"wizard 4"});
}

// An authorisation or PIN request with no security table registered is answered by the reader
// itself, with result 11, before the clock moves: the peer never waits for a question time-out.
TEST_F(BtmReader, RequestsWithoutAHandlerAreRefusedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Register());
  const char kService[] = "Serial Port";
  struct Case {
    const char* what;
    UINT32 code;
    Data data;
    DWORD reply;
    std::vector<UINT8> block;  // the reply's block after the address
  };
  std::vector<UINT8> pinBlock(drv::kPinReplyBlockSize - 6, 0);
  pinBlock[0] = 11;  // result; PIN length 0, 16 zero bytes, trusted mask 0
  std::vector<UINT8> authorizedBlock(drv::kAuthorizedBlockSize - 6, 0);
  authorizedBlock[0] = 11;  // result; trusted mask 0
  const Case cases[] = {
      {"authorisation request", ev::kAuthorizationRequest,
       Data().Peer().Put(drv::kEvSecName, "Phone", 5).Put(257, kService, sizeof kService).U8(357, 4),
       kestra::kAuthorized, authorizedBlock},
      {"PIN request", ev::kPinRequest, Data().Peer().Put(drv::kEvSecName, "Phone", 5), kestra::kPinReply, pinBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t read = driver_.Requests(kestra::kEventRead).size();
    ASSERT_NO_FATAL_FAILURE(Deliver(drv::kReadStatusEvent, c.code, c.data));
    const auto replies = driver_.Requests(c.reply);
    ASSERT_EQ(replies.size(), 1u);
    std::vector<UINT8> expected(kPeer, kPeer + 6);
    expected.insert(expected.end(), c.block.begin(), c.block.end());
    EXPECT_EQ(replies[0].in, expected);
    EXPECT_EQ(replies[0].tick, ReadTick(read - 1)) << "the refusal waited";
  }
}

// Reading the local address before the stack runs opens a handle for the call; a handle that
// stack start opens meanwhile is the stack's and stays open.
TEST_F(BtmReader, ReadingTheLocalAddressLeavesTheSharedHandleToTheStack) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  driver_.OnDeviceState([&] {
    if (opened == INVALID_HANDLE_VALUE) {
      opened = KestraOpen();
      hKestraDevice = opened;
    }
  });
  UINT8 addr[6] = {};
  ASSERT_TRUE(BTM_ReadLocalBdAddr(addr));
  EXPECT_EQ(std::memcmp(addr, ScriptedKestra::kAddress, 6), 0);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  EXPECT_EQ(hKestraDevice.load(), opened);
  // The stack's handle still takes requests.
  EXPECT_TRUE(BTM_IsMvltDeviceUp());

  // With the stack's handle open, the call uses it and leaves it open.
  const std::size_t opens = driver_.Requests(kestra::kVersion).size();
  std::memset(addr, 0, sizeof addr);
  ASSERT_TRUE(BTM_ReadLocalBdAddr(addr));
  EXPECT_EQ(std::memcmp(addr, ScriptedKestra::kAddress, 6), 0);
  EXPECT_EQ(driver_.Requests(kestra::kVersion).size(), opens);
  EXPECT_EQ(hKestraDevice.load(), opened);
}

std::mutex g_recordsLock;
std::vector<std::vector<BYTE>> g_records;

void TraceRecord(BYTE* record) {
  const std::size_t size = 8 + platform::bytes::LoadU16Le(record + 2) + platform::bytes::LoadU16Le(record + 4);
  std::lock_guard<std::mutex> guard(g_recordsLock);
  g_records.emplace_back(record, record + size);
}

// A protocol-trace read whose record claims more bytes than the read returned is not handed on;
// the next whole record is.
TEST_F(BtmReader, TraceRecordsLongerThanTheirReadAreDropped) {
  hKestraDevice = KestraOpen();
  g_records.clear();
  std::vector<BYTE> claimsTooMuch = {9, 0, 100, 0, 0, 0, 0, 0, 'x', 'y', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z'};
  std::vector<BYTE> whole = {9, 0, 3, 0, 2, 0, 0xCD, 0xAB, 'a', 'b', 'c', 'd', 'e'};
  std::vector<BYTE> shorterThanAHead = {9, 0, 0};
  driver_.QueueTraceRead(claimsTooMuch);
  driver_.QueueTraceRead(shorterThanAHead);
  driver_.QueueTraceRead(whole);
  bStackStopped = FALSE;
  TRACE_StartThread(TraceRecord);
  ASSERT_TRUE(driver_.WaitRequests(kestra::kTraceRead, 4, kDeadlineMs));
  driver_.QueueTraceRead({});  // an empty read ends the reader
  EXPECT_TRUE(BTM_WaitReadersEnd(kDeadlineMs));
  TRACE_StartThread(nullptr);
  std::lock_guard<std::mutex> guard(g_recordsLock);
  ASSERT_EQ(g_records.size(), 1u);
  EXPECT_EQ(g_records[0], whole);
}

}  // namespace
}  // namespace tarnwell
