// Radio mode (own stack through the KESTRA driver, or the Windows radio stack) and the adapter
// to the Windows radio stack: the API library's entry points, the device functions built on
// them, inquiry through the Windows name service and the translation of the Windows
// device-change events into the server's callbacks.
//
// Addresses and classes cross this interface in the server's order (most significant byte
// first); the Windows forms (least significant byte first) stay inside.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"
#include "platform/base/guid.h"
#include "platform/com/automation_types.h"
#include "platform/user/notifications.h"
#include "tarnwell/config/bt_device_types.h"
#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

// ---- Radio mode ---------------------------------------------------------------------------

// Clears the needs-detection flag, reads the Windows stack's local address; success sets the
// Windows-stack flag, failure clears it. Returns the success.
BOOL BTM_DetectMsDevice();
// The Windows-stack flag, detecting first when no detection ran yet.
BOOL BTM_IsMsDevice();
// 2 Windows stack; 1 the own radio is up; 0 no radio.
int BTM_GetDeviceMode();
// BTM_DetectMsDevice, then BTM_GetDeviceMode.
int BTM_RefreshDeviceMode();
// The local address of the Windows stack's first radio, read through a radio socket. 1 on
// success (out, when given, receives it), 0 otherwise.
BOOL MSReadLocalBDA(BD_ADDR out);
// The same read through a radio socket alone, without asking the API library for a radio
// (Winsock 1.1 is started when nobody has started it). 1 when a radio answered, else 0.
BOOL MsSocketReadLocalBDA(BD_ADDR out);
// The address read by the last successful detection.
void MsGetLocalAddress(BD_ADDR out);

// The device manager's "is the own radio up" question (BTM_IsMvltDeviceUp); the device manager
// installs it at start-up. Without one the own radio counts as down.
using tBTM_MVLT_UP_PROBE = bool (*)();
void BTM_SetMvltDeviceUpProbe(tBTM_MVLT_UP_PROBE probe);

// ---- The adapter ----------------------------------------------------------------------------

// One process-wide instance. The entry points' slots follow the library's export table; slots
// 1 to 22 are required, 23 to 26 optional.
class CMSBTStack {
 public:
  static constexpr int kSlots = 26;
  static constexpr int kRequiredSlots = 22;
  static const char* const kEntryNames[kSlots];

  CMSBTStack();
  virtual ~CMSBTStack();
  CMSBTStack(const CMSBTStack&) = delete;
  CMSBTStack& operator=(const CMSBTStack&) = delete;

  BOOL IsAvailable() const { return m_available; }
  // Entry point of a slot (1-based), null when absent or the adapter is not available.
  void* Entry(int slot) const;

  // The process's instance (made on first use).
  static CMSBTStack& Instance();
  // For tests: unloads the library and loads it again, as a new process would.
  static void Reload();

 private:
  HMODULE m_module = nullptr;
  void* m_entries[kSlots] = {};
  BOOL m_available = FALSE;
  bool m_winsock = false;
};

// Device functions (Windows-stack mode).
BOOL MsGetDeviceInfo(const BD_ADDR address, BOOL* connected, BOOL* authenticated, BOOL* remembered,
                     DWORD* classOfDevice, BSTR* name);
BOOL MsIsRadioPresent();
BOOL MsIsDeviceConnected(const BD_ADDR address);
DWORD MsCheckDevicePaired(const BD_ADDR address);
DWORD MsCheckDeviceRemembered(const BD_ADDR address);

// Called per device until it returns 0; name in UTF-8.
using tMS_ENUM_DEVICE_CB = int (*)(void* context, const BD_ADDR address, const DEV_CLASS devClass,
                                   const char* name);
void MsEnumRememberedDevices(tMS_ENUM_DEVICE_CB callback, void* context);
void MsEnumPairedDevices(tMS_ENUM_DEVICE_CB callback, void* context);

bool MsEnumInstalledServices(const BD_ADDR address, GUID* services, DWORD* count);
DWORD MsGetInstalledServiceFlags(const BD_ADDR address, const GUID* guid1, const GUID* guid2, const GUID* guid3);
BOOL MsRemoveDevice(const BD_ADDR address);
BOOL MsIsVersionAvailable(UINT8 major, UINT8 minor);
// name receives up to 248 bytes of UTF-8, zero-terminated.
BOOL MsLookupDeviceNameAndClass(const BD_ADDR address, DEV_CLASS devClass, char* name);

// The Windows-stack service table (built once from the configured services).
BOOL MsIsServiceEnabled(const GUID& service, const char* name);
// For the start-up code and tests: one entry of the table (at most 32 are kept).
void MsAddServiceTableEntry(const GUID& service, const std::string& name, DWORD doNotUseMicrosoftDevice);
void MsClearServiceTable();

