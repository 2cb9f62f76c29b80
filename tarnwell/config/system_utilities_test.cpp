// The system utilities: the version code, UUID forms and address text, code-page conversion, the
// launchers, the library holders and the installer requests, on a fresh machine with the outside
// libraries' stand-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/files/files.h"
#include "platform/base/version.h"
#include "platform/com/bstr.h"
#include "platform/devices/ports.h"
#include "platform/hosts/installer_service.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/named_pipes.h"
#include "platform/processes/program_registry.h"
#include "platform/kernel/resources.h"
#include "platform/user/message_box_testing.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/dll_utils.h"
#include "tarnwell/config/installer_pipe.h"
#include "tarnwell/config/os_version.h"
#include "tarnwell/config/run_program.h"
#include "tarnwell/config/text_convert.h"
#include "tarnwell/config/uuid_forms.h"

namespace tarnwell {
namespace {

using platform::version::WindowsVersion;

class SystemUtilities : public testing::ConfigTest {
 protected:
  SystemUtilities() { platform::hosts::RegisterOutsideLibraries(); }
  ~SystemUtilities() override { platform::version::SetMachine(WindowsVersion{}); }
};

TEST_F(SystemUtilities, VersionCodes) {
  struct Case {
    DWORD major, minor, platformId;
    int code;
  } cases[] = {
      {4, 0, VER_PLATFORM_WIN32_WINDOWS, 1}, {4, 10, VER_PLATFORM_WIN32_WINDOWS, 2},
      {4, 90, VER_PLATFORM_WIN32_WINDOWS, 3}, {4, 0, VER_PLATFORM_WIN32_NT, 4},
      {5, 0, VER_PLATFORM_WIN32_NT, 5},       {5, 1, VER_PLATFORM_WIN32_NT, 6},
      {5, 2, VER_PLATFORM_WIN32_NT, 6},       {6, 0, VER_PLATFORM_WIN32_NT, 7},
      {6, 1, VER_PLATFORM_WIN32_NT, 8},       {10, 0, VER_PLATFORM_WIN32_NT, 8},
      {3, 51, VER_PLATFORM_WIN32_NT, 0},
  };
  for (const auto& c : cases) {
    WindowsVersion version;
    version.major = c.major;
    version.minor = c.minor;
    version.platformId = c.platformId;
    version.servicePackMajor = 0;
    platform::version::SetMachine(version);
    SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion",
              std::to_string(c.major) + "." + std::to_string(c.minor));
    EXPECT_EQ(BtGetOsVersion(), c.code) << c.major << "." << c.minor;
  }
  // Under a compatibility layer the calls answer 5.1; the registry knows better.
  WindowsVersion xp;
  xp.major = 5;
  xp.minor = 1;
  platform::version::SetMachine(xp);
  for (auto [text, code] : {std::pair{"6.1", 8}, {"6.0", 7}, {"7.0", 8}, {"5.1", 6}}) {
    SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", text);
    EXPECT_EQ(BtGetOsVersion(), code) << text;
  }
  EXPECT_EQ(BtIsWindows7OrLater(), 0);
}

TEST_F(SystemUtilities, UuidFormsAndAddressText) {
  GUID uuid;
  BtUuidFromShort(0x1101, &uuid);
  tSDP_UUID record;
  BtUuidToSdpUuid(uuid, &record);
  EXPECT_EQ(record.len, 2);
  EXPECT_EQ(record.uu.uuid16, 0x1101);
  BtUuidFromShort(0x12345678, &uuid);
  BtUuidToSdpUuid(uuid, &record);
  EXPECT_EQ(record.len, 4);
  EXPECT_EQ(record.uu.uuid32, 0x12345678u);
  GUID back;
  BtSdpUuidToUuid(record, &back);
  EXPECT_TRUE(back == uuid);
  EXPECT_EQ(BtUuidToShort(back), 0x12345678u);

  const GUID other{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
  EXPECT_FALSE(BtIsBaseUuid(other));
  EXPECT_EQ(BtUuidToShort(other), 0u);
  BtUuidToSdpUuid(other, &record);
  ASSERT_EQ(record.len, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(record.uu.uuid128[i], i * 0x11) << i;
  BtSdpUuidToUuid(record, &back);
  EXPECT_TRUE(back == other);

  const BD_ADDR address = {0x00, 0x0a, 0xBC, 0xde, 0x01, 0xff};
  EXPECT_EQ(BtAddrToString(address), "00:0A:BC:DE:01:FF");
  const BYTE full[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const BYTE half[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_TRUE(BtIsFullTrustMask(full));
  EXPECT_FALSE(BtIsFullTrustMask(half));
}

TEST_F(SystemUtilities, CodePageConversion) {
  char out[248];
  EXPECT_EQ(BtConvertText("Ger\xe4t", CP_ACP, out, CP_UTF8, sizeof out), 6);
  EXPECT_STREQ(out, "Ger\xc3\xa4t");
  // A source that rejects the text, and a result that does not fit, give the empty string.
  EXPECT_EQ(BtConvertCodePage("\xc3\x28", CP_UTF8, out, CP_ACP, sizeof out), 0);
  EXPECT_STREQ(out, "");
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(BtConvertCodePage("Ger\xe4t", CP_ACP, small, CP_UTF8, sizeof small), 0);
  EXPECT_STREQ(small, "");
  BSTR name = nullptr;
  BtConvertTextToBstr("Ger\xc3\xa4t", CP_UTF8, &name, CP_ACP, 260);
  EXPECT_EQ(platform::com::BstrView(name), u"Ger\u00e4t");
  SysFreeString(name);
}

TEST_F(SystemUtilities, LaunchersRefuseBeforeStarting) {
  const std::string longPath = "C:\\" + std::string(197, 'p');
  const std::string arguments(60, 'a');
  DWORD code = 7;
  EXPECT_EQ(BtRunProgram(longPath.c_str(), arguments.c_str(), INFINITE, &code), 0);
  EXPECT_EQ(BtRunProgram(nullptr, nullptr, INFINITE, &code), 0);
  EXPECT_EQ(BtRunProgram("C:\\Program Files\\None\\none.exe", nullptr, INFINITE, &code), 0);
  EXPECT_EQ(BtRunDll("Entry", "C:\\Windows\\System32\\none.dll", 1000, 0), 0);
  EXPECT_EQ(BtRunDll("Entry", nullptr, 1000, 0), 0);
  EXPECT_EQ(code, 7u);  // nothing ran
}

TEST_F(SystemUtilities, LibraryHolders) {
  platform::user::testing::TakeMessageBoxes();
  {
    CDllUtils missing("Nope.dll", TRUE, TRUE);
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_EQ(missing.GetProc("Anything"), nullptr);
    CDllUtils quiet("Nope.dll", FALSE, TRUE);
    CDllUtils none(nullptr, TRUE, TRUE);
    EXPECT_FALSE(none.IsLoaded());
  }
  auto boxes = platform::user::testing::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"The dll Nope.dll could not be loaded.\n[126]");
  {
    CDllUtils hask("Hask.dll", TRUE, TRUE);
    EXPECT_TRUE(hask.IsLoaded());
    EXPECT_NE(hask.GetProc("Hask_GetPorts"), nullptr);
    EXPECT_EQ(hask.GetProc(nullptr), nullptr);
    EXPECT_EQ(platform::kernel::LibraryLoadCount("Hask.dll"), 1);
  }
  EXPECT_EQ(platform::kernel::LibraryLoadCount("Hask.dll"), 0);

  struct Marlow : DLLInterface {
    Marlow() : DLLInterface("Marlow.dll") {}
    BOOL Bind() override { return m_bound = Load() && GetProc("Marlow_IsDeviceInstalled") != nullptr; }
    BOOL Unbind() override { return Unload(); }
  };
  {
    Marlow marlow;
    EXPECT_EQ(marlow.GetProc("Marlow_IsDeviceInstalled"), nullptr);  // nothing loaded yet
    EXPECT_TRUE(marlow.Bind());
    EXPECT_TRUE(marlow.Load());  // once
    EXPECT_EQ(platform::kernel::LibraryLoadCount("Marlow.dll"), 1);
  }
  EXPECT_EQ(platform::kernel::LibraryLoadCount("Marlow.dll"), 0);
  platform::kernel::SetLibraryPresent("Marlow.dll", false);
  Marlow absent;
  EXPECT_FALSE(absent.Bind());
  EXPECT_EQ(absent.m_lastError, ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(absent.Unload());
  platform::kernel::SetLibraryPresent("Marlow.dll", true);
}

TEST_F(SystemUtilities, TheResourceLibraryIsSharedWhileAHolderLives) {
  const HMODULE program = GetModuleHandleA(nullptr);
  EXPECT_EQ(GetResourceInstance(), program);
  char text[64];
  {
    CQuorrelUtils first;
    EXPECT_TRUE(first.IsLoaded());
    {
      CQuorrelUtils second;
      EXPECT_EQ(second.GetHandle(), first.GetHandle());
      EXPECT_EQ(platform::kernel::LibraryLoadCount("Quorrel.dll"), 1);
    }
    EXPECT_EQ(GetResourceInstance(), first.GetHandle());
    EXPECT_EQ(LoadStringA(GetResourceInstance(), 2357, text, sizeof text), 9);
  }
  EXPECT_EQ(platform::kernel::LibraryLoadCount("Quorrel.dll"), 0);
  EXPECT_EQ(GetResourceInstance(), program);
  platform::kernel::SetLibraryPresent("Quorrel.dll", false);
  {
    CQuorrelUtils absent;
    EXPECT_FALSE(absent.IsLoaded());
    EXPECT_EQ(GetResourceInstance(), program);
  }
  platform::kernel::SetLibraryPresent("Quorrel.dll", true);
}

TEST_F(SystemUtilities, InstallerRequestsReachTheService) {
  // No service: the call fails at once.
  SetLastError(0);
  EXPECT_FALSE(TavishServiceControl(INSTALL_CMD_MODEM, 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  platform::hosts::InstallerService service;
  ASSERT_TRUE(service.running());
  EXPECT_TRUE(TavishServiceControl(INSTALL_CMD_NDIS, 0));   // sent: not installed yet
  EXPECT_TRUE(TavishServiceControl(INSTALL_CMD_NDIS, 0));   // installed now: nothing sent
  EXPECT_TRUE(BtIsBusDeviceInstalled("\\ZYNDNDIS"));
  const BD_ADDR mouse = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(platform::devices::AddHidDevice({1, 2, 3, 4, 5, 6}, "Mouse"), ERROR_SUCCESS);
  EXPECT_TRUE(TavishServiceControlAddr(INSTALL_CMD_REMOVE_HID, mouse));
  EXPECT_EQ(platform::hosts::InstallerLog(), (std::vector<std::string>{"168 0 000000000000", "174 1 010203040506"}));

  BYTE request[kInstallerRequestSize] = {};
  BYTE reply[kInstallerReplySize] = {};
  EXPECT_FALSE(BtCallInstallerPipe(request, 79, reply, sizeof reply));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Marlow missing: no bus device counts as installed, so the request goes out.
  platform::kernel::SetLibraryPresent("Marlow.dll", false);
  EXPECT_FALSE(BtIsBusDeviceInstalled("\\ZYNDNDIS"));
  EXPECT_TRUE(TavishServiceControl(INSTALL_CMD_NDIS, 0));
  platform::kernel::SetLibraryPresent("Marlow.dll", true);
  EXPECT_EQ(platform::hosts::InstallerLog().size(), 3u);
}

TEST_F(SystemUtilities, ABusyInstallerPipeIsWaitedForALimitedTime) {
  platform::clock::VirtualClock clock({.runUntilIdle = true});
  // One instance, taken by another client that says nothing.
  HANDLE pipe = CreateNamedPipeA(kInstallerPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 400, 80, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  HANDLE holder = CreateFileA(kInstallerPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const std::uint64_t before = platform::clock::NowMs();
  EXPECT_FALSE(TavishServiceControl(INSTALL_CMD_FINISH_INSTALL, 0));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  EXPECT_GE(platform::clock::NowMs() - before, kInstallerPipeWaitMs);
  CloseHandle(holder);
  CloseHandle(pipe);
}

TEST_F(SystemUtilities, AServiceThatNeverAnswersIsWaitedForALimitedTime) {
  platform::clock::VirtualClock clock({.runUntilIdle = true});
  HANDLE pipe = CreateNamedPipeA(kInstallerPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 400, 80, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::uint64_t before = platform::clock::NowMs();
  EXPECT_FALSE(TavishServiceControl(INSTALL_CMD_FINISH_INSTALL, 0));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  EXPECT_GE(platform::clock::NowMs() - before, kInstallerPipeWaitMs + kInstallerReplyWaitMs);
  // The request does arrive; ending the connection ends the abandoned call.
  EXPECT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
  BYTE request[kInstallerRequestSize + 1];
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(pipe, request, sizeof request, &read, nullptr));
  EXPECT_EQ(read, kInstallerRequestSize);
  EXPECT_EQ(request[0], INSTALL_CMD_FINISH_INSTALL);
  CloseHandle(pipe);
}

}  // namespace
}  // namespace tarnwell
