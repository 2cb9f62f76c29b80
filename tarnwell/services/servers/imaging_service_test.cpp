// The imaging service: the sessions of each variant as its clients see them, the answers to the
// responder's events by the device's trust, the printing operations through the shell's "print"
// verb, and what the printing variant hands its responder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/calendar.h"
#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/base/text_lines.h"
#include "platform/base/time_zone.h"
#include "platform/files/files.h"
#include "platform/files/shell_folders.h"
#include "platform/shell/shell_link.h"
#include "platform/testing/temp_machine.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/file_layer.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_records.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/services/servers/imaging_service.h"

namespace tarnwell {
namespace {

constexpr BD_ADDR kPhone = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr DEV_CLASS kClass = {0, 0, 0};

std::string g_printer;
std::string Printer() { return g_printer; }

void SaveEntries(DWORD authorization) {
  CBTBIPServiceCfg bip;
  bip.m_uuid = 0x111B;
  bip.m_name = "Imaging";
  bip.m_guidText = "{0000111B-0000-1000-8000-00805F9B34FB}";
  bip.m_authorization = authorization;
  bip.m_inboxDirectory = "C:\\Inbox";
  ASSERT_EQ(bip.SaveAs("0005"), ERROR_SUCCESS);
  CBTPrintServiceCfg print;
  print.m_uuid = 0x1126;
  print.m_name = "Printing";
  ASSERT_EQ(print.SaveAs("0006"), ERROR_SUCCESS);
}

std::vector<std::string> Opened() {
  return platform::ReadTextLines(platform::MachineRoot() / "shell" / "opened.log");
}

std::vector<LocalServiceState> g_reports;
void ServiceState(void*, const LocalServiceState* state) { g_reports.push_back(*state); }

class ImagingService : public testing::ConfigTest {
 protected:
  void SetUp() override {
    g_reports.clear();
    g_printer.clear();
    CBtBipService::SetDefaultPrinterSource(Printer);
    platform::shell::RegisterShellLinkClass();
    CreateDirectoryW(u"C:\\Temp", nullptr);
    CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr, ServiceState);
    SaveEntries(1);
  }
  void TearDown() override {
    {
      CStackLock lock("test");
      delete std::exchange(CBtBipService::HubReference(0), nullptr);
      delete std::exchange(CBtBipService::HubReference(1), nullptr);
    }
    CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr);
    CBtBipService::SetDefaultPrinterSource(nullptr);
  }
  // A service the hub holds, not started (no radio here).
  static CBtBipService* Held(UINT8 print) {
    CStackLock lock("test");
    auto* service = new CBtBipService(nullptr, print);
    CBtBipService::HubReference(print) = service;
    return service;
  }
  static void Touch(const char16_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  static void Device(DWORD trustLow, const std::string& expires) {
    CBTDevCfg device("00:11:22:33:44:55");
    device.SetRootKey(HKEY_LOCAL_MACHINE);
    device.m_bipAuthorizationExpires = expires;
    ASSERT_EQ(device.Save(), ERROR_SUCCESS);
    CBTDevPerUserCfg perUser("00:11:22:33:44:55");
    ASSERT_EQ(perUser.SetTrustedMask(trustLow, 0), ERROR_SUCCESS);
  }
  static std::string Days(double offset) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    DATE today = 0;
    SystemTimeToVariantTime(&now, &today);
    return std::to_string(today + offset);
  }
};

