#include "tarnwell/config/registry_copy.h"

#include <algorithm>
#include <vector>

#include "tarnwell/config/cfg_registry.h"

namespace tarnwell {

namespace {

// Buffers sized from what the key reports, grown when a value changes meanwhile.
struct KeySizes {
  DWORD subkeyName = 0;
  DWORD valueName = 0;
  DWORD valueData = 0;
};

KeySizes SizesOf(HKEY key) {
  KeySizes sizes;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, &sizes.subkeyName, nullptr, nullptr, &sizes.valueName,
                   &sizes.valueData, nullptr, nullptr);
  return sizes;
}

}  // namespace

void BtCopyRegistryValues(HKEY source, HKEY destination) {
  const KeySizes sizes = SizesOf(source);
  // A name of the A form may take two bytes per character in a double-byte code page.
  std::vector<char> name(std::max<DWORD>(2 * sizes.valueName + 2, 260));
  std::vector<BYTE> data(std::max<DWORD>(sizes.valueData, 1));
  for (DWORD index = 0;;) {
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    const LONG status = RegEnumValueA(source, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
    if (status == ERROR_MORE_DATA && name.size() < (1u << 16)) {
      // Grown meanwhile: ask again for the same value with larger buffers.
      name.resize(name.size() * 2);
      data.resize(std::max<std::size_t>(data.size() * 2, dataSize));
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    RegSetValueExA(destination, name.data(), 0, type, data.data(), dataSize);
    ++index;
  }
}

void BtCopyRegistryTree(HKEY source, HKEY destination) {
  BtCopyRegistryValues(source, destination);
  const KeySizes sizes = SizesOf(source);
  std::vector<char> name(std::max<DWORD>(2 * sizes.subkeyName + 2, 260));
  for (DWORD index = 0;;) {
    DWORD nameSize = static_cast<DWORD>(name.size());
    const LONG status = RegEnumKeyExA(source, index, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA && name.size() < (1u << 16)) {
      name.resize(name.size() * 2);
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    ++index;
    CfgKey to;
    CfgKey from;
    if (to.Create(destination, name.data(), KEY_ALL_ACCESS) != ERROR_SUCCESS) continue;
    if (from.Open(source, name.data(), KEY_READ) != ERROR_SUCCESS) continue;
    BtCopyRegistryTree(from.get(), to.get());
  }
}

}  // namespace tarnwell
