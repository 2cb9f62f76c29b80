/*
 * Device records are put together on each call from three sources: registry values under the
 * device's key, the links the radio service reports, and the stored link keys. Writers touch the
 * registry, while the process itself keeps only the service connection, shared under a lock,
 * opened on demand and given up by DropRadio or a change of machine root. When the service cannot
 * be reached, stored devices can still be read and merely show as not connected.
 */
#include "platform/radio/winradio/radio_devices.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/base/machine.h"
#include "platform/radio/host/registry_link_key_store.h"
#include "platform/registry/registry.h"

namespace platform::radio::winradio {
namespace {

// The process's connection and its lock. The holder is a static of its own, destroyed at exit;
// a machine root put back after that (a test's static machine) runs the root-change hook, which
// must then find the holder gone instead of reading freed members.
constinit std::atomic<bool> g_holderGone{false};

// The destructor body runs before the members are destroyed, so the flag is already set when the
// lock and the client go.
struct ClientHolder {
  std::mutex lock;
  std::shared_ptr<service::RadioClient> client;
  ~ClientHolder() { g_holderGone = true; }
};

// Null once the holder has been destroyed at exit, so callers must test the result before taking
// the lock.
ClientHolder* Holder() {
  static ClientHolder holder;
  return g_holderGone ? nullptr : &holder;
}

// Returns a value only so that a static local in Radio can call it, which registers the hook once
// however many threads arrive.
bool HookRegistered() {
  RegisterMachineResetHook([] { DropRadio(); });
  return true;
}

constexpr const char* kNameValue = "Name";
constexpr const char* kClassValue = "ClassOfDevice";
constexpr const char* kRememberedValue = "Remembered";

// A missing value, another type or data longer than four bytes all read as 0, so callers cannot
// tell these from a stored 0.
DWORD ReadDword(HKEY key, const char* name) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return 0;
  return value;
}

void WriteDword(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Asks for the size first, then for the bytes. The value is binary and its length alone bounds the
// name, with no terminator expected. If it grows between the two calls, the second fails and the
// name reads as empty.
std::string ReadName(HKEY key) {
  DWORD size = 0, type = 0;
  if (RegQueryValueExA(key, kNameValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY)
    return {};
  std::string name(size, '\0');
  if (RegQueryValueExA(key, kNameValue, nullptr, &type, reinterpret_cast<BYTE*>(name.data()), &size) !=
      ERROR_SUCCESS)
    return {};
  name.resize(size);
  return name;
}

bool Connected(const std::vector<service::LinkSummary>& links, const BdAddr& address) {
  for (const auto& link : links)
    if (link.peer == address) return true;
  return false;
}

// The device's record: a stored one, or for a device with a link up and nothing stored, the one
// Windows makes from the link itself (no class or name yet).
std::optional<DeviceRecord> ReadRecord(const BdAddr& radio, const BdAddr& address,
                                       const std::vector<service::LinkSummary>& links) {
  DeviceRecord record;
  record.address = address;
  // Set before the key is opened, because a device without a key counts as known only if it has a
  // link.
  record.connected = Connected(links, address);
  bool rememberedValue = false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceKey(address).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    record.classOfDevice = ReadDword(key, kClassValue);
    record.name = ReadName(key);
    rememberedValue = ReadDword(key, kRememberedValue) != 0;
    RegCloseKey(key);
  } else if (!record.connected) {
    return std::nullopt;
  }
  // Link keys belong to a pair of local radio and peer, so the same device may be authenticated
  // for one radio and not for another.
  record.authenticated = RegistryLinkKeyStore().Find(radio, address).has_value();
  record.remembered = record.authenticated || rememberedValue;
  return record;
}

// An unreachable service gives an empty list, not an error.
std::vector<service::LinkSummary> CurrentLinks() {
  std::vector<service::LinkSummary> links;
  if (const auto radio = Radio()) radio->Links(&links);
  return links;
}

}  // namespace

// Writes each byte as two lower-case digits, the high half first: 0xAF becomes "af" and 0x0A
// becomes "0a". StoredDevices parses these key names back into addresses.
std::string DeviceKey(const BdAddr& address) {
  std::string hex;
  static const char digits[] = "0123456789abcdef";
  for (auto b : address.bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return std::string(kWindowsDevicesKey) + "\\" + hex;
}

std::string StoredDeviceName(const BdAddr& address) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceKey(address).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::string name = ReadName(key);
  RegCloseKey(key);
  return name;
}

std::vector<BdAddr> StoredDevices() {
  std::vector<BdAddr> addresses;
  HKEY root = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kWindowsDevicesKey, 0, KEY_READ, &root) != ERROR_SUCCESS) return addresses;
  for (DWORD index = 0;; ++index) {
    char name[64];
    // Reset on each pass, since the call replaces it with the length of the name found.
    DWORD size = sizeof name;
    if (RegEnumKeyExA(root, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Subkeys whose names are not addresses are passed over.
    if (auto address = BdAddr::Parse(std::string_view(name, size))) addresses.push_back(*address);
  }
  RegCloseKey(root);
  return addresses;
}

std::shared_ptr<service::RadioClient> Radio() {
  static const bool hooked = HookRegistered();
  (void)hooked;
  auto* holder = Holder();
  if (!holder) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return nullptr;
  }
  // Held while opening too, so that threads arriving together share one connection. A failed open
  // leaves the client null, and the next call tries again.
  std::lock_guard lock(holder->lock);
  auto& client = holder->client;
  if (!client) {
    std::string error;
    client = service::RadioClient::Open(MachineRoot(), &error);
    if (!client) SetLastError(ERROR_DEV_NOT_EXIST);
  }
  return client;
}

