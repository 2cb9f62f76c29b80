// The SDP layer over the stack driver (and, where noted, the Windows stack), two machines on one
// served air (this process is machine A's stack server, B a radio service client): a record that
// A's services build is found by B's SDP client as built; A's discovery of B's records fills a
// discovery database; the driver's four search slots, the start-search forms and a stop that ends
// waiting searches. Then the reader of a search's results against a driver whose answers the test
// scripts. Real clock for the machines: waits are for events, with a generous deadline.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/drivers/kestra_sdp.h"
#include "platform/radio/sdp/data_element.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/driver_contract.h"
#include "tarnwell/stack/radio_machines_fixture.h"
#include "tarnwell/stack/sdp_api.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/sdp_kernel_results.h"
#include "tarnwell/stack/sdp_init.h"
#include "tarnwell/stack/sdp_search.h"
#include "tarnwell/stack/windows_stack_mode.h"

namespace tarnwell {
namespace {

using platform::bytes::LoadU16Le;
using platform::bytes::StoreU16Le;
using platform::bytes::StoreU32Le;
using platform::radio::sdp::DataElement;
namespace blk = platform::radio::drivers::sdp_block;

constexpr auto kSearchWait = std::chrono::seconds(60);

// What the search callbacks and the device-status callback saw.
struct SearchSeen {
  std::mutex lock;
  std::condition_variable changed;
  bool up = false;
  std::vector<UINT16> statuses;

  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, kSearchWait, done);
  }
};
SearchSeen* g_search_seen = nullptr;

void SearchUp() {
  std::lock_guard<std::mutex> guard(g_search_seen->lock);
  g_search_seen->up = true;
  g_search_seen->changed.notify_all();
}

void SearchDone(UINT16 status) {
  std::lock_guard<std::mutex> guard(g_search_seen->lock);
  g_search_seen->statuses.push_back(status);
  g_search_seen->changed.notify_all();
}

// The server's lock stand-in: counts the readings it runs.
std::atomic<int> g_guarded{0};
void CountingGuard(void (*read)(void*), void* context) {
  ++g_guarded;
  read(context);
}

// B's records: a serial port per channel, with a name long enough that 24 of them need several
// answers of B's SDP server.
std::vector<std::uint8_t> SerialRecord(int channel) {
  const std::string name = "Serial port " + std::to_string(channel) + " of machine B, a long service name";
  return platform::radio::sdp::Encode(DataElement::Sequence({
      DataElement::Uint16(ATTR_ID_SERVICE_CLASS_ID_LIST),
      DataElement::Sequence({DataElement::Uuid16(0x1101)}),
      DataElement::Uint16(ATTR_ID_PROTOCOL_DESC_LIST),
      DataElement::Sequence({DataElement::Sequence({DataElement::Uuid16(UUID_PROTOCOL_L2CAP)}),
                             DataElement::Sequence({DataElement::Uuid16(UUID_PROTOCOL_RFCOMM),
                                                    DataElement::Uint8(static_cast<std::uint8_t>(channel))})}),
      DataElement::Uint16(ATTR_ID_SERVICE_NAME),
      DataElement::Text(name),
  }));
}

