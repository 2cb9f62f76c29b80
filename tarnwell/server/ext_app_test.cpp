// Outside applications' announcements of their own connections: the record's checks, the table
// of 7, updates and ends only from the announcer, the GAP lists and statistics that show them,
// and their end with the announcer's process or the GAP client's removal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/kernel/threads.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/ext_app.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"

namespace tarnwell {
namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x10, 0x11};
const char kPeerText[] = "001bdc0f1011";

GUID ServiceOf(DWORD cls) { return {cls, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}}; }

// Builds the 48 bytes by hand rather than from ExtAppRecord, so the layout itself is checked:
// identifier at 0, service at 16, connected at 32, handle at 36, channel ids at 38 and 40, peer at
// 42 to 47. The numbers are little-endian, the peer's bytes go as they stand.
std::vector<BYTE> Record(UINT32 connected, UINT16 handle, UINT16 cid1, UINT16 cid2, const BD_ADDR peer, DWORD cls) {
  std::vector<BYTE> bytes(48);
  BtPutGuidBytes(bytes.data(), kExtAppRecordGuid);
  BtPutGuidBytes(bytes.data() + 16, ServiceOf(cls));
  platform::bytes::StoreU32Le(bytes.data() + 32, connected);
  platform::bytes::StoreU16Le(bytes.data() + 36, handle);
  platform::bytes::StoreU16Le(bytes.data() + 38, cid1);
  platform::bytes::StoreU16Le(bytes.data() + 40, cid2);
  std::memcpy(bytes.data() + 42, peer, 6);
  return bytes;
}

// The declared size is separate from the buffer's, so a short record can be announced while 48
// readable bytes lie behind it. The direct call makes this process the announcer.
LRESULT Announce(std::vector<BYTE> bytes, DWORD size = 48) {
  COPYDATASTRUCT data{0, size, bytes.data()};
  return CBtExtApp::HandleCopyData(0, &data);
}

// Counts occupied entries, whichever slots they are in. It takes the stack lock itself, so the
// callers here let go of theirs first.
int Listed() {
  int n = 0;
  CStackLock lock("test");
  for (const CBtHubObject* app : CBtComIf::Hub().m_pExtApps) n += app != nullptr;
  return n;
}

// The radio's side of announced connections, as the server asks for it.
struct OpsLog {
  std::vector<std::string> calls;
};
OpsLog g_ops;
// Logs 1 when the owner passed is this process, then the handle: "stats 1 3" is handle 3 asked for
// under the right owner. The 470 is a marker that must come out of GAPGetConnectionStats.
BOOL PortStats(DWORD owner, UINT16 handle, const BD_ADDR, PORT_CONNECTION_STATS* stats) {
  g_ops.calls.push_back("stats " + std::to_string(owner == GetCurrentProcessId()) + " " + std::to_string(handle));
  stats->bytes_sent = 470;
  return TRUE;
}
void PortClose(DWORD owner, UINT16 handle, const BD_ADDR) {
  g_ops.calls.push_back("close " + std::to_string(owner == GetCurrentProcessId()) + " " + std::to_string(handle));
}
// Logs both channel ids in decimal, so 0x40 and 0x41 appear as 64 and 65. The statistics stay as
// the caller had them.
BOOL L2capStats(DWORD, UINT16 cid1, UINT16 cid2, const BD_ADDR, PORT_CONNECTION_STATS*) {
  g_ops.calls.push_back("l2cap stats " + std::to_string(cid1) + " " + std::to_string(cid2));
  return TRUE;
}
void L2capClose(DWORD, UINT16 cid1, UINT16 cid2, const BD_ADDR) {
  g_ops.calls.push_back("l2cap close " + std::to_string(cid1) + " " + std::to_string(cid2));
}
const ExtConnectionOps kOps = {PortStats, PortClose, L2capStats, L2capClose};

