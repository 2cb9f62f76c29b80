// The hub on the virtual clock without a radio: its records, the trust-mask rule, device up and
// down from the configuration, reconfiguration, the discovery callback by request type, the
// requests' refusals, the delayed device reports, power and the GAP queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/devices/ports.h"
#include "platform/hosts/outside_libraries.h"
#include "platform/kernel/libraries.h"
#include "platform/registry/registry_testing.h"
#include "platform/user/message_box.h"
#include "platform/user/message_box_testing.h"
#include "tarnwell/config/config_fixture.h"
#include "tarnwell/config/auto_connect_cfg.h"
#include "tarnwell/config/device_cfg.h"
#include "tarnwell/config/service_cfg.h"
#include "tarnwell/config/uuid_forms.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/hub_status.h"
#include "tarnwell/server/rem_dev_info.h"
#include "tarnwell/server/stack_lock.h"
#include "tarnwell/server/testing/ftp_open_sink.h"
#include "tarnwell/server/stand_in_calls.h"
#include "tarnwell/stack/btm_link_events.h"

namespace tarnwell {
namespace hub_test {

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kOther = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};

// What the callbacks reported, in order.
struct Reports {
  std::mutex lock;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(std::move(line));
  }
  size_t Size() {
    std::lock_guard<std::mutex> guard(lock);
    return lines.size();
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock);
    return std::exchange(lines, {});
  }
};
Reports g_reports;

std::string Hex(LONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
  return text;
}

void ComPortReport(void*, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, UINT16 port, LONG status) {
  g_reports.Add("port " + std::to_string(port) + " " + Hex(status));
}
void GnwReport(void*, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, LONG status) {
  g_reports.Add("gnw " + Hex(status));
}
void AudioReport(void*, const BD_ADDR, const DEV_CLASS, const char*, UINT16 cls, LONG status) {
  g_reports.Add("audio " + Hex(cls) + " " + Hex(status));
}
void OppReport(void*, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, LONG operation, LONG status,
               const char16_t*) {
  g_reports.Add("opp " + std::to_string(operation) + " " + Hex(status));
}
void SyncReport(void*, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, LONG status) {
  g_reports.Add("sync " + Hex(status));
}
void HidReport(void*, const BD_ADDR, LONG, LONG status) { g_reports.Add("hid " + Hex(status)); }
void SdpReport(void*, const BD_ADDR, const DEV_CLASS, const char*, const GUID&, const char*, BYTE channel) {
  g_reports.Add("sdp " + std::to_string(channel));
}
void VdpReport(void*, LONG status, const BD_ADDR) { g_reports.Add("vdp " + Hex(status)); }
void GapFound(void*, const BD_ADDR address, const DEV_CLASS, const char*, BOOL connected) {
  g_reports.Add("found " + std::to_string(address[5]) + " " + std::to_string(connected));
}

void GapLost(void*, const BD_ADDR address) { g_reports.Add("lost " + std::to_string(address[5])); }

class FtpSink : public testing::FtpOpenSink {
 public:
  LONG OnOpen(LONG handle, LONG clientFlag, LONG error) override {
    g_reports.Add("ftp " + Hex(handle) + " " + std::to_string(clientFlag) + " " + Hex(error));
    return 0;
  }
};

class Hub : public testing::ConfigTest {
 protected:
  void SetUp() override {
    EmptyHub();
    hub_script::Reset();
    g_reports.Take();
    stand_in::Take();
    g_BtConnRequest = BtConnRequest{};
  }
  // Device down destroys everything the hub holds (and tells the client).
  static void EmptyHub() {
    CBtComIf::Hub().m_bSuspended = 0;
    CBtComIf::DeviceStatusChanged2(1);
    CBtComIf::DeviceStatusChanged2(0);
  }
  void TearDown() override {
    EmptyHub();
    {
      CStackLock lock("test");
      CBtRemDevInfo::DeleteAll();
    }
    CBtComIf::Hub().m_bSuspended = 0;
    g_BtConnRequest = BtConnRequest{};
    CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr);
  }

  static void AddService(const char* subkey, DWORD cls, const char* name, DWORD autoStart) {
    CBTServiceCfg service;
    service.m_uuid = cls;
    service.m_name = name;
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-0000-1000-8000-00805F9B34FB}", static_cast<unsigned>(cls));
    service.m_guidText = text;
    service.m_auto = autoStart;
    ASSERT_EQ(service.SaveAs(subkey), ERROR_SUCCESS);
  }
  static void SetAuto(const char* subkey, DWORD autoStart) {
    SetDword(HKEY_CURRENT_USER, std::string(kServicesPath) + "\\" + subkey, "Auto", autoStart);
  }
  // A pending request of the type, as a started one leaves it.
  static void Pending(INT32 type, DWORD cls) {
    BtConnRequest& r = g_BtConnRequest;
    r.busy = 1;
    r.type = type;
    std::memcpy(r.peer, kPeer, sizeof kPeer);
    r.service = BtUuidOfShort(cls);
    r.sppCallback = r.dunCallback = r.faxCallback = r.lapCallback = ComPortReport;
    r.gnwCallback = GnwReport;
    r.headsetConnectCallback = r.gatewayCallback = AudioReport;
    r.oppCallback = r.oppOpenCallback = OppReport;
    r.syncCallback = SyncReport;
    r.hidCallback = HidReport;
    r.sdpCallback = SdpReport;
    r.videoCallback = VdpReport;
  }

  platform::clock::VirtualClock clock_;
};

