// What a key handle holds, for the sealing code of this library.
#pragma once

#include "platform/crypt/crypt.h"
#include "platform/crypt/key_store.h"

namespace platform::crypt {

// The key-exchange key behind a handle of CryptGetUserKey or CryptGenKey; false for an unknown
// handle.
bool ExchangeKeyOf(HCRYPTKEY key, KeyBytes& material);

}  // namespace platform::crypt
