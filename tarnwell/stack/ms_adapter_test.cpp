// Radio mode and the Windows-stack adapter against a scripted radio API library and radio socket
// family: which mode each combination of library, entry points, radio and own driver gives, and
// how the device-change events reach the callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/format.h"
#include "platform/com/bstr.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/libraries.h"
#include "platform/net/address_family.h"
#include "platform/net/winsock_errors.h"
#include "platform/radio/winradio/winradio_api.h"
#include "tarnwell/stack/ms_adapter.h"

namespace tarnwell {
namespace {

// The scripted library's state.
struct Script {
  bool radio = true;
  bool bindFails = false;
  std::uint64_t localAddress = 0x0000A1B2C3D4E5F6ull;
  std::uint64_t knownDevice = 0x0000112233445566ull;
  std::u16string knownName = u"Phone";
  ULONG knownClass = 0x5A020C;
  bool knownAuthenticated = false;
} g_script;

class Dummy final : public platform::kernel::KernelObject {
 public:
  const char* TypeName() const override { return "Dummy"; }
};
HANDLE NewHandle() { return platform::kernel::InsertHandle(std::make_shared<Dummy>()); }

HDURIDODOD_RADIO_FIND FindFirstRadio(const DURIDODOD_FIND_RADIO_PARAMS*, HANDLE* radio) {
  if (!g_script.radio) return nullptr;
  *radio = NewHandle();
  return NewHandle();
}
BOOL FindNextRadio(HDURIDODOD_RADIO_FIND, HANDLE*) { return FALSE; }
BOOL CloseFind(void* find) { return CloseHandle(find); }
DWORD GetDeviceInfo(HANDLE, DURIDODOD_DEVICE_INFO* info) {
  if (info->Address.ullLong != g_script.knownDevice) return ERROR_NOT_FOUND;
  info->ulClassofDevice = g_script.knownClass;
  info->fAuthenticated = g_script.knownAuthenticated;
  info->fRemembered = TRUE;
  std::memcpy(info->szName, g_script.knownName.c_str(), (g_script.knownName.size() + 1) * 2);
  return ERROR_SUCCESS;
}
void Unused() {}

std::vector<platform::kernel::LibraryExport> Exports() {
  std::vector<platform::kernel::LibraryExport> exports;
  for (int i = 0; i < CMSBTStack::kSlots; ++i)
    exports.push_back(platform::kernel::Export(CMSBTStack::kEntryNames[i], &Unused));
  exports[0] = platform::kernel::Export(CMSBTStack::kEntryNames[0], &FindFirstRadio);
  exports[1] = platform::kernel::Export(CMSBTStack::kEntryNames[1], &FindNextRadio);
  exports[2] = platform::kernel::Export(CMSBTStack::kEntryNames[2], &CloseFind);
  exports[11] = platform::kernel::Export(CMSBTStack::kEntryNames[11], &GetDeviceInfo);
  return exports;
}

class ScriptedSocket final : public platform::net::SocketImpl {
 public:
  int Bind(const sockaddr*, int) override { return g_script.bindFails ? WSAEADDRNOTAVAIL : 0; }
  int GetSockName(sockaddr* name, int* length) override {
    auto* raw = reinterpret_cast<std::uint8_t*>(name);
    std::memset(raw, 0, kSockaddrBthSize);
    raw[0] = AF_DURIDODOD;
    for (int i = 0; i < 8; ++i) raw[2 + i] = static_cast<std::uint8_t>(g_script.localAddress >> (8 * i));
    *length = kSockaddrBthSize;
    return 0;
  }
  int SendTo(const char*, int, int, const sockaddr*, int, int*) override { return WSAEOPNOTSUPP; }
  int RecvFrom(char*, int, int, sockaddr*, int*, int*) override { return WSAEOPNOTSUPP; }
  int SetNonBlocking(bool) override { return 0; }
  void Cancel() override {}
};

int MakeSocket(int, int, std::unique_ptr<platform::net::SocketImpl>* out) {
  *out = std::make_unique<ScriptedSocket>();
  return 0;
}

bool g_ownRadioUp = false;
bool OwnRadioUp() { return g_ownRadioUp; }

class MsAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = Script{};
    platform::kernel::RegisterLibrary("bthprops.cpl", Exports());
    platform::kernel::RegisterLibrary("irprops.cpl", Exports());
    platform::kernel::SetLibraryPresent("bthprops.cpl", true);
    platform::kernel::SetLibraryPresent("irprops.cpl", false);
    platform::net::RegisterAddressFamily(AF_DURIDODOD, &MakeSocket);
    MsResetForTesting();
    BTM_SetMvltDeviceUpProbe(&OwnRadioUp);
    g_ownRadioUp = false;
  }
  void TearDown() override {
    platform::kernel::SetLibraryPresent("bthprops.cpl", false);
    CMSBTStack::Reload();
    MsResetForTesting();
  }
};