TEST_F(Hub, RecordsAreTheirBytesWithFieldsAtTheirOffsets) {
  LocalServiceState state;
  state.SetName(std::string(200, 'n'));
  state.SetUuid(BtUuidOfShort(0x1101));
  state.SetState(2);
  state.SetValue(0x01020304);
  state.SetPeer(kPeer);
  state.SetText("COM7");
  EXPECT_EQ(state.bytes[4 + 99], 'n');
  EXPECT_EQ(state.bytes[4 + 100], 0);  // a text always ends inside its field
  EXPECT_EQ(state.bytes[105], 0x01);   // Data1 0x00001101, little-endian
  EXPECT_EQ(state.bytes[106], 0x11);
  EXPECT_EQ(state.bytes[2122], 2);
  EXPECT_EQ(state.bytes[2126], 0x04);
  EXPECT_EQ(std::memcmp(state.bytes + 2130, kPeer, 6), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(state.bytes + 2384)), "COM7");
  EXPECT_EQ(state.Uuid().Data1, 0x1101u);

  BtConnectionInfo info;
  info.SetServer(true);
  info.SetPort(0x0102);
  info.SetPeer(kPeer);
  EXPECT_EQ(info.bytes[374], 1);
  EXPECT_EQ(info.bytes[375], 0x02);
  EXPECT_EQ(info.bytes[376], 0x01);
  EXPECT_EQ(info.bytes[117 + 5], 0x55);

  BtInquiredDevice device;
  const DEV_CLASS cls = {1, 2, 3};
  device.SetClass(cls);
  EXPECT_EQ(device.bytes[254], 1);
  EXPECT_EQ(device.bytes[256], 3);
}

TEST_F(Hub, TrustMasksWidenByFourServiceGroups) {
  struct Case {
    UINT32 in;
    UINT32 out;
  };
  const Case cases[] = {{0, 0},
                        {0x4, 0x0001C004},
                        {0x100, 0x002C1100},  // groups share bits: a widened group may widen a later one
                        {0x10000000, 0x1C020000},
                        {0x00200000, 0x002C1000},  // the fourth group
                        {0x80000000, 0x80000000},
                        {0x00001000 | 0x2, 0x002C1002}};
  for (const Case& c : cases) EXPECT_EQ(BtWidenTrustMask(c.in), c.out) << std::hex << c.in;
}

TEST_F(Hub, StatusCodes) {
  const std::map<LONG, UINT32> codes = {{BTCOM_BUSY, 0x81000001},        {BTCOM_NOT_FOUND, 0x81000006},
                                        {BTCOM_NO_MEMORY, 0x8100000E},   {BTCOM_DUN_LAP_CONFLICT, 0x81000014},
                                        {BTCOM_DEVICE_MISSING, 0x81000015}, {BTCOM_NO_RADIO, 0x81000026},
                                        {BTCOM_EXISTS, 0x81000104},      {BTCOM_BAD_FTP_HANDLE, 0x81000114},
                                        {BTCOM_NO_OPP_SERVER, 0x81000122}, {BTCOM_OPP_EXISTS, 0x81000124},
                                        {BTCOM_OPP_NOT_OPEN, 0x81000125}, {BTCOM_OPP_NOT_INITIALIZED, 0x81000131},
                                        {BTCOM_SYNC_EXISTS, 0x81000161}, {BTCOM_NO_SYNC_SERVER, 0x81000162},
                                        {BTCOM_NO_SYNC_CLIENT, 0x81000163}, {BTCOM_BIP_EXISTS, 0x810001B1},
                                        {BTCOM_NO_BIP_SERVER, 0x810001B2}, {BTCOM_NO_BIP_AUTH, 0x810001B3},
                                        {BTCOM_PRINT_EXISTS, 0x820001B1}, {BTCOM_NO_BPP_SERVER, 0x820001B2}};
  for (const auto& [code, value] : codes) EXPECT_EQ(static_cast<UINT32>(code), value);
}

// Device up makes the entries with "Auto" set in the registry's order, at most 50; device down
// destroys them and tells the client, then a repeated report changes nothing.
TEST_F(Hub, DeviceUpMakesTheConfiguredServicesAndDeviceDownEndsThem) {
  AddService("0001", 0x1304, "Video", 1);
  AddService("0002", 0x1104, "PIM Item Synchronization", 1);
  AddService("0003", 0x1103, "Dial-up Networking", 1);
  AddService("0004", 0x1111, "Fax", 0);
  AddService("0005", 0x1304, "Video 2", 1);  // the second of a class: "exists", nothing changes
  CBtComIf& hub = CBtComIf::Hub();
  CBtComIf::DeviceStatusChanged2(1);
  EXPECT_TRUE(CBtComIf::IsDeviceUp());
  ASSERT_NE(hub.m_pVdpService, nullptr);
  EXPECT_EQ(hub.m_pVdpService->m_name, "Video");
  // The synchronisation service needs the radio's channels: without one it is deleted at start.
  EXPECT_EQ(hub.m_pSyncService, nullptr);
  EXPECT_NE(hub.m_pDunService, nullptr);
  EXPECT_EQ(hub.m_pFaxService, nullptr);
  EXPECT_EQ(hub.m_bVdpAuto, 1);
  EXPECT_EQ(hub.m_bFaxAuto, 0);
  EXPECT_EQ(hub_script::Made("CBtVdpService"), 1);
  EXPECT_EQ(stand_in::Take(), std::vector<std::string>{"Fire_DeviceStatus(0, 0)"});  // no radio: mode 0
  CBtComIf::DeviceStatusChanged2(1);
  EXPECT_EQ(hub_script::Made("CBtVdpService"), 1);

  CBtComIf::DeviceStatusChanged2(0);
  EXPECT_FALSE(CBtComIf::IsDeviceUp());
  EXPECT_EQ(hub.m_pVdpService, nullptr);
  EXPECT_EQ(hub.m_pDunService, nullptr);
  EXPECT_EQ(hub_script::Live("CBtVdpService") + hub_script::Live("CBtSyncService") + hub_script::Live("CBtDialupService"),
            0);
  EXPECT_EQ(hub.m_bVdpAuto, 1);  // the flags stay
  EXPECT_EQ(stand_in::Take(), std::vector<std::string>{"Fire_DeviceStatus(0, 0)"});
  // While suspended, device down tells nobody.
  CBtComIf::DeviceStatusChanged2(1);
  stand_in::Take();
  hub.m_bSuspended = 1;
  CBtComIf::DeviceStatusChanged2(0);
  EXPECT_EQ(stand_in::Take(), std::vector<std::string>{});
}

