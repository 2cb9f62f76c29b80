// The discovery engine on the virtual clock, with the BTU task running its retry timers and a
// scripted SDP layer (which search starts, what it finds, how it ends); and the service list built
// from parsed records: names, classes, attribute texts, values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/radio/sdp/data_element.h"
#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/service_cache_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btu.h"
#include "tarnwell/stack/gki.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/stack/test_support.h"

namespace tarnwell {
namespace rdi_discovery_test {

using platform::radio::sdp::Bytes;
using E = platform::radio::sdp::DataElement;

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x10, 0x20, 0x30};
const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x10, 0x20, 0x31};

// The scripted SDP layer: whether a start succeeds, and the searches it took.
struct Searches {
  bool accept = true;
  int starts = 0;
  SDP_DISC_DB* db = nullptr;
  void (*done)(UINT16) = nullptr;
};
Searches g_sdp;

BOOL ScriptedStart(const BYTE*, SDP_DISC_DB* db, void (*done)(UINT16)) {
  ++g_sdp.starts;
  if (!g_sdp.accept) return FALSE;
  g_sdp.db = db;
  g_sdp.done = done;
  return TRUE;
}

// What the requester was told.
struct Reported {
  int calls = 0;
  LONG found = -1;
  LONG result = -1;
};
Reported g_reported;
void Report(LONG_PTR, const BD_ADDR, LONG found, LONG result) {
  ++g_reported.calls;
  g_reported.found = found;
  g_reported.result = result;
}

// A record with its class list, a name and the given further attributes.
Bytes Record(std::vector<E> classes, const std::string& name, std::vector<E> more = {}) {
  std::vector<E> members = {E::Uint16(0x0001), E::Sequence(std::move(classes)), E::Uint16(0x0100), E::Text(name)};
  for (auto& m : more) members.push_back(std::move(m));
  return platform::radio::sdp::Encode(E::Sequence(std::move(members)));
}

void Parse(SDP_DISC_DB* db, const Bytes& record) {
  ASSERT_NE(attr_rsp(db, kPeer, record.data(), record.data() + record.size()), nullptr);
}

class Discovery : public testing::ConfigTest {
 protected:
  void SetUp() override {
    g_sdp = Searches{};
    g_reported = Reported{};
    gki_.StartTask(btu_wrapper_task, BTU_TASK, "BTU");
    testing::WaitUntilTaskWaits(BTU_TASK);
    CBtRemDevInfo::SetSearchStarterForTesting(ScriptedStart);
  }
  void TearDown() override {
    {
      CStackLock lock("test");
      CBtRemDevInfo::DeleteAll();
    }
    // A search left out ends, so that the next test starts with none.
    if (g_sdp.done) std::exchange(g_sdp.done, nullptr)(0xFFF3);
    CBtRemDevInfo::SetSearchStarterForTesting(nullptr);
    gki_.StopTask(BTU_TASK);
  }

  // One BTU tick (a second), handled to the end.
  static void Tick() {
    GKI_timer_tick();
    testing::WaitUntilTaskWaits(BTU_TASK);
  }
  // Ends the running search with the status, as the SDP layer does (outside the lock).
  static void Complete(UINT16 status) {
    ASSERT_NE(g_sdp.done, nullptr);
    std::exchange(g_sdp.done, nullptr)(status);
  }
  static CBtRemDevInfo* NewRecord(const BD_ADDR address, BOOL autoDiscovery) {
    CStackLock lock("test");
    return new CBtRemDevInfo(address, nullptr, FALSE, FALSE, autoDiscovery, FALSE);
  }
  static void Full(CBtRemDevInfo* rec, BOOL reset = TRUE) {
    CStackLock lock("test");
    rec->StartDiscovery(1, Report, reset);
  }
  static BYTE State(const BD_ADDR address) {
    CStackLock lock("test");
    return CBtRemDevInfo::Find(address)->m_state;
  }

  static int CacheEntries() {
    CBTServiceCacheCfgIterator entries(kPeer);
    std::string name;
    int count = 0;
    while (entries.GetNext(name)) ++count;
    return count;
  }

  testing::GkiFixture gki_;
};

