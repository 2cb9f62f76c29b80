// The synchronisation application against a stand-in engine: which stores it asks for (local PIM,
// peer's list, SyncML), its refusals before the engine starts, the per-device working folder, and
// how the engine's reports end it: exactly one result for every way it ends.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/hosts/ferrow_store.h"
#include "platform/radio/sdp/data_element.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/services/apps/sync_app.h"
#include "tarnwell/stack/sdp_disc_db.h"
#include "tarnwell/sync/irmc/testing/fake_irmc_engines.h"
#include "tarnwell/sync/smlengine/testing/fake_syncml_engines.h"

namespace tarnwell {
namespace {

using E = platform::radio::sdp::DataElement;
using sync_fake::Irmc;
using sync_fake::SyncMl;

constexpr BD_ADDR kSyncPhone = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
// The two channels differ, so a test sees from which of the phone's records the application took
// its channel.
constexpr BYTE kIrmcChannel = 7;
constexpr BYTE kSyncMlChannel = 9;
// 00000002-0000-1000-8000-0002EE000002
constexpr GUID kSyncMlClass = {0x00000002, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x00, 0x02}};

// What the client was told.
struct Told {
  // One entry for each call of Result, so a run reported twice shows as two entries and not as an
  // overwritten value.
  std::vector<LONG> results;
  std::vector<std::vector<LONG>> progress;
  std::vector<std::u16string> items;
};
// Shared by the three callbacks, which get a null context from Start; SetUp empties it so that no
// report carries over between tests.
Told g_told;
void Result(void*, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, LONG status) {
  g_told.results.push_back(status);
}
void Progress(void*, LONG store, LONG done, LONG total, LONG status) {
  g_told.progress.push_back({store, done, total, status});
}
void Item(void*, LONG, LONG, const char16_t* name) { g_told.items.emplace_back(name); }

// Encodes one service record as SDP attribute pairs, identifier then value: 0x0001 holds the
// service classes, 0x0004 the protocols L2CAP, RFCOMM with the channel, and OBEX. The elements in
// more follow in the same pair form, so a caller must hand over an even number of them.
std::vector<BYTE> RecordBytes(E classes, BYTE channel, std::vector<E> more = {}) {
  std::vector<E> members = {
      E::Uint16(0x0001), E::Sequence({std::move(classes)}),
      E::Uint16(0x0004),
      E::Sequence({E::Sequence({E::Uuid16(0x0100)}), E::Sequence({E::Uuid16(0x0003), E::Uint8(channel)}),
                   E::Sequence({E::Uuid16(0x0008)})})};
  for (auto& m : more) members.push_back(std::move(m));
  return platform::radio::sdp::Encode(E::Sequence(std::move(members)));
}

class SyncApp : public testing::ConfigTest {
 protected:
  void SetUp() override {
    g_told = Told{};
    sync_fake::ResetIrmc();
    sync_fake::ResetSyncMl();
    platform::hosts::RegisterFerrowLibrary();
    platform::hosts::FerrowClear();
    CBTSYNCServiceCfg service;
    service.m_uuid = 0x1104;
    service.m_name = "PIM Item Synchronization";
    service.m_guidText = "{00001104-0000-1000-8000-00805F9B34FB}";
    service.m_localStoreDirectory = "C:\\Sync\\";
    ASSERT_EQ(service.SaveAs("0002"), ERROR_SUCCESS);
  }
  void TearDown() override {
    CStackLock lock("test");
    // The slot is emptied before the delete, so code reached from the destructor finds no
    // application there. After a run that has ended the slot is null and the delete does nothing.
    delete std::exchange(CBtComIf::Hub().m_pSyncApp, nullptr);
    CBtRemDevInfo::DeleteAll();
    platform::hosts::FerrowClear();
  }

