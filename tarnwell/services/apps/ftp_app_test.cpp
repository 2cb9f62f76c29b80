// The file-transfer application: its refusals before the FTP client is opened, the slot it leaves
// to a newer application, and the statistics of an application without a port.
#include <gtest/gtest.h>

#include "tarnwell/config/bt_cfg.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/services/apps/ftp_app.h"

namespace tarnwell {
namespace {

const BD_ADDR kFtpPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};

class FtpApp : public testing::ConfigTest {};

// Gets one step further each time: without a record Open stops at the configuration, and with one
// it stops at the channel.
TEST_F(FtpApp, OpenNeedsTheApplicationRecordAndThePeersChannel) {
  const GUID uuid = BtUuidOfShort(0x1106);
  {
    // The inner scope ends this application before the next is made with the same handle, since
    // its destructor closes the client session by that handle.
    CBtFtpApp app(0x00010000, nullptr, kFtpPeer, uuid, "File Transfer");
    EXPECT_EQ(app.Open(), static_cast<LONG>(0x81000012));
  }
  CBTAppCfg record;
  // The short form and the GUID text below name the same service: 0x1106 is the end of the first
  // group.
  record.m_uuid = 0x1106;
  record.m_name = "File Transfer";
  record.m_guidText = "{00001106-0000-1000-8000-00805F9B34FB}";
  ASSERT_EQ(record.SaveAs("0000"), ERROR_SUCCESS);
  CBtFtpApp app(0x00010000, nullptr, kFtpPeer, uuid, "File Transfer");
  EXPECT_EQ(app.Open(), static_cast<LONG>(0x8100000F));  // a peer the server knows nothing of
  EXPECT_EQ(app.m_channel, 0);
}

TEST_F(FtpApp, DeletingAnOlderApplicationLeavesTheSlotsNewerOne) {
  const GUID uuid = BtUuidOfShort(0x1106);
  CBtComIf& hub = CBtComIf::Hub();
  // Both handles have 3 in the low word, so they share a slot; only the sequences, 1 and 2,
  // differ.
  auto* older = new CBtFtpApp(0x00010003, nullptr, kFtpPeer, uuid, "FTP");
  auto* newer = new CBtFtpApp(0x00020003, nullptr, kFtpPeer, uuid, "FTP");
  {
    CStackLock lock("test");
    hub.m_pFtpApps[3] = newer;
  }
  // The destructor finds another pointer in slot 3 and must leave it there.
  delete older;
  EXPECT_EQ(hub.m_pFtpApps[3], newer);
  delete newer;
  EXPECT_EQ(hub.m_pFtpApps[3], nullptr);
}

TEST_F(FtpApp, StatisticsWithoutAPortAreZero) {
  CBtFtpApp app(0x00010001, nullptr, kFtpPeer, BtUuidOfShort(0x1106), "FTP");
  PORT_CONNECTION_STATS stats{};
  // Preset to 7, so that a 0 afterwards can only come from the call.
  stats.status = 7;
  stats.signal = 7;
  stats.bytes_sent = 7;
  stats.bytes_received = 7;
  app.GetConnectionStats(&stats);
  EXPECT_EQ(stats.status, 0u);
  EXPECT_EQ(stats.signal, 0u);
  EXPECT_EQ(stats.bytes_sent, 0u);
  EXPECT_EQ(stats.bytes_received, 0u);
}

}  // namespace
}  // namespace tarnwell
