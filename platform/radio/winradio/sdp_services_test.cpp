// SDP records through the name service on machine A against machine B's radio client: a record
// published with WSASetService is found by B as published and gone after its deletion; B's
// records are looked up by service class, from the device or from what was read last. Real
// clock: every wait is for an event.
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/threads.h"
#include "platform/kernel/waits.h"
#include "platform/registry/registry.h"
#include "platform/testing/poll_until.h"
#include "platform/net/winsock_testing.h"
#include "platform/radio/sdp/data_element.h"
#include "platform/radio/sdp/sdp_client.h"
#include "platform/radio/sdp/sdp_test_support.h"
#include "platform/radio/winradio/sdp_services.h"
#include "platform/radio/winradio/service_channel.h"
#include "platform/radio/winradio/service_install.h"
#include "platform/radio/winradio/winradio_api.h"
#include "platform/radio/winradio/winradio_library.h"
#include "platform/radio/winradio/winradio_test_support.h"

namespace platform::radio::winradio {
namespace {

constexpr GUID kFaxClass{0x00001111, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
constexpr GUID kSerialClass{0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

// A service look-up's query for the device's records of the class.
struct RecordQuery {
  RecordQuery(const BdAddr& device, const GUID& serviceClass)
      : context(text::Utf8ToUtf16("(" + device.ToString() + ")")), classId(serviceClass) {
    query.dwSize = sizeof query;
    query.dwNameSpace = NS_BTH;
    query.lpServiceClassId = &classId;
    query.lpszContext = context.data();
  }
  RecordQuery(const RecordQuery&) = delete;
  std::u16string context;
  GUID classId;
  WSAQUERYSETW query{};
};

// A WSASetService registration: the query set and its blob (BTH_SET_SERVICE, then the record).
struct Registration {
  explicit Registration(const Bytes& record, ULONG blobExtra = 0) : block(kBthSetServiceRecordOffset + record.size()) {
    BTH_SET_SERVICE head{};
    head.pSdpVersion = &version;
    head.pRecordHandle = &handle;
    head.fCodService = 0x10 << 3;
    head.ulRecordLength = static_cast<ULONG>(record.size());
    std::memcpy(block.data(), &head, kBthSetServiceRecordOffset);
    std::memcpy(block.data() + kBthSetServiceRecordOffset, record.data(), record.size());
    blob = {static_cast<ULONG>(block.size() + blobExtra), block.data()};
    query.dwSize = sizeof query;
    query.dwNameSpace = NS_BTH;
    query.lpBlob = &blob;
  }
  ULONG version = BTH_SDP_VERSION;
  HANDLE handle = nullptr;
  std::vector<std::uint8_t> block;
  BLOB blob{};
  WSAQUERYSETW query{};
};

class SdpServices : public testing::RadioMachines {
 protected:
  void SetUp() override {
    RadioMachines::SetUp();
    if (HasFatalFailure()) return;
    service::LocalDevice alpha;
    ASSERT_EQ(Radio()->LocalInfo(&alpha), ERROR_SUCCESS);
    alphaAddr_ = alpha.address;
  }

  // B's records of the class on A, each one's attributes.
  std::vector<std::vector<sdp::Attribute>> BravoFinds(const GUID& serviceClass) {
    std::uint8_t status = 0xFF;
    Bytes raw;
    EXPECT_EQ(bravo_->SdpSearchAttributes(alphaAddr_, {UuidOfGuid(serviceClass)}, {sdp::kAllAttributes}, &status,
                                          &raw),
              ERROR_SUCCESS);
    std::vector<std::vector<sdp::Attribute>> found;
    if (status != static_cast<std::uint8_t>(sdp::SdpStatus::kSuccess)) return found;
    const auto lists = sdp::ParseWholeElement(raw);
    if (!lists) return found;
    for (const auto& record : lists->members)
      if (auto attributes = sdp::AttributesOf(record)) found.push_back(*attributes);
    return found;
  }

  // A's look-up of B's records of the class: each result's blob, or the error of the begin.
  int LookUp(const GUID& serviceClass, DWORD flags, std::vector<Bytes>* blobs, std::uint64_t device = 0) {
    RecordQuery asked(BdAddr::FromValue(device ? device : bravoAddr_.Value()), serviceClass);
    HANDLE lookup = nullptr;
    if (WSALookupServiceBeginW(&asked.query, flags, &lookup) != 0) return WSAGetLastError();
    std::vector<std::uint64_t> buffer(10300 / 8);
    for (;;) {
      DWORD length = static_cast<DWORD>(buffer.size() * 8);
      auto* results = reinterpret_cast<WSAQUERYSETW*>(buffer.data());
      if (WSALookupServiceNextW(lookup, flags, &length, results) != 0) {
        EXPECT_EQ(WSAGetLastError(), WSA_E_NO_MORE);
        break;
      }
      if (!results->lpBlob) {
        blobs->emplace_back();
        continue;
      }
      blobs->emplace_back(results->lpBlob->pBlobData, results->lpBlob->pBlobData + results->lpBlob->cbSize);
    }
    EXPECT_EQ(WSALookupServiceEnd(lookup), 0);
    return 0;
  }

  BdAddr alphaAddr_;
};

TEST_F(SdpServices, ARecordSetIsFoundByThePeerAsBuiltUntilItIsDeleted) {
  const Bytes record = sdp::testing::SerialRecord(0x1111, 7, "Fax");
  Registration registration(record);
  ASSERT_EQ(WSASetServiceW(&registration.query, RNRSERVICE_REGISTER, 0), 0) << WSAGetLastError();
  ASSERT_NE(registration.handle, nullptr);

  const auto found = BravoFinds(kFaxClass);
  ASSERT_EQ(found.size(), 1u);
  auto built = sdp::AttributesOf(*sdp::ParseWholeElement(record));
  ASSERT_TRUE(built);
  // As built, with the record handle (0x0000) the database gave it first.
  ASSERT_EQ(found[0].size(), built->size() + 1);
  EXPECT_EQ(found[0][0].id, 0x0000);
  EXPECT_EQ(found[0][0].value.AsUnsigned(),
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(registration.handle)));
  EXPECT_EQ(std::vector<sdp::Attribute>(found[0].begin() + 1, found[0].end()), *built);

  ASSERT_EQ(WSASetServiceW(&registration.query, RNRSERVICE_DELETE, 0), 0) << WSAGetLastError();
  EXPECT_TRUE(BravoFinds(kFaxClass).empty());
  EXPECT_EQ(WSASetServiceW(&registration.query, RNRSERVICE_DELETE, 0), SOCKET_ERROR) << "deleted already";
  EXPECT_EQ(WSAGetLastError(), WSASERVICE_NOT_FOUND);
}

TEST_F(SdpServices, BadRegistrationsAreRefused) {
  const Bytes record = sdp::testing::SerialRecord(0x1111, 7, "Fax");
  struct Case {
    const char* what;
    Bytes record;
    ULONG blobExtra;
    ULONG version;
    WSAESETSERVICEOP operation;
  } cases[] = {
      {"the blob stops before the record", record, 0, BTH_SDP_VERSION, RNRSERVICE_REGISTER},
      {"another SDP version", record, 0, 2, RNRSERVICE_REGISTER},
      {"deregister is not offered", record, 0, BTH_SDP_VERSION, RNRSERVICE_DEREGISTER},
      {"not a record", Bytes{0x09, 0x00, 0x01}, 0, BTH_SDP_VERSION, RNRSERVICE_REGISTER},
  };
  for (auto& c : cases) {
    Registration registration(c.record, c.blobExtra);
    registration.version = c.version;
    if (std::string(c.what) == "the blob stops before the record") registration.blob.cbSize = kBthSetServiceRecordOffset - 1;
    EXPECT_EQ(WSASetServiceW(&registration.query, c.operation, 0), SOCKET_ERROR) << c.what;
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL) << c.what;
    EXPECT_EQ(registration.handle, nullptr) << c.what;
  }
  EXPECT_TRUE(BravoFinds(kFaxClass).empty());
}

// While a record with service bits is published, the class of device the peer sees carries them.
TEST_F(SdpServices, ARecordsServiceBitsJoinTheClassOfDeviceWhileItIsPublished) {
  constexpr ULONG kNetworking = 0x10;  // 0x020000 in the class, not in Alpha's own class
  auto alphaClass = [&] {
    std::vector<service::FoundDevice> found;
    EXPECT_EQ(bravo_->Inquiry(1, 0, &found), ERROR_SUCCESS);
    for (const auto& device : found)
      if (device.address == alphaAddr_) return device.classOfDevice;
    ADD_FAILURE() << "Alpha not found";
    return 0u;
  };
  EXPECT_EQ(alphaClass() & (kNetworking << 13), 0u);
  Registration registration(sdp::testing::SerialRecord(0x1102, 3, "LAN"));
  std::memcpy(registration.block.data() + offsetof(BTH_SET_SERVICE, fCodService), &kNetworking, sizeof kNetworking);
  ASSERT_EQ(WSASetServiceW(&registration.query, RNRSERVICE_REGISTER, 0), 0) << WSAGetLastError();
  EXPECT_EQ(alphaClass(), 0x1C010Cu | (kNetworking << 13));
  ASSERT_EQ(WSASetServiceW(&registration.query, RNRSERVICE_DELETE, 0), 0);
  EXPECT_EQ(alphaClass(), 0x1C010Cu);
}

// A caller's blob size may count only up to the record's first byte (a 32-bit caller's layout
// gives a smaller one still): the record's own length is taken.
TEST_F(SdpServices, TheRecordLengthIsTakenWhateverTheBlobSizeFromTheRecordOn) {
  const Bytes record = sdp::testing::SerialRecord(0x1111, 7, "Fax");
  for (const ULONG size : {static_cast<ULONG>(kBthSetServiceRecordOffset),
                           static_cast<ULONG>(kBthSetServiceRecordOffset + 1),
                           static_cast<ULONG>(kBthSetServiceRecordOffset + record.size() + 9)}) {
    Registration registration(record);
    registration.blob.cbSize = size;
    ASSERT_EQ(WSASetServiceW(&registration.query, RNRSERVICE_REGISTER, 0), 0) << size;
    const auto found = BravoFinds(kFaxClass);
    ASSERT_EQ(found.size(), 1u) << size;
    EXPECT_EQ(found[0].back().value.AsText(), "Fax");
    ASSERT_EQ(WSASetServiceW(&registration.query, RNRSERVICE_DELETE, 0), 0);
  }
}

// Without a blob the record is built from the query set, and the same query set deletes it; the
// test control refuses the next registrations.
TEST_F(SdpServices, AQuerySetWithoutBlobPublishesTheDefaultRecord) {
  GUID classId = kFaxClass;
  SOCKADDR_BTH local{};
  local.addressFamily = AF_DURIDODOD;
  local.port = 9;
  CSADDR_INFO address{};
  address.LocalAddr = {reinterpret_cast<LPSOCKADDR>(&local), sizeof local};
  address.RemoteAddr = address.LocalAddr;
  address.iSocketType = SOCK_STREAM;
  address.iProtocol = BTHPROTO_RFCOMM;
  std::u16string name = u"Fax Server", comment = u"A fax line";
  WSAQUERYSETW query{};
  query.dwSize = sizeof query;
  query.dwNameSpace = NS_BTH;
  query.lpServiceClassId = &classId;
  query.lpszServiceInstanceName = name.data();
  query.lpszComment = comment.data();
  query.dwNumberOfCsAddrs = 1;
  query.lpcsaBuffer = &address;

  net::testing::FailNextCalls(net::testing::FailingCall::kSetService, 2, WSAENOBUFS);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(WSASetServiceW(&query, RNRSERVICE_REGISTER, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
  }
  ASSERT_EQ(WSASetServiceW(&query, RNRSERVICE_REGISTER, 0), 0) << WSAGetLastError();
  const auto found = BravoFinds(kFaxClass);
  ASSERT_EQ(found.size(), 1u);
  std::map<std::uint16_t, sdp::DataElement> byId;
  for (const auto& attribute : found[0]) byId[attribute.id] = attribute.value;
  EXPECT_EQ(byId[0x0100].AsText(), "Fax Server");
  EXPECT_EQ(byId[0x0101].AsText(), "A fax line");
  std::uint8_t channel = 0;
  ASSERT_EQ(FindServiceChannel(*bravo_, alphaAddr_, kFaxClass, &channel), 0);
  EXPECT_EQ(channel, 9);
  ASSERT_EQ(WSASetServiceW(&query, RNRSERVICE_DELETE, 0), 0);
  EXPECT_TRUE(BravoFinds(kFaxClass).empty());
  EXPECT_EQ(WSASetServiceW(&query, RNRSERVICE_DELETE, 0), SOCKET_ERROR);
}

TEST_F(SdpServices, ALookUpAsksTheDeviceOnlyWhenTheCacheIsFlushed) {
  std::uint32_t handle = 0;
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1101, 5, "Serial"), &handle), ERROR_SUCCESS);
  std::vector<Bytes> blobs;
  ASSERT_EQ(LookUp(kSerialClass, LUP_FLUSHCACHE | LUP_RETURN_BLOB, &blobs), 0);
  ASSERT_EQ(blobs.size(), 1u);
  const auto record = sdp::ParseWholeElement(blobs[0]);
  ASSERT_TRUE(record) << "one whole raw record";
  const auto attributes = sdp::AttributesOf(*record);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->front().value.AsUnsigned(), handle);

  // Gone from B: the look-up without a flush gives what was read last; with one, nothing.
  ASSERT_EQ(bravo_->SdpRemoveRecord(handle), ERROR_SUCCESS);
  std::vector<Bytes> cached;
  ASSERT_EQ(LookUp(kSerialClass, LUP_RETURN_BLOB, &cached), 0);
  EXPECT_EQ(cached, blobs);
  std::vector<Bytes> fresh;
  ASSERT_EQ(LookUp(kSerialClass, LUP_FLUSHCACHE | LUP_RETURN_BLOB, &fresh), 0);
  EXPECT_TRUE(fresh.empty());

  std::vector<Bytes> none;
  EXPECT_EQ(LookUp(kSerialClass, LUP_FLUSHCACHE | LUP_RETURN_BLOB, &none, 0x0000DEADBEEF01ull), WSASERVICE_NOT_FOUND);
}

