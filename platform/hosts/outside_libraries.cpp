/*
 * Answers the outside libraries' exports from this process's own device list, registry and Windows
 * radio support, and keeps a text list of the calls. RegisterOutsideLibraries publishes the
 * functions by library and export name; callers reach them through LoadLibrary and GetProcAddress,
 * so the signatures have to agree with the function types in outside_exports.h, which the compiler
 * does not check across that lookup. The Tavish and Ploverin functions defined here only record
 * the call and report success.
 */
#include "platform/hosts/outside_libraries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/base/bytes.h"
#include "platform/devices/ports.h"
#include "platform/hosts/ferrow_api.h"
#include "platform/hosts/ferrow_store.h"
#include "platform/hosts/outside_exports.h"
#include "platform/kernel/libraries.h"
#include "platform/kernel/resources.h"
#include "platform/radio/winradio/service_install.h"

namespace platform::hosts {

namespace {

using platform::devices::DeviceAddress;

struct Calls {
  std::mutex lock;
  std::vector<std::string> lines;
};

// The list is allocated once, on first use, and never freed, so a call made during static
// destruction at exit still finds it.
Calls& C() {
  static Calls* calls = new Calls;  // lives for the process
  return *calls;
}

void Note(const std::string& line) {
  Calls& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  c.lines.push_back(line);
}

std::string Hex(const BYTE* data, std::size_t size) {
  std::string text;
  char byte[4];
  for (std::size_t i = 0; i < size; ++i) {
    // The leading zero is kept, so 0x0A gives "0a" and a six-byte address has twelve digits.
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    text += byte;
  }
  return text;
}

// Fills records of 520 bytes of text and a port number; *count in is the capacity, out the number
// written.
template <class Item>
DWORD FillRecords(const std::vector<Item>& items, BYTE* records, DWORD* count) {
  if (!records || !count) return ERROR_INVALID_PARAMETER;
  // A short array is no error: three ports with room for one give one record, *count 1 and the
  // result 0.
  const DWORD n = std::min<DWORD>(*count, static_cast<DWORD>(items.size()));
  for (DWORD i = 0; i < n; ++i) {
    BYTE* record = records + i * kPortRecordSize;
    // Clearing the record first and copying at most 519 bytes leaves a NUL at the end of the text,
    // even for a longer name.
    std::memset(record, 0, kPortRecordSize);
    const std::string& text = items[i].text;
    std::memcpy(record, text.data(), std::min<std::size_t>(text.size(), kPortRecordTextSize - 1));
    platform::bytes::StoreU32Le(record + kPortRecordTextSize, static_cast<std::uint32_t>(items[i].port));
  }
  *count = n;
  return 0;
}

struct Record {
  std::string text;
  int port;
};

DWORD Hask_GetPorts(BYTE* records, DWORD* count) {
  Note("Hask_GetPorts");
  std::vector<Record> ports;
  for (int n : platform::devices::ComPortNumbers()) {
    auto device = platform::devices::ReadDevice(platform::devices::PortInstance(n));
    // Ports of other drivers and private ports are listed here too; Marlow_EnumInstalledPorts is
    // the one that filters them out.
    if (device && device->present) ports.push_back({device->friendlyName, n});
  }
  return FillRecords(ports, records, count);
}

DWORD Hask_GetModems(BYTE* records, DWORD* count) {
  Note("Hask_GetModems");
  std::vector<Record> modems;
  for (const auto& modem : platform::devices::Modems()) modems.push_back({modem.description, modem.port});
  return FillRecords(modems, records, count);
}

DWORD Hask_RemoveHIDbyBdAddr(const BYTE* address, DWORD* result) {
  if (!address) return ERROR_INVALID_PARAMETER;
  // Recorded only after the null check, because Hex reads six bytes from the address.
  Note("Hask_RemoveHIDbyBdAddr(" + Hex(address, 6) + ")");
  DeviceAddress a;
  std::copy(address, address + 6, a.begin());
  LONG status = platform::devices::RemoveHidDevice(a);
  if (result) *result = static_cast<DWORD>(status);
  return static_cast<DWORD>(status);
}

BOOL Marlow_EnumInstalledPorts(DWORD* table, DWORD count) {
  Note("Marlow_EnumInstalledPorts(" + std::to_string(count) + ")");
  if (!table) return FALSE;
  for (int n : platform::devices::ComPortNumbers()) {
    // The table is indexed by port number, so 127 entries reach up to COM126; higher numbers are
    // skipped, not reported as an error.
    if (static_cast<DWORD>(n) >= count) continue;
    auto device = platform::devices::ReadDevice(platform::devices::PortInstance(n));
    // The present device holding the number must be the radio's own: a COM1 of another driver has
    // a different instance and is left out.
    if (!device || !device->present || device->instanceId != platform::devices::DuridododPortInstance(n)) continue;
    // A port whose private setting cannot be read counts as free.
    if (platform::devices::IsPortPrivate(n).value_or(false)) continue;
    // Only ones are written, so the caller has to clear the table beforehand.
    table[n] = 1;
  }
  return TRUE;
}

BOOL Marlow_IsDeviceInstalled(LPCSTR deviceId) {
  Note(std::string("Marlow_IsDeviceInstalled(") + (deviceId ? deviceId : "") + ")");
  return deviceId && platform::devices::IsDeviceInstalled(deviceId) ? TRUE : FALSE;
}

DWORD Marlow_EnumInstalledHid(MarlowHidCallback callback, void* context) {
  Note("Marlow_EnumInstalledHid");
  if (!callback) return ERROR_INVALID_PARAMETER;
  for (const auto& address : platform::devices::HidDevices()) {
    // The record exists for one step of the loop only, so the callback has to copy what it wants
    // to keep.
    BYTE record[kHidRecordSize] = {};
    std::copy(address.begin(), address.end(), record);
    if (!callback(record, context)) return ERROR_CANCELLED;
  }
  return ERROR_SUCCESS;
}

DWORD Tavish_ConfigureServices(DWORD reserved) {
  Note("Tavish_ConfigureServices(" + std::to_string(reserved) + ")");
  return 0;
}

DWORD SENDTO_DeleteUselessLinks(DWORD a, DWORD b) {
  Note("SENDTO_DeleteUselessLinks(" + std::to_string(a) + "," + std::to_string(b) + ")");
  return 0;
}

DWORD DuridododUpdateSendTo() {
  Note("DuridododUpdateSendTo");
  return 0;
}

DWORD SENDTO_IE_Install() {
  Note("SENDTO_IE_Install");
  return 0;
}

DWORD SENDTO_NOTES_Install() {
  Note("SENDTO_NOTES_Install");
  return 0;
}

// Ostrey installs what the device offers through the Windows radio stack (nothing, and an error,
// when the device cannot be asked or there is no such stack).
DWORD Ostrey_EnableAllServicesOfDevice(DWORD low, DWORD high, OstreyTrace trace) {
  char text[64];
  std::snprintf(text, sizeof text, "Ostrey_EnableAllServicesOfDevice(%04x%08x)", high, low);
  Note(text);
  // Widening high to 64 bits before the shift keeps its bits: high 0x1122 and low 0x33445566 make
  // 0x112233445566. Anything above the lower 16 bits of high is dropped, as an address has 48
  // bits.
  const auto address = platform::radio::BdAddr::FromValue((std::uint64_t{high & 0xFFFF} << 32) | low);
  if (platform::radio::winradio::InstallOfferedServices(address) != ERROR_SUCCESS) {
    if (trace) trace("Ostrey: the device could not be asked for its services");
    return ERROR_DEV_NOT_EXIST;
  }
  if (trace) trace("Ostrey: services of the device enabled");
  return 0;
}

DWORD Ostrey_MsSdpInstall(const BYTE* deviceInfo, OstreyTrace trace) {
  // The null check stands first so that the size word, which identifies the record, is not read
  // through a null pointer.
  if (!deviceInfo || platform::bytes::LoadU32Le(deviceInfo) != kWindowsDeviceInfoSize) {
    Note("Ostrey_MsSdpInstall(bad record)");
    return ERROR_INVALID_PARAMETER;
  }
  // The address starts at offset 8 and is recorded in memory order, least significant byte first,
  // so 0x112233445566 is noted as 665544332211, where Ostrey_EnableAllServicesOfDevice notes
  // 112233445566. The loop below starts at the last byte to get the number back.
  Note("Ostrey_MsSdpInstall(" + Hex(deviceInfo + 8, 6) + ")");
  std::uint64_t value = 0;
  for (int i = 5; i >= 0; --i) value = (value << 8) | deviceInfo[8 + i];  // Windows order
  if (platform::radio::winradio::InstallOfferedServices(platform::radio::BdAddr::FromValue(value)) !=
      ERROR_SUCCESS) {
    if (trace) trace("Ostrey: the device could not be asked for its services");
    return ERROR_DEV_NOT_EXIST;
  }
  if (trace) trace("Ostrey: services of the paired device installed");
  return 0;
}

HRESULT DllRegisterServer() {
  Note("Orlap:DllRegisterServer");
  const char* wizard = "Orlap.dll";
  const DWORD status = SHSetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows CE Services\\AutoStartOnConnect",
                     "ZYN Setup Wizard", REG_SZ, wizard, static_cast<DWORD>(std::strlen(wizard) + 1));
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

BOOL IsBtAudioDevicePresent(int kind) {
  Note("IsBtAudioDevicePresent(" + std::to_string(kind) + ")");
  // kind indexes the two ids below, so other values have to end here.
  if (kind != 0 && kind != 1) return FALSE;
  static const char* const kIds[] = {"{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\\BTAUDIO",
                                     "{95C7A0A0-3094-11D7-A202-00508B9D7D5A}\\ZYNAUDIO"};
  return platform::devices::IsDeviceInstalled(kIds[kind]) ? TRUE : FALSE;
}

// Both languages carry the same ids, so a caller loads by id whatever the user's language; 2029
// keeps its %s in both for the inserted name.
void RegisterQuorrelStrings() {
  constexpr WORD kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  constexpr WORD kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT);
  platform::kernel::RegisterStrings("Quorrel.dll", kEnglish,
                                    {{9239, u"Duridodod Exchange Folder"},
                                     {2357, u"Duridodod"},
                                     {2029, u"%s is connected. Suspending the computer ends the connection. Continue?"},
                                     {2000, u"Duridodod"},
                                     {12790, u"Duridodod Phonebook Service"}});
  platform::kernel::RegisterStrings("Quorrel.dll", kGerman,
                                    {{9239, u"Duridodod-Austauschordner"},
                                     {2357, u"Duridodod-Programme"},
                                     {2029, u"%s ist verbunden. Der Ruhezustand beendet die Verbindung. Fortfahren?"},
                                     {2000, u"Duridodod"},
                                     {12790, u"Duridodod-Telefonbuchdienst"}});
}

}  // namespace