class ExtApps : public ::testing::Test {
 protected:
  // The operations and the log are global, so both are set anew before each test; calls left by an
  // earlier one would upset the exact comparisons.
  void SetUp() override {
    CBtExtApp::SetConnectionOps(&kOps);
    g_ops = OpsLog{};
  }
  void TearDown() override {
    {
      // The table is emptied while the logging operations are still in place, and the lock is
      // given back before the radio service's are restored for later fixtures.
      CStackLock lock("test");
      CBtExtApp::DeleteAll();
      CBtRemDevInfo::DeleteAll();
    }
    CBtExtApp::SetConnectionOps(ExtConnectionOpsOfRadioService());
  }
  platform::testing::TempMachine machine_;
};

TEST_F(ExtApps, BadRecordsAreRejected) {
  const auto good = Record(1, 5, 0, 0, kPeer, 0x1101);
  auto wrongGuid = good;
  // Byte 3 is the top byte of the GUID's first field in little-endian order, so 0x02BC101F becomes
  // 0x42BC101F and nothing else in the record differs.
  wrongGuid[3] ^= 0x40;
  EXPECT_EQ(CBtExtApp::HandleCopyData(0, nullptr), 0);
  // The size is right and the data pointer is null, so the pointer has to be checked as well as
  // the size.
  COPYDATASTRUCT null{0, 48, nullptr};
  EXPECT_EQ(CBtExtApp::HandleCopyData(0, &null), 0);
  EXPECT_EQ(Announce(good, 47), 0);
  EXPECT_EQ(Announce(wrongGuid), 0);
  EXPECT_EQ(Listed(), 0);
  // The unaltered record is taken, which shows that the refusals above came from the one thing
  // changed in each.
  EXPECT_EQ(Announce(good), 1);
  EXPECT_EQ(Listed(), 1);
}

TEST_F(ExtApps, AnnouncementsMakeUpdateAndEndTheirObjects) {
  // An end for a connection that is not there changes nothing.
  EXPECT_EQ(Announce(Record(0, 0, 0, 0, kPeer, 0x1101)), 1);
  // The end is still answered 1: the answer tells that the record was acceptable, not that an
  // object was removed.
  EXPECT_EQ(Listed(), 0);
  // An L2CAP connection, then new identifiers for the same peer and service.
  EXPECT_EQ(Announce(Record(1, 0, 0x40, 0x41, kPeer, 0x1124)), 1);
  // Peer and service together are the key, so this second record replaces the channel ids in the
  // existing object instead of taking another slot.
  EXPECT_EQ(Announce(Record(1, 0, 0x42, 0x43, kPeer, 0x1124)), 1);
  ASSERT_EQ(Listed(), 1);
  {
    CStackLock lock("test");
    const CBtExtApp* app = CBtExtApp::Find(ServiceOf(0x1124), kPeer);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->m_cid1, 0x42);
    EXPECT_EQ(app->m_cid2, 0x43);
  }
  // Seven at once; an eighth is refused.
  for (BYTE i = 1; i < 7; ++i) {
    BD_ADDR other;
    std::memcpy(other, kPeer, sizeof other);
    // Last bytes 1 to 6 all differ from kPeer's 0x11, giving six new peers; with the 0x1124 object
    // already there the table reaches 7.
    other[5] = i;
    EXPECT_EQ(Announce(Record(1, i, 0, 0, other, 0x1101)), 1);
  }
  // The peer is known but only with service 0x1101 is this a new pair, so it would need an eighth
  // slot and is refused without displacing an older object.
  EXPECT_EQ(Announce(Record(1, 9, 0, 0, kPeer, 0x1101)), 0);
  EXPECT_EQ(Listed(), 7);
  // An end record is matched by peer and service alone: its channel ids are 0 here although the
  // object holds 0x42 and 0x43.
  EXPECT_EQ(Announce(Record(0, 0, 0, 0, kPeer, 0x1124)), 1);
  EXPECT_EQ(Listed(), 6);
  EXPECT_TRUE(g_ops.calls.empty()) << "an end announcement closes nothing: the connection is the announcer's";
}