TEST_F(Hub, TheFiftyFirstServiceEntryIsNeverConsidered) {
  char subkey[8];
  for (int i = 1; i <= 50; ++i) {
    std::snprintf(subkey, sizeof subkey, "%04d", i);
    AddService(subkey, 0x1199, "Other", 1);
  }
  AddService("0051", 0x1304, "Video", 1);
  CBtComIf::DeviceStatusChanged2(1);
  EXPECT_EQ(CBtComIf::Hub().m_pVdpService, nullptr);
  CBtComIf::DeviceStatusChanged2(0);
  RegDeleteKeyA(HKEY_CURRENT_USER, (std::string(kServicesPath) + "\\0001").c_str());
  CBtComIf::DeviceStatusChanged2(1);
  EXPECT_NE(CBtComIf::Hub().m_pVdpService, nullptr);
}

// An entry that cannot be opened (its security refuses the server) is passed over: device up goes
// on to the configured services after it, and the start's device walk to the records after it.
TEST_F(Hub, TheWalksPassOverAnEntryThatCannotBeOpened) {
  AddService("0001", 0x1304, "Video", 1);
  AddService("0002", 0x1104, "PIM Item Synchronization", 1);
  AddService("0003", 0x1103, "Dial-up Networking", 1);
  platform::registry::testing::FailOpensEndingWith(u"Services\\0002", ERROR_ACCESS_DENIED);
  CBtComIf& hub = CBtComIf::Hub();
  CBtComIf::DeviceStatusChanged2(1);
  EXPECT_NE(hub.m_pVdpService, nullptr);
  EXPECT_EQ(hub.m_pSyncService, nullptr);
  EXPECT_NE(hub.m_pDunService, nullptr);
  CBtComIf::DeviceStatusChanged2(0);

  std::vector<std::u16string> keys;
  for (BYTE last : {1, 2, 3}) {
    const BD_ADDR address = {0x00, 0x0A, 0x0B, 0x0C, 0x0D, last};
    const std::string name = BtDeviceKeyName(address);
    CBTDevCfg device(name.c_str());
    device.SetRootKey(HKEY_LOCAL_MACHINE);
    std::memcpy(device.m_address, address, sizeof address);
    device.m_name = "Device " + std::to_string(last);
    ASSERT_EQ(device.Save(), ERROR_SUCCESS);
    keys.push_back(std::u16string(name.begin(), name.end()));
  }
  platform::registry::testing::FailOpensEndingWith(u"\\" + keys[1], ERROR_ACCESS_DENIED);
  platform::registry::testing::ClearAccessLog();
  CBtComIf::Init();
  platform::registry::testing::FailOpensEndingWith(u"", ERROR_SUCCESS);
  // The records are opened in the registry's order: the one after the refused record too.
  std::vector<std::u16string> opened;
  for (const auto& record : platform::registry::testing::AccessLog())
    for (const auto& key : keys)
      if (record.call == "RegOpenKeyEx" && record.subKey.size() >= key.size() &&
          record.subKey.compare(record.subKey.size() - key.size(), key.size(), key) == 0 &&
          std::find(opened.begin(), opened.end(), key) == opened.end())
        opened.push_back(key);
  EXPECT_EQ(opened, keys);
}

// Reconfiguration: a service no longer configured goes, one configured again comes, one a client
// made stays and re-reads; while the device is down nothing but the printer name changes.
TEST_F(Hub, ReconfigurationFollowsTheConfiguration) {
  AddService("0001", 0x1304, "Video", 1);
  AddService("0002", 0x1103, "Dial-up Networking", 0);
  CBtComIf& hub = CBtComIf::Hub();
  CBtComIf::DeviceStatusChanged2(1);
  ASSERT_NE(hub.m_pVdpService, nullptr);
  ASSERT_EQ(hub.m_pDunService, nullptr);
  const BD_ADDR anyDevice = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(CBtComIf::DUNCreateConnection(nullptr, nullptr, anyDevice, BtUuidOfShort(0x1103), nullptr, TRUE), 0);
  ASSERT_NE(hub.m_pDunService, nullptr);  // by a client

  SetAuto("0001", 0);
  EXPECT_EQ(CBtComIf::ReconfigureServices(), S_OK);
  EXPECT_EQ(hub.m_pVdpService, nullptr);
  EXPECT_EQ(hub.m_bVdpAuto, 0);
  ASSERT_NE(hub.m_pDunService, nullptr);
  EXPECT_EQ(hub.m_pDunService->m_readConfigCount, 1);

  SetAuto("0001", 1);
  CBtComIf::ReconfigureServices();
  ASSERT_NE(hub.m_pVdpService, nullptr);
  EXPECT_EQ(hub.m_bVdpAuto, 1);
  CBtComIf::ReconfigureServices();
  EXPECT_EQ(hub.m_pVdpService->m_readConfigCount, 1);

  CBtComIf::DeviceStatusChanged2(0);
  SetAuto("0001", 0);
  const int made = hub_script::Made("CBtVdpService");
  CBtComIf::ReconfigureServices();
  EXPECT_EQ(hub_script::Made("CBtVdpService"), made);
  EXPECT_EQ(hub.m_bVdpAuto, 1);
}

