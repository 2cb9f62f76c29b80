#include <gtest/gtest.h>

#include <string>

#include "tarnwell/sync/syncml_server/smls_changes.h"
#include "tarnwell/sync/syncml_server/smls_store_fixture.h"

namespace tarnwell {
namespace {

using testing::SmlsStoreTest;

class SmlsSyncTable : public SmlsStoreTest {};

// A slow sync of a large store: every object sent has a temporary id in the sync table, and each
// of the phone's Map items is found by a search from the table's start, blanked where it was read
// (the search leaves the table just past the line it found) and appended with its LUID. The Maps
// come back in the opposite order, so that each search ends further from the end of a table that
// has grown behind it; every entry ends up mapped to its own LUID, both ways.
TEST_F(SmlsSyncTable, EveryMapOfALargeSlowSyncReplacesItsOwnTemporaryEntry) {
  constexpr int kObjects = 200;
  tBTSMLS_CONTEXT& cb = btsmls_cb();
  ASSERT_TRUE(btsmls_OpenSyncTable(true));
  const auto uid = [](int i) { return std::to_string(100 + i); };
  const auto temp = [](int i) { return "T" + std::to_string(i); };
  const auto luid = [](int i) { return "L" + std::to_string(5000 + 7 * i); };
  for (int i = 0; i < kObjects; ++i) ASSERT_GT(sync_AddProp(cb.sync_table, uid(i).c_str(), temp(i).c_str()), 0u);

  for (int i = kObjects - 1; i >= 0; --i) ASSERT_TRUE(btsmls_SaveMapping(luid(i).c_str(), temp(i).c_str())) << i;
  char found[BTSMLS_ID_SIZE];
  for (int i = 0; i < kObjects; ++i) {
    ASSERT_TRUE(btsmls_FindLuidOfUid(uid(i).c_str(), found, sizeof found)) << i;
    EXPECT_EQ(found, luid(i));
    ASSERT_TRUE(btsmls_FindUidOfLuid(luid(i).c_str(), found, sizeof found)) << i;
    EXPECT_EQ(found, uid(i));
    EXPECT_FALSE(btsmls_FindUidOfLuid(temp(i).c_str(), found, sizeof found)) << i;
  }

  btsmls_PurgeSyncTable();
  std::string expected;
  for (int i = kObjects - 1; i >= 0; --i) expected += uid(i) + ":" + luid(i) + "\r\n";
  EXPECT_EQ(Table(), expected);
}

}  // namespace
}  // namespace tarnwell
