/*
 * Keeps each device's list of installed services in the registry and updates it after pairings and
 * unpairings. A pairing starts a thread that asks the device for its service classes and adds the
 * missing ones, with a device-change broadcast after each; an unpairing empties the list and
 * broadcasts once from a thread. These threads are counted under g_pendingLock, and an event that
 * is set while the count is zero lets CM_WaitNoPendingInstallEvents wait for them, so BeginPending
 * and EndPending must stay paired.
 */
#include "platform/radio/winradio/service_install.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/sync_objects.h"
#include "platform/kernel/threads.h"
#include "platform/radio/sdp/data_element.h"
#include "platform/radio/sdp/sdp_client.h"
#include "platform/radio/service/radio_stack.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/service_channel.h"
#include "platform/radio/winradio/winradio_library.h"
#include "platform/registry/registry.h"
#include "platform/user/notifications.h"
#include "platform/user/notifications_testing.h"

namespace platform::radio::winradio {

namespace {

constexpr std::uint16_t kL2cap = 0x0100;  // every record names it
constexpr std::uint16_t kServiceClassIdList = 0x0001;
constexpr std::uint16_t kSdpServer = 0x1000;  // the device's own SDP server: nothing to install
// A setting's delay beyond this is taken as this.
constexpr DWORD kMaxInstallDelayMs = 60000;

// The fallback also covers a value of another type or size.
DWORD Setting(const char* name, DWORD fallback) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (SHGetValueA(HKEY_LOCAL_MACHINE, service::kRadioKey, name, &type, &value, &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return fallback;
  return value;
}

// The first class of one record's class list (the record as an attribute-list sequence).
std::optional<sdp::Uuid> FirstClass(const sdp::DataElement& record) {
  const auto attributes = sdp::AttributesOf(record);
  if (!attributes) return std::nullopt;
  for (const auto& attribute : *attributes) {
    if (attribute.id != kServiceClassIdList || attribute.value.type != sdp::ElementType::kSequence ||
        attribute.value.members.empty())
      continue;
    return attribute.value.members.front().AsUuid();
  }
  return std::nullopt;
}

// The installations and removals under way on threads of their own; the event is set while there
// are none.
std::mutex g_pendingLock;
// Guarded by g_pendingLock. The event is changed under the same lock, so the two stay in step.
int g_pending = 0;
HANDLE NoPendingInstalls() {
  // Manual reset, so one set releases every waiter and stays in force; created set, so a wait
  // before the first installation returns at once.
  static const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}
void BeginPending() {
  std::lock_guard<std::mutex> guard(g_pendingLock);
  if (g_pending++ == 0) ResetEvent(NoPendingInstalls());
}
void EndPending() {
  std::lock_guard<std::mutex> guard(g_pendingLock);
  // With two threads running, the first to end takes the count from 2 to 1 and waiters stay
  // blocked; the second sets the event.
  if (--g_pending == 0) SetEvent(NoPendingInstalls());
}

// Runs `work` on a thread of its own, counted as pending until it has returned.
bool StartPending(LPTHREAD_START_ROUTINE work, void* parameter) {
  // Counted before the thread exists, because a short thread could otherwise call EndPending
  // first, and a waiter could slip through before the count rose.
  BeginPending();
  HANDLE thread = CreateThread(nullptr, 0, work, parameter, 0, nullptr);
  if (!thread) {
    EndPending();
    return false;
  }
  CloseHandle(thread);
  return true;
}

DWORD AnnounceRemovalThread(void*) {
  user::testing::InjectDeviceChange(DBT_DEVNODES_CHANGED);
  EndPending();
  return 0;
}

DWORD InstallPeerThread(void* parameter) {
  // The thread owns the heap copy of the address and frees it before the long work.
  const BdAddr address = *static_cast<BdAddr*>(parameter);
  delete static_cast<BdAddr*>(parameter);
  InstallOfferedServices(address);
  EndPending();
  return 0;
}

}  // namespace

std::vector<GUID> InstalledServices(const BdAddr& address) {
  std::vector<GUID> services;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceKey(address).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return services;
  DWORD size = 0, type = 0;
  if (RegQueryValueExA(key, kInstalledServicesValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_BINARY && size >= sizeof(GUID)) {
    std::vector<BYTE> raw(size);
    if (RegQueryValueExA(key, kInstalledServicesValue, nullptr, &type, raw.data(), &size) == ERROR_SUCCESS) {
      // Integer division drops a partial GUID at the end: 40 bytes give 2 entries.
      services.resize(size / sizeof(GUID));
      std::memcpy(services.data(), raw.data(), services.size() * sizeof(GUID));
    }
  }
  RegCloseKey(key);
  return services;
}

DWORD WriteInstalledServices(const BdAddr& address, const std::vector<GUID>& services) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, DeviceKey(address).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return ERROR_GEN_FAILURE;
  // Replaces the whole value. An empty list is stored as zero bytes, which InstalledServices reads
  // back as no services.
  const DWORD status = RegSetValueExA(key, kInstalledServicesValue, 0, REG_BINARY,
                                      reinterpret_cast<const BYTE*>(services.data()),
                                      static_cast<DWORD>(services.size() * sizeof(GUID)));
  RegCloseKey(key);
  return status;
}

std::optional<std::vector<GUID>> OfferedServices(const BdAddr& address) {
  // Only where this process has the Windows radio stack (its library registered and present).
  HMODULE library = LoadLibraryA(kLibraryName);
  if (!library) return std::nullopt;
  FreeLibrary(library);
  const auto radio = Radio();
  if (!radio) return std::nullopt;
  std::uint8_t status = 0;
  Bytes raw;
  if (radio->SdpSearchAttributes(address, {sdp::Uuid::From16(kL2cap)},
                                 {{kServiceClassIdList, kServiceClassIdList}}, &status, &raw) != ERROR_SUCCESS)
    return std::nullopt;
  const auto answered = static_cast<sdp::SdpStatus>(status);
  // An error response still counts as an answer: the empty list lets InstallOfferedServices report
  // success with nothing to do, where nullopt would make it ERROR_DEV_NOT_EXIST.
  if (answered == sdp::SdpStatus::kErrorResponse) return std::vector<GUID>{};
  if (answered != sdp::SdpStatus::kSuccess) return std::nullopt;
  std::vector<GUID> offered;
  const auto lists = sdp::ParseWholeElement(raw);
  if (!lists || lists->type != sdp::ElementType::kSequence) return offered;
  for (const auto& record : lists->members) {
    const auto first = FirstClass(record);
    if (!first || *first == sdp::Uuid::From16(kSdpServer)) continue;
    const GUID guid = GuidOfUuid(*first);
    if (std::find(offered.begin(), offered.end(), guid) == offered.end()) offered.push_back(guid);
  }
  return offered;
}

DWORD InstallOfferedServices(const BdAddr& address) {
  const auto offered = OfferedServices(address);
  if (!offered) return ERROR_DEV_NOT_EXIST;
  // The cap applies to each service: a setting of 90000 waits 60000 before each one, so three
  // services take at least three minutes.
  const DWORD delay = std::min(Setting(kServiceInstallDelaySettingValue, 0), kMaxInstallDelayMs);
  for (const GUID& service : *offered) {
    if (delay) Sleep(delay);
    // Read again for each service, since the list may have changed during the delay.
    auto installed = InstalledServices(address);
    if (std::find(installed.begin(), installed.end(), service) != installed.end()) continue;
    installed.push_back(service);
    if (WriteInstalledServices(address, installed) != ERROR_SUCCESS) continue;
    user::testing::InjectDeviceChange(DBT_DEVNODES_CHANGED);
  }
  return ERROR_SUCCESS;
}

bool InstallServicesAfterPairing(const BdAddr& address) {
  // Only a stored DWORD of 0 turns this off; a missing setting counts as 1.
  if (Setting(kServiceInstallSettingValue, 1) == 0) return false;
  // The caller's reference may be gone when the thread runs, so it gets its own copy. Ownership
  // passes only if the thread starts; otherwise the copy is deleted here.
  auto* argument = new BdAddr(address);
  if (StartPending(InstallPeerThread, argument)) return true;
  delete argument;
  return false;
}

bool RemoveServicesAfterUnpairing(const BdAddr& address) {
  if (InstalledServices(address).empty()) return false;
  // Done before the broadcast is started, so that whoever it wakes reads the list after this
  // write.
  WriteInstalledServices(address, {});
  // The device nodes of the services have gone: Windows says so as for their installation.
  StartPending(AnnounceRemovalThread, nullptr);
  return true;
}

}  // namespace platform::radio::winradio

DWORD CM_WaitNoPendingInstallEvents(DWORD timeout) {
  return WaitForSingleObject(platform::radio::winradio::NoPendingInstalls(), timeout);
}
