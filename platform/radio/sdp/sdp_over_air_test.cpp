// The SDP server and client over the real host stack and the air.
#include <gtest/gtest.h>

#include "platform/radio/sdp/sdp_air_fixture.h"

namespace platform::radio::sdp {
namespace {

TEST(SdpOverAirTest, SearchWithContinuationReturnsTheOtherMachinesRecords) {
  testing::SdpAirFixture air(40);
  SdpClient& client = air.Client({.localMtu = kL2capMinimumMtu});

  SdpResult search = air.Run([&](auto done) { client.ServiceSearch({Uuid::From16(0x1101)}, 0xFFFF, done); });
  ASSERT_EQ(search.status, SdpStatus::kSuccess);
  EXPECT_EQ(search.handles, air.handles());

  SdpResult all = air.Run([&](auto done) { client.ServiceSearchAttribute({Uuid::From16(0x0003)}, {kAllAttributes}, done); });
  ASSERT_EQ(all.status, SdpStatus::kSuccess);
  ASSERT_TRUE(all.parsed);
  ASSERT_EQ(all.parsed->members.size(), air.handles().size());
  for (std::size_t i = 0; i < air.handles().size(); ++i) {
    EXPECT_EQ(Encode(all.parsed->members[i]), *air.database().Record(air.handles()[i]));
  }

  SdpResult one = air.Run([&](auto done) { client.ServiceAttribute(air.handles()[39], {{0x0100, 0x0100}}, done); });
  ASSERT_EQ(one.status, SdpStatus::kSuccess);
  EXPECT_EQ(AttributesOf(*one.parsed)->at(0).value, DataElement::Text("Serial Port 39"));
}

TEST(SdpOverAirTest, AServerMachineThatVanishesEndsTheRequest) {
  testing::SdpAirFixture air(3);
  SdpClient& client = air.Client({});
  ASSERT_EQ(air.Run([&](auto done) { client.ServiceSearch({Uuid::From16(0x1101)}, 10, done); }).status,
            SdpStatus::kSuccess);
  air.serverMachine().stack.Stop();
  SdpResult after = air.Run([&](auto done) { client.ServiceSearch({Uuid::From16(0x1101)}, 10, done); });
  EXPECT_NE(after.status, SdpStatus::kSuccess);
}

}  // namespace
}  // namespace platform::radio::sdp
