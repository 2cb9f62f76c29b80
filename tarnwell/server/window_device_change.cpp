// WM_DEVICECHANGE: the Windows radio's interface and handle, printers, the Windows stack's own
// events, the radio's COM ports and device-node changes. The record lParam points at is read only
// within the size it states.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/base/clock.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/sync_objects.h"
#include "tarnwell/config/dll_utils.h"
#include "tarnwell/server/device_shortcuts.h"
#include "tarnwell/server/hidden_window.h"
#include "tarnwell/server/pairing_follow_up.h"
#include "tarnwell/server/bt_com_if.h"
#include "tarnwell/server/win_main.h"
#include "tarnwell/server/window_state.h"
#include "tarnwell/stack/bt_start.h"
#include "tarnwell/stack/btm_channel.h"
#include "tarnwell/stack/ms_adapter.h"
#include "tarnwell/stack/trace.h"

namespace tarnwell {

namespace {

// The Windows radio's device interface, and the two printer interface classes.
constexpr GUID kRadioInterfaceClass = {0x0850302A, 0xB344, 0x4FDA, {0x9B, 0xE9, 0x90, 0x57, 0x6B, 0x8D, 0x46, 0xF0}};
// OnDeviceChange compares entries 0 and 1 by index, so a third class added here also needs a
// comparison there.
constexpr GUID kPrinterInterfaceClasses[] = {
    {0x811FC6A5, 0xF728, 0x11D0, {0xA5, 0x37, 0x00, 0x00, 0xF8, 0x75, 0x3E, 0xD1}},
    {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}},
};
constexpr UINT kPrinterArrivalTimerMs = 5000;

// A zero lParam becomes a null header, so whoever reads the record tests the pointer first.
const DEV_BROADCAST_HDR* Header(LPARAM lParam) { return reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam); }

bool IsArrivalOrRemoval(WPARAM event) { return event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE; }

// A field of the record at an offset, when the record's stated size holds it.
template <class T>
std::optional<T> Field(const DEV_BROADCAST_HDR* header, std::size_t offset) {
  // The stated size must cover the whole field: a GUID of 16 bytes at offset 12 needs at least 28,
  // and a record stating 27 gives nothing.
  if (!header || header->dbch_size < offset + sizeof(T)) return std::nullopt;
  T value;
  // Copied bytewise, so the field's alignment within the record does not matter.
  std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(header) + offset, sizeof value);
  return value;
}

// The device type is tested first because the bytes after the common header mean something else in
// each kind of record.
std::optional<GUID> InterfaceClass(const DEV_BROADCAST_HDR* header) {
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return std::nullopt;
  return Field<GUID>(header, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_classguid));
}

// The port's name, narrow: a record of the wide form (the system's, to any window) is narrowed.
std::string PortName(const DEV_BROADCAST_HDR* header) {
  // The narrow and wide port records share this offset, so only the bytes of the name tell them
  // apart. The caller must pass a non-null header.
  const std::size_t start = offsetof(DEV_BROADCAST_PORT_A, dbcp_name);
  if (header->dbch_size <= start) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(header) + start;
  const std::size_t size = header->dbch_size - start;
  // Told from the first character: "COM7" starts 43 4F when narrow and 43 00 when wide, so a zero
  // second byte after a non-zero first means two bytes a character.
  const bool wide = size >= 2 && bytes[0] != 0 && bytes[1] == 0;
  std::string name;
  // The wide form needs both bytes of a character inside the stated size, so an odd last byte is
  // not read. A name without a terminator ends where the record does.
  for (std::size_t i = 0; i + (wide ? 1 : 0) < size; i += wide ? 2 : 1) {
    // A wide name ends only where both bytes are zero; a character with just its low byte zero
    // does not end it.
    if (bytes[i] == 0 && (!wide || bytes[i + 1] == 0)) break;
    // A wide character above 0xFF has no single-byte form here and becomes a question mark, which
    // keeps the name's length.
    name.push_back(wide && bytes[i + 1] != 0 ? '?' : static_cast<char>(bytes[i]));
  }
  return name;
}

