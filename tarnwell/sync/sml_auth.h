// SyncML authentication values: nonces, basic and MD5 credentials, and the digest of a
// server-alerted notification.
#pragma once

#include "tarnwell/stack/bt_types.h"

namespace tarnwell {

inline constexpr int BTSML_NONCE_LEN = 8;     // characters of a nonce we make
inline constexpr int BTSML_CRED_SIZE = 128;   // room for a credential text

// Writes a new nonce of 8 Base64 characters and its terminator (9 bytes).
void btsml_GenerateNextNonce(char* nonce);

// The credential the peer should send: basic (Base64 of "user:password") or, with md5 set, the
// SyncML MD5 credential over the nonce. False when it cannot be built.
bool btsml_BuildCred(const char* user, const char* password, const char* nonce, bool md5, char* out);
// True when the received credential equals the one built from the same values.
bool btsml_IsCredValid(const char* user, const char* password, const char* nonce, const char* received, bool md5);

// The 16-byte digest of a server-alerted notification body. An empty password or nonce is a
// value like any other; a missing argument or an empty body fails.
bool btsml_GetSANDigest(const BYTE* body, UINT32 length, const char* server_id, const char* password,
                        const char* nonce, BYTE* digest);

}  // namespace tarnwell
