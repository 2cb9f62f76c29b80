// The Windows radio API face against a second machine on a served air: each machine has its own
// radio service process. Real clock: every wait is for an event, with a generous deadline.
#include <fcntl.h>

#include <cstdlib>
#include <string>

#include "platform/base/text.h"
#include "platform/kernel/handles.h"
#include "platform/radio/winradio/name_service.h"
#include "platform/radio/winradio/winradio_api.h"
#include "platform/radio/winradio/winradio_test_support.h"

namespace platform::radio::winradio {
namespace {

using testing::Proc;

class WindowsRadio : public testing::RadioMachines {
 protected:
  // A fresh name-service inquiry; the results by address.
  struct Found {
    std::uint64_t address = 0;
    std::uint32_t classOfDevice = 0;
    std::u16string name;
  };
  std::vector<Found> NameServiceWalk(DWORD flags) {
    std::vector<Found> found;
    std::uint8_t blobData[5] = {0x33, 0x8B, 0x9E, 0x00, 2};
    BLOB blob{5, blobData};
    WSAQUERYSETW query{};
    query.dwSize = sizeof query;
    query.dwNameSpace = NS_BTH;
    query.lpBlob = &blob;
    HANDLE lookup = nullptr;
    EXPECT_EQ(WSALookupServiceBeginW(&query, flags, &lookup), 0) << WSAGetLastError();
    if (!lookup) return found;
    alignas(8) std::uint8_t buffer[1084];
    for (;;) {
      DWORD length = sizeof buffer;
      auto* result = reinterpret_cast<WSAQUERYSETW*>(buffer);
      if (WSALookupServiceNextW(lookup, flags, &length, result) != 0) {
        EXPECT_EQ(WSAGetLastError(), WSA_E_NO_MORE);
        break;
      }
      Found entry;
      const auto* remote = reinterpret_cast<const std::uint8_t*>(result->lpcsaBuffer->RemoteAddr.lpSockaddr);
      EXPECT_EQ(remote[0], AF_DURIDODOD);
      for (int i = 5; i >= 0; --i) entry.address = (entry.address << 8) | remote[kSockaddrBthAddressOffset + i];
      entry.classOfDevice = result->lpServiceClassId->Data1;
      entry.name = result->lpszServiceInstanceName;
      found.push_back(entry);
    }
    EXPECT_EQ(WSALookupServiceEnd(lookup), 0);
    return found;
  }

};

constexpr DWORD kInquiryFlags = LUP_CONTAINERS | LUP_RETURN_NAME | LUP_RETURN_TYPE | LUP_RETURN_ADDR;

TEST_F(WindowsRadio, NameServiceInquiryFindsTheOtherRadioThenTheDeviceRecordKnowsIt) {
  const auto found = NameServiceWalk(kInquiryFlags | LUP_FLUSHCACHE);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, bravoAddr_.Value());
  EXPECT_EQ(found[0].classOfDevice, 0x5A020Cu);
  EXPECT_EQ(found[0].name, u"Bravo");

