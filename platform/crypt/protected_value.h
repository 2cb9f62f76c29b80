// Sealed values: the form in which secrets (link keys, credentials, trust masks, PINs) are kept in
// REG_BINARY registry values, sealed under a container's key-exchange key (crypt.h). Every count
// is 32-bit little-endian.
//
//   offset  size  field
//   0       4     T, the total length, 12 + S + C
//   4       4     S, the length of the session-key blob (72)
//   8       S     session-key blob: a BLOBHEADER (bType SIMPLEBLOB, bVersion 2, reserved 0,
//                 aiKeyAlg CALG_AES_256), the wrapping key's ALG_ID (CALG_AES_256), then a fresh
//                 256-bit session key sealed with the key-exchange key by AES-256-GCM (12-byte
//                 nonce, wrapped key, 16-byte tag), the blob's first 12 bytes as associated data
//   8 + S   4     C, the length of the sealed record
//   12 + S  C     the inner record sealed with the session key by AES-256-GCM (nonce, ciphertext,
//                 tag), the value's name (its bytes, no terminator) as associated data
//
// Inner record: the declared registry type (4), N = the name's length + 1 (4), the name with its
// zero, D = the data's length (4), the data. A sealed value copied under another name, changed in
// any byte, cut, lengthened or sealed under another container does not open.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/secret_bytes.h"

namespace platform::crypt {

// ERROR_SUCCESS with the sealed value in sealed, or ERROR_ENCRYPTION_FAILED (unknown key handle,
// a value too large, a library failure).
DWORD SealProtectedValue(HCRYPTKEY exchangeKey, std::string_view name, DWORD declaredType,
                         std::span<const BYTE> data, std::vector<BYTE>& sealed);

// ERROR_SUCCESS with the declared type and the data, or ERROR_DECRYPTION_FAILED when the value
// fails any check above; the outputs are untouched then.
DWORD OpenProtectedValue(HCRYPTKEY exchangeKey, std::string_view name, std::span<const BYTE> sealed,
                         DWORD& declaredType, std::vector<BYTE>& data);

}  // namespace platform::crypt
