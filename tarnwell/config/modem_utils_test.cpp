// The modem list through the installer library's stand-in over the machine's device list.
#include "tarnwell/config/modem_utils.h"

#include <gtest/gtest.h>

#include "platform/devices/device_libraries.h"
#include "platform/devices/ports.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/kernel/libraries.h"
#include "tarnwell/config/config_fixture.h"

namespace tarnwell {
namespace {

// The libraries are registered in the constructor because a CBtModemUtils loads its list as soon
// as a test creates it.
class ModemList : public testing::ConfigTest {
 protected:
  ModemList() {
    platform::hosts::RegisterOutsideLibraries();
    platform::devices::RegisterDeviceLibraries();
  }
};

TEST_F(ModemList, RadioModemsAreFlaggedAndFindNextSkipsThem) {
  ASSERT_EQ(platform::devices::AddModem("Duridodod Modem", 5), ERROR_SUCCESS);
  ASSERT_EQ(platform::devices::AddModem("Standard 56000 bps Modem", 1), ERROR_SUCCESS);
  CBtModemUtils modems;
  ASSERT_EQ(modems.m_count, 2);
  // The indexes are looked up by flag, so the test does not depend on the order in which the
  // library lists the modems.
  const int local = modems.FindNext(0, 0);
  const int radio = modems.FindNext(1, 0);
  ASSERT_LT(local, kMaxModems);
  ASSERT_LT(radio, kMaxModems);
  EXPECT_STREQ(modems.m_modems[local].modem.description, "Standard 56000 bps Modem");
  EXPECT_EQ(modems.m_modems[local].modem.comPort, 1u);
  EXPECT_EQ(modems.m_modems[radio].modem.comPort, 5u);
  // The search goes on after the only local modem and must not return to the start. The start of
  // 40 below lies beyond the whole table.
  EXPECT_EQ(modems.FindNext(0, local + 1), kMaxModems);
  EXPECT_EQ(modems.FindNext(0, 40), kMaxModems);
}

// A list that is not empty but has no match must give the same answer as an empty one.
TEST_F(ModemList, OnlyRadioModemsLeaveNoLocalOne) {
  ASSERT_EQ(platform::devices::AddModem("Duridodod Modem", 5), ERROR_SUCCESS);
  CBtModemUtils modems;
  EXPECT_EQ(modems.FindNext(0, 0), kMaxModems);
}

TEST_F(ModemList, WithoutTheLibraryTheListIsEmptyAndTheAnswerOne) {
  ASSERT_EQ(platform::devices::AddModem("Standard 56000 bps Modem", 1), ERROR_SUCCESS);
  // The library is hidden before the object is created, so the load in the constructor fails.
  platform::kernel::SetLibraryPresent("Hask.dll", false);
  CBtModemUtils modems;
  EXPECT_EQ(modems.m_count, 0);
  EXPECT_EQ(modems.Refresh(), 1);
  platform::kernel::SetLibraryPresent("Hask.dll", true);
  // The same object recovers once the library is back, since Refresh loads everything again.
  EXPECT_EQ(modems.Refresh(), 0);
  EXPECT_EQ(modems.m_count, 1);
}

}  // namespace
}  // namespace tarnwell