  // The cache answers without a new inquiry.
  const auto cached = NameServiceWalk(kInquiryFlags);
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].name, u"Bravo");

  HANDLE radio = nullptr;
  DURIDODOD_FIND_RADIO_PARAMS params{sizeof params};
  auto find = Proc<PFN_DuridododFindFirstRadio>(module_, "DuridododFindFirstRadio")(&params, &radio);
  ASSERT_NE(find, nullptr);
  EXPECT_FALSE(Proc<PFN_DuridododFindNextRadio>(module_, "DuridododFindNextRadio")(find, &radio));
  EXPECT_TRUE(Proc<PFN_DuridododFindRadioClose>(module_, "DuridododFindRadioClose")(find));

  DURIDODOD_DEVICE_INFO info{};
  info.dwSize = sizeof info;
  info.Address.ullLong = bravoAddr_.Value();
  auto getInfo = Proc<PFN_DuridododGetDeviceInfo>(module_, "DuridododGetDeviceInfo");
  ASSERT_EQ(getInfo(radio, &info), ERROR_SUCCESS);
  EXPECT_EQ(info.ulClassofDevice, 0x5A020Cu);
  EXPECT_EQ(std::u16string(info.szName), u"Bravo");
  EXPECT_FALSE(info.fAuthenticated);
  EXPECT_FALSE(info.fRemembered);

  // Unknown device, wrong record size, bad handle.
  info.Address.ullLong = 0x0000112233445566ull;
  EXPECT_EQ(getInfo(radio, &info), ERROR_NOT_FOUND);
  info.dwSize = 500;
  EXPECT_EQ(getInfo(radio, &info), 1306u);
  info.dwSize = sizeof info;
  EXPECT_EQ(getInfo(nullptr, &info), ERROR_INVALID_HANDLE);

  // The remembered walk has nothing; the unknown walk has the device.
  DURIDODOD_DEVICE_SEARCH_PARAMS search{};
  search.dwSize = sizeof search;
  search.fReturnRemembered = TRUE;
  auto firstDevice = Proc<PFN_DuridododFindFirstDevice>(module_, "DuridododFindFirstDevice");
  EXPECT_EQ(firstDevice(&search, &info), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  search.fReturnUnknown = TRUE;
  auto deviceFind = firstDevice(&search, &info);
  ASSERT_NE(deviceFind, nullptr);
  EXPECT_EQ(info.Address.ullLong, bravoAddr_.Value());
  EXPECT_FALSE(Proc<PFN_DuridododFindNextDevice>(module_, "DuridododFindNextDevice")(deviceFind, &info));
  EXPECT_TRUE(Proc<PFN_DuridododFindDeviceClose>(module_, "DuridododFindDeviceClose")(deviceFind));

  // Removing forgets it.
  DURIDODOD_ADDRESS address{};
  address.ullLong = bravoAddr_.Value();
  auto remove = Proc<PFN_DuridododRemoveDevice>(module_, "DuridododRemoveDevice");
  EXPECT_EQ(remove(&address), ERROR_SUCCESS);
  EXPECT_EQ(remove(&address), ERROR_NOT_FOUND);
  EXPECT_TRUE(NameServiceWalk(kInquiryFlags).empty());
  CloseHandle(radio);
}

// A device never found by an inquiry is known while a link to it is up: connected, not paired, no
// class or name yet; the walk of connected devices lists it.
TEST_F(WindowsRadio, ADeviceWithALinkUpIsKnownWithoutAStoredRecord) {
  std::uint8_t channel = 0;
  std::uint32_t listener = 0;
  ASSERT_EQ(bravo_->AllocateChannel(&channel), ERROR_SUCCESS);
  ASSERT_EQ(bravo_->PortListen(channel, &listener), ERROR_SUCCESS);
  const auto alpha = Radio();
  ASSERT_TRUE(alpha);
  std::uint32_t port = 0;
  ASSERT_EQ(alpha->PortConnect(bravoAddr_, channel, &port), ERROR_SUCCESS);
  service::PortEvent event;
  ASSERT_EQ(alpha->PortWait(port, 0, 60000, &event), ERROR_SUCCESS);
  ASSERT_EQ(event.state, service::PortState::kOpen);

  HANDLE radio = nullptr;
  DURIDODOD_FIND_RADIO_PARAMS params{sizeof params};
  auto find = Proc<PFN_DuridododFindFirstRadio>(module_, "DuridododFindFirstRadio")(&params, &radio);
  ASSERT_NE(find, nullptr);
  Proc<PFN_DuridododFindRadioClose>(module_, "DuridododFindRadioClose")(find);
  DURIDODOD_DEVICE_INFO info{};
  info.dwSize = sizeof info;
  info.Address.ullLong = bravoAddr_.Value();
  ASSERT_EQ(Proc<PFN_DuridododGetDeviceInfo>(module_, "DuridododGetDeviceInfo")(radio, &info), ERROR_SUCCESS);
  EXPECT_TRUE(info.fConnected);
  EXPECT_FALSE(info.fAuthenticated);
  EXPECT_FALSE(info.fRemembered);
  EXPECT_EQ(info.ulClassofDevice, 0u);

  DURIDODOD_DEVICE_SEARCH_PARAMS search{};
  search.dwSize = sizeof search;
  search.fReturnConnected = TRUE;
  DURIDODOD_DEVICE_INFO found{};
  found.dwSize = sizeof found;
  auto deviceFind = Proc<PFN_DuridododFindFirstDevice>(module_, "DuridododFindFirstDevice")(&search, &found);
  ASSERT_NE(deviceFind, nullptr);
  EXPECT_EQ(found.Address.ullLong, bravoAddr_.Value());
  EXPECT_TRUE(Proc<PFN_DuridododFindDeviceClose>(module_, "DuridododFindDeviceClose")(deviceFind));
  EXPECT_EQ(alpha->Close(port), ERROR_SUCCESS);
  CloseHandle(radio);
}