class SdpMachines : public testing::RadioMachines {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    btm::testing::ResetCommands();
    g_search_seen = &seen_;
    RadioMachines::SetUp();
  }

  void TearDown() override {
    RadioMachines::TearDown();
    EXPECT_TRUE(SDP_WaitReadThreadsEnd(60000));
    platform::radio::drivers::SetKestraFixedSearchOnly(false);
    btm::testing::Reset();
    g_search_seen = nullptr;
  }

  void StartStack() {
    {
      std::lock_guard<std::mutex> guard(seen_.lock);
      seen_.up = false;
    }
    ASSERT_TRUE(RadioMachines::StartStack());
    BTM_RegisterDevStatusCallback(SearchUp);
    ASSERT_TRUE(seen_.WaitFor([&] { return seen_.up; }));
    UINT8 local[6] = {};
    ASSERT_TRUE(BTM_ReadLocalBdAddr(local));
    std::memcpy(alpha_.bytes.data(), local, 6);
  }

  // A's stack in the mode: over the stack driver, or the Windows stack's library with the SDP
  // layer started as the stack start does.
  void StartMode(bool windows) {
    if (!windows) return StartStack();
    ASSERT_TRUE(testing::EnterWindowsStackMode());
    ASSERT_EQ(BTM_GetDeviceMode(), 2);
    SDP_Init();
    UINT8 local[6] = {};
    MsGetLocalAddress(local);
    std::memcpy(alpha_.bytes.data(), local, 6);
  }
  void StopMode(bool windows) {
    if (!windows) return StopStack();
    ASSERT_TRUE(SDP_WaitReadThreadsEnd(60000));
    testing::LeaveWindowsStackMode();
  }
  // An object push record built with the record calls: class, L2CAP/RFCOMM channel 9/OBEX,
  // profile 1.0 and name, committed.
  static void BuildObjectPushRecord(SDP_RECORD_HANDLE* out) {
    const SDP_RECORD_HANDLE handle = SDP_CreateRecord();
    ASSERT_NE(handle, 0u);
    const UINT16 classes[] = {0x1105};
    ASSERT_TRUE(SDP_AddServiceClassIdList(handle, 1, classes));
    SDP_PROTOCOL_ELEM protocols[3] = {{UUID_PROTOCOL_L2CAP, 0, {0}}, {UUID_PROTOCOL_RFCOMM, 1, {9}}, {0x0008, 0, {0}}};
    ASSERT_TRUE(SDP_AddProtocolList(handle, 3, protocols));
    ASSERT_TRUE(SDP_AddProfileDescriptorList(handle, 0x1105, 0x0100));
    const char name[] = "OBEX Object Push";
    ASSERT_TRUE(SDP_AddAttribute(handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, sizeof name - 1,
                                 reinterpret_cast<const UINT8*>(name)));
    *out = handle;
    ASSERT_TRUE(SDP_CommitRecord(handle, 0x10));
  }
  void BuildRecordAndFindIt(bool windows);

  // B offers a serial port on channel 3 and a LAN access record (class 0x1116 alone).
  void AddSerialAndLanAccessRecords() {
    std::uint32_t record = 0;
    ASSERT_EQ(bravo_->SdpAddRecord(SerialRecord(3), &record), ERROR_SUCCESS);
    ASSERT_EQ(bravo_->SdpAddRecord(platform::radio::sdp::Encode(DataElement::Sequence({
                                       DataElement::Uint16(ATTR_ID_SERVICE_CLASS_ID_LIST),
                                       DataElement::Sequence({DataElement::Uuid16(0x1116)}),
                                   })),
                                   &record),
              ERROR_SUCCESS);
  }

  // A discovery database of `size` bytes looking for the UUID.
  std::vector<UINT8> Database(UINT32 size, UINT16 uuid16) {
    std::vector<UINT8> block(size);
    SDP_UUID uuid{};
    uuid.len = 2;
    uuid.uu.uuid16 = uuid16;
    EXPECT_TRUE(SDP_InitDiscoveryDb(Db(block), size, 1, &uuid, 0, nullptr));
    return block;
  }
  static SDP_DISC_DB* Db(std::vector<UINT8>& block) { return reinterpret_cast<SDP_DISC_DB*>(block.data()); }

  // A start-search request of the driver's variable form on a handle of the test's own.
  static std::vector<UINT8> SearchRequest(const platform::hci::BdAddr& peer, const std::vector<UINT16>& uuids) {
    std::vector<UINT8> in(blk::kSearchHeadSize + blk::kUuidSize * uuids.size(), 0);
    StoreU32Le(in.data(), 4096);
    StoreU16Le(in.data() + 4, static_cast<UINT16>(uuids.size()));
    std::memcpy(in.data() + 8, peer.bytes.data(), 6);
    for (std::size_t i = 0; i < uuids.size(); ++i) {
      StoreU16Le(in.data() + blk::kSearchHeadSize + blk::kUuidSize * i, 2);
      StoreU16Le(in.data() + blk::kSearchHeadSize + blk::kUuidSize * i + 2, uuids[i]);
    }
    return in;
  }

  // Status and slot of a start-search request.
  static std::pair<UINT16, UINT16> Start(HANDLE device, const std::vector<UINT8>& in) {
    UINT8 ans[blk::kAnswerSize] = {};
    DWORD got = 0;
    EXPECT_TRUE(KestraIoctl(device, kestra::kSdpStartSearch, in.data(), static_cast<DWORD>(in.size()), ans, sizeof ans, &got));
    return {LoadU16Le(ans), LoadU16Le(ans + blk::kSearchIndex)};
  }

  // One wait request: the bytes answered and the status.
  static std::pair<DWORD, UINT16> Wait(HANDLE device, UINT16 index) {
    UINT8 in[2];
    StoreU16Le(in, index);
    UINT8 ans[blk::kAnswerSize] = {};
    DWORD got = 0;
    EXPECT_TRUE(KestraIoctl(device, kestra::kSdpWaitSearch, in, sizeof in, ans, sizeof ans, &got));
    return {got, LoadU16Le(ans)};
  }

  static void Release(HANDLE device, UINT16 index) {
    UINT8 in[2];
    StoreU16Le(in, index);
    KestraIoctl(device, kestra::kSdpReleaseSearch, in, sizeof in, nullptr, 0, nullptr);
  }

  SearchSeen seen_;
  platform::hci::BdAddr alpha_;
};

