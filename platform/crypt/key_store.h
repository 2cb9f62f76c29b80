// The containers' keys on disk: <machine root>/keys/machine/<name>/ and keys/user/<name>/, each
// folder mode 0700 holding at most the file "exchange.key" (mode 0600). Names compare without
// case; characters outside letters, digits, space, '.', '_' and '-' are escaped in the folder name.
// Results are provider errors (S_OK on success).
#pragma once

#include <array>
#include <string_view>

#include "platform/base/types.h"
#include "platform/crypt/secret_bytes.h"

namespace platform::crypt {

inline constexpr std::size_t kKeySize = 32;
using KeyBytes = std::array<BYTE, kKeySize>;

enum class Scope { Machine, User };

// NTE_EXISTS when it exists already.
HRESULT CreateContainer(Scope scope, std::string_view name);
// NTE_BAD_KEYSET when there is none.
HRESULT DeleteContainer(Scope scope, std::string_view name);
bool ContainerExists(Scope scope, std::string_view name);

// NTE_BAD_KEYSET without the container, NTE_NO_KEY without its key, NTE_FAIL for a key file
// that cannot be read or is not one.
HRESULT ReadExchangeKey(Scope scope, std::string_view name, KeyBytes& key);

// Stores a fresh key. With keepExisting, a key that is already there wins and is returned in
// key; otherwise the new key replaces it.
HRESULT StoreExchangeKey(Scope scope, std::string_view name, KeyBytes& key, bool keepExisting);

}  // namespace platform::crypt
