#include "platform/radio/host/registry_link_key_store.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/crypt/crypt.h"
#include "platform/crypt/protected_value.h"
#include "platform/crypt/sealing_container.h"
#include "platform/crypt/secret_bytes.h"
#include "platform/registry/registry.h"

namespace platform::radio {

namespace {

constexpr const char* kLinkKeysPath = "Software\\Corvane\\BTConfig\\LinkKeys";
constexpr const char* kDevicesPath = "Software\\Corvane\\BTConfig\\Devices";
constexpr const char* kValueName = "LinkKey";
// The container the configuration seals its values with, as its installation record names it.
constexpr crypt::SealingContainerSetting kContainer{"Software\\Corvane\\Install", "KeyContainerName",
                                                    "Grybbmb Pajfoeswr Nsz Zykhozcwp Grff"};

std::string KeyName(const BdAddr& addr) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", addr.bytes[0], addr.bytes[1], addr.bytes[2],
                addr.bytes[3], addr.bytes[4], addr.bytes[5]);
  return text;
}

class Key {
 public:
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  bool Open(const std::string& path, REGSAM access) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key_) == ERROR_SUCCESS;
  }
  bool Create(const std::string& path) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &key_, nullptr) == ERROR_SUCCESS;
  }
  std::optional<std::vector<BYTE>> Binary(const char* name) const {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY)
      return std::nullopt;
    std::vector<BYTE> data(size);
    if (RegQueryValueExA(key_, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    return data;
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The machine container's key-exchange key; made when create is set and it is missing.
class ExchangeKey {
 public:
  explicit ExchangeKey(bool create) {
    const DWORD flags = CRYPT_MACHINE_KEYSET;
    if (!crypt::AcquireSealingContainer(kContainer, &prov_, flags)) {
      if (!create || GetLastError() != CryptErrorCode(NTE_BAD_KEYSET) ||
          !crypt::AcquireSealingContainer(kContainer, &prov_, flags | CRYPT_NEWKEYSET)) {
        prov_ = 0;
        return;
      }
    }
    if (!CryptGetUserKey(prov_, AT_KEYEXCHANGE, &key_)) {
      key_ = 0;
      if (create && GetLastError() == CryptErrorCode(NTE_NO_KEY) &&
          !CryptGenKey(prov_, AT_KEYEXCHANGE, 0, &key_))
        key_ = 0;
    }
  }
  ~ExchangeKey() {
    if (key_) CryptDestroyKey(key_);
    if (prov_) CryptReleaseContext(prov_, 0);
  }
  HCRYPTKEY get() const { return key_; }

 private:
  HCRYPTPROV prov_ = 0;
  HCRYPTKEY key_ = 0;
};

std::optional<LinkKey> OpenSealed(const Key& key) {
  auto sealed = key.Binary(kValueName);
  if (!sealed) return std::nullopt;
  ExchangeKey exchange(false);
  if (!exchange.get()) return std::nullopt;
  DWORD type = REG_NONE;
  std::vector<BYTE> plain;
  if (crypt::OpenProtectedValue(exchange.get(), kValueName, *sealed, type, plain) != ERROR_SUCCESS) return std::nullopt;
  std::optional<LinkKey> out;
  if (plain.size() == 16) {
    LinkKey k;
    std::copy(plain.begin(), plain.end(), k.begin());
    out = k;
  }
  crypt::Wipe(plain.data(), plain.size());
  return out;
}

std::string EntryPath(const BdAddr& radio, const BdAddr& device) {
  return std::string(kLinkKeysPath) + "\\" + KeyName(device) + "\\" + KeyName(radio);
}

}  // namespace

std::optional<LinkKey> RegistryLinkKeyStore::Find(const BdAddr& radio, const BdAddr& device) {
  {
    Key entry;
    if (entry.Open(EntryPath(radio, device), KEY_READ))
      if (auto key = OpenSealed(entry)) return key;
  }
  Key record;
  if (record.Open(std::string(kDevicesPath) + "\\" + KeyName(device), KEY_READ)) return OpenSealed(record);
  return std::nullopt;
}

bool RegistryLinkKeyStore::Store(const BdAddr& radio, const BdAddr& device, const LinkKey& key) {
  ExchangeKey exchange(true);
  if (!exchange.get()) return false;
  std::vector<BYTE> sealed;
  if (crypt::SealProtectedValue(exchange.get(), kValueName, REG_BINARY, key, sealed) != ERROR_SUCCESS) return false;
  Key entry;
  if (!entry.Create(EntryPath(radio, device))) return false;
  return RegSetValueExA(entry.get(), kValueName, 0, REG_BINARY, sealed.data(), static_cast<DWORD>(sealed.size())) ==
         ERROR_SUCCESS;
}

void RegistryLinkKeyStore::Remove(const BdAddr& radio, const BdAddr& device) {
  Key deviceKey;
  if (deviceKey.Open(std::string(kLinkKeysPath) + "\\" + KeyName(device), KEY_ALL_ACCESS))
    RegDeleteTreeA(deviceKey.get(), KeyName(radio).c_str());
  // A key kept with the device's record would answer for the pairing still.
  Key record;
  if (record.Open(std::string(kDevicesPath) + "\\" + KeyName(device), KEY_ALL_ACCESS))
    RegDeleteValueA(record.get(), kValueName);
}

}  // namespace platform::radio