// The n of "COM<n>" in the port's name, when it is a port number (1 to 255).
std::optional<UINT8> ComPortNumber(const DEV_BROADCAST_HDR* header) {
  const std::string name = PortName(header);
  const std::size_t at = name.find("COM");
  int number = 0;
  if (at == std::string::npos || std::sscanf(name.c_str() + at, "COM%d", &number) != 1) return std::nullopt;
  // The limits make the cast to UINT8 exact: "COM12" gives 12, while "COM0" and "COM256" give no
  // port and OnDeviceChange then ignores the event.
  if (number < 1 || number > 255) return std::nullopt;
  return static_cast<UINT8>(number);
}

// Passed to MsDeviceNotification as its inquiry callback; the arguments go on to the device
// manager unchanged.
BOOL FeedInquiryDatabase(UINT8 inRange, const BD_ADDR address, const DEV_CLASS devClass, const char* name) {
  return BTM_NotifyInqDb(inRange, address, devClass, name);
}

void RadioInterfaceChanged(HWND window, WPARAM event) {
  if (event == DBT_DEVICEARRIVAL) {
    g_bMsIfUp = TRUE;
    s_iCntTriesIfUp = 0;
    // The refresh stands first so that it runs on every arrival, even when the stack is already up
    // and the rest of the test is skipped.
    if (BTM_RefreshDeviceMode() != 0 && !g_bStackIsUp && MsIsRadioPresent()) {
      TracePrintf(TRACE_TYPE_GENERIC, "DBT_DEVICEARRIVAL, MSIsRadioUp true");
      DeviceUp(window);
    }
  } else {
    TracePrintf(TRACE_TYPE_GENERIC, "DBT_DEVICEREMOVECOMPLETE");
    // Only the interface flag falls here. The stack-up flag is left alone; the removal of the
    // radio's handle is what posts the device-down message.
    g_bMsIfUp = FALSE;
    s_iCntTriesIfUp = 0;
  }
  RefreshDeviceShortcuts();
}

void PortChanged(WPARAM event, UINT8 port) {
  if (event == DBT_DEVICEARRIVAL) {
    CDllUtils tavish("Tavish.dll", FALSE, TRUE);
    using Configure = DWORD (*)(DWORD);
    // The services are configured before the arrival is reported below. When the library or its
    // export cannot be had, the port's arrival is still reported.
    if (auto configure = reinterpret_cast<Configure>(tavish.GetProc("Tavish_ConfigureServices"))) configure(0);
    BTComPortArrival(port);
  } else {
    BTComPortRemoval(port);
  }
}

// Handles the three handle events that OnDeviceChange lets through: the query, its failure and, as
// the remaining case, the completed removal. The caller has already matched the handle to the
// radio's.
void RadioHandleChanged(HWND window, WPARAM event, HANDLE handle) {
  if (TraceDetailOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:DBT_DEVICEQUERYREMOVE: pbh->dbch_handle=0x%x s_hMsDevice=0x%x s_bStackIsUp=%d",
                static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(handle)),
                static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(s_hMsDevice)), static_cast<int>(g_bStackIsUp.load()));
  if (event == DBT_DEVICEQUERYREMOVE) {
    // With the stack down there is nothing to shut before the removal, so the query passes without
    // further steps.
    if (!g_bStackIsUp) return;
    AbandonJustPaired(window);
    ReleaseWindowRadioNotification();
    // The stack-up flag stays set until the removal completes.
    CBtComIf::DeviceStatusChanged2(0);
  } else if (event == DBT_DEVICEQUERYREMOVEFAILED) {
    TracePrintf(TRACE_TYPE_GENERIC, "DBT_DEVICEQUERYREMOVEFAILED, stack up %d", static_cast<int>(g_bStackIsUp.load()));
    // A refused removal needs the radio brought up again only if the stack went down meanwhile.
    if (g_bStackIsUp) return;
    g_bMsIfUp = TRUE;
    s_iCntTriesIfUp = 0;
    DeviceUp(window);
  } else if (g_bStackIsUp) {
    AbandonJustPaired(window);
    // Posted rather than sent, so the device-down work runs from the message loop after this
    // notification has returned.
    PostMessageA(window, WM_ZYNM_DEV_DOWN, 0, 0);
  } else if (s_hMsNotify) {
    // With the stack already down only the handle is forgotten; later handle records then match
    // nothing in OnDeviceChange.
    s_hMsDevice = nullptr;
  }
}

