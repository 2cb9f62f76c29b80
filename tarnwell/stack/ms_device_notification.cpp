// The Windows radio stack's device-change events (DBT_CUSTOMEVENT with a handle record) turned
// into the server's callbacks.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/radio/winradio/winradio_api.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/ms_adapter_internal.h"

namespace tarnwell {
namespace {

constexpr UINT16 kRfcommPsm = 3;
constexpr std::size_t kTraceBufferSize = 1000;

// Written and read on the main thread only (window messages).
UINT8 g_lastIncomingL2cap[8] = {};
std::atomic<tMS_SOCKET_SECURITY_HOOK> g_socketSecurity{nullptr};

void Print(tMS_TRACE_PRINTER printer, const char* format, ...) {
  if (!printer) return;
  char text[kTraceBufferSize];
  va_list args;
  va_start(args, format);
  platform::FormatToBuffer(text, sizeof text - 1, format, args);
  text[sizeof text - 1] = '\0';
  va_end(args);
  printer(text);
}

std::uint32_t Low32(const UINT8* windowsAddress) {
  return static_cast<std::uint32_t>(windowsAddress[0]) | (static_cast<std::uint32_t>(windowsAddress[1]) << 8) |
         (static_cast<std::uint32_t>(windowsAddress[2]) << 16) | (static_cast<std::uint32_t>(windowsAddress[3]) << 24);
}

std::uint32_t Read32(const UINT8* at) { return Low32(at); }

// The device's name and class from the first radio; false when it is not known.
bool LookUp(const BD_ADDR address, DEV_CLASS devClass, std::string* name, std::size_t most) {
  BOOL connected, authenticated, remembered;
  DWORD classOfDevice = 0;
  BSTR wide = nullptr;
  if (!MsGetDeviceInfo(address, &connected, &authenticated, &remembered, &classOfDevice, &wide)) return false;
  if (devClass) MsToDevClass(classOfDevice, devClass);
  *name = wide ? platform::text::Utf16ToUtf8(std::u16string_view(wide, SysStringLen(wide))) : std::string();
  if (name->size() > most) name->resize(most);
  SysFreeString(wide);
  return true;
}

void HciEvent(const UINT8* data, tMS_HCI_CB hci, tMS_TRACE_PRINTER printer) {
  const int type = data[kHciEventType];
  const int connected = data[kHciEventConnected];
  Print(printer, "MsDeviceNotification:HCI_EVENT addr=0x%x connectionType=%d connected=%d", Low32(data), type,
        connected);
  BD_ADDR address;
  MsToBdAddr(data, address);
  DEV_CLASS devClass{};
  std::string name;
  if (!LookUp(address, devClass, &name, 248)) {
    Print(printer, "!!! failed GetDeviceInfo MsDeviceNotification:HCI_EVENT addr=0x%x connectionType=%d connected=%d",
          Low32(data), type, connected);
    return;
  }
  if (hci) hci(static_cast<UINT8>(connected), address, devClass, name.c_str());
}

void L2capEvent(const UINT8* data, tMS_TRACE_PRINTER printer) {
  const int psm = data[kL2capEventPsm] | (data[kL2capEventPsm + 1] << 8);
  const int connected = data[kL2capEventConnected];
  const int initiated = data[kL2capEventInitiated];
  Print(printer, "MsDeviceNotification:L2CAP_EVENT addr=0x%x psm=%d connected=%d initiated=%d", Low32(data), psm,
        connected, initiated);
  if (connected && !initiated) {
    std::memcpy(g_lastIncomingL2cap, data, 8);
    if (psm == kRfcommPsm) {
      BD_ADDR address;
      MsToBdAddr(data, address);
      if (auto hook = g_socketSecurity.load()) hook(address);
    }
  } else {
    std::memset(g_lastIncomingL2cap, 0, sizeof g_lastIncomingL2cap);
  }
}

void InRange(const UINT8* data, tMS_INQ_FEEDER feeder, tMS_TRACE_PRINTER printer, tMS_AUTH_CB authentication,
             tMS_REMEMBERED_CB remembered, tMS_NAME_CB nameCallback) {
  const std::uint32_t flags = Read32(data + kInRangeCurrentFlags);
  const std::uint32_t previous = Read32(data + kInRangePreviousFlags);
  const UINT8* windows = data + kInRangeAddress;
  BD_ADDR address;
  MsToBdAddr(windows, address);
  DEV_CLASS devClass;
  MsToDevClass(Read32(data + kInRangeClass), devClass);
  const int incoming = std::memcmp(windows, g_lastIncomingL2cap, 8) == 0 ? 1 : 0;
  std::string name;
  if (LookUp(address, nullptr, &name, 256))
    Print(printer, "MsDeviceNotification:RADIO_IN_RANGE addr=0x%x previousDeviceFlags=0x%x falgs=0x%x %s",
          Low32(windows), previous, flags, name.c_str());
  else
    Print(printer,
          "MsDeviceNotification:RADIO_IN_RANGE addr=0x%x previousDeviceFlags=0x%x falgs=0x%x DuridododGetDeviceInfo "
          "failed",
          Low32(windows), previous, flags);
  if (nameCallback) nameCallback(address, name.c_str());
  const std::uint32_t changed = flags ^ previous;
  if (changed & BDIF_PAIRED) {
    if (authentication) authentication(address, devClass, (flags & BDIF_PAIRED) ? 1 : 0, incoming);
  } else if (changed & BDIF_PERSONAL) {
    if (remembered) remembered(address, devClass, (flags & BDIF_PERSONAL) ? 1 : 0);
  }
  if (feeder) feeder(1, address, devClass, name.c_str());
}

}  // namespace

void MsSetSocketSecurityHook(tMS_SOCKET_SECURITY_HOOK hook) { g_socketSecurity = hook; }

int MsDeviceNotification(HWND, WPARAM wParam, LPARAM lParam, tMS_HCI_CB hci, tMS_INQ_FEEDER feeder,
                         tMS_TRACE_PRINTER printer, tMS_AUTH_CB authentication, tMS_REMEMBERED_CB remembered,
                         tMS_NAME_CB nameCallback) {
  if (!CMSBTStack::Instance().IsAvailable() || wParam != DBT_CUSTOMEVENT || lParam == 0) return 0;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  if (header->dbch_devicetype != DBT_DEVTYP_HANDLE) return 1;
  const auto* record = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(lParam);
  // A record too short for its event's data is ignored rather than read past its end.
  const std::size_t dataSize =
      header->dbch_size > offsetof(DEV_BROADCAST_HANDLE, dbch_data) ? header->dbch_size - offsetof(DEV_BROADCAST_HANDLE, dbch_data) : 0;
  const UINT8* data = record->dbch_data;
  const GUID& event = record->dbch_eventguid;
  if (event == GUID_DURIDODOD_HCI_EVENT) {
    if (dataSize >= kHciEventConnected + 1) HciEvent(data, hci, printer);
  } else if (event == GUID_DURIDODOD_L2CAP_EVENT) {
    if (dataSize >= kL2capEventInitiated + 1) L2capEvent(data, printer);
  } else if (event == GUID_DURIDODOD_PIN_REQUEST) {
    Print(printer, "MsDeviceNotification:PIN_REQUEST");
  } else if (event == GUID_DURIDODOD_RADIO_IN_RANGE) {
    if (dataSize >= kInRangeSize) InRange(data, feeder, printer, authentication, remembered, nameCallback);
  } else if (event == GUID_DURIDODOD_RADIO_OUT_OF_RANGE) {
    if (dataSize >= 8) {
      Print(printer, "MsDeviceNotification:RADIO_OUT_OF_RANGE addr=0x%x", Low32(data));
      BD_ADDR address;
      MsToBdAddr(data, address);
      if (feeder) feeder(0, address, nullptr, nullptr);
    }
  }
  return 1;
}

void ResetNotificationForTesting() {
  std::memset(g_lastIncomingL2cap, 0, sizeof g_lastIncomingL2cap);
  g_socketSecurity = nullptr;
}

}  // namespace tarnwell
