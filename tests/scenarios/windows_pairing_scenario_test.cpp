// A pairing that Windows makes, followed by the shipped server across real processes: A runs
// `tarnwell` over the Windows radio stack (its Windows version from the environment the server
// inherits); B, a machine with its radio service only, offers object push and file transfer and
// pairs with A, whose radio answers the PIN as Windows does. Windows installs B's services one at
// a time; the server's timer 3 waits for them and then makes B's shortcuts, read back by Debian's
// lnkinfo; the installer service (hosted here) lists B's class, and the server adds B's item to
// the computer folder and tells the shell; the device program opens once. Windows unpairs B: the
// shortcuts, the emptied Programs folder and the item go. A device Windows turned off has its
// services enabled once it connects. Real clock: every wait is for an event (a trace line, a file,
// a registry key), with a generous deadline.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/machine.h"
#include "platform/base/text.h"
#include "platform/base/text_lines.h"
#include "platform/files/path_map.h"
#include "platform/files/shell_folders.h"
#include "platform/hosts/installer_service.h"
#include "platform/hosts/my_computer_classes.h"
#include "platform/hosts/outside_programs.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/service/radio_stack.h"
#include "platform/radio/winradio/service_install.h"
#include "platform/radio/winradio/winradio_library.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_namespace.h"
#include "platform/testing/lnkinfo_report.h"
#include "platform/testing/poll_until.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/install_cfg.h"
#include "tarnwell/config/service_cache_cfg.h"
#include "tests/scenarios/radio_scenario_fixture.h"

