// The adapter to the Windows radio stack: the API library's entry points and the device
// functions built on them.
#include "tarnwell/stack/ms_adapter.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/base/text.h"
#include "platform/base/version.h"
#include "platform/com/bstr.h"
#include "platform/kernel/handles.h"
#include "platform/kernel/libraries.h"
#include "platform/net/winsock.h"
#include "platform/radio/winradio/winradio_api.h"
#include "tarnwell/stack/ms_adapter_internal.h"

namespace tarnwell {

const char* const CMSBTStack::kEntryNames[CMSBTStack::kSlots] = {
    "DuridododFindFirstRadio",
    "DuridododFindNextRadio",
    "DuridododFindRadioClose",
    "DuridododIsDiscoverable",
    "DuridododEnableDiscovery",
    "DuridododEnableIncomingConnections",
    "DuridododIsConnectable",
    "DuridododFindFirstDevice",
    "DuridododFindNextDevice",
    "DuridododFindDeviceClose",
    "DuridododUpdateDeviceRecord",
    "DuridododGetDeviceInfo",
    "DuridododRegisterForAuthentication",
    "DuridododUnregisterAuthentication",
    "DuridododSendAuthenticationResponse",
    "DuridododAuthenticateDevice",
    "DuridododRemoveDevice",
    "DuridododSelectDevices",
    "DuridododSelectDevicesFree",
    "DuridododSetServiceState",
    "DuridododEnumerateInstalledServices",
    "DuridododGetRadioInfo",
    "DuridododIsVersionAvailable",
    "DuridododAuthenticateDeviceEx",
    "DuridododRegisterForAuthenticationEx",
    "DuridododSendAuthenticationResponseEx",
};

namespace {

bool XpOrLater() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return false;
  return version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion >= 1);
}

std::mutex& InstanceLock() {
  static std::mutex lock;
  return lock;
}
std::unique_ptr<CMSBTStack>& InstanceSlot() {
  static std::unique_ptr<CMSBTStack> instance;
  return instance;
}

}  // namespace

CMSBTStack::CMSBTStack() {
  if (!XpOrLater()) return;
  WSADATA data{};
  m_winsock = WSAStartup(0x0101, &data) == 0;
  m_module = LoadLibraryA("bthprops.cpl");
  if (!m_module) m_module = LoadLibraryA("irprops.cpl");
  if (!m_module) return;
  bool all = true;
  for (int i = 0; i < kSlots; ++i) {
    m_entries[i] = reinterpret_cast<void*>(GetProcAddress(m_module, kEntryNames[i]));
    if (i < kRequiredSlots && !m_entries[i]) all = false;
  }
  if (all) {
    m_available = TRUE;
    return;
  }
  FreeLibrary(m_module);
  m_module = nullptr;
  for (auto& entry : m_entries) entry = nullptr;
}

CMSBTStack::~CMSBTStack() {
  if (m_module) FreeLibrary(m_module);
  if (m_winsock) WSACleanup();
}

void* CMSBTStack::Entry(int slot) const {
  if (!m_available || slot < 1 || slot > kSlots) return nullptr;
  return m_entries[slot - 1];
}

CMSBTStack& CMSBTStack::Instance() {
  std::lock_guard lock(InstanceLock());
  auto& slot = InstanceSlot();
  if (!slot) slot = std::make_unique<CMSBTStack>();
  return *slot;
}

void CMSBTStack::Reload() {
  std::lock_guard lock(InstanceLock());
  auto& slot = InstanceSlot();
  slot.reset();
  slot = std::make_unique<CMSBTStack>();
}