// Windows' installation of a device's services: the first class of each of B's records but its
// SDP server's, once each; a device that cannot be reached installs nothing.
TEST_F(SdpServices, ThePairedDevicesOfferedServicesAreInstalledOneAtATime) {
  std::uint32_t handle = 0;
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1105, 5, "Push"), &handle), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1106, 6, "Files"), &handle), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1105, 7, "Push again"), &handle), ERROR_SUCCESS);
  const auto offered = OfferedServices(bravoAddr_);
  ASSERT_TRUE(offered);
  const GUID push = GuidOfUuid(sdp::Uuid::From16(0x1105)), files = GuidOfUuid(sdp::Uuid::From16(0x1106));
  EXPECT_EQ(*offered, (std::vector<GUID>{push, files}));

  ASSERT_EQ(InstallOfferedServices(bravoAddr_), ERROR_SUCCESS);
  EXPECT_EQ(InstalledServices(bravoAddr_), (std::vector<GUID>{push, files}));
  ASSERT_EQ(InstallOfferedServices(bravoAddr_), ERROR_SUCCESS);  // nothing twice
  EXPECT_EQ(InstalledServices(bravoAddr_), (std::vector<GUID>{push, files}));
  EXPECT_EQ(InstallOfferedServices(BdAddr::FromValue(0x0000DEADBEEF01ull)), ERROR_DEV_NOT_EXIST);
  // Without the Windows radio library (registered, but gone) the device is not asked.
  kernel::SetLibraryPresent(kLibraryName, false);
  EXPECT_FALSE(OfferedServices(bravoAddr_));
  EXPECT_EQ(InstallOfferedServices(bravoAddr_), ERROR_DEV_NOT_EXIST);
  kernel::SetLibraryPresent(kLibraryName, true);
}