void DropRadio() {
  auto* holder = Holder();
  if (!holder) return;
  // Declared before the guard and so destroyed after it: if this is the last reference, the
  // connection closes with the lock already released.
  std::shared_ptr<service::RadioClient> old;
  std::lock_guard lock(holder->lock);
  old = std::move(holder->client);
}

// A zero class or an empty name leaves the stored value alone. The key is created even when both
// are missing, which by itself makes the device known.
void StoreDevice(const BdAddr& address, std::uint32_t classOfDevice, const std::string& name) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, DeviceKey(address).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  if (classOfDevice != 0) WriteDword(key, kClassValue, classOfDevice);
  if (!name.empty())
    RegSetValueExA(key, kNameValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(name.data()),
                   static_cast<DWORD>(name.size()));
  RegCloseKey(key);
}

// Creates the key if there is none, so even clearing the mark leaves a record of the device.
void SetRemembered(const BdAddr& address, bool remembered) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, DeviceKey(address).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  WriteDword(key, kRememberedValue, remembered ? 1 : 0);
  RegCloseKey(key);
}

// Stored devices come first, then linked ones that are not stored: with A and B stored and links
// to B and C, the result is A, B, C. The links are read once, so all records are judged by the
// same list.
std::vector<DeviceRecord> CachedDevices(const BdAddr& radio) {
  std::vector<DeviceRecord> records;
  auto addresses = StoredDevices();
  const auto links = CurrentLinks();
  for (const auto& link : links)
    if (std::find(addresses.begin(), addresses.end(), link.peer) == addresses.end()) addresses.push_back(link.peer);
  for (const BdAddr& address : addresses)
    if (auto record = ReadRecord(radio, address, links)) records.push_back(std::move(*record));
  return records;
}

std::optional<DeviceRecord> FindDevice(const BdAddr& radio, const BdAddr& address) {
  return ReadRecord(radio, address, CurrentLinks());
}

// The result tells only whether a registry record was deleted: a device known just from its link
// gives false, yet its pairing is still removed. The link key is taken out of the store here as
// well, so this happens even when no service answers.
bool ForgetDevice(const BdAddr& radio, const BdAddr& address) {
  const bool known = RegDeleteTreeA(HKEY_LOCAL_MACHINE, DeviceKey(address).c_str()) == ERROR_SUCCESS;
  if (const auto client = Radio()) client->Unpair(address);
  RegistryLinkKeyStore().Remove(radio, address);
  return known;
}

}  // namespace platform::radio::winradio
