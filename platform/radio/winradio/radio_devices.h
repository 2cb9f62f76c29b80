// What the Windows radio stack knows of the machine's radio and of other devices, over the
// machine's radio service: the service connection, and the device records (name and class of
// every device seen by an inquiry, kept in the registry under
// "Software\Platform\Radio\WindowsDevices\<address>", so that every process of the machine sees
// one cache). A device is authenticated when the radio service holds a link key for it, and
// remembered when it is authenticated or was marked remembered. Windows knows every device it is
// connected to: a device with a link up is known from the link even when nothing is stored of it,
// and a process that hears the radio's events stores a device when its link comes up
// (radio_notifications), so that it stays known after the link's end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/radio/air/bd_addr.h"
#include "platform/radio/service/radio_client.h"

namespace platform::radio::winradio {

inline constexpr const char* kWindowsDevicesKey = "Software\\Platform\\Radio\\WindowsDevices";

// The process's connection to the machine's radio service, opened on first use; null (with
// ERROR_DEV_NOT_EXIST) when the service cannot be reached. Dropped when the machine root changes.
// Each caller holds its own reference, so a connection dropped on one thread stays whole for the
// calls that other threads (the notification listener) are making on it.
std::shared_ptr<service::RadioClient> Radio();
// Drops the process's reference, so that the next call opens a new connection (a service that went
// away); the old one closes when its last caller is done with it.
void DropRadio();

struct DeviceRecord {
  BdAddr address;
  std::uint32_t classOfDevice = 0;
  std::string name;  // UTF-8, empty when never read
  bool remembered = false;
  bool authenticated = false;
  bool connected = false;
};

// The device's registry key below HKEY_LOCAL_MACHINE.
std::string DeviceKey(const BdAddr& address);

// The device's stored name (UTF-8), empty when none; radio-service free, for other programs of the
// machine.
std::string StoredDeviceName(const BdAddr& address);
// The addresses of every device record.
std::vector<BdAddr> StoredDevices();

// Enters what an inquiry or a name request found (an empty name keeps the stored one).
void StoreDevice(const BdAddr& address, std::uint32_t classOfDevice, const std::string& name);
void SetRemembered(const BdAddr& address, bool remembered);
// Every device of the cache, with the flags of the moment; radio is the local address.
std::vector<DeviceRecord> CachedDevices(const BdAddr& radio);
std::optional<DeviceRecord> FindDevice(const BdAddr& radio, const BdAddr& address);
// Forgets the device and its link key. False when it was not known.
bool ForgetDevice(const BdAddr& radio, const BdAddr& address);

}  // namespace platform::radio::winradio