// The connection is dropped on one thread (a lost service, a machine reset) while another (the
// notification listener looking a device up) is in the middle of a call on it.
TEST_F(WindowsRadio, ConnectionInUseOutlivesItsDrop) {
  const auto held = Radio();
  ASSERT_NE(held, nullptr);
  DropRadio();
  std::vector<service::LinkSummary> links;
  EXPECT_EQ(held->Links(&links), ERROR_SUCCESS);
  service::LocalDevice local;
  EXPECT_EQ(held->LocalInfo(&local), ERROR_SUCCESS);
  const auto fresh = Radio();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, held);
}

TEST_F(WindowsRadio, RadioSocketReadsTheLocalAddressAndRefusesWhatItDoesNotOffer) {
  service::LocalDevice alpha;
  ASSERT_NE(Radio(), nullptr);
  ASSERT_EQ(Radio()->LocalInfo(&alpha), ERROR_SUCCESS);

  WSADATA data{};
  ASSERT_EQ(WSAStartup(0x0101, &data), 0);
  SOCKET s = socket(AF_DURIDODOD, SOCK_STREAM, BTHPROTO_RFCOMM);
  ASSERT_NE(s, INVALID_SOCKET);
  std::uint8_t name[kSockaddrBthSize] = {static_cast<std::uint8_t>(AF_DURIDODOD), 0};
  int length = sizeof name;
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(name), &length), SOCKET_ERROR);  // not bound yet
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(name), 10), SOCKET_ERROR);           // short address
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(name), sizeof name), 0);
  std::uint8_t bound[kSockaddrBthSize] = {};
  length = sizeof bound;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(bound), &length), 0);
  EXPECT_EQ(length, kSockaddrBthSize);
  std::uint64_t value = 0;
  for (int i = 5; i >= 0; --i) value = (value << 8) | bound[kSockaddrBthAddressOffset + i];
  EXPECT_EQ(value, alpha.address.Value());
  EXPECT_EQ(bound[kSockaddrBthAddressOffset + 6], 0);
  EXPECT_EQ(bound[kSockaddrBthAddressOffset + 7], 0);
  closesocket(s);

  EXPECT_EQ(socket(AF_DURIDODOD, 2, BTHPROTO_RFCOMM), INVALID_SOCKET);
  EXPECT_EQ(socket(AF_DURIDODOD, SOCK_STREAM, 0x100), INVALID_SOCKET);
  WSACleanup();
}

