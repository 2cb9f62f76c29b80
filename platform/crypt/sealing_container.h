// The key container that sealed registry values use. Its name is the machine setting
// "KeyContainerName" of HKEY_LOCAL_MACHINE "Software\Corvane\Install", the built-in name when
// that is not set, empty, too long or not text.
#pragma once

#include <string>

#include "platform/crypt/crypt.h"

namespace platform::crypt {

inline constexpr const char* kDefaultKeyContainerName = "Grybbmb Pajfoeswr Nsz Zykhozcwp Grff";

std::string SealingContainerName();

// CryptAcquireContext of the container for sealed values: the machine's with
// CRYPT_MACHINE_KEYSET in flags, the user's otherwise; CRYPT_NEWKEYSET and CRYPT_DELETEKEYSET as
// there.
BOOL AcquireSealingContainer(HCRYPTPROV* prov, DWORD flags);

}  // namespace platform::crypt
