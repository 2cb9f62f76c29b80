/*
 * Reads the container name from the registry and opens that container with the default RSA
 * provider. The name is looked up anew on each acquire, so a changed setting counts from the next
 * call. A failed lookup is not reported: the built-in name stands in for it.
 */
#include "platform/crypt/sealing_container.h"

#include <algorithm>
#include <vector>

#include "platform/registry/scoped_key.h"

namespace platform::crypt {

namespace {

constexpr DWORD kNameCapacity = 260;  // with the terminator

}  // namespace

std::string SealingContainerName(const SealingContainerSetting& setting) {
  // Copied before any registry call, so defaultName must not be null even when the setting holds a
  // name.
  const std::string builtIn = setting.defaultName;
  registry::ScopedKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, setting.key, 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) return builtIn;
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExA(key.get(), setting.value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size > kNameCapacity)
    return builtIn;
  std::vector<BYTE> data(kNameCapacity, 0);
  size = kNameCapacity;
  // The value may change between the two queries, so its type is checked again, and one grown past
  // 260 bytes fails here.
  if (RegQueryValueExA(key.get(), setting.value, nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return builtIn;
  const auto end = std::find(data.begin(), data.begin() + size, BYTE{0});
  // A text filling the whole room leaves none for its terminator.
  if (end == data.begin() + size && size == kNameCapacity) return builtIn;
  std::string name(data.begin(), end);
  return name.empty() ? builtIn : name;
}

BOOL AcquireSealingContainer(const SealingContainerSetting& setting, HCRYPTPROV* prov, DWORD flags) {
  const std::string name = SealingContainerName(setting);
  return CryptAcquireContextA(prov, name.c_str(), MS_DEF_PROV_A, PROV_RSA_FULL, flags);
}

}  // namespace platform::crypt
