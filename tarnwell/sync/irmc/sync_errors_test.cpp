// The IrMC engines' result codes as the hub sees them, decision and owner-card texts, and the
// order of the stores a synchronisation takes.
#include "tarnwell/sync/irmc/sync_errors.h"

#include <gtest/gtest.h>

#include <vector>

#include "tarnwell/sync/sync_fixture.h"

namespace tarnwell {
namespace {

using SyncErrors = testing::SyncStoreTest;

TEST_F(SyncErrors, TranslatedForTheHub) {
  struct Case {
    UINT32 code;
    UINT32 status;
  };
  // Besides each listed code, the table probes the gaps at 16 and 18, the first value past the
  // end, 20, and the largest UINT32; these must all fall to 49.
  const Case cases[] = {{0, 0},           {1, 0x81000173},  {2, 49},          {3, 0x81000164},  {4, 0x81000165},
                        {5, 0x81000166},  {6, 0x81000167},  {7, 0x81000168},  {8, 0x81000169},  {9, 0x8100016a},
                        {10, 0x8100016b}, {11, 0x81000170}, {12, 0x81000172}, {13, 0x81000171}, {14, 0x81000138},
                        {15, 0x8100012d}, {19, 0x81000174}, {16, 49},         {18, 49},         {20, 49},
                        {0xFFFFFFFF, 49}};
  for (const Case& c : cases) EXPECT_EQ(sync_TranslateError(c.code), c.status) << c.code;
  EXPECT_TRUE(Traced("UNKNOWN Sync error code in sync_TranslateError: 16"));
  // The loop above has already traced unknown codes, so without this clearing the EXPECT_FALSE
  // below would find their text and fail.
  platform::kernel::ClearDebugOutput();
  sync_TranslateError(19);
  EXPECT_FALSE(Traced("UNKNOWN"));
}

TEST(SyncIrmcTexts, DecisionsAndOwnerRequests) {
  EXPECT_STREQ(sync_DecisionName(1), "CANCEL");
  EXPECT_STREQ(sync_DecisionName(2), "USE LOCAL");
  EXPECT_STREQ(sync_DecisionName(3), "USE REMOTE");
  // 0 and 4 sit just outside the valid range of 1 to 3.
  EXPECT_STREQ(sync_DecisionName(0), "<UNKNOWN DECISION>");
  EXPECT_STREQ(sync_DecisionName(4), "<UNKNOWN DECISION>");
  EXPECT_STREQ(sync_OwnerRequestName(1), "SYNC_0VCF_REQ_GET");
  EXPECT_STREQ(sync_OwnerRequestName(2), "SYNC_0VCF_REQ_PUT");
  EXPECT_STREQ(sync_OwnerResponseName(0), "SYNC_0VCF_RSP_OK");
  // Any non-zero answer reads as a rejection; 7 stands for them all.
  EXPECT_STREQ(sync_OwnerResponseName(7), "SYNC_0VCF_RSP_REJECT");
}

TEST(SyncIrmcStores, OrderOfTheStores) {
  struct Case {
    BYTE dataTypes;
    std::vector<tSYNC_STORE_TYPE> stores;
  };
  // 0x35 sets all four store flags and 0xCA is its complement, so the last row proves that the
  // remaining bits select nothing. 0x10 and 0x20 each pick one store.
  const Case cases[] = {
      {0x35, {SYNC_STORE_PHONEBOOK, SYNC_STORE_CALENDAR, SYNC_STORE_INMSG, SYNC_STORE_NOTES}},
      {0x10, {SYNC_STORE_NOTES}},
      {0x20, {SYNC_STORE_INMSG}},
      {0x02, {}},
      {0xCA, {}},
  };
  for (const Case& c : cases) {
    tSYNC_STORE_TYPE stores[4];
    const int n = sync_StoreList(c.dataTypes, stores);
    // Only the first n slots are compared, because sync_StoreList leaves the rest uninitialised.
    // The int cast prints the mask as a number instead of a character.
    EXPECT_EQ(std::vector<tSYNC_STORE_TYPE>(stores, stores + n), c.stores) << int(c.dataTypes);
  }
}

}  // namespace
}  // namespace tarnwell
