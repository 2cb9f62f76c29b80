// The key container that sealed registry values use. A program names it in a setting of its
// own: a text value of a key under HKEY_LOCAL_MACHINE, with a built-in name used when that value
// is not set, empty, too long or not text.
//
//   constexpr SealingContainerSetting kSetting{"Software\\Maker\\Product", "KeyContainerName", "Keys"};
//   AcquireSealingContainer(kSetting, &prov, CRYPT_MACHINE_KEYSET);
#pragma once

#include <string>

#include "platform/crypt/crypt.h"

namespace platform::crypt {

struct SealingContainerSetting {
  const char* key;          // under HKEY_LOCAL_MACHINE
  const char* value;        // REG_SZ or REG_EXPAND_SZ, at most 259 characters
  const char* defaultName;  // the built-in name
};

std::string SealingContainerName(const SealingContainerSetting& setting);

// CryptAcquireContext of the container for sealed values: the machine's with
// CRYPT_MACHINE_KEYSET in flags, the user's otherwise; CRYPT_NEWKEYSET and CRYPT_DELETEKEYSET as
// there.
BOOL AcquireSealingContainer(const SealingContainerSetting& setting, HCRYPTPROV* prov, DWORD flags);

}  // namespace platform::crypt