TEST_F(Discovery, ADiscoveryThatCannotStartIsRetriedEveryTwoSecondsUpToItsLimitThenFails) {
  struct Case {
    const char* what;
    BOOL autoDiscovery;
    int starts;
  };
  for (const Case c : {Case{"made for a request", FALSE, 2}, Case{"found by inquiry with AutoDiscovery", TRUE, 10}}) {
    SCOPED_TRACE(c.what);
    g_sdp = Searches{};
    g_sdp.accept = false;
    g_reported = Reported{};
    CBtRemDevInfo* rec = NewRecord(kPeer, c.autoDiscovery);
    if (!c.autoDiscovery) Full(rec);
    EXPECT_EQ(g_sdp.starts, 1);
    Tick();
    EXPECT_EQ(g_sdp.starts, 1) << "the retry waits two seconds";
    for (int i = 0; i < 40; ++i) Tick();
    EXPECT_EQ(g_sdp.starts, c.starts);
    EXPECT_EQ(State(kPeer), CBtRemDevInfo::kNoResult);
    if (!c.autoDiscovery) {
      // A discovery that never started is a failure, not a search that found nothing.
      EXPECT_EQ(g_reported.calls, 1);
      EXPECT_EQ(g_reported.found, 0);
      EXPECT_EQ(g_reported.result, static_cast<LONG>(0x81000181));
    }
    CStackLock lock("test");
    delete rec;
  }
}