// The discovery callback by request type: what each kind reports when the search found nothing
// or failed, and that a cancelled request or none pending reports nothing.
TEST_F(Hub, TheDiscoveryCallbackReportsFailuresByRequestType) {
  FtpSink sink;
  struct Case {
    INT32 type;
    DWORD cls;
    LONG records;
    LONG result;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {kReqSdp, 0x1101, 0, 0, {"sdp 0"}},
      {kReqVideoCheck, 0x1303, 0, 0, {"vdp 81000006"}},
      {kReqSerial, 0x1101, 0, 0, {"port 0 81000006"}},
      {kReqDialup, 0x1103, 0, static_cast<LONG>(0x81000181), {"port 0 81000181"}},
      {kReqFax, 0x1111, 0, 0, {"port 0 81000006"}},
      {kReqLanAccess, 0x1102, 0, 0, {"port 0 81000006"}},
      {kReqGroupNetwork, 0x1115, 0, 0, {"gnw 81000006"}},
      {kReqHeadset, 0x1108, 0, 0, {"audio 1108 81000006"}},
      {kReqGateway, 0x1112, 0, 0, {"audio 1112 81000006"}},
      {kReqOppPull, 0x1105, 0, 0, {"opp 2 81000006"}},
      {kReqOppPush, 0x1105, 0, 0, {"opp 1 81000006"}},
      {kReqOppExchange, 0x1105, 0, 0, {"opp 3 81000006"}},
      {kReqOppOpen, 0x1105, 0, 0, {"opp 6 81000006"}},
      {kReqPrint, 0x1118, 0, 0, {"opp 1 81000006"}},
      {kReqSync, 0x1104, 0, 0, {"sync 81000006"}},
      {kReqHid, 0x1124, 0, 0, {"hid 81000006"}},
      {kReqFtp, 0x1106, 0, 0, {"ftp 20003 1 81000006"}},
      {kReqCancelled, 0x1105, 0, 0, {}},
      {99, 0x1105, 0, 0, {}},
      // With records: the object is made and started; its start's failure is reported and it goes.
      {kReqDialup, 0x1103, 1, 0, {}},
      // (The object-push client refuses the request's empty path.)
      {kReqOppPush, 0x1105, 1, 0, {"opp 1 81000132"}},
  };
  CBtComIf& hub = CBtComIf::Hub();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " records " + std::to_string(c.records));
    Pending(c.type, c.cls);
    g_BtConnRequest.ftpSink = &sink;
    g_BtConnRequest.slot = 3;
    g_BtConnRequest.handle = 0x20003;
    CBtComIf::service_discovery_cb(kPeer, c.records, c.result);
    EXPECT_EQ(g_reports.Take(), c.reports);
    EXPECT_EQ(g_BtConnRequest.busy, 0);
  }
  // The dial-up client made above sits in the slot of its COM port; the refused object-push client
  // is gone.
  int dialup = 0;
  for (const BtConnSlot& slot : hub.m_ConnSlots) dialup += slot.kind == kSlotDialupApp;
  EXPECT_EQ(dialup, 1);
  EXPECT_EQ(hub.m_pOppApp, nullptr);

  hub_script::SetStartStatus("CBtFaxApp", static_cast<LONG>(0x81000010));
  Pending(kReqFax, 0x1111);
  CBtComIf::service_discovery_cb(kPeer, 1, 0);
  EXPECT_EQ(g_reports.Take(), std::vector<std::string>{"port 0 81000010"});
  EXPECT_EQ(hub_script::Live("CBtFaxApp"), 0);

  // Nothing pending: only traced.
  CBtComIf::service_discovery_cb(kPeer, 1, 0);
  EXPECT_EQ(g_reports.Take(), std::vector<std::string>{});
}

// A first group-network request that finds nothing for 0x1116 or 0x1117 retries once with the
// other class a second later; a retry whose search cannot start says so once.
TEST_F(Hub, AGroupNetworkRequestRetriesOnceWithTheOtherClass) {
  Pending(kReqGroupNetwork, 0x1116);
  g_BtConnRequest.gnwRetry = 1;
  const std::size_t parked = platform::clock::ParkedThreads();
  CBtComIf::service_discovery_cb(kPeer, 0, 0);
  EXPECT_EQ(g_BtConnRequest.gnwRetry, 2);
  // The retry thread waits its second, then searches again.
  while (platform::clock::ParkedThreads() == parked) std::this_thread::yield();
  EXPECT_EQ(g_reports.Size(), 0u);
  clock_.Advance(1000);
  while (g_reports.Size() == 0) std::this_thread::yield();
  EXPECT_EQ(g_reports.Take(), std::vector<std::string>{"gnw 81000026"});  // no radio for the retry
  EXPECT_EQ(BtUuidToShort(g_BtConnRequest.service), 0x1117u);
}

