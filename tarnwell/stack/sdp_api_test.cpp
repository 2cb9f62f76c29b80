// The record calls on records of the local database, which need no driver: they build the record
// there and hand its raw image out; a driver record's commit needs nothing either.
#include <gtest/gtest.h>

#include <vector>

#include "tarnwell/stack/sdp_api.h"
#include "tarnwell/stack/sdp_db.h"

namespace tarnwell {
namespace {

TEST(SdpRecordCalls, LocalRecordsAreBuiltThereAndHandedOutWhenTheyFit) {
  sdp_db_init();
  const SDP_RECORD_HANDLE handle = sdp_db_create_record();
  ASSERT_GE(handle, SDP_LOCAL_HANDLE_FIRST);
  const UINT16 classes[] = {0x1101};
  ASSERT_TRUE(SDP_AddServiceClassIdList(handle, 1, classes));
  SDP_PROTOCOL_ELEM protocols[2] = {{UUID_PROTOCOL_L2CAP, 0, {0}}, {UUID_PROTOCOL_RFCOMM, 1, {3}}};
  ASSERT_TRUE(SDP_AddProtocolList(handle, 2, protocols));

  UINT16 len = 4;
  std::vector<UINT8> small(4);
  EXPECT_FALSE(SDP_GetRecord(handle, small.data(), &len));
  ASSERT_GT(len, 4);
  const UINT16 needed = len;
  std::vector<UINT8> image(needed);
  EXPECT_TRUE(SDP_GetRecord(handle, image.data(), &len));
  EXPECT_EQ(len, needed);
  EXPECT_EQ(image[0] >> 3, DATA_ELE_SEQ_DESC_TYPE);

  // A driver record is not in the local database; committing one asks nothing of anyone.
  len = static_cast<UINT16>(image.size());
  EXPECT_FALSE(SDP_GetRecord(5, image.data(), &len));
  EXPECT_TRUE(SDP_CommitRecord(5, 0x10));
  EXPECT_TRUE(SDP_DeleteRecord(handle));
  EXPECT_EQ(sdp_db_find_record(handle), nullptr);
}

}  // namespace
}  // namespace tarnwell