namespace {

template <class F>
F EntryAs(int slot) {
  return reinterpret_cast<F>(CMSBTStack::Instance().Entry(slot));
}

// The device's record from a radio; the API's result.
DWORD DeviceInfoOn(HANDLE radio, const BD_ADDR address, DURIDODOD_DEVICE_INFO* info) {
  std::memset(info, 0, sizeof *info);
  info->dwSize = sizeof *info;
  info->Address.ullLong = BdAddrToMsValue(address);
  return EntryAs<PFN_DuridododGetDeviceInfo>(kSlotGetDeviceInfo)(radio, info);
}

// The device's record from the first radio: ERROR_GEN_FAILURE when not available, or no radio.
DWORD FirstRadioDeviceInfo(const BD_ADDR address, DURIDODOD_DEVICE_INFO* info) {
  if (!CMSBTStack::Instance().IsAvailable()) return ERROR_GEN_FAILURE;
  HANDLE radio = MsFirstRadio();
  if (!radio) return ERROR_GEN_FAILURE;
  const DWORD result = DeviceInfoOn(radio, address, info);
  CloseHandle(radio);
  return result;
}

std::string NameOf(const DURIDODOD_DEVICE_INFO& info, std::size_t most) {
  std::size_t length = 0;
  while (length < DURIDODOD_MAX_NAME_SIZE && info.szName[length]) ++length;
  std::string name = platform::text::Utf16ToUtf8(std::u16string_view(info.szName, length));
  if (name.size() > most) name.resize(most);
  return name;
}

void EnumDevices(bool remembered, tMS_ENUM_DEVICE_CB callback, void* context) {
  if (!callback || !CMSBTStack::Instance().IsAvailable()) return;
  HANDLE radio = MsFirstRadio();
  if (!radio) return;
  DURIDODOD_DEVICE_SEARCH_PARAMS search{};
  search.dwSize = sizeof search;
  search.fReturnAuthenticated = remembered ? FALSE : TRUE;
  search.fReturnRemembered = remembered ? TRUE : FALSE;
  search.hRadio = radio;
  DURIDODOD_DEVICE_INFO info{};
  info.dwSize = sizeof info;
  HDURIDODOD_DEVICE_FIND find = EntryAs<PFN_DuridododFindFirstDevice>(kSlotFindFirstDevice)(&search, &info);
  if (find) {
    auto next = EntryAs<PFN_DuridododFindNextDevice>(kSlotFindNextDevice);
    do {
      BD_ADDR address;
      DEV_CLASS devClass;
      MsValueToBdAddr(info.Address.ullLong, address);
      MsToDevClass(info.ulClassofDevice, devClass);
      const std::string name = NameOf(info, 248);
      if (!callback(context, address, devClass, name.c_str())) break;
      info.dwSize = sizeof info;
    } while (next(find, &info));
    EntryAs<PFN_DuridododFindDeviceClose>(kSlotFindDeviceClose)(find);
  }
  CloseHandle(radio);
}

}  // namespace

HANDLE MsFirstRadio() {
  auto findFirst = EntryAs<PFN_DuridododFindFirstRadio>(kSlotFindFirstRadio);
  if (!findFirst) return nullptr;
  DURIDODOD_FIND_RADIO_PARAMS params{sizeof params};
  HANDLE radio = nullptr;
  HDURIDODOD_RADIO_FIND find = findFirst(&params, &radio);
  if (!find) return nullptr;
  EntryAs<PFN_DuridododFindRadioClose>(kSlotFindRadioClose)(find);
  return radio;
}

BOOL MsGetDeviceInfo(const BD_ADDR address, BOOL* connected, BOOL* authenticated, BOOL* remembered,
                     DWORD* classOfDevice, BSTR* name) {
  if (connected) *connected = 0;
  if (authenticated) *authenticated = 0;
  if (remembered) *remembered = 0;
  if (classOfDevice) *classOfDevice = 0;
  if (name) *name = nullptr;
  DURIDODOD_DEVICE_INFO info;
  if (FirstRadioDeviceInfo(address, &info) != ERROR_SUCCESS) return 0;
  if (connected) *connected = info.fConnected ? 1 : 0;
  if (authenticated) *authenticated = info.fAuthenticated ? 1 : 0;
  if (remembered) *remembered = info.fRemembered ? 1 : 0;
  if (classOfDevice) *classOfDevice = info.ulClassofDevice;
  if (name) {
    std::size_t length = 0;
    while (length < DURIDODOD_MAX_NAME_SIZE && info.szName[length]) ++length;
    *name = SysAllocStringLen(info.szName, static_cast<UINT>(length));
  }
  return 1;
}

BOOL MsIsRadioPresent() {
  if (!CMSBTStack::Instance().IsAvailable()) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  HANDLE radio = MsFirstRadio();
  if (!radio) return 0;
  CloseHandle(radio);
  return 1;
}

BOOL MsIsDeviceConnected(const BD_ADDR address) {
  if (!CMSBTStack::Instance().IsAvailable()) return 0;
  auto findFirst = EntryAs<PFN_DuridododFindFirstRadio>(kSlotFindFirstRadio);
  auto findNext = EntryAs<PFN_DuridododFindNextRadio>(kSlotFindNextRadio);
  DURIDODOD_FIND_RADIO_PARAMS params{sizeof params};
  HANDLE radio = nullptr;
  HDURIDODOD_RADIO_FIND find = findFirst(&params, &radio);
  if (!find) return 0;
  BOOL connected = 0;
  for (;;) {
    DURIDODOD_DEVICE_INFO info;
    const bool known = DeviceInfoOn(radio, address, &info) == ERROR_SUCCESS;
    CloseHandle(radio);
    if (known) {
      connected = info.fConnected ? 1 : 0;
      break;
    }
    if (!findNext(find, &radio)) break;
  }
  EntryAs<PFN_DuridododFindRadioClose>(kSlotFindRadioClose)(find);
  return connected;
}

