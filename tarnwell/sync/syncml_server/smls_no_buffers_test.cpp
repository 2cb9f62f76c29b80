// Steps of the SyncML server engine that cannot get the GKI buffers they need: the session is
// aborted with 2 instead of going on with a guess.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwell/stack/gki_buffers.h"
#include "tarnwell/sync/syncml_server/smls_store_fixture.h"

namespace tarnwell {
namespace {

using testing::SmlsStoreTest;

class SmlsNoBuffers : public SmlsStoreTest {
 protected:
  ~SmlsNoBuffers() override { GiveBack(); }
  // Takes every free buffer of the pool until GiveBack.
  void Exhaust(UINT8 pool) {
    while (void* p = GKI_getpoolbuf(pool)) held_.push_back(p);
  }
  void GiveBack() {
    for (void* p : held_) GKI_freebuf(p);
    held_.clear();
  }
  std::vector<void*> held_;
};

// Without buffers for its checks the choice of a fast sync cannot be trusted: aborted with 2, the
// phone's database not recorded; with the buffers back the check runs as ever.
TEST_F(SmlsNoBuffers, TheSyncTypeCheckAborts) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  OpenPim();
  for (const UINT8 pool : {UINT8{2}, UINT8{3}}) {
    SCOPED_TRACE("pool " + std::to_string(pool));
    cb.abort = 0;
    cb.result = 0;
    Exhaust(pool);
    EXPECT_FALSE(btsmls_CheckSynchType());
    GiveBack();
    EXPECT_EQ(cb.abort, 1);
    EXPECT_EQ(cb.result, static_cast<UINT32>(SYNC_ERR_NO_RESOURCES));
    EXPECT_EQ(Read(btsmls_StoreFile("_DBTable.txt")), "<none>");
  }
  cb.abort = 0;
  cb.result = 0;
  EXPECT_FALSE(btsmls_CheckSynchType()) << "a phone database never seen";
  EXPECT_EQ(cb.abort, 0);
  EXPECT_EQ(Read(btsmls_StoreFile("_DBTable.txt")), "IMEI_3540:./contacts\r\n");
}

// The 1.2 notification that the send queue has no buffer for is never sent: aborted with 2.
TEST_F(SmlsNoBuffers, TheNotificationAborts) {
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  btsmls_SetVersion(BTSML_VERSION_1_2);
  btsmls_NextSessionId();
  cb.abort = 0;
  cb.result = 0;
  Exhaust(BTSML_SENDQ_POOL);
  btsmls_SendServerAlertedSync();
  GiveBack();
  EXPECT_EQ(cb.abort, 1);
  EXPECT_EQ(cb.result, static_cast<UINT32>(SYNC_ERR_NO_RESOURCES));
  EXPECT_TRUE(Queued().empty());
}

}  // namespace
}  // namespace tarnwell