struct ModeCase {
  const char* what;
  bool library;
  bool olderLibraryOnly;
  const char* missingExport;
  bool radio;
  bool bindFails;
  bool ownRadioUp;
  int mode;
  bool available;
};

TEST_F(MsAdapter, RadioModeOverLibraryEntryPointsRadioAndOwnDriver) {
  const ModeCase cases[] = {
      {"own driver up, no library", false, false, nullptr, true, false, true, 1, false},
      {"own driver absent or failing, no library", false, false, nullptr, true, false, false, 0, false},
      {"library with a radio wins over the own driver", true, false, nullptr, true, false, true, 2, true},
      {"library with a radio, no own driver", true, false, nullptr, true, false, false, 2, true},
      {"the older library name", true, true, nullptr, true, false, false, 2, true},
      {"library without a radio", true, false, nullptr, false, false, true, 1, true},
      {"library without a radio nor driver", true, false, nullptr, false, false, false, 0, true},
      {"first required entry point missing", true, false, "DuridododFindFirstRadio", true, false, false, 0, false},
      {"last required entry point missing", true, false, "DuridododGetRadioInfo", true, false, true, 1, false},
      {"a middle one missing", true, false, "DuridododRemoveDevice", true, false, false, 0, false},
      {"optional version entry missing", true, false, "DuridododIsVersionAvailable", true, false, false, 2, true},
      {"optional Ex entry missing", true, false, "DuridododSendAuthenticationResponseEx", true, false, false, 2, true},
      {"bind of the radio socket fails", true, false, nullptr, true, true, true, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_script = Script{};
    g_script.radio = c.radio;
    g_script.bindFails = c.bindFails;
    g_ownRadioUp = c.ownRadioUp;
    platform::kernel::SetLibraryPresent("bthprops.cpl", c.library && !c.olderLibraryOnly);
    platform::kernel::SetLibraryPresent("irprops.cpl", c.library && c.olderLibraryOnly);
    for (int i = 0; i < CMSBTStack::kSlots; ++i) {
      platform::kernel::SetExportPresent("bthprops.cpl", CMSBTStack::kEntryNames[i], true);
      platform::kernel::SetExportPresent("irprops.cpl", CMSBTStack::kEntryNames[i], true);
    }
    if (c.missingExport) {
      platform::kernel::SetExportPresent("bthprops.cpl", c.missingExport, false);
      platform::kernel::SetExportPresent("irprops.cpl", c.missingExport, false);
    }
    CMSBTStack::Reload();
    MsResetForTesting();
    BTM_SetMvltDeviceUpProbe(&OwnRadioUp);
    EXPECT_EQ(CMSBTStack::Instance().IsAvailable(), c.available);
    EXPECT_EQ(BTM_RefreshDeviceMode(), c.mode);
    EXPECT_EQ(BTM_IsMsDevice(), c.mode == 2);
    // A library that is not available is not kept loaded.
    if (!c.available) {
      EXPECT_EQ(platform::kernel::LibraryLoadCount("bthprops.cpl"), 0);
      EXPECT_EQ(platform::kernel::LibraryLoadCount("irprops.cpl"), 0);
    }
  }
}

TEST_F(MsAdapter, DetectionReadsTheLocalAddressAndIsRedoneOnlyByRefresh) {
  CMSBTStack::Reload();
  EXPECT_TRUE(BTM_IsMsDevice());
  BD_ADDR local;
  MsGetLocalAddress(local);
  const BD_ADDR expected = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
  EXPECT_EQ(std::memcmp(local, expected, 6), 0);
  // The radio goes: noticed at the next refresh only.
  g_script.radio = false;
  EXPECT_TRUE(BTM_IsMsDevice());
  EXPECT_EQ(BTM_RefreshDeviceMode(), 0);
  EXPECT_FALSE(BTM_IsMsDevice());
}

// The socket-only read that the driver diagnostics use: no radio API library needed, the address
// in the server's order.
TEST_F(MsAdapter, SocketReadOfTheLocalAddress) {
  platform::kernel::SetLibraryPresent("bthprops.cpl", false);
  CMSBTStack::Reload();
  const BD_ADDR expected = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
  BD_ADDR local = {};
  EXPECT_EQ(MsSocketReadLocalBDA(local), 1);
  EXPECT_EQ(std::memcmp(local, expected, 6), 0);
  EXPECT_EQ(MsSocketReadLocalBDA(nullptr), 1);

  g_script.bindFails = true;
  BD_ADDR untouched = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(MsSocketReadLocalBDA(untouched), 0);
  EXPECT_EQ(untouched[0], 9);
}

TEST_F(MsAdapter, AdapterFunctionsFailAtOnceWhenNotAvailable) {
  platform::kernel::SetLibraryPresent("bthprops.cpl", false);
  CMSBTStack::Reload();
  const BD_ADDR device = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  EXPECT_FALSE(MsIsRadioPresent());
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(MsCheckDevicePaired(device), ERROR_GEN_FAILURE);
  EXPECT_EQ(MsCheckDeviceRemembered(device), ERROR_GEN_FAILURE);
  EXPECT_FALSE(MsIsDeviceConnected(device));
  EXPECT_FALSE(MsRemoveDevice(device));
  EXPECT_FALSE(MsIsVersionAvailable(2, 1));
  DWORD count = 4;
  EXPECT_FALSE(MsEnumInstalledServices(device, nullptr, &count));
  EXPECT_EQ(MsDeviceNotification(nullptr, DBT_CUSTOMEVENT, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  HANDLE radio = nullptr;
  EXPECT_EQ(MsRegisterRadioNotification(nullptr, nullptr, &radio), nullptr);
  EXPECT_EQ(radio, INVALID_HANDLE_VALUE);
}

TEST_F(MsAdapter, DeviceInformationInTheServersByteOrder) {
  CMSBTStack::Reload();
  const BD_ADDR device = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  BOOL connected = 7, authenticated = 7, remembered = 7;
  DWORD classOfDevice = 0;
  BSTR name = nullptr;
  ASSERT_TRUE(MsGetDeviceInfo(device, &connected, &authenticated, &remembered, &classOfDevice, &name));
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(authenticated, 0);
  EXPECT_EQ(remembered, 1);
  EXPECT_EQ(classOfDevice, 0x5A020Cu);
  EXPECT_EQ(std::u16string(name), u"Phone");
  SysFreeString(name);
  EXPECT_EQ(MsCheckDevicePaired(device), 1244u);
  EXPECT_EQ(MsCheckDeviceRemembered(device), 0u);
  const BD_ADDR stranger = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_FALSE(MsGetDeviceInfo(stranger, &connected, &authenticated, &remembered, &classOfDevice, &name));
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(MsCheckDevicePaired(stranger), ERROR_NOT_FOUND);
}

TEST_F(MsAdapter, ByteOrdersAndServiceTable) {
  const BD_ADDR address = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
  UINT8 windows[8];
  BdAddrToMs(address, windows);
  const UINT8 expected[8] = {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00, 0, 0};
  EXPECT_EQ(std::memcmp(windows, expected, 8), 0);
  BD_ADDR back;
  MsToBdAddr(windows, back);
  EXPECT_EQ(std::memcmp(back, address, 6), 0);
  const DEV_CLASS devClass = {0x5A, 0x02, 0x0C};
  EXPECT_EQ(DevClassToMs(devClass), 0x5A020Cu);

  const GUID serial{0x1101, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  const GUID other{0x1105, 0, 0x1000, {0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  MsAddServiceTableEntry(serial, "Serial A", 0);
  MsAddServiceTableEntry(serial, "Serial B", 1);
  EXPECT_TRUE(MsIsServiceEnabled(serial, nullptr));
  EXPECT_FALSE(MsIsServiceEnabled(serial, "Serial B"));
  EXPECT_TRUE(MsIsServiceEnabled(other, nullptr));
}

// A device-change record of the radio with event data.
std::vector<std::uint8_t> Event(const GUID& guid, std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> raw(offsetof(DEV_BROADCAST_HANDLE, dbch_data) + data.size());
  DEV_BROADCAST_HANDLE header{};
  header.dbch_size = static_cast<DWORD>(raw.size());
  header.dbch_devicetype = DBT_DEVTYP_HANDLE;
  header.dbch_eventguid = guid;
  std::memcpy(raw.data(), &header, offsetof(DEV_BROADCAST_HANDLE, dbch_data));
  if (!data.empty()) std::memcpy(raw.data() + offsetof(DEV_BROADCAST_HANDLE, dbch_data), data.data(), data.size());
  return raw;
}

std::vector<std::uint8_t> InRangeData(std::uint32_t flags, std::uint32_t previous) {
  std::vector<std::uint8_t> data(kInRangeSize);
  std::memcpy(data.data(), &flags, 4);
  const std::uint64_t address = 0x0000112233445566ull;
  std::memcpy(data.data() + kInRangeAddress, &address, 8);
  const std::uint32_t cod = 0x5A020C;
  std::memcpy(data.data() + kInRangeClass, &cod, 4);
  std::memcpy(data.data() + kInRangePreviousFlags, &previous, 4);
  return data;
}

struct Seen {
  std::vector<std::string> lines;
  std::vector<std::string> calls;
} g_seen;

void Printer(const char* text) { g_seen.lines.push_back(text); }
void Auth(const BD_ADDR, const DEV_CLASS, int paired, int incoming) {
  g_seen.calls.push_back("auth " + std::to_string(paired) + " " + std::to_string(incoming));
}
void Remembered(const BD_ADDR, const DEV_CLASS, int remembered) {
  g_seen.calls.push_back("remembered " + std::to_string(remembered));
}
void Name(const BD_ADDR, const char* name) { g_seen.calls.push_back(std::string("name ") + name); }
BOOL Feeder(UINT8 inRange, const BD_ADDR, const DEV_CLASS devClass, const char* name) {
  g_seen.calls.push_back("feed " + std::to_string(inRange) + (devClass ? " class" : "") + (name ? " named" : ""));
  return 1;
}
void Hci(UINT8 connected, const BD_ADDR, const DEV_CLASS, const char* name) {
  g_seen.calls.push_back("hci " + std::to_string(connected) + " " + name);
}

int Deliver(const std::vector<std::uint8_t>& record, WPARAM wParam = DBT_CUSTOMEVENT) {
  return MsDeviceNotification(nullptr, wParam, reinterpret_cast<LPARAM>(record.data()), &Hci, &Feeder, &Printer,
                              &Auth, &Remembered, &Name);
}

TEST_F(MsAdapter, DeviceChangeEventsReachTheCallbacks) {
  CMSBTStack::Reload();
  struct Case {
    const char* what;
    std::uint32_t flags, previous;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"paired and personal both set: only the pairing", BDIF_PAIRED | BDIF_PERSONAL, 0,
       {"name Phone", "auth 1 0", "feed 1 class named"}},
      {"paired cleared", 0, BDIF_PAIRED, {"name Phone", "auth 0 0", "feed 1 class named"}},
      {"personal set", BDIF_PERSONAL, 0, {"name Phone", "remembered 1", "feed 1 class named"}},
      {"personal cleared", 0, BDIF_PERSONAL, {"name Phone", "remembered 0", "feed 1 class named"}},
      {"nothing changed", BDIF_PAIRED, BDIF_PAIRED, {"name Phone", "feed 1 class named"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen = Seen{};
    EXPECT_EQ(Deliver(Event(GUID_DURIDODOD_RADIO_IN_RANGE, InRangeData(c.flags, c.previous))), 1);
    EXPECT_EQ(g_seen.calls, c.calls);
    ASSERT_EQ(g_seen.lines.size(), 1u);
    EXPECT_EQ(g_seen.lines[0],
              "MsDeviceNotification:RADIO_IN_RANGE addr=0x33445566 previousDeviceFlags=0x" +
                  platform::Format("%x", c.previous) + " falgs=0x" + platform::Format("%x", c.flags) + " Phone");
  }

  // An incoming RFCOMM channel, then the pairing: reported with the incoming flag.
  static int securityCalls;
  securityCalls = 0;  // counted from here, also when the test runs again in the same process
  MsSetSocketSecurityHook([](const BD_ADDR) { ++securityCalls; });
  std::vector<std::uint8_t> l2cap(12);
  const std::uint64_t address = 0x0000112233445566ull;
  std::memcpy(l2cap.data(), &address, 8);
  l2cap[kL2capEventPsm] = 3;
  l2cap[kL2capEventConnected] = 1;
  l2cap[kL2capEventInitiated] = 0;
  g_seen = Seen{};
  EXPECT_EQ(Deliver(Event(GUID_DURIDODOD_L2CAP_EVENT, l2cap)), 1);
  EXPECT_EQ(securityCalls, 1);
  Deliver(Event(GUID_DURIDODOD_RADIO_IN_RANGE, InRangeData(BDIF_PAIRED, 0)));
  EXPECT_EQ(g_seen.calls[1], "auth 1 1");

  // HCI event, out of range, PIN request.
  g_seen = Seen{};
  std::vector<std::uint8_t> hci(10);
  std::memcpy(hci.data(), &address, 8);
  hci[kHciEventType] = 1;
  hci[kHciEventConnected] = 1;
  Deliver(Event(GUID_DURIDODOD_HCI_EVENT, hci));
  Deliver(Event(GUID_DURIDODOD_RADIO_OUT_OF_RANGE, std::vector<std::uint8_t>(hci.begin(), hci.begin() + 8)));
  Deliver(Event(GUID_DURIDODOD_PIN_REQUEST, {}));
  EXPECT_EQ(g_seen.calls, (std::vector<std::string>{"hci 1 Phone", "feed 0"}));
  EXPECT_EQ(g_seen.lines, (std::vector<std::string>{
                              "MsDeviceNotification:HCI_EVENT addr=0x33445566 connectionType=1 connected=1",
                              "MsDeviceNotification:RADIO_OUT_OF_RANGE addr=0x33445566",
                              "MsDeviceNotification:PIN_REQUEST"}));

  // An unknown device's HCI event stops after its trace.
  g_seen = Seen{};
  hci[0] = 0x99;
  Deliver(Event(GUID_DURIDODOD_HCI_EVENT, hci));
  EXPECT_TRUE(g_seen.calls.empty());
  ASSERT_EQ(g_seen.lines.size(), 2u);
  EXPECT_EQ(g_seen.lines[1].rfind("!!! failed GetDeviceInfo", 0), 0u);
}

TEST_F(MsAdapter, MalformedDeviceChangeRecordsAreIgnored) {
  CMSBTStack::Reload();
  g_seen = Seen{};
  // Not ours, or no record.
  EXPECT_EQ(Deliver(Event(GUID_DURIDODOD_RADIO_IN_RANGE, InRangeData(0, 0)), DBT_DEVICEARRIVAL), 0);
  EXPECT_EQ(MsDeviceNotification(nullptr, DBT_CUSTOMEVENT, 0, &Hci, &Feeder, &Printer, &Auth, &Remembered, &Name), 0);
  // Records too short for their event, an unknown event, another record type: taken, nothing done.
  EXPECT_EQ(Deliver(Event(GUID_DURIDODOD_RADIO_IN_RANGE, std::vector<std::uint8_t>(100))), 1);
  EXPECT_EQ(Deliver(Event(GUID_DURIDODOD_HCI_EVENT, std::vector<std::uint8_t>(4))), 1);
  EXPECT_EQ(Deliver(Event(GUID_DURIDODOD_L2CAP_EVENT, std::vector<std::uint8_t>(11))), 1);
  EXPECT_EQ(Deliver(Event(GUID_DURIDODOD_RADIO_OUT_OF_RANGE, std::vector<std::uint8_t>(7))), 1);
  EXPECT_EQ(Deliver(Event(GUID{1, 2, 3, {}}, std::vector<std::uint8_t>(300))), 1);
  auto port = Event(GUID_DURIDODOD_HCI_EVENT, std::vector<std::uint8_t>(10));
  reinterpret_cast<DEV_BROADCAST_HDR*>(port.data())->dbch_devicetype = DBT_DEVTYP_PORT;
  EXPECT_EQ(Deliver(port), 1);
  EXPECT_TRUE(g_seen.calls.empty());
  EXPECT_TRUE(g_seen.lines.empty());
}

// The Windows-stack inquiry's repeats: a walk that leaves devices without a name is repeated
// from the cache, 5 seconds apart, at most ten times, unless cancelled.
struct InquiryScript {
  std::vector<int> unnamed;  // per walk; the last one repeats
  int cancelDuringWalk = 0;  // 1-based; 0: never
  int walks = 0;
  std::vector<BOOL> cachedOnly;
  int completions = 0;
  UINT8 named = 0;
} g_inquiry;

int ScriptedWalk(const tMS_INQ_PARMS*, BOOL cachedOnly, tMS_INQ_CMPL* complete) {
  const int walk = g_inquiry.walks++;
  g_inquiry.cachedOnly.push_back(cachedOnly);
  if (walk + 1 == g_inquiry.cancelDuringWalk) MsCancelInquiry();
  const int unnamed = g_inquiry.unnamed[std::min<std::size_t>(walk, g_inquiry.unnamed.size() - 1)];
  complete->numResponses = static_cast<UINT8>(walk + 1);
  complete->status = 0;
  return unnamed;
}

void InquiryCompleted(const tMS_INQ_CMPL& complete) {
  ++g_inquiry.completions;
  g_inquiry.named = complete.numResponses;
}

TEST_F(MsAdapter, InquiryRepeatsWhileNamesAreMissingAtMostTenTimes) {
  struct Case {
    const char* what;
    std::vector<int> unnamed;
    int cancelDuringWalk;
    int walks;
    bool completes;
  } cases[] = {
      {"every name at once", {0}, 0, 1, true},
      {"names found by the third walk", {2, 1, 0}, 0, 3, true},
      {"names never found", {3}, 0, 11, true},
      {"cancelled during the second walk", {2}, 2, 2, false},
      {"cancelled during the first walk", {0}, 1, 1, false},
  };
  MsSetInquirySinks(nullptr, &InquiryCompleted);
  MsSetInquiryWalkForTesting(&ScriptedWalk);
  for (const auto& c : cases) {
    g_inquiry = InquiryScript{};
    g_inquiry.unnamed = c.unnamed;
    g_inquiry.cancelDuringWalk = c.cancelDuringWalk;
    platform::clock::VirtualClock clock({.runUntilIdle = true});
    const std::uint64_t start = clock.NowMs();
    MsInquiryThread(tMS_INQ_PARMS{0, 8, 0, 0});
    EXPECT_EQ(g_inquiry.walks, c.walks) << c.what;
    EXPECT_EQ(clock.NowMs() - start, 5000u * (c.walks - 1)) << c.what;
    ASSERT_FALSE(g_inquiry.cachedOnly.empty()) << c.what;
    EXPECT_FALSE(g_inquiry.cachedOnly.front()) << c.what << ": the first walk is a fresh inquiry";
    for (std::size_t i = 1; i < g_inquiry.cachedOnly.size(); ++i) EXPECT_TRUE(g_inquiry.cachedOnly[i]) << c.what;
    EXPECT_EQ(g_inquiry.completions, c.completes ? 1 : 0) << c.what;
    if (c.completes) {
      EXPECT_EQ(g_inquiry.named, c.walks) << c.what << ": the last walk's count";
    }
  }
}

}  // namespace
}  // namespace tarnwell