TEST_F(ImagingService, EachVariantReportsItsSessionsUnderItsNameAndTheImagingGuid) {
  Held(0);
  CBtBipService* print = Held(1);
  EXPECT_EQ(print->m_pCfg->m_securityId, 27u);
  const BD_ADDR other = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  EXPECT_EQ(CBtBipService::OpenCallback(7, kPhone, 11, 1), 1u);
  EXPECT_EQ(CBtBipService::OpenCallback(8, other, 12, 1), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(print->m_BdName), "Multiple");
  CBtBipService::CloseCallback(8, 1);
  EXPECT_EQ(std::memcmp(print->m_peer, kPhone, 6), 0);
  CBtBipService::CloseCallback(7, 1);
  EXPECT_FALSE(print->m_connected);
  EXPECT_EQ(CBtBipService::OpenCallback(9, kPhone, 13, 0), 1u);
  CBtBipService::CloseCallback(9, 0);
  ASSERT_EQ(g_reports.size(), 6u);
  const GUID imaging = {0x111B, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  for (std::size_t i = 0; i < g_reports.size(); ++i) {
    EXPECT_EQ(g_reports[i].Name(), i < 4 ? "Printing" : "Imaging") << i;
    EXPECT_EQ(std::memcmp(g_reports[i].bytes + LocalServiceState::kUuid, &imaging, sizeof imaging), 0) << i;
  }
  // A variant the hub does not hold answers nothing.
  {
    CStackLock lock("test");
    delete std::exchange(CBtBipService::HubReference(1), nullptr);
  }
  EXPECT_EQ(CBtBipService::OpenCallback(10, kPhone, 14, 1), 0u);
  EXPECT_EQ(g_reports.size(), 6u);
}

// Event 204 is asked of the user unless the entry asks for no authorisation or the device is
// trusted for imaging or its date has not passed; with no client registered a question is refused
// at once.
TEST_F(ImagingService, APushIsAskedAboutUnlessTheDeviceIsTrusted) {
  struct Case {
    const char* what;
    DWORD authorization;
    DWORD trust;
    std::string expires;
    tOAPP_AUTHORIZATION answer;
  };
  const Case cases[] = {
      {"asked, nobody to answer", 1, 0, "", OAPP_DENIED},
      {"no authorisation", 0, 0, "", OAPP_AUTHORIZED},
      {"trusted for imaging", 1, 0x02000000, "", OAPP_AUTHORIZED},
      {"trusted for something else", 1, 0x00000040, "", OAPP_DENIED},
      {"a date ahead", 1, 0, Days(2), OAPP_AUTHORIZED},
      {"a date passed", 1, 0, Days(-2), OAPP_DENIED},
  };
  for (const Case& c : cases) {
    SaveEntries(c.authorization);
    Device(c.trust, c.expires);
    CBtBipService* service = Held(0);
    EXPECT_EQ(CBtBipService::BipEventCallback(BIP_SRV_EVT_PUT, kPhone, kClass, nullptr, 7, u"C:\\x.jpg", 0), c.answer)
        << c.what;
    CStackLock lock("test");
    delete std::exchange(CBtBipService::HubReference(0), nullptr);
    (void)service;
  }
  // Without the service a push is refused; other events are answered 0.
  EXPECT_EQ(CBtBipService::BipEventCallback(BIP_SRV_EVT_PUT, kPhone, kClass, nullptr, 7, u"x.jpg", 0), OAPP_DENIED);
  Held(0);
  for (UINT32 event : {200u, 201u, 202u, 205u, 206u, 208u})
    EXPECT_EQ(CBtBipService::BipEventCallback(event, kPhone, kClass, nullptr, 1, u"x", 0), OAPP_AUTHORIZED) << event;
}

TEST_F(ImagingService, PrintableTypesByTheLastComponentsExtension) {
  g_printer = "Laser";
  struct Case {
    const char* path;
    bool printable;
  };
  const Case cases[] = {
      {"C:\\Inbox\\holiday.JPG", true}, {"photo.png", true},  {"notes.txt", true},
      {"song.mp3", false},              {"data.bin", false},  {"noextension", false},
      {"C:\\dir.jpg\\noextension", false},  // the folder's extension is not the file's
      {"trailing.", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CBtBipService::CanPrintFileType(c.path) != FALSE, c.printable) << c.path;
    EXPECT_FALSE(btIsFile(u"C:\\Temp\\BipTemp.jpg")) << c.path;  // the file it made is gone
  }
  // A file of that name that was there before stays.
  Touch(u"C:\\Temp\\BipTemp.png");
  EXPECT_TRUE(CBtBipService::CanPrintFileType("x.PNG"));
  EXPECT_TRUE(btIsFile(u"C:\\Temp\\BipTemp.png"));
  EXPECT_TRUE(Opened().empty());  // asking prints nothing
}

TEST_F(ImagingService, PrintingNeedsADefaultPrinterAndAPrintVerb) {
  Touch(u"C:\\Temp\\p.jpg");
  Touch(u"C:\\Temp\\d.bin");
  // No default printer: nothing is printed, and that is a failure.
  EXPECT_FALSE(CBtBipService::PrintFile("C:\\Temp\\p.jpg"));
  EXPECT_TRUE(Opened().empty());
  CBTPrintServiceCfg print;
  print.Read();
  CBtBipService* service = Held(1);
  EXPECT_EQ(service->StartService(), static_cast<LONG>(0x810001C1));

  g_printer = "Laser";
  EXPECT_TRUE(CBtBipService::PrintFile("C:\\Temp\\p.jpg"));
  EXPECT_FALSE(CBtBipService::PrintFile("C:\\Temp\\d.bin"));
  EXPECT_FALSE(CBtBipService::PrintFile("C:\\Temp\\absent.jpg"));
  EXPECT_EQ(Opened(), std::vector<std::string>{"print\tC:\\Temp\\p.jpg\t\t"});
  EXPECT_EQ(CBtBipService::InvokePrintVerb(u"C:\\Temp\\d.bin", false), E_FAIL);
}

// What the printing variant gives its responder: a picture it can print, printed through the
// shell; a text file's type the responder refuses before asking (only the capabilities' formats).
TEST_F(ImagingService, ThePrintingHooksPrintAPictureAndTheResponderRefusesAText) {
  g_printer = "Laser";
  const tBIP_SERVER_HOOKS& hooks = CBtBipService::ResponderHooks();
  Touch(u"C:\\Temp\\snap.jpg");
  EXPECT_TRUE(hooks.can_print_file_type("snap.jpg"));
  EXPECT_TRUE(hooks.print_file("C:\\Temp\\snap.jpg", "snap.jpg"));
  EXPECT_EQ(Opened(), std::vector<std::string>{"print\tC:\\Temp\\snap.jpg\t\t"});
  EXPECT_TRUE(hooks.can_print_file_type("notes.txt"));  // the shell would print it,
  EXPECT_FALSE(bip_capability_extension(u"notes.txt"));  // but it is no picture
}

}  // namespace
}  // namespace tarnwell