// Registers the window for the device-change events of the first radio. The radio's handle goes
// to *radio, or is closed when radio is null. Null when not available or no radio.
HDEVNOTIFY MsRegisterRadioNotification(HWND window, HDEVNOTIFY* notification, HANDLE* radio);
// Unregisters; closes the radio handle unless it is INVALID_HANDLE_VALUE.
void MsUnregisterRadioNotification(HDEVNOTIFY notification, HANDLE radio);

// ---- Inquiry through the name service ---------------------------------------------------------

struct tMS_INQ_PARMS {
  UINT8 mode = 0;
  UINT8 duration = 0;  // in units of 1.28 s
  UINT8 maxResponses = 0;
  UINT8 filterType = 0;
};

struct tMS_INQ_CMPL {
  UINT16 status = 0;
  UINT8 numResponses = 0;  // devices that answered with a name
};

// Where inquiry results and completion go: the device manager installs its inquiry-database
// callback path and the stored inquiry-complete callback. record is the inquiry database record
// (0: argument byte; 1: BD_ADDR; 7: DEV_CLASS; 10: name state; 11: name length; 12: name).
using tMS_INQ_DB_SINK = void (*)(const UINT8* record, UINT32 length);
using tMS_INQ_CMPL_SINK = void (*)(const tMS_INQ_CMPL& complete);
void MsSetInquirySinks(tMS_INQ_DB_SINK database, tMS_INQ_CMPL_SINK complete);

// One walk; returns the number of devices found without a name.
int MsInquiry(const tMS_INQ_PARMS* parameters, BOOL cachedOnly, tMS_INQ_CMPL* complete);
// The inquiry thread's body (BTM_StartInquiry starts it in Windows-stack mode).
DWORD MsInquiryThread(const tMS_INQ_PARMS& parameters);
// For tests: the walk that MsInquiryThread runs (null: MsInquiry).
using tMS_INQUIRY_WALK = int (*)(const tMS_INQ_PARMS* parameters, BOOL cachedOnly, tMS_INQ_CMPL* complete);
void MsSetInquiryWalkForTesting(tMS_INQUIRY_WALK walk);
// Starts MsInquiryThread on a thread of its own; false when the thread cannot be made.
bool MsStartInquiryThread(const tMS_INQ_PARMS& parameters);
// One cached-only walk reported to the inquiry database.
void MsReportCachedDevices();
// BTM_CancelInquiry's half on this side.
void MsCancelInquiry();
bool MsInquiryCancelled();

// ---- Device-change events ---------------------------------------------------------------------

using tMS_HCI_CB = void (*)(UINT8 connected, const BD_ADDR address, const DEV_CLASS devClass, const char* name);
using tMS_INQ_FEEDER = BOOL (*)(UINT8 inRange, const BD_ADDR address, const DEV_CLASS devClass, const char* name);
using tMS_TRACE_PRINTER = void (*)(const char* text);
using tMS_AUTH_CB = void (*)(const BD_ADDR address, const DEV_CLASS devClass, int paired, int incomingL2cap);
using tMS_REMEMBERED_CB = void (*)(const BD_ADDR address, const DEV_CLASS devClass, int remembered);
using tMS_NAME_CB = void (*)(const BD_ADDR address, const char* name);

// 0 when the message was not for it, else 1.
int MsDeviceNotification(HWND window, WPARAM wParam, LPARAM lParam, tMS_HCI_CB hci, tMS_INQ_FEEDER feeder,
                         tMS_TRACE_PRINTER printer, tMS_AUTH_CB authentication, tMS_REMEMBERED_CB remembered,
                         tMS_NAME_CB nameCallback);

// Called for an incoming RFCOMM channel from a peer in Windows-stack mode; set by the socket layer.
using tMS_SOCKET_SECURITY_HOOK = void (*)(const BD_ADDR address);
void MsSetSocketSecurityHook(tMS_SOCKET_SECURITY_HOOK hook);

// ---- Byte orders ------------------------------------------------------------------------------

// BD_ADDR (most significant first) <-> Windows address (8 bytes, least significant first).
void BdAddrToMs(const BD_ADDR address, UINT8 out[8]);
void MsToBdAddr(const UINT8 windowsAddress[8], BD_ADDR out);
std::uint64_t BdAddrToMsValue(const BD_ADDR address);
void MsValueToBdAddr(std::uint64_t value, BD_ADDR out);
// DEV_CLASS <-> the Windows 32-bit class of device.
DWORD DevClassToMs(const DEV_CLASS devClass);
void MsToDevClass(DWORD classOfDevice, DEV_CLASS out);

// For tests: back to the state of a new process (mode flags, cancel flag, sinks, last peer).
void MsResetForTesting();

}  // namespace tarnwell