TEST_F(Discovery, FailedSearchesAreRetriedUnlessTheStatusSaysNotAndEndWithTheirResult) {
  struct Case {
    UINT16 status;
    int starts;
    LONG result;
  };
  const Case cases[] = {
      {0xFFF6, 1, static_cast<LONG>(0x81000183)}, {0xFFF7, 1, static_cast<LONG>(0x81000182)},
      {0xFFF3, 1, static_cast<LONG>(0x81000181)}, {0xFFF5, 2, static_cast<LONG>(0x81000184)},
      {3, 2, static_cast<LONG>(0x81000184)},      {0xFFF8, 2, static_cast<LONG>(0x81000181)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    g_sdp = Searches{};
    g_reported = Reported{};
    CBtRemDevInfo* rec = NewRecord(kPeer, FALSE);
    {
      CStackLock lock("test");
      rec->StartServiceDiscovery(BtUuidOfShort(0x1101), 1, Report, TRUE, TRUE);
    }
    for (int i = 0; i < 10 && g_reported.calls == 0; ++i) {
      if (g_sdp.done) Complete(c.status);
      else Tick();
    }
    EXPECT_EQ(g_sdp.starts, c.starts);
    EXPECT_EQ(g_reported.calls, 1);
    EXPECT_EQ(g_reported.found, 0);
    EXPECT_EQ(g_reported.result, c.result);
    CStackLock lock("test");
    delete rec;
  }
}

TEST_F(Discovery, OneDiscoveryRunsAtATimeAndTheNextStartsOnItsRetry) {
  CBtRemDevInfo* first = NewRecord(kPeer, FALSE);
  CBtRemDevInfo* second = NewRecord(kOther, FALSE);
  Full(first);
  ASSERT_EQ(g_sdp.starts, 1);
  {
    CStackLock lock("test");
    second->StartServiceDiscovery(BtUuidOfShort(0x1105), 2, Report, TRUE, TRUE);
  }
  EXPECT_EQ(g_sdp.starts, 1);
  EXPECT_EQ(State(kOther), CBtRemDevInfo::kWaiting);
  Complete(0xFFF0);
  EXPECT_EQ(g_reported.calls, 1);
  Tick();
  Tick();
  EXPECT_EQ(g_sdp.starts, 2);
  EXPECT_EQ(State(kOther), CBtRemDevInfo::kRunning);
}

// A connection's single-service request made while the device's automatic full discovery runs
// waits for its end and then runs its own search: it is not answered with the full discovery's
// count and an empty database. A record destroyed meanwhile tells it of the abort.
TEST_F(Discovery, ARequestForOneServiceWaitsForARunningFullDiscovery) {
  CBtRemDevInfo* rec = NewRecord(kPeer, TRUE);
  ASSERT_EQ(g_sdp.starts, 1);
  EXPECT_EQ(State(kPeer), CBtRemDevInfo::kRunning);
  {
    CStackLock lock("test");
    rec->StartServiceDiscovery(BtUuidOfShort(0x1101), 2, Report, TRUE, TRUE);
  }
  EXPECT_EQ(g_sdp.starts, 1);
  Parse(g_sdp.db, Record({E::Uuid16(0x1105)}, "Push"));
  Complete(0);
  EXPECT_EQ(g_reported.calls, 0) << "the full discovery's end is not the request's";
  ASSERT_EQ(g_sdp.starts, 2);
  EXPECT_EQ(State(kPeer), CBtRemDevInfo::kRunning);
  Parse(g_sdp.db, Record({E::Uuid16(0x1101)}, "Serial"));
  Complete(0);
  EXPECT_EQ(g_reported.calls, 1);
  EXPECT_EQ(g_reported.found, 1);
  EXPECT_EQ(g_reported.result, 0);
  {
    CStackLock lock("test");
    EXPECT_NE(rec->FindServiceRecord(BtUuidOfShort(0x1101), nullptr), nullptr);
  }

  g_reported = Reported{};
  CBtRemDevInfo* other = NewRecord(kOther, TRUE);
  ASSERT_EQ(g_sdp.starts, 3);
  {
    CStackLock lock("test");
    other->StartServiceDiscovery(BtUuidOfShort(0x1101), 3, Report, TRUE, TRUE);
    delete other;
  }
  Complete(0);
  EXPECT_EQ(g_reported.calls, 1);
  EXPECT_EQ(g_reported.result, static_cast<LONG>(0x81000181));
}

// The record goes while the SDP layer still fills its database: the database stays until the
// search ends, and the requester hears of the abort.
TEST_F(Discovery, ARecordDestroyedDuringItsDiscoveryKeepsItsDatabaseAndReportsTheAbort) {
  CBtRemDevInfo* rec = NewRecord(kPeer, FALSE);
  Full(rec);
  ASSERT_NE(g_sdp.db, nullptr);
  {
    CStackLock lock("test");
    delete rec;
  }
  Parse(g_sdp.db, Record({E::Uuid16(0x1101)}, "Late"));
  Complete(0);
  EXPECT_EQ(g_reported.calls, 1);
  EXPECT_EQ(g_reported.result, static_cast<LONG>(0x81000181));
}

TEST_F(Discovery, AFullDiscoveryAsksForTheConfiguredApplicationsAndCountsTheirServices) {
  const std::string apps = kApplicationsPath;
  SetDword(HKEY_CURRENT_USER, apps + "\\0001", "UUID", 0x1108);
  SetDword(HKEY_CURRENT_USER, apps + "\\0002", "UUID", 0x1104);
  SetDword(HKEY_CURRENT_USER, apps + "\\0003", "UUID", 0x1101);
  CBTServiceCacheCfg stale(kPeer, "Old service", 0x1105);
  ASSERT_EQ(stale.Save(), ERROR_SUCCESS);
  ASSERT_EQ(CacheEntries(), 1);
  CBtRemDevInfo* rec = NewRecord(kPeer, FALSE);
  Full(rec);
  ASSERT_NE(g_sdp.db, nullptr);
  std::vector<std::string> filters;
  for (int i = 0; i < g_sdp.db->num_uuid_filters; ++i) {
    const SDP_UUID& u = g_sdp.db->uuid_filters[i];
    filters.push_back(u.len == 2 ? std::to_string(u.uu.uuid16) : "128:" + std::to_string(u.uu.uuid128[3]));
  }
  // The browse group, then each application with the classes that go with it, in key order.
  const std::vector<std::string> leading = {std::to_string(0x1002), std::to_string(0x1108), std::to_string(0x111E),
                                            std::to_string(0x1104), "128:2", std::to_string(0x1101)};
  ASSERT_GE(filters.size(), leading.size());
  EXPECT_EQ(std::vector<std::string>(filters.begin(), filters.begin() + leading.size()), leading);

  Parse(g_sdp.db, Record({E::Uuid16(0x1101)}, "Serial"));
  Parse(g_sdp.db, Record({E::Uuid16(0x1116)}, "Network"));
  Parse(g_sdp.db, Record({E::Uuid16(0x1203), E::Uuid16(0x1108)}, "Headset"));
  Complete(0);
  EXPECT_EQ(g_reported.calls, 1);
  EXPECT_EQ(g_reported.result, 0);
  // Only the serial record's first class has an application (the headset's first is 0x1203).
  EXPECT_EQ(g_reported.found, 1);
  EXPECT_EQ(State(kPeer), CBtRemDevInfo::kDone);
  // The cache holds what the list shows: nothing in own-stack mode.
  EXPECT_EQ(CacheEntries(), 0);
}

// GetUintListAttribute stores the low byte of each integer, never more than it was asked for.
TEST_F(Discovery, AnIntegerListAttributeStoresAtMostTheCountAskedFor) {
  CBtRemDevInfo* rec = NewRecord(kPeer, FALSE);
  {
    CStackLock lock("test");
    rec->StartServiceDiscovery(BtUuidOfShort(0x1108), 1, Report, TRUE, TRUE);
  }
  ASSERT_NE(g_sdp.db, nullptr);
  Parse(g_sdp.db, Record({E::Uuid16(0x1108)}, "Headset",
                         {E::Uint16(0x0301), E::Sequence({E::Uint8(1), E::Uint16(0x0102), E::Uint32(0x0A0B0C03),
                                                          E::Uint8(4), E::Uint8(5)}),
                          E::Uint16(0x0302), E::Sequence({E::Uint8(1), E::Text("x"), E::Uint8(2)})}));
  Complete(0);
  ASSERT_EQ(g_reported.found, 1);
  CStackLock lock("test");
  BYTE values[8] = {};
  EXPECT_EQ(rec->GetUintListAttribute(3, values, BtUuidOfShort(0x1108), 0x0301), 3);
  EXPECT_EQ(std::vector<BYTE>(values, values + 4), (std::vector<BYTE>{1, 2, 3, 0}));
  EXPECT_EQ(rec->GetUintListAttribute(8, values, BtUuidOfShort(0x1108), 0x0301), 5);
  EXPECT_EQ(rec->GetUintListAttribute(8, values, BtUuidOfShort(0x1108), 0x0302), 0) << "a text in the list";
  EXPECT_EQ(rec->GetUintListAttribute(8, values, BtUuidOfShort(0x1101), 0x0301), 0) << "no record of that class";
}

// The service list over parsed records (the part of GetAvailableServices after it chose its
// database).
class ServiceListing : public testing::ConfigTest {
 protected:
  ServiceListing() : block_(CBtRemDevInfo::kDatabaseSize), list_(32) {
    SDP_InitDiscoveryDb(db(), static_cast<UINT32>(block_.size()), 0, nullptr, 0, nullptr);
  }
  SDP_DISC_DB* db() { return reinterpret_cast<SDP_DISC_DB*>(block_.data()); }
  std::vector<std::string> Listed(BOOL verify = FALSE) {
    const LONG count = BtRdiListServices(db(), kPeer, 32, list_.data(), verify);
    std::vector<std::string> out;
    for (LONG i = 0; i < count; ++i) {
      const LocalServiceState& entry = list_[static_cast<std::size_t>(i)];
      char cls[16];
      std::snprintf(cls, sizeof cls, "%04X", static_cast<unsigned>(entry.Uuid().Data1));
      out.push_back(std::string(cls) + " " + entry.Name() + (entry.Text().empty() ? "" : " [" + entry.Text() + "]"));
    }
    return out;
  }

  std::vector<BYTE> block_;
  std::vector<LocalServiceState> list_;
};

TEST_F(ServiceListing, SupportedClassesAreListedOnceWithTheirCompanionClasses) {
  Parse(db(), Record({E::Uuid16(0x1203), E::Uuid16(0x111E)}, "Hands-free"));
  Parse(db(), Record({E::Uuid16(0x1108), E::Uuid16(0x1131)}, "Headset"));
  Parse(db(), Record({E::Uuid16(0x1116)}, "Network"));
  Parse(db(), Record({E::Uuid16(0x1101)}, "Serial"));
  Parse(db(), Record({E::Uuid16(0x1101)}, "SERIAL"));
  Parse(db(), Record({E::Uuid16(0x1105), E::Uuid16(0x1101)}, "Push"));
  Parse(db(), Record({E::Uuid16(0x1200)}, "PnP", {E::Uint16(0x8001), E::Uint16(0x0A12), E::Uint16(0x8002), E::Uint32(7)}));
  Parse(db(), Record({E::Uuid16(0x1200)}, "PnP2", {E::Uint16(0x8002), E::Uint32(12345)}));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"111E Hands-free [0]", "1108 Headset [0]", "1101 Serial", "1105 Push",
                                                "1101 Push"}));
  // 0x1200 is not among the listed classes, so its value and text never reach a client.
}