TEST_F(Hub, RequestsWithoutRadioOrWhileBusy) {
  const GUID serial = BtUuidOfShort(0x1101);
  EXPECT_EQ(CBtComIf::SPPCreateConnection(nullptr, ComPortReport, kPeer, serial, "", FALSE), BTCOM_NO_RADIO);
  EXPECT_EQ(CBtComIf::SDPDiscovery(nullptr, SdpReport, kPeer, serial, nullptr), BTCOM_NO_RADIO);
  g_BtConnRequest.busy = 1;
  EXPECT_EQ(CBtComIf::SPPCreateConnection(nullptr, ComPortReport, kPeer, serial, "", FALSE), BTCOM_BUSY);
  EXPECT_EQ(CBtComIf::OPPPull(nullptr, OppReport, nullptr, kPeer, BtUuidOfShort(0x1105), "", u"", 0, nullptr), BTCOM_BUSY);
  g_BtConnRequest.busy = 0;
  EXPECT_EQ(CBtComIf::HSPConnectGateway(nullptr, AudioReport, kPeer, "", 0x1108), BTCOM_NOT_FOUND);
  EXPECT_EQ(CBtComIf::GNWCreateConnection(nullptr, GnwReport, kPeer, BtUuidOfShort(0x1116), "", TRUE), E_FAIL);
  EXPECT_EQ(CBtComIf::HAGConnectHeadset(nullptr, AudioReport, kPeer, 0x1112), BTCOM_NOT_FOUND);
  EXPECT_EQ(g_reports.Take(), std::vector<std::string>{});
}

// Object push and synchronisation cancels: a pending request's type goes to 0 and its end
// reports nothing; without one, the codes.
TEST_F(Hub, CancelsOfPendingRequests) {
  EXPECT_EQ(CBtComIf::OPPAbort(), BTCOM_OPP_NOT_INITIALIZED);
  Pending(kReqOppPush, 0x1105);
  EXPECT_EQ(CBtComIf::OPPAbort(), 0);
  EXPECT_EQ(g_BtConnRequest.type, kReqCancelled);
  CBtComIf::service_discovery_cb(kPeer, 1, 0);
  EXPECT_EQ(g_reports.Take(), std::vector<std::string>{});
  EXPECT_EQ(CBtComIf::Hub().m_pOppApp, nullptr);

  EXPECT_EQ(CBtComIf::SYNCAbort(), BTCOM_NO_SYNC_CLIENT);
  Pending(kReqSync, 0x1104);
  EXPECT_EQ(CBtComIf::SYNCAbort(), 0);
  Pending(kReqFtp, 0x1106);
  EXPECT_EQ(CBtComIf::FTPClientClose(0x10000), 0);
  EXPECT_EQ(g_BtConnRequest.type, kReqCancelled);
  EXPECT_EQ(CBtComIf::FTPAbort(0x10000), BTCOM_BAD_FTP_HANDLE);
}

TEST_F(Hub, FtpClientOperationsNeedTheHandleOfTheirSlot) {
  CBtComIf& hub = CBtComIf::Hub();
  {
    CStackLock lock("test");
    hub.m_pFtpApps[2] = new CBtFtpApp(0x00050002, nullptr, kPeer, BtUuidOfShort(0x1106), "FTP");
  }
  EXPECT_EQ(CBtComIf::FTPPutFile(0x00040002, u"C:\\a.txt"), BTCOM_BAD_FTP_HANDLE);  // an older client's
  // The client's own answer: the application was never opened, its FTP client has no session.
  EXPECT_EQ(CBtComIf::FTPPutFile(0x00050002, u"C:\\a.txt"), static_cast<LONG>(FTPC_BAD_HANDLE));
  EXPECT_EQ(CBtComIf::FTPRemoveClientConnection(0x00040002), 0);
  EXPECT_NE(hub.m_pFtpApps[2], nullptr);
  EXPECT_EQ(CBtComIf::FTPRemoveClientConnection(0x00050002), 0);
  EXPECT_EQ(hub.m_pFtpApps[2], nullptr);
}

// A connection that the driver's auto-connect opened on a virtual COM port (device-manager events
// 19 and 20) gets a client application in the port's slot, and loses it when it ends; the ended
// application is destroyed even without a radio (nothing else could find it any more).
TEST_F(Hub, AutoConnectedPortsGetAndLoseTheirApplication) {
  CBtComIf::DeviceStatusChanged2(1);  // registers the auto-connect callback
  UINT8 event[359] = {};
  std::memcpy(event, kPeer, sizeof kPeer);
  event[6] = 0x34;  // connection handle 0x1234
  event[7] = 0x12;
  event[8] = 5;  // COM5
  const GUID serial = BtUuidOfShort(0x1101);
  std::memcpy(event + 10, &serial, sizeof serial);
  std::memcpy(event + 26, "Serial", 6);
  CBtComIf& hub = CBtComIf::Hub();
  ASSERT_TRUE(btm_if_dispatch_link_event(19, event));
  ASSERT_EQ(hub.m_ConnSlots[5].kind, kSlotSerialApp);
  ASSERT_NE(hub.m_ConnSlots[5].object, nullptr);
  EXPECT_TRUE(hub.m_ConnSlots[5].object->m_connected);
  CBtHubObject* first = hub.m_ConnSlots[5].object;
  btm_if_dispatch_link_event(19, event);  // an application exists already
  EXPECT_EQ(hub.m_ConnSlots[5].object, first);
  EXPECT_EQ(hub_script::Made("CBtSerialApp"), 1);
  btm_if_dispatch_link_event(20, event);
  EXPECT_EQ(hub.m_ConnSlots[5].kind, kSlotFree);
  EXPECT_EQ(hub.m_ConnSlots[5].object, nullptr);
  EXPECT_EQ(hub_script::Live("CBtSerialApp"), 0);
}

