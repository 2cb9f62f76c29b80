// What the device manager's link and name reports leave behind: the device's record, its stored
// device record (name, class, last-seen date) and the GAP client's reports; and the standby
// check's answer while an outside application's connection is announced.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/calendar.h"
#include "platform/base/clock.h"
#include "platform/base/time_zone.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_channel.h"

namespace tarnwell {
namespace {

const BD_ADDR kLinkedDevice = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x20};
const DEV_CLASS kLinkedClass = {0x5A, 0x02, 0x0C};

std::vector<std::string> g_reports;
void Found(void*, const BD_ADDR, const DEV_CLASS devClass, const char* name, BOOL connected) {
  g_reports.push_back(std::string("found ") + name + " " + std::to_string(devClass[1]) + " " +
                      std::to_string(connected));
}
void Lost(void*, const BD_ADDR) { g_reports.push_back("lost"); }

class RemoteDevices : public testing::ConfigTest {
 protected:
  void SetUp() override {
    CBtRemDevInfo::ForgetRegistrationForTesting();
    CStackLock lock("test");
    CBtRemDevInfo::RegisterCallbacks();
    CBtComIf& hub = CBtComIf::Hub();
    hub.m_pfnGapDeviceFound = Found;
    hub.m_pfnGapDeviceLost = Lost;
    g_reports.clear();
  }
  void TearDown() override {
    CStackLock lock("test");
    CBtRemDevInfo::DeleteAll();
    CBtComIf& hub = CBtComIf::Hub();
    hub.m_pfnGapDeviceFound = nullptr;
    hub.m_pfnGapDeviceLost = nullptr;
    hub.m_nDelayedDevices = 0;
  }
  static DWORD Today() {
    FILETIME now{}, local{};
    GetSystemTimeAsFileTime(&now);
    FileTimeToLocalFileTime(&now, &local);
    WORD date = 0, time = 0;
    FileTimeToDosDateTime(&local, &date, &time);
    return date;
  }
};

// The GAP client hears of the connected device through the hub, which holds that report for two
// seconds; the loss goes out at once.
TEST_F(RemoteDevices, ALinkUpdatesTheStoredDeviceAndReachesTheGapClientAfterTheHubsDelay) {
  platform::clock::VirtualClock clock;
  BD_NAME name = {};
  std::memcpy(name, "Phone B", 7);
  BTM_NotifyAclDb(1, kLinkedDevice, kLinkedClass, name);
  CBTDevCfg device(BtDeviceKeyName(kLinkedDevice).c_str());
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(device.Read(), ERROR_SUCCESS);
  EXPECT_EQ(device.m_name, "Phone B");
  EXPECT_EQ(std::memcmp(device.m_class, kLinkedClass, 3), 0);
  EXPECT_EQ(device.m_timeStamp, Today());
  {
    CStackLock lock("test");
    const CBtRemDevInfo* rec = CBtRemDevInfo::Find(kLinkedDevice);
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(rec->m_connected);
  }
  clock.Advance(1999);
  CBtComIf::ProcessDelayedDevices();
  EXPECT_EQ(g_reports, std::vector<std::string>{}) << "reported before the hub's delay";
  clock.Advance(1);
  CBtComIf::ProcessDelayedDevices();
  EXPECT_EQ(g_reports, std::vector<std::string>{"found Phone B 2 1"});
  BTM_NotifyAclDb(0, kLinkedDevice, kLinkedClass, name);
  EXPECT_EQ(g_reports, (std::vector<std::string>{"found Phone B 2 1", "lost"}));
}

TEST_F(RemoteDevices, AnUnterminatedNameIsCut) {
  BD_NAME name;
  std::memset(name, 'n', sizeof name);
  BTM_NotifyAclDb(1, kLinkedDevice, kLinkedClass, name);
  CStackLock lock("test");
  const CBtRemDevInfo* rec = CBtRemDevInfo::Find(kLinkedDevice);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->m_name, std::string(247, 'n'));
}

}  // namespace
}  // namespace tarnwell
