// The local settings applied to this machine's radio, seen from another machine on the air: not
// discoverable hides it from an inquiry, "listed devices only" lets only the devices of the
// connect filters connect, and a refreshed name is the name the other machine reads. This process
// is machine A's stack server; real clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "tarnwell/config/filter_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/server/inquiry_app.h"
#include "tarnwell/server/local_settings.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/btm_commands.h"
#include "tarnwell/stack/radio_machines_fixture.h"

namespace tarnwell {
namespace accessibility_radio_test {

constexpr DWORD kWaitMs = 60000;
std::atomic<bool> g_deviceUp{false};
void DeviceUp() { g_deviceUp = true; }

class AccessibilityOverTheAir : public testing::RadioMachines {
 protected:
  void SetUp() override {
    btm::testing::Reset();
    btm::testing::ResetCommands();
    g_deviceUp = false;
    RadioMachines::SetUp();
  }
  void TearDown() override {
    CBtInquiryApp::ResetForTesting();  // a refresh registered it with the stack layer reset below
    CBtConfig::Reset();
    RadioMachines::TearDown();
    btm::testing::Reset();
  }

  void StartAlpha() {
    ASSERT_TRUE(StartStack());
    BTM_RegisterDevStatusCallback(DeviceUp);
    const DWORD start = GetTickCount();
    while (!g_deviceUp && GetTickCount() - start < kWaitMs) Sleep(1);
    ASSERT_TRUE(g_deviceUp);
    UINT8 local[6] = {};
    ASSERT_TRUE(BTM_ReadLocalBdAddr(local));
    std::memcpy(alpha_.bytes.data(), local, 6);
  }

  static void Configure(DWORD allowOthersToDiscover, DWORD whoAllowedToConnect) {
    CBTConnectCfg connect;
    connect.m_allowOthersToDiscover = allowOthersToDiscover;
    connect.m_whoAllowedToConnect = whoAllowedToConnect;
    ASSERT_EQ(connect.Save(), ERROR_SUCCESS);
    CBtAccessibility::Apply();
  }
  static void ListDevice(const char* subkey, const platform::hci::BdAddr& address) {
    CBTConnectFilterCfg filter(subkey);
    std::memcpy(filter.m_bdAddr, address.bytes.data(), 6);
    ASSERT_EQ(filter.Save(), ERROR_SUCCESS);
  }

  bool BravoFindsAlpha() {
    std::vector<platform::radio::service::FoundDevice> found;
    if (bravo_->Inquiry(2, 0, &found) != ERROR_SUCCESS) return false;
    for (const auto& device : found)
      if (device.address == alpha_) return true;
    return false;
  }
  // Whether B's L2CAP channel to A's SDP server opens (the link closed again afterwards).
  bool BravoConnects() {
    std::uint16_t result = 0xFFFF;
    std::uint32_t channel = 0;
    if (bravo_->L2capOpen(alpha_, 1, 672, &result, &channel) != ERROR_SUCCESS || result != 0) return false;
    bravo_->Close(channel);
    return true;
  }

  platform::hci::BdAddr alpha_;
};

TEST_F(AccessibilityOverTheAir, NotDiscoverableHidesTheMachineFromAnInquiry) {
  ASSERT_NO_FATAL_FAILURE(StartAlpha());
  ASSERT_NO_FATAL_FAILURE(Configure(0, 1));
  EXPECT_FALSE(BravoFindsAlpha());
  EXPECT_TRUE(BravoConnects());  // still connectable
  ASSERT_NO_FATAL_FAILURE(Configure(1, 1));
  EXPECT_TRUE(BravoFindsAlpha());
}

TEST_F(AccessibilityOverTheAir, ListedDevicesOnlyAdmitsTheDevicesOfTheConnectFilters) {
  ASSERT_NO_FATAL_FAILURE(StartAlpha());
  ASSERT_NO_FATAL_FAILURE(ListDevice("0001", *platform::hci::BdAddr::Parse("00:0A:3A:00:00:01")));
  ASSERT_NO_FATAL_FAILURE(Configure(1, 2));
  EXPECT_FALSE(BravoConnects());
  ASSERT_NO_FATAL_FAILURE(ListDevice("0002", bravoAddr_));
  CBtAccessibility::Apply();
  EXPECT_TRUE(BravoConnects());
  // Anyone again.
  ASSERT_NO_FATAL_FAILURE(Configure(1, 1));
  EXPECT_TRUE(BravoConnects());
}

// A new local name in the user's settings reaches the radio at the next refresh, as the other
// machine's remote-name request reads it: the settings' ANSI text as UTF-8, a name longer than
// the radio holds cut at a character's end.
TEST_F(AccessibilityOverTheAir, ARefreshedLocalNameIsWhatTheOtherMachineReads) {
  ASSERT_NO_FATAL_FAILURE(StartAlpha());
  std::string longUtf8;
  for (int i = 0; i < 123; ++i) longUtf8 += "\xC3\xA9";
  struct Case {
    const char* what;
    std::string name;  // in the machine's ANSI code page (1252)
    std::string read;  // by B, UTF-8
  };
  const Case cases[] = {
      {"plain", "Kitchen PC", "Kitchen PC"},
      {"an accented letter", "Caf\xE9", "Caf\xC3\xA9"},
      {"longer than the radio holds in UTF-8", std::string(130, '\xE9'), longUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CBTGeneralCfg general;
    general.Read();
    general.m_deviceName = c.name;
    ASSERT_EQ(general.Save(), ERROR_SUCCESS);
    CBtConfig::Refresh();
    std::uint8_t status = 0xFF;
    std::string read;
    ASSERT_EQ(bravo_->RemoteName(alpha_, &status, &read), ERROR_SUCCESS);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read, c.read);
  }
}

}  // namespace accessibility_radio_test
}  // namespace tarnwell