TEST_F(ExtApps, TheGapListsShowThemAndTheirRemovalClosesThem) {
  ASSERT_EQ(Announce(Record(1, 3, 0, 0, kPeer, 0x1101)), 1);
  BtConnectionInfo records[32];
  LONG count = 0;
  ASSERT_EQ(CBtComIf::GAPGetActiveConnections(&count, 32, records), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(BtUuidToShort(records[0].Uuid()), 0x1101u);
  EXPECT_FALSE(records[0].Server());
  BD_ADDR peer;
  std::memcpy(peer, kPeer, sizeof peer);
  LONG state = 0, extra = 0;
  ASSERT_EQ(CBtComIf::GAPGetApplicationState(peer, ServiceOf(0x1101), "", &state, &extra), 0);
  // An announced connection is reported as state 2 though the server has no port or channel of its
  // own for it.
  EXPECT_EQ(state, 2);
  PORT_CONNECTION_STATS stats{};
  ASSERT_EQ(CBtComIf::GAPGetConnectionStats(kPeer, ServiceOf(0x1101), "", FALSE, &stats), 0);
  EXPECT_EQ(stats.bytes_sent, 470u);
  EXPECT_EQ(CBtComIf::GAPRemoveExtAppConnection(kPeer, ServiceOf(0x1101)), 0);
  EXPECT_EQ(Listed(), 0);
  // The whole log is compared: listing the connection and reading its state asked the radio
  // nothing, the statistics and the removal each asked once, and both named the announcer as
  // owner.
  EXPECT_EQ(g_ops.calls, (std::vector<std::string>{"stats 1 3", "close 1 3"}));

  ASSERT_EQ(Announce(Record(1, 0, 0x40, 0x41, kPeer, 0x1124)), 1);
  EXPECT_EQ(CBtComIf::GAPRemoveExtAppConnection(kPeer, ServiceOf(0x1124)), 0);
  // With handle 0 and channel ids set, the removal takes the L2CAP route. The log still holds the
  // RFCOMM calls from above, hence only its last entry is looked at.
  EXPECT_EQ(g_ops.calls.back(), "l2cap close 64 65");
}

// One announced connection is enough to refuse standby, with no device record or server connection
// beside it, and its end announcement permits standby again at once.
TEST_F(ExtApps, AnAnnouncedConnectionKeepsTheSystemFromStandby) {
  EXPECT_EQ(CBtComIf::AllowStandby(), 1);
  ASSERT_EQ(Announce(Record(1, 3, 0, 0, kPeer, 0x1101)), 1);
  EXPECT_EQ(CBtComIf::AllowStandby(), 0);
  ASSERT_EQ(Announce(Record(0, 0, 0, 0, kPeer, 0x1101)), 1);
  EXPECT_EQ(CBtComIf::AllowStandby(), 1);
}

TEST_F(ExtApps, ObjectsOfDevicesWithoutALinkGoWhenDevicesAreReportedDown) {
  BD_ADDR linked;
  std::memcpy(linked, kPeer, sizeof linked);
  linked[5] = 0x77;
  ASSERT_EQ(Announce(Record(1, 3, 0, 0, kPeer, 0x1101)), 1);
  ASSERT_EQ(Announce(Record(1, 4, 0, 0, linked, 0x1101)), 1);
  {
    CStackLock lock("test");
    // Only the second peer gets a device record with its link up. The first has no record at all,
    // which must count the same as a link that is down. The record stays until TearDown deletes
    // all of them.
    auto* rec = new CBtRemDevInfo(linked, nullptr, FALSE, FALSE, FALSE, TRUE);
    rec->m_connected = TRUE;
    CBtExtApp::DeleteAllDisconnectedObjects();
  }
  EXPECT_EQ(Listed(), 1);
  CStackLock lock("test");
  EXPECT_NE(CBtExtApp::Find(ServiceOf(0x1101), linked), nullptr);
}

// Another process of the machine announces through the hidden window.
class ExtAppsOfOtherProcesses : public ExtApps {
 protected:
  void SetUp() override {
    ExtApps::SetUp();
    // The window belongs to this thread, so announcements from other processes are handled only
    // while this thread pumps messages.
    window_ = CreateHiddenWindow(nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(window_);
    // The class can go only after its window is destroyed, and it must go: CreateHiddenWindow
    // returns null when the class is still registered, which would fail the next SetUp.
    UnregisterClassA(kWindowClass, nullptr);
    ExtApps::TearDown();
  }

  // Puts the program and the window's handle in front of the arguments. The inserts run backwards,
  // so {"hold", record} becomes announcer, window number, "hold", record.
  pid_t Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), std::to_string(reinterpret_cast<ULONG_PTR>(window_)));
    args.insert(args.begin(), EXT_APP_ANNOUNCER);
    return platform::testing::SpawnOnThisMachine(args);
  }
  // Pumps this thread's window until the process ends; its exit code.
  int Finish(pid_t pid) {
    // Polls instead of blocking in waitpid: the child's WM_COPYDATA does not return to it until
    // this thread handles the message, so a blocking wait would leave both waiting for each other.
    // A child ended by a signal gives -1.
    int raw = 0;
    while (waitpid(pid, &raw, WNOHANG) == 0) Pump();
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  void Pump() {
    // Sleeps at most 5 ms when no input comes, so the callers' conditions are looked at again
    // soon. Messages sent from other processes are delivered inside PeekMessageA, even when it
    // returns nothing to dispatch.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  template <class Pred>
  bool PumpUntil(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) Pump();
    // Asks once more after the loop, so a condition that came true during the last pump counts
    // even if the deadline has passed. Conditions must therefore bear being called again after
    // they were true.
    return done();
  }

  HWND window_ = nullptr;
};