TEST_F(ServiceListing, AUtf16NameIsMadeUtf8AndAnOddLastByteDropped) {
  // "Añ€" in UTF-16 (network order) and one stray byte; language base: English, UTF-16, 0x0100.
  const std::string utf16("\x00\x41\x00\xF1\x20\xAC\x00", 7);
  Parse(db(), Record({E::Uuid16(0x1101)}, utf16,
                     {E::Uint16(0x0006), E::Sequence({E::Uint16(0x656E), E::Uint16(1015), E::Uint16(0x0100)})}));
  Parse(db(), Record({E::Uuid16(0x1105)}, "Plain",
                     {E::Uint16(0x0006), E::Sequence({E::Uint16(0x656E), E::Uint16(106), E::Uint16(0x0100)})}));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"1101 A\xC3\xB1\xE2\x82\xAC", "1105 Plain"}));
}

TEST_F(ServiceListing, TheAttributeTextHoldsEachAttributeWithItsMembers) {
  Parse(db(), platform::radio::sdp::Encode(E::Sequence({E::Uint16(0x0001), E::Sequence({E::Uuid16(0x1101)}),
                                                        E::Uint16(0x0100), E::Text("COM")})));
  ASSERT_EQ(Listed().size(), 1u);
  const BYTE* text = list_[0].bytes + LocalServiceState::kAttributes;
  const std::vector<BYTE> expected = {
      22,   0,                   // the length of what follows
      0x01, 0x00, 0x03, 0x60,    // 0x0001: a sequence of 3 bytes
      8,    0,                   // its members, as written here: 8 bytes
      0x00, 0x00, 0x02, 0x30,    // a member: a 2-byte UUID
      0x01, 0x11, 0x00, 0x00,    // 0x1101 in 4 bytes
      0x00, 0x01, 0x03, 0x40,    // 0x0100: a 3-byte text
      'C',  'O',  'M',  0x00,    // in 4 bytes
  };
  EXPECT_EQ(std::vector<BYTE>(text, text + expected.size() + 2), [&] {
    auto all = expected;
    all.insert(all.end(), {0, 0});
    return all;
  }());
}