DWORD InstallThread(void* address) { return InstallOfferedServices(*static_cast<BdAddr*>(address)); }

// The machine's "ServiceInstallDelayMs" is waited before each service (at most a minute); on the
// virtual clock, which moves only while every thread waits.
TEST_F(SdpServices, EachServiceWaitsTheMachinesInstallDelay) {
  std::uint32_t handle = 0;
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1105, 5, "Push"), &handle), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1106, 6, "Files"), &handle), ERROR_SUCCESS);
  const GUID push = GuidOfUuid(sdp::Uuid::From16(0x1105)), files = GuidOfUuid(sdp::Uuid::From16(0x1106));
  struct Case {
    const char* what;
    std::optional<DWORD> delay;
    std::uint64_t elapsedMs;  // two services
  };
  const Case cases[] = {
      {"no setting", std::nullopt, 0},
      {"a second", 1000, 2000},
      {"an hour, taken as a minute", 3600000, 120000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(WriteInstalledServices(bravoAddr_, {}), ERROR_SUCCESS);
    if (c.delay)
      SHSetValueA(HKEY_LOCAL_MACHINE, service::kRadioKey, kServiceInstallDelaySettingValue, REG_DWORD, &*c.delay,
                  sizeof(DWORD));
    else
      SHDeleteValueA(HKEY_LOCAL_MACHINE, service::kRadioKey, kServiceInstallDelaySettingValue);
    clock::VirtualClock::Options options;
    options.runUntilIdle = true;
    clock::VirtualClock clock(options);
    const std::uint64_t start = clock.NowMs();
    BdAddr device = bravoAddr_;
    HANDLE thread = CreateThread(nullptr, 0, InstallThread, &device, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD result = 0xFFFF;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(clock.NowMs() - start, c.elapsedMs);
    EXPECT_EQ(InstalledServices(bravoAddr_), (std::vector<GUID>{push, files}));
  }
}

// The machine's "ServiceInstall" 0 keeps Windows from installing a paired device's services; any
// other value, or none (a value of another type counts as none), lets it.
TEST_F(SdpServices, TheMachinesInstallSettingDecidesWhetherAPairingInstallsServices) {
  std::uint32_t handle = 0;
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1105, 5, "Push"), &handle), ERROR_SUCCESS);
  const std::vector<GUID> push = {GuidOfUuid(sdp::Uuid::From16(0x1105))};
  struct Case {
    const char* what;
    DWORD type;
    std::vector<std::uint8_t> value;  // none: no value
    bool installs;
  };
  const Case cases[] = {
      {"no setting", REG_DWORD, {}, true},
      {"1", REG_DWORD, {1, 0, 0, 0}, true},
      {"0 as text", REG_SZ, {'0', 0}, true},
      {"0", REG_DWORD, {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(WriteInstalledServices(bravoAddr_, {}), ERROR_SUCCESS);
    if (c.value.empty())
      SHDeleteValueA(HKEY_LOCAL_MACHINE, service::kRadioKey, kServiceInstallSettingValue);
    else
      SHSetValueA(HKEY_LOCAL_MACHINE, service::kRadioKey, kServiceInstallSettingValue, c.type, c.value.data(),
                  static_cast<DWORD>(c.value.size()));
    EXPECT_EQ(InstallServicesAfterPairing(bravoAddr_), c.installs);
    ASSERT_EQ(CM_WaitNoPendingInstallEvents(60000), WAIT_OBJECT_0);
    EXPECT_EQ(InstalledServices(bravoAddr_), c.installs ? push : std::vector<GUID>{});
  }
}

// An installation after a pairing, and the removal after an unpairing, are pending until their
// thread has sent its broadcast: the configuration manager's wait returns then, and a wait whose
// time-out comes first says so.
TEST_F(SdpServices, TheInstallationsAPairingAndAnUnpairingStartAreWaitedFor) {
  std::uint32_t handle = 0;
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1105, 5, "Push"), &handle), ERROR_SUCCESS);
  const std::vector<GUID> push = {GuidOfUuid(sdp::Uuid::From16(0x1105))};
  ASSERT_EQ(WriteInstalledServices(bravoAddr_, {}), ERROR_SUCCESS);
  EXPECT_EQ(CM_WaitNoPendingInstallEvents(0), WAIT_OBJECT_0);
  const DWORD delay = 1000;
  SHSetValueA(HKEY_LOCAL_MACHINE, service::kRadioKey, kServiceInstallDelaySettingValue, REG_DWORD, &delay,
              sizeof delay);
  {
    clock::VirtualClock::Options options;
    options.runUntilIdle = true;
    clock::VirtualClock clock(options);
    const std::uint64_t start = clock.NowMs();
    ASSERT_TRUE(InstallServicesAfterPairing(bravoAddr_));
    EXPECT_EQ(CM_WaitNoPendingInstallEvents(500), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(CM_WaitNoPendingInstallEvents(INFINITE), WAIT_OBJECT_0);
    EXPECT_GE(clock.NowMs() - start, delay);
  }
  EXPECT_EQ(InstalledServices(bravoAddr_), push);
  ASSERT_TRUE(RemoveServicesAfterUnpairing(bravoAddr_));
  EXPECT_EQ(CM_WaitNoPendingInstallEvents(60000), WAIT_OBJECT_0);
  EXPECT_TRUE(InstalledServices(bravoAddr_).empty());
}