// LAN access: disconnecting a peer removes that peer's client, not the first one.
TEST_F(Hub, LanAccessDisconnectRemovesThePeersOwnClient) {
  CBtComIf& hub = CBtComIf::Hub();
  {
    CStackLock lock("test");
    hub.m_ConnSlots[5] = {kSlotLanAccessApp, new CBtLanAccessApp(nullptr, nullptr, kOther, BtUuidOfShort(0x1102), "LAP")};
    hub.m_ConnSlots[6] = {kSlotLanAccessApp, new CBtLanAccessApp(nullptr, nullptr, kPeer, BtUuidOfShort(0x1102), "LAP")};
  }
  EXPECT_EQ(CBtComIf::LAPDisconnect(kPeer), 0);
  EXPECT_NE(hub.m_ConnSlots[5].object, nullptr);
  EXPECT_EQ(hub.m_ConnSlots[6].object, nullptr);
  EXPECT_EQ(CBtComIf::LAPRemoveConnection(nullptr, FALSE, 6), 1);  // nothing of its kind there
  EXPECT_EQ(CBtComIf::LAPRemoveConnection(nullptr, FALSE, 5), 0);
}

// Connects are reported 2 seconds after the last one; a disconnect at once, after the pending
// connect report; a full list reports a connect at once.
TEST_F(Hub, DelayedDeviceReports) {
  CBtComIf::GAPRegisterCallbacks(nullptr, GapFound, nullptr, nullptr);
  {
    CStackLock lock("test");
    new CBtRemDevInfo(kPeer, nullptr, FALSE, FALSE, FALSE, FALSE);
  }
  const DEV_CLASS cls = {};
  GapDeviceCallback(nullptr, kPeer, cls, "", TRUE);
  clock_.Advance(1500);
  GapDeviceCallback(nullptr, kPeer, cls, "", TRUE);  // collapses into one report
  clock_.Advance(1999);
  CBtComIf::ProcessDelayedDevices();
  EXPECT_EQ(g_reports.Take(), std::vector<std::string>{});
  clock_.Advance(1);
  CBtComIf::ProcessDelayedDevices();
  EXPECT_EQ(g_reports.Take(), std::vector<std::string>{"found 85 0"});

  GapDeviceCallback(nullptr, kPeer, cls, "", TRUE);
  GapDeviceCallback(nullptr, kPeer, cls, "", FALSE);  // the pending report goes out instead
  EXPECT_EQ(g_reports.Take(), std::vector<std::string>{"found 85 0"});
  // No report pending: the record's state and the event's both go out.
  GapDeviceCallback(nullptr, kPeer, cls, "", FALSE);
  EXPECT_EQ(g_reports.Take(), (std::vector<std::string>{"found 85 0", "found 85 0"}));

  for (BYTE i = 0; i < CBtComIf::kDelayedDevices; ++i) {
    const BD_ADDR other = {1, 1, 1, 1, 1, i};
    EXPECT_TRUE(CBtComIf::DelayedDeviceAdd(other));
  }
  GapDeviceCallback(nullptr, kPeer, cls, "", TRUE);
  EXPECT_EQ(g_reports.Take(), std::vector<std::string>{"found 85 1"});
  clock_.Advance(2000);
  CBtComIf::ProcessDelayedDevices();
  EXPECT_EQ(CBtComIf::Hub().m_nDelayedDevices, 0u);
}

TEST(HubClock, DelayedReportsCrossTheTickCountsWrap) {
  platform::clock::VirtualClock::Options options;
  options.startTickMs = 0xFFFFFFFFull - 1000;
  platform::clock::VirtualClock clock(options);
  EXPECT_TRUE(CBtComIf::DelayedDeviceAdd(kPeer));
  clock.Advance(1500);
  CBtComIf::ProcessDelayedDevices();
  EXPECT_EQ(CBtComIf::Hub().m_nDelayedDevices, 1u);  // due after the wrap, not at once
  clock.Advance(500);
  CBtComIf::ProcessDelayedDevices();
  EXPECT_EQ(CBtComIf::Hub().m_nDelayedDevices, 0u);
}

// Suspend is refused without a question while an FTP client exists; with a connected dial-up
// service the dial-up clients go and the user is asked, the service's name put into the text as
// text; Cancel refuses.
TEST_F(Hub, SuspendQueries) {
  platform::hosts::RegisterOutsideLibraries();  // the question's texts
  AddService("0001", 0x1103, "Dial-up 100%s%n", 0);
  CBtComIf& hub = CBtComIf::Hub();
  CBtComIf::DeviceStatusChanged2(1);
  platform::user::testing::TakeMessageBoxes();
  {
    CStackLock lock("test");
    hub.m_pFtpApps[0] = new CBtFtpApp(0x10000, nullptr, kPeer, BtUuidOfShort(0x1106), "FTP");
  }
  EXPECT_FALSE(CBtComIf::QuerySuspend());
  EXPECT_TRUE(platform::user::testing::TakeMessageBoxes().empty());
  CBtComIf::FTPRemoveClientConnection(0x10000);

  const GUID dun = BtUuidOfShort(0x1103);
  ASSERT_EQ(CBtComIf::DUNCreateConnection(nullptr, nullptr, kPeer, dun, nullptr, TRUE), 0);
  hub.m_pDunService->m_connected = TRUE;
  {
    CStackLock lock("test");
    hub.m_ConnSlots[9] = {kSlotDialupApp, new CBtDialupApp(nullptr, nullptr, kPeer, dun, "Dial-up")};
  }
  platform::user::testing::ScriptMessageBoxAnswers({IDCANCEL});
  EXPECT_FALSE(CBtComIf::QuerySuspend());
  EXPECT_EQ(hub.m_ConnSlots[9].object, nullptr);
  const auto boxes = platform::user::testing::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Dial-up 100%s%n is connected. Suspending the computer ends the connection. Continue?");
  EXPECT_EQ(boxes[0].caption, u"Duridodod");
  platform::user::testing::ScriptMessageBoxAnswers({IDOK});
  EXPECT_TRUE(CBtComIf::QuerySuspend());
}

