// Device shortcuts over the Windows stack with the hub's own service listing: this process is
// machine A in Windows-stack mode, B a radio of its own on the same served air whose records A's
// remote-device record reads through the Windows stack. Real clock: the reads wait for B's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/apartment.h"
#include "platform/files/files.h"
#include "platform/radio/sdp/data_element.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/shell/shell_link.h"
#include "tarnwell/server/device_shortcuts.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/radio_machines_fixture.h"
#include "tarnwell/stack/windows_stack_mode.h"

namespace tarnwell {
namespace shortcuts_radio_test {

constexpr std::uint32_t kPhoneClassOfDevice = 0x5A020C;

// A record of the class in the public browse group, as a phone publishes it.
platform::radio::sdp::Bytes PublicRecord(std::uint16_t serviceClass) {
  using E = platform::radio::sdp::DataElement;
  return platform::radio::sdp::Encode(E::Sequence({
      E::Uint16(0x0001), E::Sequence({E::Uuid16(serviceClass)}),
      E::Uint16(0x0004), E::Sequence({E::Sequence({E::Uuid16(0x0100)}), E::Sequence({E::Uuid16(0x0003), E::Uint8(5)})}),
      E::Uint16(0x0005), E::Sequence({E::Uuid16(0x1002)}),
      E::Uint16(0x0100), E::Text("Service"),
  }));
}

class ShortcutsOverTheAir : public testing::RadioMachines {
 protected:
  void SetUp() override {
    RadioMachines::SetUp();
    if (HasFatalFailure()) return;
    platform::shell::RegisterShellLinkClass();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(testing::EnterWindowsStackMode());
    LoadProgramMenuFolderName();
    std::memcpy(bravo_bd_, bravoAddr_.bytes.data(), sizeof bravo_bd_);
    platform::radio::winradio::StoreDevice(bravoAddr_, kPhoneClassOfDevice, "Phone");
  }
  void TearDown() override {
    {
      CStackLock lock("test");
      CBtRemDevInfo::DeleteAll();
    }
    testing::LeaveWindowsStackMode();
    CoUninitialize();
    RadioMachines::TearDown();
  }

  BD_ADDR bravo_bd_{};
};

// The links are made only when the hub lists, among the device's services, one that has a link.
TEST_F(ShortcutsOverTheAir, ADeviceGetsItsLinkOnlyForAServiceTheHubListsThatHasOne) {
  struct Case {
    const char* what;
    std::uint16_t serviceClass;
    bool linked;
  };
  const Case cases[] = {
      {"a serial port alone", 0x1101, false},
      {"object push", 0x1105, true},
  };
  std::uint32_t record = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (record) {
      ASSERT_EQ(bravo_->SdpRemoveRecord(record), ERROR_SUCCESS);
    }
    ASSERT_EQ(bravo_->SdpAddRecord(PublicRecord(c.serviceClass), &record),
              ERROR_SUCCESS);
    {
      CStackLock lock("test");
      CBtRemDevInfo::DeleteAll();
      new CBtRemDevInfo(bravo_bd_, nullptr, FALSE, FALSE, FALSE, FALSE);
    }
    EXPECT_EQ(AddDeviceShellLink(bravo_bd_, FALSE), S_OK);
    const std::u16string link = BtDeviceProgramsLinkFile(bravo_bd_);
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES, c.linked);
  }
}

}  // namespace shortcuts_radio_test
}  // namespace tarnwell