// A record built with the stack server's calls is what B's SDP client finds on A, in either radio
// mode: through the stack driver, or from the local database published through the Windows stack.
TEST_F(SdpMachines, RecordBuiltByTheCallsIsFoundByThePeer) {
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "Windows stack" : "own stack");
    StartMode(windows);
    if (HasFatalFailure()) return;
    BuildRecordAndFindIt(windows);
    StopMode(windows);
  }
}

void SdpMachines::BuildRecordAndFindIt(bool windows) {
  SDP_RECORD_HANDLE handle = 0;
  ASSERT_NO_FATAL_FAILURE(BuildObjectPushRecord(&handle));
  ASSERT_EQ(handle >= SDP_LOCAL_HANDLE_FIRST, windows);
  const char name[] = "OBEX Object Push";
  EXPECT_FALSE(SDP_AddAttribute(handle + (windows ? 60 : 1000), ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, 1,
                                reinterpret_cast<const UINT8*>(name)));

  std::uint8_t sdpStatus = 0xFF;
  std::vector<std::uint8_t> raw;
  ASSERT_EQ(bravo_->SdpSearchAttributes(alpha_, {platform::radio::sdp::Uuid::From16(0x1105)},
                                        {platform::radio::sdp::kAllAttributes}, &sdpStatus, &raw),
            ERROR_SUCCESS);
  ASSERT_EQ(sdpStatus, 0);
  auto lists = platform::radio::sdp::ParseWholeElement(raw);
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->members.size(), 1u);
  auto attributes = platform::radio::sdp::AttributesOf(lists->members[0]);
  ASSERT_TRUE(attributes);
  std::map<UINT16, DataElement> found;
  for (const auto& attribute : *attributes) found[attribute.id] = attribute.value;
  EXPECT_EQ(found[ATTR_ID_SERVICE_CLASS_ID_LIST], DataElement::Sequence({DataElement::Uuid16(0x1105)}));
  EXPECT_EQ(found[ATTR_ID_PROTOCOL_DESC_LIST],
            DataElement::Sequence({DataElement::Sequence({DataElement::Uuid16(UUID_PROTOCOL_L2CAP)}),
                                   DataElement::Sequence({DataElement::Uuid16(UUID_PROTOCOL_RFCOMM), DataElement::Uint8(9)}),
                                   DataElement::Sequence({DataElement::Uuid16(0x0008)})}));
  EXPECT_EQ(found[ATTR_ID_BT_PROFILE_DESC_LIST],
            DataElement::Sequence({DataElement::Sequence({DataElement::Uuid16(0x1105), DataElement::Uint16(0x0100)})}));
  EXPECT_EQ(found[ATTR_ID_SERVICE_NAME], DataElement::Text(name));

  // Deleted, the record is gone from A's server.
  ASSERT_TRUE(SDP_DeleteRecord(handle));
  raw.clear();
  ASSERT_EQ(bravo_->SdpSearchAttributes(alpha_, {platform::radio::sdp::Uuid::From16(0x1105)},
                                        {platform::radio::sdp::kAllAttributes}, &sdpStatus, &raw),
            ERROR_SUCCESS);
  lists = platform::radio::sdp::ParseWholeElement(raw);
  ASSERT_TRUE(lists);
  EXPECT_TRUE(lists->members.empty());
}