TEST_F(SdpServices, ATooSmallBufferIsToldTheSizeAndTheResultWaits) {
  std::uint32_t handle = 0;
  ASSERT_EQ(bravo_->SdpAddRecord(sdp::testing::SerialRecord(0x1101, 5, "Serial"), &handle), ERROR_SUCCESS);
  RecordQuery asked(bravoAddr_, kSerialClass);
  HANDLE lookup = nullptr;
  ASSERT_EQ(WSALookupServiceBeginW(&asked.query, LUP_FLUSHCACHE | LUP_RETURN_BLOB, &lookup), 0);
  DWORD length = sizeof(WSAQUERYSETW);
  std::vector<std::uint64_t> buffer(2048);
  auto* results = reinterpret_cast<WSAQUERYSETW*>(buffer.data());
  EXPECT_EQ(WSALookupServiceNextW(lookup, 0, &length, results), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_GT(length, sizeof(WSAQUERYSETW));
  ASSERT_EQ(WSALookupServiceNextW(lookup, 0, &length, results), 0);
  ASSERT_NE(results->lpBlob, nullptr);
  EXPECT_EQ(WSALookupServiceNextW(lookup, 0, &length, results), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSA_E_NO_MORE);
  EXPECT_EQ(WSALookupServiceEnd(lookup), 0);
}

}  // namespace
}  // namespace platform::radio::winradio