void RegisterOutsideLibraries() {
  using platform::kernel::Export;
  using platform::kernel::RegisterLibrary;
  RegisterLibrary("Quorrel.dll", {});
  RegisterQuorrelStrings();
  RegisterLibrary("Hask.dll", {Export("Hask_GetPorts", &Hask_GetPorts), Export("Hask_GetModems", &Hask_GetModems),
                               Export("Hask_RemoveHIDbyBdAddr", &Hask_RemoveHIDbyBdAddr)});
  RegisterLibrary("Marlow.dll", {Export("Marlow_EnumInstalledPorts", &Marlow_EnumInstalledPorts),
                                 Export("Marlow_IsDeviceInstalled", &Marlow_IsDeviceInstalled),
                                 Export("Marlow_EnumInstalledHid", &Marlow_EnumInstalledHid)});
  RegisterLibrary("Tavish.dll", {Export("Tavish_ConfigureServices", &Tavish_ConfigureServices)});
  RegisterLibrary("Ploverin.dll", {Export("SENDTO_DeleteUselessLinks", &SENDTO_DeleteUselessLinks),
                                   Export("DuridododUpdateSendTo", &DuridododUpdateSendTo),
                                   Export("SENDTO_CovertContact2VcfFile", &SENDTO_CovertContact2VcfFile)});
  RegisterLibrary("Ploverin_ie.dll", {Export("SENDTO_IE_Install", &SENDTO_IE_Install)});
  RegisterLibrary("Ploverin_notes.dll", {Export("SENDTO_NOTES_Install", &SENDTO_NOTES_Install)});
  RegisterLibrary("Ostrey.dll", {Export("Ostrey_EnableAllServicesOfDevice", &Ostrey_EnableAllServicesOfDevice),
                                 Export("Ostrey_MsSdpInstall", &Ostrey_MsSdpInstall)});
  RegisterLibrary("Orlap.dll", {Export("DllRegisterServer", &DllRegisterServer)});
  RegisterLibrary("Grelling.dll", {Export("IsBtAudioDevicePresent", &IsBtAudioDevicePresent)});
  RegisterFerrowLibrary();
  // Crosk.dll starts absent, and registering again undoes a version set earlier.
  SetCroskVersion(std::nullopt);
}

void SetCroskVersion(std::optional<std::uint64_t> fileVersion) {
  using namespace platform::kernel;
  // Registered only when unknown, so the function also works before RegisterOutsideLibraries, and
  // repeated calls do not register the library twice.
  if (!RegisteredModule("Crosk.dll")) RegisterLibrary("Crosk.dll", {});
  if (fileVersion) SetLibraryVersion("Crosk.dll", *fileVersion);
  else ClearLibraryVersion("Crosk.dll");
  // The version is set or removed before the presence changes, so the library does not become
  // loadable ahead of its version.
  SetLibraryPresent("Crosk.dll", fileVersion.has_value());
}

// Returns a copy made under the lock, so later calls do not change a list the test already holds.
std::vector<std::string> OutsideCalls() {
  Calls& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.lines;
}

void ClearOutsideCalls() {
  Calls& c = C();
  std::lock_guard<std::mutex> guard(c.lock);
  c.lines.clear();
}

}  // namespace platform::hosts