// A's discovery of B's 24 serial ports (more than one answer of B's server) fills the database;
// every port is found with its channel. The driver of the older interface takes the fixed form.
TEST_F(SdpMachines, DiscoveryFillsTheDatabaseInBothRequestFormsAndThroughTheWindowsStack) {
  for (int channel = 1; channel <= 24; ++channel) {
    std::uint32_t record = 0;
    ASSERT_EQ(bravo_->SdpAddRecord(SerialRecord(channel), &record), ERROR_SUCCESS);
  }
  SDP_SetResultsGuard(CountingGuard);
  g_guarded = 0;
  struct Row {
    const char* what;
    bool windows;
    bool fixedForm;
  } rows[] = {{"variable form", false, false}, {"fixed form", false, true}, {"Windows stack", true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const bool fixedForm = row.fixedForm;
    platform::radio::drivers::SetKestraFixedSearchOnly(fixedForm);
    StartMode(row.windows);
    if (HasFatalFailure()) return;
    if (!row.windows) {
      EXPECT_EQ(dwKestraVersion.load() == blk::kFixedSearchVersion, fixedForm);
    }
    std::vector<UINT8> block = Database(64 * 1024, 0x1101);
    {
      std::lock_guard<std::mutex> guard(seen_.lock);
      seen_.statuses.clear();
    }
    ASSERT_TRUE(SDP_StartDiscovery(bravoAddr_.bytes.data(), Db(block), SearchDone));
    ASSERT_TRUE(seen_.WaitFor([&] { return !seen_.statuses.empty(); }));
    EXPECT_EQ(seen_.statuses[0], SDP_SUCCESS);
    std::set<UINT16> channels;
    for (SDP_DISC_REC* rec = SDP_DbFindServiceUuid16(Db(block), 0x1101, nullptr); rec;
         rec = SDP_DbFindServiceUuid16(Db(block), 0x1101, rec)) {
      EXPECT_EQ(std::memcmp(rec->remote_bd_addr, bravoAddr_.bytes.data(), 6), 0);
      SDP_PROTOCOL_ELEM elem{};
      ASSERT_TRUE(SDP_RecFindProtocolElem(Db(block), rec, UUID_PROTOCOL_RFCOMM, &elem));
      EXPECT_EQ(elem.num_params, 1);
      channels.insert(elem.params[0]);
    }
    EXPECT_EQ(channels.size(), 24u);
    EXPECT_EQ(*channels.begin(), 1);
    EXPECT_EQ(*channels.rbegin(), 24);
    StopMode(row.windows);
    ASSERT_TRUE(SDP_WaitReadThreadsEnd(60000));
  }
  SDP_SetResultsGuard(nullptr);
  EXPECT_EQ(g_guarded, 2);  // each driver search's reading ran inside the guard
}

// The driver has four search slots: a fifth search is refused with a status; a released slot
// takes a search again, also one of the stack's.
TEST_F(SdpMachines, FourSlotsAndRefusals) {
  StartStack();
  HANDLE device = KestraOpen();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  std::set<UINT16> slots;
  for (int i = 0; i < 4; ++i) {
    auto [status, index] = Start(device, SearchRequest(bravoAddr_, {0x1101}));
    EXPECT_EQ(status, blk::kStatusOk);
    slots.insert(index);
  }
  EXPECT_EQ(slots, (std::set<UINT16>{0, 1, 2, 3}));
  EXPECT_EQ(Start(device, SearchRequest(bravoAddr_, {0x1101})).first, blk::kStatusNoSlot);
  std::vector<UINT8> block = Database(8192, 0x1101);
  EXPECT_FALSE(SDP_StartDiscovery(bravoAddr_.bytes.data(), Db(block), SearchDone));

  Release(device, 2);
  ASSERT_TRUE(SDP_StartDiscovery(bravoAddr_.bytes.data(), Db(block), SearchDone));
  ASSERT_TRUE(seen_.WaitFor([&] { return !seen_.statuses.empty(); }));
  EXPECT_EQ(seen_.statuses[0], SDP_SUCCESS);  // B has no serial port: nothing found, no failure
  EXPECT_EQ(SDP_DiscFirstRecord(Db(block)), nullptr);
  for (UINT16 index : {0, 1, 3}) Release(device, index);
  CloseHandle(device);
}

// A database of several UUIDs (a full discovery: the public browse group and every class the
// configured applications want, up to 32) finds through the stack driver each record that
// carries any of them, once, however many UUIDs name it; more UUIDs than one SDP search pattern
// may hold are taken.
TEST_F(SdpMachines, ADatabaseOfSeveralUuidsFindsTheRecordsCarryingAnyOfThem) {
  ASSERT_NO_FATAL_FAILURE(AddSerialAndLanAccessRecords());
  StartMode(false);
  if (HasFatalFailure()) return;
  // 0x1105 names nothing of B's; 0x1101 comes three times, 0x0100 (L2CAP) is in the serial
  // record's protocol list too.
  std::vector<UINT16> wanted = {0x1105, 0x1101, 0x1116, 0x0100, 0x1101};
  while (wanted.size() < 14) wanted.push_back(static_cast<UINT16>(0x1130 + wanted.size()));
  wanted.push_back(0x1101);
  std::vector<SDP_UUID> uuids(wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    uuids[i].len = 2;
    uuids[i].uu.uuid16 = wanted[i];
  }
  std::vector<UINT8> block(64 * 1024);
  ASSERT_TRUE(SDP_InitDiscoveryDb(Db(block), static_cast<UINT32>(block.size()), static_cast<UINT16>(uuids.size()),
                                  uuids.data(), 0, nullptr));
  ASSERT_TRUE(SDP_StartDiscovery(bravoAddr_.bytes.data(), Db(block), SearchDone));
  ASSERT_TRUE(seen_.WaitFor([&] { return !seen_.statuses.empty(); }));
  EXPECT_EQ(seen_.statuses[0], SDP_SUCCESS);
  int records = 0;
  for (SDP_DISC_REC* rec = SDP_DiscFirstRecord(Db(block)); rec; rec = SDP_DiscNextRecord(Db(block), rec)) ++records;
  EXPECT_EQ(records, 3) << "B's SDP server record (L2CAP), the serial port and the LAN access record, each once";
  EXPECT_NE(SDP_DbFindServiceUuid16(Db(block), 0x1101, nullptr), nullptr);
  EXPECT_NE(SDP_DbFindServiceUuid16(Db(block), 0x1116, nullptr), nullptr);
  StopMode(false);
}

// Windows-stack searches: LAN access records never reach the database, a database of two filters
// asks for every record, a device without such records reports none found; four searches at a time
// take the four slots and a fifth is refused while they run.
TEST_F(SdpMachines, WindowsStackSearchesSkipLanAccessRecordsAndTakeFreeSlotsOnly) {
  ASSERT_NO_FATAL_FAILURE(AddSerialAndLanAccessRecords());
  StartMode(true);
  if (HasFatalFailure()) return;
  auto search = [&](std::vector<UINT8>& block, const BYTE* peer) {
    {
      std::lock_guard<std::mutex> guard(seen_.lock);
      seen_.statuses.clear();
    }
    EXPECT_TRUE(SDP_StartDiscovery(peer, Db(block), SearchDone));
    EXPECT_TRUE(seen_.WaitFor([&] { return !seen_.statuses.empty(); }));
    return seen_.statuses.empty() ? UINT16{0xFFFF} : seen_.statuses[0];
  };
  std::vector<UINT8> every(16 * 1024);
  SDP_UUID two[2] = {};
  two[0].len = two[1].len = 2;
  two[0].uu.uuid16 = 0x1101;
  two[1].uu.uuid16 = 0x1116;
  ASSERT_TRUE(SDP_InitDiscoveryDb(Db(every), static_cast<UINT32>(every.size()), 2, two, 0, nullptr));
  EXPECT_EQ(search(every, bravoAddr_.bytes.data()), SDP_SUCCESS);
  SDP_DISC_REC* first = SDP_DiscFirstRecord(Db(every));
  ASSERT_NE(first, nullptr);
  EXPECT_NE(SDP_DbFindServiceUuid16(Db(every), 0x1101, nullptr), nullptr);
  int records = 0;
  for (SDP_DISC_REC* rec = first; rec; rec = SDP_DiscNextRecord(Db(every), rec)) ++records;
  EXPECT_EQ(records, 2) << "B's SDP server record and the serial port; not the LAN access record";
  EXPECT_EQ(SDP_DbFindServiceUuid16(Db(every), 0x1116, nullptr), nullptr);

  std::vector<UINT8> none = Database(8192, 0x1103);
  EXPECT_EQ(search(none, bravoAddr_.bytes.data()), SDP_NO_RECS_FOUND);

  // Nobody answers this address: the searches stay in their slots for a while.
  const BYTE nobody[6] = {0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};
  std::vector<std::vector<UINT8>> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(Database(8192, 0x1101));
  {
    std::lock_guard<std::mutex> guard(seen_.lock);
    seen_.statuses.clear();
  }
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(SDP_StartDiscovery(nobody, Db(blocks[i]), SearchDone)) << i;
  EXPECT_FALSE(SDP_StartDiscovery(nobody, Db(blocks[4]), SearchDone)) << "no slot is shared";
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.statuses.size() == 4; }));
  for (UINT16 status : seen_.statuses) EXPECT_EQ(status, SDP_SEARCH_FAILED);
  ASSERT_TRUE(SDP_WaitReadThreadsEnd(60000));
  EXPECT_EQ(search(none, bravoAddr_.bytes.data()), SDP_NO_RECS_FOUND) << "a freed slot takes a search again";
  StopMode(true);
}