DWORD MsCheckDevicePaired(const BD_ADDR address) {
  DURIDODOD_DEVICE_INFO info;
  const DWORD result = FirstRadioDeviceInfo(address, &info);
  if (result != ERROR_SUCCESS) return result;
  return info.fAuthenticated ? 0 : kErrorNotAuthenticated;
}

DWORD MsCheckDeviceRemembered(const BD_ADDR address) {
  DURIDODOD_DEVICE_INFO info;
  const DWORD result = FirstRadioDeviceInfo(address, &info);
  if (result != ERROR_SUCCESS) return result;
  return info.fRemembered ? 0 : kErrorNotAuthenticated;
}

void MsEnumRememberedDevices(tMS_ENUM_DEVICE_CB callback, void* context) { EnumDevices(true, callback, context); }
void MsEnumPairedDevices(tMS_ENUM_DEVICE_CB callback, void* context) { EnumDevices(false, callback, context); }

bool MsEnumInstalledServices(const BD_ADDR address, GUID* services, DWORD* count) {
  if (!CMSBTStack::Instance().IsAvailable() || !count) return false;
  HANDLE radio = MsFirstRadio();
  if (!radio) return false;
  DURIDODOD_DEVICE_INFO info{};
  info.dwSize = sizeof info;
  info.Address.ullLong = BdAddrToMsValue(address);
  GUID installed[32];
  DWORD found = 32;
  const DWORD result =
      EntryAs<PFN_DuridododEnumerateInstalledServices>(kSlotEnumerateInstalledServices)(radio, &info, &found, installed);
  CloseHandle(radio);
  const DWORD copied = std::min<DWORD>(std::min<DWORD>(found, 32), services ? *count : 0);
  for (DWORD i = 0; i < copied; ++i) services[i] = installed[i];
  *count = found;
  SetLastError(result);
  return result == 0;
}

DWORD MsGetInstalledServiceFlags(const BD_ADDR address, const GUID* guid1, const GUID* guid2, const GUID* guid3) {
  GUID services[32];
  DWORD count = 32;
  if (!MsEnumInstalledServices(address, services, &count)) return 0;
  count = std::min<DWORD>(count, 32);
  DWORD flags = 0;
  const GUID* wanted[3] = {guid1, guid2, guid3};
  for (int bit = 0; bit < 3; ++bit) {
    if (!wanted[bit]) continue;
    for (DWORD i = 0; i < count; ++i)
      if (services[i] == *wanted[bit]) flags |= 1u << bit;
  }
  return flags;
}

BOOL MsRemoveDevice(const BD_ADDR address) {
  if (!CMSBTStack::Instance().IsAvailable()) return 0;
  DURIDODOD_ADDRESS windows{};
  windows.ullLong = BdAddrToMsValue(address);
  return EntryAs<PFN_DuridododRemoveDevice>(kSlotRemoveDevice)(&windows) == ERROR_SUCCESS ? 1 : 0;
}

BOOL MsIsVersionAvailable(UINT8 major, UINT8 minor) {
  auto available = EntryAs<PFN_DuridododIsVersionAvailable>(kSlotIsVersionAvailable);
  return available ? available(major, minor) : 0;
}

HDEVNOTIFY MsRegisterRadioNotification(HWND window, HDEVNOTIFY* notification, HANDLE* radio) {
  if (notification) *notification = nullptr;
  if (radio) *radio = INVALID_HANDLE_VALUE;
  if (!CMSBTStack::Instance().IsAvailable()) return nullptr;
  HANDLE first = MsFirstRadio();
  if (!first) return nullptr;
  DEV_BROADCAST_HANDLE filter{};
  filter.dbch_size = sizeof filter;
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = first;
  HDEVNOTIFY handle = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (notification) *notification = handle;
  if (radio)
    *radio = first;
  else
    CloseHandle(first);
  return handle;
}

void MsUnregisterRadioNotification(HDEVNOTIFY notification, HANDLE radio) {
  if (notification) UnregisterDeviceNotification(notification);
  if (radio && radio != INVALID_HANDLE_VALUE) CloseHandle(radio);
}

void MsResetForTesting() {
  ResetRadioModeForTesting();
  ResetInquiryForTesting();
  ResetNotificationForTesting();
  MsClearServiceTable();
}

}  // namespace tarnwell