// The audio services need the audio devices that "Grelling.dll" finds: without the library (or
// the devices) they are refused, with them made; a second create turns a service made for a
// connection into a permanent server.
TEST_F(Hub, AudioServicesNeedTheAudioDevices) {
  platform::hosts::RegisterOutsideLibraries();
  platform::kernel::SetLibraryPresent("Grelling.dll", false);
  EXPECT_EQ(CBtComIf::HSPCreateServerConnection(nullptr, nullptr), BTCOM_DEVICE_MISSING);
  EXPECT_EQ(CBtComIf::HAGCreateServerConnection(nullptr, nullptr), BTCOM_DEVICE_MISSING);
  platform::kernel::SetLibraryPresent("Grelling.dll", true);
  EXPECT_EQ(CBtComIf::HSPCreateServerConnection(nullptr, nullptr), BTCOM_DEVICE_MISSING);  // no device yet
  ASSERT_EQ(platform::devices::AddBusDevice("BTAUDIO"), ERROR_SUCCESS);
  EXPECT_EQ(CBtComIf::HAGCreateServerConnection(nullptr, nullptr), 0);
  CBtComIf& hub = CBtComIf::Hub();
  ASSERT_EQ(CBtComIf::HSPCreateServerConnection(nullptr, nullptr), 0);
  EXPECT_EQ(hub.m_pAvSink, nullptr);  // the stereo device is missing: no A2DP sink
  hub.m_pHspService->m_createdForConnection = true;
  EXPECT_EQ(CBtComIf::HSPCreateServerConnection(nullptr, nullptr), BTCOM_BUSY);
  EXPECT_FALSE(hub.m_pHspService->m_createdForConnection);
  EXPECT_EQ(CBtComIf::HSPRemoveServerConnection(), 0);
  ASSERT_EQ(platform::devices::AddBusDevice("ZYNAUDIO"), ERROR_SUCCESS);
  ASSERT_EQ(CBtComIf::HSPCreateServerConnection(nullptr, nullptr), 0);
  EXPECT_NE(hub.m_pAvSink, nullptr);
}

// Device up and down racing operations on the singletons and the slots: every object is made and
// destroyed under the stack lock, so nothing is used after it is freed (the sanitizer watches).
TEST_F(Hub, DeviceDownRacingOperations) {
  AddService("0001", 0x1105, "Object Push", 1);
  std::atomic<bool> stop{false};
  std::thread operations([&] {
    const GUID opp = BtUuidOfShort(0x1105);
    BtConnectionInfo records[8];
    LONG count = 0;
    while (!stop) {
      CBtComIf::OPPCreateServerConnection(&opp);
      CBtComIf::GAPGetActiveConnections(&count, 8, records);
      CBtComIf::OPPRemoveServerConnection();
      CBtComIf::ReconfigureServices();
    }
  });
  for (int i = 0; i < 200; ++i) {
    CBtComIf::DeviceStatusChanged2(1);
    CBtComIf::DeviceStatusChanged2(0);
  }
  stop = true;
  operations.join();
  CBtComIf::DeviceStatusChanged2(0);
  EXPECT_EQ(CBtComIf::Hub().m_pOppService, nullptr);
}

// The device and suspend states are read from other threads (the window's, the serial-port
// clean-up's) while the transitions and power change them: the reads race nothing (the thread
// sanitizer watches).
TEST_F(Hub, DeviceStateReadsRaceNoTransition) {
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!stop) {
      reads += CBtComIf::IsDeviceUp() + CBtComIf::IsSuspended();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 100; ++i) {
    CBtComIf::DeviceStatusChanged2(1);
    CBtComIf::DeviceStatusChanged2(0);
    CBtComIf::Suspend(0);
    CBtComIf::Resume();
  }
  stop = true;
  reader.join();
  EXPECT_FALSE(CBtComIf::IsSuspended());
  EXPECT_FALSE(CBtComIf::IsDeviceUp());
}

// The inquiry application's device reports come on its own thread while a client registers and
// unregisters the GAP object's callbacks: the reports read the registration without racing it
// (the thread sanitizer watches).
TEST_F(Hub, DeviceReportsRaceNoGapRegistration) {
  std::atomic<bool> stop{false};
  std::thread reports([&] {
    const DEV_CLASS cls = {};
    while (!stop) {
      GapDeviceCallback(nullptr, kPeer, cls, "", FALSE);
      GapDeviceLostCallback(nullptr, kPeer);
    }
  });
  for (int i = 0; i < 200; ++i) {
    CBtComIf::GAPRegisterCallbacks(nullptr, GapFound, nullptr, GapLost);
    CBtComIf::GAPRegisterCallbacks(nullptr, nullptr, nullptr, nullptr);
  }
  stop = true;
  reports.join();
  g_reports.Take();
  CBtComIf::GAPRegisterCallbacks(nullptr, GapFound, nullptr, GapLost);
  GapDeviceLostCallback(nullptr, kPeer);
  EXPECT_EQ(g_reports.Take(), std::vector<std::string>{"lost 85"});
}