// A stop ends the searches that wait for their end: the wait answers empty and the stack's search
// thread ends without calling back. B's radio service is held still, so that the searches wait.
TEST_F(SdpMachines, StopEndsWaitingSearches) {
  StartStack();
  const pid_t bravo = bravo_->ServicePid();
  ASSERT_GT(bravo, 0);
  ASSERT_EQ(kill(bravo, SIGSTOP), 0);
  HANDLE device = KestraOpen();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  auto [status, index] = Start(device, SearchRequest(bravoAddr_, {0x1101}));
  ASSERT_EQ(status, blk::kStatusOk);
  EXPECT_EQ(Wait(device, index), (std::pair<DWORD, UINT16>{blk::kAnswerSize, blk::kStatusPending}));
  std::vector<UINT8> block = Database(8192, 0x1101);
  ASSERT_TRUE(SDP_StartDiscovery(bravoAddr_.bytes.data(), Db(block), SearchDone));
  int held = 0;
  for (int i = 0; i < SDP_SEARCH_SLOTS; ++i) held += sdp_search_slot_in_use(i);
  EXPECT_EQ(held, 1);

  StopStack();
  EXPECT_TRUE(SDP_WaitReadThreadsEnd(60000));
  EXPECT_EQ(Wait(device, index).first, 0u);
  kill(bravo, SIGCONT);
  CloseHandle(device);
  std::lock_guard<std::mutex> guard(seen_.lock);
  EXPECT_TRUE(seen_.statuses.empty());
}