TEST_F(ExtAppsOfOtherProcesses, OnlyTheAnnouncerSpeaksForItsConnectionWhichEndsWithIt) {
  // The fields stand in the order of Record's arguments: connected, handle, two channel ids, peer,
  // service.
  const std::string record = std::string("1,3,0,0,") + kPeerText + ",0x1101";
  const std::string end = std::string("0,0,0,0,") + kPeerText + ",0x1101";
  const pid_t holder = Spawn({"hold", record});
  struct Reaper {
    pid_t pid;
    // Ends the holder when an ASSERT leaves the test early. On the full path it has already been
    // killed and waited for below, so kill fails and the second waitpid is skipped.
    ~Reaper() {
      if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{holder};
  ASSERT_TRUE(PumpUntil([] { return Listed() == 1; }));
  {
    CStackLock lock("test");
    const CBtExtApp* app = CBtExtApp::Find(ServiceOf(0x1101), kPeer);
    ASSERT_NE(app, nullptr);
    // The record has no field for a process id; the owner is taken from the message's sender.
    EXPECT_EQ(app->m_owner, static_cast<DWORD>(holder));
  }
  // Another process may neither end nor update it; bad records are refused as from anyone.
  EXPECT_EQ(Finish(Spawn({end, std::string("1,9,0,0,") + kPeerText + ",0x1101",
                          std::string("1,3,0,0,") + kPeerText + ",0x1101,47",
                          std::string("1,3,0,0,") + kPeerText + ",0x1101,48,bad",
                          std::string("1,3,0,0,") + kPeerText + ",0x1101,0"})),
            0);
  EXPECT_EQ(Listed(), 1);
  // The announcer's end takes its announcement with it: the standby decision, which may come
  // first, no longer counts it, and the lists no longer show it.
  EXPECT_EQ(CBtComIf::AllowStandby(), 0);
  kill(holder, SIGKILL);
  // Waits until the process is really gone, since SIGKILL only starts its end and the next line
  // expects its announcement to count no more.
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(CBtComIf::AllowStandby(), 1);
  BtConnectionInfo records[32];
  // Starts at -1 so that a call that leaves the count unwritten cannot pass for an empty list.
  LONG count = -1;
  ASSERT_EQ(CBtComIf::GAPGetActiveConnections(&count, 32, records), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Listed(), 0);
}

}  // namespace
}  // namespace tarnwell

