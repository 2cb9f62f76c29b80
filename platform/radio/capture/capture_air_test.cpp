// A capture of a real run: one machine's host stack, its links wrapped, pages the other machine
// and asks its SDP server for every record in many parts; btmon and tshark decode it all.
#include <gtest/gtest.h>

#include "platform/radio/capture/capture_decoders.h"
#include "platform/radio/capture/captured_host_link.h"
#include "platform/radio/sdp/sdp_air_fixture.h"
#include "platform/testing/temp_machine.h"

namespace platform::radio::capture {
namespace {

using sdp::SdpStatus;

TEST(CaptureAirTest, AServiceDiscoveryOverTheAirDecodes) {
  platform::testing::TempMachine machine;
  const auto path = machine.root() / "client.btsnoop";
  // Shared because the wrapped links write to it while the test keeps it to close the file. It is
  // declared outside the block below, so it outlives the fixture and its links.
  auto writer = std::make_shared<BtsnoopWriter>();
  ASSERT_TRUE(writer->Open(path));
  {
    sdp::testing::SdpAirFixture air(25, [&](std::unique_ptr<air::HostLink> link) {
      return CaptureHostLink(std::move(link), writer);
    });
    // The small MTU makes the server split long answers, which the continuation text looked for in
    // the decoded output depends on.
    sdp::SdpClient& client = air.Client({.localMtu = 100});
    EXPECT_EQ(air.Run([&](auto done) { client.ServiceSearch({sdp::Uuid::From16(0x1101)}, 100, done); }).status,
              SdpStatus::kSuccess);
    EXPECT_EQ(air.Run([&](auto done) {
                client.ServiceSearchAttribute({sdp::Uuid::From16(0x0100)}, {sdp::kAllAttributes}, done);
              }).status,
              SdpStatus::kSuccess);
    // The handle names no record on the server, so that the capture also holds an error response.
    EXPECT_EQ(air.Run([&](auto done) { client.ServiceAttribute(0x00ABCDEF, {sdp::kAllAttributes}, done); }).status,
              SdpStatus::kErrorResponse);
    // Close takes no callback, so done is called by hand with an empty result to let Run finish.
    air.Run([&](auto done) {
      client.Close();
      done({});
    });
  }
  writer->Close();

  // The decoders read the finished file, after the links are gone and the writer is closed.
  const std::string btmon = ExpectBtmonDecodes(path);
  for (const char* expected : {"Connect Complete", "L2CAP: Connection Request", "L2CAP: Configure Request",
                               "SDP: Service Search Request", "SDP: Service Search Attribute Response",
                               "Continuation state: 8", "Serial Port 24", "SDP: Error Response",
                               "L2CAP: Disconnection Request"}) {
    // Each text may stand anywhere in the output; their order is not checked.
    EXPECT_NE(btmon.find(expected), std::string::npos) << expected;
  }
  const std::string tshark = ExpectTsharkDecodes(path);
  EXPECT_NE(tshark.find("Service Search Attribute Response"), std::string::npos);
}

}  // namespace
}  // namespace platform::radio::capture