TEST_F(WindowsRadio, NameServiceRefusesBadQueriesAndReportsTheRoomItNeeds) {
  WSAQUERYSETW query{};
  query.dwSize = sizeof query;
  query.dwNameSpace = 12;  // not the radio's
  HANDLE lookup = nullptr;
  EXPECT_EQ(WSALookupServiceBeginW(&query, kInquiryFlags, &lookup), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  query.dwNameSpace = NS_BTH;
  std::uint8_t shortBlob[3] = {};
  BLOB blob{3, shortBlob};
  query.lpBlob = &blob;
  EXPECT_EQ(WSALookupServiceBeginW(&query, kInquiryFlags, &lookup), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  query.dwSize = 8;
  EXPECT_EQ(WSALookupServiceBeginW(&query, kInquiryFlags, &lookup), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  StoreDevice(bravoAddr_, 0x5A020C, "Bravo");
  query = WSAQUERYSETW{};
  query.dwSize = sizeof query;
  query.dwNameSpace = NS_BTH;
  ASSERT_EQ(WSALookupServiceBeginW(&query, kInquiryFlags, &lookup), 0);
  alignas(8) std::uint8_t small[16];
  DWORD length = sizeof small;
  EXPECT_EQ(WSALookupServiceNextW(lookup, 0, &length, reinterpret_cast<WSAQUERYSETW*>(small)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  EXPECT_GT(length, sizeof(WSAQUERYSETW));
  std::vector<std::uint64_t> room(length / 8 + 1);
  DWORD roomLength = static_cast<DWORD>(room.size() * 8);
  EXPECT_EQ(WSALookupServiceNextW(lookup, 0, &roomLength, reinterpret_cast<WSAQUERYSETW*>(room.data())), 0);
  EXPECT_EQ(WSALookupServiceEnd(lookup), 0);
  EXPECT_EQ(WSALookupServiceEnd(lookup), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSA_INVALID_HANDLE);
}

TEST_F(WindowsRadio, EveryEntryPointIsExportedUnderBothNamesAndTheSettingDecidesRegistration) {
  HMODULE older = LoadLibraryA(kOlderLibraryName);
  ASSERT_NE(older, nullptr);
  for (const char* name : {"DuridododFindFirstRadio", "DuridododGetDeviceInfo", "DuridododEnumerateInstalledServices",
                           "DuridododGetRadioInfo", "DuridododIsVersionAvailable", "DuridododSelectDevicesFree"}) {
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
    EXPECT_NE(GetProcAddress(older, name), nullptr) << name;
  }
  FreeLibrary(older);
  // Nothing set: nothing registered.
  EXPECT_FALSE(RegisterWindowsRadioLibraryIfConfigured());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, service::kRadioKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD on = 1;
  RegSetValueExA(key, kLibrarySettingValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  RegCloseKey(key);
  EXPECT_TRUE(RegisterWindowsRadioLibraryIfConfigured());
}

// Version 2.1 is the machine's setting; later versions are not there, earlier ones always are.
TEST_F(WindowsRadio, VersionTwoPointOneIsTheMachinesSetting) {
  using IsVersionAvailable = BOOL (*)(UCHAR, UCHAR);
  auto available = reinterpret_cast<IsVersionAvailable>(GetProcAddress(module_, "DuridododIsVersionAvailable"));
  ASSERT_NE(available, nullptr);
  struct Case {
    UCHAR major, minor;
    BOOL withoutSetting, withSettingZero;
  } cases[] = {{1, 2, TRUE, TRUE}, {2, 0, TRUE, TRUE}, {2, 1, TRUE, FALSE}, {2, 2, FALSE, FALSE}, {3, 0, FALSE, FALSE}};
  for (const auto& c : cases) EXPECT_EQ(available(c.major, c.minor), c.withoutSetting) << int(c.major) << "." << int(c.minor);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, service::kRadioKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD off = 0;
  RegSetValueExA(key, kVersion21SettingValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
  RegCloseKey(key);
  for (const auto& c : cases) EXPECT_EQ(available(c.major, c.minor), c.withSettingZero) << int(c.major) << "." << int(c.minor);
}

// A machine made before the process's radio connection (a test's static machine) is put back at
// exit after the connection's holder is gone: the root-change hook must not touch the old holder.
// Runs in a fresh child so that the holder is made after the machine.
TEST(WindowsRadioAtExit, MachinePutBackAfterTheConnectionHolderEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The service and air programs started here must not hold the death test's pipe open.
        for (int fd = 3; fd < 1024; ++fd)
          if (const int flags = fcntl(fd, F_GETFD); flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        const auto air = platform::testing::MakeTempDir("winradio-exit-air");
        setenv("PLATFORM_AIR", air.c_str(), 1);
        static platform::testing::TempMachine machine;
        testing::SetRadioSettings("Alpha", 0x1C010C);
        auto radio = Radio();
        if (!radio) _exit(3);
        const pid_t service = radio->ServicePid();
        radio.reset();
        if (service) platform::testing::EndServiceAndWait(service, SIGTERM);
        std::error_code ec;
        std::filesystem::remove_all(air, ec);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::radio::winradio