// Bonding saves the widened trusted mask; unbonding (PIN length 0) saves the given one, removes
// the peer's auto-connect entries of the user (another peer's stay) and the gateway record's
// address, and reports the known device to the GAP client again.
TEST_F(Hub, BondAndUnbond) {
  const UINT32 mask[2] = {0x4, 0x7};
  EXPECT_EQ(CBtComIf::GAPBond(kPeer, 4, reinterpret_cast<const BYTE*>("1234"), mask), 0);
  CBTDevPerUserCfg perUser(BtDeviceKeyName(kPeer).c_str());
  perUser.GetTrustedMask();
  EXPECT_EQ(perUser.m_trustedMaskLow, 0x0001C004u);
  EXPECT_EQ(perUser.m_trustedMaskHigh, 7u);

  for (const auto& [port, peer] : {std::pair<DWORD, const BYTE*>{5, kPeer}, {6, kOther}}) {
    CBTAutoConnect entry(port);
    std::memcpy(entry.m_bdAddress, peer, sizeof(BD_ADDR));
    entry.m_serviceName = "Serial";
    ASSERT_EQ(entry.Save(), ERROR_SUCCESS);
  }
  CBTHAGServiceCfg gateway;
  gateway.m_uuid = 0x1112;
  gateway.m_name = "Audio Gateway";
  std::memcpy(gateway.m_bdAddress, kPeer, sizeof kPeer);
  gateway.m_connectedUuid = 0x111E;
  ASSERT_EQ(gateway.SaveAs("0009"), ERROR_SUCCESS);

  // The known device is shown to the GAP client again, unpaired.
  CBtComIf::GAPRegisterCallbacks(nullptr, GapFound, nullptr, nullptr);
  CBtRemDevInfo* rec = nullptr;
  {
    CStackLock lock("test");
    rec = new CBtRemDevInfo(kPeer, nullptr, TRUE, FALSE, FALSE, FALSE);
    rec->SetName("Phone");
  }
  g_reports.Take();

  EXPECT_EQ(CBtComIf::GAPBond(kPeer, 0, nullptr, mask), 0);
  EXPECT_FALSE(rec->m_isPaired);
  // Through the inquiry application's device callback: the record as it is now, then the
  // callback's own arguments (no connect report was pending).
  EXPECT_EQ(g_reports.Take(), (std::vector<std::string>{"found 85 0", "found 85 0"}));
  perUser.GetTrustedMask();
  EXPECT_EQ(perUser.m_trustedMaskLow, 4u);
  CBTAutoConnect gone(5);
  gone.SetRootKey(HKEY_CURRENT_USER);
  EXPECT_NE(gone.Read(), ERROR_SUCCESS);
  CBTAutoConnect kept(6);
  kept.SetRootKey(HKEY_CURRENT_USER);
  EXPECT_EQ(kept.Read(), ERROR_SUCCESS);
  CBTHAGServiceCfg cleared;
  ASSERT_EQ(cleared.Read(), ERROR_SUCCESS);
  EXPECT_EQ(cleared.m_bdAddress[5], 0);
  EXPECT_EQ(cleared.m_connectedUuid, 0u);
}

TEST_F(Hub, ActiveConnectionsAndServiceStates) {
  CBtComIf& hub = CBtComIf::Hub();
  CBtComIf::DeviceStatusChanged2(1);
  const GUID opp = BtUuidOfShort(0x1105);
  {
    CStackLock lock("test");  // made, not started: there is no radio here
    hub.m_pOppService = new CBtOppService(&opp);
  }
  hub.m_pOppService->m_connected = TRUE;
  std::memcpy(hub.m_pOppService->m_peer, kPeer, sizeof kPeer);
  const GUID lap = BtUuidOfShort(0x1102);
  {
    CStackLock lock("test");
    hub.m_pLapService = new CBtLanAccessService(nullptr, nullptr, &lap);
    hub.m_pLapService->m_slots[0].inUse = TRUE;
    hub.m_pLapService->m_slots[2].inUse = TRUE;
  }
  BtConnectionInfo records[4];
  LONG count = -1;
  EXPECT_EQ(CBtComIf::GAPGetActiveConnections(&count, 1, records), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(CBtComIf::GAPGetActiveConnections(&count, 4, records), 0);
  ASSERT_EQ(count, 3);
  EXPECT_TRUE(records[0].Server());
  EXPECT_EQ(records[1].Port(), 128);
  EXPECT_EQ(records[2].Port(), 130);

  BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  LONG state = -1;
  LONG extra = -1;
  EXPECT_EQ(CBtComIf::GAPGetServiceState(any, opp, "", &state, &extra), 0);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(std::memcmp(any, kPeer, sizeof kPeer), 0);
  BD_ADDR other;
  std::memcpy(other, kOther, sizeof other);
  EXPECT_EQ(CBtComIf::GAPGetServiceState(other, opp, "", &state, &extra), 0);
  EXPECT_EQ(state, 0);
}

}  // namespace hub_test
}  // namespace tarnwell
