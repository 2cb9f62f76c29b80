#include "platform/radio/winradio/winradio_library.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/text.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/libraries.h"
#include "platform/radio/winradio/radio_devices.h"
#include "platform/radio/winradio/radio_notifications.h"
#include "platform/radio/winradio/radio_socket.h"
#include "platform/radio/winradio/service_install.h"
#include "platform/radio/winradio/winradio_api.h"
#include "platform/registry/registry.h"

namespace platform::radio::winradio {
namespace {

constexpr DWORD kErrorRevisionMismatch = 1306;
constexpr DWORD kErrorCancelled = 1223;
constexpr const char* kRadioSettingsKey = "Software\\Platform\\Radio";

// The handle of the machine's one radio.
class RadioObject final : public kernel::KernelObject {
 public:
  explicit RadioObject(service::LocalDevice device) : local(std::move(device)) {}
  ~RadioObject() override {
    if (handle) RadioHandleClosed(handle);
  }
  const char* TypeName() const override { return "Radio"; }
  service::LocalDevice local;
  HANDLE handle = nullptr;  // while it has one, its device-change events are broadcast
};

// A radio walk (there is one radio) or a device walk, in progress.
class FindObject final : public kernel::KernelObject {
 public:
  const char* TypeName() const override { return "RadioFind"; }
  std::vector<DeviceRecord> devices;
  std::size_t next = 0;
};

std::optional<service::LocalDevice> LocalRadio() {
  const auto radio = Radio();
  if (!radio) return std::nullopt;
  service::LocalDevice local;
  const DWORD status = radio->LocalInfo(&local);
  if (status == ERROR_BROKEN_PIPE) DropRadio();
  if (status != ERROR_SUCCESS) return std::nullopt;
  return local;
}

std::shared_ptr<RadioObject> RadioOf(HANDLE radio) {
  return kernel::LookupHandleAs<RadioObject>(radio);
}

BdAddr AddressOf(const DURIDODOD_ADDRESS& address) { return BdAddr::FromValue(address.ullLong & 0xFFFFFFFFFFFFull); }

void FillInfo(const DeviceRecord& record, DURIDODOD_DEVICE_INFO* info) {
  info->Address.ullLong = record.address.Value();
  info->ulClassofDevice = record.classOfDevice;
  info->fConnected = record.connected;
  info->fRemembered = record.remembered;
  info->fAuthenticated = record.authenticated;
  info->stLastSeen = SYSTEMTIME{};
  info->stLastUsed = SYSTEMTIME{};
  std::memset(info->szName, 0, sizeof info->szName);
  const auto name = platform::text::Utf8ToUtf16(record.name);
  const auto count = std::min<std::size_t>(name.size(), DURIDODOD_MAX_NAME_SIZE - 1);
  std::copy_n(name.begin(), count, info->szName);
}

// Inquiry of the given length (units of 1.28 s); found devices and their names go to the cache.
void RunInquiry(std::uint8_t length) {
  const auto radio = Radio();
  if (!radio) return;
  std::vector<service::FoundDevice> found;
  if (radio->Inquiry(length, 0, &found) != ERROR_SUCCESS) return;
  for (const auto& device : found) {
    std::uint8_t hciStatus = 0;
    std::string name;
    if (radio->RemoteName(device.address, &hciStatus, &name) != ERROR_SUCCESS || hciStatus != 0) name.clear();
    StoreDevice(device.address, device.classOfDevice, name);
  }
}

HDURIDODOD_RADIO_FIND FindFirstRadio(const DURIDODOD_FIND_RADIO_PARAMS* params, HANDLE* radio) {
  if (!params || !radio || params->dwSize != sizeof(DURIDODOD_FIND_RADIO_PARAMS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto local = LocalRadio();
  if (!local) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  auto object = std::make_shared<RadioObject>(std::move(*local));
  HANDLE handle = kernel::InsertHandle(object);
  if (!handle) return nullptr;
  object->handle = handle;
  RadioHandleOpened(handle);
  HANDLE find = kernel::InsertHandle(std::make_shared<FindObject>());
  if (!find) {
    CloseHandle(handle);
    return nullptr;
  }
  *radio = handle;
  return find;
}

BOOL FindNextRadio(HDURIDODOD_RADIO_FIND find, HANDLE*) {
  if (!kernel::LookupHandleAs<FindObject>(find)) return FALSE;
  SetLastError(ERROR_NO_MORE_ITEMS);
  return FALSE;
}

BOOL FindClose(void* find) {
  if (!kernel::LookupHandleAs<FindObject>(find)) return FALSE;
  return CloseHandle(find);
}

BOOL IsDiscoverable(HANDLE radio) { return RadioOf(radio) ? TRUE : FALSE; }
BOOL EnableSetting(HANDLE radio, BOOL) { return RadioOf(radio) ? TRUE : FALSE; }
BOOL IsConnectable(HANDLE radio) { return RadioOf(radio) ? TRUE : FALSE; }

bool Wanted(const DURIDODOD_DEVICE_SEARCH_PARAMS& params, const DeviceRecord& record) {
  return (params.fReturnAuthenticated && record.authenticated) || (params.fReturnRemembered && record.remembered) ||
         (params.fReturnConnected && record.connected) ||
         (params.fReturnUnknown && !record.remembered && !record.authenticated);
}

HDURIDODOD_DEVICE_FIND FindFirstDevice(const DURIDODOD_DEVICE_SEARCH_PARAMS* params, DURIDODOD_DEVICE_INFO* info) {
  if (!params || !info || params->dwSize != sizeof(DURIDODOD_DEVICE_SEARCH_PARAMS) ||
      info->dwSize != sizeof(DURIDODOD_DEVICE_INFO) || (params->fIssueInquiry && params->cTimeoutMultiplier > 48)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto local = LocalRadio();
  if (!local) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (params->fIssueInquiry) RunInquiry(params->cTimeoutMultiplier);
  auto walk = std::make_shared<FindObject>();
  for (auto& record : CachedDevices(local->address))
    if (Wanted(*params, record)) walk->devices.push_back(std::move(record));
  if (walk->devices.empty()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  FillInfo(walk->devices[0], info);
  walk->next = 1;
  return kernel::InsertHandle(walk);
}

BOOL FindNextDevice(HDURIDODOD_DEVICE_FIND find, DURIDODOD_DEVICE_INFO* info) {
  auto walk = kernel::LookupHandleAs<FindObject>(find);
  if (!walk) return FALSE;
  if (!info || info->dwSize != sizeof(DURIDODOD_DEVICE_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (walk->next >= walk->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  FillInfo(walk->devices[walk->next++], info);
  return TRUE;
}

DWORD UpdateDeviceRecord(const DURIDODOD_DEVICE_INFO* info) {
  if (!info || info->dwSize != sizeof(DURIDODOD_DEVICE_INFO)) return ERROR_INVALID_PARAMETER;
  std::size_t length = 0;
  while (length < DURIDODOD_MAX_NAME_SIZE && info->szName[length]) ++length;
  StoreDevice(AddressOf(info->Address), 0, platform::text::Utf16ToUtf8(std::u16string_view(info->szName, length)));
  return ERROR_SUCCESS;
}

DWORD GetDeviceInfo(HANDLE radio, DURIDODOD_DEVICE_INFO* info) {
  auto object = RadioOf(radio);
  if (!object) return ERROR_INVALID_HANDLE;
  if (!info) return ERROR_INVALID_PARAMETER;
  if (info->dwSize != sizeof(DURIDODOD_DEVICE_INFO)) return kErrorRevisionMismatch;
  auto record = FindDevice(object->local.address, AddressOf(info->Address));
  if (!record) return ERROR_NOT_FOUND;
  FillInfo(*record, info);
  return ERROR_SUCCESS;
}

BOOL RegisterForAuthentication(const DURIDODOD_DEVICE_INFO*, void** registration, void*, void*) {
  if (registration) *registration = nullptr;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
BOOL UnregisterAuthentication(void*) {
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
DWORD SendAuthenticationResponse(HANDLE, const DURIDODOD_DEVICE_INFO*, LPCWSTR) { return ERROR_NOT_SUPPORTED; }

DWORD AuthenticateDevice(HWND, HANDLE radio, DURIDODOD_DEVICE_INFO* info, LPCWSTR passkey, ULONG passkeyLength) {
  auto object = RadioOf(radio);
  if (!object) return ERROR_INVALID_HANDLE;
  if (!info || info->dwSize != sizeof(DURIDODOD_DEVICE_INFO)) return ERROR_INVALID_PARAMETER;
  // Without a passkey there is nobody to ask for one here.
  if (!passkey || passkeyLength == 0 || passkeyLength > 16) return ERROR_INVALID_PARAMETER;
  const auto client = Radio();
  if (!client) return ERROR_DEV_NOT_EXIST;
  const std::string pin = platform::text::Utf16ToUtf8(std::u16string_view(passkey, passkeyLength));
  std::uint8_t hciStatus = 0;
  const DWORD status = client->Bond(AddressOf(info->Address), pin, &hciStatus);
  if (status != ERROR_SUCCESS) return status;
  if (hciStatus != 0) return kErrorCancelled;
  SetRemembered(AddressOf(info->Address), true);
  info->fAuthenticated = TRUE;
  info->fRemembered = TRUE;
  return ERROR_SUCCESS;
}

DWORD RemoveDevice(const DURIDODOD_ADDRESS* address) {
  if (!address) return ERROR_INVALID_PARAMETER;
  auto local = LocalRadio();
  if (!local) return ERROR_DEV_NOT_EXIST;
  return ForgetDevice(local->address, AddressOf(*address)) ? ERROR_SUCCESS : ERROR_NOT_FOUND;
}

BOOL SelectDevices(void*) {
  SetLastError(kErrorCancelled);
  return FALSE;
}
BOOL SelectDevicesFree(void*) { return FALSE; }

DWORD SetServiceState(HANDLE radio, const DURIDODOD_DEVICE_INFO* info, const GUID* service, DWORD flags) {
  auto object = RadioOf(radio);
  if (!object) return ERROR_INVALID_HANDLE;
  if (!info || !service || info->dwSize != sizeof(DURIDODOD_DEVICE_INFO) || flags > 1) return ERROR_INVALID_PARAMETER;
  const BdAddr address = AddressOf(info->Address);
  if (!FindDevice(object->local.address, address)) return ERROR_NOT_FOUND;
  auto services = InstalledServices(address);
  auto found = std::find(services.begin(), services.end(), *service);
  if (flags == 1 && found == services.end()) services.push_back(*service);
  if (flags == 0 && found != services.end()) services.erase(found);
  return WriteInstalledServices(address, services) == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

DWORD EnumerateInstalledServices(HANDLE radio, const DURIDODOD_DEVICE_INFO* info, DWORD* count, GUID* guids) {
  auto object = RadioOf(radio);
  if (!object) return ERROR_INVALID_HANDLE;
  if (!info || !count || info->dwSize != sizeof(DURIDODOD_DEVICE_INFO) || (*count && !guids))
    return ERROR_INVALID_PARAMETER;
  const BdAddr address = AddressOf(info->Address);
  if (!FindDevice(object->local.address, address)) return ERROR_NOT_FOUND;
  const auto services = InstalledServices(address);
  const DWORD room = *count;
  std::copy_n(services.begin(), std::min<std::size_t>(room, services.size()), guids);
  *count = static_cast<DWORD>(services.size());
  return services.size() > room ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

DWORD GetRadioInfo(HANDLE radio, DURIDODOD_RADIO_INFO* info) {
  auto object = RadioOf(radio);
  if (!object) return ERROR_INVALID_HANDLE;
  if (!info) return ERROR_INVALID_PARAMETER;
  if (info->dwSize != sizeof(DURIDODOD_RADIO_INFO)) return kErrorRevisionMismatch;
  info->address.ullLong = object->local.address.Value();
  info->ulClassofDevice = object->local.classOfDevice;
  std::memset(info->szName, 0, sizeof info->szName);
  const auto name = platform::text::Utf8ToUtf16(object->local.name);
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), DURIDODOD_MAX_NAME_SIZE - 1), info->szName);
  info->lmpSubversion = 0;
  info->manufacturer = 0;
  return ERROR_SUCCESS;
}

BOOL IsVersionAvailable(UCHAR major, UCHAR minor) {
  if (major < 2 || (major == 2 && minor == 0)) return TRUE;
  if (major != 2 || minor != 1) return FALSE;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRadioSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return TRUE;
  DWORD value = 1, size = sizeof value, type = 0;
  if (RegQueryValueExA(key, kVersion21SettingValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    value = 1;
  RegCloseKey(key);
  return value != 0 ? TRUE : FALSE;
}

std::vector<kernel::LibraryExport> Exports() {
  using kernel::Export;
  return {
      Export("DuridododFindFirstRadio", &FindFirstRadio),
      Export("DuridododFindNextRadio", &FindNextRadio),
      Export("DuridododFindRadioClose", &FindClose),
      Export("DuridododIsDiscoverable", &IsDiscoverable),
      Export("DuridododEnableDiscovery", &EnableSetting),
      Export("DuridododEnableIncomingConnections", &EnableSetting),
      Export("DuridododIsConnectable", &IsConnectable),
      Export("DuridododFindFirstDevice", &FindFirstDevice),
      Export("DuridododFindNextDevice", &FindNextDevice),
      Export("DuridododFindDeviceClose", &FindClose),
      Export("DuridododUpdateDeviceRecord", &UpdateDeviceRecord),
      Export("DuridododGetDeviceInfo", &GetDeviceInfo),
      Export("DuridododRegisterForAuthentication", &RegisterForAuthentication),
      Export("DuridododUnregisterAuthentication", &UnregisterAuthentication),
      Export("DuridododSendAuthenticationResponse", &SendAuthenticationResponse),
      Export("DuridododAuthenticateDevice", &AuthenticateDevice),
      Export("DuridododRemoveDevice", &RemoveDevice),
      Export("DuridododSelectDevices", &SelectDevices),
      Export("DuridododSelectDevicesFree", &SelectDevicesFree),
      Export("DuridododSetServiceState", &SetServiceState),
      Export("DuridododEnumerateInstalledServices", &EnumerateInstalledServices),
      Export("DuridododGetRadioInfo", &GetRadioInfo),
      Export("DuridododIsVersionAvailable", &IsVersionAvailable),
  };
}

}  // namespace

void RegisterWindowsRadioLibrary() {
  kernel::RegisterLibrary(kLibraryName, Exports());
  kernel::RegisterLibrary(kOlderLibraryName, Exports());
  RegisterRadioSocketFamily();
}

bool RegisterWindowsRadioLibraryIfConfigured() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRadioSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD value = 0, size = sizeof value, type = 0;
  const bool wanted = RegQueryValueExA(key, kLibrarySettingValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                       &size) == ERROR_SUCCESS &&
                      type == REG_DWORD && value != 0;
  RegCloseKey(key);
  if (wanted) RegisterWindowsRadioLibrary();
  return wanted;
}

}  // namespace platform::radio::winradio
