// The inquiry application on a fresh machine: the filter block the stack gets, and the device
// manager's inquiry-database changes turned into records, stored device records and the GAP
// client's reports through the filter test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/filter_cfg.h"
#include "tarnwell/config/general_cfg.h"
#include "tarnwell/server/inquiry_app.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/stack/btm_channel.h"

namespace tarnwell {
namespace inquiry_app_test {

const BD_ADDR kPhone = {0x00, 0x1C, 0x11, 0x22, 0x33, 0x44};
const BD_ADDR kPrinter = {0x00, 0x1C, 0x11, 0x22, 0x33, 0x55};
const DEV_CLASS kPhoneClass = {0x04, 0x02, 0x0C};    // phone (2), smartphone (0x0C)
const DEV_CLASS kPrinterClass = {0x80, 0x06, 0x80};  // imaging (6)

// Log shared by the three callbacks in the order they run. They are plain functions registered
// with a null context, so a global is the only place they can write to.
std::vector<std::string> g_seen;
// The last address byte tells the devices apart: 0x44 reads as the phone, anything else as the
// printer. A third test device would need its own case here and in Lost.
void Found(void*, const BD_ADDR address, const DEV_CLASS, const char* name, BOOL) {
  g_seen.push_back(std::string("found ") + name + (address[5] == 0x44 ? " phone" : " printer"));
}
void PerResult(void*, const BD_ADDR, const DEV_CLASS, const char* name, BOOL) {
  g_seen.push_back(std::string("result ") + name);
}
void Lost(void*, const BD_ADDR address) { g_seen.push_back(address[5] == 0x44 ? "lost phone" : "lost printer"); }

class InquiryApp : public testing::ConfigTest {
 protected:
  void SetUp() override {
    g_seen.clear();
    CBtInquiryApp::RegisterCallbacks(nullptr, Found, PerResult, Lost);
  }
  // The callbacks go first, so nothing more is logged. The records are reached through static
  // calls, not the fixture, so they are deleted by hand, under the stack lock.
  void TearDown() override {
    CBtInquiryApp::RegisterCallbacks(nullptr, nullptr, nullptr, nullptr);
    CStackLock lock("test");
    CBtRemDevInfo::DeleteAll();
  }
  // The configuration is read before saving, so only the filter switch changes. A failed ASSERT
  // leaves just this helper; the calling test goes on.
  static void UseFilters(std::vector<CBTInquiryFilterCfg> filters) {
    CBTInquiryCfg inquiry;
    inquiry.Read();
    inquiry.m_useInquiryFilters = 1;
    ASSERT_EQ(inquiry.Save(), ERROR_SUCCESS);
    for (auto& filter : filters) ASSERT_EQ(filter.Save(), ERROR_SUCCESS);
  }
  static CBTInquiryFilterCfg ClassFilter(const char* key, DWORD major, DWORD minor) {
    CBTInquiryFilterCfg filter(key);
    filter.m_type = 0;
    filter.m_majorClass = major;
    filter.m_minorClass = minor;
    return filter;
  }
};

TEST_F(InquiryApp, TheFilterBlockHoldsEachFilterAsTheStackTakesIt) {
  EXPECT_EQ(CBtInquiryApp::FilterBlock(), (std::vector<BYTE>{0, 0, 0, 0})) << "filters off";
  CBTInquiryFilterCfg byAddress("0001");
  byAddress.m_type = 1;
  std::memcpy(byAddress.m_bdAddr, kPrinter, sizeof kPrinter);
  UseFilters({ClassFilter("0000", 2, 0x0C), byAddress, ClassFilter("0002", 6, 0)});
  // Four count bytes, low byte first, then seven bytes per filter. Stored types 0 and 1 are sent
  // as 1 and 2. A class filter is three class bytes and three mask bytes: 2/0x0C gives 00 02 0C
  // with mask 00 1F FC, while minor class 0 gives a minor mask of 0.
  EXPECT_EQ(CBtInquiryApp::FilterBlock(), (std::vector<BYTE>{3,    0,    0,    0,                          //
                                                             1,    0,    2,    0x0C, 0,    0x1F, 0xFC,   //
                                                             2,    0x00, 0x1C, 0x11, 0x22, 0x33, 0x55,   //
                                                             1,    0,    6,    0,    0,    0x1F, 0}));
}

TEST_F(InquiryApp, ClassFiltersDecideWhatIsReportedAsFound) {
  struct Case {
    DWORD major, minor;
    bool passes;
  };
  // The phone's class bytes 04 02 0C mean major 2, minor 0x0C. Filter 2/0 takes any minor, 2/0x0C
  // matches exactly and 2/0x04 does not match. Each round saves under key "0000" again, so one
  // filter is in force at a time.
  for (const Case c : {Case{2, 0, true}, Case{2, 0x0C, true}, Case{2, 0x04, false}}) {
    SCOPED_TRACE(std::to_string(c.major) + "/" + std::to_string(c.minor));
    g_seen.clear();
    UseFilters({ClassFilter("0000", c.major, c.minor)});
    BTM_NotifyInqDb(1, kPhone, kPhoneClass, "Phone");
    EXPECT_EQ(g_seen, (std::vector<std::string>{"result Phone", c.passes ? "found Phone phone" : "lost phone"}));
  }
}

TEST_F(InquiryApp, ADeviceInRangeGetsARecordAndItsStoredDeviceRecord) {
  UseFilters({ClassFilter("0000", 2, 0)});
  BTM_NotifyInqDb(1, kPhone, kPhoneClass, "Phone");
  BTM_NotifyInqDb(1, kPrinter, kPrinterClass, "Printer");
  // The printer has major class 6, so the filter for 2 refuses it: it still gets its per-result
  // report, then a lost report although it was never reported as found.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"result Phone", "found Phone phone", "result Printer", "lost printer"}));
  {
    // Find hands out a pointer to the live record, so it is used only while the lock is held.
    CStackLock lock("test");
    const CBtRemDevInfo* phone = CBtRemDevInfo::Find(kPhone);
    ASSERT_NE(phone, nullptr);
    EXPECT_TRUE(phone->m_createdByInquiry);
    EXPECT_EQ(phone->m_name, "Phone");
    const CBtRemDevInfo* printer = CBtRemDevInfo::Find(kPrinter);
    ASSERT_NE(printer, nullptr);
    EXPECT_FALSE(printer->m_createdByInquiry) << "filtered out: no longer counted as found by inquiry";
  }
  CBTDevCfg device(BtDeviceKeyName(kPhone).c_str());
  device.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(device.Read(), ERROR_SUCCESS);
  EXPECT_EQ(device.m_name, "Phone");
  EXPECT_EQ(std::memcmp(device.m_class, kPhoneClass, 3), 0);
  EXPECT_EQ(device.m_timeStamp, BtDosDateNow());
  // Out of range: no longer reported as found.
  g_seen.clear();
  BTM_NotifyInqDb(0, kPhone, kPhoneClass, "Phone");
  // The phone still matches the filter, but a device out of range gets neither a per-result nor a
  // found report.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"lost phone"}));
}

}  // namespace inquiry_app_test
}  // namespace tarnwell