  // The phone with an IrMC record listing these stores (none: no list) and a SyncML record.
  static void Phone(std::vector<BYTE> irmcStores, bool withIrmc = true) {
    CStackLock lock("test");
    auto* rec = new CBtRemDevInfo(kSyncPhone, nullptr, FALSE, FALSE, FALSE, FALSE);
    rec->m_name = "Phone";
    rec->m_state = CBtRemDevInfo::kDone;
    rec->ResetDatabases();
    std::vector<E> list;
    for (BYTE v : irmcStores) list.push_back(E::Uint8(v));
    std::vector<std::vector<BYTE>> records = {RecordBytes(E::Uuid128(*platform::radio::sdp::Uuid::FromBytes(std::vector<BYTE>{
        0, 0, 0, 2, 0, 0, 0x10, 0, 0x80, 0, 0, 0x02, 0xEE, 0, 0, 0x02})),
                                                              kSyncMlChannel)};
    // Without this record the peer is still known and still offers SyncML, which separates a
    // missing channel from a missing device.
    if (withIrmc)
      records.push_back(RecordBytes(E::Uuid16(0x1104), kIrmcChannel, {E::Uint16(0x0301), E::Sequence(std::move(list))}));
    for (const auto& bytes : records)
      ASSERT_NE(attr_rsp(rec->ConnDb(), kSyncPhone, bytes.data(), bytes.data() + bytes.size()), nullptr);
  }

  // The hub's application for the phone, asked to synchronise; its result.
  static LONG Start(bool syncMl, LONG stores, LONG backup = 0, const char16_t* backupFolder = nullptr) {
    CStackLock lock("test");
    CBtComIf& hub = CBtComIf::Hub();
    // The slot must be empty here, as the assignment deletes nothing. It is filled before
    // Synchronize, so a report made during the start can already find the application.
    hub.m_pSyncApp = new CBtSyncApp(nullptr, Result, Progress, Item, kSyncPhone,
                                    syncMl ? kSyncMlClass : BtUuidOfShort(0x1104), "PIM Item Synchronization", stores);
    const LONG result = hub.m_pSyncApp->Synchronize(backup, backupFolder);
    // A refused start has no run that could end it, so the application is deleted here and the
    // next Start finds the slot empty.
    if (result != 0) delete std::exchange(hub.m_pSyncApp, nullptr);
    return result;
  }