void DeviceNodesChanged(HWND window) {
  // Setting a timer with the same identifier restarts it, so a burst of node changes leads to one
  // tick after the last of them.
  SetTimer(window, MyCompShortcuts_TIMER_ID, kMyCompShortcutsTimerMs, nullptr);
  const int mode = BTM_RefreshDeviceMode();
  if (TraceDetailOn(TRACE_MODULE_BTCOM)) TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:DBT_DEVNODES_CHANGED: dwDeviceType=%d", mode);
  if (mode != 0) {
    // 0 means "none pending", so a change at tick 0 counts as tick 1.
    const DWORD now = GetTickCount();
    // This stamp is written only while a device mode is reported; a change that finds mode 0
    // leaves the earlier stamp in place.
    s_dwLastDevNodeChange = now != 0 ? now : 1;
  } else {
    AbandonJustPaired(window);
    PostMessageA(window, WM_ZYNM_DEV_DOWN, 0, 0);
  }
  // While a device is being added the clean-up waits for a later change.
  if (HANDLE adding = OpenMutexA(SYNCHRONIZE, FALSE, "BtDevAdded")) {
    // The mutex is used only as a sign that exists while some process holds it open. Keeping this
    // handle would make the sign outlast the adding and hold back the clean-up.
    CloseHandle(adding);
    return;
  }
  ArmSerialCleanupTimer(window);
}

}  // namespace

// Tries the handlers in order, and the first that claims the event ends the search. Every path
// returns TRUE, so a query to remove a device is never refused here.
LRESULT OnDeviceChange(HWND window, WPARAM event, LPARAM lParam) {
  if (TraceDetailOn(TRACE_MODULE_BTCOM))
    TracePrintf(TRACE_TYPE_GENERIC, "Tarnwell:WM_DEVICECHANGE: wparam=0x%x", static_cast<unsigned>(event));
  const DEV_BROADCAST_HDR* header = Header(lParam);
  // The record is looked at only for arrivals and removals, since lParam need not point at one for
  // other events; DBT_DEVNODES_CHANGED carries 0.
  const std::optional<GUID> interfaceClass = IsArrivalOrRemoval(event) ? InterfaceClass(header) : std::nullopt;

  // No return follows: the radio's interface event also goes on to MsDeviceNotification below.
  if (interfaceClass && *interfaceClass == kRadioInterfaceClass) RadioInterfaceChanged(window, event);

  if (interfaceClass && !s_bPrinterTimerSet &&
      (*interfaceClass == kPrinterInterfaceClasses[0] || *interfaceClass == kPrinterInterfaceClasses[1])) {
    // One timer serves a burst of printer events: while it is set, further ones skip this branch
    // and fall through to the handlers below.
    ArmPrinterTimer(window, kPrinterArrivalTimerMs);
    return TRUE;
  }

  if (MsDeviceNotification(window, event, lParam, MsHciCallback, FeedInquiryDatabase, TraceWriteText,
                           AuthenticationChanged, RememberedChanged, CheckBdName) != 0)
    return TRUE;

  // Counts only the messages that neither the printer branch nor MsDeviceNotification has taken.
  ++s_iDevChangeCount;

  if (IsArrivalOrRemoval(event) && header && header->dbch_devicetype == DBT_DEVTYP_PORT) {
    if (const auto port = ComPortNumber(header)) PortChanged(event, *port);
    return TRUE;
  }

  if ((event == DBT_DEVICEQUERYREMOVE || event == DBT_DEVICEQUERYREMOVEFAILED || event == DBT_DEVICEREMOVECOMPLETE) &&
      header && header->dbch_devicetype == DBT_DEVTYP_HANDLE) {
    // A record too short to hold the handle gives no value; it is then ignored, like one that
    // names another device's handle.
    const auto handle = Field<HANDLE>(header, offsetof(DEV_BROADCAST_HANDLE, dbch_handle));
    // No radio handle held matches no record (a record naming handle 0 included).
    if (handle && s_hMsDevice && s_hMsDevice != INVALID_HANDLE_VALUE && *handle == s_hMsDevice)
      RadioHandleChanged(window, event, *handle);
    return TRUE;
  }

  if (event == DBT_DEVNODES_CHANGED) DeviceNodesChanged(window);
  return TRUE;
}

}  // namespace tarnwell