TEST_F(ServiceListing, AnAttributeListTooLongForTheTextLeavesItZeroAndTheServiceListed) {
  std::vector<E> more;
  for (UINT16 id = 0x0200; id < 0x0200 + 130; ++id) {
    more.push_back(E::Uint16(id));
    more.push_back(E::Text(std::string(12, 'v')));
  }
  Parse(db(), Record({E::Uuid16(0x1101)}, "Long", std::move(more)));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"1101 Long"}));
  const BYTE* text = list_[0].bytes + LocalServiceState::kAttributes;
  EXPECT_TRUE(std::all_of(text, text + LocalServiceState::kAttributesSize, [](BYTE b) { return b == 0; }));
}

TEST_F(ServiceListing, VerifyMakesSyncMlTheObjectExchangeClass) {
  const platform::radio::sdp::Uuid syncMl = *platform::radio::sdp::Uuid::FromBytes(
      Bytes{0, 0, 0, 2, 0, 0, 0x10, 0, 0x80, 0, 0, 0x02, 0xEE, 0, 0, 0x02});
  Parse(db(), Record({E::Uuid128(syncMl)}, "SyncML"));
  Parse(db(), Record({E::Uuid16(0x1101)}, "Serial"));
  EXPECT_EQ(Listed(FALSE), (std::vector<std::string>{"0002 SyncML", "1101 Serial"}));
  EXPECT_EQ(Listed(TRUE), (std::vector<std::string>{"1104 SyncML", "1101 Serial"}));
}

}  // namespace rdi_discovery_test
}  // namespace tarnwell