  static const sync_fake::ServerStart& Started() {
    // Exactly one start since the last SetUp is expected. The reference points into the fake's
    // list, so a caller that needs it beyond the next reset must copy it.
    EXPECT_EQ(Irmc().serverStarts.size(), 1u);
    return Irmc().serverStarts.back();
  }
};

// Which stores reach the engine, or why none does.
TEST_F(SyncApp, TheStoresAskedForAreNarrowedToThoseBothSidesHold) {
  struct Case {
    const char* name;
    bool syncMl;
    std::vector<BYTE> peerList;
    LONG asked;
    LONG backup;
    std::vector<DWORD> localTypesMissing;
    LONG result;
    BYTE engineStores;  // to the IrMC engine when it is started
  };
  // Peer value v stands for bit v-1: the list 1, 3, 5 gives 0x01 | 0x04 | 0x10 = 0x15, and 0x30
  // asked & 0x15 leaves 0x10. With local type 1 missing, the calendar bit 0x04 goes and 0x05
  // becomes 0x01. Values 0, 9 and 200 have no bit in the byte, so no store is left and the start
  // is refused.
  const Case cases[] = {
      {"notes and messages towards SyncML", true, {1, 3}, 0x30, 0, {}, kSyncNotSupportedByPeer, 0},
      {"the peer lists 1, 3, 5: notes stay", false, {1, 3, 5}, 0x30, 0, {}, 0, 0x10},
      {"all four, the peer lists phone book and calendar", false, {1, 3}, 0x35, 0, {}, 0, 0x05},
      {"nothing local", false, {1, 3, 5}, 0x05, 0, {0, 1, 2, 3}, kSyncNotLocallySupported, 0},
      {"a backup skips the local PIM", false, {1, 3, 5}, 0x05, 1, {0, 1, 2, 3}, 0, 0x05},
      {"no calendar locally", false, {1, 3, 5}, 0x05, 0, {1}, 0, 0x01},
      {"values 0 and past 8 are skipped", false, {0, 9, 200}, 0x01, 0, {}, kSyncNotSupportedByPeer, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one test, so the fixture is rebuilt by hand; otherwise the engine starts of
    // earlier cases would pile up and Started would count more than one.
    TearDown();
    SetUp();
    for (DWORD type : c.localTypesMissing) platform::hosts::SetFerrowTypeSupported(type, false);
    Phone(c.peerList);
    EXPECT_EQ(Start(c.syncMl, c.asked, c.backup, c.backup ? u"C:\\Backup" : nullptr), c.result);
    if (c.result == 0 && !c.syncMl) {
      EXPECT_EQ(Started().dataTypes, c.engineStores);
      EXPECT_EQ(Started().scn, kIrmcChannel);
      EXPECT_EQ(Started().backup, c.backup ? 1 : 0);
      if (c.backup) {
        EXPECT_EQ(Started().backupFolder, u"C:\\Backup");
      }
    } else {
      // Refused cases must reach neither engine. A SyncML case that succeeds would land here as
      // well and fail; the table holds none.
      EXPECT_EQ(Irmc().Count("SYNC_StartServer") + SyncMl().Count("BTSML_StartServer"), 0);
    }
  }
}

TEST_F(SyncApp, RefusalsBeforeTheEngineStarts) {
  EXPECT_EQ(Start(false, 0x01), kSyncNoDeviceRecord);  // no record of the peer
  Phone({1}, false);
  EXPECT_EQ(Start(false, 0x01), kSyncNoChannel);  // no IrMC record on the peer
  // Another Phone call would add a second record for the same address, so the fixture is rebuilt
  // first.
  TearDown();
  SetUp();
  Phone({1});
  Irmc().clientProcessing = TRUE;  // a phone is synchronising the other way
  EXPECT_EQ(Start(false, 0x01), kSyncOtherDirectionBusy);
  Irmc().clientProcessing = FALSE;
  // Now the peer and direction checks pass and the engine itself refuses; its error comes back as
  // the result of Synchronize.
  Irmc().serverStartResult = SYNC_ERR_ALREADY_STARTED;
  EXPECT_EQ(Start(false, 0x01), static_cast<LONG>(0x81000165));
  // The SyncML engine has a busy flag of its own. The IrMC one is FALSE again by now, so it cannot
  // be the cause of this refusal.
  SyncMl().clientState = TRUE;
  EXPECT_EQ(Start(true, 0x01), kSyncOtherDirectionBusy);
}

TEST_F(SyncApp, TheWorkingFolderIsPerDeviceUnderTheStoreFolder) {
  EXPECT_EQ(SyncWorkingFolder("C:\\Sync\\", kSyncPhone, false), "C:\\Sync\\server\\001122AABBCC");
  EXPECT_EQ(SyncWorkingFolder("C:\\Sync\\", kSyncPhone, true), "C:\\Sync\\server\\001122AABBCC_SyncML");
  EXPECT_EQ(SyncWorkingFolder("C:\\Sync", kSyncPhone, false), "C:\\Sync\\server\\001122AABBCC");
  Phone({1, 3});
  ASSERT_EQ(Start(false, 0x01), 0);
  EXPECT_EQ(Started().syncFolder, u"C:\\Sync\\server\\001122AABBCC");
  EXPECT_EQ(Started().configFolder, u"C:\\Sync");
  EXPECT_TRUE(btIsFolder(u"C:\\Sync\\server\\001122AABBCC"));
}

TEST_F(SyncApp, SyncMlRunsOnTheSyncMlEngineWithItsOwnFolder) {
  Phone({1, 3});
  ASSERT_EQ(Start(true, 0x05), 0);
  EXPECT_EQ(SyncMl().serverScn, kSyncMlChannel);
  EXPECT_EQ(SyncMl().serverDataTypes, 0x05);
  EXPECT_EQ(SyncMl().serverWorkFolder, u"C:\\Sync\\server\\001122AABBCC_SyncML");
  SyncMl().serverItem(SYNC_STORE_PHONEBOOK, 1, u"Anna.vcf");
  EXPECT_EQ(g_told.items, (std::vector<std::u16string>{u"Anna.vcf"}));
  SyncMl().serverClose(SYNC_ERR_NONE);
  EXPECT_EQ(g_told.results, (std::vector<LONG>{0}));
}

// Every way a run ends gives one result and deletes the application once; reports that come
// after it find the hub's slot empty.
TEST_F(SyncApp, EachEndReportsOnce) {
  struct Case {
    const char* name;
    // The ends capture nothing, so that they convert to plain function pointers; they reach the
    // engine through the fake's global state instead of the local copy below.
    void (*end)();
    LONG result;
    // Expected stop calls: 1 where the engine failed to open or the client aborts, 0 where the
    // engine has closed by itself.
    int stops;
  };
  const Case cases[] = {
      {"the engine fails to open", [] { Irmc().serverStarts.back().open(SYNC_ERR_OBEX, 0); },
       static_cast<LONG>(0x81000168), 1},
      {"the engine closes", [] { Irmc().serverStarts.back().close(SYNC_ERR_NONE); }, 0, 0},
      {"the engine closes cancelled", [] { Irmc().serverStarts.back().close(SYNC_ERR_CANCELLED); },
       static_cast<LONG>(0x81000173), 0},
      {"the client aborts", [] { EXPECT_EQ(CBtComIf::SYNCAbort(), 0); }, kSyncAborted, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Phone({1});
    ASSERT_EQ(Start(false, 0x01), 0);
    // A copy, so the callbacks can still be called once the application is gone.
    const sync_fake::ServerStart engine = Started();
    engine.open(SYNC_ERR_NONE, 12);
    ASSERT_NE(CBtComIf::Hub().m_pSyncApp, nullptr);
    EXPECT_TRUE(CBtComIf::Hub().m_pSyncApp->m_connected);
    engine.progress(SYNC_STORE_PHONEBOOK, 1, 3, SYNC_ERR_NONE);
    c.end();
    EXPECT_EQ(CBtComIf::Hub().m_pSyncApp, nullptr);
    // Late reports of the engine.
    engine.close(SYNC_ERR_NONE);
    engine.open(SYNC_ERR_OBEX, 0);
    engine.progress(SYNC_STORE_PHONEBOOK, 2, 3, SYNC_ERR_NONE);
    EXPECT_EQ(g_told.results, (std::vector<LONG>{c.result}));
    // Just the progress sent before the end is kept: store 0, 1 of 3, status 0. The late 2 of 3 is
    // dropped.
    EXPECT_EQ(g_told.progress, (std::vector<std::vector<LONG>>{{0, 1, 3, 0}}));
    EXPECT_EQ(Irmc().Count("SYNC_StopServer"), c.stops);
    EXPECT_EQ(Irmc().Count("SYNC_ClearCallbacks"), c.stops);
    EXPECT_EQ(CBtComIf::SYNCAbort(), BTCOM_NO_SYNC_CLIENT);
  }
}

TEST_F(SyncApp, TheUsersAnswersReachTheRunningEngine) {
  Phone({1});
  ASSERT_EQ(Start(false, 0x01), 0);
  // The two calls carry different decisions, so an answer passed to the wrong list would fail the
  // checks below.
  EXPECT_EQ(CBtComIf::SYNCResolveConflict(77, SYNC_DECISION_USE_REMOTE, 1), 0);
  EXPECT_EQ(CBtComIf::SYNCDeleteConfirmation(SYNC_DECISION_USE_LOCAL, 0), 0);
  ASSERT_EQ(Irmc().conflictDecisions.size(), 1u);
  EXPECT_EQ(Irmc().conflictDecisions[0].decision, SYNC_DECISION_USE_REMOTE);
  EXPECT_EQ(Irmc().conflictDecisions[0].applyToAll, 1);
  ASSERT_EQ(Irmc().deleteDecisions.size(), 1u);
  EXPECT_EQ(Irmc().deleteDecisions[0].decision, SYNC_DECISION_USE_LOCAL);
}

// A challenge that cannot be put to the user (no room, nobody to ask) is refused at once.
struct AuthAnswer {
  // The defaults are the opposite of what the test expects, so a callback that was not called
  // cannot pass for a refusal.
  int calls = 0;
  UINT32 owner = 0;
  BOOLEAN cancelled = FALSE;
  bool credentials = true;
};
AuthAnswer g_auth;
void AnswerChallenge(UINT32 owner, BOOLEAN cancelled, const WCHAR* id, const WCHAR* password) {
  ++g_auth.calls;
  g_auth.owner = owner;
  g_auth.cancelled = cancelled;
  g_auth.credentials = id != nullptr || password != nullptr;
}

TEST_F(SyncApp, AChallengeNobodyCanBeAskedIsRefusedAtOnce) {
  // No application is started here, so there is nobody to ask and OnAuthCB has to answer before it
  // returns, with the owner 0x55 unchanged.
  g_auth = AuthAnswer{};
  EXPECT_EQ(CBtSyncApp::OnAuthCB(0x55, 0, kSyncPhone, AnswerChallenge), 2);
  EXPECT_EQ(g_auth.calls, 1);
  EXPECT_EQ(g_auth.owner, 0x55u);
  EXPECT_EQ(g_auth.cancelled, TRUE);
  EXPECT_FALSE(g_auth.credentials);
}

}  // namespace
}  // namespace tarnwell
