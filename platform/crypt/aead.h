// AES-256-GCM over OpenSSL's libcrypto: a fresh random nonce per seal, the tag after the text.
// Sealed form: nonce (12 bytes), ciphertext (as long as the plaintext), tag (16 bytes).
#pragma once

#include <span>
#include <vector>

#include "platform/base/types.h"
#include "platform/crypt/key_store.h"

namespace platform::crypt {

inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSealOverhead = kNonceSize + kTagSize;

// Appends the sealed form of plain to out; false (out unchanged) on a library failure.
bool AeadSeal(const KeyBytes& key, std::span<const BYTE> associated, std::span<const BYTE> plain,
              std::vector<BYTE>& out);
// The plaintext of a sealed form, or false when it is too short, was changed, or was sealed
// under another key or other associated data.
bool AeadOpen(const KeyBytes& key, std::span<const BYTE> associated, std::span<const BYTE> sealed,
              std::vector<BYTE>& plain);

}  // namespace platform::crypt
