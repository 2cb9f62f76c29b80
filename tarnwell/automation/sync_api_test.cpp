// BTSYNCApi in this process: the application's reports firing on every live object with the
// owner's address, results that would read as success, the reference held on the owner until
// its run's result, the hub's refusals passed through, and the engine's callbacks cleared by
// every object's release.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/com/bstr.h"
#include "tarnwell/automation/automation_classes.h"
#include "tarnwell/automation/sync_api.h"
#include "tarnwell/automation/test_sink.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/my_exe_module.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/sync/irmc/testing/fake_irmc_engines.h"

namespace tarnwell::automation {
namespace {

using namespace platform::com;
using testing::Advise;
using testing::Log;
using testing::Make;
using testing::NewSink;
using testing::RecordingSink;

// The sinks log only the size of this array ("bytes6"), so the log shows that an address came with
// an event but not which one; the address itself is compared once, with memcmp, in the refusals
// test.
constexpr BD_ADDR kSyncPeer = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
// E_FAIL as ArgTextOf prints a VT_I4: signed decimal, so the expected lines contain -2147467259.
const std::string kFail = std::to_string(E_FAIL);

// The hub, its application slot and the fake engine outlive a single test, so the fixture resets
// them around each one.
class SyncApi : public tarnwell::testing::ConfigTest {
 protected:
  void SetUp() override {
    log_.Take();
    sync_fake::ResetIrmc();
  }
  void TearDown() override {
    CStackLock lock("test");
    // The exchange empties the slot before the destructor runs, so nothing that looks at the hub
    // meanwhile finds a dying application. With no application left, this deletes null, which does
    // nothing.
    delete std::exchange(CBtComIf::Hub().m_pSyncApp, nullptr);
  }
  Log log_;
};

TEST(SyncApiResults, OneAndFortyNineReadAsFailure) {
  EXPECT_EQ(SyncEventResult(0), 0);
  EXPECT_EQ(SyncEventResult(1), E_FAIL);
  EXPECT_EQ(SyncEventResult(49), E_FAIL);
  EXPECT_EQ(SyncEventResult(2), 2);
  // With its top bit set this is negative as a LONG, already a failure, and has to come through
  // unchanged.
  EXPECT_EQ(SyncEventResult(static_cast<LONG>(0x81000173)), static_cast<LONG>(0x81000173));
}

TEST_F(SyncApi, EveryReportReachesEveryLiveObjectWithTheOwnersAddress) {
  auto* first = Make<CBTSYNCApi>();
  auto* second = Make<CBTSYNCApi>();
  RecordingSink* a = NewSink(log_, "a", DIID__IBTSYNCApiEvents);
  RecordingSink* b = NewSink(log_, "b", DIID__IBTSYNCApiEvents);
  Advise(first, a);
  Advise(second, b);
  // Set directly, in place of the SYNC_Synchronize call that would store it. Only the owner gets
  // an address, so the six bytes that second's sink logs have to be the owner's.
  std::memcpy(first->m_bdAddr, kSyncPeer, sizeof kSyncPeer);
  struct Case {
    std::function<void()> report;
    std::vector<std::string> lines;
  };
  // "a:2:bytes6:0:1:3:0" reads: sink a, DISPID 2, a six-byte address, data type 0, item 1 of 3,
  // result 0. A BSTR has no case in ArgTextOf and logs as "vt8", so the object's name is not
  // compared.
  const Case cases[] = {
      {[&] { CBTSYNCApi::SyncProgressCallback(first, 0, 1, 3, 0); }, {"a:2:bytes6:0:1:3:0", "b:2:bytes6:0:1:3:0"}},
      {[&] { CBTSYNCApi::SyncProgressCallback(first, 1, 2, 3, 49); },
       {"a:2:bytes6:1:2:3:" + kFail, "b:2:bytes6:1:2:3:" + kFail}},
      {[&] { CBTSYNCApi::SyncObjectCallback(first, 0, 1, u"Anna.vcf"); }, {"a:4:bytes6:0:1:vt8", "b:4:bytes6:0:1:vt8"}},
      {[&] { CBTSYNCApi::SyncResultCallback(first, kSyncPeer, nullptr, "", GUID{}, 1); },
       {"a:1:bytes6:" + kFail, "b:1:bytes6:" + kFail}},
      // No owner, or one that is gone: nothing.
      {[&] { CBTSYNCApi::SyncProgressCallback(nullptr, 0, 1, 3, 0); }, {}},
      {[&] { CBTSYNCApi::SyncResultCallback(reinterpret_cast<void*>(0x10), kSyncPeer, nullptr, "", GUID{}, 0); }, {}},
  };
  // Take empties the log, so each case is matched against its own events alone. It doesn't wait,
  // so the events must have been fired by the time the callback returns.
  for (const Case& c : cases) {
    c.report();
    EXPECT_EQ(log_.Take(), c.lines);
  }
  first->Release();
  second->Release();
  a->Release();
  b->Release();
}

// The hub's reference keeps the owner alive after its client let it go, until the run's result,
// which still reaches the other objects with the owner's address.
TEST_F(SyncApi, TheOwnerLivesUntilItsRunsResult) {
  auto* owner = Make<CBTSYNCApi>();
  auto* other = Make<CBTSYNCApi>();
  RecordingSink* sink = NewSink(log_, "s", DIID__IBTSYNCApiEvents);
  Advise(other, sink);
  std::memcpy(owner->m_bdAddr, kSyncPeer, sizeof kSyncPeer);
  sync_api_testing::HoldAsAccepted(owner);
  // This drops the test's own reference. From here the held one is the last, and the pointer stays
  // valid only until the result arrives.
  owner->Release();
  EXPECT_EQ(sync_api_testing::HeldOwner(), owner);
  EXPECT_EQ(sync_fake::Irmc().Count("SYNC_ClearCallbacks"), 0) << "not destroyed";
  CBTSYNCApi::SyncProgressCallback(owner, 0, 1, 1, 0);
  CBTSYNCApi::SyncResultCallback(owner, kSyncPeer, nullptr, "", GUID{}, 0);
  EXPECT_EQ(log_.Take(), (std::vector<std::string>{"s:2:bytes6:0:1:1:0", "s:1:bytes6:0"}));
  EXPECT_EQ(sync_api_testing::HeldOwner(), nullptr);
  EXPECT_EQ(sync_fake::Irmc().Count("SYNC_ClearCallbacks"), 1) << "destroyed with the result";
  // The pointer now dangles and serves only as a value to look up. The callback has to search the
  // live objects for it before reading through it.
  CBTSYNCApi::SyncResultCallback(owner, kSyncPeer, nullptr, "", GUID{}, 0);  // a late one
  EXPECT_EQ(log_.Take(), std::vector<std::string>{});
  other->Release();
  sink->Release();
}

// The hub destroys the run's application without a result (device down): the owner is let go
// with it once the stack lock is free.
TEST_F(SyncApi, TheOwnerIsLetGoWhenItsRunsApplicationGoesWithoutAResult) {
  AutomationServerClasses();  // the program's hooks
  auto* owner = Make<CBTSYNCApi>();
  sync_api_testing::HoldAsAccepted(owner);
  {
    CStackLock lock("test");
    CBtComIf::Hub().m_pSyncApp =
        new CBtSyncApp(owner, &CBTSYNCApi::SyncResultCallback, &CBTSYNCApi::SyncProgressCallback,
                       &CBTSYNCApi::SyncObjectCallback, kSyncPeer, BtUuidOfShort(0x1104), "PIM Item Synchronization", 1);
  }
  // The slot's application still names the owner, and the held reference alone keeps it alive.
  owner->Release();
  EXPECT_EQ(sync_api_testing::HeldOwner(), owner);
  {
    CStackLock lock("test");
    delete std::exchange(CBtComIf::Hub().m_pSyncApp, nullptr);
    EXPECT_EQ(sync_api_testing::HeldOwner(), owner) << "let go while the lock was held";
  }
  // Checked without waiting: the release must be complete when the lock's scope has ended.
  EXPECT_EQ(sync_api_testing::HeldOwner(), nullptr);
  EXPECT_EQ(sync_fake::Irmc().Count("SYNC_ClearCallbacks"), 1) << "destroyed with its application";
}

TEST_F(SyncApi, TheHubsRefusalsPassThroughAndTheAddressIsKept) {
  auto* object = Make<CBTSYNCApi>();
  Variant bda(CMyExeModule::MakeBdAddrArray(kSyncPeer));
  Variant guid(CMyExeModule::MakeGuidArray(BtUuidOfShort(0x1104)));
  Bstr name(u"PIM Item Synchronization");
  {
    CStackLock lock("test");
    // An occupied slot is what makes the hub refuse. This application has no owner and no
    // callbacks, so ending it reports to nobody.
    CBtComIf::Hub().m_pSyncApp = new CBtSyncApp(nullptr, nullptr, nullptr, nullptr, kSyncPeer,
                                                 BtUuidOfShort(0x1104), "PIM Item Synchronization", 1);
  }
  EXPECT_EQ(object->SYNC_Synchronize(bda, guid, name.get()), static_cast<HRESULT>(BTCOM_SYNC_EXISTS));
  // The address is stored even though the run was refused, while the reference on the owner is not
  // taken.
  EXPECT_EQ(std::memcmp(object->m_bdAddr, kSyncPeer, sizeof kSyncPeer), 0);
  EXPECT_EQ(sync_api_testing::HeldOwner(), nullptr);
  EXPECT_EQ(object->SYNC_Abort(), S_OK);  // ends the run in the slot
  EXPECT_EQ(CBtComIf::Hub().m_pSyncApp, nullptr);
  EXPECT_EQ(object->SYNC_Abort(), static_cast<HRESULT>(BTCOM_NO_SYNC_CLIENT));
  EXPECT_EQ(object->SYNC_DeleteConfirmation(1, 0), static_cast<HRESULT>(BTCOM_NO_SYNC_CLIENT));
  EXPECT_EQ(object->SYNC_ResolveConflict(0, 1, 0), static_cast<HRESULT>(BTCOM_NO_SYNC_CLIENT));
  EXPECT_EQ(object->SYNC_RemoveServerConnection(), static_cast<HRESULT>(BTCOM_NO_SYNC_SERVER));
  object->Release();
}

TEST_F(SyncApi, ReleasingAnyObjectClearsTheEnginesCallbacks) {
  // Make's reference is the only one, so this Release destroys the object, which never started a
  // run.
  Make<CBTSYNCApi>()->Release();
  EXPECT_EQ(sync_fake::Irmc().Count("SYNC_ClearCallbacks"), 1);
}

}  // namespace
}  // namespace tarnwell::automation