namespace windows_pairing {

using platform::hci::BdAddr;
using platform::testing::LnkField;
using platform::testing::LnkinfoReport;
namespace tt = tarnwell::testing;

constexpr DWORD kWaitMs = 60000;
constexpr char kWindowsXp[] = "5.1.2600,2,3.0";
constexpr char kWindows7[] = "6.1.7601";
constexpr char kPin[] = "1234";
constexpr char kNameSpaceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace";
constexpr char kTurnedOffDevsKey[] = "Software\\Corvane\\Install\\TurnedOffDevs";
constexpr char kAllInstalled[] = "Tarnwell:JustPairedWaitInstallation: all service are installed";
constexpr char kWaitStep[] = "Tarnwell:JustPairedWaitInstallation";
constexpr char kEnabling[] = "Tarnwell:MsHciCallback: starting services installation ...";

// One pairing of B: its class, whether Windows has Duridodod 2.1, and the icon its shortcuts get.
struct LinkCase {
  const char* what;
  std::uint32_t classOfDevice;
  bool duridodod21;
  const char* iconFile;
  int iconIndex;
};

std::string PlainHex(const BdAddr& address) {
  std::string hex = scenarios::HexBytes(address);
  hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
  return hex;
}

std::u16string ShellFolder(int csidl) {
  WCHAR path[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  return path;
}

std::filesystem::path HostOf(const std::u16string& windowsPath) {
  platform::files::HostPath host;
  platform::files::ResolvePath(windowsPath, platform::files::PathUse::kFile, &host);
  return host.host;
}

bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::string TextValue(HKEY root, const char* path, const char* name) {
  char data[128] = {};
  DWORD size = sizeof data - 1, type = 0;
  if (SHGetValueA(root, path, name, &type, data, &size) != ERROR_SUCCESS || type != REG_SZ) return {};
  return data;
}

void SetMachineDword(const char* path, const char* name, DWORD value) {
  ASSERT_EQ(SHSetValueA(HKEY_LOCAL_MACHINE, path, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}

// Lines of the text that start with the prefix.
std::vector<std::string> LinesStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines)
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

class WindowsPairing : public scenarios::RadioScenarioFixture {
 protected:
  void TearDown() override {
    if (ui_) ui_->Stop();
    alpha_.reset();
    installer_.reset();
    unsetenv("PLATFORM_WINDOWS_VERSION");
    RadioScenarioFixture::TearDown();
  }

  // B offers object push and file transfer and answers its own PIN; A is ready for the server
  // with the Windows radio stack, whose radio answers B's PIN as Windows does, and runs it for the
  // Windows version given, its GAP client and the installer service beside it.
  void Start(Machines& m, const char* windowsVersion) {
    ASSERT_NO_FATAL_FAILURE(OpenBravo(m));
    std::uint32_t record = 0;
    ASSERT_EQ(m.bravo->SdpAddRecord(platform::radio::sdp::testing::SerialRecord(0x1105, 5, "Object Push"), &record),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(m.bravo->SdpAddRecord(platform::radio::sdp::testing::SerialRecord(0x1106, 6, "File Transfer"), &record),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::uint8_t hciStatus = 0xFF;
    ASSERT_EQ(m.bravo->SetLocalName("Bravo", &hciStatus), static_cast<DWORD>(ERROR_SUCCESS));

    platform::SetMachineRoot(m.alphaMachine.root());
    setenv("PLATFORM_WINDOWS_VERSION", windowsVersion, 1);
    // Windows installs each service a while after the last: timer 3 sees them come.
    ASSERT_NO_FATAL_FAILURE(SetMachineDword(platform::radio::service::kRadioKey,
                                            platform::radio::winradio::kServiceInstallDelaySettingValue, 1500));
    const DWORD detail = 5;
    ASSERT_EQ(SHSetValueA(HKEY_CURRENT_USER, "Software\\Corvane\\BTConfig\\Debug", "btcom_trace_level", REG_DWORD,
                          &detail, sizeof detail),
              ERROR_SUCCESS);
    tarnwell::CBTInstallCfg install;
    install.Read();
    ASSERT_FALSE(install.m_installDir.empty());
    installFolder_ = install.m_installDir;
    if (installFolder_.back() != '\\') installFolder_ += '\\';
    ASSERT_TRUE(platform::hosts::RegisterOutsidePrograms(install.m_installDir));
    installer_ = std::make_unique<platform::hosts::InstallerService>();
    ASSERT_TRUE(installer_->running());

    ASSERT_NO_FATAL_FAILURE(StartServerAndClients(m, tt::MachineRadio::kWindowsStack, 2, {&ui_}));
    alpha_ = scenarios::OpenRadio(m.alphaMachine, &m.alphaAddr);
    ASSERT_TRUE(alpha_);
    ASSERT_EQ(alpha_->SetPinType(true, kPin), static_cast<DWORD>(ERROR_SUCCESS));
    bravoHex_ = PlainHex(m.bravoAddr);
    // The user finds B: Windows learns its name.
    ASSERT_EQ(tarnwell::automation::testing::Ask(*ui_, "call gap GAPStartInquiry 0", "gap.GAPStartInquiry="),
              "0x00000000");
    ASSERT_TRUE(ui_->WaitLine("event gap.DeviceFound=bytes6=" + scenarios::HexBytes(m.bravoAddr), kWaitMs))
        << ui_->Describe();
    char low[16];
    std::snprintf(low, sizeof low, "%x", static_cast<unsigned>(m.bravoAddr.Value() & 0xFFFFFFFFu));
    bravoEvents_ = std::string("addr=0x") + low;
    // A's server reads the services of the device its inquiry found over a link of its own, which
    // stays up. Only once A has handled that link's connection and cached both of B's services
    // are B's own connections the ones the cases look at: a turned-off value set earlier would go
    // to A's link, whose query B's dropped links then cut.
    ASSERT_TRUE(trace_.WaitForLine("Tarnwell:MsHciCallback: no record in TurnedOffDevs")) << trace_.All();
    ASSERT_TRUE(platform::testing::PollUntil(
        [&] { return tarnwell::CBTServiceCacheCfgIterator(m.bravoAddr.bytes.data()).GetCount() == 2; }, kWaitMs, 50))
        << trace_.All();
    desktop_ = ShellFolder(CSIDL_DESKTOPDIRECTORY);
    programs_ = ShellFolder(CSIDL_PROGRAMS) + u"\\Duridodod";
  }

  void Stop(Machines& m) {
    ASSERT_NO_FATAL_FAILURE(EndClientsAndServer({ui_.get()}, m.server));
    alpha_.reset();
  }

  // B ends its links, and waits until they have gone.
  static void BravoDropsItsLinks(Machines& m) {
    std::vector<platform::radio::service::LinkSummary> links;
    ASSERT_EQ(m.bravo->Links(&links), static_cast<DWORD>(ERROR_SUCCESS));
    for (const auto& link : links) {
      const std::uint8_t disconnect[3] = {static_cast<std::uint8_t>(link.handle),
                                          static_cast<std::uint8_t>(link.handle >> 8), 0x13};
      std::uint8_t eventCode = 0;
      std::vector<std::uint8_t> answer;
      ASSERT_EQ(m.bravo->RawHciCommand(0x0406, disconnect, &eventCode, &answer), static_cast<DWORD>(ERROR_SUCCESS));
    }
    ASSERT_TRUE(platform::testing::PollUntil(
        [&] { return m.bravo->Links(&links) == ERROR_SUCCESS && links.empty(); }, kWaitMs, 20));
  }

  // B's shortcut values in A's device record: desktop, then Programs folder.
  std::pair<DWORD, DWORD> ShortcutValues(const BdAddr& bravo) {
    tarnwell::CBTDevCfg device(tarnwell::BtDeviceKeyName(bravo.bytes.data()).c_str());
    device.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(device.Read(), static_cast<LSTATUS>(ERROR_SUCCESS));
    return {device.m_desktopShortcutRemovedByZyn, device.m_programFilesShortcutRemovedByZyn};
  }

  // What lnkinfo reads of the link: the device program with B's address, started in the install
  // folder, with the case's icon.
  void ExpectLink(const std::u16string& link, const LinkCase& c) {
    SCOPED_TRACE(platform::text::Utf16ToUtf8(link));
    const std::string report = LnkinfoReport(HostOf(link));
    EXPECT_EQ(LnkField(report, "Local path"), installFolder_ + "Wendlow.exe") << report;
    EXPECT_EQ(LnkField(report, "Command line arguments"), " /deviceAddr=" + bravoHex_) << report;
    EXPECT_EQ(LnkField(report, "Working directory"), installFolder_) << report;
    EXPECT_EQ(LnkField(report, "Icon location"), c.iconFile) << report;
    EXPECT_EQ(LnkField(report, "Icon index"), std::to_string(c.iconIndex)) << report;
  }

  // B's item under the computer folder: its key's path, from the CLSID the installer gave B.
  std::string ItemKey(const BdAddr& bravo) {
    char name[16];
    std::snprintf(name, sizeof name, "%012llx", static_cast<unsigned long long>(bravo.Value()));
    const std::string clsid = TextValue(HKEY_CLASSES_ROOT, platform::hosts::kDeviceClassListKey, name);
    return clsid.empty() ? std::string() : std::string(kNameSpaceKey) + "\\" + clsid;
  }

  // The shell path of B's item: My Computer, then B's class.
  std::string ItemShellPath(const std::string& itemKey) {
    GUID clsid{};
    const std::u16string text = platform::text::Utf8ToUtf16(itemKey.substr(itemKey.rfind('\\') + 1));
    EXPECT_EQ(CLSIDFromString(text.c_str(), &clsid), S_OK) << itemKey;
    return "::" + platform::guid::Format(CLSID_MyComputer) + "\\::" + platform::guid::Format(clsid);
  }

  // The device user interface's starts so far: the device program's (programs.log) and the
  // documents opened (opened.log).
  std::size_t ProgramStarts() {
    std::size_t n = 0;
    for (const auto& line : platform::hosts::StartedPrograms()) {
      if (line.find("Wendlow.exe") == std::string::npos) continue;
      EXPECT_NE(line.find(" /deviceAddr=" + bravoHex_), std::string::npos) << line;
      ++n;
    }
    return n;
  }
  static std::vector<std::string> Opened() {
    return platform::ReadTextLines(platform::MachineRoot() / "shell" / "opened.log");
  }

  // B pairs with A; once Windows has installed B's services, the server makes B's shortcuts
  // (desktop below Windows 7) and B's computer-folder item, telling the shell, and, when `ui`, the
  // device user interface starts (on Windows 7 by opening the shortcut); then Windows unpairs B,
  // and all of them go again.
  void PairAndUnpair(Machines& m, const LinkCase& c, bool desktop, bool ui) {
    SCOPED_TRACE(c.what);
    trace_.Clear();
    const std::size_t changesBefore = platform::shell::ShellChanges().size();
    std::uint8_t hciStatus = 0xFF;
    ASSERT_EQ(m.bravo->SetClassOfDevice(c.classOfDevice, &hciStatus), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NO_FATAL_FAILURE(SetMachineDword(platform::radio::service::kRadioKey,
                                            platform::radio::winradio::kVersion21SettingValue, c.duridodod21));
    // B connects (a channel to A's SDP server, closed again): Windows learns B's class, and A's
    // server makes its record of B, unpaired as B is then.
    ASSERT_NO_FATAL_FAILURE(BravoDropsItsLinks(m));
    std::uint16_t result = 0xFFFF;
    std::uint32_t channel = 0;
    ASSERT_EQ(m.bravo->L2capOpen(m.alphaAddr, 1, 672, &result, &channel), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(result, 0);
    const std::string sdpChannel = "MsDeviceNotification:L2CAP_EVENT " + bravoEvents_ + " psm=1 ";
    ASSERT_TRUE(trace_.WaitFor(sdpChannel + "connected=1 initiated=0")) << trace_.All();
    ASSERT_EQ(m.bravo->Close(channel), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(trace_.WaitFor(sdpChannel + "connected=0 initiated=0")) << trace_.All();

    // The user looks at B's services before pairing it: A's Windows stack keeps B's records, which
    // the pairing's follow-up reads for the services to wait for.
    const std::string discovery = "call gap GAPStartDiscovery " + scenarios::HexBytes(m.bravoAddr) + " 1";
    ASSERT_EQ(tarnwell::automation::testing::Ask(*ui_, discovery, "gap.GAPStartDiscovery="), "0x00000000");
    ASSERT_TRUE(ui_->WaitLine("event gap.DiscoveryEvent=", kWaitMs)) << ui_->Describe();
    ASSERT_EQ(m.bravo->Bond(m.alphaAddr, kPin, &hciStatus), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(hciStatus, 0);

    const std::string bdaText = scenarios::HexBytes(m.bravoAddr);
    ASSERT_TRUE(trace_.WaitForLine(kAllInstalled)) << trace_.All();
    ASSERT_TRUE(trace_.WaitFor("Tarnwell: AddDeviceShellLink, bda " + bdaText)) << trace_.All();
    const std::u16string desktopLink = desktop_ + u"\\Bravo.lnk";
    const std::u16string programsLink = programs_ + u"\\Bravo.lnk";
    EXPECT_EQ(std::filesystem::exists(HostOf(desktopLink)), desktop);
    ASSERT_TRUE(std::filesystem::exists(HostOf(programsLink))) << trace_.All();
    if (desktop) ExpectLink(desktopLink, c);
    ExpectLink(programsLink, c);
    EXPECT_EQ(ShortcutValues(m.bravoAddr), std::make_pair(DWORD{0}, DWORD{0}));
    if (ui && desktop) {
      EXPECT_TRUE(platform::testing::PollUntil([&] { return ProgramStarts() == 1; }, kWaitMs, 50)) << trace_.All();
    } else if (ui) {
      EXPECT_TRUE(platform::testing::PollUntil([&] { return !Opened().empty(); }, kWaitMs, 50)) << trace_.All();
      const std::vector<std::string> opened = Opened();
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].rfind("open\t" + platform::text::Utf16ToUtf8(programsLink) + "\t", 0), 0u) << opened[0];
    }

    // The installer lists B's class once a device-node change has let the server ask; the item
    // follows, announced to the shell.
    std::string itemKey;
    ASSERT_TRUE(platform::testing::PollUntil(
        [&] {
          itemKey = ItemKey(m.bravoAddr);
          return !itemKey.empty() && KeyExists(HKEY_CURRENT_USER, itemKey);
        },
        kWaitMs, 100))
        << trace_.All();
    ASSERT_TRUE(platform::testing::PollUntil(
        [&] { return platform::shell::ShellChanges().size() >= changesBefore + 2; }, kWaitMs, 50));
    const std::vector<std::string> changes = platform::shell::ShellChanges();
    const std::string shellPath = ItemShellPath(itemKey);
    EXPECT_EQ(std::vector<std::string>(changes.begin() + static_cast<std::ptrdiff_t>(changesBefore), changes.end()),
              (std::vector<std::string>{"MKDIR\t" + shellPath, "CREATE\t" + shellPath}));

    // Windows unpairs B.
    ASSERT_EQ(alpha_->Unpair(m.bravoAddr), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(trace_.WaitFor("Tarnwell: RemoveDeviceShellLink BDA " + bdaText)) << trace_.All();
    ASSERT_TRUE(platform::testing::PollUntil(
        [&] { return ShortcutValues(m.bravoAddr) == std::make_pair(DWORD{1}, DWORD{1}); }, kWaitMs, 50));
    EXPECT_FALSE(std::filesystem::exists(HostOf(desktopLink)));
    EXPECT_FALSE(std::filesystem::exists(HostOf(programsLink)));
    EXPECT_TRUE(platform::testing::PollUntil([&] { return !std::filesystem::exists(HostOf(programs_)); }, kWaitMs, 20))
        << "the emptied Programs folder";
    EXPECT_TRUE(platform::testing::PollUntil([&] { return !KeyExists(HKEY_CURRENT_USER, itemKey); }, kWaitMs, 100))
        << trace_.All();

    // Timer 3 ended at the first step that found both services: no step came after it.
    const std::vector<std::string> steps = LinesStarting(TraceLinesNow(), kWaitStep);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().rfind(kAllInstalled, 0), 0u);
    EXPECT_EQ(LinesStarting(steps, kAllInstalled).size(), 1u) << trace_.All();
  }

  // Each case in turn; the device user interface starts after the first pairing only (B's record
  // remembers that it has been shown).
  void PairAndUnpairEach(Machines& m, std::span<const LinkCase> cases, bool desktop) {
    bool first = true;
    for (const LinkCase& c : cases) {
      ASSERT_NO_FATAL_FAILURE(PairAndUnpair(m, c, desktop, first));
      first = false;
    }
  }

  std::vector<std::string> TraceLinesNow() {
    std::vector<std::string> lines;
    const std::string all = trace_.All();
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(all.substr(start, end - start));
    return lines;
  }

  Machines m_;  // ends last, after what runs on its machines
  ClientProcess ui_;
  std::unique_ptr<platform::radio::service::RadioClient> alpha_;
  std::unique_ptr<platform::hosts::InstallerService> installer_;
  std::string installFolder_;
  std::string bravoHex_;
  std::string bravoEvents_;  // B's address as the server's trace of Windows' events shows it
  std::u16string desktop_;
  std::u16string programs_;
};

// Below Windows 7 the shortcuts go on the desktop too, and the device program itself opens once
// after the first pairing; the icons follow B's class and whether Windows has Duridodod 2.1.
TEST_F(WindowsPairing, BelowWindows7TheDesktopGetsTheShortcutsAndTheProgramOpens) {
  Machines& m = m_;
  ASSERT_NO_FATAL_FAILURE(Start(m, kWindowsXp));
  const LinkCase cases[] = {
      {"a phone", 0x5A020C, false, "bthprops.cpl", 7},
      {"HiFi audio with 2.1", 0x240428, true, "FunctionDiscoveryFolder.dll", 2},
      {"HiFi audio", 0x240428, false, "bthprops.cpl", 17},
      {"a camera with 2.1", 0x000620, true, "FunctionDiscoveryFolder.dll", 16},
  };
  ASSERT_NO_FATAL_FAILURE(PairAndUnpairEach(m, cases, true));
  // Only the first pairing opened the device program; nothing was opened as a document.
  EXPECT_EQ(ProgramStarts(), 1u);
  EXPECT_TRUE(Opened().empty());
  ASSERT_NO_FATAL_FAILURE(Stop(m));
}

// From Windows 7 on the shortcuts go to the Programs folder only, and the device user interface
// opens B's shortcut there (once).
TEST_F(WindowsPairing, OnWindows7TheProgramsFolderGetsTheShortcutWhichTheDeviceUiOpens) {
  Machines& m = m_;
  ASSERT_NO_FATAL_FAILURE(Start(m, kWindows7));
  const LinkCase cases[] = {
      {"a phone", 0x5A020C, false, "bthprops.cpl", 7},
      {"HiFi audio", 0x240428, false, "DDORes.dll", 7},
      {"a camera with 2.1", 0x000620, true, "FunctionDiscoveryFolder.dll", 16},
      {"a keyboard", 0x002540, true, "main.cpl", 7},
  };
  ASSERT_NO_FATAL_FAILURE(PairAndUnpairEach(m, cases, false));
  // Only the first pairing opened the shortcut; the device program never started by itself.
  EXPECT_EQ(Opened().size(), 1u);
  EXPECT_EQ(ProgramStarts(), 0u);
  ASSERT_NO_FATAL_FAILURE(Stop(m));
}

// B is one of the devices Windows turned off: its next connection enables its services (Windows
// installs them, asking B while the link is up), and the value goes; the connection after that
// finds no record and enables nothing.
TEST_F(WindowsPairing, ATurnedOffDeviceHasItsServicesEnabledOnceWhenItConnects) {
  Machines& m = m_;
  ASSERT_NO_FATAL_FAILURE(Start(m, kWindows7));
  trace_.Clear();
  ASSERT_NO_FATAL_FAILURE(SetMachineDword(kTurnedOffDevsKey, bravoHex_.c_str(), 1));
  ASSERT_NO_FATAL_FAILURE(BravoDropsItsLinks(m));
  for (const char* heard :
       {"Ostrey: services of the device enabled", "Tarnwell:MsHciCallback: no record in TurnedOffDevs"}) {
    SCOPED_TRACE(heard);
    std::uint16_t result = 0xFFFF;
    std::uint32_t channel = 0;
    ASSERT_EQ(m.bravo->L2capOpen(m.alphaAddr, 1, 672, &result, &channel), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(trace_.WaitFor(heard)) << trace_.All();
    // B ends the link, so that the next channel connects anew.
    EXPECT_EQ(m.bravo->Close(channel), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NO_FATAL_FAILURE(BravoDropsItsLinks(m));
  }
  EXPECT_EQ(trace_.Count(kEnabling), 1u) << trace_.All();
  DWORD value = 0, size = sizeof value, type = 0;
  EXPECT_EQ(SHGetValueA(HKEY_LOCAL_MACHINE, kTurnedOffDevsKey, bravoHex_.c_str(), &type, &value, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(platform::testing::PollUntil(
      [&] { return platform::radio::winradio::InstalledServices(m.bravoAddr).size() == 2; }, kWaitMs, 50));
  ASSERT_NO_FATAL_FAILURE(Stop(m));
}

}  // namespace windows_pairing