// The air as an independent decoder sees it: A's radio writes a capture; tshark finds in A's SDP
// server's answer the attributes of the record A's calls built, and in A's search of B's 24
// records, answered in parts, the attributes of every record once the parts are put together.
TEST_F(SdpMachines, TheDecodersReadThePublishedRecordAndTheSearchAnsweredInParts) {
  namespace capture = platform::radio::capture;
  if (!capture::HasProgram("tshark") || !capture::HasProgram("btmon"))
    GTEST_SKIP() << "tshark or btmon is not installed (tools/setup installs them)";
  const auto path = a_.root() / "alpha.btsnoop";
  CaptureAlpha(path);
  for (int channel = 1; channel <= 24; ++channel) {
    std::uint32_t record = 0;
    ASSERT_EQ(bravo_->SdpAddRecord(SerialRecord(channel), &record), ERROR_SUCCESS);
  }
  StartStack();
  SDP_RECORD_HANDLE handle = 0;
  ASSERT_NO_FATAL_FAILURE(BuildObjectPushRecord(&handle));
  std::uint8_t sdpStatus = 0xFF;
  std::vector<std::uint8_t> raw;
  ASSERT_EQ(bravo_->SdpSearchAttributes(alpha_, {platform::radio::sdp::Uuid::From16(0x1105)},
                                        {platform::radio::sdp::kAllAttributes}, &sdpStatus, &raw),
            ERROR_SUCCESS);

  std::vector<UINT8> block = Database(64 * 1024, 0x1101);
  ASSERT_TRUE(SDP_StartDiscovery(bravoAddr_.bytes.data(), Db(block), SearchDone));
  ASSERT_TRUE(seen_.WaitFor([&] { return !seen_.statuses.empty(); }));
  EXPECT_EQ(seen_.statuses[0], SDP_SUCCESS);

  // Service Search Attribute Responses: the attribute ids each shows, and whether it carries a list
  // put together from parts.
  const auto answers = capture::TsharkFields(path, "btsdp.pdu == 0x07",
                                             {"btsdp.service.attribute", "btsdp.reassembled_attribute_list"});
  ASSERT_GE(answers.size(), 3u);
  EXPECT_EQ(answers[0], "0x0000,0x0001,0x0004,0x0009,0x0100\t") << "the record handle and the attributes as built";
  std::string everyRecord;
  for (int i = 0; i < 24; ++i) everyRecord += std::string(i ? "," : "") + "0x0000,0x0001,0x0004,0x0100";
  EXPECT_EQ(answers.back(), everyRecord + "\t1");
  for (std::size_t i = 1; i + 1 < answers.size(); ++i) EXPECT_EQ(answers[i], "\t") << "a part alone shows no attribute";
  capture::ExpectBtmonDecodes(path);
}

}  // namespace
}  // namespace tarnwell
