#include "platform/crypt/sealing_container.h"

#include <algorithm>
#include <vector>

#include "platform/registry/scoped_key.h"

namespace platform::crypt {

namespace {

constexpr const char* kInstallKey = "Software\\Corvane\\Install";
constexpr const char* kNameValue = "KeyContainerName";
constexpr DWORD kNameCapacity = 260;  // with the terminator

}  // namespace

std::string SealingContainerName() {
  registry::ScopedKey install;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_QUERY_VALUE, install.out()) != ERROR_SUCCESS)
    return kDefaultKeyContainerName;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExA(install.get(), kNameValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size > kNameCapacity)
    return kDefaultKeyContainerName;
  std::vector<BYTE> data(kNameCapacity, 0);
  size = kNameCapacity;
  if (RegQueryValueExA(install.get(), kNameValue, nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return kDefaultKeyContainerName;
  const auto end = std::find(data.begin(), data.begin() + size, BYTE{0});
  // A text filling the whole room leaves none for its terminator.
  if (end == data.begin() + size && size == kNameCapacity) return kDefaultKeyContainerName;
  std::string name(data.begin(), end);
  return name.empty() ? std::string(kDefaultKeyContainerName) : name;
}

BOOL AcquireSealingContainer(HCRYPTPROV* prov, DWORD flags) {
  const std::string name = SealingContainerName();
  return CryptAcquireContextA(prov, name.c_str(), MS_DEF_PROV_A, PROV_RSA_FULL, flags);
}

}  // namespace platform::crypt