// An outside program of machine A opens its own RFCOMM connection to machine B and announces it:
// its statistics are its port's, and the GAP client's removal closes it (B sees the end).
#include "platform/radio/rfcomm/port_events.h"
#include "tarnwell/stack/radio_machines_fixture.h"

namespace tarnwell {
namespace {

// Sets no operations of its own, so statistics and closing go through the radio service that the
// other fixtures restore in their TearDown.
class ExtAppsOverTheRadio : public testing::RadioMachines {
 protected:
  void SetUp() override {
    RadioMachines::SetUp();
    window_ = CreateHiddenWindow(nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // The announcer is ended before the machines are torn down; 0 means that none was started or
    // that it has already been waited for.
    if (announcer_) {
      kill(announcer_, SIGKILL);
      waitpid(announcer_, nullptr, 0);
    }
    {
      CStackLock lock("test");
      CBtExtApp::DeleteAll();
    }
    DestroyWindow(window_);
    UnregisterClassA(kWindowClass, nullptr);
    RadioMachines::TearDown();
  }
  template <class Pred>
  bool PumpUntil(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    return done();
  }

  HWND window_ = nullptr;
  pid_t announcer_ = 0;
};

TEST_F(ExtAppsOverTheRadio, StatisticsAreTheAnnouncersPortsAndRemovalClosesIt) {
  namespace service = platform::radio::service;
  std::uint8_t channel = 0;
  std::uint32_t listener = 0;
  // Bravo has to be listening before the announcer starts, because the channel number goes into
  // the announcer's command line and it connects there.
  ASSERT_EQ(bravo_->AllocateChannel(&channel), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->PortListen(channel, &listener), ERROR_SUCCESS);
  BD_ADDR peer;
  std::memcpy(peer, bravoAddr_.bytes.data(), 6);
  char peerText[13];
  std::snprintf(peerText, sizeof peerText, "%02x%02x%02x%02x%02x%02x", peer[0], peer[1], peer[2], peer[3], peer[4],
                peer[5]);
  // The record says "port" where other tests give a handle: the number exists only once the
  // announcer has made its connection.
  announcer_ = platform::testing::SpawnOnThisMachine(
      {EXT_APP_ANNOUNCER, std::to_string(reinterpret_cast<ULONG_PTR>(window_)), "hold",
       "connect=" + bravoAddr_.ToString() + ":" + std::to_string(channel), std::string("1,port,0,0,") + peerText + ",0x1101"});
  int raw = 0;
  bool ended = false;
  // Stops on the listing or on the announcer's early end, so a failed start does not cost the full
  // minute. Once ended is true waitpid is not called again, which matters because PumpUntil asks
  // the condition once more after its loop.
  PumpUntil([&] { return Listed() == 1 || ended || (ended = waitpid(announcer_, &raw, WNOHANG) == announcer_); });
  // The process has been waited for, so TearDown must not signal a number that may by now belong
  // to another.
  if (ended) announcer_ = 0;
  ASSERT_EQ(Listed(), 1) << "the announcer ended with " << (WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
  service::PortEvent event;
  ASSERT_EQ(bravo_->PortWait(listener, 0, 60000, &event), ERROR_SUCCESS);
  // Only the length matters: 47 bytes, the last 44 of them zero, sent by bravo and so counted as
  // received on the announcer's side.
  const BYTE data[47] = {1, 2, 3};
  std::uint32_t written = 0;
  ASSERT_EQ(bravo_->PortWrite(listener, std::span<const std::uint8_t>(data, sizeof data), &written), ERROR_SUCCESS);
  PORT_CONNECTION_STATS stats{};
  // Writing at bravo does not mean that the bytes have arrived, so the statistics are asked for
  // repeatedly until they show 47.
  ASSERT_TRUE(PumpUntil([&] {
    CBtComIf::GAPGetConnectionStats(peer, ServiceOf(0x1101), "", FALSE, &stats);
    return stats.bytes_received == sizeof data;
  })) << stats.bytes_received;
  EXPECT_EQ(CBtComIf::GAPRemoveExtAppConnection(peer, ServiceOf(0x1101)), 0);
  EXPECT_EQ(Listed(), 0);
  // The loss seen at bravo proves that the removal closed the radio connection and did not merely
  // empty the table slot.
  ASSERT_EQ(bravo_->PortWait(listener, platform::radio::rfcomm::kEventConnectionLost, 60000, &event), ERROR_SUCCESS);
  EXPECT_TRUE(event.events & platform::radio::rfcomm::kEventConnectionLost);
}

}  // namespace
}  // namespace tarnwell

// The standby check on the BTU task's timers: it looks five seconds after a link changes and then
// every five minutes while it holds the machine; a connection announced after a link's first look
// is counted all the same.
#include "platform/kernel/execution_state.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/server/rem_dev_standby.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/test_support.h"

namespace tarnwell {
namespace {

class ExtAppsAndTheStandbyCheck : public testing::ConfigTest {
 protected:
  void SetUp() override {
    CBtExtApp::SetConnectionOps(&kOps);
    gki_.StartTask(btu_wrapper_task, BTU_TASK, "BTU");
    testing::WaitUntilTaskWaits(BTU_TASK);
    CBtRemDevInfo::ForgetRegistrationForTesting();
    CStackLock lock("test");
    CBtRemDevInfo::RegisterCallbacks();
  }
  void TearDown() override {
    {
      // The lock is released before StopTask: held across it, it could block a task that still
      // needs it to come to its end. The hub outlives each test, so its delayed-device count is
      // put back to 0 here.
      CStackLock lock("test");
      CBtExtApp::DeleteAll();
      CBtRemDevInfo::DeleteAll();
      CBtComIf::Hub().m_nDelayedDevices = 0;
    }
    BtRdiNoConnections();
    gki_.StopTask(BTU_TASK);
    CBtExtApp::SetConnectionOps(ExtConnectionOpsOfRadioService());
  }
  // Seconds of the BTU task's timers, each handled to the end.
  static void Ticks(int seconds) {
    // Waiting after each tick keeps them apart, so five ticks are handled as five separate
    // seconds.
    for (int i = 0; i < seconds; ++i) {
      GKI_timer_tick();
      testing::WaitUntilTaskWaits(BTU_TASK);
    }
  }
  static bool SystemRequired() { return (platform::testing::ProcessExecutionState() & ES_SYSTEM_REQUIRED) != 0; }

  testing::GkiFixture gki_;
};

TEST_F(ExtAppsAndTheStandbyCheck, AConnectionAnnouncedAfterTheLinksFirstLookKeepsTheMachineAwake) {
  const DEV_CLASS phone = {0x5A, 0x02, 0x0C};
  BD_NAME name = {};
  BTM_NotifyAclDb(1, kPeer, phone, name);
  Ticks(5);
  EXPECT_FALSE(SystemRequired()) << "a link alone keeps no one awake";
  ASSERT_EQ(Announce(Record(1, 3, 0, 0, kPeer, 0x1101)), 1);
  // Five more seconds are far short of the five-minute repeat, so the announcement has to be
  // noticed without waiting for it.
  Ticks(5);
  EXPECT_TRUE(SystemRequired());
  // No tick follows: handling the link's end alone must release the machine, though the announcer
  // never sent an end.
  BTM_NotifyAclDb(0, kPeer, phone, name);
  testing::WaitUntilTaskWaits(BTU_TASK);
  EXPECT_FALSE(SystemRequired()) << "the link's end gives the standby back";
}

}  // namespace
}  // namespace tarnwell
